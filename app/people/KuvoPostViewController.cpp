/*
 * Shows one post above the list of its comments, with a bar at the bottom for writing a new one.
 * viewDidLoad() first draws the record the screen already has; obtainPost() then fetches the post
 * and its author, redraws, and goes on to the first page of comments. paged_ builds the list
 * requests and lays the replies into commentArray, from which the table takes its rows. A sent
 * comment only raises the count shown here and does not reload the list. Two keyboard
 * notifications move the comment bar, while the post and the table keep their places.
 */
#include "KuvoPostViewController.h"

#include "CommunityRows.h"
#include "FormStyle.h"
#include "ImageLoader.h"
#include "KuvoGlobal.h"
#include "ListPaging.h"
#include "Localization.h"
#include "NavigationController.h"
#include "RecordFields.h"
#include "Style.h"
#include "Timing.h"
#include "Values.h"
#include "Window.h"

#include <QUrl>
#include <algorithm>
#include <limits>

using namespace platform;

namespace {

constexpr int kPostMargin = 15;
constexpr int kPostAvatarSide = 40;
// The post area never takes more than this of the screen; a longer post scrolls inside it.
constexpr int kPostAreaMaxHeight = 400;

const QColor kPostInk(51, 51, 51);
const QColor kPostGrey(151, 151, 151);

QLabel* postLabel(QWidget* parent, const char* name, qreal size, const QColor& color,
                  bool bold = false) {
    QFont font = Fonts::system(size, bold);
    QLabel* label = makeLabel(parent, QString(), font, color);
    label->setObjectName(QLatin1String(name));
    return label;
}

QPixmap postPlaceholder(const char* name, int side) {
    // Fits the picture into the square without distorting it, so one that is not square comes out
    // shorter on one side.
    return Images::named(QString::fromLatin1(name))
        .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

int postTextHeight(const QString& text, qreal size, int width) {
    // The cast drops any fraction and the 1 makes up for it: 33.6 becomes 34, an exact 40 becomes
    // 41. Otherwise the last line could be clipped. Empty text gives 0, which layoutPost() relies
    // on to leave out the gap as well.
    return text.isEmpty() ? 0 : int(KuvoGlobal::labelHeight(text, size, width)) + 1;
}

} // namespace

// ---- Comment row -----------------------------------------------------------------------------

CommentTableViewCell::CommentTableViewCell(const QString& reuseIdentifier)
    : TableViewCell(reuseIdentifier) {
    photoImg = new ImageView(this);
    photoImg->setObjectName("photoImg");
    // Half of the 36 that resizeEvent() gives the avatar, which makes it a circle.
    photoImg->setCornerRadius(18);
    nameLabel = postLabel(this, "nameLabel", 14, kuvo::form::kNavy);
    timeLabel = postLabel(this, "timeLabel", 11, kPostGrey);
    floorLabel = postLabel(this, "floorLabel", 12, kPostGrey);
    floorLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    commentLabel = postLabel(this, "commentLabel", 14, kPostInk);
    commentLabel->setWordWrap(true);
    commentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSelectionStyle(SelectionStyle::None);
}

// Works out the row's height from the text alone, before there is a cell, so it must use the same
// font size, text width and top offset as the constructor and resizeEvent(). A text 18 high gives
// 50 + 18 + 10 = 78; an empty one would give 60 and is raised to 70, which leaves room for the
// avatar.
int CommentTableViewCell::heightFor(const QString& comment, int tableWidth) {
    const int textWidth = tableWidth - kTextLeft - kPostMargin;
    return std::max(70, 50 + postTextHeight(comment, 14, textWidth) + 10);
}

void CommentTableViewCell::resizeEvent(QResizeEvent* event) {
    TableViewCell::resizeEvent(event);
    const int w = width();
    photoImg->setGeometry(kPostMargin, 12, 36, 36);
    nameLabel->setGeometry(kTextLeft, 10, w - kTextLeft - 80, 20);
    // The number takes the last 60 before the margin, so it begins 75 from the right edge. The
    // name ends 80 from it, and the two stay 5 apart.
    floorLabel->setGeometry(w - kPostMargin - 60, 10, 60, 20);
    timeLabel->setGeometry(kTextLeft, 30, w - kTextLeft - kPostMargin, 16);
    // Starts at the 50 that heightFor() counts with. In a row 78 high the label gets 22 for a text
    // of 18, so the text fits with a little to spare.
    commentLabel->setGeometry(kTextLeft, 50, w - kTextLeft - kPostMargin, height() - 56);
}

// ---- The screen ------------------------------------------------------------------------------

KuvoPostViewController::KuvoPostViewController() = default;
KuvoPostViewController::~KuvoPostViewController() = default;

void KuvoPostViewController::loadView() {
    // The view reaches up under the translucent bar, so the comment bar's place counts
    // from the top of the screen.
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight);
    const int w = root->width();

    postView = new ScrollView(root);
    postView->setObjectName("postView");
    QWidget* content = postView->contentView();
    setBackgroundColor(postView, Qt::white);
    photoImg = new ImageView(content);
    photoImg->setObjectName("photoImg");
    photoImg->setCornerRadius(kPostAvatarSide / 2);
    photoImg->setGeometry(kPostMargin, 12, kPostAvatarSide, kPostAvatarSide);
    nameLabel = postLabel(content, "nameLabel", 15, kuvo::form::kNavy, true);
    nameLabel->setGeometry(kPostMargin + kPostAvatarSide + 10, 12,
                           w - 2 * kPostMargin - kPostAvatarSide - 10, 20);
    timeLabel = postLabel(content, "timeLabel", 12, kPostGrey);
    timeLabel->setGeometry(kPostMargin + kPostAvatarSide + 10, 34,
                           w - 2 * kPostMargin - kPostAvatarSide - 10, 18);
    // This label and the ones below it, the image and the reply button get no place here: their
    // positions depend on the texts, and layoutPost() sets them.
    titleLabel = postLabel(content, "titleLabel", 17, kPostInk, true);
    titleLabel->setWordWrap(true);
    contentLabel = postLabel(content, "contentLabel", 15, kPostInk);
    contentLabel->setWordWrap(true);
    contentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image = new ImageView(content);
    image->setObjectName("image");
    countLabel = postLabel(content, "countLabel", 14, kuvo::form::kDeepTeal, true);
    replyBtn = kuvo::form::linkButton(content, "replyBtn", QStringLiteral("我要跟帖"), QRect());
    QObject::connect(replyBtn, &QAbstractButton::clicked, replyBtn, [this] { commentPost(); });

    table = new TableView(root);
    table->setObjectName("table");
    table->setDataSource(this);
    table->setTableDelegate(this);
    table->setDelegate(this);

    // Created after the post area and the table, so it is stacked above both and stays visible
    // when the keyboard pushes it up over them.
    commentView = new QWidget(root);
    commentView->setObjectName("commentView");
    setBackgroundColor(commentView, QColor(247, 247, 247));
    auto* fieldGround = new RoundedView(commentView);
    fieldGround->setColor(Qt::white);
    // Half of the ground's height, which gives it fully round ends.
    fieldGround->setCornerRadius((kCommentBarHeight - 14) / 2.0);
    fieldGround->setBorder(QColor(221, 221, 221), 0.5);
    fieldGround->setGeometry(10, 7, w - 90, kCommentBarHeight - 14);
    commentField = new TextField(commentView);
    commentField->setFrame(false);
    commentField->setObjectName("commentField");
    commentField->setPlaceholderText(QStringLiteral("说点什么吧"));
    // Lies 12 inside the white ground on either side: 10 + 12 = 22 from the left, and w - 90 - 24
    // = w - 114 wide. This keeps the text clear of the round ends.
    commentField->setGeometry(22, 7, w - 114, kCommentBarHeight - 14);
    // Return sends, as the send control does (and as the chat's field does).
    QObject::connect(commentField, &QLineEdit::returnPressed, commentField,
                     [this] { commentCreate(); });
    // The white ground ends at w - 80 and the button runs from w - 72 to w - 10, so there is a gap
    // of 8 between them and the same margin of 10 on both sides of the bar.
    sendBtn = kuvo::form::primaryButton(commentView, "sendBtn", QStringLiteral("发送"),
                                        QRect(w - 72, 7, 62, kCommentBarHeight - 14));
    QObject::connect(sendBtn, &QAbstractButton::clicked, sendBtn, [this] { commentCreate(); });
    commentView->setGeometry(0, commentBarTop(root->height(), 0), w, kCommentBarHeight);
    setView(root);
}

void KuvoPostViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, QStringLiteral("帖子"));
    commentArray.clear();
    paged_.setTable(table, this);
    table->hide(); // fully transparent until the post says it has comments
    // Draws the record the screen was opened with, so there is something to read while
    // obtainPost() is under way.
    showInfo();
    obtainPost();
    // Followed for the screen's whole life, also while another screen covers it.
    auto& centre = NotificationCenter::defaultCenter();
    // The handlers capture this, so the registrations kept in the two members must not outlive the
    // screen.
    keyboardWillShow_ = centre.addObserver(Keyboard::willShowNotification,
                                           [this](const Notification& n) { keyboardWillShow(n); });
    keyboardWillHide_ = centre.addObserver(Keyboard::willHideNotification,
                                           [this](const Notification& n) { keyboardWillHide(n); });
}

void KuvoPostViewController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    // Paired with giveBack() in viewWillDisappear(): the layout here counts on a bar the view
    // reaches under, and other screens must get their own bar back.
    translucentBar_.take(this);
}

void KuvoPostViewController::viewWillDisappear(bool animated) {
    BaseViewController::viewWillDisappear(animated);
    translucentBar_.giveBack();
}

// ---- The post --------------------------------------------------------------------------------

void KuvoPostViewController::showInfo() {
    // The author may still be unset before the first reply; the address is then empty and the
    // placeholder stands in.
    const QString avatar = user ? user->avatar_img.toString() : QString();
    ImageLoader::shared().setImage(photoImg, QUrl(avatar),
                                   postPlaceholder("photo_icon_small.png", kPostAvatarSide));
    if (kuvo::community::hasImage(post)) {
        image->setCornerRadius(4);
        // imageH is either this or 0, and layoutPost() reads it for the image's height, its
        // visibility and the gap below it. It therefore has to be set before layoutPost() runs.
        imageH = kImageHeight;
        ImageLoader::shared().setImage(image, QUrl(post.img.toString()),
                                       postPlaceholder("defaultImg.png", 80));
    } else {
        imageH = 0;
        // Stops a load begun for an earlier state of the post, which could otherwise still put its
        // picture into the view.
        ImageLoader::shared().cancel(image);
    }
    nameLabel->setText(post.nick_name.toString());
    timeLabel->setText(post.dateRecorded.toString());
    titleLabel->setText(post.title.toString());
    contentLabel->setText(post.content.toString());
    showCount();
    // Comes last because it measures the texts the labels hold by now.
    layoutPost();
}

void KuvoPostViewController::showCount() {
    countLabel->setText(QStringLiteral("跟帖(%1)").arg(textForm(post.comment_num)));
    // Also runs after a comment was sent, so going from 0 to 1 makes the hidden table visible.
    table->setVisible(intValue(post.comment_num) >= 1);
}

// Stacks the parts from top to bottom, with y as the next free position. A one-line title without
// text or image starts at 64, puts the count line at 64 + 22 + 8 = 94 and ends at 128. A text 100
// high moves the count line to 204, since its gap of 10 is added only when there is text.
void KuvoPostViewController::layoutPost() {
    const int w = view()->width();
    const int textWidth = w - 2 * kPostMargin;
    int y = 12 + kPostAvatarSide + 12;
    const int titleH = std::max(22, postTextHeight(titleLabel->text(), 17, textWidth));
    titleLabel->setGeometry(kPostMargin, y, textWidth, titleH);
    y += titleH + 8;
    const int contentH = postTextHeight(contentLabel->text(), 15, textWidth);
    contentLabel->setGeometry(kPostMargin, y, textWidth, contentH);
    y += contentH + (contentH ? 10 : 0);
    image->setGeometry(kPostMargin, y, kImageHeight * 3 / 2, imageH);
    image->setVisible(imageH > 0);
    y += imageH + (imageH ? 10 : 0);
    countLabel->setGeometry(kPostMargin, y, 160, 24);
    replyBtn->setGeometry(w - kPostMargin - 90, y, 90, 24);
    y += 24 + 10;
    postView->setContentSize(QSize(w, y));
    const int top = NavigationBar::kHeight;
    // A short post takes just its own height and leaves the rest to the table. One of 520 gets 400
    // and scrolls through the remaining 120.
    const int areaH = std::min(y, kPostAreaMaxHeight);
    postView->setGeometry(0, top, w, areaH);
    const int tableTop = top + areaH + 1;
    // The table ends where the comment bar rests without a keyboard. The lower limit of 0 keeps
    // the height from going negative when little room is left under the post.
    table->setGeometry(0, tableTop, w, std::max(0, commentBarTop(view()->height(), 0) - tableTop));
}

void KuvoPostViewController::obtainPost() {
    kuvo::Request request;
    request.path = "posts/get";
    request.parameters = {{"id", post.ID}};
    request.messageKey = "errors";
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        const QVariantMap info = reply.infoMap();
        post.setValuesForKeysWithDictionary(kuvo::field::dictionary(info, "posts").value());
        // Filled from scratch, so a field missing in this reply does not keep a value from the
        // author held before.
        KuvoUserModles author;
        author.setValuesForKeysWithDictionary(kuvo::field::dictionary(info, "user").value());
        user = author;
        showInfo();
        // Asked for only after the post has arrived and been laid out; false starts the list over
        // instead of adding a page to it.
        obtainComments(false);
    };
    SuperViewController::request(std::move(request));
}

// ---- Comments --------------------------------------------------------------------------------

void KuvoPostViewController::obtainComments(bool more) {
    kuvo::Request request = paged_.request("posts_comment/getList", {{"posts_id", post.ID}}, more);
    // An expired login leaves the list as it is; anything else says so over the table.
    request.onExpiry = kuvo::Expiry::HideOverlay;
    request.hintOnRefusal = true;
    request.hintOnFailure = true;
    request.hintIn = table;
    request.onSuccess = [this, more](const kuvo::ReplyEnvelope& reply) {
        commentsReplied(reply, more);
    };
    SuperViewController::request(std::move(request));
}

void KuvoPostViewController::commentsReplied(const kuvo::ReplyEnvelope& reply, bool more) {
    const kuvo::Field<QVariantList> info = kuvo::field::list(reply.reply().toMap(), "info");
    // Covers a reply without a usable list as well as an empty list when no rows are there yet:
    // both end the paging and show the hint. An empty page while comments are already shown goes
    // on to paged_ instead, and the rows stay free of the hint.
    if (!info.hasValue() || (info.value().isEmpty() && commentArray.isEmpty())) {
        paged_.finish();
        showNotiView(table, false, nullptr);
        return;
    }
    initializeComments(info.value(), more);
}

void KuvoPostViewController::initializeComments(const QVariantList& comments, bool more) {
    paged_.lay(commentArray, comments, more, kuvo::paging::Footer::FollowsList);
}

void KuvoPostViewController::refreshViewDidTrigger(RefreshView* view) {
    // Only the footer loads anything here, by asking for the next page; a pull on another kind of
    // refresh view is ignored.
    if (view->kind() == RefreshView::Kind::Footer)
        obtainComments(true);
}

// Starts again from the post and not just the comments, as either request may have failed; a
// successful obtainPost() leads on to the list by itself.
void KuvoPostViewController::showView() {
    hiddenNotiView();
    obtainPost();
}

TableViewCell* KuvoPostViewController::cellForRow(TableView* tableView, IndexPath indexPath) {
    // The cast is sound only as long as nothing but CommentTableViewCell is registered under
    // "commentCell". A reused cell still holds another row's content, so each field has to be set
    // again below.
    auto* cell = static_cast<CommentTableViewCell*>(tableView->dequeueReusableCell("commentCell"));
    if (!cell)
        cell = new CommentTableViewCell(QStringLiteral("commentCell"));
    const KuvoComment& comment = commentArray.at(indexPath.row);
    ImageLoader::shared().setImage(cell->photoImg, QUrl(comment.avatar_img.toString()),
                                   postPlaceholder("photo_icon_small.png", 36));
    cell->nameLabel->setText(comment.nick_name.toString());
    cell->timeLabel->setText(comment.dateRecorded.toString());
    cell->commentLabel->setText(comment.content.toString());
    // Floors count from 1 in the order of the list: row 0 reads "1楼".
    cell->floorLabel->setText(QStringLiteral("%1楼").arg(indexPath.row + 1));
    return cell;
}

int KuvoPostViewController::heightForRow(TableView* tableView, IndexPath indexPath) {
    // value() gives an empty comment for a row outside the list, so such a row gets the minimum
    // height of 70, where at() would require a valid index.
    return CommentTableViewCell::heightFor(commentArray.value(indexPath.row).content.toString(),
                                           tableView->width());
}

// ---- Commenting ------------------------------------------------------------------------------

void KuvoPostViewController::commentPost() {
    // Giving the field the focus is enough: the keyboard's notification then brings the bar up
    // through keyboardWillShow().
    commentField->becomeFirstResponder();
}

void KuvoPostViewController::commentCreate() {
    // The field gives up the focus before the text is checked, so this happens for a refused empty
    // comment as well.
    commentField->resignFirstResponder();
    postCommentCreate();
}

void KuvoPostViewController::postCommentCreate() {
    const QString text = commentField->text();
    // Only the empty text is refused: blanks are a comment.
    if (text.isEmpty()) {
        toastMake(this, QStringLiteral("回复内容不可以为空！"));
        return;
    }
    kuvo::Request request;
    request.path = "posts_comment/create";
    request.parameters = {{"posts_id", post.ID}, {"content", text}};
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = localized("infoWaiting");
    request.messageKey = "errors";
    request.onExpiry = kuvo::Expiry::HideOverlay;
    request.hintOnRefusal = true;
    request.hintOnFailure = true;
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) {
        toastMake(this, QStringLiteral("回复成功！"));
        // Cleared only on success, so a comment that was refused or failed stays in the field and
        // can be sent again.
        commentField->setText(QString());
        commentField->resignFirstResponder();
        // The count follows what was posted; the comment itself shows when a page brings it.
        const qint64 count = int64Value(post.comment_num);
        // The count is kept as text, so "4" is read as 4 and stored as "5". At the largest 64-bit
        // value it stays put, because adding 1 there would overflow.
        post.comment_num =
            QString::number(count < std::numeric_limits<qint64>::max() ? count + 1 : count);
        showCount();
    };
    SuperViewController::request(std::move(request));
}

void KuvoPostViewController::scrollViewWillBeginDragging(ScrollView*) {
    commentField->resignFirstResponder();
}

// ---- The keyboard ----------------------------------------------------------------------------

void KuvoPostViewController::keyboardWillShow(const Notification& notification) {
    const QVariantMap info = notification.userInfo;
    // Only the height of the frame counts. Without a frame in the notification the rectangle is
    // empty, the height 0, and the bar goes to the bottom edge.
    const int k = info.value(QStringLiteral("frame")).toRect().height();
    placeCommentBar(k, info.value(QStringLiteral("duration"), Keyboard::kDuration).toDouble());
}

void KuvoPostViewController::keyboardWillHide(const Notification& notification) {
    placeCommentBar(
        0, notification.userInfo.value(QStringLiteral("duration"), Keyboard::kDuration).toDouble());
}

// The bar sits on the keyboard's top edge (or on the screen's bottom edge without one) and
// moves there with the keyboard's own animation.
void KuvoPostViewController::placeCommentBar(int keyboardHeight, double seconds) {
    // The notifications are followed independently of the view, and without a loaded one there is
    // no bar to move.
    if (!isViewLoaded())
        return;
    const int top = commentBarTop(Window::kHeight, keyboardHeight);
    // Only the top changes between the two states; the width and height repeat what loadView()
    // set, so the controls inside the bar keep their places.
    const QRect frame(0, top, view()->width(), kCommentBarHeight);
    Animation::run(
        commentView, "geometry", frame,
        Animation::Transition{QStringLiteral("commentBar"), Animation::Curve::Keyboard, seconds});
}
