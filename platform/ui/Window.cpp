#include "Window.h"

#include "NotificationCenter.h"
#include "Style.h"
#include "Timing.h"
#include "ViewController.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextEdit>
#include <algorithm>
#include <vector>

namespace platform {

namespace {

Window* keyWindow = nullptr;

struct RowPlacement {
    int index = 0;
    int count = 0;
};
RowPlacement rowPlacement;
// Between two windows of a row, room for the desktop's frames too.
constexpr int kRowGap = 24;

// The phone's status bar: carrier, time and battery, drawn over the top 20 points.
class StatusBarView : public QWidget {
public:
    explicit StatusBarView(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, Window::kWidth, Window::kStatusBarHeight);
    }
    bool light = true;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = light ? QColor(Qt::white) : QColor(30, 30, 30);
        p.setPen(ink);
        p.setFont(Fonts::named(QStringLiteral("HelveticaNeue-Bold"), 12));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("9:41"));
        p.setFont(Fonts::named(QStringLiteral("HelveticaNeue"), 12));
        p.drawText(rect().adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("Kuvo"));
        // Battery: outline, charge and the contact cap.
        const QRectF body(width() - 34, 6, 24, 10);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(body, 2.5, 2.5);
        p.setBrush(ink);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(body.adjusted(2, 2, -6, -2), 1, 1);
        p.drawRect(QRectF(body.right() + 1, 9, 2, 4));
    }
};

// The keyboard's picture: three rows of letter keys and a row with the space bar, light
// keys on the system's grey.
class KeyboardView : public QWidget {
public:
    explicit KeyboardView(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("keyboard"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(0, Window::kHeight - Keyboard::kHeight, Window::kWidth, Keyboard::kHeight);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(209, 212, 217));
        p.setPen(Qt::NoPen);
        constexpr int kKeyHeight = 42;
        constexpr int kGap = 6;
        const auto row = [&](int y, int keys, qreal inset) {
            const qreal width = (this->width() - 2 * inset - (keys - 1) * kGap) / keys;
            for (int i = 0; i < keys; ++i) {
                p.setBrush(QColor(0, 0, 0, 60)); // the key's shadow
                p.drawRoundedRect(QRectF(inset + i * (width + kGap), y + 1, width, kKeyHeight), 5,
                                  5);
                p.setBrush(Qt::white);
                p.drawRoundedRect(QRectF(inset + i * (width + kGap), y, width, kKeyHeight), 5, 5);
            }
        };
        row(10, 10, 3);
        row(10 + kKeyHeight + 12, 9, 22);
        row(10 + 2 * (kKeyHeight + 12), 7, 60);
        // The bottom row: mode key, space bar, return.
        const int y = 10 + 3 * (kKeyHeight + 12);
        p.setBrush(QColor(171, 177, 186));
        p.drawRoundedRect(QRectF(3, y, 88, kKeyHeight), 5, 5);
        p.drawRoundedRect(QRectF(width() - 91, y, 88, kKeyHeight), 5, 5);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(97, y, width() - 194, kKeyHeight), 5, 5);
    }
};

bool isEditable(QWidget* widget) {
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return !line->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    if (auto* rich = qobject_cast<QTextEdit*>(widget))
        return !rich->isReadOnly();
    return false;
}

// The widget an application-wide filter sees an event for, or null for another kind of
// receiver. Such a filter sees the events of every object of the process, the web engine's
// own among them: a page that has the focus when the window becomes active passes the focus
// on to the engine's items. Those classes are built without run-time type information, and
// the undefined-behaviour sanitizer's type check takes any member call on them (qobject_cast
// included) for a call on a broken object and stops the program, though the object is sound.
// Qt tells a widget by a flag every object carries, not by type information: it is read here
// outside that one check (the read itself stays checked for memory).
__attribute__((no_sanitize("vptr"))) QWidget* widgetTarget(QObject* receiver) {
    if (!receiver || !receiver->isWidgetType())
        return nullptr;
    return static_cast<QWidget*>(receiver);
}

bool keyboardShown = false;

void postKeyboard(const QString& name, bool shown) {
    QVariantMap info;
    info.insert(QStringLiteral("height"), Keyboard::kHeight);
    const int top = shown ? Window::kHeight - Keyboard::kHeight : Window::kHeight;
    info.insert(QStringLiteral("frame"), QRect(0, top, Window::kWidth, Keyboard::kHeight));
    info.insert(QStringLiteral("duration"), Keyboard::kDuration);
    info.insert(QStringLiteral("curve"), Keyboard::kCurve);
    NotificationCenter::defaultCenter().post(name, {}, info);
}

} // namespace

const QString Keyboard::willShowNotification = QStringLiteral("KeyboardWillShowNotification");
const QString Keyboard::didShowNotification = QStringLiteral("KeyboardDidShowNotification");
const QString Keyboard::willHideNotification = QStringLiteral("KeyboardWillHideNotification");
const QString Keyboard::didHideNotification = QStringLiteral("KeyboardDidHideNotification");

bool Keyboard::isShown() {
    return keyboardShown;
}

namespace {

// A phone puts the caret into a field only when the user taps it or a screen asks for it.
// When the window becomes active again, Qt gives the focus back to the widget that had it
// or, when none had, to the first widget of the window that takes it: a search field the
// user left long ago, on a screen just come back to, would then raise the keyboard. Only
// the field that was being edited when the window was left gets its caret back.
class ActivationFocusGuard : public QObject {
public:
    using QObject::QObject;
    // Focus left this field because the window stopped being active.
    void windowLeftWhileEditing(QWidget* field) { editing_ = field; }
    void focusSettled() { editing_.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn ||
            static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason)
            return false;
        QWidget* widget = widgetTarget(watched);
        if (!widget || !isEditable(widget) || widget == editing_)
            return false;
        widget->clearFocus();
        return true;
    }

private:
    QPointer<QWidget> editing_;
};

} // namespace

void Keyboard::install() {
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    auto* guard = new ActivationFocusGuard(qApp);
    qApp->installEventFilter(guard);
    QObject::connect(qApp, &QApplication::focusChanged, guard, [guard](QWidget* old, QWidget* now) {
        if (now)
            guard->focusSettled();
        else if (old && isEditable(old) && QApplication::activeWindow() != old->window())
            guard->windowLeftWhileEditing(old);
    });
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget*, QWidget* now) {
        const bool editing = now && isEditable(now);
        if (editing && !keyboardShown) {
            keyboardShown = true;
            if (Window* window = Window::key())
                window->showKeyboard(true);
            postKeyboard(willShowNotification, true);
            postKeyboard(didShowNotification, true);
        } else if (!editing && keyboardShown) {
            keyboardShown = false;
            if (Window* window = Window::key())
                window->showKeyboard(false);
            postKeyboard(willHideNotification, false);
            postKeyboard(didHideNotification, false);
        }
    });
}

Window::Window()
    : statusBar_(new StatusBarView(this)), keyboard_(new KeyboardView(this)), overlay_(this) {
    setFixedSize(kWidth, kHeight);
    setWindowTitle(QStringLiteral("Kuvo"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    Keyboard::install();
    if (!keyWindow)
        keyWindow = this;
}

Window::~Window() {
    if (keyWindow == this)
        keyWindow = nullptr;
    if (root_) {
        root_->window_ = nullptr;
        // The root's presentations end with the window; their widgets are children here.
        std::shared_ptr<ViewController> root = std::move(root_);
        for (ViewController* vc = root.get(); vc; vc = vc->presented_.get())
            if (vc->view_)
                vc->view_->setParent(nullptr);
    }
}

Window* Window::key() {
    return keyWindow;
}

void Window::setRowPlacement(int index, int count) {
    rowPlacement = {index, count};
}

void Window::makeKeyAndVisible() {
    keyWindow = this;
    if (!placed_ && rowPlacement.count > 0 && rowPlacement.index >= 0 &&
        rowPlacement.index < rowPlacement.count) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            const int rowWidth = rowPlacement.count * (kWidth + kRowGap) - kRowGap;
            const int left = area.left() + std::max(0, (area.width() - rowWidth) / 2);
            const int x = std::min(left + rowPlacement.index * (kWidth + kRowGap),
                                   std::max(area.left(), area.right() + 1 - kWidth));
            move(x, area.top() + std::max(0, (area.height() - kHeight) / 2));
        }
    }
    show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        raise();
    activateWindow();
}

void Window::setRootViewController(std::shared_ptr<ViewController> root) {
    if (root_ == root)
        return;
    std::shared_ptr<ViewController> old = std::move(root_);
    if (old) {
        old->beginAppearanceTransition(false, false);
        old->endAppearanceTransition(false);
        old->window_ = nullptr;
        for (ViewController* vc = old.get(); vc; vc = vc->presented_.get())
            if (vc->view_) {
                vc->view_->hide();
                vc->view_->setParent(nullptr);
            }
    }
    root_ = std::move(root);
    if (!root_)
        return;
    root_->window_ = this;
    QWidget* view = root_->view();
    addScreenLayer(view);
    root_->beginAppearanceTransition(true, false);
    root_->endAppearanceTransition(false);
}

ViewController* Window::topPresentedViewController() const {
    ViewController* vc = root_.get();
    while (vc && vc->presented_)
        vc = vc->presented_.get();
    return vc;
}

void Window::makeScreensDisappear() {
    // Held here: a screen's leave may end a presentation, and with it the last other holder.
    std::vector<std::shared_ptr<ViewController>> shown; // the top first
    for (ViewController* vc = root_.get(); vc; vc = vc->presented_.get())
        shown.insert(shown.begin(), vc->shared_from_this());
    for (const auto& vc : shown)
        vc->beginAppearanceTransition(false, false);
    for (const auto& vc : shown)
        vc->endAppearanceTransition(false);
}

QWidget* Window::overlayLayer() const {
    return overlay_;
}

void Window::addScreenLayer(QWidget* view) {
    placeScreenLayer(view);
    view->show();
}

void Window::placeScreenLayer(QWidget* view) {
    view->setParent(this);
    view->setGeometry(0, 0, width(), height());
    raiseTopLayers();
}

void Window::showKeyboard(bool shown) {
    keyboard_->setVisible(shown);
    raiseTopLayers();
}

void Window::raiseTopLayers() {
    statusBar_->raise();
    keyboard_->raise();
    const auto children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children)
        if (child->property("platformOverlay").toBool())
            child->raise();
}

bool Window::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
        if (isVisible())
            placed_ = pos();
        break;
    case QEvent::WinIdChange:
        // Qt makes the window anew when a screen first needs a surface of another kind (the
        // web view's): the desktop would place the new one as a new window, so it asks for
        // the place the old one had, where the user may have moved it.
        if (placed_)
            move(*placed_);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void Window::paintEvent(QPaintEvent*) {
    // Under a screen lifted above the keyboard: the screen's own colour, not a black band.
    const ViewController* top = topPresentedViewController();
    QPainter(this).fillRect(rect(), top ? top->backgroundColor() : QColor(Qt::black));
}

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    statusBar_->setGeometry(0, 0, width(), kStatusBarHeight);
}

QPixmap Window::snapshotTopLayer() const {
    const auto children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (*it != statusBar_ && *it != keyboard_ && !(*it)->isHidden())
            return (*it)->grab();
    return {};
}

void Window::setStatusBarHidden(bool hidden, bool animated) {
    if (hidden == statusBar_->isHidden())
        return;
    if (!hidden) {
        statusBar_->show();
        statusBar_->raise();
        raiseTopLayers();
        if (animated && !Animation::isInstant()) {
            statusBar_->move(0, -kStatusBarHeight);
            Animation::run(statusBar_, "pos", QPoint(0, 0), 0.25);
        }
    } else {
        statusBar_->hide();
    }
}

bool Window::isStatusBarHidden() const {
    return statusBar_->isHidden();
}

void Window::setStatusBarLightContent(bool light) {
    static_cast<StatusBarView*>(statusBar_)->light = light;
    statusBar_->update();
}

bool Window::isStatusBarLightContent() const {
    return static_cast<const StatusBarView*>(statusBar_)->light;
}

} // namespace platform
