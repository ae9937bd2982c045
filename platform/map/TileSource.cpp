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
#include <QPointer>
#include <QReadWriteLock>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>
#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

int g_retryAfterMs = 30000;
std::atomic<int> g_tileTimeoutMs{15000}; // read by the fetching workers
constexpr size_t MaxWaiting = 64;
// Fetched tiles not yet on the disk: past this the next ones are not kept (only fetched again
// when seen next time), so a disk that cannot keep up never holds their bytes in memory.
constexpr qint64 MaxBytesToWrite = 16 * 1024 * 1024;

// Tiles are kept on the disk by a writer of their own, one file after the other, so that
// making files never holds a thread the next tiles' decoding needs.
struct CacheWriter {
    // The folders this process has made for tiles; only the writer's one thread reads or
    // fills it.
    QSet<QString> foldersMade;
    // Last, so that at the process's end it waits for the writes handed to it while what
    // they use is still there.
    WorkerPool pool{1};
};
CacheWriter& writer() {
    static CacheWriter writer;
    return writer;
}
WorkerPool& cacheWriter() {
    return writer().pool;
}
std::atomic<qint64> g_bytesToWrite{0};
// Held by tests (writes wait meanwhile), read by each write.
QReadWriteLock g_writesHeld;

QSet<QString>& foldersMade() {
    return writer().foldersMade;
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
        // The disk can wait for what the screen needs: the writer runs at a lower priority. Not
        // in the idle class, though: the process's end waits for the write under way, and a
        // busy machine would starve an idle-class thread for seconds.
        static thread_local const bool yields =
            setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10) == 0;
        Q_UNUSED(yields);
#endif
        // A tile on the disk is only a copy: once the application is ending, the writes that
        // have not begun are dropped, so the end waits for one write at most.
        if (BackgroundQueue::isShutDown()) {
            g_bytesToWrite -= bytes.size();
            return;
        }
        {
            QReadLocker held(&g_writesHeld);
            writeCacheFile(path, bytes);
        }
        g_bytesToWrite -= bytes.size();
    });
}

QString tilePath(const QString& cacheDirectory, int z, int x, int y) {
    return QStringLiteral("%1/%2/%3/%4.png").arg(cacheDirectory).arg(z).arg(x).arg(y);
}

} // namespace

void TileSource::decodeOffMainThread(QPointer<TileSource> self, int z, int x, int y,
                                     QByteArray bytes, const QString& path, const QString& keepAt) {
    const bool fromDisk = bytes.isEmpty();
    BackgroundQueue::async([self, z, x, y, bytes = std::move(bytes), path, keepAt,
                            fromDisk]() mutable {
        if (fromDisk) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.read(TileSource::kMaxTileBytes + 1);
        }
        QImage image = ImageLoader::decode(
            bytes, ImageLoader::Limits{TileSource::kMaxTileBytes,
                                       qint64(TileSource::kMaxTileSide) * TileSource::kMaxTileSide,
                                       TileSource::kMaxTileSide});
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

// The tiles a source wants from the network, shared between it (on the main thread) and the
// workers fetching them.
struct TileSource::Fetches : std::enable_shared_from_this<TileSource::Fetches> {
    struct Tile {
        int z, x, y;
    };
    QPointer<TileSource> owner; // made on the main thread, looked at only there
    QString urlTemplate;
    QString cacheDirectory;
    std::mutex mutex;
    // The latest last: a worker takes those first, as they belong to what is on screen now.
    std::vector<Tile> waiting;
    int workers = 0; // taking from `waiting`
    std::atomic<bool> cancelled{false};
    std::atomic<int> sent{0};

    // A worker: fetches the waiting tiles one after the other until none waits.
    void work() {
        const QByteArray userAgent = HttpPlaceSearch::userAgent();
        const std::shared_ptr<const std::atomic<bool>> stop(shared_from_this(), &cancelled);
        for (;;) {
            Tile tile{};
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (cancelled || waiting.empty()) {
                    --workers;
                    return;
                }
                tile = waiting.back();
                waiting.pop_back();
            }
            ++sent;
            QString address = urlTemplate;
            address.replace(QLatin1String("{z}"), QString::number(tile.z))
                .replace(QLatin1String("{x}"), QString::number(tile.x))
                .replace(QLatin1String("{y}"), QString::number(tile.y));
            HttpRequest request;
            request.url = QUrl(address);
            // Asked uncompressed, as every transfer is: a tile is a PNG, compressed already.
            request.headers = {{"User-Agent", userAgent}, {"Accept", "image/png, image/*;q=0.8"}};
            request.redirects = HttpRequest::Redirects::WebOnly;
            request.maxBytes = kMaxTileBytes;
            request.deadlineMs = g_tileTimeoutMs.load();
            HttpResult result = HttpTransport::fetchOnWorker(request, stop);
            if (cancelled)
                continue; // the source is gone: nobody to hand the tile to
            QByteArray bytes = result.error == HttpResult::Error::None && result.status == 200
                                   ? std::move(result.body)
                                   : QByteArray();
            if (bytes.isEmpty()) {
                MainQueue::async([self = owner, tile] {
                    if (self)
                        self->decoded(tile.z, tile.x, tile.y, {}, false);
                });
                continue;
            }
            decodeOffMainThread(owner, tile.z, tile.x, tile.y, std::move(bytes), {},
                                tilePath(cacheDirectory, tile.z, tile.x, tile.y));
        }
    }
};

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
    }
    m_fetches = std::make_shared<Fetches>();
    m_fetches->owner = this;
    m_fetches->urlTemplate = m_template;
    m_fetches->cacheDirectory = m_cacheDirectory;
}

TileSource::~TileSource() {
    // Fetches under way end at their next wait; those not begun never are.
    m_fetches->cancelled = true;
    std::lock_guard<std::mutex> lock(m_fetches->mutex);
    m_fetches->waiting.clear();
}

int TileSource::requestsSent() const {
    return m_fetches->sent.load();
}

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
    return tilePath(m_cacheDirectory, z, x, y);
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
        fetch(z, x, y);
    return {};
}

void TileSource::fetch(int z, int x, int y) {
    m_entries[key(z, x, y)].state = State::Loading;
    std::optional<Fetches::Tile> dropped;
    bool startWorker = false;
    {
        std::lock_guard<std::mutex> lock(m_fetches->mutex);
        m_fetches->waiting.push_back({z, x, y});
        if (m_fetches->waiting.size() > MaxWaiting) {
            // Long scrolled past: asked for again if it comes back into view.
            dropped = m_fetches->waiting.front();
            m_fetches->waiting.erase(m_fetches->waiting.begin());
        }
        if (m_fetches->workers < kMaxFetchesAtOnce) {
            ++m_fetches->workers;
            startWorker = true;
        }
    }
    if (dropped)
        m_entries.remove(key(dropped->z, dropped->x, dropped->y));
    if (startWorker)
        HttpTransport::startOnWorker([fetches = m_fetches] { fetches->work(); });
}

void TileSource::loadFromDisk(int z, int x, int y) {
    m_entries[key(z, x, y)].state = State::Loading;
    decodeOffMainThread(m_fetches->owner, z, x, y, {}, cachePath(z, x, y), {});
}

void TileSource::decoded(int z, int x, int y, const QImage& image, bool fromDisk) {
    const auto it = m_entries.find(key(z, x, y));
    if (it == m_entries.end() || it->state != State::Loading)
        return;
    if (image.isNull() && fromDisk) {
        // Not a tile on the disk (removed there): the server is asked instead.
        fetch(z, x, y);
        return;
    }
    if (image.isNull()) {
        it->state = State::Failed;
        it->failedAt = QDateTime::currentMSecsSinceEpoch();
        it->lastUsed = ++m_uses;
        trim(State::Failed, kMaxFailedTiles);
        emit tileFinished(z, x, y, false);
        return;
    }
    it->state = State::Ready;
    it->image = image;
    it->lastUsed = ++m_uses;
    trim(State::Ready, kMaxTilesInMemory);
    emit tileFinished(z, x, y, true);
}

void TileSource::trim(State state, int most) {
    // Only entries in the one state count: tiles that failed take no room from the ready ones,
    // nor tiles being loaded.
    if (m_entries.size() <= most ||
        std::count_if(m_entries.cbegin(), m_entries.cend(),
                      [state](const Entry& entry) { return entry.state == state; }) <= most)
        return;
    std::vector<quint64> uses;
    for (const Entry& entry : std::as_const(m_entries))
        if (entry.state == state)
            uses.push_back(entry.lastUsed);
    // Ready tiles stay on disk; dropping them from memory costs a file read when seen again.
    // The half least lately drawn goes: those on screen now stay, or they would show the
    // ground until read back from the disk. A failed tile forgotten is asked again when next
    // seen.
    auto middle = uses.begin() + std::ptrdiff_t(uses.size() / 2);
    std::nth_element(uses.begin(), middle, uses.end());
    const quint64 keepFrom = *middle;
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = it->state == state && it->lastUsed < keepFrom ? m_entries.erase(it) : std::next(it);
}

} // namespace platform
