/*
 * Keeps a vector of screens, shows the last one under a navigation bar, and slides views when the
 * stack changes. push and popTo first change the stack and the parent links, then hand both
 * screens to replaceTop, which places the views, refills the bar and puts the slide between the
 * screens' begin and end appearance calls. pop and popToRoot go through popTo. contentRect derives
 * the screen's place from barHidden_ and the bar's translucency, so the layout and the slides
 * agree on it. The widgets are made in loadView; until then stack changes are only recorded.
 */
#include "NavigationController.h"

#include "Controls.h"
#include "Log.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace platform {

namespace {

class BackButton : public QAbstractButton {
public:
    explicit BackButton(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("返回"));
        setObjectName(QStringLiteral("navigationBack"));
        setCursor(Qt::PointingHandCursor);
        resize(70, 44);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ink = NavigationBar::appearance().tintColor;
        if (isDown())
            ink.setAlphaF(0.5f);
        QPen pen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        const qreal cy = height() / 2.0;
        // At height 44, cy is 22 and the arrow runs (20, 14), (12, 22), (20, 30); the text starts
        // 4 points to its right.
        p.drawPolyline(QPolygonF({QPointF(20, cy - 8), QPointF(12, cy), QPointF(20, cy + 8)}));
        p.setFont(Fonts::system(16));
        p.drawText(QRect(24, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// The stack's own widget: under a top screen that is moved off its place (lifted above the
// keyboard) it shows that screen's background colour, never the window's black.
class StackHost : public QWidget {
public:
    explicit StackHost(NavigationController* owner) : owner_(owner) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), owner_->backgroundColor());
    }

private:
    NavigationController* owner_;
};

} // namespace

NavigationBar::Appearance& NavigationBar::appearance() {
    static Appearance look;
    return look;
}

NavigationBar::NavigationBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navigationBar"));
}

QWidget* NavigationBar::backButton() {
    if (!back_) {
        auto* back = new BackButton(this);
        back->hide();
        QObject::connect(back, &QAbstractButton::clicked, this, &NavigationBar::backTapped);
        back_ = back;
    }
    return back_;
}

void NavigationBar::setTranslucent(bool translucent) {
    // An unchanged value returns early and spares the owner a relayout: translucencyChanged runs
    // layoutContent, which moves the top screen between y 64 and y 0.
    if (translucent == translucent_)
        return;
    translucent_ = translucent;
    update();
    emit translucencyChanged();
}

void NavigationBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Appearance& look = appearance();
    // Set before any drawing, so that it covers the image or colour and the shadow line alike.
    if (translucent_)
        p.setOpacity(0.92);
    const QPixmap image = backgroundImage();
    if (!image.isNull())
        p.drawPixmap(rect(), image);
    else
        p.fillRect(rect(), look.backgroundColor);
    if (look.showsShadow)
        p.fillRect(QRect(0, height() - 1, width(), 1), QColor(0, 0, 0, 40));
}

void NavigationBar::setBackgroundImage(const QPixmap& image) {
    backgroundImage_ = image;
    update();
}

QPixmap NavigationBar::backgroundImage() const {
    return backgroundImage_.isNull() ? appearance().backgroundImage : backgroundImage_;
}

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root) {
        attachChild(root.get());
        stack_.push_back(std::move(root));
    }
}

NavigationController::~NavigationController() {
    // The screens may outlive the stack (a pending reply holds them): their widgets stay theirs.
    for (auto& vc : stack_) {
        detachChild(vc.get());
        releaseWidgets(vc.get());
    }
}

void NavigationController::loadView() {
    auto* host = new StackHost(this);
    host->resize(Window::kWidth, Window::kHeight);
    // layoutContent and contentRect get the host through view(), so it must be set before either
    // runs.
    setView(host);
    bar_ = new NavigationBar(host);
    QObject::connect(bar_, &NavigationBar::backTapped, bar_, [this] { pop(true); });
    QObject::connect(bar_, &NavigationBar::translucencyChanged, bar_, [this] { layoutContent(); });
    if (ViewController* top = topViewController()) {
        QWidget* v = top->view();
        v->setParent(host);
        v->show();
    }
    layoutContent();
    updateNavigationBar();
    // Raised last: the top view was parented after the bar and, in translucent mode, would
    // otherwise cover it.
    bar_->raise();
}

NavigationBar* NavigationController::navigationBar() {
    // bar_ is null until loadView has run; asking for the view first makes sure it exists.
    view();
    return bar_;
}

ViewController* NavigationController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back().get();
}

std::vector<ViewController*> NavigationController::visibleChildren() const {
    if (ViewController* top = topViewController())
        return {top};
    return {};
}

QRect NavigationController::contentRect() const {
    QWidget* host = const_cast<NavigationController*>(this)->view();
    // Reads as (hidden or translucent) ? 0 : kHeight. In a host 844 high, an opaque bar gives top
    // 64 and height 780; a hidden or translucent one gives 0 and 844.
    const int top = barHidden_ || (bar_ && bar_->isTranslucent()) ? 0 : NavigationBar::kHeight;
    return QRect(0, top, host->width(), host->height() - top);
}

void NavigationController::layoutContent() {
    if (!bar_)
        return;
    QWidget* host = view();
    // A hidden bar is parked at y = -64, just above the host, so that an animated return has
    // somewhere to slide in from.
    bar_->setGeometry(0, barHidden_ ? -NavigationBar::kHeight : 0, host->width(),
                      NavigationBar::kHeight);
    bar_->setVisible(!barHidden_);
    if (ViewController* top = topViewController())
        top->view()->setGeometry(contentRect());
}

void NavigationController::updateNavigationBar() {
    if (!bar_)
        return;
    // Take back the previous screens' items; show the top screen's.
    const auto bars = bar_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QWidget* const back = bar_->hasBackButton() ? bar_->backButton() : nullptr;
    for (QWidget* w : bars)
        if (w != back && w->objectName() != QLatin1String("navigationTitle"))
            w->hide();
    QLabel* title = bar_->findChild<QLabel*>(QStringLiteral("navigationTitle"));
    if (!title) {
        title = new ElidedLabel(bar_);
        title->setObjectName(QStringLiteral("navigationTitle"));
        title->setAlignment(Qt::AlignCenter);
        title->setFont(Fonts::named(QStringLiteral("STHeitiSC-Medium"), 17));
        QPalette pal = title->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        title->setPalette(pal);
    }
    ViewController* top = topViewController();
    const int barTop = Window::kStatusBarHeight;
    const int rowHeight = NavigationBar::kHeight - barTop;
    title->hide();
    if (back)
        back->hide();
    if (!top)
        return;
    NavigationItem& item = top->navigationItem();
    if (QWidget* tv = item.titleView()) {
        // Qt hides a widget that changes its parent, so the items are shown explicitly once they
        // are placed.
        tv->setParent(bar_);
        // Centred in the 44-point row below the status bar: a title view 30 high lands at y = 20 +
        // (44 - 30) / 2 = 27.
        tv->move((bar_->width() - tv->width()) / 2, barTop + (rowHeight - tv->height()) / 2);
        tv->show();
    } else {
        title->setText(item.title);
        title->setGeometry(80, barTop, bar_->width() - 160, rowHeight);
        title->show();
    }
    if (QWidget* left = item.leftItem()) {
        left->setParent(bar_);
        left->move(8, barTop + (rowHeight - left->height()) / 2);
        left->show();
    } else if (stack_.size() > 1 && !item.hidesBackButton) {
        QWidget* back = bar_->backButton();
        back->move(0, barTop);
        back->show();
        back->raise();
    }
    if (QWidget* right = item.rightItem()) {
        right->setParent(bar_);
        right->move(bar_->width() - right->width() - 8, barTop + (rowHeight - right->height()) / 2);
        right->show();
    }
}

// `from` may be null (a push onto an empty stack); `to` must already be on top of the stack. In a
// pop, `from` has left stack_ and lives on through `keep`; in a push the stack itself still holds
// it.
void NavigationController::replaceTop(ViewController* from, ViewController* to, bool forward,
                                      bool animated,
                                      std::vector<std::shared_ptr<ViewController>> keep) {
    if (!isViewLoaded()) {
        return; // loadView shows whatever is on top then
    }
    QWidget* host = view();
    QWidget* newView = to->view(); // viewDidLoad first
    newView->setParent(host);
    newView->setGeometry(contentRect());
    newView->show();
    // A view newly parented to the host is stacked above its siblings, so the bar is lifted over
    // it again.
    bar_->raise();
    updateNavigationBar();
    // Read once and captured by finish, so that each begin call gets its matching end call even if
    // the stack itself leaves the screen during the slide.
    const bool onScreen = isAppearing();
    if (onScreen) {
        if (from)
            from->beginAppearanceTransition(false, animated);
        to->beginAppearanceTransition(true, animated);
    }
    // Held by finish, this keeps the controller alive until the slide is over. It requires that
    // the controller be owned by a shared_ptr.
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    // `from` may be on top again by the time a slide ends, for instance pushed back; its view must
    // then stay visible.
    auto finish = [self, from, to, onScreen, animated, keep = std::move(keep)] {
        // `keep` holds popped screens until their callbacks are done.
        if (from && from != self->topViewController() && from->isViewLoaded())
            from->view()->hide();
        if (onScreen) {
            if (from)
                from->endAppearanceTransition(animated);
            to->endAppearanceTransition(animated);
        }
        // Popped screens take their widgets with them (unless pushed back meanwhile).
        for (const auto& gone : keep)
            if (gone->parentViewController() != self.get())
                releaseWidgets(gone.get());
    };
    if (animated && from && !Animation::isInstant()) {
        const QRect area = contentRect();
        if (forward) {
            // A push starts the new view one width to the right, x = 390 in a host 390 wide, and
            // slides it over the old one.
            newView->move(area.width(), area.top());
            Animation::run(newView, "pos", area.topLeft(), Animation::kDefaultSeconds * 1.5,
                           std::move(finish));
        } else {
            QWidget* oldView = from->view();
            // In a pop the old view moves and uncovers the new one, which is already in place; so
            // it goes above that one, and the bar above both.
            oldView->raise();
            bar_->raise();
            Animation::run(oldView, "pos", QPoint(area.width(), area.top()),
                           Animation::kDefaultSeconds * 1.5, std::move(finish));
        }
    } else {
        finish();
    }
}

void NavigationController::push(std::shared_ptr<ViewController> screen, bool animated) {
    if (!screen)
        return;
    if (screen->parentViewController() || screen->presentingViewController()) {
        Log::line(QStringLiteral("push: refused, the screen is already placed"));
        return;
    }
    // Taken before push_back; afterwards topViewController() would return the new screen itself.
    ViewController* from = topViewController();
    attachChild(screen.get());
    stack_.push_back(screen);
    replaceTop(from, screen.get(), true, animated, {});
}

std::shared_ptr<ViewController> NavigationController::pop(bool animated) {
    if (stack_.size() < 2)
        return nullptr;
    auto popped = popTo(stack_[stack_.size() - 2].get(), animated);
    return popped.empty() ? nullptr : popped.front();
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popTo(ViewController* screen,
                                                                         bool animated) {
    auto it = std::find_if(stack_.begin(), stack_.end(),
                           [screen](const auto& vc) { return vc.get() == screen; });
    if (it == stack_.end() || it + 1 == stack_.end())
        return {};
    // [A, B, C, D] popped to B gives [C, D], lowest first; D, at the back, was the visible one.
    // These copies keep the screens alive while the stack drops them.
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
    stack_.erase(it + 1, stack_.end());
    // Detached before replaceTop, whose finish releases the widgets of screens that no longer name
    // this controller as their parent.
    for (auto& vc : popped)
        detachChild(vc.get());
    ViewController* from = popped.back().get();
    replaceTop(from, screen, false, animated, popped);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRoot(bool animated) {
    if (stack_.empty())
        return {};
    return popTo(stack_.front().get(), animated);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    if (hidden == barHidden_)
        return;
    barHidden_ = hidden;
    if (!bar_)
        return;
    ViewController* top = topViewController();
    const QRect content = contentRect();
    if (animated && !Animation::isInstant()) {
        bar_->show();
        // A second toggle can come before this slide ends; comparing with barHidden_ keeps an old
        // hide's callback from hiding a bar that has been asked for again.
        Animation::run(bar_, "pos", QPoint(0, hidden ? -NavigationBar::kHeight : 0),
                       Animation::kDefaultSeconds, [this, hidden] {
                           if (barHidden_ == hidden)
                               bar_->setVisible(!hidden);
                       });
        if (top)
            Animation::run(top->view(), "geometry", content, Animation::kDefaultSeconds);
    } else {
        layoutContent();
    }
}

} // namespace platform
