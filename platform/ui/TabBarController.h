#pragma once

#include "ViewController.h"

#include <QColor>
#include <QLabel>
#include <QList>

namespace platform {

class Button;

// Screens side by side, one shown at a time, each filling the controller's whole view.
// The controller draws no bar of its own: the app lays its own TabBar over the view.
class TabBarController : public ViewController {
public:
    TabBarController() = default;
    ~TabBarController() override;

    // Installs the tabs and shows the one at `selected` (clamped to the first when out of
    // range): only that tab's screen loads now, the others when first selected.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> screens, int selected = 0);
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return tabs_; }

    int selectedIndex() const { return selected_; }
    // Shows the tab; the old one gets the disappearance calls, the new one the appearance
    // calls (only while the controller itself is on screen). Out-of-range indexes are ignored.
    void setSelectedIndex(int index);
    ViewController* selectedViewController() const;

protected:
    void loadView() override;
    std::vector<ViewController*> visibleChildren() const override;

private:
    std::vector<std::shared_ptr<ViewController>> tabs_;
    int selected_ = -1;
};

// Colours and image names of the custom tab bar.
struct TabBarStyle {
    QColor background = QColor(129, 216, 208);
    QColor title = Qt::white;
    QColor selectedTitle = QColor(29, 150, 140);
    QColor badge = QColor(65, 85, 125);
    QString shadowImage = QStringLiteral("shadow.png");
    QString badgeImage = QStringLiteral("tab_badge");
};

// The custom tab bar: 60 points high at the bottom of its parent. A shadow image over the
// first 10 points, a coloured background below, and for each tab a button with a normal and
// a selected image (tag 2000 + index) and a title label (tag 3000 + index). A badge view
// with a number label sits on the first tab's icon. Buttons and labels are held here, so
// nothing needs to look them up by tag; tags stay as object names for tests.
class TabBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 60;

    struct Item {
        QString title;
        QString image;         // image name, normal state
        QString selectedImage; // image name, selected state
    };
    using Style = TabBarStyle;

    // Lays itself at the bottom of parent, parent's full width.
    TabBar(const QList<Item>& items, QWidget* parent, const Style& style = Style());

    int count() const { return int(buttons_.size()); }
    Button* button(int index) const;
    QLabel* label(int index) const;
    QWidget* badgeView() const { return badge_; }
    QLabel* badgeLabel() const { return badgeLabel_; }

    // Marks that tab's button selected and colours its label; the others back to normal.
    void setSelectedIndex(int index);
    int selectedIndex() const { return selected_; }

    // A tap on a tab's button (the index); the owner decides what to select.
    std::function<void(int)> onTap;

    // Slides the bar out to the left or back in, over 0.27 seconds. The flag changes at
    // once; asking for the state it already has does nothing.
    void setShown(bool shown, bool animated = true);
    bool isShown() const { return shown_; }

private:
    Style style_;
    QList<Button*> buttons_;
    QList<QLabel*> labels_;
    QWidget* badge_ = nullptr;
    QLabel* badgeLabel_ = nullptr;
    int selected_ = -1;
    bool shown_ = true;
};

} // namespace platform
