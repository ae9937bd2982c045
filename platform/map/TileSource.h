#pragma once

// The base map's raster tiles from an XYZ server, kept on disk so a map seen once draws without
// the network. The address template holds {z}, {x} and {y}. A tile that cannot be had (no
// server, a failed request, a reply that is no image) counts as missing for a while, and the
// map draws its offline ground there.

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

    enum class State { Missing, Loading, Ready, Failed };
    // The tile when it is in memory or on disk; otherwise null, and a load starts unless one
    // runs, the source has no server, or the tile failed within the last `retryAfter` ms.
    QImage tile(int z, int x, int y);
    State state(int z, int x, int y) const;
    int requestsSent() const { return m_requestsSent; }
    // The file a tile is cached in.
    QString cachePath(int z, int x, int y) const;

    static void setRetryAfter(int milliseconds);
    static void setTimeout(int milliseconds);

signals:
    // A load finished, whether it brought a tile or not.
    void tileFinished(int z, int x, int y, bool ok);

private:
    struct Entry {
        State state = State::Missing;
        QImage image;
        qint64 failedAt = 0;
    };
    static quint64 key(int z, int x, int y) {
        return (quint64(z) << 58) | (quint64(uint(x) & 0x1FFFFFFF) << 29) | (uint(y) & 0x1FFFFFFF);
    }
    void load(int z, int x, int y);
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
    int m_requestsSent = 0;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace platform
