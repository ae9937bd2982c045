/*
 * Joins a text field and a cancel button into one bar and passes their events to the
 * SearchBarDelegate with the bar as sender. Text and focus calls go straight to the field.
 * showsCancel_ decides the geometry: setShowsCancelButton changes it and then calls layoutParts,
 * which resizing also uses, without animation. The bar's own ground and border are painted only
 * when their colours are valid.
 */
#include "SearchBar.h"

#include "Controls.h"
#include "Style.h"
#include "Timing.h"

#include <QPainter>
#include <QPainterPath>

namespace platform {

namespace {
constexpr int kCancelWidth = 52;
constexpr int kMargin = 6;
} // namespace

// The field's own delegate turns its calls into the bar's.
class SearchBar::FieldDelegate : public TextFieldDelegate {
public:
    explicit FieldDelegate(SearchBar* bar) : bar_(bar) {}
    bool textFieldShouldBeginEditing(TextField*) override {
        // The bar's delegate is looked up at each call, so it may be set or changed at any time;
        // with none, editing is allowed.
        return !bar_->delegate_ || bar_->delegate_->searchBarShouldBeginEditing(bar_);
    }
    void textFieldDidBeginEditing(TextField*) override {
        if (bar_->delegate_)
            bar_->delegate_->searchBarTextDidBeginEditing(bar_);
    }
    void textFieldDidEndEditing(TextField*) override {
        if (bar_->delegate_)
            bar_->delegate_->searchBarTextDidEndEditing(bar_);
    }
    bool textFieldShouldReturn(TextField*) override {
        if (bar_->delegate_)
            bar_->delegate_->searchButtonClicked(bar_);
        return false;
    }

private:
    SearchBar* bar_;
};

namespace {

// The magnifier drawn at the field's left.
class Magnifier : public QWidget {
public:
    explicit Magnifier(QWidget* parent) : QWidget(parent) {
        // Clicks on the glass fall through to the field beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(142, 142, 147), 1.8, Qt::SolidLine, Qt::RoundCap));
        // The circle's centre is (10.5, 10.5) with radius 4.5, so its rim crosses the diagonal
        // near 13.7 and the handle from 14 meets it.
        p.drawEllipse(QRectF(6, 6, 9, 9));
        p.drawLine(QPointF(14, 14), QPointF(18, 18));
    }
};

} // namespace

SearchBar::SearchBar(QWidget* parent)
    : QWidget(parent), field_(new TextField(this)),
      cancel_(new Button(QStringLiteral("取消"), this)), fieldDelegate_(new FieldDelegate(this)) {
    setObjectName(QStringLiteral("searchBar"));
    field_->setObjectName(QStringLiteral("searchField"));
    field_->setDelegate(fieldDelegate_);
    // Room for the magnifier: 24 wide, placed at x = 2, it ends at 26 where the text begins.
    field_->setLeftPadding(26);
    field_->setFont(Fonts::system(14));
    field_->setStyleSheet(QStringLiteral(
        "QLineEdit{background:white;border:none;border-radius:6px;color:rgb(30,30,30)}"));
    new Magnifier(field_);
    field_->setPlaceholderText(QStringLiteral("搜索"));
    connect(field_, &TextField::edited, this, [this] {
        if (delegate_)
            delegate_->textDidChange(this, field_->text());
    });
    cancel_->setObjectName(QStringLiteral("searchCancel"));
    cancel_->setTitleFont(Fonts::system(15));
    cancel_->setTitleColor(Qt::white);
    cancel_->setTitleColor(QColor(255, 255, 255, 128), Button::Highlighted);
    connect(cancel_, &Button::clicked, this, [this] {
        if (delegate_)
            delegate_->cancelButtonClicked(this);
    });
    // Hidden to match showsCancel_; layoutParts takes a hidden button as the sign to start its
    // slide from outside the bar.
    cancel_->hide();
    resize(270, 40);
}

SearchBar::~SearchBar() {
    // The field may still tell its delegate that editing ended while it goes.
    field_->setDelegate(nullptr);
    // It has no Qt parent to free it. The field, a child widget, outlives this body, so its
    // pointer has to be cleared first.
    delete fieldDelegate_;
}

QString SearchBar::text() const {
    return field_->text();
}

void SearchBar::setText(const QString& text) {
    field_->setText(text);
}

void SearchBar::setPlaceholder(const QString& placeholder) {
    field_->setPlaceholderText(placeholder);
}

bool SearchBar::becomeFirstResponder() {
    return field_->becomeFirstResponder();
}

void SearchBar::resignFirstResponder() {
    field_->resignFirstResponder();
}

bool SearchBar::isEditing() const {
    return field_->isEditing();
}

void SearchBar::setShowsCancelButton(bool shows, bool animated) {
    if (shows == showsCancel_)
        return;
    showsCancel_ = shows;
    layoutParts(animated);
}

void SearchBar::layoutParts(bool animated) {
    // A bar 40 high gives a field of 28 at y = 6; from 42 up the field stays 30 high and is
    // centred.
    const int fieldHeight = std::min(height() - 2 * kMargin, 30);
    const int top = (height() - fieldHeight) / 2;
    // With the button shown, the field's right margin is given up and the two touch: at width 270
    // the field is 212 wide and ends at 218, where the button begins. Without it the field is 258
    // wide.
    const int fieldWidth =
        std::max(0, width() - 2 * kMargin - (showsCancel_ ? kCancelWidth - kMargin : 0));
    const QRect fieldFrame(kMargin, top, fieldWidth, fieldHeight);
    const QRect cancelIn(width() - kCancelWidth, 0, kCancelWidth, height());
    const QRect cancelOut(width(), 0, kCancelWidth, height());
    const double seconds = animated ? Animation::kDefaultSeconds : 0;
    if (showsCancel_) {
        // isHidden() tells whether the button itself was hidden, even while the bar is not on
        // screen. A button still sliding out is not hidden, so it is not put back at the edge
        // first.
        if (cancel_->isHidden()) {
            cancel_->setGeometry(cancelOut);
            cancel_->show();
        }
        Animation::run(cancel_, "geometry", cancelIn, seconds);
    } else if (!cancel_->isHidden()) {
        QPointer<Button> cancel(cancel_);
        Animation::run(cancel_, "geometry", cancelOut, seconds, [this, cancel] {
            // The bar may have been asked to show the button again before the slide ended, so the
            // flag is read anew. The pointer is tested first because the button goes with the bar,
            // and then showsCancel_ must not be read.
            if (cancel && !showsCancel_)
                cancel->hide();
        });
    }
    Animation::run(field_, "geometry", fieldFrame, seconds);
    if (auto* glass = field_->findChild<Magnifier*>())
        glass->move(2, (fieldHeight - glass->height()) / 2);
}

void SearchBar::resizeEvent(QResizeEvent*) {
    layoutParts(false);
}

void SearchBar::setBarTintColor(const QColor& color) {
    barTint_ = color;
    update();
}

void SearchBar::setTintColor(const QColor& color) {
    tint_ = color;
    cancel_->setTitleColor(color);
    QColor pressed = color;
    // The pressed title is the same colour at about half opacity, replacing any alpha the given
    // colour had.
    pressed.setAlpha(128);
    cancel_->setTitleColor(pressed, Button::Highlighted);
}

void SearchBar::setBorderColor(const QColor& color) {
    border_ = color;
    update();
}

void SearchBar::paintEvent(QPaintEvent*) {
    // Without a bar tint the navigation bar (or whatever lies behind) shows around the field.
    QPainter p(this);
    if (barTint_.isValid())
        p.fillRect(rect(), barTint_);
    if (border_.isValid()) {
        p.setPen(border_);
        // A one-pixel outline is drawn one pixel past the rectangle's right and bottom, so it is
        // shrunk by one to stay inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

} // namespace platform
