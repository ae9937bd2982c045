/*
 * Posts the position held in KuvoGlobal, once when started and then on a repeating timer. Nothing
 * is measured here, so each upload sends the coordinates stored at that moment.
 */
#include "PositionUploader.h"

#include "KuvoGlobal.h"
#include "Records.h"
#include "Signature.h"
#include "SignedRequestManager.h"

PositionUploader& PositionUploader::shared() {
    static PositionUploader uploader;
    return uploader;
}

bool PositionUploader::start() {
    if (timer_.isActive())
        return false;
    uploadLocation();
    // Keeping the timer in the member is what lets the isActive() check above turn away a second
    // start.
    timer_ = platform::Timers::every(&context_, kPeriodMs, [] { uploadLocation(); });
    return true;
}

void PositionUploader::uploadLocation() {
    const KuvoGlobal& global = KuvoGlobal::sharedKuvo();
    const QVariantMap parameters{{"last_lng", global.kuvoLng}, {"last_lat", global.kuvoLat}};
    SignedRequestManager::POST(
        SignedRequestManager::urlForPath("location/save"), kuvo::requestSignature(parameters),
        KuvoUserModles::sharedUseInfo().token, parameters,
        [](const SignedRequestManager::Operation&, const QVariant&) {},
        [](const SignedRequestManager::Operation&, const platform::HttpError&) {});
}
