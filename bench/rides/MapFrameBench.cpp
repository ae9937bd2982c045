// One map frame with a 2,000-point route (base map off) against QPainter drawing the same
// projected points with the same pen on an image of the same size, measured frame by frame
// alternately in the same run.
//
// Then the first frame of a map whose 12 tiles arrive from a loopback tile server (fetched,
// decoded and drawn as the app does it, from a fresh cache each round) against the same 12
// tiles fetched over one QNetworkAccessManager, decoded and drawn (held), and against decoding
// the same 12 PNGs alone (information), alternately round by round; and, in rounds of their
// own, the longest the
// main thread is kept from its event loop while the tiles arrive: the longest it ran the app's
// work without returning there (held), and the longest gap between two returns, which on a
// machine shared with other work also holds the time it waited for a CPU (information).
//
// Prints one "name value target" line per figure. A round whose tiles did not all arrive fails
// the run, which ends there; with KUVO_BENCH_REFUSE set the tile server refuses every tile or
// never answers, or nothing listens where the tiles are asked for.
#include "../BenchFigures.h"
#include "Allocator.h"
#include "CommonUtility.h"
#include "Dispatch.h"
#include "HttpTransport.h"
#include "MapView.h"
#include "PlaceFakeServer.h"
#include "TileSource.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QRegion>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

using namespace platform;

namespace {

constexpr int Points = 2000;
constexpr int Frames = 200;
constexpr int Rounds = 7;

// A winding route across 北京, about 25 km, as the route service gives it: one text of pairs.
QString routeText() {
    QStringList pairs;
    for (int i = 0; i < Points; ++i) {
        const double t = i / double(Points - 1);
        const double longitude = 116.28 + 0.22 * t + 0.01 * std::sin(t * 40);
        const double latitude = 39.86 + 0.12 * t + 0.008 * std::cos(t * 27);
        pairs << QString::asprintf("%.6f,%.6f", longitude, latitude);
    }
    return pairs.join(';');
}

struct Look : MapViewDelegate {
    std::shared_ptr<OverlayRenderer>
    mapViewRendererForOverlay(MapView*, const std::shared_ptr<Overlay>& overlay) override {
        auto line = std::dynamic_pointer_cast<Polyline>(overlay);
        if (!line)
            return nullptr;
        auto renderer = std::make_shared<PolylineRenderer>(line);
        renderer->lineWidth = 4;
        renderer->strokeColor = QColor(0, 0, 255);
        return renderer;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- Tiles arriving -----------------------------------------------------------------------

constexpr int TileZoom = 15;
constexpr int TileColumns = 4, TileRows = 3;
constexpr int TileRounds = 31;
// Around 天安门, where the place fake draws streets and names.
constexpr int FirstTileX = 26976, FirstTileY = 12413;

// A tile server on its own thread: answers "/t/<z>/<x>/<y>.png" with the PNG of the tile at
// the same place in the 4 x 3 block, on kept-alive connections, so that none of its work lands
// on the main thread. A refusing one answers every tile "403 Forbidden"; a silent one reads the
// requests and answers none.
class LoopbackTileServer : public QObject {
public:
    LoopbackTileServer(std::vector<QByteArray> tiles, bench::Refusal refusal)
        : m_tiles(std::move(tiles)), m_refusing(refusal == bench::Refusal::Requests),
          m_silent(refusal == bench::Refusal::Answers) {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_server = new QTcpServer(this);
                m_server->listen(QHostAddress::LocalHost);
                connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~LoopbackTileServer() override {
        QMetaObject::invokeMethod(
            this, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString tileTemplate() const {
        return QStringLiteral("http://127.0.0.1:%1/t/{z}/{x}/{y}.png").arg(m_port);
    }

private:
    QByteArray tileAt(const QByteArray& path) const {
        if (m_refusing)
            return {};
        const QList<QByteArray> parts = path.split('/'); // "", "t", z, x, "y.png"
        const int x = parts.value(3).toInt(), y = parts.value(4).split('.').value(0).toInt();
        const int row = y - FirstTileY, column = (x - FirstTileX) % TileColumns;
        if (row < 0 || row >= TileRows || column < 0)
            return {};
        return m_tiles.at(size_t(row * TileColumns + column));
    }
    void accept() {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            auto pending = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                *pending += socket->readAll();
                if (m_silent)
                    return;
                qsizetype end;
                while ((end = pending->indexOf("\r\n\r\n")) >= 0) {
                    const QByteArray body = tileAt(pending->left(end).split(' ').value(1));
                    pending->remove(0, end + 4);
                    socket->write((m_refusing       ? QByteArray("HTTP/1.1 403 Forbidden\r\n")
                                   : body.isEmpty() ? QByteArray("HTTP/1.1 404 Not Found\r\n")
                                                    : QByteArray("HTTP/1.1 200 OK\r\n")) +
                                  "Content-Type: image/png\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                }
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
    std::vector<QByteArray> m_tiles;
    bool m_refusing;
    bool m_silent;
    QThread m_thread;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
};

// The calling thread's CPU time.
double threadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

struct TileRound {
    double firstFrameUs = 0;
    double longestStallUs = 0; // the main thread's own CPU time
    double longestGapUs = 0;   // wall time
    bool complete = false;     // every tile arrived, each asked of the server once
};

// Opens a map over 12 tiles the source has never had (the round's own block), and turns the
// event loop until the frame with all of them is drawn: each arrival asks for a repaint of its
// area, as the map widget does. With `watchStalls` a zero timer measures the longest the
// main thread went without returning to its event loop meanwhile.
//
// A stall is what the main thread itself ran between two turns of its loop, its CPU time: the
// wall time between them also counts every slice the scheduler gave to other processes, and
// with a dozen of them runnable on the same cores that is tens of milliseconds whatever the
// app does. Both are printed.
TileRound firstFrameWithTiles(TileSource& tiles, QImage& frame, int block, bool watchStalls) {
    const int firstX = FirstTileX + block * TileColumns * 2;
    const int sentBefore = tiles.requestsSent();
    MapView map;
    const QSize size = frame.size();
    map.resize(size);
    map.setTileSource(&tiles);
    const double worldTiles = std::pow(2.0, TileZoom);
    const auto longitudeAt = [&](double x) { return x / worldTiles * 360.0 - 180.0; };
    const auto latitudeAt = [&](double y) {
        return std::atan(std::sinh(M_PI * (1 - 2 * y / worldTiles))) * 180.0 / M_PI;
    };
    map.setZoomLevel(TileZoom);
    map.setCenterCoordinate(
        {latitudeAt(FirstTileY + TileRows / 2.0), longitudeAt(firstX + TileColumns / 2.0)});
    int arrived = 0, failed = 0;
    bool dirty = false;
    QRegion area; // what the arrivals since the last frame asked to repaint
    TileRound round;
    QEventLoop loop;
    const auto paint = [&](const QRegion& only) {
        QPainter painter(&frame);
        painter.setClipRegion(only);
        map.paintMap(painter, QRect(QPoint(0, 0), size));
    };
    // Each arrival asks for a repaint of its area, the first one of all of the map, as the
    // map widget's update() does; the arrivals before the next frame are drawn in it together.
    // A tile that failed ends its load too (the map draws its offline ground there), but it
    // did not arrive: the round is incomplete.
    QObject::connect(&tiles, &TileSource::tileFinished, &loop, [&](int z, int x, int y, bool ok) {
        failed += !ok;
        area |= arrived++ == 0 ? QRect(QPoint(0, 0), size) : map.tileRect(z, x, y);
        if (dirty)
            return;
        dirty = true;
        QTimer::singleShot(0, &loop, [&] {
            dirty = false;
            paint(std::exchange(area, QRegion()));
            if (arrived >= TileColumns * TileRows)
                loop.quit();
        });
    });
    QElapsedTimer sinceTick;
    double cpuAtTick = threadCpuUs();
    const auto tick = [&] {
        const double cpu = threadCpuUs();
        round.longestStallUs = std::max(round.longestStallUs, cpu - cpuAtTick);
        round.longestGapUs = std::max(round.longestGapUs, sinceTick.nsecsElapsed() / 1000.0);
        cpuAtTick = cpu;
        sinceTick.start();
    };
    QTimer ticks;
    if (watchStalls) {
        ticks.setInterval(0);
        QObject::connect(&ticks, &QTimer::timeout, &loop, tick);
    }
    QTimer::singleShot(20000, &loop, &QEventLoop::quit); // a bound, should a tile never come

    QElapsedTimer timer;
    timer.start();
    sinceTick.start();
    cpuAtTick = threadCpuUs();
    if (watchStalls)
        ticks.start();
    paint(QRect(QPoint(0, 0), size)); // asks for the tiles
    loop.exec();
    round.firstFrameUs = timer.nsecsElapsed() / 1000.0;
    if (watchStalls) // the last frame counts too
        tick();
    // A tile may arrive twice: read back from the disk after the memory made room.
    round.complete = arrived >= TileColumns * TileRows && failed == 0 &&
                     tiles.requestsSent() - sentBefore == TileColumns * TileRows;
    // The tiles go to the disk after they are shown; those writes are let finish here, so that
    // they fall on neither side of the next round.
    TileSource::waitForCacheWrites();
    return round;
}

// The block's PNGs, row by row, as the place fake draws them.
std::vector<QByteArray> tilePngs() {
    std::vector<QByteArray> all;
    for (int row = 0; row < TileRows; ++row)
        for (int column = 0; column < TileColumns; ++column) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            testbed::PlaceFakeServer::drawTile(TileZoom, FirstTileX + column, FirstTileY + row)
                .save(&buffer, "PNG");
            all.push_back(png);
        }
    return all;
}

// The baseline of the first frame with tiles: the same 12 tiles of the round's own block
// fetched over one QNetworkAccessManager on the main thread, each decoded as it arrives and
// drawn into the frame at its place. The pictures are kept as `decodeAll` keeps them. Answers
// the microseconds, or -1 when a tile did not come as a PNG.
double fetchAndPaint(QNetworkAccessManager& network, const QString& urlTemplate, QImage& frame,
                     int block, std::vector<QImage>& kept) {
    const int firstX = FirstTileX + block * TileColumns * 2;
    QEventLoop loop;
    int finished = 0, painted = 0;
    QTimer::singleShot(20000, &loop, &QEventLoop::quit); // a bound, should a tile never come
    QElapsedTimer timer;
    timer.start();
    for (int row = 0; row < TileRows; ++row)
        for (int column = 0; column < TileColumns; ++column) {
            const QUrl url(QString(urlTemplate)
                               .replace("{z}", QString::number(TileZoom))
                               .replace("{x}", QString::number(firstX + column))
                               .replace("{y}", QString::number(FirstTileY + row)));
            QNetworkReply* reply = network.get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, row, column] {
                reply->deleteLater();
                if (reply->error() == QNetworkReply::NoError &&
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
                    kept.push_back(QImage::fromData(reply->readAll(), "PNG"));
                    if (!kept.back().isNull()) {
                        QPainter painter(&frame);
                        painter.drawImage(QPoint(column * 256 - 2, row * 256 - 4), kept.back());
                        ++painted;
                    }
                }
                if (++finished == TileColumns * TileRows)
                    loop.quit();
            });
        }
    loop.exec();
    const double us = timer.nsecsElapsed() / 1000.0;
    if (kept.size() > size_t(TileSource::kMaxTilesInMemory))
        kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(kept.size() / 2));
    return painted == TileColumns * TileRows ? us : -1;
}

} // namespace

int main(int argc, char** argv) {
    platform::configureAllocator(); // as the client's main does
    platform::configureEventLoop();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QSize size(390, 600);

    Look look;
    MapView map;
    map.resize(size);
    map.setBaseMapEnabled(false);
    map.setDelegate(&look);
    const auto line = CommonUtility::polylineForCoordinateString(routeText());
    map.addOverlay(line);
    map.setVisibleMapRect(line->boundingMapRect());

    // The baseline gets the points already projected to pixels, as the map has them.
    QPolygonF projected;
    for (const MapPoint& point : line->points())
        projected << map.convertCoordinate(coordinateForMapPoint(point));

    QImage mapImage(size, QImage::Format_ARGB32_Premultiplied);
    QImage plainImage(size, QImage::Format_ARGB32_Premultiplied);
    const auto mapFrame = [&] {
        QPainter painter(&mapImage);
        map.paintMap(painter, QRect(QPoint(0, 0), size));
    };
    const auto plainFrame = [&] {
        QPainter painter(&plainImage);
        painter.fillRect(plainImage.rect(), QColor(246, 245, 241));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0, 0, 255), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(projected);
    };
    for (int i = 0; i < 20; ++i) {
        mapFrame();
        plainFrame();
    }

    // Frame by frame, alternately, so that load from elsewhere on the machine falls on both;
    // the medians leave the disturbed frames out.
    std::vector<double> mapUs, plainUs;
    QElapsedTimer timer;
    for (int i = 0; i < Rounds * Frames; ++i) {
        timer.start();
        mapFrame();
        mapUs.push_back(timer.nsecsElapsed() / 1000.0);
        timer.start();
        plainFrame();
        plainUs.push_back(timer.nsecsElapsed() / 1000.0);
    }
    const double mapMedian = median(mapUs), plainMedian = median(plainUs);
    const double ratio = mapMedian / plainMedian;
    bench::figure("route_points", line->pointCount(), "-", 0);
    bench::figure("qpainter_frame_us", plainMedian, "-", 1);
    bench::figure("map_frame_us", mapMedian, "-", 1);
    bench::figure("map_frame_ratio", ratio, "<=1.05");

    // The first frame with its tiles from the network, against decoding them alone.
    const std::vector<QByteArray> pngs = tilePngs();
    LoopbackTileServer server(pngs, bench::refusal());
    const QString tileTemplate =
        bench::refusal() == bench::Refusal::Connection
            ? QStringLiteral("http://127.0.0.1:%1/t/{z}/{x}/{y}.png").arg(bench::closedPort())
            : server.tileTemplate();
    QTemporaryDir cache;
    TileSource tiles(tileTemplate, cache.path());
    // 4 x 3 tiles with a little to spare on each side, none beyond them. Drawn into one image
    // throughout, as a window draws into its one backing store: a new one each round had its
    // memory first touched inside the timed frame.
    QImage tileFrame(TileColumns * 256 - 4, TileRows * 256 - 8,
                     QImage::Format_ARGB32_Premultiplied);
    tileFrame.fill(Qt::white);
    int block = 0;
    qint64 pngBytes = 0;
    for (const QByteArray& png : pngs)
        pngBytes += png.size();
    // The pictures are kept as the tile source keeps its tiles: all of them, until there are
    // more than it holds in memory, when the older half goes. Decoded and dropped at once, as
    // before, each one landed in the memory the one before had just given back, which no map
    // that keeps its tiles can do: on this kind of virtual machine first touching fresh memory
    // costs more than the decoding itself.
    std::vector<QImage> kept, fetched;
    QNetworkAccessManager network;
    const auto decodeAll = [&] {
        for (const QByteArray& png : pngs) {
            kept.push_back(QImage::fromData(png, "PNG"));
            if (kept.back().isNull())
                std::abort();
        }
        if (kept.size() > size_t(TileSource::kMaxTilesInMemory))
            kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(kept.size() / 2));
    };
    // Tiles that did not come end the run at once: every further round would wait out its
    // bound.
    const auto endHere = [&] {
        platform::HttpTransport::shutDown(); // as the client's main ends
        return bench::status();
    };
    for (int i = 0; i < 3; ++i) { // connections, the decoder and the pool warmed
        decodeAll();
        if (fetchAndPaint(network, tileTemplate, tileFrame, block++, fetched) < 0) {
            bench::failed("a warm-up round of the fetching baseline missed tiles");
            return endHere();
        }
        if (!firstFrameWithTiles(tiles, tileFrame, block++, false).complete) {
            bench::failed("a warm-up round of the map missed tiles");
            return endHere();
        }
    }
    // The tiles cross the network, the background queue and the main thread: measured with
    // every thread on one CPU (held to the targets), then on two.
    bench::underEachPlacement([&](const bench::Placement& at) {
        if (bench::failures() > 0)
            return;
        const auto name = [&](const char* figure) { return std::string(figure) + at.suffix; };
        std::vector<double> tileFrameUs, fetchUs, decodeUs, stallUs, gapUs;
        int incomplete = 0, baselinesIncomplete = 0;
        // The client and the fetching baseline take turns at going first.
        const auto baseline = [&] {
            const double us = fetchAndPaint(network, tileTemplate, tileFrame, block++, fetched);
            if (us < 0)
                ++baselinesIncomplete;
            else
                fetchUs.push_back(us);
        };
        for (int i = 0; i < TileRounds && incomplete + baselinesIncomplete == 0; ++i) {
            timer.start();
            decodeAll();
            decodeUs.push_back(timer.nsecsElapsed() / 1000.0);
            if (i % 2 == 0)
                baseline();
            const TileRound round = firstFrameWithTiles(tiles, tileFrame, block++, false);
            incomplete += !round.complete;
            tileFrameUs.push_back(round.firstFrameUs);
            if (i % 2 == 1)
                baseline();
        }
        for (int i = 0; i < TileRounds && incomplete + baselinesIncomplete == 0; ++i) {
            const TileRound round = firstFrameWithTiles(tiles, tileFrame, block++, true);
            incomplete += !round.complete;
            stallUs.push_back(round.longestStallUs);
            gapUs.push_back(round.longestGapUs);
        }
        if (incomplete)
            bench::failed(name("rounds_missing_tiles") + ": " + std::to_string(incomplete));
        if (baselinesIncomplete)
            bench::failed(name("fetch_and_paint_12_tiles") + ": " +
                          std::to_string(baselinesIncomplete) + " rounds missed tiles");
        // No figure stands on rounds that missed tiles, nor does the next placement run.
        if (bench::failures() > 0)
            return;
        const double tileMedian = median(tileFrameUs), decodeMedian = median(decodeUs);
        // Without every baseline round the held ratio cannot be computed.
        const double fetchMedian = baselinesIncomplete ? std::nan("") : median(fetchUs);
        const double longestStallMs = *std::max_element(stallUs.begin(), stallUs.end()) / 1000.0;
        bench::figure(name("tiles"), TileColumns * TileRows, "-", 0);
        bench::figure(name("tile_png_bytes"), double(pngBytes), "-", 0);
        bench::figure(name("rounds_missing_tiles"), incomplete, bench::targetFor(at, "<=0"), 0);
        bench::figure(name("decode_12_pngs_us"), decodeMedian, "-", 1);
        bench::figure(name("fetch_and_paint_12_tiles_us"), fetchMedian, "-", 1);
        bench::figure(name("first_frame_with_12_tiles_us"), tileMedian, "-", 1);
        bench::figure(name("median_longest_stall_ms"), median(stallUs) / 1000.0, "info");
        bench::figure(name("longest_event_loop_gap_ms"),
                      *std::max_element(gapUs.begin(), gapUs.end()) / 1000.0, "info");
        bench::figure(name("median_longest_event_loop_gap_ms"), median(gapUs) / 1000.0, "info");
        // Against decoding alone, the client pays for the network that the held baseline pays
        // for too: shown for information.
        bench::figure(name("first_frame_with_tiles_vs_decode_ratio"), tileMedian / decodeMedian,
                      "info");
        bench::figure(name("first_frame_with_tiles_ratio"), tileMedian / fetchMedian,
                      bench::targetFor(at, "<=1.3"));
        bench::figure(name("longest_main_thread_stall_ms"), longestStallMs,
                      bench::targetFor(at, "<=16"));
    });
    platform::HttpTransport::shutDown(); // as the client's main ends
    return bench::status();
}
