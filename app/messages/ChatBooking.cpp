// The chat screen's booking actions, their request step and automatic texts, the cancel
// warning, and the position upload while the ride is driving.
#include "ChatViewController.h"

void ChatViewController::reply(platform::Button* button) {
    (void)button;
}

void ChatViewController::replyRouteWithTag(int tag) {
    (void)tag;
}

void ChatViewController::getHttpRequestWithUrl(const QString& path, const QVariantMap& params) {
    (void)path;
    (void)params;
}

void ChatViewController::alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) {
    (void)alert;
    (void)index;
}

void ChatViewController::refreshChat() {}

void ChatViewController::initMapView() {}

void ChatViewController::beginUploadLocation() {}

void ChatViewController::uploadLocation() {}

void ChatViewController::uploadLocationToSevr() {}

void ChatViewController::enterBackGround() {}

void ChatViewController::stopUpdateLocation() {}

void ChatViewController::mapViewDidUpdateUserLocation(platform::MapView* mapView,
                                                      const platform::UserLocation& location,
                                                      bool updatingLocation) {
    (void)mapView;
    (void)location;
    (void)updatingLocation;
}
