#pragma once

#include "Controls.h"

#include <QWidget>

class QXChatViewController;

// The chat input: the platform's multi-line text view whose edit menu the chat screen can
// switch off while it shows a message's own menu (a touch in the view switches it on again).
class QXTextView : public platform::TextView {
    Q_OBJECT
public:
    explicit QXTextView(QWidget* parent = nullptr);
    void setBlockActionMenu(bool block) { setDisableActionMenu(block); }
    bool blockActionMenu() const { return disableActionMenu(); }

    // The view scrolls by whole lines: a text taller than the view, scrolled to its caret on
    // the last line, would show the lines above it and an empty strip below, with the line
    // that would fit there scrolled out of sight. While the text is taller than the view, its
    // text area reaches up past the top edge by what makes it a whole number of lines high:
    // the lines in sight end at the bottom edge, and only the top of the first of them, above
    // its letters, lies past the edge. Applied at every resize; a change of text calls it.
    void fitWholeLines();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int lineHeight() const;
    int reach_ = 0; // how far the text area reaches past the top edge, in points
};

// The strip at the bottom of the chat screen: the voice/keyboard toggle, the text view that
// grows with its text (or the press-to-talk button in its place), the emoji and "+" buttons.
// It hands the text to its chat screen on the Send key; the screen attaches its own handlers
// to the buttons and moves the bar. The screen owns it.
class QXChatSessionInputBarView : public QWidget, public platform::TextViewDelegate {
    Q_OBJECT
public:
    // The longest text the input holds, in UTF-16 units.
    static constexpr int kMaxTextUnits = 5000;
    static constexpr int kBarHeight = 48;
    static constexpr int kMinTextHeight = 32;
    static constexpr int kMaxTextHeight = 70;

    QXChatSessionInputBarView(const QRect& frame, QXChatViewController* parent, QWidget* superview);
    ~QXChatSessionInputBarView() override;

    platform::Button* audioBtn = nullptr;
    platform::Button* emojiBtn = nullptr;
    platform::Button* additionalBtn = nullptr;
    QXTextView* msgColumnTextView = nullptr;
    platform::Button* pressTalkButton = nullptr;
    // The screen that receives the text; it owns the bar.
    QXChatViewController* parent = nullptr;
    // The bar's top while the text view is one line high; the screen sets it as it places
    // the bar.
    float currentPosY = 0;

    // Voice mode (the press-to-talk button in the text view's place) or text mode.
    void showOrHidePressTalk(bool show);
    bool isPressTalkShown() const;

    // The growth rule: the text view takes h (32 to 70, from a content height) and the bar
    // grows upward from currentPosY by h - 32. Every change of the text applies it.
    void fitToContentHeight(int contentHeight);
    // One line again: the text view 32 high, the bar 48 at currentPosY.
    void resetToOneLine();
    int textHeight() const { return textHeight_; }

    // The first units of a text, at most `units`, never ending between the two halves of a
    // surrogate pair (the cut then keeps one unit less).
    static QString cutAtUnits(const QString& text, int units);

    // platform::TextViewDelegate
    bool shouldChangeText(platform::TextView* view, platform::TextRange range,
                          const QString& replacement) override;

private:
    int textHeight_ = kMinTextHeight;
};
