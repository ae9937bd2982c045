#pragma once

#include "NavigationController.h"

#include <QPointer>

// A screen whose view reaches up under its navigation bar while it is shown: the bar turns
// translucent as the screen appears and goes back as it was when the screen goes, so the
// screens below and those pushed later keep the bar they had. A pop lets go of the screen
// before it disappears, so the bar is kept here rather than asked of a stack that no longer
// holds the screen.
class TranslucentBar {
public:
    // On appearing: takes the bar of the screen's stack, remembering how it was.
    void take(platform::ViewController* screen) {
        platform::NavigationController* navigation = screen->navigationController();
        if (!navigation)
            return;
        platform::NavigationBar* bar = navigation->navigationBar();
        if (bar_ != bar) {
            bar_ = bar;
            wasTranslucent_ = bar->isTranslucent();
        }
        bar->setTranslucent(true);
    }
    // On disappearing: the bar as it was.
    void giveBack() {
        if (bar_)
            bar_->setTranslucent(wasTranslucent_);
        bar_.clear();
    }

private:
    QPointer<platform::NavigationBar> bar_;
    bool wasTranslucent_ = false;
};
