#pragma once

#include "LocationSource.h"

class QGeoPositionInfoSource;

namespace platform {

// The platform's own positioning: Qt Positioning's default source. Without one on the machine
// it stays silent and reports `failed` once when started.
class QtPositionSource : public LocationSource {
    Q_OBJECT
public:
    explicit QtPositionSource(QObject* parent = nullptr);
    ~QtPositionSource() override;

    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;
    bool isUpdating() const override { return m_updating; }
    bool hasBackend() const { return m_source != nullptr; }

private:
    QGeoPositionInfoSource* m_source = nullptr;
    bool m_updating = false;
};

} // namespace platform
