#pragma once

#include "ViewController.h"

#include <QColor>
#include <QPixmap>

namespace platform {

// The bar at the top of a navigation stack: the status bar's 20 points and 44 points for
// the top screen's title (or title view), left and right items, and a back control when
// the stack is deeper than one and the top screen sets no left item.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;

    // The look of every navigation bar of the app.
    struct Appearance {
        QColor backgroundColor = QColor(129, 216, 208);
        QPixmap backgroundImage;
        bool showsShadow = false;
        QColor tintColor = Qt::white;
    };
    static Appearance& appearance();

    explicit NavigationBar(QWidget* parent);
    // The back control ("navigationBack"), made hidden when first asked for: a stack that
    // never goes deeper than its root (a presented call screen) does without one.
    QWidget* backButton();
    bool hasBackButton() const { return back_ != nullptr; }

    // Translucent: the top screen's view starts under the bar, at the top of the stack's
    // area, and shows through it a little. Opaque (the default): the view starts below the
    // bar. Screens set it as they load or appear; it stays until a screen changes it.
    void setTranslucent(bool translucent);
    bool isTranslucent() const { return translucent_; }

    // This bar's own background image (default bar metrics); a null image falls back to the
    // app-wide appearance. A presented stack may take the image of the bar that presents it.
    void setBackgroundImage(const QPixmap& image);
    QPixmap backgroundImage() const;

signals:
    void translucencyChanged();
    void backTapped();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool translucent_ = false;
    QPixmap backgroundImage_;
    QWidget* back_ = nullptr; // a child: deleted with the bar
};

// A stack of screens with a navigation bar. The root is at index 0, the shown screen last.
class NavigationController : public ViewController {
public:
    explicit NavigationController(std::shared_ptr<ViewController> root);
    ~NavigationController() override;

    void push(std::shared_ptr<ViewController> screen, bool animated);
    // Removes the top screen (never the root); returns it, or null.
    std::shared_ptr<ViewController> pop(bool animated);
    // Pops until the screen is on top; returns the popped ones. Nothing when not in the stack.
    std::vector<std::shared_ptr<ViewController>> popTo(ViewController* screen, bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRoot(bool animated);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    ViewController* topViewController() const;

    void setNavigationBarHidden(bool hidden, bool animated);
    bool isNavigationBarHidden() const { return barHidden_; }
    NavigationBar* navigationBar();

    // Shows the top screen's navigation item again (screens call it through setTitle and
    // their navigation item).
    void updateNavigationBar();

protected:
    void loadView() override;
    std::vector<ViewController*> visibleChildren() const override;

private:
    void replaceTop(ViewController* from, ViewController* to, bool forward, bool animated,
                    std::vector<std::shared_ptr<ViewController>> keep);
    QRect contentRect() const;
    void layoutContent();

    std::vector<std::shared_ptr<ViewController>> stack_;
    NavigationBar* bar_ = nullptr;
    bool barHidden_ = false;
};

} // namespace platform
