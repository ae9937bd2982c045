/*
 * Shows one floating bar of action buttons beside a target rectangle in a window, and reads and
 * writes the clipboard's text. The items and the target are stored first and read only when the
 * menu is made visible, which builds a new bar each time. A chosen item, a press elsewhere and a
 * request to hide all end in the same hide step, which announces itself before the bar goes.
 */
#include "MenuController.h"

#include "NotificationCenter.h"
#include "Style.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>

namespace platform {

const QString MenuController::willHideNotification =
    QStringLiteral("UIMenuControllerWillHideMenuNotification");

namespace {
// Hides the menu when a press lands outside it.
class OutsidePress : public QObject {
public:
    OutsidePress(QWidget* bar, std::function<void()> hide)
        : QObject(bar), bar_(bar), hide_(std::move(hide)) {
        // Installed on the application, the filter sees events for every object, so it has to sort
        // out the bar's own presses itself.
        qApp->installEventFilter(this);
    }
    ~OutsidePress() override {
        if (qApp)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || !bar_)
            return false;
        // Where the press lands, not what receives it: a press reaches the window's own
        // handle first, which is no widget, and hiding then would free the item before its
        // release (the choice would be lost whenever the finger rests on the item a moment).
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (bar_->rect().contains(bar_->mapFromGlobal(at)))
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w == bar_ || bar_->isAncestorOf(w)))
            return false;
        // Deferred: the press goes on to what it landed on.
        QMetaObject::invokeMethod(qApp, hide_, Qt::QueuedConnection);
        return false;
    }

private:
    QPointer<QWidget> bar_;
    std::function<void()> hide_;
};
} // namespace

MenuController& MenuController::shared() {
    static MenuController menu;
    return menu;
}

// A bar already on screen keeps its buttons and actions; new items show the next time the menu is
// made visible.
void MenuController::setMenuItems(QList<MenuItem> items) {
    items_ = std::move(items);
}

QStringList MenuController::itemTitles() const {
    QStringList titles;
    for (const MenuItem& item : items_)
        titles << item.title;
    return titles;
}

void MenuController::setTargetRect(const QRect& rect, QWidget* view) {
    target_ = rect;
    view_ = view;
}

bool MenuController::isMenuVisible() const {
    return bar_ && bar_->isVisible();
}

void MenuController::hide() {
    // With no bar up nothing is posted, so a repeated hide is silent.
    if (!bar_)
        return;
    NotificationCenter::defaultCenter().post(willHideNotification);
    // The bar is still on screen during the post and may be gone after it, hence the second test.
    if (bar_) {
        bar_->hide();
        // Deferred because a button of this bar may be the caller, still inside its clicked
        // signal.
        bar_->deleteLater();
    }
    bar_ = nullptr;
}

void MenuController::setMenuVisible(bool visible) {
    if (!visible) {
        hide();
        return;
    }
    // Replacing a bar posts no notification, and the old one goes even when the checks below stop
    // a new one.
    if (bar_) {
        bar_->hide();
        bar_->deleteLater();
        bar_ = nullptr;
    }
    if (!view_ || items_.isEmpty() || !view_->window())
        return;
    QWidget* window = view_->window();
    auto* bar = new QWidget(window);
    bar->setObjectName(QStringLiteral("menuController"));
    bar->setStyleSheet(QStringLiteral(
        "#menuController { background: rgba(30, 30, 30, 235); border-radius: 7px; }"
        "QPushButton { color: white; background: transparent; border: none; padding: 0 12px; "
        "font-size: 14px; }"
        "QPushButton:pressed { background: rgba(255, 255, 255, 40); }"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(0);
    for (int i = 0; i < items_.size(); ++i) {
        if (i > 0) {
            auto* line = new QWidget(bar);
            line->setFixedSize(1, kHeight - 12);
            line->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 90);"));
            row->addWidget(line);
        }
        auto* button = new QPushButton(items_[i].title, bar);
        button->setObjectName(QStringLiteral("menuItem:") + items_[i].title);
        button->setFixedHeight(kHeight);
        std::function<void()> action = items_[i].action;
        QObject::connect(button, &QPushButton::clicked, [this, action] {
            // Hidden before the action runs, so a menu the action opens itself stays up.
            hide();
            if (action)
                action();
        });
        row->addWidget(button);
    }
    bar->adjustSize();
    const QRect target(view_->mapTo(window, target_.topLeft()), target_.size());
    // At least 8 points stay free on each side, which also keeps the clamp's bounds below in
    // order. In a window 320 wide, a 120 wide bar for a target centred at 300 would start at 240
    // and is moved to 192.
    const int width = std::min(bar->sizeHint().width(), window->width() - 16);
    int x = target.center().x() - width / 2;
    x = std::clamp(x, 8, window->width() - 8 - width);
    int y = target.top() - kHeight - 6;
    if (y < 24) // no room under the status bar: below the target
        y = target.bottom() + 6;
    // A target filling the window leaves no room below either; the bar then lies over its bottom
    // edge.
    y = std::clamp(y, 24, window->height() - kHeight);
    bar->setGeometry(x, y, width, kHeight);
    bar->show();
    bar->raise();
    bar_ = bar;
    outsideWatch_ = new OutsidePress(bar, [this] { hide(); });
}

void Pasteboard::setString(const QString& text) {
    QApplication::clipboard()->setText(text);
}

// Empty when the clipboard holds no text.
QString Pasteboard::string() {
    return QApplication::clipboard()->text();
}

} // namespace platform
