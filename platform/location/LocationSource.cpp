/*
 * Holds the app-wide location source and the common step by which a source reports a fix. The
 * source is chosen from the environment when shared() first finds the slot empty, and stays until
 * setShared() replaces it or the application object deletes it.
 */
#include "LocationSource.h"

#include "NmeaReplaySource.h"
#include "QtPositionSource.h"

#include <QCoreApplication>
#include <QPointer>

namespace platform {

namespace {

// The app-wide source belongs to the application object, so it goes before Qt's own teardown.
QPointer<LocationSource>& sharedSlot() {
    static QPointer<LocationSource> source;
    return source;
}

// Takes ownership of a released pointer by giving it the application as parent. With no
// application object yet, the source stays without a parent until setShared() deletes it.
void adopt(LocationSource* source) {
    sharedSlot() = source;
    if (source && QCoreApplication::instance())
        source->setParent(QCoreApplication::instance());
}

} // namespace

LocationSource::LocationSource(QObject* parent) : QObject(parent) {
    qRegisterMetaType<platform::LocationFix>();
}

LocationSource::~LocationSource() = default;

void LocationSource::deliver(const LocationFix& fix) {
    // Compared before m_last is overwritten. The first fix counts as changed; a new time or
    // accuracy alone does not.
    const bool changed =
        !m_last || m_last->latitude != fix.latitude || m_last->longitude != fix.longitude;
    m_last = fix;
    emit locationUpdated(fix, changed);
}

LocationSource* LocationSource::shared() {
    if (!sharedSlot())
        adopt(fromEnvironment().release());
    return sharedSlot();
}

void LocationSource::setShared(std::unique_ptr<LocationSource> source) {
    // Deleting clears the QPointer and ends the old source's connections; raw pointers obtained
    // earlier from shared() dangle from here on.
    delete sharedSlot().data();
    adopt(source.release());
}

std::unique_ptr<LocationSource> LocationSource::fromEnvironment() {
    const QString track = qEnvironmentVariable("KUVO_NMEA_TRACK");
    if (!track.isEmpty()) {
        auto replay = std::make_unique<NmeaReplaySource>();
        // Nobody listens yet: the reason goes to the log.
        connect(replay.get(), &LocationSource::failed,
                [](const QString& reason) { qWarning("location: %s", qPrintable(reason)); });
        replay->loadFile(track);
        return replay;
    }
    return std::make_unique<QtPositionSource>();
}

ScriptedLocationSource::ScriptedLocationSource(QObject* parent) : LocationSource(parent) {}

bool ScriptedLocationSource::push(const LocationFix& fix) {
    if (!m_updating)
        return false;
    deliver(fix);
    return true;
}

bool ScriptedLocationSource::push(double latitude, double longitude) {
    LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    fix.horizontalAccuracy = 10;
    fix.timestamp = QDateTime::currentDateTimeUtc();
    return push(fix);
}

} // namespace platform
