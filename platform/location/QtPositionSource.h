#pragma once

#include "LocationSource.h"

#include <memory>

namespace platform {

namespace positioning {
class PositionBackend;
}

// The platform's own positioning: Qt Positioning's default source, from the positioning
// module that the first start opens (so that making this source, or the app-wide one, loads
// nothing). Without a source on the machine, or without the module, it stays silent and
// reports `failed` once when started.
class QtPositionSource : public LocationSource {
    Q_OBJECT
public:
    explicit QtPositionSource(QObject* parent = nullptr);
    ~QtPositionSource() override;

    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;
    bool isUpdating() const override { return m_updating; }
    // Known once started: whether the machine has a source.
    bool hasBackend() const { return m_backend != nullptr; }

    // Whether this process has loaded the positioning module.
    static bool moduleLoaded();

private:
    std::unique_ptr<positioning::PositionBackend> m_backend;
    bool m_tried = false;
    bool m_updating = false;
};

} // namespace platform
