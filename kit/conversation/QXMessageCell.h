#pragma once

#include "Controls.h"
#include "Gestures.h"
#include "ImageView.h"
#include "NotificationCenter.h"
#include "QXMessage.h"
#include "TableView.h"

#include <QLabel>
#include <QMarginsF>
#include <QPointer>
#include <QPushButton>
#include <QVariant>
#include <memory>

class QXChatViewController;
class QXMessageCell;
class QXImageMsgProgressView;

// The rows' action delegate (the chat screen): taps on a card, and on a detected text or a
// location picture inside a row. A delegate that leaves them as they are does nothing.
class MessageCellDelegate {
public:
    virtual ~MessageCellDelegate() = default;
    virtual void didTapMessageCell(const std::shared_ptr<QXMessage>&) {}
    // clickedType 2: a detected link or number (extraInfo its clicked-text record); 3: a
    // location picture (extraInfo empty).
    virtual void messageCellOnGestureEvent(QXMessageCell*, platform::GestureRecognizer*,
                                           int /*clickedType*/, QWidget* /*inView*/,
                                           const QVariant& /*extraInfo*/) {}
};

// The small grey rounded label of the time bands and notification rows: white text drawn
// inside its margins, its natural size the text's plus the margins.
class QXMessageTipLabel : public QLabel {
    Q_OBJECT
public:
    explicit QXMessageTipLabel(QWidget* parent = nullptr);
    // A new label with the standard look: margins 5, white text on grey 187, font 12.5,
    // centred, wrapping anywhere, corner radius 5.
    static QXMessageTipLabel* greyTipLabel(QWidget* parent = nullptr);
    void setMarginInsets(const QMarginsF& insets);
    QMarginsF marginInsets() const { return margins_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMarginsF margins_;
};

// The base of every message row: portrait, bubble, time band, nickname, resend button and
// sending indicator, on the right for the user's own messages and on the left for received
// ones. It looks up the sender's name and portrait, turns taps and long presses into the
// notifications the chat screen observes, and observes the send-status notification. A row
// shows one message for its whole life; the data source owns it.
class QXMessageCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static constexpr int kPortraitSize = 45;
    static constexpr int kTimeBand = 35;
    static constexpr int kMinimumRowHeight = 66;

    // The message row: builds the shared views.
    QXMessageCell(const QString& reuseIdentifier, bool isOwner, QWidget* parent = nullptr);
    // A plain row without the message views, gestures or observer (the notification rows).
    explicit QXMessageCell(const QString& reuseIdentifier, QWidget* parent = nullptr);
    ~QXMessageCell() override;

    // Shows the message; subclasses run the base first, then lay out their content.
    virtual void configWithMessage(const std::shared_ptr<QXMessage>& message);
    // 0 rounded square (radius 4), 1 circle (22.5); other values keep the radius.
    void setPortraitStyle(int style);
    int portraitStyle() const { return portraitStyle_; }
    // Radius 4, clipping, a 1-point border of grey 203 (pictures and cards).
    static void viewRoundedWithBorder(platform::ImageView* view);

    virtual void cellReceiveNotification(const platform::Notification& notification);
    virtual void handleTapMessage(platform::GestureRecognizer* gesture);
    virtual void onTapGestureEvent(platform::GestureRecognizer*) {}
    void didClickUserPortait(platform::GestureRecognizer* gesture);
    void longPressed(platform::GestureRecognizer* gesture);
    // The resend button: hands a resend request straight to the chat screen.
    void msgStatus();

    // The width of the time label for its text: 120 beyond 9 characters, else 80.
    static int timeLabelWidth(const QString& text);
    // The id a send-status notification is about, when it is a number.
    static std::optional<int64_t> notifiedMessageId(const platform::Notification& notification);

    std::shared_ptr<QXMessage> messageItem;
    bool isowner = false;
    platform::ImageView* portraitImageView = nullptr;
    platform::ImageView* bubbleBg = nullptr;
    QXMessageTipLabel* msgtimeLabel = nullptr;
    QLabel* nicknameLabel = nullptr;
    QPushButton* msgStatusView = nullptr;
    platform::ActivityIndicator* msgProgressView = nullptr;
    QWidget* messageContentView = nullptr;
    std::shared_ptr<QXUserInfo> userInfo;
    // The screen showing the row (not kept alive by it) and its action delegate.
    std::weak_ptr<QXChatViewController> chatViewController;
    MessageCellDelegate* actionDelegate = nullptr;
    bool isShowTimeLabel = true;

    // The placeholder the portrait shows until its picture arrives.
    QString portraitPlaceholderName() const { return placeholder_; }
    // Asks again for the sender's name and portrait (a row laid out before any were known).
    void lookUpSenderAgain();
    // Takes a sender record another row of the same sender received.
    void takeSenderInfo(const std::shared_ptr<QXUserInfo>& user) { applyUserInfo(user); }

protected:
    // The upload table of the rows that send a picture (pictures and places), for the user's
    // own row only: the overlay over the picture from the upload's start to its end, with its
    // percentage; the sent status once done; the failure mark when it failed.
    void followPictureUpload(const platform::Notification& notification,
                             QXImageMsgProgressView* progress, QWidget* picture);

    // The text and voice rows' reaction to a send status of their message.
    void showSendStatus(const QString& notificationType);
    // Places the resend button and the indicator beside a sent message's bubble, and shows
    // the button for a message sending or failed.
    void placeStatusViews(int bubbleX, int bubbleHeight, int extraLeft = 0);
    // Whether the nickname shows for received messages of this conversation type.
    bool showsNickname(bool locationRow = false) const;
    void applyUserInfo(const std::shared_ptr<QXUserInfo>& user);

private:
    void lookUpSender(const std::string& senderId);
    QString placeholder_ = QStringLiteral("default_portrait");
    int portraitStyle_ = 0;
    platform::ObservationToken statusObservation_;
};
