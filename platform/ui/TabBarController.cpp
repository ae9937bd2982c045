/*
 * Shows one of several child controllers at a time, and draws the bar of buttons that picks among
 * them. A tab's view is asked for when the tab is selected in a loaded controller, and is hidden,
 * not destroyed, when another takes its place. A tap on the bar only calls onTap; the handler has
 * to pass the choice on to the controller and to the bar's own highlight.
 */
#include "TabBarController.h"

#include "Controls.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

namespace platform {

TabBarController::~TabBarController() {
    // The tabs may outlive the controller (a pending reply holds them): their widgets stay theirs.
    for (auto& vc : tabs_) {
        detachChild(vc.get());
        releaseWidgets(vc.get());
    }
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> screens,
                                          int selected) {
    ViewController* old = selectedViewController();
    const bool onScreen = isAppearing() && isViewLoaded();
    if (onScreen && old)
        old->beginAppearanceTransition(false, false);
    for (auto& vc : tabs_) {
        detachChild(vc.get());
        releaseWidgets(vc.get());
    }
    // Keeps the old tabs alive until this function returns, because old is a raw pointer into them
    // and still gets its endAppearanceTransition below.
    auto keep = std::move(tabs_);
    tabs_ = std::move(screens);
    for (auto& vc : tabs_)
        attachChild(vc.get());
    // With no selection left, setSelectedIndex cannot mistake the new index for the current one
    // and return early, and it finds no previous tab to send a second disappearance to.
    selected_ = -1;
    if (onScreen && old)
        old->endAppearanceTransition(false);
    // A start index out of range falls back to the first tab: with three tabs, 5 or -1 selects 0.
    // An empty list leaves the selection at -1.
    if (!tabs_.empty())
        setSelectedIndex(selected >= 0 && selected < int(tabs_.size()) ? selected : 0);
}

ViewController* TabBarController::selectedViewController() const {
    return selected_ >= 0 && selected_ < int(tabs_.size()) ? tabs_[selected_].get() : nullptr;
}

std::vector<ViewController*> TabBarController::visibleChildren() const {
    if (ViewController* vc = selectedViewController())
        return {vc};
    return {};
}

void TabBarController::loadView() {
    auto* host = new QWidget;
    host->resize(Window::kWidth, Window::kHeight);
    setView(host);
    // Puts in the tab that was chosen before the view existed, when setSelectedIndex could only
    // store the index.
    if (ViewController* vc = selectedViewController()) {
        QWidget* v = vc->view();
        v->setParent(host);
        v->setGeometry(host->rect());
        v->show();
    }
}

void TabBarController::setSelectedIndex(int index) {
    if (index < 0 || index >= int(tabs_.size()) || index == selected_)
        return;
    ViewController* from = selectedViewController();
    ViewController* to = tabs_[index].get();
    // Stored before the loaded check, so an early choice is kept for loadView; going on to view()
    // would force the load.
    selected_ = index;
    if (!isViewLoaded())
        return;
    QWidget* host = view();
    QWidget* newView = to->view(); // viewDidLoad first
    newView->setParent(host);
    newView->setGeometry(host->rect());
    const bool onScreen = isAppearing();
    // Both begin calls come before the widgets are swapped and both end calls after, so each
    // transition brackets the real change. Off screen, the swap happens without them.
    if (onScreen) {
        if (from)
            from->beginAppearanceTransition(false, false);
        to->beginAppearanceTransition(true, false);
    }
    newView->show();
    newView->lower(); // the app's own bar stays above the screens
    if (from && from->isViewLoaded())
        from->view()->hide();
    if (onScreen) {
        if (from)
            from->endAppearanceTransition(false);
        to->endAppearanceTransition(false);
    }
}

TabBar::TabBar(const QList<Item>& items, QWidget* parent, const Style& style)
    : QWidget(parent), style_(style) {
    setObjectName(QStringLiteral("tabBar"));
    const int width = parent ? parent->width() : Window::kWidth;
    const int parentHeight = parent ? parent->height() : Window::kHeight;
    setGeometry(0, parentHeight - kHeight, width, kHeight);

    auto* shadow = new QLabel(this);
    shadow->setGeometry(0, 0, width, 10);
    shadow->setPixmap(Images::named(style_.shadowImage));
    shadow->setScaledContents(true);
    auto* background = new QWidget(this);
    background->setGeometry(0, 10, width, 50);
    background->setAutoFillBackground(true);
    QPalette bp = background->palette();
    bp.setColor(QPalette::Window, style_.background);
    background->setPalette(bp);
    auto* hairline = new QWidget(this);
    hairline->setGeometry(0, 11, width, 1);
    hairline->setAutoFillBackground(true);
    hairline->setPalette(bp);

    // An empty list counts as one tab, which keeps the division below valid.
    const int n = std::max<qsizetype>(1, items.size());
    const qreal w = qreal(width) / n;
    // Leaves about 30 pixels for the image: a bar 390 wide with four tabs has w = 97.5, so the
    // inset is 33 and a button 97 wide keeps 31. Each x is truncated from i * w (0, 97, 195, 292),
    // so rounding errors do not add up along the bar.
    const int inset = int((w - 30) / 2);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new Button(this);
        button->setGeometry(int(i * w), 15, int(w), 30);
        button->setImageInsets(QMargins(inset, 0, inset, 0));
        button->setImage(Images::named(items[i].image), Button::Normal);
        button->setImage(Images::named(items[i].selectedImage), Button::Selected);
        setTag(button, 2000 + i);
        // onTap is looked up at the tap, so it may be set or replaced after construction.
        QObject::connect(button, &Button::clicked, this, [this, i] {
            if (onTap)
                onTap(i);
        });
        buttons_ << button;

        auto* label = new QLabel(items[i].title, this);
        label->setGeometry(int(i * w), 43, int(w), 10);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(Fonts::named(QStringLiteral("HelveticaNeue"), 10));
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, style_.title);
        label->setPalette(lp);
        setTag(label, 3000 + i);
        labels_ << label;
    }

    badge_ = new RoundedView(this);
    badge_->setObjectName(QStringLiteral("tabBadge"));
    static_cast<RoundedView*>(badge_)->setColor(style_.badge);
    static_cast<RoundedView*>(badge_)->setCornerRadius(8);
    // Placed on the first tab, starting 9 pixels left of its image's right edge: with w = 97.5
    // that edge is at 63.75, and x becomes 54.
    badge_->setGeometry(int(w - (w - 30) / 2 - 9), 14, 16, 17);
    auto* badgeImage = new QLabel(badge_);
    badgeImage->setGeometry(0, 0, 16, 17);
    badgeImage->setPixmap(Images::named(style_.badgeImage));
    badgeImage->setScaledContents(true);
    badgeLabel_ = new QLabel(badge_);
    badgeLabel_->setObjectName(QStringLiteral("tabBadgeNumber"));
    badgeLabel_->setGeometry(0, 4, 16, 10);
    badgeLabel_->setAlignment(Qt::AlignCenter);
    badgeLabel_->setFont(Fonts::named(QStringLiteral("HelveticaNeue"), 10));
    QPalette np = badgeLabel_->palette();
    np.setColor(QPalette::WindowText, Qt::white);
    badgeLabel_->setPalette(np);
    badge_->hide();
    badge_->raise();
}

Button* TabBar::button(int index) const {
    return index >= 0 && index < buttons_.size() ? buttons_[index] : nullptr;
}

QLabel* TabBar::label(int index) const {
    return index >= 0 && index < labels_.size() ? labels_[index] : nullptr;
}

// An index outside the list, such as -1, takes the highlight off every tab. Buttons and labels are
// paired by position, as the constructor appends them.
void TabBar::setSelectedIndex(int index) {
    selected_ = index;
    for (int i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setSelected(i == index);
        QPalette lp = labels_[i]->palette();
        lp.setColor(QPalette::WindowText, i == index ? style_.selectedTitle : style_.title);
        labels_[i]->setPalette(lp);
    }
}

void TabBar::setShown(bool shown, bool animated) {
    if (shown == shown_)
        return;
    shown_ = shown;
    // Hiding slides the bar one full width to the left, from x = 0 to -390 for a bar 390 wide; the
    // widget is not hidden in Qt's sense. shown_ already holds the new state during the slide, so
    // repeating the call does nothing.
    const QPoint target(shown ? 0 : -width(), y());
    if (animated)
        Animation::run(this, "pos", target, 0.27);
    else
        move(target);
}

} // namespace platform
