/*
 * Runs a user's credit page as two independent requests feeding one screen. The user request ends
 * in the fixed score line at the top; the evaluation request passes through paged_, which lays
 * each page into commentArray for the table below. The table then pulls row counts, heights and
 * cells from that list, so a row's height and its card's layout are two calculations that have to
 * agree. Pull-down, load-more and the retry all come back to the same evaluation request,
 * differing only in whether it asks for more.
 */
#include "PersonalCreditController.h"

#include "FormStyle.h"
#include "ImageLoader.h"
#include "KuvoGlobal.h"
#include "ListPaging.h"
#include "Localization.h"
#include "NavigationController.h"
#include "RecordFields.h"
#include "Style.h"
#include "UserPages.h"
#include "Values.h"
#include "Window.h"

#include <QResizeEvent>
#include <cmath>

using namespace platform;

namespace {

// Also the table's top: the header is the table's sibling, not a row, so it stays in place while
// the rows scroll.
constexpr int kStarHeaderHeight = 44;
const QColor kCreditGray(151, 151, 151);

} // namespace

// ---- The row

PersonalCreditCell::PersonalCreditCell(const QString& reuseIdentifier, QWidget* parent)
    : TableViewCell(reuseIdentifier, parent) {
    // The card is inset in resizeEvent, and the clear row lets the page's colour show around it: 5
    // points above and below, so 10 between two cards.
    setClearBackground(true);
    setShowsSeparator(false);
    setSelectionStyle(SelectionStyle::None);
    bgView = new RoundedView(this);
    bgView->setObjectName("bgView");
    bgView->setColor(Qt::white);
    bgView->setCornerRadius(2);
    iconImageView = new ImageView(bgView, ImageView::ContentMode::AspectFill);
    iconImageView->setObjectName("iconImageView");
    iconImageView->setCornerRadius(18);
    iconImageView->setGeometry(10, 6, 36, 36);
    score = kuvo::form::label(bgView, "score", QString(), QRect(56, 4, 140, 20), 15,
                              kuvo::form::kAccent);
    // The labels given an empty QRect depend on the row's width and get their frames in
    // resizeEvent.
    time = kuvo::form::label(bgView, "time", QString(), QRect(), 12, kCreditGray,
                             Qt::AlignRight | Qt::AlignVCenter);
    star = kuvo::form::label(bgView, "star", QString(), QRect(), 13, kuvo::form::kGrey);
    content = kuvo::form::label(bgView, "content", QString(), QRect(), 15);
    content->setWordWrap(true);
    content->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// Everything is placed from the card's size, the row less 20 across and 10 down. In a row 320 wide
// the card is 300: the time runs from 110 to 290 and the criteria from 56 to 290, both ending 10
// points short of the card's edge.
void PersonalCreditCell::resizeEvent(QResizeEvent* event) {
    TableViewCell::resizeEvent(event);
    const int w = width() - 20;
    const int h = height() - 10;
    bgView->setGeometry(10, 5, w, h);
    time->setGeometry(w - 190, 4, 180, 20);
    star->setGeometry(56, 24, w - 66, 18);
    // The row's height was measured for the message alone over the screen's width less
    // 100; across the card, the line with "留言：" before it wraps no sooner. The least
    // row (no message) leaves its one line "留言：无" the card's last 23 points.
    content->setGeometry(10, 43, w - 20, qMax(content->fontMetrics().height(), h - 44));
}

// ---- The page

QString PersonalCreditController::stringWithStar(const QVariant& value) {
    // Read as every screen reads an integer: "1e2" is 1, not 100.
    switch (platform::intValue(value)) {
    case 3:
    case 50:
        return QStringLiteral("一般");
    case 4:
    case 80:
        return QStringLiteral("中等");
    case 5:
    case 100:
        return QStringLiteral("很赞");
    default:
        // Takes the value as received, not the integer switched on, so what has no word is not
        // first cut to a whole number.
        return kuvo::field::textOf(value);
    }
}

// Has to stay in step with resizeEvent. A message measured at 36.4 points gives 36 - 15 + 92 =
// 113; the card is then 103 high and the text's label 103 - 44 = 59, which is the message plus 23
// points.
int PersonalCreditController::rowHeight(const QVariant& content) {
    const qreal h = KuvoGlobal::labelHeight(kuvo::field::textOf(content), 15, Window::kWidth - 100);
    return int(std::floor(h)) - 15 + 92;
}

void PersonalCreditController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    // Sized before the children are made, since the header and the table take their frames from
    // the root.
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    auto* header = new QWidget(root);
    header->setObjectName("starHeader");
    header->setGeometry(0, 0, root->width(), kStarHeaderHeight);
    setBackgroundColor(header, Qt::white);
    starLabel = kuvo::form::label(header, "starLabel", QString(),
                                  QRect(15, 0, root->width() - 30, kStarHeaderHeight), 16);
    tableView = new TableView(root);
    tableView->setObjectName("tableView");
    tableView->setGeometry(0, kStarHeaderHeight, root->width(), root->height() - kStarHeaderHeight);
    setBackgroundColor(tableView, kuvo::form::kPage);
    tableView->setDataSource(this);
    tableView->setTableDelegate(this);
    setView(root);
}

void PersonalCreditController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr,
                                 kuvo::people::ownerTitle(user, QStringLiteral("信用")));
}

void PersonalCreditController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    obtainUserInfo();
    // No separator lines below the rows.
    tableView->setTableFooterView(new QWidget);
    auto* header = new RefreshTableHeaderView;
    header->setDelegate(this);
    tableView->setRefreshHeader(header);
    header->refreshLastUpdatedDate();
    // The table is handed over before the first page is asked for, because paged_ builds that
    // request and lays its reply.
    paged_.setTable(tableView, this);
    obtainCommentIsMore(false);
}

void PersonalCreditController::obtainUserInfo() {
    // The callback reads the member when it runs, so the score shown is that of the user held at
    // that moment.
    SuperViewController::request(
        kuvo::people::pageUserRequest(user, [this] { configeInfoWith(user); }));
}

void PersonalCreditController::configeInfoWith(const KuvoUserModles& shown) {
    // The same wording on every user's page.
    starLabel->setText(QStringLiteral("我的靠谱评分：%1").arg(kuvo::field::textOf(shown.star)));
}

// The user request may still be out when the first page is asked for, so this goes by the id held
// now. With an empty id no user_id is sent at all.
void PersonalCreditController::obtainCommentIsMore(bool isMore) {
    QVariantMap parameters;
    if (!kuvo::field::textOf(user.user_id).isEmpty())
        parameters = {{"user_id", user.user_id}};
    kuvo::Request request =
        paged_.pageRequest(*this, "comment/getList", parameters, isMore, nullptr,
                           weakly(&PersonalCreditController::refreshView),
                           [this](const QVariantList& elements, bool more) {
                               return initializeCommentArray(elements, more);
                           });
    // Every code but 200, 410 included, is told and offers the retry; the rows stay.
    request.onExpiry = kuvo::Expiry::AsRefusal;
    SuperViewController::request(std::move(request));
}

// The list is created on the first page laid, even an empty one, so an unset list means that no
// page has arrived yet.
bool PersonalCreditController::initializeCommentArray(const QVariantList& elements, bool isMore) {
    if (!commentArray)
        commentArray.emplace();
    // The footer follows this page, not the whole list.
    paged_.lay(*commentArray, elements, isMore, kuvo::paging::Footer::FollowsPage);
    // Judged on the whole list after laying: an empty further page still gives true while earlier
    // rows remain.
    return !commentArray->isEmpty();
}

void PersonalCreditController::refreshView() {
    hiddenNotiView();
    obtainCommentIsMore(false);
}

void PersonalCreditController::refreshViewDidTrigger(RefreshView* view) {
    // Only the footer asks for a further page; a pull on the header starts again from the first.
    obtainCommentIsMore(view->kind() == RefreshView::Kind::Footer);
}

int PersonalCreditController::numberOfRows(TableView*, int) {
    return commentArray ? int(commentArray->size()) : 0;
}

int PersonalCreditController::heightForRow(TableView*, IndexPath indexPath) {
    // The list is read without a check here and in cellForRow: numberOfRows gives 0 until it
    // exists, so the table has no row to ask about before then.
    return rowHeight(commentArray->at(indexPath.row).content);
}

TableViewCell* PersonalCreditController::cellForRow(TableView* table, IndexPath indexPath) {
    const QString identifier = QStringLiteral("creditCell");
    // The cast relies on this identifier being used for PersonalCreditCell alone. A reused cell
    // still holds another evaluation, so the picture and all four texts are set on every call.
    auto* cell = static_cast<PersonalCreditCell*>(table->dequeueReusableCell(identifier));
    if (!cell)
        cell = new PersonalCreditCell(identifier);
    const CommentModel& comment = commentArray->at(indexPath.row);
    ImageLoader::shared().setImage(cell->iconImageView,
                                   QUrl(kuvo::field::textOf(comment.thumb_avatar_img)),
                                   Images::named("photo_icon_big"));
    cell->score->setText(QStringLiteral("得分：%1").arg(kuvo::field::textOf(comment.star)));
    cell->time->setText(QStringLiteral("%1的行程").arg(kuvo::field::textOf(comment.dateRecorded)));
    // One arg call with three texts fills the places in a single pass; chained calls would also
    // replace a "%2" that came inside an earlier value.
    cell->star->setText(QStringLiteral("准时:%1｜真实:%2｜舒适:%3")
                            .arg(stringWithStar(comment.punctuality),
                                 stringWithStar(comment.really),
                                 stringWithStar(comment.comfortable)));
    const QString message = kuvo::field::textOf(comment.content);
    cell->content->setText(message.isEmpty() ? QStringLiteral("留言：无")
                                             : QStringLiteral("留言：%1").arg(message));
    return cell;
}
