/*
 * Draws and controls widgets laid over a view: a timed message, a progress box, a full-screen
 * hint, and a clear layer that redirects touches. The message is deleted by a timer and the
 * progress overlay, when so configured, as it hides, while the hint is kept and refilled at each
 * showIn. In ProgressHUD, changes of mode, text and size end in layoutBox, and a generation
 * counter cancels delayed hides. TouchOverlay picks a receiver at the press and passes the rest of
 * that touch to the same one.
 */
#include "Overlays.h"

#include "Controls.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace platform {

// --- Toast

QWidget* Toast::show(QWidget* view, const QString& text) {
    return show(view, text, kMilliseconds, QString());
}

// The returned box is deleted when the time is up, so a caller that keeps it needs a QPointer. A
// null view gives null and no toast.
QWidget* Toast::show(QWidget* view, const QString& text, int milliseconds,
                     const QString& position) {
    if (!view)
        return nullptr;
    auto* box = new RoundedView(view);
    box->setObjectName(QStringLiteral("toast"));
    // A toast only tells: taps go through to what lies under it.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setColor(QColor(0, 0, 0, 204));
    box->setCornerRadius(10);
    box->resize(260, 40);
    const int below = position == QLatin1String("center") ? 0 : 70;
    // 20 is half the box's height. In a view 844 high the default top is 422 + 70 - 20 = 472,
    // which puts the centre at 492; "center" gives a top of 402 and a centre of 422.
    box->move((view->width() - 260) / 2, view->height() / 2 + below - 20);
    auto* label = new QLabel(box);
    label->setTextFormat(Qt::PlainText); // often a server's message: shown as it stands
    label->setText(text);
    label->setGeometry(0, 10, 260, 20);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Fonts::system(14));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(p);
    box->show();
    box->raise();
    Timers::after(box, std::max(0, milliseconds), [box] {
        box->hide();
        delete box;
    });
    return box;
}

// --- ProgressHUD

ProgressHUD::ProgressHUD(QWidget* view)
    : QWidget(view), label_(new QLabel(this)), spinner_(new ActivityIndicator(this, Qt::white)) {
    setObjectName(QStringLiteral("progressHUD"));
    setProperty("progressHUD", true);
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(Fonts::system(15, true));
    label_->setAlignment(Qt::AlignCenter);
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(p);
    spinner_->resize(37, 37);
    if (view) {
        view->installEventFilter(this);
        setGeometry(view->rect());
    }
    hide();
}

void ProgressHUD::setMode(Mode mode) {
    mode_ = mode;
    layoutBox();
}

void ProgressHUD::setLabelText(const QString& text) {
    label_->setText(text);
    layoutBox();
}

QString ProgressHUD::labelText() const {
    return label_->text();
}

// Derives the box from size, mode and text, so it must run after a change to any of them. With a
// text 80 points wide in a 390 x 844 view, spinning gives w = max(100, 120) = 120 and h = 110, so
// the box starts at (135, 367); text mode gives 120 x 50 and the label fills its height.
void ProgressHUD::layoutBox() {
    const bool spinning = mode_ == Mode::Indeterminate;
    const bool hasText = !label_->text().isEmpty();
    const int textWidth = hasText ? label_->fontMetrics().horizontalAdvance(label_->text()) : 0;
    const int w = std::max(spinning ? 100 : 0, textWidth + 40);
    const int h = spinning ? (hasText ? 110 : 100) : 50;
    box_ = QRect((width() - w) / 2, (height() - h) / 2, w, h);
    if (spinning) {
        spinner_->move(box_.center().x() - 18, box_.top() + (hasText ? 22 : 32));
        spinner_->startAnimating();
    } else {
        spinner_->stopAnimating();
    }
    label_->setVisible(hasText);
    label_->setGeometry(box_.left() + 10, spinning ? box_.bottom() - 36 : box_.top(), w - 20,
                        spinning ? 24 : h);
    update();
}

void ProgressHUD::showHUD(bool animated) {
    (void)animated;
    // Outdates a delayed hide still waiting, so an overlay shown again is not taken away by an
    // older timer.
    ++generation_;
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    layoutBox();
    show();
    raise();
}

void ProgressHUD::hideHUD(bool animated) {
    (void)animated;
    ++generation_;
    hide();
    spinner_->stopAnimating();
    // Deferred, so the object stays valid for callers still using it in this turn of the event
    // loop.
    if (removeOnHide_)
        deleteLater();
}

void ProgressHUD::hideHUD(bool animated, double delaySeconds) {
    // Showing and hiding both raise the counter. If this call makes it 5 and showHUD then makes it
    // 6, the timer finds 5 against 6 and does nothing; a second delayed hide replaces the first in
    // the same way.
    const int generation = ++generation_;
    Timers::after(this, int(delaySeconds * 1000), [this, animated, generation] {
        if (generation == generation_)
            hideHUD(animated);
    });
}

ProgressHUD* ProgressHUD::showHUDAddedTo(QWidget* view, bool animated) {
    auto* hud = new ProgressHUD(view);
    hud->setRemoveFromSuperViewOnHide(true);
    hud->showHUD(animated);
    return hud;
}

QList<ProgressHUD*> ProgressHUD::allHUDsForView(QWidget* view) {
    QList<ProgressHUD*> huds;
    if (!view)
        return huds;
    for (QObject* child : view->children())
        if (auto* hud = qobject_cast<ProgressHUD*>(child))
            huds << hud;
    return huds;
}

int ProgressHUD::hideAllHUDsForView(QWidget* view, bool animated) {
    const auto huds = allHUDsForView(view);
    int count = 0;
    for (ProgressHUD* hud : huds) {
        // Hidden ones, among them those waiting for deleteLater, are neither hidden twice nor
        // counted. isHidden() is false for an overlay shown inside a window that is not itself
        // visible yet, so that one is hidden too.
        if (hud->isHidden())
            continue;
        hud->hideHUD(animated);
        ++count;
    }
    return count;
}

bool ProgressHUD::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        layoutBox();
    }
    return QWidget::eventFilter(watched, event);
}

void ProgressHUD::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(box_), 10, 10);
    // In bands: Qt's raster engine cuts a translucent fill of 96 rows or more into slices for
    // its thread pool and waits for those threads to wake, longer than the fill takes here,
    // on every screen that opens with the overlay. Each band is smoothed as the whole path
    // would be, so the pixels are the same.
    const QRect area = event->rect() & box_;
    for (int top = area.top(); top <= area.bottom(); top += kBand) {
        // Bands must not overlap, or the translucent fill would be darker where they met. A box
        // 110 high is drawn as 64 rows and then 46; the + 1 is there because QRect::bottom() is
        // the last row inside. An empty area runs no band.
        p.setClipRect(
            QRect(area.left(), top, area.width(), std::min(kBand, area.bottom() + 1 - top)));
        p.fillPath(path, QColor(0, 0, 0, 200));
    }
}

void ProgressHUD::mousePressEvent(QMouseEvent* event) {
    event->accept(); // the screen below waits while the overlay shows
}

// --- HintView

HintView::HintView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("hintView"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    hide();
}

void HintView::showIn(QWidget* container, const Content& content, std::function<void()> retry) {
    const auto old = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : old)
        delete child;
    button_ = nullptr;
    show();
    setGeometry(0, 0, Window::kWidth, Window::kHeight);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("hintImage"));
    picture->setGeometry((width() - 98) / 2, 50, 98, 159);
    picture->setPixmap(Images::named(content.image));
    picture->setScaledContents(true);

    auto* text = new QLabel(this);
    text->setTextFormat(Qt::PlainText);
    text->setText(content.text);
    text->setObjectName(QStringLiteral("hintText"));
    text->setFont(Fonts::named(QStringLiteral("STHeitiSC-Light"), 15));
    QPalette tp = text->palette();
    tp.setColor(QPalette::WindowText, QColor(151, 151, 151));
    text->setPalette(tp);
    text->setAlignment(Qt::AlignCenter);
    const int textWidth = std::min(320, text->fontMetrics().horizontalAdvance(content.text) + 1);
    text->setGeometry((width() - textWidth) / 2, 230, textWidth, 15 + 4);

    button_ = new Button(content.buttonTitle, this);
    button_->setObjectName(QStringLiteral("hintButton"));
    button_->setGeometry((width() - 100) / 2, 265, 100, 30);
    button_->setTitleColor(QColor(65, 85, 125));
    button_->setTitleColor(QColor(151, 151, 151), Button::Highlighted);
    button_->setFont(Fonts::named(QStringLiteral("STHeitiSC-Light"), 15));
    button_->setBackgroundImage(Images::named(QStringLiteral("btn_bound.png")));
    button_->setBackgroundImage(Images::named(QStringLiteral("btn_bound_touch.png")),
                                Button::Highlighted);
    // Noted before the std::move below, after which retry can no longer be tested.
    const bool hasRetry = bool(retry);
    if (hasRetry)
        QObject::connect(button_, &Button::clicked, button_, std::move(retry));
    // show() has already run on this view, and Qt leaves children added after that hidden until
    // they are shown themselves.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->show();
    if (!hasRetry)
        button_->hide(); // invisible and out of the way of taps
    // A change of parent hides the widget, hence the second show().
    if (container && parentWidget() != container)
        setParent(container);
    show();
    raise();
}

// --- TouchOverlay

TouchOverlay::TouchOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    if (parent)
        setGeometry(parent->rect());
}

void TouchOverlay::mousePressEvent(QMouseEvent* event) {
    target_ = nullptr;
    const QPoint at = event->position().toPoint();
    // The decider is the caller's code and may delete the overlay; no member may be touched after
    // that.
    QPointer<TouchOverlay> alive(this);
    QWidget* decided = decider_ ? decider_(this, at) : nullptr;
    if (!alive) {
        event->accept();
        return;
    }
    if (decided == this) {
        event->accept(); // kept
        return;
    }
    QWidget* under = nullptr;
    const QPoint global = mapToGlobal(at);
    if (decided) {
        under = decided->childAt(decided->mapFromGlobal(global));
        if (!under)
            under = decided;
    } else if (QWidget* below = parentWidget()) {
        // Let through: what lies under the overlay at that point.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        // The overlay is transparent just for this lookup, since childAt skips such widgets and
        // would otherwise find the overlay itself.
        under = below->childAt(below->mapFromGlobal(global));
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        if (!under)
            under = below;
    }
    target_ = under;
    forward(event);
}

void TouchOverlay::mouseMoveEvent(QMouseEvent* event) {
    forward(event);
}

void TouchOverlay::mouseReleaseEvent(QMouseEvent* event) {
    forward(event);
    target_ = nullptr;
}

void TouchOverlay::forward(QMouseEvent* event) {
    event->accept();
    // Null for a kept touch, and also when the receiver was deleted midway, as target_ is a
    // QPointer; the event goes no further in both cases.
    if (!target_)
        return;
    QWidget* to = target_;
    // The local position depends on the widget, so it is recomputed for the receiver; the scene
    // and global ones are passed on as they are.
    const QPointF local = to->mapFromGlobal(event->globalPosition());
    QMouseEvent copy(event->type(), local, event->scenePosition(), event->globalPosition(),
                     event->button(), event->buttons(), event->modifiers());
    QApplication::sendEvent(to, &copy);
}

} // namespace platform
