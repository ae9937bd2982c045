/*
 * Lays out one text message row and passes on taps on its links and numbers. configWithMessage
 * cuts the text with shownText, measures it, derives the bubble from the measure and then places
 * bubble, label and nickname by hand, so label, bubble and row height all rest on one measured
 * size. Sent rows grow leftwards from the portrait, received rows rightwards from a fixed edge.
 * Later send results arrive through cellReceiveNotification, which hands them to showSendStatus.
 */
#include "QXTextMessageCell.h"

#include "KitScreenSupport.h"
#include "QXChatSessionInputBarView.h"
#include "QXKitMessages.h"
#include "Style.h"
#include "TextLayout.h"
#include "Window.h"

namespace {
constexpr int kTextCellWidth = platform::Window::kWidth;
static_assert(QXTextMessageCell::kMaxShownUnits >= QXChatSessionInputBarView::kMaxTextUnits,
              "the user's own texts show whole");
} // namespace

QXTextMessageCell::QXTextMessageCell(const QString& reuseIdentifier, bool isOwner, QWidget* parent)
    : QXMessageCell(reuseIdentifier, isOwner, parent) {
    msgContentLabel = new QXAttributedLabel(bubbleBg);
    msgContentLabel->setObjectName(QStringLiteral("msgContentLabel"));
    msgContentLabel->setGeometry(0, 0, 0, 0);
    msgContentLabel->setAttributeDictionary(attributeDictionary());
    msgContentLabel->setHighlightedAttributeDictionary(highlightedAttributeDictionary());
    msgContentLabel->setFont(platform::Fonts::system(16));
    msgContentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    platform::setTextColor(msgContentLabel, Qt::black);
    platform::setUserInteractionEnabled(msgContentLabel, true);
}

QXAttributedLabel::Attributes QXTextMessageCell::attributeDictionary() {
    QTextCharFormat blue;
    blue.setForeground(QColor(0, 0, 255));
    return {{uint64_t(platform::DataDetector::kLink), blue},
            {uint64_t(platform::DataDetector::kPhoneNumber), blue}};
}

QSizeF QXTextMessageCell::measure(const QString& text) {
    QString measured = text;
    // Only the measuring copy changes; the label gets the real spaces. A j takes up width wherever
    // it stands, so spaces at the end of a line or of the text count towards the bubble.
    measured.replace(QLatin1Char(' '), QLatin1Char('j'));
    return platform::WrappedText(measured, platform::Fonts::system(16), 160).size();
}

QString QXTextMessageCell::shownText(const QString& text) {
    if (text.size() <= kMaxShownUnits)
        return text;
    // With 5001 units the cut falls at 5000; if the last unit kept opens a surrogate pair it moves
    // to 4999, dropping the whole character. The ellipsis comes on top, so the result can be 5001
    // units long.
    qsizetype cut = kMaxShownUnits;
    if (text[cut - 1].isHighSurrogate()) // never half of a pair
        --cut;
    return text.left(cut) + QChar(0x2026);
}

QSizeF QXTextMessageCell::bubbleSize(const QSizeF& measured) {
    const qreal w = measured.width() + 5, h = measured.height() + 5;
    // A measure of 100 by 19 gives a label of 105 by 24 and, with the margins, 140 by 34, which
    // the floor lifts to 35. The width floor of 50 applies to measures narrower than 10.
    return QSizeF(std::max<qreal>(w + 15 + 20, 50), std::max<qreal>(h + 5 + 5, 35));
}

void QXTextMessageCell::configWithMessage(const std::shared_ptr<QXMessage>& message) {
    QXMessageCell::configWithMessage(message);
    if (!message)
        return;
    // A missing content, or one of another type, casts to null and is laid out as an empty text.
    auto text = std::dynamic_pointer_cast<QXTextMessage>(message->content);
    // A peer's text may be as long as the store takes: the bubble measures, detects and shows
    // its first part only ("复制" still copies the whole message).
    const QString content =
        shownText(text ? QString::fromStdString(text->content.value_or(std::string())) : QString());
    const QSizeF measured = measure(content);
    const QSizeF label(measured.width() + 5, measured.height() + 5);
    const QSizeF bubble = bubbleSize(measured);
    // Rounded up, since a dropped fraction would leave the bubble smaller than the label and its
    // margins need.
    const int bw = int(std::ceil(bubble.width())), bh = int(std::ceil(bubble.height()));
    qreal contentHeight = std::max<qreal>(bh, 45);
    if (isowner) {
        platform::setTextColor(msgContentLabel, Qt::white);
        const int x = portraitImageView->x() - 10 - bw;
        bubbleBg->setGeometry(x, 10, bw, bh);
        msgContentLabel->setGeometry(QRectF(14, 4.5, label.width(), label.height()).toRect());
        placeStatusViews(x, bh);
    } else {
        platform::setTextColor(msgContentLabel, Qt::black);
        int y = 10;
        if (showsNickname()) {
            nicknameLabel->setGeometry(65, 10, std::max(bw, 150), 20);
            nicknameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            nicknameLabel->show();
            y = 33;
            // Under a nickname the bubble starts 23 lower, 20 for the name and 3 of gap, and the
            // row grows with it: a bubble 35 high gives 58 here and, with 10 above and below, 78
            // in ch.
            contentHeight = std::max<qreal>(bh + 20 + 3, 45);
        }
        bubbleBg->setGeometry(65, y, bw, bh);
        msgContentLabel->setGeometry(QRectF(19, 5, label.width(), label.height()).toRect());
    }
    msgContentLabel->setText(content);
    const int ch = int(std::ceil(contentHeight)) + 20;
    messageContentView->setGeometry(0, kTimeBand, kTextCellWidth, ch);
    resize(kTextCellWidth, ch + kTimeBand);
}

void QXTextMessageCell::cellReceiveNotification(const platform::Notification& n) {
    if (!messageItem || notifiedMessageId(n) != messageItem->messageId)
        return;
    showSendStatus(n.userInfo.value(QStringLiteral("NotificationType")).toString());
}

void QXTextMessageCell::onTapGestureEvent(platform::GestureRecognizer* gesture) {
    const QPointF at = gesture->locationInView(msgContentLabel);
    // Only a finished tap inside the label counts, not one on the bubble's margins around it.
    if (!QRectF(msgContentLabel->rect()).contains(at) ||
        gesture->state() != platform::GestureRecognizer::State::Ended)
        return;
    const auto info = msgContentLabel->textInfoAtPoint(at);
    if (info && actionDelegate)
        actionDelegate->messageCellOnGestureEvent(this, gesture, 2, msgContentLabel,
                                                  QVariant::fromValue(*info));
}
