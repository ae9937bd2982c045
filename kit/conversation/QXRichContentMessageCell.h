#pragma once

#include "QXAttributedLabel.h"
#include "QXMessageCell.h"

// A rich content as a white card in the bubble: bold title, a picture from its address over
// a placeholder, and a digest whose links and numbers can be tapped.
class QXRichContentMessageCell : public QXMessageCell {
    Q_OBJECT
public:
    QXRichContentMessageCell(const QString& reuseIdentifier, bool isOwner,
                             QWidget* parent = nullptr);

    void configWithMessage(const std::shared_ptr<QXMessage>& message) override;
    // The card's tap: the message to the action delegate, then the digest's link test.
    void handleTapMessage(platform::GestureRecognizer* gesture) override;
    void onTapGestureEvent(platform::GestureRecognizer* gesture) override;
    // A sent card follows its result as a text row does: the spinner it was laid out with
    // while sending gives way to nothing or to the failure mark.
    void cellReceiveNotification(const platform::Notification& notification) override;

    // Whether the card may fetch its picture from the address: http and https only, so a
    // peer cannot make the client read its own files.
    static bool isFetchableImageAddress(const QUrl& url);

    static constexpr qreal kCardWidth = 203.5;
    static constexpr qreal kCardHeight = 130;
    static constexpr qreal kTitleWidth = 172.5;
    // The most of a title that is laid out: far more than two lines hold.
    static constexpr int kMaxTitleUnits = 200;

    // The title as the card shows it: at most two lines of the width, the second ending in
    // an ellipsis when the title goes on.
    static QStringList titleLines(const QString& title, const QFont& font, qreal width);

    QXAttributedLabel* digestLabel = nullptr;
    QWidget* cardView = nullptr;
    QLabel* titleLabel = nullptr;
    platform::ImageView* cardImageView = nullptr;
};

// The grey centred text of the notice rows, without portrait, bubble or time. The label is
// at most the row's width less 60 wide, centred, 5.5 points from the row's top and bottom.
class QXNoticeRowCell : public QXMessageCell {
    Q_OBJECT
public:
    explicit QXNoticeRowCell(const QString& reuseIdentifier, QWidget* parent = nullptr);

    void configWithMessage(const std::shared_ptr<QXMessage>& message) override;
    // The text of the content, or nothing when the row shows none.
    virtual std::optional<QString> noticeText(const std::shared_ptr<QXMessageContent>&) const = 0;

    QXMessageTipLabel* messageLabel = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutNotice();
};

// A discussion notification: the kit's one-line summary of it.
class QXNotificationMessageCell : public QXNoticeRowCell {
    Q_OBJECT
public:
    QXNotificationMessageCell(const QString& reuseIdentifier, bool isOwner,
                              QWidget* parent = nullptr);
    std::optional<QString> noticeText(const std::shared_ptr<QXMessageContent>&) const override;
};

// An information notification: its message.
class QXInfomationNotificationMessageCell : public QXNoticeRowCell {
    Q_OBJECT
public:
    QXInfomationNotificationMessageCell(const QString& reuseIdentifier, bool isOwner,
                                        QWidget* parent = nullptr);
    std::optional<QString> noticeText(const std::shared_ptr<QXMessageContent>&) const override;
};
