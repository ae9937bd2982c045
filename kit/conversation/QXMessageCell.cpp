/*
 * Provides the common part of a chat row: portrait, bubble, nickname, time, send status and the
 * gestures on them. The constructor taking isOwner builds the views once, and configWithMessage
 * fills them for each message. Send notices arrive through one observer, move to the main queue
 * and end in cellReceiveNotification, while showSendStatus and followPictureUpload turn such
 * notices into visible changes. The sender's record is looked up asynchronously and shared with
 * the chat's other rows. Taps and long presses mostly leave as notifications, but a resend goes
 * straight to the chat controller.
 */
#include "QXMessageCell.h"

#include "Controls.h"
#include "Dispatch.h"
#include "ImageLoader.h"
#include "KitScreenSupport.h"
#include "QXChatViewController.h"
#include "QXIMClient.h"
#include "QXImageMsgProgressView.h"
#include "QXKitDataCenter.h"
#include "QXKitUtility.h"
#include "QXMediaMessages.h"
#include "Style.h"
#include "Window.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

namespace {
// Rows are laid out against this fixed width, not against the cell's current one.
constexpr int kCellWidth = platform::Window::kWidth;
const QString kStatusNotification =
    QStringLiteral("KNotificationConversationCellReceiveNotification");

// The rows' own pictures (bubbles, placeholder portraits, the failure mark), drawn once and
// shared: a table holds hundreds of rows, each would otherwise draw its own copies from the
// bundle and keep their pixels.
QPixmap rowImage(const QString& name) {
    // QPixmapCache is shared by the whole application, so the prefix keeps these names apart from
    // other entries. The cache may also evict a picture, in which case the next call simply loads
    // it again.
    const QString key = QStringLiteral("qx.row.") + name;
    QPixmap image;
    if (!QPixmapCache::find(key, &image)) {
        image = kitscreens::kitImage(name);
        QPixmapCache::insert(key, image);
    }
    return image;
}
} // namespace

// --- tip label

QXMessageTipLabel::QXMessageTipLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText); // a tip may name a peer: its size is told from plain text
}

QXMessageTipLabel* QXMessageTipLabel::greyTipLabel(QWidget* parent) {
    auto* label = new QXMessageTipLabel(parent);
    label->setMarginInsets(QMarginsF(5, 5, 5, 5));
    platform::setTextColor(label, Qt::white);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(platform::Fonts::system(12.5));
    // Presses pass through the label to whatever lies beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void QXMessageTipLabel::setMarginInsets(const QMarginsF& insets) {
    margins_ = insets;
    // The size hint includes the margins, so the layout has to be told as well as the painting.
    updateGeometry();
    update();
}

QSize QXMessageTipLabel::sizeHint() const {
    const QSize text = QLabel::sizeHint();
    // With insets of 5 on each side, a text of 60 by 15 asks for 70 by 25.
    return QSize(text.width() + int(margins_.left() + margins_.right()),
                 text.height() + int(margins_.top() + margins_.bottom()));
}

// Replaces QLabel's painting altogether: the grey rounded box comes first, then the text inside
// the margins. The alignment and wrapping used on screen are therefore the ones given to drawText
// here.
void QXMessageTipLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    painter.fillPath(shape, QColor(187, 187, 187));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QRectF inside = QRectF(rect()).marginsRemoved(margins_);
    painter.drawText(inside, Qt::AlignCenter | Qt::TextWrapAnywhere, text());
}

// --- cell

QXMessageCell::QXMessageCell(const QString& reuseIdentifier, QWidget* parent)
    : platform::TableViewCell(reuseIdentifier, parent) {
    // A row made this way has none of the views built below. That is why configWithMessage,
    // setPortraitStyle, placeStatusViews and showSendStatus test a view pointer before they go on.
    setShowsSeparator(false);
    setSelectionStyle(SelectionStyle::None);
}

QXMessageCell::QXMessageCell(const QString& reuseIdentifier, bool isOwner, QWidget* parent)
    : platform::TableViewCell(reuseIdentifier, parent), isowner(isOwner) {
    setShowsSeparator(false);
    setSelectionStyle(SelectionStyle::None);
    messageContentView = new QWidget(this);
    messageContentView->setObjectName(QStringLiteral("messageContentView"));
    messageContentView->setGeometry(rect());
    portraitImageView =
        new platform::ImageView(messageContentView, platform::ImageView::ContentMode::AspectFill);
    portraitImageView->setObjectName(QStringLiteral("portraitImageView"));
    portraitImageView->setPixmap(rowImage(placeholder_));
    bubbleBg =
        new platform::ImageView(messageContentView, platform::ImageView::ContentMode::ScaleToFill);
    bubbleBg->setObjectName(QStringLiteral("bubbleBg"));
    bubbleBg->setGeometry(0, 0, 59, 35);
    nicknameLabel = new platform::ElidedLabel;
    nicknameLabel->setObjectName(QStringLiteral("nicknameLabel"));
    nicknameLabel->setFont(platform::Fonts::system(12.5));
    platform::setTextColor(nicknameLabel, QColor(128, 128, 128));
    nicknameLabel->setParent(messageContentView);
    nicknameLabel->hide(); // placed by the rows that show it
    // A child of the cell and not of messageContentView, so its frame is in the cell's coordinates
    // and moving the content view leaves the time where it is.
    msgtimeLabel = QXMessageTipLabel::greyTipLabel(this);
    msgtimeLabel->setObjectName(QStringLiteral("msgtimeLabel"));
    msgStatusView = new QPushButton(messageContentView);
    msgStatusView->setObjectName(QStringLiteral("msgStatusView"));
    msgStatusView->setFlat(true);
    msgStatusView->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // Has no size until placeStatusViews gives it a frame, which happens only in the user's own
    // rows.
    msgStatusView->setGeometry(0, 0, 0, 0);
    msgStatusView->hide();
    QObject::connect(msgStatusView, &QPushButton::clicked, this, [this] { msgStatus(); });
    msgProgressView = new platform::ActivityIndicator(messageContentView, Qt::gray);
    msgProgressView->setObjectName(QStringLiteral("msgProgressView"));
    msgProgressView->hide();
    isShowTimeLabel = true;
    // The send status, for this row's whole life.
    QPointer<QXMessageCell> self(this);
    statusObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        kStatusNotification, [self](const platform::Notification& n) {
            // The row is tested when the block runs, not when the notice is posted, because it may
            // be deleted in between.
            platform::MainQueue::async([self, n] {
                if (self)
                    self->cellReceiveNotification(n);
            });
        });
    auto* portraitTap = new platform::TapGestureRecognizer(portraitImageView);
    platform::setUserInteractionEnabled(portraitImageView, true);
    portraitTap->action = [this](platform::GestureRecognizer* g) { didClickUserPortait(g); };
    auto* bubbleTap = new platform::TapGestureRecognizer(bubbleBg);
    // followPictureUpload switches this off when a picture starts to upload and on again when the
    // upload finishes or fails.
    platform::setUserInteractionEnabled(bubbleBg, true);
    bubbleTap->action = [this](platform::GestureRecognizer* g) { handleTapMessage(g); };
    auto* hold = new platform::LongPressGestureRecognizer(bubbleBg);
    hold->action = [this](platform::GestureRecognizer* g) { longPressed(g); };
}

QXMessageCell::~QXMessageCell() {
    // Ends the observation first, so no new notice is taken while the rest of the row is torn
    // down.
    statusObservation_.reset();
}

int QXMessageCell::timeLabelWidth(const QString& text) {
    // A text of 9 characters gets 80 and one of 10 gets 120.
    return text.size() > 9 ? 120 : 80;
}

void QXMessageCell::configWithMessage(const std::shared_ptr<QXMessage>& message) {
    // Stored before the check, so a null message also clears the one the row held before.
    messageItem = message;
    if (!message || !messageContentView)
        return;
    // Has to come before lookUpSender: applyUserInfo hands placeholder_ to the image loader. The
    // picture is swapped at once only while no sender record has been applied.
    if (message->conversationType == 5) {
        placeholder_ = QStringLiteral("portrait_kefu");
        if (!userInfo)
            portraitImageView->setPixmap(rowImage(placeholder_));
    }
    lookUpSender(message->senderUserId);
    QPixmap bubble;
    if (isowner) {
        // The user's own portrait sits at the right, its left edge 55 in from the row's end; the
        // others start 10 from the left.
        portraitImageView->setGeometry(kCellWidth - 55, 10, kPortraitSize, kPortraitSize);
        bubble = rowImage(QStringLiteral("chat_to_bg_normal"));
    } else {
        portraitImageView->setGeometry(10, 10, kPortraitSize, kPortraitSize);
        bubble = rowImage(QStringLiteral("chat_from_bg_normal"));
    }
    msgtimeLabel->setText(QXKitUtility::ConvertChatMessageTime(message->sentTime / 1000));
    // Stretched at its centre: the caps are half the picture each way.
    bubbleBg->setPixmap(bubble);
    // Caps are measured in points, hence the device-independent size. A picture of 59 by 35 gives
    // w = 29 and h = 17, which leaves a single point each way to stretch.
    const QSizeF points = bubble.deviceIndependentSize();
    const int h = int(points.height() / 2), w = int(points.width() / 2);
    bubbleBg->setCapInsets(QMargins(w, h, w, h));
    portraitImageView->setCornerRadius(10);
    // The width depends on the text, so the label must already hold the new time. In a row 375
    // wide, a short time would start at (375 - 80) / 2 = 147.
    const int width = timeLabelWidth(msgtimeLabel->text());
    msgtimeLabel->setGeometry((kCellWidth - width) / 2, 10, width, 20);
}

void QXMessageCell::setPortraitStyle(int style) {
    // Remembered even when there is no portrait view. Styles other than 0 and 1 leave the radius
    // as it is, and configWithMessage sets it to 10, so a style has to be applied after that call
    // to show.
    portraitStyle_ = style;
    if (!portraitImageView)
        return;
    if (style == 0)
        portraitImageView->setCornerRadius(4);
    else if (style == 1)
        portraitImageView->setCornerRadius(22.5);
}

void QXMessageCell::viewRoundedWithBorder(platform::ImageView* view) {
    if (!view)
        return;
    view->setCornerRadius(4);
    view->setBorder(1, QColor(203, 203, 203));
}

// The user's own rows and rows without a message show no name. Types 2 and 3 always do, type 4
// does except in a location row, and other types do not.
bool QXMessageCell::showsNickname(bool locationRow) const {
    if (isowner || !messageItem)
        return false;
    const uint64_t type = messageItem->conversationType;
    return type == 2 || type == 3 || (type == 4 && !locationRow);
}

void QXMessageCell::placeStatusViews(int bubbleX, int bubbleHeight, int extraLeft) {
    if (!isowner || !msgStatusView)
        return;
    // Puts a 25 by 25 square to the left of the bubble with a gap of 5, and level with the middle
    // of a bubble whose top is at 10. For bubbleX 200, height 45 and no extraLeft, the square
    // starts at x = 170 and y = 20.
    const QRect frame(bubbleX - 5 - 25 - extraLeft, (bubbleHeight - 25) / 2 + 10, 25, 25);
    msgStatusView->setGeometry(frame);
    msgStatusView->setIcon(QIcon(rowImage(QStringLiteral("message_send_fail_status"))));
    msgStatusView->setIconSize(QSize(25, 25));
    msgProgressView->setGeometry(frame);
    // The row shows what it holds: the spinner while sending, the mark (which resends) only
    // for a failed message.
    const int status = messageItem ? int(messageItem->sentStatus) : 30;
    // Both views are set each time, so a reused row keeps nothing from its last message. Statuses
    // other than 10 and 20 hide both, and so does a missing message, which counts as 30.
    msgStatusView->setVisible(status == 20);
    msgStatusView->setEnabled(status != 10);
    if (status == 10) {
        msgProgressView->show();
        msgProgressView->startAnimating();
    } else {
        msgProgressView->stopAnimating();
        msgProgressView->hide();
    }
}

// Changes the views only, not the message: the next placeStatusViews goes by sentStatus again. It
// does not check whose notice this is, so the caller has to match the message id first. A type not
// listed here, such as progress, changes nothing.
void QXMessageCell::showSendStatus(const QString& type) {
    if (!msgStatusView)
        return;
    if (type == QLatin1String("CONVERSATION_CELL_STATUS_SEND_BEGIN")) {
        msgStatusView->hide();
        msgStatusView->setEnabled(false);
        msgProgressView->show();
        msgProgressView->startAnimating();
    } else if (type == QLatin1String("CONVERSATION_CELL_STATUS_SEND_FINISH")) {
        msgStatusView->hide();
        msgStatusView->setEnabled(true);
        msgProgressView->stopAnimating();
        msgProgressView->hide();
    } else if (type == QLatin1String("CONVERSATION_CELL_STATUS_SEND_FAIL")) {
        msgStatusView->show();
        msgStatusView->setEnabled(true);
        msgProgressView->stopAnimating();
        msgProgressView->hide();
    }
}

std::optional<int64_t> QXMessageCell::notifiedMessageId(const platform::Notification& n) {
    const QVariant id = n.userInfo.value(QStringLiteral("MessageID"));
    bool ok = false;
    const qlonglong value = id.toLongLong(&ok);
    // toLongLong would also accept a string such as "42", so strings are refused by type. A
    // missing id fails the conversion and gives nullopt too.
    if (!ok || (id.typeId() == QMetaType::QString))
        return std::nullopt; // not a number
    return int64_t(value);
}

// The base row ignores send notices. The observer passes on those of every message, so a row that
// acts on them must compare notifiedMessageId with its own message.
void QXMessageCell::cellReceiveNotification(const platform::Notification&) {}

void QXMessageCell::handleTapMessage(platform::GestureRecognizer* gesture) {
    // Only an exact QXImageMessage asks for the preview, not a type derived from it.
    // onTapGestureEvent below runs for every tap, whatever the content.
    if (messageItem && messageItem->content && isExactly<QXImageMessage>(messageItem->content))
        platform::NotificationCenter::defaultCenter().post(
            QStringLiteral("KNotificaitonDidPreviewPiecture"), QVariant::fromValue(messageItem));
    onTapGestureEvent(gesture);
}

void QXMessageCell::didClickUserPortait(platform::GestureRecognizer*) {
    // With no sender record yet, the notification still goes out, carrying an empty QVariant.
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KNotificationChatOnClickUserPortrait"),
        userInfo ? QVariant::fromValue(userInfo) : QVariant());
}

void QXMessageCell::longPressed(platform::GestureRecognizer* gesture) {
    // A hold passes through several states; answering only to Began gives one notification per
    // hold.
    if (gesture->state() != platform::GestureRecognizer::State::Began)
        return;
    // The payload is a QPointer, so a receiver that keeps it sees null once the row is deleted.
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KNotificationConversationMessageContentLongPressed"),
        QVariant::fromValue(QPointer<QXMessageCell>(this)));
}

void QXMessageCell::msgStatus() {
    auto chat = chatViewController.lock();
    if (!chat)
        return;
    // The notification is built by hand and given directly to this row's chat, not posted, so no
    // other open chat reacts to it.
    platform::Notification n;
    n.name = QStringLiteral("KNotificaitonReSendMessage");
    n.userInfo.insert(QStringLiteral("message"), QVariant::fromValue(messageItem));
    chat->resendMessage(n);
}

void QXMessageCell::applyUserInfo(const std::shared_ptr<QXUserInfo>& user) {
    // An empty answer leaves the name and portrait already shown.
    if (!user)
        return;
    nicknameLabel->setText(QString::fromStdString(user->name()));
    userInfo = user;
    platform::ImageLoader::shared().setImage(
        portraitImageView, QUrl(QString::fromStdString(user->portraitUri)), rowImage(placeholder_));
}

void QXMessageCell::lookUpSenderAgain() {
    // Retries only while no record has been applied, so rows that have their sender cost no
    // further lookup.
    if (messageItem && portraitImageView && !userInfo)
        lookUpSender(messageItem->senderUserId);
}

void QXMessageCell::lookUpSender(const std::string& senderId) {
    QPointer<QXMessageCell> self(this);
    // Both sources below end here. The id is captured by value because the answer may come after
    // the caller's string is gone, and the row is touched only on the main queue, after a test
    // that it still exists.
    auto apply = [self, senderId](std::shared_ptr<QXUserInfo> user) {
        platform::MainQueue::async([self, user, senderId] {
            if (!self || !user)
                return;
            self->applyUserInfo(user);
            // The rows of the same sender laid out before the record came take it too.
            if (auto chat = self->chatViewController.lock())
                chat->senderInfoArrived(senderId, user);
        });
    };
    // The provider is asked first, and the client only if it has no record. The client's error
    // handler does nothing: the row keeps its placeholder, and lookUpSenderAgain can try later.
    QXKitDataCenter::getUserInfoFromProviderWithUserId(
        QString::fromStdString(senderId), [apply, senderId](std::shared_ptr<QXUserInfo> user) {
            if (user) {
                apply(user);
                return;
            }
            QXIMClient::sharedQXIMClient().getUserInfo(
                senderId, [apply](std::shared_ptr<QXUserInfo> found) { apply(found); },
                [](int64_t) {});
        });
}

void QXMessageCell::followPictureUpload(const platform::Notification& n,
                                        QXImageMsgProgressView* progress, QWidget* picture) {
    // Notices for other messages stop here. One without a usable id does too, since an empty
    // optional never equals a message id.
    if (!isowner || !messageItem || notifiedMessageId(n) != messageItem->messageId)
        return;
    const QString type = n.userInfo.value(QStringLiteral("NotificationType")).toString();
    // Progress notices come repeatedly and need no change to the spinner, so they skip this step.
    if (type != QLatin1String("CONVERSATION_CELL_STATUS_SEND_PROGRESS")) {
        // The picture's own overlay shows the upload; the spinner of a row laid out while
        // sending gives way to it and to the result.
        msgProgressView->stopAnimating();
        msgProgressView->hide();
    }
    if (type == QLatin1String("CONVERSATION_CELL_STATUS_SEND_BEGIN")) {
        msgStatusView->hide();
        // While the upload runs, the bubble takes no taps or holds; the finish and fail branches
        // both have to turn this back on.
        platform::setUserInteractionEnabled(bubbleBg, false);
        // The frame is taken anew at each start, since the picture's size may differ between
        // messages. rect() begins at 0, 0, which suits an overlay lying inside the picture.
        progress->setFrame(picture->rect());
        progress->startActive();
        progress->show();
        progress->raise();
        msgStatusView->setEnabled(false);
    } else if (type == QLatin1String("CONVERSATION_CELL_STATUS_SEND_PROGRESS")) {
        // A missing value reads as 0.
        progress->setProgress(n.userInfo.value(QStringLiteral("Progress")).toLongLong());
    } else if (type == QLatin1String("CONVERSATION_CELL_STATUS_SEND_FINISH")) {
        msgStatusView->hide();
        progress->stopActive();
        progress->hide();
        // Written to the message itself, so a later placeStatusViews does not bring the spinner
        // back.
        messageItem->sentStatus = QXSentStatusSent;
        platform::setUserInteractionEnabled(bubbleBg, true);
        msgStatusView->setEnabled(true);
    } else if (type == QLatin1String("CONVERSATION_CELL_STATUS_SEND_FAIL")) {
        progress->stopActive();
        progress->hide();
        platform::setUserInteractionEnabled(bubbleBg, true);
        // Shows the failure mark again; a click on it reaches msgStatus, which resends the
        // message.
        msgStatusView->show();
        msgStatusView->setEnabled(true);
    }
}
