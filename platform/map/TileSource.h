#pragma once

// The base map's raster tiles from an XYZ server, kept on disk so a map seen once draws without
// the network. The address template holds {z}, {x} and {y}. A tile that cannot be had (no
// server, a failed request, a reply that is no image or past the caps) counts as missing for a
// while, and the map draws its offline ground there.
//
// Tiles are fetched as the image loader fetches pictures (a redirect only to http or https and
// never from https down, the bytes capped while they arrive), and read from the disk and
// decoded on the background queue: the main thread only asks and draws. They are written to
// the disk by a writer of their own, so a slow disk never holds up the next tiles.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <vector>

class QNetworkAccessManager;

namespace platform {

class TileSource : public QObject {
    Q_OBJECT
public:
    // An empty template makes a source that never asks the network.
    TileSource(QString urlTemplate, QString cacheDirectory, QObject* parent = nullptr);
    ~TileSource() override;

    // The app-wide source: KUVO_TILE_URL, cached under the app's data folder ("tiles").
    static TileSource* shared();

    bool isConfigured() const { return !m_template.isEmpty(); }
    QString urlTemplate() const { return m_template; }
    QString attribution() const { return m_attribution; }
    void setAttribution(const QString& text) { m_attribution = text; }

    // A tile is 256 x 256 (512 x 512 on some servers): a reply larger than this, or whose
    // header claims more than this on a side, is no tile and is never decoded.
    static constexpr qint64 kMaxTileBytes = 1024 * 1024;
    static constexpr int kMaxTileSide = 1024;
    // Tiles kept in memory; past this the half least lately drawn go.
    static constexpr int kMaxTilesInMemory = 600;

    enum class State { Missing, Loading, Ready, Failed };
    // The tile when it is in memory; otherwise null, and a load starts (from the disk when it
    // is there, else from the server) unless one runs, the source has no server, or the tile
    // failed within the last `retryAfter` ms. `tileFinished` tells when the load is over.
    QImage tile(int z, int x, int y);
    State state(int z, int x, int y) const;
    int requestsSent() const { return m_requestsSent; }
    // The file a tile is cached in.
    QString cachePath(int z, int x, int y) const;

    static void setRetryAfter(int milliseconds);
    static void setTimeout(int milliseconds);
    // Returns once every tile fetched so far is decoded and on the disk (tests, and the end
    // of the process).
    static void waitForCacheWrites();
    // Tests: while held, tiles are not written to the disk (they wait for the writer).
    static void setCacheWritesHeld(bool held);

signals:
    // A load finished, whether it brought a tile or not.
    void tileFinished(int z, int x, int y, bool ok);

private:
    struct Entry {
        State state = State::Missing;
        QImage image;
        qint64 failedAt = 0;
        quint64 lastUsed = 0; // when it was last drawn or arrived, in m_uses
    };
    static quint64 key(int z, int x, int y) {
        return (quint64(z) << 58) | (quint64(uint(x) & 0x1FFFFFFF) << 29) | (uint(y) & 0x1FFFFFFF);
    }
    void fetchOrWait(int z, int x, int y);
    void load(int z, int x, int y);
    void loadFromDisk(int z, int x, int y);
    // Decodes the bytes (fetched, or read from `path` when none are given) on the background
    // queue; back on the main thread the tile is ready or failed, a fetched one kept on disk.
    void decode(int z, int x, int y, QByteArray bytes, const QString& path);
    void decoded(int z, int x, int y, const QImage& image, bool fromDisk);
    void loadNextWaiting();
    void trimMemory();

    struct TileId {
        int z, x, y;
    };

    QString m_template;
    QString m_cacheDirectory;
    QString m_attribution;
    QHash<quint64, Entry> m_entries;
    // Tiles asked for while the most loads were running: the latest first, as they belong
    // to what is on screen now.
    std::vector<TileId> m_waiting;
    int m_inFlight = 0;
    quint64 m_uses = 0;
    int m_requestsSent = 0;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace platform
