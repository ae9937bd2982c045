#pragma once

#include "QXAttributedLabel.h"
#include "QXMessageCell.h"

// The row of a text message: a bubble sized to the text, links and phone numbers coloured,
// and a tap on one handed to the action delegate (clickedType 2).
class QXTextMessageCell : public QXMessageCell {
    Q_OBJECT
public:
    QXTextMessageCell(const QString& reuseIdentifier, bool isOwner, QWidget* parent = nullptr);

    void configWithMessage(const std::shared_ptr<QXMessage>& message) override;
    void cellReceiveNotification(const platform::Notification& notification) override;
    void onTapGestureEvent(platform::GestureRecognizer* gesture) override;

    // Blue for links and numbers, sent or received; the highlighted look is the same.
    static QXAttributedLabel::Attributes attributeDictionary();
    static QXAttributedLabel::Attributes highlightedAttributeDictionary() {
        return attributeDictionary();
    }
    // The most of a text one bubble shows: what the input bar lets the user send, so only a
    // longer peer text is cut.
    static constexpr int kMaxShownUnits = 5000;
    // The text as the bubble shows it: whole up to kMaxShownUnits UTF-16 units, beyond that
    // cut there (never inside a surrogate pair) and ended with "…".
    static QString shownText(const QString& text);
    // The measured size of a text (spaces measured as "j") within 160 points, font 16.
    static QSizeF measure(const QString& text);
    // The bubble for a measured size: label + 35 wide (at least 50), label + 10 high (at
    // least 35); the label is the measure + 5 each way.
    static QSizeF bubbleSize(const QSizeF& measured);

    QXAttributedLabel* msgContentLabel = nullptr;
};
