#include "QtPositionSource.h"

#include <QGeoPositionInfoSource>

namespace platform {

QtPositionSource::QtPositionSource(QObject* parent)
    : LocationSource(parent), m_source(QGeoPositionInfoSource::createDefaultSource(this)) {
    if (!m_source)
        return;
    connect(m_source, &QGeoPositionInfoSource::positionUpdated, this,
            [this](const QGeoPositionInfo& info) {
                if (!info.isValid() || !info.coordinate().isValid())
                    return;
                LocationFix fix;
                fix.latitude = info.coordinate().latitude();
                fix.longitude = info.coordinate().longitude();
                fix.timestamp = info.timestamp();
                if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy))
                    fix.horizontalAccuracy = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
                deliver(fix);
            });
    connect(m_source, &QGeoPositionInfoSource::errorOccurred, this,
            [this](QGeoPositionInfoSource::Error error) {
                emit failed(QStringLiteral("positioning error %1").arg(int(error)));
            });
}

QtPositionSource::~QtPositionSource() = default;

void QtPositionSource::startUpdatingLocation() {
    if (m_updating)
        return;
    m_updating = true;
    if (!m_source) {
        emit failed(QStringLiteral("no positioning source on this machine"));
        return;
    }
    m_source->startUpdates();
}

void QtPositionSource::stopUpdatingLocation() {
    if (!m_updating)
        return;
    m_updating = false;
    if (m_source)
        m_source->stopUpdates();
}

} // namespace platform
