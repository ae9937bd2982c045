#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace platform {

// One entry of the edit menu.
struct MenuItem {
    QString title;
    std::function<void()> action;
};

// The one shared edit menu: a dark bar of items shown over a target rectangle of a view
// (above it, or below when there is no room above), in the view's window. A tap on an item
// hides the menu, then runs the item's action; a touch anywhere else hides it. Hiding posts
// "UIMenuControllerWillHideMenuNotification" on the default notification centre.
class MenuController {
public:
    static MenuController& shared();

    void setMenuItems(QList<MenuItem> items);
    QStringList itemTitles() const;
    // The rectangle in the view's coordinates the menu points at.
    void setTargetRect(const QRect& rect, QWidget* view);
    void setMenuVisible(bool visible);
    bool isMenuVisible() const;
    // The bar while it shows (its buttons carry the items' titles).
    QWidget* menuView() const { return bar_; }
    static constexpr int kHeight = 36;
    static const QString willHideNotification;

private:
    MenuController() = default;
    void hide();
    QList<MenuItem> items_;
    QRect target_;
    QPointer<QWidget> view_;
    QPointer<QWidget> bar_;
    QPointer<QObject> outsideWatch_;
};

// The system's text clipboard (QClipboard; it works offscreen too).
class Pasteboard {
public:
    static void setString(const QString& text);
    static QString string();
};

} // namespace platform
