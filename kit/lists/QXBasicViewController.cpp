/*
 * Gives the kit's screens their white view, the way back by a right swipe, and the title in the
 * navigation bar. The subclass styles its bar before viewDidLoad adds the swipe, and the
 * recognizer is attached to the view that loadView made. The swipe ends in returnAction, which
 * works through the navigation controller holding the screen.
 */
#include "QXBasicViewController.h"

#include "NavigationController.h"
#include "Overlays.h"
#include "Style.h"
#include "Window.h"

#include <QLabel>

QXBasicViewController::QXBasicViewController() = default;
QXBasicViewController::~QXBasicViewController() = default;

void QXBasicViewController::loadView() {
    auto* root = new QWidget;
    platform::setBackgroundColor(root, Qt::white);
    root->resize(platform::Window::kWidth, platform::Window::kHeight);
    setView(root);
}

void QXBasicViewController::viewDidLoad() {
    configureNavigationBar();
    addSwipeRecognizer();
}

void QXBasicViewController::addSwipeRecognizer() {
    auto* swipe = new platform::SwipeGestureRecognizer(view());
    swipe->setObjectName(QStringLiteral("swipeRecognizer"));
    swipe->setDirection(platform::SwipeGestureRecognizer::Direction::Right);
    // The recogniser lives in this screen's view: the screen outlives it.
    swipe->action = [this](platform::GestureRecognizer*) { returnAction(); };
    swipe_ = swipe;
}

void QXBasicViewController::returnAction() {
    platform::NavigationController* nav = navigationController();
    // A screen outside a stack, or alone on it, stays: with one controller the swipe does nothing,
    // with two it pops back to the first.
    if (!nav || nav->viewControllers().size() <= 1)
        return;
    // The pop may drop the stack's hold on this screen: keep it until the call returns.
    auto keep = sharedFromThis();
    nav->pop(true);
}

void QXBasicViewController::setNavigationTitle(const std::optional<QString>& title,
                                               const QColor& textColor) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText); // often a peer's or a group's name
    label->setGeometry(0, 0, 100, 44);
    label->setFont(platform::Fonts::system(18));
    label->setAlignment(Qt::AlignCenter);
    platform::setTextColor(label, textColor);
    platform::setTag(label, 1000);
    // Without a title the blank label is still installed as the title view.
    if (title)
        label->setText(*title);
    navigationItem().setTitleView(label);
}

void QXBasicViewController::showToast(const QString& text) {
    platform::Toast::show(view(), text);
}
