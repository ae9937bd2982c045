/*
 * Builds the root page of a tab: a card with one tappable row per entry, or a picture with a short
 * text when there are no entries. A tap goes through openEntry, which makes the entry's screen
 * from its storyboard and identifier and pushes it on the navigation stack. The bar title and the
 * tab bar are set apart from the view, in the hooks below.
 */
#include "TabPlaceholderViewController.h"

#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "Storyboard.h"
#include "Style.h"
#include "Window.h"

using namespace platform;

void TabPlaceholderViewController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    if (!entries_.isEmpty()) {
        const int width = Window::kWidth - 2 * kuvo::form::kMargin;
        RoundedView* card =
            kuvo::form::card(root, QRect(kuvo::form::kMargin, 20, width,
                                         int(entries_.size()) * kuvo::form::kRowHeight));
        for (int i = 0; i < entries_.size(); ++i) {
            const int y = i * kuvo::form::kRowHeight;
            // The first row gets no separator, as the card's own edge is above it.
            if (i > 0)
                kuvo::form::separator(card, i);
            kuvo::form::label(card, QStringLiteral("entryLabel%1").arg(i), entries_[i].title,
                              QRect(16, y, width - 50, kuvo::form::kRowHeight), 16);
            kuvo::form::label(card, QStringLiteral("entryMore%1").arg(i), "›",
                              QRect(width - 30, y, 16, kuvo::form::kRowHeight), 20,
                              kuvo::form::kGrey, Qt::AlignCenter);
            // Made after the labels, so it lies over them and takes a click anywhere on the row.
            auto* tap = new Button(card);
            tap->setObjectName(entries_[i].identifier);
            tap->setAccessibleName(entries_[i].title);
            tap->setGeometry(0, y, width, kuvo::form::kRowHeight);
            // The row carries only its index, which openEntry checks against the list again.
            QObject::connect(tap, &QAbstractButton::clicked, tap, [this, i] { openEntry(i); });
        }
        setView(root);
        return;
    }
    makeImageView(root, "tip_no_info.png", QRect(146, 180, 98, 159));
    kuvo::form::label(root, "emptyTab", "暂无内容", QRect(0, 360, Window::kWidth, 24), 15,
                      kuvo::form::kGrey, Qt::AlignCenter);
    setView(root);
}

void TabPlaceholderViewController::openEntry(int index) {
    // A screen outside a navigation stack has nowhere to push to, so the tap does nothing.
    if (index < 0 || index >= entries_.size() || !navigationController())
        return;
    auto screen = Storyboard::instantiate(entries_[index].storyboard, entries_[index].identifier);
    if (screen)
        navigationController()->push(screen, true);
}

void TabPlaceholderViewController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, tabTitle_);
}

void TabPlaceholderViewController::viewWillAppear(bool animated) {
    SuperViewController::viewWillAppear(animated);
    KuvoGlobal::showTabBarOfVc(this);
}
