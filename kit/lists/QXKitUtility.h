#pragma once

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <functional>
#include <optional>

// The kit's small helpers: the time texts of the lists and the chat bubbles, images from
// the kit's resource bundle, the network check and the voice-call flag.
class QXKitUtility {
public:
    // "HH:mm" today, "昨天 HH:mm" yesterday, else the date ("yyyy-MM-dd"); a time later than
    // today shows its date. Seconds since 1970, in the device's zone.
    static QString ConvertMessageTime(int64_t secs);
    // As ConvertMessageTime, but older days show "yyyy-MM-dd HH:mm".
    static QString ConvertChatMessageTime(int64_t secs);
    // "<resource path>/<bundle>/<name>.png" (a "<name>.svg" beside it is drawn at its declared
    // size); a null image when neither exists.
    static QImage imageNamed(const QString& name, const QString& bundle);
    // A 1 x 1 image filled with the colour.
    static QImage createImageWithColor(const QColor& color);
    // Whether the client library's reachability of the internet connection reports any
    // reachable kind.
    static bool netWorkAvailable();
    static void setVoipRunning(bool running);
    static bool getIsVoipRunningOrNot();

    // Test support: the clock and zone the time texts read (the layer's clock and the
    // system zone when unset).
    static void setTimeSource(std::function<QDateTime()> now,
                              std::optional<QTimeZone> zone = std::nullopt);
    static QTimeZone timeZone();
    static QDateTime now();
};

// The kit's resource bundle directory.
inline const QString kQexonBundle = QStringLiteral("Qexon.bundle");
