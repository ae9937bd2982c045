#pragma once

#include "NotificationCenter.h"
#include "TabBarController.h"

#include <QLabel>
#include <QStringList>

// The shell of the five tabs (Messages, Contacts, Home, Community, Personal) with the custom
// bar, 60 points high, and the unread badge of the Messages tab. Home is selected at start.
class SuperTabController : public platform::TabBarController {
public:
    SuperTabController();
    ~SuperTabController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void getVC();
    void getImagesName();
    void customTabBar();
    void defaultSelectVc();
    void selectVc(int tag);
    QWidget* btnWithTag(int tag) const;
    QWidget* labWithTag(int tag) const;
    void showTabBar();
    void hiddenTabBar();
    bool isTabBarShown() const;
    // The badge from the unread count of what the Messages tab lists (not groups or
    // discussions, which no screen of the app lists), on the calling thread.
    void showBadgeNum();
    // The "changeBadge" observer: counts on the posting thread, shows on the main thread.
    void changeBadgeNum();

    QWidget* badgeView() const;
    QLabel* numLab() const;
    platform::TabBar* customBar() const { return bar_; }

    static const QStringList& titles();

private:
    void applyBadge(int count);

    QStringList images_;
    QStringList selectedImages_;
    platform::TabBar* bar_ = nullptr;
    float buttonWidth_ = 0;
    // Set before the observation starts and never changed, so the posting thread may read it.
    std::weak_ptr<SuperTabController> self_;
    platform::ObservationToken badgeObservation_;
};
