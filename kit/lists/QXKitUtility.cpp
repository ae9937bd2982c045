/*
 * Small helpers for the chat screens: message times as text, images from the resource folder, a
 * network check and a call-running flag. Both time formatters go through timeText, which takes its
 * clock and zone from now() and timeZone(), so setTimeSource changes what they print. The override
 * pair is guarded by timeSourceLock, and the call flag is a lone atomic.
 */
#include "QXKitUtility.h"

#include "Paths.h"
#include "QXReachability.h"
#include "Timing.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>
#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> voipRunning{false};

std::mutex timeSourceLock;
std::function<QDateTime()> nowSource;
std::optional<QTimeZone> zoneOverride;

// Today "HH:mm", yesterday "昨天 HH:mm", any other day (a future one too) the older format.
QString timeText(int64_t secs, const QString& olderFormat) {
    // One zone serves both times, so their calendar days can be compared as text.
    const QTimeZone zone = QXKitUtility::timeZone();
    const QDateTime now = QXKitUtility::now().toTimeZone(zone);
    const QDateTime when = QDateTime::fromSecsSinceEpoch(secs, zone);
    const QString day = QStringLiteral("yyyy-MM-dd");
    const QString d = when.toString(day);
    QString format;
    if (d == now.toString(day))
        format = QStringLiteral("HH':'mm");
    else if (d == now.addSecs(-86400).toString(day))
        format = QStringLiteral("昨天' 'HH':'mm");
    else
        format = olderFormat;
    return when.toString(format);
}

} // namespace

QString QXKitUtility::ConvertMessageTime(int64_t secs) {
    return timeText(secs, QStringLiteral("yyyy-MM-dd"));
}

QString QXKitUtility::ConvertChatMessageTime(int64_t secs) {
    return timeText(secs, QStringLiteral("yyyy-MM-dd' 'HH':'mm"));
}

QImage QXKitUtility::imageNamed(const QString& name, const QString& bundle) {
    // Two dots anywhere in the name or bundle give a null image, even inside a plain name such as
    // "a..b".
    if (name.isEmpty() || name.contains(QLatin1String("..")) ||
        bundle.contains(QLatin1String("..")))
        return {};
    const QDir folder(QDir(platform::Paths::resourcePath()).filePath(bundle));
    const QString png = folder.filePath(QStringLiteral("%1.png").arg(name));
    // A PNG wins over an SVG of the same name. If it exists but can't be read, the result is a
    // null image and the SVG is not tried.
    if (QFileInfo(png).isFile())
        return QImage(png);
    const QString svg = folder.filePath(name + QStringLiteral(".svg"));
    if (!QFileInfo(svg).isFile())
        return {};
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, which would show through wherever the SVG paints
    // nothing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

QImage QXKitUtility::createImageWithColor(const QColor& color) {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

bool QXKitUtility::netWorkAvailable() {
    auto reachability = QXReachability::reachabilityForInternetConnection();
    // A null reachability object counts as no network.
    return reachability && reachability->currentReachabilityStatus() != QXNotReachable;
}

void QXKitUtility::setVoipRunning(bool running) {
    voipRunning = running;
}

bool QXKitUtility::getIsVoipRunningOrNot() {
    return voipRunning.load();
}

void QXKitUtility::setTimeSource(std::function<QDateTime()> now, std::optional<QTimeZone> zone) {
    std::lock_guard hold(timeSourceLock);
    // Both values are replaced together; an empty function or nullopt brings back the platform
    // clock or the system zone.
    nowSource = std::move(now);
    zoneOverride = std::move(zone);
}

QTimeZone QXKitUtility::timeZone() {
    std::lock_guard hold(timeSourceLock);
    return zoneOverride ? *zoneOverride : QTimeZone::systemTimeZone();
}

QDateTime QXKitUtility::now() {
    std::function<QDateTime()> source;
    {
        std::lock_guard hold(timeSourceLock);
        // Copied out so the source runs unlocked and may itself call timeZone() or
        // setTimeSource().
        source = nowSource;
    }
    return source ? source() : platform::Clock::now();
}
