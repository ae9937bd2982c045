/*
 * Paints and drives phone-style controls on top of Qt widgets: buttons, labels, text inputs, a
 * scroll view, a switch, a spinner and a date picker. In the text inputs, keys and composed text
 * are first turned into a range and a replacement, which the delegate may refuse before the text
 * changes. The scroll view turns presses on its viewport into dragging, lets the content run past
 * its edges and springs it back. Most setters store a value and ask for a repaint, and the paint
 * code works out the look from the stored state.
 */
#include "Controls.h"

#include "Style.h"
#include "TextLayout.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// How a key press edits text: the replacement, or nothing when it is not an edit.
enum class KeyEdit { None, Insert, Backspace, Delete, Paste, Cut, Swallow };

// Shortcuts are matched first, then keys, then printable text. Backspace and Delete go by the key
// alone, so with a modifier held they still remove one character or the selection. None leaves the
// event to the Qt base class, which handles arrows and copying.
KeyEdit classify(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste))
        return KeyEdit::Paste;
    if (event->matches(QKeySequence::Cut))
        return KeyEdit::Cut;
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))
        return KeyEdit::Swallow; // an undo would bypass the delegate
    if (event->key() == Qt::Key_Backspace)
        return KeyEdit::Backspace;
    if (event->key() == Qt::Key_Delete)
        return KeyEdit::Delete;
    const QString text = event->text();
    const auto commandKeys = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (!text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & commandKeys))
        return KeyEdit::Insert;
    return KeyEdit::None;
}

// For the single-line field: line feeds become spaces and carriage returns vanish, so "a\r\nb" is
// pasted as "a b".
QString clipboardLine() {
    QString text = QApplication::clipboard()->text();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.remove(QLatin1Char('\r'));
    return text;
}

// The range a key edit covers, given the selection (or the cursor) and the text length.
bool editRange(KeyEdit edit, int selStart, int selEnd, int textLength, TextRange& range) {
    // A selection decides the range for every kind of edit: typing replaces it, and Backspace,
    // Delete and Cut remove it whole.
    if (selEnd > selStart) {
        range = {selStart, selEnd - selStart};
        return true;
    }
    // With a bare cursor at 3, Backspace covers {2, 1} and Delete covers {3, 1}. At the start or
    // the end of the text there is nothing to remove, and false tells the caller to drop the key
    // without asking the delegate.
    switch (edit) {
    case KeyEdit::Backspace:
        if (selStart == 0)
            return false;
        range = {selStart - 1, 1};
        return true;
    case KeyEdit::Delete:
        if (selStart >= textLength)
            return false;
        range = {selStart, 1};
        return true;
    case KeyEdit::Cut:
        return false;
    // Insert and Paste without a selection replace an empty range, which puts the text at the
    // cursor.
    default:
        range = {selStart, 0};
        return true;
    }
}

void fillRounded(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill,
                 const QColor& borderColor, qreal border) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A pen draws centred on its path, so the path is moved in by half the border. With a border
    // of 2 it runs 1 inside the rectangle, and the stroke is not cut off at the widget's edge.
    const QRectF r = rect.adjusted(border / 2, border / 2, -border / 2, -border / 2);
    path.addRoundedRect(r, radius, radius);
    if (fill.alpha() > 0)
        p.fillPath(path, fill);
    if (border > 0) {
        p.setPen(QPen(borderColor, border));
        p.drawPath(path);
    }
}

} // namespace

// --- RoundedView

RoundedView::RoundedView(QWidget* parent) : QWidget(parent) {}

void RoundedView::setColor(const QColor& color) {
    color_ = color;
    update();
}

// A new radius brings no resize event of its own, so the mask is rebuilt by a direct call. The
// handler below never reads its argument, which is why null will do.
void RoundedView::setCornerRadius(qreal radius) {
    radius_ = radius;
    resizeEvent(nullptr);
    update();
}

void RoundedView::setBorder(const QColor& color, qreal width) {
    borderColor_ = color;
    border_ = width;
    update();
}

void RoundedView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    fillRounded(p, rect(), radius_, color_, borderColor_, border_);
}

void RoundedView::resizeEvent(QResizeEvent*) {
    // Children are clipped to the rounded shape.
    if (radius_ <= 0) {
        // A mask set for an earlier radius would otherwise go on cutting the corners.
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    // The region consists of whole pixels in the widget's own coordinates, so it has to be made
    // again for each size. Qt also delivers no mouse events outside a mask, so the cut corners
    // cannot be pressed.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// --- Button

Button::Button(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // A press leaves the keyboard focus where it is, so a text field being edited goes on being
    // edited.
    setFocusPolicy(Qt::NoFocus);
    // The Normal entry is what forState() falls back to, so the title needs a usable colour here
    // from the start.
    titleColors_[Normal] = Qt::black;
}

Button::Button(const QString& title, QWidget* parent) : Button(parent) {
    setTitle(title);
}

void Button::setTitle(const QString& title, State state) {
    titles_[state] = title;
    // The normal title is mirrored into QAbstractButton's text. Painting and sizeHint() read
    // titles_ instead, where the other states have their own titles.
    if (state == Normal)
        setText(title);
    update();
}

QString Button::title(State state) const {
    return titles_[state];
}

// Gives the value set for the state, or the Normal one when none was set. For a string unset means
// null, so an empty but non-null title counts as set and shows nothing. QColor has no isNull(), so
// the branches must be chosen at compile time.
template <class T> T Button::forState(const T (&values)[4], State state) const {
    if (state != Normal) {
        if constexpr (std::is_same_v<T, QString>) {
            if (!values[state].isNull())
                return values[state];
        } else if constexpr (std::is_same_v<T, QColor>) {
            if (values[state].isValid())
                return values[state];
        } else {
            if (!values[state].isNull())
                return values[state];
        }
    }
    return values[Normal];
}

QString Button::currentTitle() const {
    return forState(titles_, currentState());
}

void Button::setTitleColor(const QColor& color, State state) {
    titleColors_[state] = color;
    update();
}

void Button::setImage(const QPixmap& image, State state) {
    images_[state] = image;
    update();
}

void Button::setBackgroundImage(const QPixmap& image, State state) {
    backgrounds_[state] = image;
    update();
}

void Button::setBackgroundColor(const QColor& color, State state) {
    backgroundColors_[state] = color;
    update();
}

void Button::setCornerRadius(qreal radius) {
    radius_ = radius;
    update();
}

void Button::setBorder(const QColor& color, qreal width) {
    borderColor_ = color;
    border_ = width;
    update();
}

void Button::setImageInsets(const QMargins& insets) {
    imageInsets_ = insets;
    update();
}

void Button::setSelected(bool selected) {
    selected_ = selected;
    update();
}

// The button keeps its enabled look. Qt passes mouse events over it on to the widget behind as if
// the button were not there.
void Button::setUserInteractionEnabled(bool enabled) {
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

bool Button::isUserInteractionEnabled() const {
    return !testAttribute(Qt::WA_TransparentForMouseEvents);
}

// Zero, which negative values become, means no limit: titleLines() then keeps the title in one
// piece.
void Button::setMaximumTitleWidth(int width) {
    maxTitleWidth_ = std::max(0, width);
    update();
}

namespace {
// The text broken where it allows into lines of at most `width`, or none when it does not go.
QStringList brokenInto(const QString& text, const QFont& font, qreal width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    bool fits = true;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The wrap mode can break between any two characters, so a line comes out wider than asked
        // only when a single character does not fit. One such line makes the whole result empty.
        fits = fits && line.naturalTextWidth() <= width;
        // A break at a space leaves the space at the end of the line, where it would push the
        // centred text off its middle.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return fits ? lines : QStringList();
}
} // namespace

QStringList Button::titleLines() const {
    const QString title = currentTitle();
    const QFontMetricsF metrics(font());
    const qreal whole = metrics.horizontalAdvance(title);
    if (maxTitleWidth_ <= 0 || title.isEmpty() || whole <= maxTitleWidth_)
        return {title};
    // The fewest lines that fit; then the narrowest width that still gives that many, so
    // that the lines come out about even ("取消" over "预订", not "取消预" over "订").
    const QStringList fewest = brokenInto(title, font(), maxTitleWidth_);
    if (fewest.isEmpty())
        return {title};
    QStringList best = fewest;
    // No split into that many lines can be much narrower than an equal share, so the search starts
    // there. Four characters of 14 make 56; with a limit of 45 the greedy split is three and one,
    // while the search starts at 28 and finds two and two at once.
    for (qreal width = std::ceil(whole / qreal(fewest.size())); width < maxTitleWidth_; ++width) {
        const QStringList lines = brokenInto(title, font(), width);
        // A width that is too narrow gives more lines or none and is passed over. If no width
        // below the limit matches, the greedy split stays.
        if (!lines.isEmpty() && lines.size() == fewest.size()) {
            best = lines;
            break;
        }
    }
    return best;
}

// Measures the title unbroken, so a maximum title width does not shrink the hint. The 24 and 12
// are room around the text, and the height never falls below 30.
QSize Button::sizeHint() const {
    const QSize text = fontMetrics().size(0, currentTitle());
    return QSize(text.width() + 24, std::max(30, text.height() + 12));
}

// The order is the precedence: a disabled button looks disabled even when selected, and a pressed
// one shows Highlighted over Selected.
Button::State Button::currentState() const {
    if (!isEnabled())
        return Disabled;
    if (isDown())
        return Highlighted;
    if (selected_)
        return Selected;
    return Normal;
}

// The frame is the button's rectangle grown on all sides. It matters only while the button is
// held, since Qt then keeps sending it the moves that happen outside.
bool Button::withinTouchFrame(const QPoint& at) const {
    return rect().adjusted(-kTouchSlop, -kTouchSlop, kTouchSlop, kTouchSlop).contains(at);
}

void Button::mousePressEvent(QMouseEvent* event) {
    // The base class emits signals from this handler, and a slot may delete the button. The
    // guarded pointer shows whether the members can still be touched.
    QPointer<Button> alive(this);
    QAbstractButton::mousePressEvent(event);
    if (!alive || event->button() != Qt::LeftButton || !isEnabled())
        return;
    tracking_ = true;
    trackingInside_ = true;
    // Listening on the whole application is needed to catch presses meant for other widgets. The
    // release takes the filter off again.
    if (exclusiveTouch_)
        QApplication::instance()->installEventFilter(this);
    emit touchDown();
}

void Button::mouseMoveEvent(QMouseEvent* event) {
    QPointer<Button> alive(this);
    QAbstractButton::mouseMoveEvent(event);
    if (!alive || !tracking_)
        return;
    const bool inside = withinTouchFrame(event->position().toPoint());
    // Only a crossing of the grown frame goes further, so the enter and exit signals alternate and
    // are not repeated for each move.
    if (inside == trackingInside_)
        return;
    trackingInside_ = inside;
    // Held beyond the grown frame the button no longer shows pressed, as on a phone.
    setDown(inside);
    if (inside)
        emit touchDragEnter();
    else
        emit touchDragExit();
}

void Button::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasTracking = tracking_ && event->button() == Qt::LeftButton;
    const bool inside = withinTouchFrame(event->position().toPoint());
    // Tracking ends before the base class runs, because that may emit clicked(). Were a slot to
    // open a dialog while an exclusive button still tracked, eventFilter() would swallow the
    // dialog's presses.
    if (wasTracking) {
        tracking_ = false;
        QApplication::instance()->removeEventFilter(this);
    }
    QPointer<Button> alive(this);
    QAbstractButton::mouseReleaseEvent(event);
    if (!alive || !wasTracking)
        return;
    if (inside)
        emit touchUpInside();
    else
        emit touchUpOutside();
}

// Installed on the application, the filter also sees events of objects that are not widgets, so
// the type test must come before the cast. Children of the button still get their presses.
bool Button::eventFilter(QObject* watched, QEvent* event) {
    // An exclusive button holding the finger: presses meant for other widgets are dropped.
    if (tracking_ && event->type() == QEvent::MouseButtonPress && watched != this &&
        watched->isWidgetType() && !isAncestorOf(static_cast<QWidget*>(watched)))
        return true;
    return QAbstractButton::eventFilter(watched, event);
}

void Button::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const State state = currentState();
    QColor fill = forState(backgroundColors_, state);
    // Without a highlighted colour of its own, a pressed button darkens the normal fill. The title
    // likewise drops to half opacity further down.
    if (state == Highlighted && !backgroundColors_[Highlighted].isValid() && fill.alpha() > 0)
        fill = fill.darker(115);
    fillRounded(p, rect(), radius_, fill, borderColor_, border_);
    const QPixmap background = forState(backgrounds_, state);
    if (!background.isNull())
        p.drawPixmap(rect(), background);
    const QPixmap image = forState(images_, state);
    if (!image.isNull()) {
        const QRect area = rect().marginsRemoved(imageInsets_);
        QSize size = image.size();
        size.scale(area.size(), Qt::KeepAspectRatio);
        // Without insets an image that fits keeps its own size; otherwise it is scaled up or down
        // to fill the area in proportion. In a 40x40 button a 20x10 image is drawn at 20x10, but
        // with insets of 5 all round the area is 30x30 and the image becomes 30x15.
        if (image.width() <= area.width() && image.height() <= area.height() &&
            imageInsets_.isNull())
            size = image.size();
        const QRect target(area.x() + (area.width() - size.width()) / 2,
                           area.y() + (area.height() - size.height()) / 2, size.width(),
                           size.height());
        p.drawPixmap(target, image);
    }
    const QString title = currentTitle();
    if (!title.isEmpty()) {
        QColor ink = forState(titleColors_, state);
        if (state == Highlighted && !titleColors_[Highlighted].isValid())
            ink.setAlphaF(0.5f);
        p.setPen(ink);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, titleLines().join(u'\n'));
    }
}

// --- TextField

TextField::TextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    // The context menu and drag and drop would change the text inside Qt, past replaceRange() and
    // so without asking the delegate.
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(false);
    setAcceptDrops(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
}

void TextField::setReadOnly(bool readOnly) {
    QLineEdit::setReadOnly(readOnly);
    // A read-only field takes no focus, and one being edited gives it up, which ends the editing
    // through focusOutEvent().
    setFocusPolicy(readOnly ? Qt::NoFocus : Qt::StrongFocus);
    if (readOnly && hasFocus())
        clearFocus();
}

void TextField::setPlaceholderColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::PlaceholderText, color);
    setPalette(p);
}

void TextField::setTextColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

void TextField::setSecureTextEntry(bool secure) {
    setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
}

void TextField::setLeftPadding(int points) {
    setTextMargins(points, 0, 0, 0);
}

bool TextField::becomeFirstResponder() {
    setFocus(Qt::OtherFocusReason);
    // The delegate may refuse in focusInEvent(), which clears the focus again before this line, so
    // the answer is read back instead of assumed.
    return hasFocus();
}

void TextField::resignFirstResponder() {
    if (hasFocus())
        clearFocus();
}

// --- ElidedLabel

ElidedLabel::ElidedLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags) {
    // Eliding cuts a string at any character, which would go through the tags of a marked-up text.
    setTextFormat(Qt::PlainText);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : ElidedLabel(parent, flags) {
    setText(text); // set once plain: as markup it would already have been read
}

QString ElidedLabel::displayedText() const {
    const QString shown = text();
    const bool rich = textFormat() == Qt::RichText ||
                      (textFormat() == Qt::AutoText && Qt::mightBeRichText(shown));
    if (wordWrap() || shown.isEmpty() || rich || shown.contains(u'\n'))
        return shown;
    // The margin counts on both sides and the indent once; a negative indent is Qt's sign for
    // automatic and counts as 0. Contents 100 wide with a margin of 2 and an indent of 6 leave 90.
    const int width = std::max(0, contentsRect().width() - 2 * margin() - std::max(0, indent()));
    return fontMetrics().elidedText(shown, Qt::ElideRight, width);
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    const QString shown = displayedText();
    // An unchanged text means nothing was elided, and QLabel paints it with its own alignment,
    // wrapping and markup.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area =
        contentsRect().adjusted(margin() + std::max(0, indent()), margin(), -margin(), -margin());
    // Elided, the text fills the width: it starts at the left whatever the alignment.
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
    style()->drawItemText(&painter, area, int(Qt::AlignLeft | vertical), palette(), isEnabled(),
                          shown, foregroundRole());
}

// --- TextField

namespace {
// The room QLineEdit leaves between its contents and the text, on each side.
constexpr int kLineEditTextMargin = 2;
} // namespace

// Must match where QLineEdit itself puts the text, or it would jump sideways when the field gains
// the focus. A field 200 wide with a left padding of 10 and no contents margins has text from 12
// to 198.
QRect TextField::textArea() const {
    QRect area = contentsRect().marginsRemoved(textMargins());
    area.adjust(kLineEditTextMargin, 0, -kLineEditTextMargin, 0);
    return area;
}

QString TextField::displayedText() const {
    const QString shown = displayText();
    // During editing the whole text must be there for the cursor to move through. A password shows
    // only its mask characters, which there is no point in eliding.
    if (hasFocus() || echoMode() != QLineEdit::Normal || shown.isEmpty())
        return shown;
    return fontMetrics().elidedText(shown, Qt::ElideRight, std::max(0, textArea().width()));
}

void TextField::paintEvent(QPaintEvent* event) {
    const QString shown = displayedText();
    if (shown == displayText()) {
        QLineEdit::paintEvent(event);
        return;
    }
    // A text that does not fit, not being edited: its start, elided, where QLineEdit would
    // otherwise show whatever part its cursor left in view.
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
    painter.drawText(textArea(), Qt::AlignLeft | (vertical ? vertical : Qt::AlignVCenter), shown);
}

TextRange TextField::selectionOrCursor() const {
    // selectionStart() is -1 when nothing is selected, so the cursor has to stand in with an empty
    // range.
    if (hasSelectedText())
        return {selectionStart(), int(selectedText().size())};
    return {cursorPosition(), 0};
}

// Typing, pasting, cutting and composed text all come through here. A refusal by the delegate
// leaves the text, the cursor and the clipboard as they were.
bool TextField::replaceRange(TextRange range, const QString& replacement) {
    if (delegate_ && !delegate_->shouldChangeCharacters(this, range, replacement))
        return false;
    QString current = text(); // the delegate may have changed it
    // The range was worked out before the delegate ran. If the delegate has cut the text to 4
    // characters, a range of {6, 2} becomes {4, 0} and the replacement is appended.
    const int location = std::clamp(range.location, 0, int(current.size()));
    const int length = std::clamp(range.length, 0, int(current.size()) - location);
    current.replace(location, length, replacement);
    setText(current);
    // setText() leaves the cursor at the end, so it is put back behind the replacement. A maximum
    // length may have shortened the text, hence the upper bound.
    setCursorPosition(std::min(int(text().size()), location + int(replacement.size())));
    // Qt does not report setText() as an edit by the user, so textEdited() stays silent and this
    // signal takes its place.
    emit edited();
    return true;
}

void TextField::keyPressEvent(QKeyEvent* event) {
    // Return never reaches QLineEdit, which would emit returnPressed() without asking the
    // delegate. Accepting the event also keeps it from going on to the parent, such as a dialog
    // with a default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!delegate_ || delegate_->textFieldShouldReturn(this))
            emit returnPressed();
        event->accept();
        return;
    }
    const KeyEdit edit = classify(event);
    if (edit == KeyEdit::None) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    if (edit == KeyEdit::Swallow)
        return;
    const TextRange sel = selectionOrCursor();
    TextRange range;
    if (!editRange(edit, sel.location, sel.location + sel.length, int(text().size()), range))
        return;
    QString replacement;
    if (edit == KeyEdit::Insert)
        replacement = event->text();
    else if (edit == KeyEdit::Paste)
        replacement = clipboardLine();
    // Taken before the replacement, because setText() drops the selection. The clipboard gets it
    // only if the delegate agreed and the field is not a password.
    const QString cut = edit == KeyEdit::Cut ? selectedText() : QString();
    if (replaceRange(range, replacement) && edit == KeyEdit::Cut && echoMode() == Normal)
        QApplication::clipboard()->setText(cut);
}

void TextField::inputMethodEvent(QInputMethodEvent* event) {
    // Composed text counts as typing; the preedit stays outside the text until committed.
    if (!event->commitString().isEmpty()) {
        replaceRange(selectionOrCursor(), event->commitString());
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void TextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // The delegate is asked once the field already has the focus. On a refusal clearFocus() leads
    // to focusOutEvent() with began_ still false, so no end is reported for an editing that never
    // began.
    if (delegate_ && !delegate_->textFieldShouldBeginEditing(this)) {
        clearFocus();
        return;
    }
    // Set before the delegate hears of it, so that a delegate giving up the focus in that very
    // call still gets the matching end.
    began_ = true;
    if (delegate_)
        delegate_->textFieldDidBeginEditing(this);
}

void TextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (!began_)
        return;
    began_ = false;
    if (delegate_)
        delegate_->textFieldDidEndEditing(this);
}

// --- TextView

TextView::TextView(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
}

bool TextView::replaceRange(TextRange range, const QString& replacement) {
    if (delegate_ && !delegate_->shouldChangeText(this, range, replacement))
        return false;
    // Measured after the delegate's answer, since it may have changed the text. Plain text has one
    // character for each document position, with a newline for each block boundary, so its offsets
    // serve as cursor positions.
    const int size = int(toPlainText().size());
    const int location = std::clamp(range.location, 0, size);
    const int length = std::clamp(range.length, 0, size - location);
    QTextCursor cursor = textCursor();
    cursor.setPosition(location);
    cursor.setPosition(location + length, QTextCursor::KeepAnchor);
    // Inserting replaces what the cursor has selected. Unlike setting the whole text anew, it
    // leaves the rest of the document and its undo history in place.
    cursor.insertText(replacement);
    setTextCursor(cursor);
    if (delegate_)
        delegate_->textViewDidChange(this);
    return true;
}

int TextView::contentHeight() const {
    // Laid out afresh at the view's width: the view's own layout is redone lazily, so right
    // after a resize (a growing chat input) it may not hold the lines as they stand.
    const qreal margin = document()->documentMargin();
    const qreal width = std::max<qreal>(1, viewport()->width() - 2 * margin);
    qreal height = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), font());
        layout.setTextOption(document()->defaultTextOption());
        if (const QTextLayout* shown = block.layout())
            layout.setFormats(shown->formats()); // the colour-emoji runs are taller
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
    }
    const QMargins m = contentsMargins();
    // Rounded up so that a fraction of a pixel does not cut the last line. Three lines of 18 with
    // a document margin of 4 give 54 + 8 = 62, plus the widget's own margins.
    return int(std::ceil(height + 2 * margin)) + m.top() + m.bottom();
}

void TextView::scrollToEnd() {
    // The last line at the bottom; the caret stays where it is.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Cut and copy need a selection, paste needs text on the clipboard and select needs some text in
// the view. Any other name is answered with false.
bool TextView::canPerformAction(const QString& action) const {
    if (actionMenuDisabled_)
        return false;
    const bool selection = textCursor().hasSelection();
    if (action == QLatin1String("cut") || action == QLatin1String("copy"))
        return selection;
    if (action == QLatin1String("paste"))
        return !QApplication::clipboard()->text().isEmpty();
    if (action == QLatin1String("select"))
        return !toPlainText().isEmpty();
    return false;
}

namespace {
// Formats the emoji runs of each block of a text view's document.
class EmojiHighlighter : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    // Qt calls this for each block whose text changed. The formats go into the block's layout and
    // not into the text, and contentHeight() reads them there.
    void highlightBlock(const QString& text) override {
        for (const QTextLayout::FormatRange& run : emojiRuns(text))
            setFormat(run.start, run.length, run.format);
    }
};
} // namespace

void TextView::setColourEmoji(bool on) {
    // The highlighter among the document's children is the only record that the setting is on, so
    // repeating a call with the same value changes nothing.
    auto* current = document()->findChild<EmojiHighlighter*>(QString(), Qt::FindDirectChildrenOnly);
    if (on && !current)
        (new EmojiHighlighter(document()))->rehighlight(); // now, not at the next event
    else if (!on && current)
        delete current;
}

void TextView::mousePressEvent(QMouseEvent* event) {
    // Turning the menu off lasts only until the next press in the view.
    actionMenuDisabled_ = false;
    QPlainTextEdit::mousePressEvent(event);
}

void TextView::keyPressEvent(QKeyEvent* event) {
    KeyEdit edit = classify(event);
    QString replacement;
    // With the menu off its shortcuts are swallowed too, copying and selecting everything
    // included, while typing goes on as usual.
    if (actionMenuDisabled_ &&
        (edit == KeyEdit::Paste || edit == KeyEdit::Cut || event->matches(QKeySequence::Copy) ||
         event->matches(QKeySequence::SelectAll))) {
        event->accept(); // the edit menu is off
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!isReturnKeyEnabled()) {
            event->accept();
            return;
        }
        // The text of a Return key is not printable, so classify() says None and the base class
        // would insert the break without asking the delegate. Treated as an insertion, it takes
        // the common path.
        edit = KeyEdit::Insert;
        replacement = QStringLiteral("\n");
    }
    if (edit == KeyEdit::None) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    if (edit == KeyEdit::Swallow)
        return;
    const QTextCursor cursor = textCursor();
    TextRange range;
    if (!editRange(edit, cursor.selectionStart(), cursor.selectionEnd(), int(toPlainText().size()),
                   range))
        return;
    // A replacement already filled in is the newline from above and must not be overwritten with
    // the key's own text.
    if (edit == KeyEdit::Insert && replacement.isEmpty())
        replacement = event->text();
    else if (edit == KeyEdit::Paste)
        replacement = QApplication::clipboard()->text();
    // Read while the selection still exists; the replacement removes that text from the document.
    const QString cut = edit == KeyEdit::Cut ? cursor.selectedText() : QString();
    if (replaceRange(range, replacement) && edit == KeyEdit::Cut)
        QApplication::clipboard()->setText(cut);
}

void TextView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) {
        const QTextCursor c = textCursor();
        replaceRange({c.selectionStart(), c.selectionEnd() - c.selectionStart()},
                     event->commitString());
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

void TextView::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (delegate_)
        delegate_->textViewDidBeginEditing(this);
}

void TextView::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (delegate_)
        delegate_->textViewDidEndEditing(this);
}

// --- ScrollView

namespace {

// The phone's scroll indicator: a thin dark bar as long as the part of the content in view,
// drawn directly (a style sheet costs a quarter of a millisecond on every paint of a page).
class ScrollIndicator : public QScrollBar {
public:
    // Nothing is filled in behind the bar, so what lies under it shows through the strip beside
    // and around it.
    ScrollIndicator() : QScrollBar(Qt::Vertical) { setAttribute(Qt::WA_NoSystemBackground); }
    QSize sizeHint() const override { return {kWidth, QScrollBar::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {kWidth, 0}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const int range = maximum() - minimum();
        if (range <= 0 || height() <= 0)
            return;
        // The range leaves out the part in view, so the page step is added to get the content's
        // full height. For content 2000 high in a view and bar of 500, the range is 1500, the
        // length 500 * 500 / 2000 = 125, and at value 750 the top is 375 * 750 / 1500 = 187.5.
        const qreal whole = qreal(range) + pageStep();
        const qreal length =
            std::clamp(height() * pageStep() / whole, qreal(kMinimumLength), qreal(height()));
        const qreal top = (height() - length) * (value() - minimum()) / range;
        const QRectF bar(0, top, width(), length);
        QPainter painter(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kColor);
        // Smoothing the whole rounded bar costs a third of a millisecond for a bar as long as a
        // page, on every paint of it; only its rounded ends need it. The whole rows between
        // them are fully covered, and filled plainly they come out the same.
        const int barTop = int(std::floor(top));
        const int barBottom = int(std::ceil(top + length));
        // Only rows wholly between the rounded ends count as middle. A bar from 187.5 to 312.5 has
        // its middle from 190 to 310, drawn as bands of 64 and 56 rows.
        const int middleTop = int(std::ceil(top + kRadius));
        const int middleBottom = int(std::floor(top + length - kRadius));
        const qreal ratio = devicePixelRatioF();
        painter.setRenderHint(QPainter::Antialiasing);
        // A bar too short to have a middle is drawn in one go. So is one on a screen with a
        // fractional scale, where whole rows do not fall on whole device pixels.
        if (middleBottom <= middleTop || ratio != std::floor(ratio)) {
            painter.drawRoundedRect(bar, kRadius, kRadius);
            return;
        }
        // Each end is smoothed from a bar only a little longer than it: the rows it covers
        // come out the same, and the raster engine does not walk the whole bar's outline
        // for each of them (a bar as long as a page cost a tenth of a millisecond a paint).
        const qreal topRows = middleTop - top + kRadius + 1;
        const qreal bottomRows = top + length - middleBottom + kRadius + 1;
        const struct {
            QRect rows;
            QRectF bar;
        } ends[] = {{QRect(0, barTop, width(), middleTop - barTop),
                     QRectF(0, top, width(), std::min(length, topRows))},
                    {QRect(0, middleBottom, width(), barBottom - middleBottom),
                     QRectF(0, top + length - std::min(length, bottomRows), width(),
                            std::min(length, bottomRows))}};
        for (const auto& end : ends) {
            painter.setClipRect(end.rows);
            painter.drawRoundedRect(end.bar, kRadius, kRadius);
        }
        painter.setClipping(false);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // In bands: a translucent fill over 95 rows high is cut into slices for Qt's thread
        // pool, and the paint waits for its threads to wake, longer than the fill itself.
        for (int y = middleTop; y < middleBottom; y += kBand)
            painter.fillRect(QRect(0, y, width(), std::min(kBand, middleBottom - y)), kColor);
    }

private:
    static constexpr int kWidth = 4;
    static constexpr qreal kRadius = 2;
    static constexpr QColor kColor = QColor(0, 0, 0, 90);
    static constexpr int kMinimumLength = 20;
    static constexpr int kBand = 64;
};

} // namespace

ScrollView::ScrollView(QWidget* parent)
    : QScrollArea(parent), holder_(new QWidget), content_(new QWidget(holder_)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The holder is sized by layoutContent() from the content, insets and edge room; letting the
    // scroll area fit it to the viewport would leave nothing to scroll.
    setWidgetResizable(false);
    setWidget(holder_);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::transparent);
    holder_->setPalette(p);
    viewport()->setAutoFillBackground(false);
    holder_->setAutoFillBackground(false);
    // Presses and moves on the viewport become dragging in eventFilter(), since QScrollArea does
    // not scroll by dragging on its own.
    viewport()->installEventFilter(this);
    setVerticalScrollBar(new ScrollIndicator);
}

void ScrollView::setContentSize(const QSize& size) {
    contentSize_ = size;
    layoutContent();
}

void ScrollView::setContentInset(const QMargins& inset) {
    // As on the phone, the offset into the content stays: what shows stays where it is, and
    // the new inset is room to scroll to. A list kept at its end (a chat under a bar that
    // comes and goes) still shows its last rows.
    const int grownTop = inset.top() - contentInset_.top();
    // Read before the new layout, because a holder that shrinks lowers the bar's maximum and may
    // pull the value down with it. With the top inset going from 0 to 44, an offset of 100 becomes
    // 144 and the same rows stay in view.
    const int offset = verticalScrollBar()->value();
    contentInset_ = inset;
    layoutContent();
    if (grownTop == 0)
        return;
    // A scroll under way (to a chat's last row) still lands on the content it was going to.
    Animation::shiftRunning(verticalScrollBar(), "value", grownTop);
    verticalScrollBar()->setValue(offset + grownTop);
}

void ScrollView::layoutContent() {
    // Until a valid size is set, the content is as large as the viewport.
    const QSize size = contentSize_.isValid() ? contentSize_ : viewport()->size();
    const int top = contentInset_.top() + roomTop_;
    // Overscroll moves the content but not the holder's size below, so the scroll range stays the
    // same while the content is pulled past an edge. Content 1000 high with insets of 44 and 50
    // and no edge room lies at 44 in a holder 1094 high.
    content_->setGeometry(contentInset_.left(), top + overscroll_, size.width(), size.height());
    // A subview may be deleted elsewhere at any time; its guarded pointer is then null and is
    // dropped before the loop uses it.
    contentSubviews_.removeIf([](const QPointer<QWidget>& v) { return v.isNull(); });
    for (const QPointer<QWidget>& v : std::as_const(contentSubviews_)) {
        // The stored position is relative to the content, so the view follows insets and
        // overscroll. Moving the view directly lasts only until the next layout.
        const QPoint at = v->property("kuvoContentPos").toPoint();
        v->move(content_->pos() + at);
        v->raise();
    }
    holder_->resize(
        std::max(viewport()->width(), size.width() + contentInset_.left() + contentInset_.right()),
        size.height() + top + contentInset_.bottom() + roomBottom_);
}

void ScrollView::setEdgeRoom(int top, int bottom) {
    if (top == roomTop_ && bottom == roomBottom_)
        return;
    roomTop_ = top;
    roomBottom_ = bottom;
    layoutContent();
}

void ScrollView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // A content sized while the view was hidden reaches the scroll bars as the view shows,
    // and the scroll area shows the indicator it now needs by a queued call, which would come
    // after the first paint and paint the view a second time. Shown now, the first frame is
    // the final one (the queued call then finds nothing to change).
    QMetaObject::invokeMethod(this, "_q_showOrHideScrollBars", Qt::DirectConnection);
}

void ScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutContent();
}

void ScrollView::scrollContentsBy(int dx, int dy) {
    // Qt calls this for each change of a scroll bar's value, so the delegate hears of wheel, drag
    // and programmed scrolling alike.
    QScrollArea::scrollContentsBy(dx, dy);
    if (scrollDelegate_)
        scrollDelegate_->scrollViewDidScroll(this);
}

void ScrollView::setScrollEnabled(bool enabled) {
    scrollEnabled_ = enabled;
    // Only the wheel and dragging obey the flag; setContentOffset() still moves the content.
    setVerticalScrollBarPolicy(enabled ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void ScrollView::wheelEvent(QWheelEvent* event) {
    if (!scrollEnabled_) {
        // An ignored wheel event travels on to the parent, so an enclosing scroll view can take
        // it.
        event->ignore();
        return;
    }
    QScrollArea::wheelEvent(event);
}

QPoint ScrollView::contentOffset() const {
    // The bar cannot leave its range, so the overscroll supplies the rest. Content pulled 30 down
    // at the top gives 0 - 30 = -30; pulled 20 up past a maximum of 500, the overscroll is -20 and
    // the offset 520.
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value() - overscroll_);
}

void ScrollView::addContentSubview(QWidget* view) {
    if (!view)
        return;
    // Stored before the view gets its new parent, because setParent() moves a widget to the
    // origin. It also hides the widget, hence the show() below.
    view->setProperty("kuvoContentPos", view->pos());
    view->setParent(holder_);
    contentSubviews_.append(view);
    view->show();
    layoutContent();
}

void ScrollView::setOverscroll(int overscroll) {
    if (overscroll == overscroll_)
        return;
    overscroll_ = overscroll;
    layoutContent();
    // The scroll bar does not move here, so scrollContentsBy() is not called and the delegate has
    // to be told directly.
    overscrollChanged();
    if (scrollDelegate_)
        scrollDelegate_->scrollViewDidScroll(this);
}

void ScrollView::springBack() {
    spring_.stop();
    const int from = overscroll_;
    auto elapsed = std::make_shared<int>(0);
    constexpr int kStep = 16;
    spring_ = Timers::every(this, kStep, [this, from, elapsed] {
        *elapsed += kStep;
        // Time is counted in timer steps and capped at 1, so the last step lands exactly on 0. The
        // cube makes the content start fast and settle slowly: from 80, half the time leaves 80 *
        // 0.125 = 10.
        const double t = std::min(1.0, double(*elapsed) / kSpringMs);
        const double eased = 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t);
        setOverscroll(int(std::lround(from * (1.0 - eased))));
        if (t >= 1.0) {
            // The timer repeats, so it has to be stopped by its own callback once the content is
            // home. The delegate hears of the end after the overscroll is back at 0.
            spring_.stop();
            if (scrollDelegate_)
                scrollDelegate_->scrollViewDidEndDecelerating(this);
        }
    });
}

void ScrollView::setContentOffset(const QPoint& offset) {
    // The bars limit the values to their range, so an offset set here cannot produce overscroll.
    horizontalScrollBar()->setValue(offset.x());
    verticalScrollBar()->setValue(offset.y());
}

// Press, move and release on the viewport form one gesture, held in pressed_ and dragging_. A
// press that a child widget ignores travels up to the viewport and starts it as well.
bool ScrollView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != viewport())
        return QScrollArea::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            break;
        pressed_ = true;
        dragging_ = false;
        spring_.stop(); // the finger takes the content where the spring has brought it
        pressPos_ = lastPos_ = e->globalPosition().toPoint();
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!pressed_)
            break;
        const QPoint pos = e->globalPosition().toPoint();
        if (!scrollEnabled_)
            return true; // a finger moving over a fixed list is still a tap when it lets go
        // Up to 4 pixels of movement still count as a tap. lastPos_ stays at the press until then,
        // so the first dragging step includes the distance already covered.
        if (!dragging_ && (pos - pressPos_).manhattanLength() > 4) {
            dragging_ = true;
            if (scrollDelegate_)
                scrollDelegate_->scrollViewWillBeginDragging(this);
        }
        if (dragging_) {
            // Past an edge the scroll position stays at the edge and the content follows the
            // finger by the overscroll instead.
            QScrollBar* bar = verticalScrollBar();
            // Bar and overscroll together form one position. From 10, a finger moving 30 down
            // wants -20: the bar stops at 0 with an overscroll of 20. Moving 25 up then wants 0 -
            // 20 + 25 = 5, which uses up the overscroll before the bar moves.
            const int want = bar->value() - overscroll_ - (pos.y() - lastPos_.y());
            const int before = overscroll_;
            if (want < bar->minimum()) {
                bar->setValue(bar->minimum());
                overscroll_ = bar->minimum() - want;
            } else if (want > bar->maximum()) {
                bar->setValue(bar->maximum());
                overscroll_ = bar->maximum() - want;
            } else {
                bar->setValue(want);
                overscroll_ = 0;
            }
            lastPos_ = pos;
            // Changes of the bar's value have reached the delegate through scrollContentsBy();
            // only the overscroll still needs a layout and a report.
            if (overscroll_ != before) {
                layoutContent();
                overscrollChanged();
                if (scrollDelegate_)
                    scrollDelegate_->scrollViewDidScroll(this);
            }
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!pressed_)
            break;
        pressed_ = false;
        const bool wasDrag = dragging_;
        dragging_ = false;
        if (wasDrag) {
            // Called while the overscroll still stands, so the delegate can read from
            // contentOffset() how far the content was pulled.
            if (scrollDelegate_)
                scrollDelegate_->scrollViewDidEndDragging(this);
            draggingEnded();
            // Without the spring the content jumps back at once, and no end of deceleration is
            // reported.
            if (overscroll_ != 0 && springsBack_)
                springBack();
            else if (overscroll_ != 0)
                setOverscroll(0);
        }
        if (!wasDrag && forwardsTaps_ && parentWidget()) {
            // The tap goes on to whatever lies behind the scroll view (the screen).
            QWidget* behind = parentWidget();
            const QPointF local = behind->mapFromGlobal(e->globalPosition());
            QMouseEvent press(QEvent::MouseButtonPress, local, e->globalPosition(), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(behind, &press);
        }
        return true;
    }
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

// --- ActivityIndicator

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    resize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    // clicked() comes only from the user (a tap or click()), never from setChecked().
    connect(this, &QAbstractButton::clicked, this, [this](bool on) {
        if (onValueChanged)
            onValueChanged(on);
    });
}

void Switch::setOnTintColor(const QColor& color) {
    onTint_ = color;
    update();
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    if (isOn()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? onTint_ : onTint_.lighter(140));
    } else {
        p.setPen(QPen(QColor(220, 220, 222), 1.5));
        p.setBrush(Qt::white);
    }
    p.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 2;
    // The knob keeps 1 clear of the track on each side. A switch of 50x30 has a track from 1 to 49
    // and a knob of 26, at x = 22 when on and x = 2 when off.
    const qreal x = isOn() ? track.right() - knob - 1 : track.left() + 1;
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 1, knob, knob));
}

ActivityIndicator::ActivityIndicator(QWidget* parent, const QColor& color)
    : QWidget(parent), color_(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(20, 20);
    // Twelve steps of 80 ms make one turn in just under a second.
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
    hide();
}

void ActivityIndicator::startAnimating() {
    timer_.start();
    show();
}

void ActivityIndicator::stopAnimating() {
    timer_.stop();
    if (hidesWhenStopped_)
        hide();
}

// Turning hiding off shows the indicator at once, running or not. Turning it on hides nothing
// until the next stopAnimating().
void ActivityIndicator::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    if (!hides)
        show();
}

void ActivityIndicator::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
        QColor c = color_;
        // Opacity climbs from 0.2 at spoke step_ to 1.0 at the spoke just before it, and adding 12
        // keeps the remainder from going negative. At step 3, spoke 2 gives 11 / 11 and is the
        // brightest, so the bright end moves on by one spoke a step.
        c.setAlphaF(float(0.2 + 0.8 * (((i - step_ + 12) % 12) / 11.0)));
        p.setPen(QPen(c, side / 10, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, side * 0.22), QPointF(0, side * 0.45));
        p.rotate(30);
    }
}

// --- DatePicker

namespace {
// Painting and mousePressEvent() share this height, so a press picks the row drawn under it.
constexpr int kRowHeight = 36;
}

DatePicker::DatePicker(QWidget* parent) : QWidget(parent) {
    resize(320, 216);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

// An invalid bound is no bound. The maximum is applied last, so it wins if the two bounds cross.
QDate DatePicker::clamped(const QDate& date) const {
    QDate d = date;
    if (minimum_.isValid() && d < minimum_)
        d = minimum_;
    if (maximum_.isValid() && d > maximum_)
        d = maximum_;
    return d;
}

void DatePicker::setDate(const QDate& date) {
    const QDate d = clamped(date);
    // An unchanged date ends here, so a callback that sets the same date again does not call
    // itself without end.
    if (!d.isValid() || d == date_)
        return;
    date_ = d;
    update();
    if (onDateChanged)
        onDateChanged(date_);
}

void DatePicker::setMinimumDate(const QDate& date) {
    minimum_ = date;
    // A date outside the new bound moves to it quietly: onDateChanged is not called, unlike in
    // setDate().
    date_ = clamped(date_);
    update();
}

void DatePicker::setMaximumDate(const QDate& date) {
    maximum_ = date;
    date_ = clamped(date_);
    update();
}

void DatePicker::setMode(Mode mode) {
    mode_ = mode;
    update();
}

void DatePicker::setTime(const QTime& time) {
    if (!time.isValid())
        return;
    // Seconds are cut off before comparing, so 08:30:45 counts as the 08:30 already shown and
    // reports no change.
    const QTime minute(time.hour(), time.minute());
    if (minute == time_)
        return;
    time_ = minute;
    update();
    if (onTimeChanged)
        onTimeChanged(time_);
}

// Each column wraps within itself and carries nothing over: a minute after 23:59 is 23:00, and a
// month after December is January of the same year. Whatever comes out still goes through
// setDate() or setTime().
void DatePicker::step(int column, int delta) {
    if (mode_ == Mode::Time) {
        int h = time_.hour();
        int m = time_.minute();
        if (column == 0)
            h = ((h + delta) % 24 + 24) % 24;
        else
            m = ((m + delta) % 60 + 60) % 60;
        setTime(QTime(h, m));
        return;
    }
    const int y = date_.year();
    int m = date_.month();
    int d = date_.day();
    QDate next;
    if (column == 0) {
        // The first of the month is built first because the same day may not exist in the new
        // year. One year on from 29 February 2024 the day is cut to 28.
        next = QDate(y + delta, m, 1);
        next = QDate(next.year(), m, std::min(d, next.daysInMonth()));
    } else if (column == 1) {
        // Adding 12 keeps the remainder positive: from January one step back gives (0 - 1 + 12) %
        // 12 + 1 = 12. The day is then cut to the new month's length.
        m = (m - 1 + delta % 12 + 12) % 12 + 1;
        next = QDate(y, m, 1);
        next = QDate(y, m, std::min(d, next.daysInMonth()));
    } else {
        const int days = date_.daysInMonth();
        d = (d - 1 + delta % days + days) % days + 1;
        next = QDate(y, m, d);
    }
    setDate(next);
}

void DatePicker::wheelEvent(QWheelEvent* event) {
    // The x position is scaled to a column number: 200 in a width of 320 with three columns gives
    // 1.875, so column 1. The clamp keeps a position on or past the edge in range.
    const int column =
        std::clamp(int(event->position().x() * columns() / std::max(1, width())), 0, columns() - 1);
    // Each wheel event moves one row whatever its size; turning the wheel up goes to the earlier
    // value.
    step(column, event->angleDelta().y() > 0 ? -1 : 1);
    event->accept();
}

void DatePicker::mousePressEvent(QMouseEvent* event) {
    const int column =
        std::clamp(int(event->position().x() * columns() / std::max(1, width())), 0, columns() - 1);
    const int centre = height() / 2;
    const int offset = int(event->position().y()) - centre;
    // Rounds the distance from the centre to the nearest row, alike above and below. With rows of
    // 36, an offset of 42 is one step, 60 is two and -60 is minus two, while a press within 18 of
    // the centre picks the current row and does nothing.
    if (std::abs(offset) > kRowHeight / 2)
        step(column, offset / kRowHeight + (offset > 0 ? (offset % kRowHeight > kRowHeight / 2)
                                                       : -(-offset % kRowHeight > kRowHeight / 2)));
    event->accept();
}

void DatePicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int centre = height() / 2;
    const int columnWidth = width() / columns();
    p.setPen(QPen(QColor(210, 210, 210), 1));
    p.drawLine(10, centre - kRowHeight / 2, width() - 10, centre - kRowHeight / 2);
    p.drawLine(10, centre + kRowHeight / 2, width() - 10, centre + kRowHeight / 2);
    for (int column = 0; column < columns(); ++column) {
        for (int row = -2; row <= 2; ++row) {
            QString text;
            if (mode_ == Mode::Time) {
                // Wraps in the same way as step(), so the row pressed is the value that gets set:
                // above hour 0 stand 23 and 22.
                const int value =
                    column == 0 ? (time_.hour() + row + 24) % 24 : (time_.minute() + row + 60) % 60;
                text = QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
            } else if (column == 0) {
                text = QStringLiteral("%1年").arg(date_.year() + row);
            } else if (column == 1) {
                const int m = (date_.month() - 1 + row + 12) % 12 + 1;
                text = QStringLiteral("%1月").arg(m);
            } else {
                // The rows wrap at the length of the current month, as step() does: in a month of
                // 30 days, 1 follows 30.
                const int days = date_.daysInMonth();
                const int d = (date_.day() - 1 + row + days) % days + 1;
                text = QStringLiteral("%1日").arg(d);
            }
            const bool current = row == 0;
            p.setFont(Fonts::system(current ? 20 : 17));
            QColor ink = current ? QColor(30, 30, 30) : QColor(160, 160, 160);
            if (std::abs(row) == 2)
                ink.setAlpha(110);
            p.setPen(ink);
            p.drawText(QRect(column * columnWidth, centre - kRowHeight / 2 + row * kRowHeight,
                             columnWidth, kRowHeight),
                       Qt::AlignCenter, text);
        }
    }
}

} // namespace platform
