/*
 * Links the conversation to two map screens pushed on its navigation stack. A choice made in the
 * picker comes back through the delegate callback, which sends the location with its map picture
 * before the picker is popped. A place from a message must pass a coordinate check before a viewer
 * is built for it. With no navigation controller neither screen appears.
 */
#include "Log.h"
#include "NavigationController.h"
#include "QXChatViewController.h"
#include "QXLocationViewController.h"

#include <cmath>

// The screen's locations: the picker from the "+" panel, its result, and a tapped place.

void QXChatViewController::openLocationPicker(QWidget*) {
    locationPickerDataSource = std::make_shared<QXLocationPickerMKMapViewDataSource>();
    auto picker = std::make_shared<QXLocationPickerViewController>(locationPickerDataSource);
    picker->setDelegate(std::static_pointer_cast<QXChatViewController>(sharedFromThis()));
    if (platform::NavigationController* nav = navigationController())
        nav->push(picker, true);
}

void QXChatViewController::locationPickerDidSelectLocation(QXLocationPickerViewController* picker,
                                                           QXLocationCoordinate2D location,
                                                           const QString& locationName,
                                                           const QImage& mapScreenShot) {
    sendLBSMessage(mapScreenShot, location, locationName);
    platform::NavigationController* nav = navigationController();
    // Popped only while the picker is still on top: if the user has already gone back, this would
    // take away a different screen.
    if (nav && picker && nav->topViewController() == picker)
        nav->pop(true);
}

// The limits themselves are accepted: latitude 90 opens, 90.5 does not. The finiteness tests are
// needed because NaN compares false with everything and would slip through both range tests.
void QXChatViewController::openLocation(QXLocationCoordinate2D location,
                                        const QString& locationName) {
    // A peer's content decides these numbers: a map cannot show what is on no map.
    if (!std::isfinite(location.latitude) || !std::isfinite(location.longitude) ||
        std::abs(location.latitude) > 90 || std::abs(location.longitude) > 180) {
        platform::Log::line(QStringLiteral("chat: location (%1, %2) is no place on a map; not "
                                           "opened")
                                .arg(location.longitude)
                                .arg(location.latitude));
        return;
    }
    auto viewer = std::make_shared<QXLocationViewController>();
    viewer->location = location;
    viewer->locationName = locationName;
    if (platform::NavigationController* nav = navigationController())
        nav->push(viewer, true);
}
