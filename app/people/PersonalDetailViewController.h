#pragma once

#include "HomeLinks.h"
#include "Records.h"
#include "SuperViewController.h"

#include <memory>

class KuvoHomeViewController;

// Another user's page, as far as the home list needs it for now: the shown route and its
// publisher, and a button that books the route.
class PersonalDetailViewController : public SuperViewController, public HomeDetailTarget {
    KUVO_SCREEN_NAME(PersonalDetailViewController)
public:
    KuvoCurrentRoute route;
    KuvoUserModles userInfo;
    std::weak_ptr<KuvoHomeViewController> preView;

    void setRoute(const KuvoCurrentRoute& r) override { route = r; }
    void setUserInfo(const KuvoUserModles& user) override { userInfo = user; }
    void setPreView(std::weak_ptr<KuvoHomeViewController> screen) override {
        preView = std::move(screen);
    }

    // "route/answer" for the shown route; a 200 makes the home list reload when it shows again.
    void bookRoute();
    // The publisher's published routes: the common routes list for the publisher.
    void showAllRoute();

    void loadView() override;
    void setNavigationBarView() override;
};
