#pragma once

#include "LocationSource.h"

#include <QByteArray>
#include <QTimer>
#include <vector>

namespace platform {

// Reads an NMEA 0183 track and replays its fixes, one per interval (a second unless told),
// then keeps the last. Only position sentences count: RMC with status "A" and GGA with a fix
// quality above 0, from any talker; sentences of the same moment make one fix. A sentence with a
// wrong checksum, missing fields or values out of range is skipped; so is every line that is no
// sentence at all.
class NmeaReplaySource : public LocationSource {
    Q_OBJECT
public:
    explicit NmeaReplaySource(QObject* parent = nullptr);

    // Reads the whole track; false (and `failed` reported) when the file cannot be read or
    // holds no fix.
    bool loadFile(const QString& path);
    void loadData(const QByteArray& nmea);
    int fixCount() const { return int(m_fixes.size()); }
    const std::vector<LocationFix>& fixes() const { return m_fixes; }

    void setInterval(int milliseconds) { m_timer.setInterval(milliseconds); }

    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;
    bool isUpdating() const override { return m_timer.isActive(); }

    // One sentence to a fix; none for anything that is not a valid position sentence.
    static std::optional<LocationFix> parseSentence(const QByteArray& line);

private:
    void step();

    std::vector<LocationFix> m_fixes;
    size_t m_next = 0;
    QTimer m_timer;
};

} // namespace platform
