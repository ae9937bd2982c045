/*
 * Lists a user's medals under a line of ride totals, and shows one medal with its praise toggle
 * and the pictures of those who praised it. Both screens build their views in loadView, send a
 * request from viewDidLoad and fill the views from a record member when the reply comes. A tap on
 * the list copies the medal, and the segue hands it to the detail together with the user. The
 * detail shows what it was handed at once, then asks for the full medal. Its retry and each
 * successful praise or cancellation ask again, so every refresh goes through medalGet, showInfo
 * and layoutContent.
 */
#include "PersonalHonorController.h"

#include "FormStyle.h"
#include "ImageLoader.h"
#include "KuvoGlobal.h"
#include "Localization.h"
#include "NavigationController.h"
#include "RecordFields.h"
#include "Style.h"
#include "UserPages.h"
#include "Window.h"

#include <cmath>

using namespace platform;

namespace {

// Serves as the height of the totals strip and as the offset of the table, which starts 10 below
// it and gives up the same amount of height.
constexpr int kTotalsHeight = 44;
const QColor kHonourGray(151, 151, 151);

// A count that may be missing: its text, or "0".
QString honourCount(const QVariant& value) {
    const QString text = kuvo::field::textOf(value);
    return text.isEmpty() ? QStringLiteral("0") : text;
}

// Stands in for medal pictures and also for the users' pictures on the wall of the detail.
QPixmap medalPlaceholder() {
    return Images::named("defaultImg@2x");
}

} // namespace

// ---- The honours page

HonorTableViewCell::HonorTableViewCell(const QString& reuseIdentifier, QWidget* parent)
    : TableViewCell(reuseIdentifier, parent) {
    honorImage = new ImageView(this, ImageView::ContentMode::AspectFit);
    honorImage->setObjectName("honorImage");
    honorImage->setGeometry(15, 8, 50, 50);
    titleLabel = kuvo::form::label(this, "titleLabel", QString(),
                                   QRect(80, 12, Window::kWidth - 120, 22), 16);
    timeLabel = kuvo::form::label(this, "timeLabel", QString(),
                                  QRect(80, 36, Window::kWidth - 120, 18), 13, kHonourGray);
    setAccessoryType(AccessoryType::DisclosureIndicator);
}

// Works from the record alone, so it needs no view. A mileage that is missing or not a number
// counts as 0 and reads "0.0"; 12345 metres read "12.3".
QString PersonalHonorController::totals(const KuvoUserModles& user) {
    // Metres as a whole number, shown in kilometres with one decimal.
    const qint64 metres = kuvo::field::integer(user.total_mileage).valueOr(0);
    const float kilometres = float(metres) / 1000.0f;
    // The three texts go in with one arg call, so a percent sign inside a count is not taken for a
    // placeholder.
    return QStringLiteral("共行驶：%1km｜共载客：%2人｜共搭车%3次")
        .arg(QString::asprintf("%.1f", double(kilometres)), honourCount(user.owner_num),
             honourCount(user.passenger_num));
}

void PersonalHonorController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    auto* strip = new QWidget(root);
    strip->setObjectName("totalsStrip");
    strip->setGeometry(0, 0, root->width(), kTotalsHeight);
    setBackgroundColor(strip, Qt::white);
    ownerNumLabel =
        kuvo::form::label(strip, "ownerNumLabel", QString(),
                          QRect(15, 0, root->width() - 30, kTotalsHeight), 14, kuvo::form::kNavy);
    tableView = new TableView(root);
    tableView->setObjectName("tableView");
    tableView->setGeometry(0, kTotalsHeight + 10, root->width(),
                           root->height() - kTotalsHeight - 10);
    tableView->setDataSource(this);
    tableView->setTableDelegate(this);
    setView(root);
}

void PersonalHonorController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr,
                                 kuvo::people::ownerTitle(user, QStringLiteral("荣誉")));
}

void PersonalHonorController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    obtainUserInfo();
    tableView->setTableFooterView(new QWidget);
}

void PersonalHonorController::obtainUserInfo() {
    // The callback is given no reply: showUserInfo reads the user member. The totals line stays
    // empty until then.
    SuperViewController::request(kuvo::people::pageUserRequest(user, [this] { showUserInfo(); }));
}

void PersonalHonorController::showUserInfo() {
    ownerNumLabel->setText(totals(user));
    tableView->reloadData();
}

// A missing medal list gives no rows, and this is what lets cellForRow read the list without a
// check.
int PersonalHonorController::numberOfRows(TableView*, int) {
    return user.medalArray ? int(user.medalArray->size()) : 0;
}

TableViewCell* PersonalHonorController::cellForRow(TableView* table, IndexPath indexPath) {
    const QString identifier = QStringLiteral("honorCell");
    // The cast holds because this table's cells are all made here, under this one identifier, as
    // HonorTableViewCell.
    auto* cell = static_cast<HonorTableViewCell*>(table->dequeueReusableCell(identifier));
    if (!cell)
        cell = new HonorTableViewCell(identifier);
    // A reused cell still carries another medal, so the name, the date and the picture are each
    // set again, even when the new value is empty.
    const KuvoMedals& medal = user.medalArray->at(size_t(indexPath.row));
    cell->titleLabel->setText(kuvo::field::textOf(medal.name));
    // The date and the blank after it; a shorter date as far as it goes.
    cell->timeLabel->setText(
        QStringLiteral("获得于%1").arg(kuvo::field::textOf(medal.dateRecorded).left(12)));
    ImageLoader::shared().setImage(cell->honorImage, QUrl(kuvo::field::textOf(medal.img)),
                                   medalPlaceholder());
    return cell;
}

void PersonalHonorController::didSelectRow(TableView*, IndexPath indexPath) {
    if (!user.medalArray || indexPath.row >= int(user.medalArray->size()))
        return;
    // Must come before the segue, because prepareForSegue passes on whatever selectMedal holds.
    selectMedal = user.medalArray->at(size_t(indexPath.row));
    performSegue(QStringLiteral("medalDetail"));
}

void PersonalHonorController::prepareForSegue(Segue& segue) {
    if (segue.identifier != QLatin1String("medalDetail"))
        return;
    // Both values have to be in place before the detail's viewDidLoad, which draws the header and
    // builds its request from them. The setters copy, so later changes in the detail do not reach
    // this page.
    if (auto* detail = dynamic_cast<HonorDetailViewController*>(segue.destination.get())) {
        detail->setUser(user);
        detail->setMedal(selectMedal);
    }
}

// ---- The medal detail

int HonorDetailViewController::tileSide(int screenWidth) {
    // Four tiles share the width left after 25 for margins and gaps, rounded down so that a row
    // never overruns. A width of 320 gives 295 / 4 = 73.75, so 73.
    return int(std::floor((screenWidth - 25) * 0.25));
}

QRect HonorDetailViewController::tileFrame(int index, int screenWidth) {
    const int q = tileSide(screenWidth);
    // Tiles run left to right, four to a row, 5 apart and 6 from the top and left. At width 320,
    // index 5 is column 1 of row 1: x and y are both 1 * 78 + 6 = 84.
    return QRect((index % 4) * (q + 5) + 6, (index / 4) * (q + 5) + 6, q, q);
}

int HonorDetailViewController::wallHeight(qsizetype users) {
    // The step of 80 is fixed and does not follow the tile side. Three users give 85; four and
    // five both give 165, since the division steps up at each full row.
    return users > 0 ? int(users / 4) * 80 + 85 : 0;
}

void HonorDetailViewController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    const int W = root->width();
    scrollView = new ScrollView(root);
    scrollView->setObjectName("scrollView");
    scrollView->setGeometry(root->rect());
    contentView = scrollView->contentView();
    contentView->setObjectName("contentView");
    setBackgroundColor(contentView, Qt::white);

    image = new ImageView(contentView, ImageView::ContentMode::AspectFit);
    image->setObjectName("image");
    image->setGeometry((W - 90) / 2, 24, 90, 90);
    nameLabel = kuvo::form::label(contentView, "nameLabel", QString(), QRect(0, 124, W, 26), 19,
                                  kuvo::form::kInk, Qt::AlignCenter);
    timeLabel = kuvo::form::label(contentView, "timeLabel", QString(), QRect(0, 152, W, 18), 13,
                                  kHonourGray, Qt::AlignCenter);
    zanBtn = new Button(contentView);
    zanBtn->setObjectName("zanBtn");
    zanBtn->setGeometry((W - 96) / 2, 182, 96, 32);
    zanBtn->setTitle(QStringLiteral("赞"));
    // The button holds the look of both states, so the rest of the code only switches its selected
    // flag.
    zanBtn->setTitle(QStringLiteral("已赞"), Button::Selected);
    zanBtn->setTitleColor(kuvo::form::kDeepTeal);
    zanBtn->setTitleColor(Qt::white, Button::Selected);
    zanBtn->setBackgroundColor(Qt::white);
    zanBtn->setBackgroundColor(kuvo::form::kDeepTeal, Button::Selected);
    zanBtn->setBorder(kuvo::form::kDeepTeal, 1);
    zanBtn->setCornerRadius(16);
    zanBtn->setFont(Fonts::system(15));
    QObject::connect(zanBtn, &QAbstractButton::clicked, zanBtn, [this] { praise(zanBtn); });
    countLabel = kuvo::form::label(contentView, "countLabel", QString(), QRect(0, 220, W, 18), 13,
                                   kHonourGray, Qt::AlignCenter);
    descLabel = kuvo::form::label(contentView, "descLabel", QString(), QRect(20, 250, W - 40, 20),
                                  15, kuvo::form::kGrey, Qt::AlignLeft | Qt::AlignTop);
    descLabel->setWordWrap(true);
    // Gets no geometry here: its place depends on the height of the description, which
    // layoutContent measures.
    photoView = new QWidget(contentView);
    photoView->setObjectName("photoView");
    setView(root);
}

void HonorDetailViewController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, QStringLiteral("勋章详情"));
}

void HonorDetailViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    // The toggle shows once the medal's praise is known.
    zanBtn->hide();
    // Shows the medal handed over by the opener, so the picture, name and date do not wait for the
    // reply.
    showHeader();
    layoutContent();
    medalGet();
}

void HonorDetailViewController::showHeader() {
    ImageLoader::shared().setImage(image, QUrl(kuvo::field::textOf(medal.img)), medalPlaceholder());
    nameLabel->setText(kuvo::field::textOf(medal.name));
    // The date alone, as far as it goes.
    timeLabel->setText(kuvo::field::textOf(medal.dateRecorded).left(11));
}

void HonorDetailViewController::medalGet() {
    kuvo::Request request;
    request.path = "user_medal/get";
    request.parameters = {{"medal_id", medal.medal_id}, {"user_id", user.user_id}};
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = localized("infoWaiting");
    request.hintOnRefusal = true;
    request.refusalHintIsNoData = true;
    request.hintOnFailure = true;
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        const QVariantMap info = reply.infoMap();
        // The wall shows this reply's users, none when it names none.
        medal.userArray.reset();
        medal.setValuesForKeysWithDictionary(info);
        zanBtn->show();
        showInfo();
    };
    SuperViewController::request(std::move(request));
}

void HonorDetailViewController::showView() {
    hiddenNotiView();
    medalGet();
}

void HonorDetailViewController::showInfo() {
    showHeader();
    // The leading blanks indent the first line. They are part of the label's text, so
    // layoutContent measures them too.
    descLabel->setText(QStringLiteral("       %1").arg(kuvo::field::textOf(medal.intro)));
    const kuvo::Field<QString> count = kuvo::field::text(medal.count);
    // An absent count leaves the label empty instead of claiming zero.
    countLabel->setText(count.hasValue() ? QStringLiteral("%1赞").arg(count.value()) : QString());
    // Only the text "1" counts as praised; a missing value leaves the toggle unselected.
    zanBtn->setSelected(kuvo::field::textOf(medal.is_praised) == QLatin1String("1"));

    // The wall is rebuilt from nothing on every reply. The list must be cleared along with the
    // deletion, because layoutContent walks it and would otherwise follow dangling pointers.
    qDeleteAll(tiles);
    tiles.clear();
    const qsizetype n = medal.userArray ? qsizetype(medal.userArray->size()) : 0;
    photoViewH = wallHeight(n);
    photoView->setVisible(n > 0);
    for (qsizetype i = 0; i < n; ++i) {
        const KuvoUserModles& person = medal.userArray->at(size_t(i));
        auto* tile = new ImageView(photoView, ImageView::ContentMode::AspectFill);
        tile->setObjectName(QStringLiteral("tile%1").arg(i));
        // Uses the window width because photoView gets its own size only in layoutContent, after
        // this loop.
        tile->setGeometry(tileFrame(int(i), Window::kWidth));
        ImageLoader::shared().setImage(tile, QUrl(kuvo::field::textOf(person.avatar_img)),
                                       medalPlaceholder());
        // A child added to a parent that is already visible stays hidden in Qt until it is shown
        // explicitly.
        tile->show();
        tiles.append(tile);
    }
    layoutContent();
}

void HonorDetailViewController::layoutContent() {
    const int W = scrollView->width();
    // The size 15 has to match the font given to the label in loadView, or the measured height
    // will not fit the text.
    const int descHeight =
        int(std::ceil(KuvoGlobal::labelHeight(descLabel->text(), 15, descLabel->width())));
    descLabel->resize(descLabel->width(), qMax(20, descHeight));
    // QRect's bottom is top + height - 1, hence the 1; the 20 is the gap. A description of the
    // minimum height 20 at 250 puts the wall at 290.
    const int wallTop = descLabel->geometry().bottom() + 1 + 20;
    // The tiles of a short wall reach below its height, into the space under it; the view
    // holding them is as tall as they need.
    int extent = photoViewH;
    for (const ImageView* tile : std::as_const(tiles))
        extent = qMax(extent, tile->geometry().bottom() + 1);
    photoView->setGeometry(0, wallTop, W, extent);
    viewH = wallTop + photoViewH + 40;
    // The larger of two heights wins, so the last row can always be scrolled into view. With 13
    // users at width 375 and the wall at 290, the tiles reach 369 against a wall height of 325:
    // 290 + 369 + 10 = 669 beats viewH, 655.
    scrollView->setContentSize(QSize(W, qMax(viewH, wallTop + extent + 10)));
}

void HonorDetailViewController::praise(Button* sender) {
    // Read once, before the request, and captured by value, so the reply is applied to the action
    // that was sent even if the button has changed since.
    const bool cancel = sender->isSelected();
    kuvo::Request request;
    request.path = cancel ? "user_medal/cancelPraise" : "user_medal/praise";
    // An empty id is left out of the parameters instead of being sent as a blank.
    if (!kuvo::field::textOf(medal.user_medal_id).isEmpty())
        request.parameters = {{"user_medal_id", medal.user_medal_id}};
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = localized("requestWaiting");
    request.onSuccess = [this, cancel](const kuvo::ReplyEnvelope&) {
        // The toggle flips only on success. The request that follows brings the new count and
        // wall, and its is_praised value then decides the state.
        zanBtn->setSelected(!cancel);
        medalGet();
    };
    SuperViewController::request(std::move(request));
}
