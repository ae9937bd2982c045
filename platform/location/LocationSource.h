#pragma once

// Where the user's position comes from. One interface, three sources: the platform's own
// positioning (Qt Positioning's default source), a replay of an NMEA track file, and a scripted
// source that tests push fixes into. Every source reports on the main thread whether a fix
// moved: a fix at the same coordinate as the last one reports "not changed".

#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace platform {

struct LocationFix {
    double latitude = 0;
    double longitude = 0;
    double horizontalAccuracy = -1; // metres; negative when unknown
    QDateTime timestamp;
};

class LocationSource : public QObject {
    Q_OBJECT
public:
    ~LocationSource() override;

    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
    virtual bool isUpdating() const = 0;

    std::optional<LocationFix> lastFix() const { return m_last; }

    // The app-wide source map views use unless given another: the NMEA replay of the file that
    // KUVO_NMEA_TRACK names, else Qt Positioning's default source (which may never report
    // when the machine has none). Tests install a scripted one.
    static LocationSource* shared();
    // Replaces the app-wide source (nullptr goes back to the environment's choice on next use).
    static void setShared(std::unique_ptr<LocationSource> source);
    static std::unique_ptr<LocationSource> fromEnvironment();

signals:
    // `changed` is false when the fix sits exactly where the last one did.
    void locationUpdated(const platform::LocationFix& fix, bool changed);
    void failed(const QString& reason);

protected:
    explicit LocationSource(QObject* parent = nullptr);
    // Records the fix as the last one and reports it.
    void deliver(const LocationFix& fix);

private:
    std::optional<LocationFix> m_last;
};

// Pushes the fixes a test gives it, at once, while started.
class ScriptedLocationSource : public LocationSource {
    Q_OBJECT
public:
    explicit ScriptedLocationSource(QObject* parent = nullptr);
    void startUpdatingLocation() override { m_updating = true; }
    void stopUpdatingLocation() override { m_updating = false; }
    bool isUpdating() const override { return m_updating; }

    // Reports the fix (false, and nothing reported, while the source is stopped).
    bool push(const LocationFix& fix);
    bool push(double latitude, double longitude);

private:
    bool m_updating = false;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::LocationFix)
