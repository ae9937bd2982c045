#pragma once

#include "Timing.h"

#include <QAbstractButton>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTime>
#include <QTimer>
#include <functional>

namespace platform {

// A view filled with a colour, with rounded corners that clip its children's drawing.
class RoundedView : public QWidget {
    Q_OBJECT
public:
    explicit RoundedView(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    void setCornerRadius(qreal radius);
    void setBorder(const QColor& color, qreal width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor color_ = Qt::transparent;
    QColor borderColor_;
    qreal border_ = 0;
    qreal radius_ = 0;
};

// A button with a title, title colour, image and background image per state. A tap
// emits clicked(). With user interaction off, presses pass through to what lies behind.
class Button : public QAbstractButton {
    Q_OBJECT
public:
    enum State { Normal, Highlighted, Selected, Disabled };

    explicit Button(QWidget* parent = nullptr);
    Button(const QString& title, QWidget* parent);

    void setTitle(const QString& title, State state = Normal);
    QString title(State state = Normal) const;
    QString currentTitle() const;
    void setTitleColor(const QColor& color, State state = Normal);
    void setImage(const QPixmap& image, State state = Normal);
    void setBackgroundImage(const QPixmap& image, State state = Normal);
    // The picture set for that state (null when none was).
    QPixmap backgroundImage(State state = Normal) const { return backgrounds_[state]; }
    // The fill of every state that has none of its own, or of that state.
    void setBackgroundColor(const QColor& color, State state = Normal);
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return radius_; }
    void setBorder(const QColor& color, qreal width);
    QColor borderColor() const { return borderColor_; }
    qreal borderWidth() const { return border_; }
    // Space kept free around the image (the image is scaled into the rest).
    void setImageInsets(const QMargins& insets);
    void setTitleFont(const QFont& font) { setFont(font); }
    // A title wider than this (in points; 0: no limit) is drawn in as few lines as keep each
    // within it, broken where the text allows, each about as long as the others, centred.
    void setMaximumTitleWidth(int width);
    int maximumTitleWidth() const { return maxTitleWidth_; }
    // The lines the current title is drawn in.
    QStringList titleLines() const;

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setUserInteractionEnabled(bool enabled);
    bool isUserInteractionEnabled() const;

    QSize sizeHint() const override;

    // While a finger holds this button no other control of the window takes a press.
    void setExclusiveTouch(bool exclusive) { exclusiveTouch_ = exclusive; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    // A held finger still counts as on the button this far outside its frame.
    static constexpr int kTouchSlop = 70;

signals:
    // The control events of a finger: down on the button; up within the grown frame or
    // beyond it; leaving and entering the grown frame while held.
    void touchDown();
    void touchUpInside();
    void touchUpOutside();
    void touchDragExit();
    void touchDragEnter();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool withinTouchFrame(const QPoint& at) const;
    bool exclusiveTouch_ = false;
    bool tracking_ = false;
    bool trackingInside_ = false;
    State currentState() const;
    template <class T> T forState(const T (&values)[4], State state) const;
    QString titles_[4];
    QColor titleColors_[4];
    QPixmap images_[4];
    QPixmap backgrounds_[4];
    QColor backgroundColors_[4] = {Qt::transparent, {}, {}, {}};
    QColor borderColor_;
    qreal border_ = 0;
    qreal radius_ = 0;
    QMargins imageInsets_;
    int maxTitleWidth_ = 0;
    bool selected_ = false;
};

// A range of characters in a text: where it starts and how many it covers.
struct TextRange {
    int location = 0;
    int length = 0;
};

class TextField;

// A label that, like the phone's, shows the start of a one-line text too wide for it with the
// rest elided, where QLabel would cut it off. `text()` stays the whole text; word-wrapped
// texts are shown as QLabel shows them. Its text is plain (Qt::PlainText): what a peer or a
// server names itself is shown as it stands, never read as markup (no styled text, no
// picture loaded from a path the text names).
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr,
                         Qt::WindowFlags flags = {});
    // What the label shows.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// What a screen hears from its text fields. Every method has a default: allow, or nothing.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField*) { return true; }
    virtual void textFieldDidBeginEditing(TextField*) {}
    virtual void textFieldDidEndEditing(TextField*) {}
    // Before an edit replaces the range with the text (empty for a deletion). false drops
    // the edit. The delegate may change the field's text itself before allowing it.
    virtual bool shouldChangeCharacters(TextField*, TextRange, const QString&) { return true; }
    virtual bool textFieldShouldReturn(TextField*) { return true; }
};

// A one-line text field. Every edit (typing, deleting, pasting, cutting) is put to the
// delegate's shouldChangeCharacters first; an allowed edit replaces the range in the text as
// it stands after that call, and the cursor goes to the end of the inserted text.
class TextField : public QLineEdit {
    Q_OBJECT
public:
    explicit TextField(QWidget* parent = nullptr);

    void setDelegate(TextFieldDelegate* delegate) { delegate_ = delegate; }
    TextFieldDelegate* delegate() const { return delegate_; }
    void setPlaceholderColor(const QColor& color);
    void setTextColor(const QColor& color);
    void setSecureTextEntry(bool secure);
    // A read-only field is never the one being edited: it takes no focus, so the focus
    // passing on when a screen goes lands elsewhere, and it keeps showing its text elided.
    void setReadOnly(bool readOnly);
    // Left padding before the text.
    void setLeftPadding(int points);

    bool becomeFirstResponder();
    void resignFirstResponder();
    bool isEditing() const { return hasFocus(); }

    // An edit as the user would make it, asking the delegate; true when applied.
    bool replaceRange(TextRange range, const QString& replacement);

    // What the field shows: while it is not being edited, a text wider than the field shows
    // its start with the rest elided; otherwise the text itself.
    QString displayedText() const;

signals:
    void edited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    TextRange selectionOrCursor() const;
    QRect textArea() const;
    TextFieldDelegate* delegate_ = nullptr;
    bool began_ = false;
};

class TextView;

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual void textViewDidBeginEditing(TextView*) {}
    virtual void textViewDidEndEditing(TextView*) {}
    virtual bool shouldChangeText(TextView*, TextRange, const QString&) { return true; }
    virtual void textViewDidChange(TextView*) {}
};

// A multi-line text view with the same edit rule as TextField.
class TextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextView(QWidget* parent = nullptr);
    void setDelegate(TextViewDelegate* delegate) { delegate_ = delegate; }
    QString text() const { return toPlainText(); }
    void setText(const QString& text) { setPlainText(text); }
    bool replaceRange(TextRange range, const QString& replacement);

    // The Return key: Default, or Send (a chat input). Either way Return reaches the delegate
    // as the replacement "\n" and is inserted only when the delegate allows it. With
    // enablesReturnKeyAutomatically the key does nothing while the text is empty.
    enum class ReturnKeyType { Default, Send };
    void setReturnKeyType(ReturnKeyType type) { returnKeyType_ = type; }
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setEnablesReturnKeyAutomatically(bool on) { returnNeedsText_ = on; }
    bool isReturnKeyEnabled() const { return !returnNeedsText_ || !toPlainText().isEmpty(); }
    // The height the text takes as it stands (margins included), in points.
    int contentHeight() const;
    // Scrolls so that the last character is in view.
    void scrollToEnd();
    // While set, the edit menu refuses everything: cut, copy, paste and select (keys and
    // menu alike). A touch on the view clears it.
    void setDisableActionMenu(bool disable) { actionMenuDisabled_ = disable; }
    bool disableActionMenu() const { return actionMenuDisabled_; }
    // Whether the edit menu would offer an action now ("cut", "copy", "paste", "select").
    bool canPerformAction(const QString& action) const;
    // On: the emoji in the text are drawn in colour, from "Noto Color Emoji" (the CJK
    // family would draw some of them, such as U+2600, in black and white). The text itself
    // is not changed.
    void setColourEmoji(bool on);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TextViewDelegate* delegate_ = nullptr;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    bool returnNeedsText_ = false;
    bool actionMenuDisabled_ = false;
};

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewWillBeginDragging(ScrollView*) {}
    virtual void scrollViewDidScroll(ScrollView*) {}
    // The finger let go; contentOffset() still tells where it let go (past the top it is
    // negative).
    virtual void scrollViewDidEndDragging(ScrollView*) {}
    // A view that springs back came to rest after a drag past an edge.
    virtual void scrollViewDidEndDecelerating(ScrollView*) {}
};

// A scrolling area over a content view of a given size, dragged with the finger (mouse).
// The content inset adds room around the content (the keyboard's height at the bottom
// while it shows); the indicator insets are kept for the scroll bars.
// With forwardsTaps, a tap that is not a drag reaches the enclosing screen's touchesBegan.
class ScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollView(QWidget* parent = nullptr);

    // The content view: controls go in here, positioned in content coordinates.
    QWidget* contentView() const { return content_; }
    void setContentSize(const QSize& size);
    QSize contentSize() const { return contentSize_; }
    void setContentInset(const QMargins& inset);
    QMargins contentInset() const { return contentInset_; }
    void setScrollIndicatorInsets(const QMargins& insets) { indicatorInsets_ = insets; }
    QMargins scrollIndicatorInsets() const { return indicatorInsets_; }
    // The visible top-left in content coordinates; while a drag (or the spring after it)
    // pulls the content past its top, y is negative, past its end beyond the last offset.
    QPoint contentOffset() const;
    void setContentOffset(const QPoint& offset);
    // A view placed in content coordinates, which may lie outside the content (a header at
    // y -40 shows while the content is pulled down). The scroll view keeps it placed.
    void addContentSubview(QWidget* view);
    // On: a drag past an edge springs back to it over time (on the timers' clock), with
    // did-scroll on the way and the end of deceleration at rest; off: it jumps back at once.
    void setSpringsBack(bool on) { springsBack_ = on; }
    bool isSpringingBack() const { return spring_.isActive(); }
    static constexpr int kSpringMs = 300;

    void setDelegate(ScrollViewDelegate* delegate) { scrollDelegate_ = delegate; }
    void setForwardsTaps(bool forwards) { forwardsTaps_ = forwards; }
    // Off: the content stays where it is under drags and the wheel (which goes on to the
    // enclosing widgets), for a list sized to its rows inside a screen; taps still reach it.
    void setScrollEnabled(bool enabled);
    bool isScrollEnabled() const { return scrollEnabled_; }
    bool isDragging() const { return dragging_; }
    // How far the drag under way pulls the content past its top (positive) or past its end
    // (negative); 0 when no drag pulls past an edge. The content follows the finger there.
    int overscroll() const { return overscroll_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void layoutContent();
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    // Room kept above and below the content besides the content inset (a loading refresh
    // header or load-more footer stays in view there).
    void setEdgeRoom(int top, int bottom);
    virtual void overscrollChanged() {}
    // A drag ended; overscroll() still tells how far it pulled past an edge.
    virtual void draggingEnded() {}
    ScrollViewDelegate* scrollDelegate() const { return scrollDelegate_; }

private:
    QWidget* holder_;
    QWidget* content_;
    QSize contentSize_;
    QMargins contentInset_;
    QMargins indicatorInsets_;
    ScrollViewDelegate* scrollDelegate_ = nullptr;
    bool forwardsTaps_ = false;
    bool scrollEnabled_ = true;
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressPos_;
    QPoint lastPos_;
    void springBack();
    void setOverscroll(int overscroll);
    int overscroll_ = 0;
    int roomTop_ = 0;
    int roomBottom_ = 0;
    bool springsBack_ = false;
    RepeatingTimer spring_;
    QList<QPointer<QWidget>> contentSubviews_;
};

// An on/off switch (51 x 31). A tap turns it over and then calls onValueChanged with the
// new state; setting the state from code calls nothing.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);
    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }
    void setOnTintColor(const QColor& color);
    std::function<void(bool on)> onValueChanged;

    QSize sizeHint() const override { return QSize(51, 31); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor onTint_ = QColor(76, 217, 100);
};

// A spinning activity indicator.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(QWidget* parent = nullptr, const QColor& color = Qt::gray);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_.isActive(); }
    void setHidesWhenStopped(bool hides);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    QColor color_;
    int step_ = 0;
    bool hidesWhenStopped_ = true;
};

// A date picker: year, month and day wheels, kept within the minimum and maximum dates. In
// time mode it shows hour and minute wheels instead and keeps only the time of day.
class DatePicker : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Date, Time };

    explicit DatePicker(QWidget* parent = nullptr);
    void setMode(Mode mode);
    Mode mode() const { return mode_; }
    void setTime(const QTime& time);
    QTime time() const { return time_; }
    // The time of day as "HH:mm".
    QString timeText() const { return time_.toString(QStringLiteral("HH:mm")); }
    std::function<void(const QTime&)> onTimeChanged;
    void setDate(const QDate& date);
    QDate date() const { return date_; }
    void setMinimumDate(const QDate& date);
    void setMaximumDate(const QDate& date);
    QDate minimumDate() const { return minimum_; }
    QDate maximumDate() const { return maximum_; }
    std::function<void(const QDate&)> onDateChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QDate clamped(const QDate& date) const;
    void step(int column, int delta);
    int columns() const { return mode_ == Mode::Time ? 2 : 3; }
    Mode mode_ = Mode::Date;
    QTime time_ = QTime(0, 0);
    QDate date_ = QDate(2000, 1, 1);
    QDate minimum_;
    QDate maximum_;
};

} // namespace platform
