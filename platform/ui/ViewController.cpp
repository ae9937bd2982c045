/*
 * Runs the life of a screen: loads its root widget, passes on appearance calls, and presents,
 * dismisses or follows segues. Screens form a tree through parent_, and the top of one tree is
 * joined to the tree it covers by presenting_ and presented_. The window is found by climbing
 * these links, so they decide whether a screen counts as shown. present() and dismiss() change the
 * links first, then begin the appearance change on both sides, move the widget, and end the change
 * at once or when the animation stops. Widgets sit in QPointers, which turn null when a Qt parent
 * deletes them.
 */
#include "ViewController.h"

#include "Log.h"
#include "NavigationController.h"
#include "Storyboard.h"
#include "TabBarController.h"
#include "Timing.h"
#include "Window.h"

#include <QApplication>
#include <QMouseEvent>

namespace platform {

namespace {

// The root widget of a screen: white, and a press that no control took reaches the screen.
class ScreenView : public QWidget {
public:
    explicit ScreenView(ViewController* owner) : owner_(owner) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
        resize(Window::kWidth, Window::kHeight);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // An accepted press stops here; an ignored one would travel on to the parent widget.
        event->accept();
        owner_->touchesBeganAt(event->position().toPoint());
    }

private:
    ViewController* owner_;
};

// A root of the screen's own (set in loadView): a press that reaches it, no control having
// taken it, goes to the screen as it does on the default root.
class RootPresses : public QObject {
public:
    // Being a child of the root, the filter is deleted with it and needs no other owner.
    RootPresses(QWidget* root, ViewController* owner) : QObject(root), owner_(owner) {
        root->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Presses on child widgets are not seen here directly. One that a child ignores is sent on
        // by Qt to its parent, and so reaches the root with its position mapped to the root's
        // coordinates.
        if (watched != parent() || event->type() != QEvent::MouseButtonPress)
            return false;
        event->accept();
        owner_->touchesBeganAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        return true;
    }

private:
    ViewController* owner_;
};

QString describe(const ViewController* vc) {
    if (!vc)
        return QStringLiteral("(none)");
    if (!vc->storyboardIdentifier().isEmpty())
        return vc->storyboardName() + QLatin1Char('/') + vc->storyboardIdentifier();
    return vc->title().isEmpty() ? QStringLiteral("screen") : vc->title();
}

} // namespace

// A widget already deleted by its Qt parent has left a null pointer here, and deleting null does
// nothing.
NavigationItem::~NavigationItem() {
    delete titleView_.data();
    delete left_.data();
    delete right_.data();
}

// Deletes the widget that was in the slot, so a caller must not keep using it. Setting the same
// widget again returns early; without that check it would be deleted and then stored.
void NavigationItem::replace(QPointer<QWidget>& slot, QWidget* widget) {
    if (slot == widget)
        return;
    delete slot.data();
    slot = widget;
    if (widget)
        widget->hide();
    if (owner_)
        if (NavigationController* nav = owner_->navigationController())
            nav->updateNavigationBar();
}

void NavigationItem::setTitleView(QWidget* view) {
    replace(titleView_, view);
}
void NavigationItem::setLeftItem(QWidget* item) {
    replace(left_, item);
}
void NavigationItem::setRightItem(QWidget* item) {
    replace(right_, item);
}

ViewController::ViewController() {
    navigationItem_.owner_ = this;
}

// Another holder may keep the presented screen alive, so its back pointer is cleared before the
// reference is dropped. navigationItem_ is destroyed after this body, when any of its widgets that
// were children of the root are already gone and read as null.
ViewController::~ViewController() {
    // Drop the presentation first: its screens may still point back at this one.
    if (presented_)
        presented_->presenting_ = nullptr;
    presented_.reset();
    delete view_.data();
}

QWidget* ViewController::view() {
    if (!loaded_ && !loading_) {
        // While loading_ is set, a call to view() from inside loadView() returns what is there so
        // far, possibly null, instead of starting a second load.
        loading_ = true;
        loadView();
        if (!view_)
            setView(new ScreenView(this));
        loading_ = false;
        // Set before viewDidLoad(), which usually calls view() itself and must get the finished
        // root rather than load again.
        loaded_ = true;
        viewDidLoad();
    } else if (!view_ && !loading_) {
        // Someone else freed the root widget. Loading again would run viewDidLoad a second
        // time over fields that still point into the old widgets; give a blank root instead.
        Log::line(QStringLiteral("view: the root widget of %1 was freed by another owner")
                      .arg(describe(this)));
        view_ = new ScreenView(this);
    }
    return view_;
}

void ViewController::releaseWidgets(ViewController* child) {
    if (!child)
        return;
    const auto release = [](QWidget* widget) {
        if (widget && widget->parent()) {
            widget->hide();
            widget->setParent(nullptr);
        }
    };
    // Reads view_ and not view(), so a child that was never loaded is not loaded just to be let
    // go.
    release(child->view_);
    release(child->navigationItem_.titleView_);
    release(child->navigationItem_.left_);
    release(child->navigationItem_.right_);
}

void ViewController::loadView() {
    setView(new ScreenView(this));
}

void ViewController::setView(QWidget* view) {
    if (view_ && view_ != view)
        delete view_.data();
    // ScreenView handles its own presses; another kind of root needs the filter. Passing null only
    // deletes the old root, and view() puts a default one in its place if that happens during the
    // first load.
    if (view && view != view_ && !dynamic_cast<ScreenView*>(view))
        new RootPresses(view, this);
    view_ = view;
}

void ViewController::setTitle(const QString& title) {
    navigationItem_.title = title;
    if (NavigationController* nav = navigationController())
        nav->updateNavigationBar();
}

NavigationController* ViewController::navigationController() const {
    // Climbs parent_ only, so a presented screen does not find the navigation controller of the
    // screen beneath it. The search starts at the parent: a navigation controller never finds
    // itself.
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto* nav = dynamic_cast<NavigationController*>(p))
            return nav;
    return nullptr;
}

TabBarController* ViewController::tabBarController() const {
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto* tabs = dynamic_cast<TabBarController*>(p))
            return tabs;
    return nullptr;
}

// Crosses presentations as well as containers. For a screen pushed in a stack that the window's
// root presents, the path is screen, stack, window's root, and only that last one has window_ set.
const ViewController* ViewController::root() const {
    const ViewController* vc = this;
    for (;;) {
        if (vc->parent_)
            vc = vc->parent_;
        else if (vc->presenting_)
            vc = vc->presenting_;
        else
            return vc;
    }
}

Window* ViewController::window() const {
    return root()->window_;
}

// Unlike root(), stops at the edge of the presentation: the result is the screen whose presented_
// and presenting_ links count for everything inside it.
ViewController* ViewController::presentationContext() {
    ViewController* vc = this;
    while (vc->parent_)
        vc = vc->parent_;
    return vc;
}

ViewController* ViewController::presentedViewController() const {
    const ViewController* vc = this;
    while (vc->parent_)
        vc = vc->parent_;
    return vc->presented_.get();
}

ViewController* ViewController::presentingViewController() const {
    const ViewController* vc = this;
    while (vc->parent_)
        vc = vc->parent_;
    return vc->presenting_;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        // The state is set before the hook runs, so a hook that leads back here with the same
        // direction does nothing. The opposite direction is accepted midway: Appearing can turn to
        // Disappearing without viewDidAppear() having run.
        if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared)
            return;
        appearance_ = Appearance::Appearing;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared)
            return;
        appearance_ = Appearance::Disappearing;
        endEditing();
        viewWillDisappear(animated);
    }
    // Asked for after the hook, so children that the hook swapped are the ones told.
    for (ViewController* child : visibleChildren())
        child->beginAppearanceTransition(appearing, animated);
}

// Completes whichever direction was begun last. When nothing is under way it returns without
// visiting the children, so a late second call is harmless.
void ViewController::endAppearanceTransition(bool animated) {
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(animated);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(animated);
    } else {
        return;
    }
    for (ViewController* child : visibleChildren())
        child->endAppearanceTransition(animated);
}

bool ViewController::present(std::shared_ptr<ViewController> screen, bool animated,
                             std::function<void()> completion) {
    if (!screen)
        return false;
    ViewController* context = presentationContext();
    Window* win = window();
    if (!win) {
        Log::line(QStringLiteral("present: refused, %1 is no longer shown (presenting %2)")
                      .arg(describe(this), describe(screen.get())));
        return false;
    }
    if (context->presented_) {
        Log::line(QStringLiteral("present: refused, %1 is already presenting %2 (asked for %3)")
                      .arg(describe(context), describe(context->presented_.get()),
                           describe(screen.get())));
        return false;
    }
    if (screen->parent_ || screen->presenting_ || screen->window_) {
        Log::line(
            QStringLiteral("present: refused, %1 is already placed").arg(describe(screen.get())));
        return false;
    }
    // Linked before view() is called, so window() and presentingViewController() already answer
    // inside the new screen's viewDidLoad().
    context->presented_ = screen;
    screen->presenting_ = context;

    QWidget* newView = screen->view(); // viewDidLoad first
    // In the window but not shown until viewWillAppear has run: what a screen moves or adds
    // there is then shown (polished, laid out) once, with the rest of its tree.
    win->placeScreenLayer(newView);
    context->beginAppearanceTransition(false, animated);
    screen->beginAppearanceTransition(true, animated);
    // Unless those calls ended the presentation already: its widget was then given back.
    if (context->presented_ == screen)
        newView->show();

    // The animation may outlast every other reference to the two screens, so the closure holds
    // both.
    auto keepContext = context->shared_from_this();
    auto finish = [keepContext, screen, animated, completion = std::move(completion)] {
        // If the screen was dismissed during the slide, dismiss() has already shown the presenter
        // again and it must stay visible.
        if (keepContext->presented_ == screen && keepContext->view_)
            keepContext->view_->hide(); // a full-screen presentation covers its presenter
        keepContext->endAppearanceTransition(animated);
        screen->endAppearanceTransition(animated);
        if (completion)
            completion();
    };
    if (animated && !Animation::isInstant()) {
        newView->move(0, win->height());
        Animation::run(newView, "pos", QPoint(0, 0), 0.3, std::move(finish));
    } else {
        newView->move(0, 0);
        finish();
    }
    return true;
}

// With R presenting A and A presenting B, a call on B ends B alone, while a call on A or on R ends
// both A and B. The completion runs even when there is nothing to end.
void ViewController::dismiss(bool animated, std::function<void()> completion) {
    ViewController* context = presentationContext();
    std::shared_ptr<ViewController> target;
    if (context->presenting_)
        target = context->shared_from_this();
    else if (context->presented_)
        target = context->presented_;
    if (!target) {
        Log::line(QStringLiteral("dismiss: %1 is not part of a presentation").arg(describe(this)));
        if (completion)
            completion();
        return;
    }
    auto presenter = target->presenting_->shared_from_this();
    // These references keep the screens alive after the unlinking below, until the closure that
    // ends the dismissal is gone.
    std::vector<std::shared_ptr<ViewController>> chain; // target and every presentation above
    for (auto vc = target; vc; vc = vc->presented_)
        chain.push_back(vc);
    ViewController* top = chain.back().get();

    // Unlink now, so the hierarchy reads correctly during the callbacks.
    presenter->presented_.reset();
    // Cutting this one link is enough for window() to be null throughout the chain; the links
    // between the chain's own screens stay.
    target->presenting_ = nullptr;

    if (presenter->view_)
        presenter->view_->show();
    // Only the top screen is told to disappear: the ones under it were told when they were
    // covered.
    top->beginAppearanceTransition(false, animated);
    presenter->beginAppearanceTransition(true, animated);

    auto finish = [presenter, chain, animated, completion = std::move(completion)] {
        for (const auto& vc : chain)
            if (vc->view_) {
                vc->view_->hide();
                // Without a parent, the widget is no longer deleted with the window and remains
                // with its screen.
                vc->view_->setParent(nullptr);
            }
        chain.back()->endAppearanceTransition(animated);
        presenter->endAppearanceTransition(animated);
        if (completion)
            completion();
    };
    QWidget* topView = top->view_;
    if (animated && topView && !Animation::isInstant())
        Animation::run(topView, "pos", QPoint(0, topView->height()), 0.3, std::move(finish));
    else
        finish();
}

bool ViewController::performSegue(const QString& identifier, const QVariant& sender) {
    const Storyboard::SegueRoute* route =
        Storyboard::segue(storyboardName_, storyboardIdentifier_, identifier);
    if (!route) {
        Log::line(QStringLiteral("segue: %1 has no segue \"%2\"").arg(describe(this), identifier));
        return false;
    }
    auto destination = Storyboard::instantiate(route->destinationSet, route->destinationIdentifier);
    if (!destination)
        return false;
    // The hook can fill in the destination before it is pushed or presented. Putting another
    // screen in segue.destination changes nothing, as the local pointer is used below. A false
    // result can still follow the hook, when there is no navigation stack or present() refuses.
    Segue segue{identifier, this, destination, sender};
    prepareForSegue(segue);
    if (route->kind == Storyboard::SegueKind::Push) {
        NavigationController* nav = navigationController();
        if (!nav) {
            Log::line(QStringLiteral("segue: %1 has no navigation stack for \"%2\"")
                          .arg(describe(this), identifier));
            return false;
        }
        nav->push(destination, true);
        return true;
    }
    return present(destination, true);
}

// A container gives the colour of its first visible child, down to the innermost screen. Window
// paints with this, and reading view_ directly means that painting never triggers a load.
QColor ViewController::backgroundColor() const {
    const std::vector<ViewController*> shown = visibleChildren();
    if (!shown.empty() && shown.front())
        return shown.front()->backgroundColor();
    if (!view_)
        return Qt::white;
    return view_->palette().color(view_->backgroundRole());
}

void ViewController::endEditing() {
    if (!view_)
        return;
    // Clearing the focus makes Qt report a focus change to no widget, on which Keyboard hides the
    // keyboard. Focus outside this root is left alone.
    if (QWidget* focused = QApplication::focusWidget(); focused && view_->isAncestorOf(focused))
        focused->clearFocus();
}

} // namespace platform
