#pragma once
// What the home screen hands to the screens it opens; those screens implement these.

#include "PersonPageTarget.h"
#include "Records.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

// The search options screen: its answer goes back to the home list.
class HomeOptionsTarget {
public:
    virtual ~HomeOptionsTarget() = default;
    virtual void setChangeOption(std::function<void(const QVariantMap&)> changeOption) = 0;
};

// The publishing screen: the role to publish as and the live current place (shared, so a
// reverse geocoding that lands later still reaches it).
class HomePublishTarget {
public:
    virtual ~HomePublishTarget() = default;
    virtual void setPublishType(const QString& publishType) = 0;
    virtual void setStarting(std::shared_ptr<KuvoAddress> starting) = 0;
};

// Another user's page, opened from a row: the user (UserInfoTarget) and the row's route.
class HomeDetailTarget : public UserInfoTarget {
public:
    virtual void setRoute(const KuvoCurrentRoute& route) = 0;
    virtual void setPreView(std::weak_ptr<class KuvoHomeViewController> preView) = 0;
};

// The promotional page.
class HomeAdTarget {
public:
    virtual ~HomeAdTarget() = default;
    virtual void setUrlStr(const QString& urlStr) = 0;
};
