/*
 * Turns NMEA text into a list of fixes and plays them back on a timer. loadData() parses the whole
 * track up front, merging sentences of the same time, and step() then delivers one stored fix per
 * tick through the base class. Load a track before starting: a start with no fixes does nothing.
 * The read position m_next survives a stop, so the next start goes on where the replay left off.
 */
#include "NmeaReplaySource.h"

#include <QFile>
#include <QList>
#include <cmath>

namespace platform {

namespace {

// "ddmm.mmmm" or "dddmm.mmmm" with its hemisphere; none when malformed or out of range.
std::optional<double> degrees(const QByteArray& value, const QByteArray& hemisphere,
                              int degreeDigits, double limit) {
    const int dot = value.indexOf('.');
    const int integerDigits = dot < 0 ? int(value.size()) : dot;
    // Two digits of whole minutes follow the degrees. "4807.038" with "N" and two degree digits
    // has four digits before the dot and gives 48 + 7.038 / 60 = 48.1173.
    if (integerDigits != degreeDigits + 2)
        return std::nullopt;
    for (int i = 0; i < value.size(); ++i)
        if (i != dot && (value[i] < '0' || value[i] > '9'))
            return std::nullopt;
    bool okDegrees = false, okMinutes = false;
    const double whole = value.left(degreeDigits).toDouble(&okDegrees);
    const double minutes = value.mid(degreeDigits).toDouble(&okMinutes);
    if (!okDegrees || !okMinutes || minutes >= 60)
        return std::nullopt;
    double result = whole + minutes / 60.0;
    if (result > limit)
        return std::nullopt;
    if (hemisphere == "S" || hemisphere == "W")
        result = -result;
    else if (hemisphere != "N" && hemisphere != "E")
        return std::nullopt;
    return result;
}

// "hhmmss[.ss]" of today (UTC); invalid when malformed.
QDateTime utcTime(const QByteArray& value, const QByteArray& date = {}) {
    if (value.size() < 6)
        return {};
    // A fraction of a second is cut off, so timestamps hold whole seconds.
    const QTime time = QTime::fromString(QString::fromLatin1(value.left(6)), "HHmmss");
    if (!time.isValid())
        return {};
    QDate day = QDate::currentDate();
    if (date.size() == 6) {
        const QDate parsed = QDate::fromString(QString::fromLatin1(date), "ddMMyy");
        // Qt reads a two-digit year as 19yy: "24" becomes 1924 and is moved to 2024, while "94"
        // stays 1994.
        if (parsed.isValid())
            day = parsed.addYears(parsed.year() < 1970 ? 100 : 0);
    }
    return QDateTime(day, time, Qt::UTC);
}

} // namespace

NmeaReplaySource::NmeaReplaySource(QObject* parent) : LocationSource(parent) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &NmeaReplaySource::step);
}

bool NmeaReplaySource::loadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_fixes.clear();
        emit failed(
            QStringLiteral("cannot read the NMEA track %1: %2").arg(path, file.errorString()));
        return false;
    }
    // A failure to open and a track without positions both leave the list empty, so a later start
    // has nothing to replay.
    loadData(file.readAll());
    if (m_fixes.empty()) {
        emit failed(QStringLiteral("the NMEA track %1 holds no position").arg(path));
        return false;
    }
    return true;
}

void NmeaReplaySource::loadData(const QByteArray& nmea) {
    m_fixes.clear();
    m_next = 0;
    for (const QByteArray& line : nmea.split('\n')) {
        // Trimming removes the carriage return that CRLF line ends leave after the split.
        auto fix = parseSentence(line.trimmed());
        if (!fix)
            continue;
        // A receiver reports each moment in several sentences (RMC, GGA): one fix per moment,
        // with the accuracy that only some of them carry.
        if (!m_fixes.empty() && fix->timestamp.isValid() &&
            m_fixes.back().timestamp.time() == fix->timestamp.time()) {
            // The later sentence gives up its position and passes on just its accuracy, when it
            // has one. Times are compared without dates because GGA carries none.
            if (fix->horizontalAccuracy > 0)
                m_fixes.back().horizontalAccuracy = fix->horizontalAccuracy;
            continue;
        }
        m_fixes.push_back(*fix);
    }
}

std::optional<LocationFix> NmeaReplaySource::parseSentence(const QByteArray& line) {
    if (line.size() < 7 || line.size() > 120 || line[0] != '$')
        return std::nullopt;
    QByteArray body = line.mid(1);
    const int star = body.lastIndexOf('*');
    // The checksum is optional, but one that is present must be two hex digits equal to the XOR of
    // the characters between "$" and "*". For the characters "AB" that is 0x41 ^ 0x42, written
    // "03".
    if (star >= 0) {
        const QByteArray given = body.mid(star + 1);
        body.truncate(star);
        bool ok = false;
        const uint expected = given.toUInt(&ok, 16);
        if (given.size() != 2 || !ok)
            return std::nullopt;
        uint sum = 0;
        for (char c : body)
            sum ^= uchar(c);
        if (sum != expected)
            return std::nullopt;
    }
    const QList<QByteArray> f = body.split(',');
    // Two characters of talker and three of sentence type: "GPRMC" and "GNRMC" both count as RMC.
    if (f[0].size() != 5)
        return std::nullopt;
    const QByteArray type = f[0].mid(2);
    LocationFix fix;
    std::optional<double> latitude, longitude;
    if (type == "RMC") {
        // The field count is checked first so that the date in f[9] can be read; GGA below needs
        // f[8] in the same way.
        if (f.size() < 10 || f[2] != "A")
            return std::nullopt;
        latitude = degrees(f[3], f[4], 2, 90);
        longitude = degrees(f[5], f[6], 3, 180);
        fix.timestamp = utcTime(f[1], f[9]);
    } else if (type == "GGA") {
        if (f.size() < 9 || f[6].isEmpty() || f[6] == "0")
            return std::nullopt;
        latitude = degrees(f[2], f[3], 2, 90);
        longitude = degrees(f[4], f[5], 3, 180);
        fix.timestamp = utcTime(f[1]);
        bool ok = false;
        // A dilution of 0.9 gives 4.5 metres. An empty or unreadable field leaves the accuracy at
        // -1, unknown.
        const double hdop = f[8].toDouble(&ok);
        // A usual receiver's error is about five metres per unit of dilution.
        if (ok && hdop > 0 && std::isfinite(hdop))
            fix.horizontalAccuracy = hdop * 5;
    } else {
        return std::nullopt;
    }
    if (!latitude || !longitude)
        return std::nullopt;
    fix.latitude = *latitude;
    fix.longitude = *longitude;
    return fix;
}

void NmeaReplaySource::startUpdatingLocation() {
    if (m_fixes.empty() || m_timer.isActive())
        return;
    // The first fix comes at once, from the event loop, as a device's first fix would.
    QTimer::singleShot(0, this, [this] {
        if (m_timer.isActive())
            step();
    });
    // The call queued above runs after this line, so it finds the timer active unless a stop came
    // first.
    m_timer.start();
}

void NmeaReplaySource::stopUpdatingLocation() {
    m_timer.stop();
}

void NmeaReplaySource::step() {
    // The timer runs for one more interval after the last fix, and isUpdating() turns false here.
    if (m_next >= m_fixes.size()) {
        m_timer.stop(); // the track is over: the last fix stays
        return;
    }
    deliver(m_fixes[m_next++]);
}

} // namespace platform
