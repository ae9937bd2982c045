#pragma once

// The base map's raster tiles from an XYZ server, kept on disk so a map seen once draws without
// the network. The address template holds {z}, {x} and {y}. A tile that cannot be had (no
// server, a failed request, a reply that is no image or past the caps) counts as missing for a
// while, and the map draws its offline ground there.
//
// Tiles are fetched under the image loader's rules (a redirect only to http or https and never
// from https down, the bytes capped while they arrive), each within a deadline whatever the
// server does, on the transport's worker threads (each keeping its connections to the server
// open between tiles), and read from the disk and decoded on the background queue: the main
// thread only asks and draws. They are written to the disk by a writer of their own, so a
// slow disk never holds up the next tiles.

#include "HttpTransport.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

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
    // Tiles fetched at once, each by a worker on a connection of its own kept between tiles.
    static constexpr int kMaxFetchesAtOnce = HttpTransport::kWorkerThreads;
    // Tiles kept in memory; past this the half least lately drawn go.
    static constexpr int kMaxTilesInMemory = 600;
    // Tiles that could not be had, remembered so that they are not asked for again at once;
    // past this the half that failed longest ago are forgotten.
    static constexpr int kMaxFailedTiles = 600;

    enum class State { Missing, Loading, Ready, Failed };
    // The tile when it is in memory; otherwise null, and a load starts (from the disk when it
    // is there, else from the server) unless one runs, the source has no server, or the tile
    // failed within the last `retryAfter` ms. `tileFinished` tells when the load is over.
    QImage tile(int z, int x, int y);
    State state(int z, int x, int y) const;
    // Tiles asked of the server so far: counted when a worker takes one up.
    int requestsSent() const;
    // The file a tile is cached in.
    QString cachePath(int z, int x, int y) const;

    static void setRetryAfter(int milliseconds);
    // Every tile asked of the server ends within this many ms of going out, whatever the
    // server sends or keeps back (15 s unless set).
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
        quint64 lastUsed = 0; // when it was last drawn, arrived or failed, in m_uses
    };
    static quint64 key(int z, int x, int y) {
        return (quint64(z) << 58) | (quint64(uint(x) & 0x1FFFFFFF) << 29) | (uint(y) & 0x1FFFFFFF);
    }
    struct Fetches;
    void fetch(int z, int x, int y);
    void loadFromDisk(int z, int x, int y);
    // Decodes the bytes (fetched, or read from `path` when none are given) on the background
    // queue and hands the tile to the source on the main thread; a fetched one is then kept
    // on the disk at `keepAt`. Any thread may call it.
    static void decodeOffMainThread(QPointer<TileSource> self, int z, int x, int y,
                                    QByteArray bytes, const QString& path, const QString& keepAt);
    // Back on the main thread, the tile ready or failed.
    void decoded(int z, int x, int y, const QImage& image, bool fromDisk);
    // Past `most` entries in `state`, the half least lately used go.
    void trim(State state, int most);

    QString m_template;
    QString m_cacheDirectory;
    QString m_attribution;
    QHash<quint64, Entry> m_entries;
    quint64 m_uses = 0;
    // The tiles waiting for a worker and the workers at them, shared with the workers.
    std::shared_ptr<Fetches> m_fetches;
};

} // namespace platform
