#include "TileSource.h"

#include "Dispatch.h"
#include "HttpPlaceSearch.h"
#include "ImageLoader.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QReadWriteLock>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstdio>
#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

int g_retryAfterMs = 30000;
int g_tileTimeoutMs = 15000;
constexpr int MaxInFlight = 8;
constexpr size_t MaxWaiting = 64;
// Fetched tiles not yet on the disk: past this the next ones are not kept (only fetched again
// when seen next time), so a disk that cannot keep up never holds their bytes in memory.
constexpr qint64 MaxBytesToWrite = 16 * 1024 * 1024;

// Tiles are kept on the disk by a writer of their own, one file after the other, so that
// making files never holds a thread the next tiles' decoding needs.
struct CacheWriter : QThreadPool {
    CacheWriter() { setMaxThreadCount(1); }
    // At the process's end, the writes handed to it finish before what they use is gone.
    ~CacheWriter() override { waitForDone(); }
    // The folders this process has made for tiles; only the writer's one thread reads or
    // fills it. Held here, not on its own, so that it outlives the last write.
    QSet<QString> foldersMade;
};
CacheWriter& cacheWriter() {
    static CacheWriter pool;
    return pool;
}
std::atomic<qint64> g_bytesToWrite{0};
// Held by tests (writes wait meanwhile), read by each write.
QReadWriteLock g_writesHeld;

QSet<QString>& foldersMade() {
    return cacheWriter().foldersMade;
}

// A tile on the disk is a copy of what the server keeps, so it is written without waiting for
// the disk to confirm it: a file cut short by a crash fails to decode and is fetched again.
// It appears under its name only once whole (written aside, then renamed over), and its
// folders are made once, not for every tile; should they be removed meanwhile (the caches
// cleared), they are made again.
bool writeCacheFile(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).path();
    const QString aside = path + QStringLiteral(".part");
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(aside);
    const auto open = [&] {
        return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly);
    };
    if (!foldersMade().contains(folder) || !open()) {
        foldersMade().remove(folder);
        if (!Paths::makePrivateFolder(folder))
            return false;
        foldersMade().insert(folder);
        QFile::remove(aside); // left by a write that never finished
        if (!open())
            return false;
    }
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    if (!written || file.error() != QFileDevice::NoError ||
        std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) !=
            0) {
        QFile::remove(aside);
        return false;
    }
    return true;
}

void keepOnDisk(const QString& path, const QByteArray& bytes) {
    if (g_bytesToWrite.fetch_add(bytes.size()) + bytes.size() > MaxBytesToWrite) {
        g_bytesToWrite -= bytes.size();
        return;
    }
    cacheWriter().start([path, bytes] {
#ifdef Q_OS_LINUX
        // The disk can wait for what the screen needs: the writer runs only on a CPU that has
        // nothing else to do (or, where that is refused, at a lower priority).
        static thread_local const bool yields = [] {
            sched_param idle{};
            return pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle) == 0 ||
                   setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10) == 0;
        }();
        Q_UNUSED(yields);
#endif
        {
            QReadLocker held(&g_writesHeld);
            writeCacheFile(path, bytes);
        }
        g_bytesToWrite -= bytes.size();
    });
}

} // namespace

TileSource::TileSource(QString urlTemplate, QString cacheDirectory, QObject* parent)
    : QObject(parent), m_template(std::move(urlTemplate)),
      m_attribution(QStringLiteral("地图数据 © OpenStreetMap 贡献者")) {
    if (isConfigured()) {
        // One folder per server, so tiles of two servers never mix.
        const QByteArray server =
            QCryptographicHash::hash(m_template.toUtf8(), QCryptographicHash::Sha1)
                .toHex()
                .left(12);
        m_cacheDirectory = cacheDirectory + QLatin1Char('/') + QString::fromLatin1(server);
        m_network = new QNetworkAccessManager(this);
    }
}

TileSource::~TileSource() = default;

TileSource* TileSource::shared() {
    static TileSource* source = [] {
        auto* s = new TileSource(qEnvironmentVariable("KUVO_TILE_URL"),
                                 Paths::appDataLocation() + QStringLiteral("/tiles"));
        // Goes with the application object, before Qt's own teardown.
        if (QCoreApplication::instance())
            s->setParent(QCoreApplication::instance());
        return s;
    }();
    return source;
}

void TileSource::setRetryAfter(int milliseconds) {
    g_retryAfterMs = milliseconds;
}

void TileSource::setTimeout(int milliseconds) {
    g_tileTimeoutMs = milliseconds;
}

void TileSource::waitForCacheWrites() {
    BackgroundQueue::waitForDone(); // decodes hand their tiles to the writer
    cacheWriter().waitForDone();
}

void TileSource::setCacheWritesHeld(bool held) {
    if (held)
        g_writesHeld.lockForWrite();
    else
        g_writesHeld.unlock();
}

QString TileSource::cachePath(int z, int x, int y) const {
    return QStringLiteral("%1/%2/%3/%4.png").arg(m_cacheDirectory).arg(z).arg(x).arg(y);
}

TileSource::State TileSource::state(int z, int x, int y) const {
    const auto it = m_entries.constFind(key(z, x, y));
    return it == m_entries.cend() ? State::Missing : it->state;
}

QImage TileSource::tile(int z, int x, int y) {
    if (!isConfigured() || z < 0 || z > 24 || x < 0 || y < 0 || x >= (1 << z) || y >= (1 << z))
        return {};
    Entry& entry = m_entries[key(z, x, y)];
    switch (entry.state) {
    case State::Ready:
        entry.lastUsed = ++m_uses;
        return entry.image;
    case State::Loading:
        return {};
    case State::Failed:
        if (QDateTime::currentMSecsSinceEpoch() - entry.failedAt < g_retryAfterMs)
            return {};
        break;
    case State::Missing:
        break;
    }
    if (QFileInfo::exists(cachePath(z, x, y)))
        loadFromDisk(z, x, y);
    else
        fetchOrWait(z, x, y);
    return {};
}

void TileSource::fetchOrWait(int z, int x, int y) {
    Entry& entry = m_entries[key(z, x, y)];
    if (m_inFlight < MaxInFlight) {
        load(z, x, y);
    } else {
        entry.state = State::Loading;
        m_waiting.push_back({z, x, y});
        if (m_waiting.size() > MaxWaiting) {
            // Long scrolled past: asked for again if it comes back into view.
            const TileId oldest = m_waiting.front();
            m_waiting.erase(m_waiting.begin());
            m_entries.remove(key(oldest.z, oldest.x, oldest.y));
        }
    }
}

void TileSource::loadNextWaiting() {
    while (m_inFlight < MaxInFlight && !m_waiting.empty()) {
        const TileId next = m_waiting.back();
        m_waiting.pop_back();
        load(next.z, next.x, next.y);
    }
}

void TileSource::loadFromDisk(int z, int x, int y) {
    m_entries[key(z, x, y)].state = State::Loading;
    decode(z, x, y, {}, cachePath(z, x, y));
}

void TileSource::load(int z, int x, int y) {
    QString address = m_template;
    address.replace(QLatin1String("{z}"), QString::number(z))
        .replace(QLatin1String("{x}"), QString::number(x))
        .replace(QLatin1String("{y}"), QString::number(y));
    QNetworkRequest request = ImageLoader::fetchRequest(QUrl(address), g_tileTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, HttpPlaceSearch::userAgent());
    m_entries[key(z, x, y)].state = State::Loading;
    ++m_inFlight;
    ++m_requestsSent;
    QNetworkReply* reply = m_network->get(request);
    ImageLoader::watchFetch(reply, kMaxTileBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, z, x, y] {
        reply->deleteLater();
        --m_inFlight;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // What arrived is read as it is: the watch has ended any reply past the cap, and a
        // buffer of the cap's size for each tile would cost more than the tile.
        const bool withinCap = reply->bytesAvailable() <= kMaxTileBytes;
        const QByteArray bytes = withinCap ? reply->readAll() : QByteArray();
        // The next ones go out before this one is decoded.
        loadNextWaiting();
        if (reply->error() != QNetworkReply::NoError || status != 200 || bytes.isEmpty() ||
            !withinCap) {
            decoded(z, x, y, {}, false);
            return;
        }
        decode(z, x, y, bytes, {});
    });
}

void TileSource::decode(int z, int x, int y, QByteArray bytes, const QString& path) {
    const bool fromDisk = bytes.isEmpty();
    const QString keepAt = fromDisk ? QString() : cachePath(z, x, y);
    QPointer<TileSource> self(this);
    BackgroundQueue::async([self, z, x, y, bytes = std::move(bytes), path, keepAt,
                            fromDisk]() mutable {
        if (fromDisk) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.read(kMaxTileBytes + 1);
        }
        QImage image = ImageLoader::decode(
            bytes,
            ImageLoader::Limits{kMaxTileBytes, qint64(kMaxTileSide) * kMaxTileSide, kMaxTileSide});
        if (!image.isNull()) {
            // In the format the painter draws fastest, so no frame converts it again; in place
            // where the pixels keep their size.
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                    : QImage::Format_RGB32);
        } else if (fromDisk) {
            QFile::remove(path); // a broken file is fetched again
        }
        const bool keep = !image.isNull() && !keepAt.isEmpty();
        MainQueue::async([self, z, x, y, image = std::move(image), fromDisk] {
            if (self)
                self->decoded(z, x, y, image, fromDisk);
        });
        // Kept on the disk after it is shown.
        if (keep)
            keepOnDisk(keepAt, bytes);
    });
}

void TileSource::decoded(int z, int x, int y, const QImage& image, bool fromDisk) {
    const auto it = m_entries.find(key(z, x, y));
    if (it == m_entries.end() || it->state != State::Loading)
        return;
    if (image.isNull() && fromDisk) {
        // Not a tile on the disk (removed there): the server is asked instead.
        fetchOrWait(z, x, y);
        return;
    }
    if (image.isNull()) {
        it->state = State::Failed;
        it->failedAt = QDateTime::currentMSecsSinceEpoch();
        emit tileFinished(z, x, y, false);
        return;
    }
    it->state = State::Ready;
    it->image = image;
    it->lastUsed = ++m_uses;
    trimMemory();
    emit tileFinished(z, x, y, true);
}

void TileSource::trimMemory() {
    if (m_entries.size() <= kMaxTilesInMemory)
        return;
    // Ready tiles stay on disk; dropping them from memory costs a file read when seen again.
    // The half least lately drawn goes: those on screen now stay, or they would show the
    // ground until read back from the disk.
    std::vector<quint64> uses;
    for (const Entry& entry : std::as_const(m_entries))
        if (entry.state == State::Ready)
            uses.push_back(entry.lastUsed);
    if (uses.empty())
        return;
    auto middle = uses.begin() + std::ptrdiff_t(uses.size() / 2);
    std::nth_element(uses.begin(), middle, uses.end());
    const quint64 keepFrom = *middle;
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = it->state == State::Ready && it->lastUsed < keepFrom ? m_entries.erase(it)
                                                                  : std::next(it);
}

} // namespace platform
