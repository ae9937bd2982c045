#pragma once
// What the ride screens hand back to the screens that opened them.

#include "Records.h"

#include <QString>
#include <QVariantMap>

class QLabel;

// The address search's answer: the picked place, typed "starting" or "destination".
class AddressDelegate {
public:
    virtual ~AddressDelegate() = default;
    virtual void showAddress(const KuvoAddress& address) = 0;
};

// The search options' answer: the options chosen, by their request keys.
class OptionDelegate {
public:
    virtual ~OptionDelegate() = default;
    virtual void changeOption(const QVariantMap& options) = 0;
};

// The car choice's and the brand list's answer: a display name and the model's id.
class ChangeBrandDelegate {
public:
    virtual ~ChangeBrandDelegate() = default;
    virtual void changeBrand(const QString& brand, const QString& brandId) = 0;
};

// The common routes list, used as a picker: the route the user took.
class SelectRouteDelegate {
public:
    virtual ~SelectRouteDelegate() = default;
    virtual void selectRoute(const CommenRouteModel& route) = 0;
};

// A screen below the brand list that takes a model chosen there without being its delegate:
// the car verification screen. Told to send the car at once, with the model's id.
class CarVerificationReceiver {
public:
    virtual ~CarVerificationReceiver() = default;
    virtual void setBackFlag(int backFlag) = 0;
    virtual void setCarBrandId(const QString& carBrandId) = 0;
};

// The other such screen: the common route editor, which keeps the model and shows its name
// in its car label.
class CarModelReceiver {
public:
    virtual ~CarModelReceiver() = default;
    virtual void setCarM(const KuvoCarbrandModel& model) = 0;
    virtual void setID(const QString& id) = 0;
    virtual QLabel* carType() const = 0;
};

// The common routes list as the publishing screen opens it: the role of the routes to list,
// the use (2: picking one for a new route) and the receiver of the pick.
class CommenRoutePicker {
public:
    virtual ~CommenRoutePicker() = default;
    virtual void setType(const QString& type) = 0;
    virtual void setFlag(int flag) = 0;
    virtual void setDelegate(SelectRouteDelegate* delegate) = 0;
};

// The route detail as the stroke lists open it: the route to show.
class RouteDetailTarget {
public:
    virtual ~RouteDetailTarget() = default;
    virtual void setModel(const KuvoCurrentRoute& model) = 0;
};
