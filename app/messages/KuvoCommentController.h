#pragma once

#include "BaseViewController.h"
#include "RouteIdTarget.h"

#include <QString>

class KuvoScrollView;

namespace platform {
class Button;
class TextView;
} // namespace platform

// The evaluation of a ride's partner: three criteria on a three-step scale and a free
// message, posted once with the ride's id; the screen leaves itself after a success.
class KuvoCommentController : public BaseViewController, public RouteIdTarget {
    KUVO_SCREEN_NAME(KuvoCommentController)
public:
    // The buttons' tags, by criterion, from the lowest value up: 4000-4002 punctuality,
    // 4003-4005 truthfulness, 4006-4008 comfort.
    static constexpr int kFirstTag = 4000;
    static constexpr int kLastTag = 4008;

    // The overall score: the integer mean of the three values, as a decimal text.
    static QString starFor(const QString& punctuality, const QString& really,
                           const QString& comfortable);

    void setRoute_id(const QString& routeId) override { route_id = routeId; }

    void loadView() override;
    void viewDidLoad() override;

    platform::Button* btnWithTag(int tag);
    void selectStatus(platform::Button* sender);
    void commitComment();
    void giveComment();

    void keyboardDidShow(const platform::Notification& notification) override;
    void keyboardDidHide(const platform::Notification& notification) override;
    void touchesBegan() override;

    QString route_id;
    QString punctuality;
    QString really;
    QString comfortable;
    QString star;
    platform::TextView* textView = nullptr;
    KuvoScrollView* scrollView = nullptr;

private:
    void initNav();
    void defaultStatus();
    // The page the user returns to after a success, told there that it went through.
    void showDoneOnScreenBelow();
};
