#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

class NavigationController;
class TabBarController;
class Window;
class ViewController;

// What a navigation bar shows for a screen. The screen owns the widgets it sets here.
class NavigationItem {
public:
    NavigationItem() = default;
    NavigationItem(const NavigationItem&) = delete;
    NavigationItem& operator=(const NavigationItem&) = delete;
    ~NavigationItem();

    QString title;
    bool hidesBackButton = false;

    // A custom title view (takes ownership; replaces the plain title).
    void setTitleView(QWidget* view);
    QWidget* titleView() const { return titleView_; }
    void setLeftItem(QWidget* item);
    QWidget* leftItem() const { return left_; }
    void setRightItem(QWidget* item);
    QWidget* rightItem() const { return right_; }

private:
    friend class ViewController;
    void replace(QPointer<QWidget>& slot, QWidget* widget);
    ViewController* owner_ = nullptr;
    QPointer<QWidget> titleView_;
    QPointer<QWidget> left_;
    QPointer<QWidget> right_;
};

// A transition between two screens of a screen set, handed to prepareForSegue().
struct Segue {
    QString identifier;
    ViewController* source = nullptr;
    std::shared_ptr<ViewController> destination;
    QVariant sender;
};

// A screen. It owns its root widget, created on first use of view() by loadView(), after
// which viewDidLoad() runs. Its container (window, navigation or tab bar controller, or the
// screen that presented it) sends the appearance calls; subclasses override the hooks and
// need not call the base versions, which are empty.
//
// Screens live in std::shared_ptr: containers hold their children that way, and a pending
// reply's callback holds its screen strongly, so the reply is handled even after the screen
// has left (popped, dismissed, or its whole stack freed). The screen owns its root widget for
// its whole life: a container that lets a child go (pop, dismiss, replace, its own end) hands
// the child's root widget back, hidden and without a parent, so a late reply acts on it
// unseen. Whether the screen is still on screen is isShown(); presenting from a screen no
// longer shown is refused. The last reference to a screen is dropped on the main thread:
// code that may hold one on another thread hands it to the main queue to release.
//
// Appearance order when B replaces A (push, pop, tab switch, present, dismiss):
//   B.viewDidLoad (first time), A.viewWillDisappear, B.viewWillAppear,
//   A.viewDidDisappear, B.viewDidAppear.
// Containers forward these to their visible child only. A presented screen's root widget is
// in the window but hidden during its viewWillAppear, and shown right after it.
class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The root widget, loaded on first use.
    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }

    QString title() const { return navigationItem_.title; }
    void setTitle(const QString& title);
    NavigationItem& navigationItem() { return navigationItem_; }

    // Hooks.
    virtual void loadView(); // default: a plain white widget of the window's size
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    // A press on the root widget that no control took (screens close the keyboard here).
    virtual void touchesBegan() {}
    // The same press with where it landed, in the root widget's coordinates; by default it
    // is touchesBegan().
    virtual void touchesBeganAt(const QPoint& at) {
        (void)at;
        touchesBegan();
    }
    // Called on the source before a segue pushes or presents its destination.
    virtual void prepareForSegue(Segue& segue) { (void)segue; }

    // Containers.
    ViewController* parentViewController() const { return parent_; }
    NavigationController* navigationController() const; // nearest enclosing one
    TabBarController* tabBarController() const;

    // Full-screen presentation over the screen that holds this one at the top of its
    // hierarchy (the window's root, or a presented screen). Refused, with a log line and
    // false, when that screen is already presenting, when this screen is not shown, or
    // when the screen to present is already placed somewhere.
    bool present(std::shared_ptr<ViewController> screen, bool animated,
                 std::function<void()> completion = {});
    // Ends the presentation that holds this screen (this screen may sit deep inside it, e.g.
    // pushed in a tab) and every presentation above it; the presenter gets viewWillAppear /
    // viewDidAppear. A screen of the window's root hierarchy ends what that hierarchy presents.
    // To close only what a presented screen presents, call dismiss on the presented one.
    void dismiss(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const;
    ViewController* presentingViewController() const;

    // The window showing this screen's hierarchy, or null once it has been popped,
    // dismissed or replaced.
    Window* window() const;
    bool isShown() const { return window() != nullptr; }
    // Between viewWillAppear and viewWillDisappear.
    bool isAppearing() const {
        return appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared;
    }

    // The screen set and identifier it was made from (Storyboard::instantiate).
    QString storyboardName() const { return storyboardName_; }
    QString storyboardIdentifier() const { return storyboardIdentifier_; }
    // Runs the segue registered for this screen's set and identifier: makes the destination,
    // calls prepareForSegue, then pushes or presents it. False (with a log line) when unknown.
    bool performSegue(const QString& identifier, const QVariant& sender = {});

    // Ends text editing within the root widget (the keyboard goes away). A screen that starts
    // to disappear does this first, so the focus never passes on to another screen's field.
    void endEditing();

    // The colour under this screen where its root does not cover (a root lifted above the
    // keyboard): the root's own background, or for a container that of its shown screen.
    QColor backgroundColor() const;

    std::shared_ptr<ViewController> sharedFromThis() { return shared_from_this(); }

    // Appearance calls, for containers. begin(true) / begin(false) then end(); repeated
    // calls for a state already reached do nothing.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition(bool animated);

protected:
    // Replaces the root widget during loadView() (takes ownership).
    void setView(QWidget* view);
    // The children that are on screen now; containers override.
    virtual std::vector<ViewController*> visibleChildren() const { return {}; }
    void attachChild(ViewController* child) { child->parent_ = this; }
    void detachChild(ViewController* child) {
        if (child->parent_ == this)
            child->parent_ = nullptr;
    }
    // Hands the child's root widget and navigation items back to the child: hidden and
    // without a parent, so that freeing this container's widgets leaves them alive.
    static void releaseWidgets(ViewController* child);

private:
    friend class Window;
    friend class Storyboard;
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    ViewController* presentationContext();
    const ViewController* root() const;

    NavigationItem navigationItem_;
    QPointer<QWidget> view_;
    bool loading_ = false;
    bool loaded_ = false; // loadView and viewDidLoad have run (they never run again)
    Appearance appearance_ = Appearance::Disappeared;
    ViewController* parent_ = nullptr;
    ViewController* presenting_ = nullptr;
    std::shared_ptr<ViewController> presented_;
    Window* window_ = nullptr; // set on the window's root only
    QString storyboardName_;
    QString storyboardIdentifier_;
};

} // namespace platform
