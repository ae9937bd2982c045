#pragma once

#include "SuperViewController.h"

// The root of a tab whose screens the app does not have yet: its title over an empty page.
class TabPlaceholderViewController : public SuperViewController {
    KUVO_SCREEN_NAME(TabPlaceholderViewController)
public:
    explicit TabPlaceholderViewController(QString tabTitle) : tabTitle_(std::move(tabTitle)) {}
    void loadView() override;
    void setNavigationBarView() override;
    void viewWillAppear(bool animated) override;

private:
    QString tabTitle_;
};
