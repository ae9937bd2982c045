#include "MapView.h"

#include "CommonUtility.h"
#include "Dispatch.h"
#include "HttpPlaceSearch.h"
#include "LoopbackSockets.h"
#include "PlaceFakeServer.h"
#include "TileCacheFolder.h"
#include "TileSource.h"
#include "WaitUntil.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

using namespace platform;
using testbed::PlaceFakeServer;

namespace {

const QColor StartColour(0, 170, 60);
const QColor EndColour(200, 0, 200);

QImage solidImage(const QColor& colour) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

QString screenshotPath(const QString& name) {
    QDir().mkpath(KUVO_SCREENSHOT_DIR);
    return QStringLiteral(KUVO_SCREENSHOT_DIR "/") + name;
}

bool isBlue(QRgb p) {
    return qBlue(p) > 170 && qRed(p) < 110 && qGreen(p) < 110;
}

bool near(QRgb p, const QColor& c, int tolerance = 12) {
    return std::abs(qRed(p) - c.red()) <= tolerance &&
           std::abs(qGreen(p) - c.green()) <= tolerance &&
           std::abs(qBlue(p) - c.blue()) <= tolerance;
}

using maptest::TileCacheFolder;
using maptest::waitUntil;

// Looks like the route screens: blue 4-point lines, the gap fillers dashed 5 and 10, start and
// end markers with their own images from reused views.
struct RouteLook : MapViewDelegate {
    int created = 0;
    std::unique_ptr<AnnotationView>
    mapViewViewForAnnotation(MapView* map, const std::shared_ptr<Annotation>& annotation) override {
        if (!dynamic_cast<PointAnnotation*>(annotation.get()) ||
            (annotation->title() != "起点" && annotation->title() != "终点"))
            return nullptr;
        auto view = map->dequeueReusableAnnotationView("navigationCellIdentifier");
        if (!view) {
            view = std::make_unique<AnnotationView>("navigationCellIdentifier");
            ++created;
        }
        view->canShowCallout = true;
        view->image = solidImage(annotation->title() == "起点" ? StartColour : EndColour);
        return view;
    }
    std::shared_ptr<OverlayRenderer>
    mapViewRendererForOverlay(MapView*, const std::shared_ptr<Overlay>& overlay) override {
        if (auto* dashed = dynamic_cast<LineDashPolyline*>(overlay.get())) {
            auto renderer = std::make_shared<PolylineRenderer>(dashed->polyline);
            renderer->lineWidth = 4;
            renderer->strokeColor = QColor(0, 0, 255);
            renderer->lineDashPattern = {5, 10};
            return renderer;
        }
        if (auto line = std::dynamic_pointer_cast<Polyline>(overlay)) {
            auto renderer = std::make_shared<PolylineRenderer>(line);
            renderer->lineWidth = 4;
            renderer->strokeColor = QColor(0, 0, 255);
            return renderer;
        }
        return nullptr;
    }
};

Path routeWithAGap() {
    Path path;
    for (const char* line : {"116.370,39.900;116.390,39.900", "116.396,39.904;116.396,39.920",
                             "116.396,39.920;116.410,39.920"})
        path.steps.push_back(Step{{}, {}, 0, 0, QString::fromLatin1(line)});
    return path;
}

MapRect padded(const MapRect& rect, double fraction) {
    const double dx = rect.size.width * fraction, dy = rect.size.height * fraction;
    return {{rect.minX() - dx, rect.minY() - dy},
            {rect.size.width + 2 * dx, rect.size.height + 2 * dy}};
}

// Lengths of the alternating runs of blue and not blue along a segment, one sample a point.
std::vector<std::pair<bool, int>> runsAlong(const QImage& image, QPointF from, QPointF to) {
    std::vector<std::pair<bool, int>> runs;
    const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
    for (int i = 0; i <= int(length); ++i) {
        const QPointF at = from + (to - from) * (i / length);
        const bool blue = isBlue(image.pixel(at.toPoint()));
        if (runs.empty() || runs.back().first != blue)
            runs.push_back({blue, 0});
        ++runs.back().second;
    }
    return runs;
}

TEST(MapViewDrawing, ARouteWithGapsIsBlueSolidAndDashedWithMarkersOnItsEnds) {
    TileSource offline{QString(), QString()};
    MapView map;
    map.resize(390, 420);
    map.setTileSource(&offline);
    RouteLook look;
    map.setDelegate(&look);

    const Path path = routeWithAGap();
    const auto overlays = *CommonUtility::polylinesForPath(&path);
    ASSERT_EQ(overlays.size(), 4u); // line, line, gap, line
    map.addOverlays(overlays);
    const auto start = std::make_shared<PointAnnotation>(Coordinate{39.900, 116.370}, "起点");
    const auto end = std::make_shared<PointAnnotation>(Coordinate{39.920, 116.410}, "终点");
    const auto other = std::make_shared<PointAnnotation>(Coordinate{39.915, 116.375}, "其他");
    map.addAnnotations({start, end, other});
    map.setVisibleMapRect(padded(CommonUtility::mapRectForOverlays(overlays), 0.12));

    const QImage image = map.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(image.save(screenshotPath("map-route-with-gaps.png")));
    ASSERT_EQ(image.size(), QSize(390, 420));

    // Blue along every solid line, away from the markers.
    for (const auto& [a, b] :
         {std::pair{Coordinate{39.900, 116.375}, Coordinate{39.900, 116.388}},
          std::pair{Coordinate{39.906, 116.396}, Coordinate{39.918, 116.396}},
          std::pair{Coordinate{39.920, 116.398}, Coordinate{39.920, 116.406}}}) {
        const QPointF pa = map.convertCoordinate(a), pb = map.convertCoordinate(b);
        for (int i = 0; i <= 10; ++i) {
            const QPoint at = (pa + (pb - pa) * (i / 10.0)).toPoint();
            EXPECT_TRUE(isBlue(image.pixel(at))) << at.x() << "," << at.y();
        }
    }

    // The gap: dashed, 5 points drawn and 10 left out, from its first point on.
    const QPointF gapFrom = map.convertCoordinate({39.900, 116.390});
    const QPointF gapTo = map.convertCoordinate({39.904, 116.396});
    const double gapLength = std::hypot(gapTo.x() - gapFrom.x(), gapTo.y() - gapFrom.y());
    ASSERT_GT(gapLength, 50);
    const QPointF unit = (gapTo - gapFrom) / gapLength;
    auto runs = runsAlong(image, gapFrom + unit * 3, gapTo - unit * 3);
    ASSERT_GE(runs.size(), 6u);
    // The first and last runs are cut by where sampling starts and stops.
    int dashes = 0, spaces = 0;
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
        if (runs[i].first) {
            EXPECT_NEAR(runs[i].second, 5, 1.5) << "dash #" << i;
            ++dashes;
        } else {
            EXPECT_NEAR(runs[i].second, 10, 1.5) << "space #" << i;
            ++spaces;
        }
    }
    EXPECT_GE(dashes, 3);
    EXPECT_GE(spaces, 3);

    // Markers centred on the projected points; the one without a view gets the default pin,
    // whose tip is on its point.
    const QPoint startAt = map.convertCoordinate(start->coordinate()).toPoint();
    const QPoint endAt = map.convertCoordinate(end->coordinate()).toPoint();
    for (const QPoint d : {QPoint(0, 0), QPoint(-6, -6), QPoint(6, 6), QPoint(-6, 6)}) {
        EXPECT_TRUE(near(image.pixel(startAt + d), StartColour));
        EXPECT_TRUE(near(image.pixel(endAt + d), EndColour));
    }
    const QPoint otherAt = map.convertCoordinate(other->coordinate()).toPoint();
    const QRgb pin = image.pixel(otherAt + QPoint(0, -16));
    EXPECT_GT(qRed(pin), 180);
    EXPECT_LT(qGreen(pin), 90);
    EXPECT_FALSE(map.viewForAnnotation(other));
}

TEST(MapViewDrawing, MarkerViewsAreReusedAndSelectionShowsTheCallout) {
    TileSource offline{QString(), QString()};
    MapView map;
    map.resize(390, 300);
    map.setTileSource(&offline);
    RouteLook look;
    map.setDelegate(&look);
    map.setCenterCoordinate({39.91, 116.40});
    map.setZoomLevel(14);
    auto start = std::make_shared<PointAnnotation>(Coordinate{39.91, 116.40}, "起点", "天安门");
    auto end = std::make_shared<PointAnnotation>(Coordinate{39.912, 116.405}, "终点");
    map.addAnnotations({start, end});
    EXPECT_EQ(look.created, 2);
    map.removeAnnotations({start, end});
    map.addAnnotations({start, end});
    EXPECT_EQ(look.created, 2); // both views came back from the reuse queue
    ASSERT_TRUE(map.viewForAnnotation(start));
    EXPECT_TRUE(map.viewForAnnotation(start)->canShowCallout);

    const QImage before = map.grab().toImage();
    map.selectAnnotation(start);
    const QImage after = map.grab().toImage().convertToFormat(QImage::Format_RGB32);
    after.save(screenshotPath("map-callout.png"));
    // A white bubble above the start marker.
    const QPoint at = map.convertCoordinate(start->coordinate()).toPoint();
    EXPECT_EQ(QColor(after.pixel(at + QPoint(0, -30))), QColor(Qt::white));
    EXPECT_NE(before.pixel(at + QPoint(0, -30)), after.pixel(at + QPoint(0, -30)));
}

TEST(MapViewGeometry, VisibleAreaFitsAndTheAnimatedCentreArrives) {
    MapView map;
    map.resize(400, 200);
    const MapPoint a = mapPointForCoordinate({39.90, 116.30});
    const MapPoint b = mapPointForCoordinate({39.95, 116.50});
    const MapRect rect = mapRectForPoints(std::vector<MapPoint>{a, b}.data(), 2);
    map.setVisibleMapRect(rect);
    const MapRect visible = map.visibleMapRect();
    EXPECT_LE(visible.minX(), rect.minX() + 1e-6);
    EXPECT_GE(visible.maxX(), rect.maxX() - 1e-6);
    EXPECT_LE(visible.minY(), rect.minY() + 1e-6);
    EXPECT_GE(visible.maxY(), rect.maxY() - 1e-6);
    // As large as it fits: one side is filled.
    EXPECT_TRUE(std::abs(visible.size.width - rect.size.width) < 1 ||
                std::abs(visible.size.height - rect.size.height) < 1);

    const QPointF p = map.convertCoordinate({39.92, 116.41});
    const Coordinate back = map.convertPoint(p);
    EXPECT_NEAR(back.latitude, 39.92, 1e-9);
    EXPECT_NEAR(back.longitude, 116.41, 1e-9);

    map.setCenterCoordinate({39.99, 116.31}, true);
    EXPECT_TRUE(map.isAnimating());
    waitUntil([&] { return !map.isAnimating(); });
    EXPECT_NEAR(map.centerCoordinate().latitude, 39.99, 1e-9);
    EXPECT_NEAR(map.centerCoordinate().longitude, 116.31, 1e-9);
}

struct RegionWatch : MapViewDelegate {
    std::vector<bool> changes; // the animated flag of each region change
    void mapViewRegionDidChangeAnimated(MapView*, bool animated) override {
        changes.push_back(animated);
    }
};

void mouse(QWidget* widget, QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// A region set in code or reached by a drag is read back, and each one is announced once it
// has settled: at once, at the end of its animation, or when the finger lifts.
TEST(MapViewGeometry, RegionsAreReadBackAndAnnouncedWhenTheySettle) {
    MapView map;
    map.resize(390, 400);
    RegionWatch watch;
    map.setDelegate(&watch);
    map.setRegion({{39.916527, 116.397128}, {0.01, 0.01}});
    CoordinateRegion shown = map.region();
    EXPECT_NEAR(shown.center.latitude, 39.916527, 1e-9);
    EXPECT_NEAR(shown.center.longitude, 116.397128, 1e-9);
    // All of the span shows, and one side of it fills the view.
    EXPECT_GE(shown.span.latitudeDelta, 0.01 - 1e-9);
    EXPECT_GE(shown.span.longitudeDelta, 0.01 - 1e-9);
    EXPECT_TRUE(std::abs(shown.span.latitudeDelta - 0.01) < 1e-6 ||
                std::abs(shown.span.longitudeDelta - 0.01) < 1e-6);
    EXPECT_EQ(watch.changes, std::vector<bool>{false});

    map.setRegion({{39.92, 116.40}, {0.02, 0.02}}, true);
    EXPECT_EQ(watch.changes.size(), 1u); // not before it arrives
    waitUntil([&] { return !map.isAnimating(); });
    EXPECT_EQ(watch.changes, (std::vector<bool>{false, true}));
    EXPECT_NEAR(map.region().center.latitude, 39.92, 1e-9);

    // An animation cut short by a drag says nothing; the drag's end does.
    map.setRegion({{39.93, 116.41}, {0.02, 0.02}}, true);
    const Coordinate before = map.centerCoordinate();
    mouse(&map, QEvent::MouseButtonPress, {200, 200});
    mouse(&map, QEvent::MouseMove, {200, 220});
    EXPECT_EQ(watch.changes.size(), 2u);
    mouse(&map, QEvent::MouseMove, {200, 260});
    mouse(&map, QEvent::MouseButtonRelease, {200, 260});
    EXPECT_EQ(watch.changes, (std::vector<bool>{false, true, false}));
    EXPECT_GT(map.centerCoordinate().latitude, before.latitude); // dragged down: north shows
    QEventLoop().processEvents(QEventLoop::AllEvents, 400);
    EXPECT_EQ(watch.changes.size(), 3u);
}

struct GreenPins : MapViewDelegate {
    std::unique_ptr<AnnotationView>
    mapViewViewForAnnotation(MapView* map, const std::shared_ptr<Annotation>&) override {
        auto view = map->dequeueReusableAnnotationView("PinAnnotationIdentifier");
        if (!view)
            view = std::make_unique<PinAnnotationView>("PinAnnotationIdentifier",
                                                       PinAnnotationView::PinColor::Green);
        view->canShowCallout = true;
        return view;
    }
};

TEST(MapViewDrawing, AGreenPinHasItsTipOnThePointInTheSnapshot) {
    TileSource offline{QString(), QString()};
    MapView map;
    map.resize(300, 200);
    map.setTileSource(&offline);
    map.setBaseMapEnabled(false);
    GreenPins pins;
    map.setDelegate(&pins);
    map.setCenterCoordinate({39.91, 116.40});
    map.addAnnotation(std::make_shared<PointAnnotation>(Coordinate{39.91, 116.40}, "国贸"));
    const QImage shot = map.snapshot();
    EXPECT_EQ(shot.size(), QSize(300, 200));
    EXPECT_EQ(shot.devicePixelRatio(), 1.0);
    const QColor head = shot.pixelColor(150 - 7, 100 - 23); // beside the white dot
    EXPECT_GT(head.green(), 150);
    EXPECT_LT(head.red(), 90);
    // Nothing of the pin below its tip.
    EXPECT_EQ(shot.pixelColor(150, 104), QColor(246, 245, 241));
}

// The ground's graticule: lines a readable distance apart at every zoom.
TEST(MapViewGround, GraticuleSpacingFollowsTheZoom) {
    MapView map;
    map.resize(390, 400);
    double previous = 1e9;
    for (double zoom : {4.0, 8.0, 10.0, 12.0, 14.0, 16.0, 18.0}) {
        map.setZoomLevel(zoom);
        const double spacing = map.graticuleSpacing();
        const double pixels =
            spacing / (map.visibleMapRect().size.width / 390 * 360 / MapSizeWorld);
        EXPECT_GE(pixels, 70) << zoom;
        EXPECT_LE(pixels, 260) << zoom;
        EXPECT_LT(spacing, previous) << zoom;
        previous = spacing;
    }
}

struct GroundCase {
    const char* what;
    std::function<QString(PlaceFakeServer&)> tileTemplate;
};

TEST(MapViewGround, WithoutATileServerTheOfflineGroundShows) {
    // A closed port could become the listener of a fake server a case starts.
    const testbed::RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    const quint16 closedPort = refusing.Port();
    const GroundCase cases[] = {
        {"unset", [](PlaceFakeServer&) { return QString(); }},
        {"nobody answers",
         [closedPort](PlaceFakeServer&) {
             return QStringLiteral("http://127.0.0.1:%1/tiles/{z}/{x}/{y}.png").arg(closedPort);
         }},
        {"500",
         [](PlaceFakeServer& s) {
             s.setFailure(PlaceFakeServer::Service::Tiles, PlaceFakeServer::Failure::Http500);
             return s.tileTemplate();
         }},
        {"a tile that is no image",
         [](PlaceFakeServer& s) {
             s.setFailure(PlaceFakeServer::Service::Tiles, PlaceFakeServer::Failure::NotJson);
             return s.tileTemplate();
         }},
        {"an empty tile",
         [](PlaceFakeServer& s) {
             s.setFailure(PlaceFakeServer::Service::Tiles, PlaceFakeServer::Failure::Empty);
             return s.tileTemplate();
         }},
    };
    for (const GroundCase& c : cases) {
        PlaceFakeServer server;
        ASSERT_TRUE(server.start());
        TileCacheFolder cache;
        TileSource tiles(c.tileTemplate(server), cache.path());
        int finished = 0;
        QObject::connect(&tiles, &TileSource::tileFinished, [&](int, int, int, bool ok) {
            ++finished;
            EXPECT_FALSE(ok) << c.what;
        });
        MapView map;
        map.resize(390, 400);
        map.setTileSource(&tiles);
        map.setZoomLevel(13);
        map.grab(); // asks for the tiles
        waitUntil([&] { return finished == tiles.requestsSent(); });
        EXPECT_EQ(finished, tiles.requestsSent()) << c.what;
        const QImage image = map.grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (QString(c.what) == "nobody answers")
            image.save(screenshotPath("map-offline-ground.png"));
        // Mostly the light ground, crossed by graticule lines.
        int ground = 0, lines = 0;
        for (int y = 20; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) {
                const QRgb p = image.pixel(x, y);
                ground += near(p, QColor(242, 239, 233), 2);
                lines += near(p, QColor(205, 200, 190), 6);
            }
        EXPECT_GT(ground, 390 * 380 / 9 * 8 / 10) << c.what;
        // No tiles, so no credit for them in the corner.
        EXPECT_TRUE(
            near(image.pixel(image.width() - 3, image.height() - 3), QColor(242, 239, 233), 2))
            << c.what;
        EXPECT_GT(lines, 100) << c.what;
        EXPECT_TRUE(
            QDir(cache.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty() ||
            tiles.requestsSent() > 0)
            << c.what;
    }
}

TEST(MapViewTiles, TilesFromThePlaceFakeAreDrawnAndKeptOnDisk) {
    PlaceFakeServer server;
    ASSERT_TRUE(server.start());
    TileCacheFolder cache;
    TileSource tiles(server.tileTemplate(), cache.path());
    int finished = 0, good = 0;
    QObject::connect(&tiles, &TileSource::tileFinished, [&](int, int, int, bool ok) {
        ++finished;
        good += ok;
    });
    MapView map;
    map.resize(390, 420);
    map.setTileSource(&tiles);
    map.setCenterCoordinate({39.9087, 116.3975});
    map.setZoomLevel(14.6); // drawn from tiles of zoom 15, a dozen or more of them
    auto here = std::make_shared<PointAnnotation>(Coordinate{39.9087, 116.3975}, "天安门");
    map.addAnnotation(here);
    map.grab();
    waitUntil([&] { return tiles.requestsSent() > 0 && finished == tiles.requestsSent(); });
    ASSERT_GT(tiles.requestsSent(), 0);
    EXPECT_EQ(good, tiles.requestsSent());
    const QImage image = map.grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.save(screenshotPath("map-tiles-from-place-fake.png"));
    int fakeGround = 0, streets = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            fakeGround += near(image.pixel(x, y), QColor(236, 232, 222), 2);
            streets += image.pixel(x, y) == qRgb(255, 255, 255);
        }
    EXPECT_GT(fakeGround, 390 * 420 / 4 / 2);
    // More tiles than loads at once: the rest waited their turn, and none is missing.
    EXPECT_GT(tiles.requestsSent(), 8);
    int offlineGround = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            offlineGround += image.pixel(x, y) == qRgb(242, 239, 233);
    EXPECT_EQ(offlineGround, 0);
    EXPECT_GT(streets, 200);
    // The tiles' credit sits in the corner, on a light box.
    const QRgb corner = image.pixel(image.width() - 3, image.height() - 3);
    EXPECT_GT(qRed(corner), 245);
    EXPECT_GT(qBlue(corner), 240);
    // Every request named the app; the tiles are on disk, and a new source draws from there.
    for (const auto& request : server.requests())
        EXPECT_TRUE(request.userAgent.startsWith("Kuvo/"));
    const auto first = server.requests().first().path.split('/');
    ASSERT_EQ(first.size(), 4);
    const int z = first[1].toInt(), x = first[2].toInt(), y = first[3].section('.', 0, 0).toInt();
    TileSource::waitForCacheWrites(); // a tile is kept on the disk after it is shown
    EXPECT_TRUE(QFileInfo::exists(tiles.cachePath(z, x, y)));
    // The disk's copy is read and decoded off the main thread: nothing at first, then the tile.
    TileSource again(server.tileTemplate(), cache.path());
    bool fromDisk = false;
    QObject::connect(&again, &TileSource::tileFinished,
                     [&](int, int, int, bool ok) { fromDisk = ok; });
    EXPECT_TRUE(again.tile(z, x, y).isNull());
    waitUntil([&] { return fromDisk; });
    EXPECT_FALSE(again.tile(z, x, y).isNull());
    EXPECT_EQ(again.requestsSent(), 0);
}

// At a whole zoom level a tile is shown at its own size, and so pixel for pixel, wherever the
// centre puts its corner: never resampled half a pixel off, which blurs every street. The tiles
// are a one-pixel checkerboard: any resampling turns it grey.
TEST(MapViewTiles, AtAWholeZoomTilesShowPixelForPixel) {
    TileCacheFolder cache;
    // Nobody listens there: the tiles come from the disk.
    const QString nobody = QStringLiteral("http://127.0.0.1:9/t/{z}/{x}/{y}.png");
    QImage checkerboard(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            checkerboard.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const int z = 12, firstX = 3370, firstY = 1550; // around 天安门
    {
        const TileSource files(nobody, cache.path());
        for (int x = firstX; x < firstX + 6; ++x)
            for (int y = firstY; y < firstY + 6; ++y) {
                ASSERT_TRUE(QDir().mkpath(QFileInfo(files.cachePath(z, x, y)).path()));
                ASSERT_TRUE(checkerboard.save(files.cachePath(z, x, y), "PNG"));
            }
    }
    // The last centre's own tile is not there: the offline ground shows in its place only.
    const Coordinate centres[] = {{39.9087, 116.3975}, {39.91, 116.40013}, {39.9042, 116.3911}};
    const Coordinate& last = centres[std::size(centres) - 1];
    const int lastX = int(std::floor((last.longitude + 180) / 360 * (1 << z)));
    const double sinLatitude = std::sin(last.latitude * M_PI / 180);
    const int lastY = int(std::floor(
        (0.5 - std::log((1 + sinLatitude) / (1 - sinLatitude)) / (4 * M_PI)) * (1 << z)));
    for (const Coordinate& centre : centres) {
        SCOPED_TRACE(QString::number(centre.longitude, 'f', 5).toStdString());
        const bool missing = &centre == &last;
        if (missing) {
            ASSERT_TRUE(QFile::remove(TileSource(nobody, cache.path()).cachePath(z, lastX, lastY)));
        }
        TileSource tiles(nobody, cache.path());
        int ready = 0;
        QObject::connect(&tiles, &TileSource::tileFinished,
                         [&](int, int, int, bool ok) { ready += ok; });
        MapView map;
        map.resize(300, 300);
        map.setTileSource(&tiles);
        map.setCenterCoordinate(centre);
        map.setZoomLevel(z);
        QImage frame(map.size(), QImage::Format_RGB32);
        const auto paint = [&] {
            QPainter painter(&frame);
            map.paintMap(painter, frame.rect());
        };
        paint(); // asks for the tiles
        int asked = 0;
        for (int x = firstX; x < firstX + 6; ++x)
            for (int y = firstY; y < firstY + 6; ++y)
                asked += tiles.state(z, x, y) != TileSource::State::Missing;
        ASSERT_GT(asked, 1);
        ASSERT_TRUE(waitUntil([&] { return ready == asked - int(missing); }));
        paint();
        // The missing tile, on whole pixels (it covers the centre).
        const QPointF corner = map.convertCoordinate(
            {std::atan(std::sinh(M_PI * (1 - 2.0 * lastY / (1 << z)))) * 180 / M_PI,
             lastX * 360.0 / (1 << z) - 180});
        const QRect hole(corner.toPoint(), QSize(256, 256));
        int grey = 0, black = 0, white = 0, ground = 0;
        for (int y = 0; y < 250; ++y) // above the scale bar and the credit
            for (int x = 0; x < 300; ++x) {
                const QRgb pixel = frame.pixel(x, y);
                if (missing && hole.adjusted(-1, -1, 1, 1).contains(x, y)) {
                    ground += hole.adjusted(1, 1, -1, -1).contains(x, y) &&
                              pixel == QColor(242, 239, 233).rgb();
                    continue;
                }
                black += pixel == qRgb(0, 0, 0);
                white += pixel == qRgb(255, 255, 255);
                grey += pixel != qRgb(0, 0, 0) && pixel != qRgb(255, 255, 255);
            }
        EXPECT_EQ(grey, 0);
        if (missing) {
            EXPECT_GT(ground, 256 * 100);
        }
        EXPECT_GT(black, 300 * 250 / 5);
        EXPECT_GT(white, 300 * 250 / 5);
    }
}

struct RouteCatcher : PlaceSearchDelegate {
    std::optional<NavigationSearchResponse> response;
    void onNavigationSearchDone(const NavigationSearchRequest&,
                                const NavigationSearchResponse& r) override {
        response = r;
    }
};

TEST(MapViewTiles, ARouteFromThePlaceFakeIsDrawnOverItsTiles) {
    PlaceFakeServer server;
    ASSERT_TRUE(server.start());
    server.setGapMode(true);
    HttpPlaceSearch search(server.baseUrl(), server.baseUrl());
    RouteCatcher catcher;
    search.setDelegate(&catcher);
    const Coordinate from{39.9087, 116.3975}, to{39.9334, 116.4548}; // 天安门 to 三里屯
    search.searchNavigation(
        {16, false, {from.latitude, from.longitude}, {to.latitude, to.longitude}});
    waitUntil([&] { return catcher.response.has_value(); });
    ASSERT_TRUE(catcher.response && catcher.response->route);
    const auto overlays = *CommonUtility::polylinesForPath(&catcher.response->route->paths.at(0));
    int dashed = 0;
    for (const auto& overlay : overlays)
        dashed += dynamic_cast<LineDashPolyline*>(overlay.get()) != nullptr;
    EXPECT_EQ(dashed, 4); // a filler between each two of the five steps

    TileCacheFolder cache;
    TileSource tiles(server.tileTemplate(), cache.path());
    int finished = 0;
    QObject::connect(&tiles, &TileSource::tileFinished, [&] { ++finished; });
    RouteLook look;
    MapView map;
    map.resize(390, 420);
    map.setTileSource(&tiles);
    map.setDelegate(&look);
    map.addOverlays(overlays);
    map.addAnnotations({std::make_shared<PointAnnotation>(from, "起点"),
                        std::make_shared<PointAnnotation>(to, "终点")});
    map.setVisibleMapRect(padded(CommonUtility::mapRectForOverlays(overlays), 0.15));
    map.grab();
    waitUntil([&] { return tiles.requestsSent() > 0 && finished == tiles.requestsSent(); });
    const QImage image = map.grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.save(screenshotPath("map-route-from-place-fake.png"));
    // Blue along the long east-west step, in the middle of it.
    const auto* along = dynamic_cast<Polyline*>(overlays.at(1).get());
    ASSERT_TRUE(along);
    const auto points = along->coordinates();
    const Coordinate middle{(points.front().latitude + points.back().latitude) / 2,
                            (points.front().longitude + points.back().longitude) / 2};
    EXPECT_TRUE(isBlue(image.pixel(map.convertCoordinate(middle).toPoint())));
}

// A paint device that draws nothing and records the texts laid out on it.
struct TextRecorder : QPaintDevice {
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        QStringList texts;
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&,
                       Qt::ImageConversionFlags) override {}
        void drawRects(const QRectF*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
        Type type() const override { return User; }
    };
    explicit TextRecorder(QSize size) : size(size) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return size.width();
        case PdmHeight:
            return size.height();
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        case PdmNumColors:
            return INT_MAX;
        default: // dots per inch and sizes in millimetres
            return 96;
        }
    }
    mutable Engine engine;
    QSize size;
};

// A repaint of an arrived tile's own area lays out no text outside it: not the ground's
// labels where other tiles are still missing, not the scale bar's, not the credit line.
TEST(MapViewTiles, ARepaintOfOneTileLaysOutNothingOutsideIt) {
    TileCacheFolder cache;
    const QString nobody = QStringLiteral("http://127.0.0.1:9/t/{z}/{x}/{y}.png");
    QImage plain(256, 256, QImage::Format_RGB32);
    plain.fill(QColor(236, 232, 222));
    const int z = 12;
    const MapPoint here = mapPointForCoordinate({39.9087, 116.3975});
    const double span = MapSizeWorld / (1 << z);
    const int cx = int(here.x / span), cy = int(here.y / span);
    // The view is centred on that tile.
    const Coordinate centre = coordinateForMapPoint({(cx + 0.5) * span, (cy + 0.5) * span});
    {
        // The middle tile and the one east of it on the disk; the others are missing.
        const TileSource files(nobody, cache.path());
        for (int x : {cx, cx + 1}) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(files.cachePath(z, x, cy)).path()));
            ASSERT_TRUE(plain.save(files.cachePath(z, x, cy), "PNG"));
        }
    }
    TileSource tiles(nobody, cache.path());
    int ready = 0;
    QObject::connect(&tiles, &TileSource::tileFinished,
                     [&](int, int, int, bool ok) { ready += ok; });
    MapView map;
    map.resize(700, 700);
    map.setTileSource(&tiles);
    map.setCenterCoordinate(centre);
    map.setZoomLevel(z);
    TextRecorder device(map.size());
    const auto paint = [&](const QRegion& area) {
        device.engine.texts.clear();
        QPainter painter(&device);
        if (!area.isEmpty())
            painter.setClipRegion(area);
        map.paintMap(painter, QRect(QPoint(0, 0), map.size()));
    };
    paint({}); // asks for the tiles
    ASSERT_TRUE(waitUntil([&] { return ready == 2; }));
    const QRect mine = map.tileRect(z, cx, cy);
    ASSERT_FALSE(mine.isEmpty());
    ASSERT_TRUE(QRect(100, 100, 500, 500).contains(mine)); // clear of every edge
    // The whole view lays out the ground's labels, the scale bar's and the credit line.
    paint({});
    EXPECT_GT(device.engine.texts.size(), 3) << device.engine.texts.join(" | ").toStdString();
    EXPECT_TRUE(device.engine.texts.join(QString()).contains(QLatin1String("OpenStreetMap")))
        << device.engine.texts.join(" | ").toStdString();
    paint(mine);
    EXPECT_TRUE(device.engine.texts.isEmpty()) << device.engine.texts.join(" | ").toStdString();
    // The same when the widget is asked to repaint only that area.
    device.engine.texts.clear();
    map.render(&device, QPoint(), QRegion(mine));
    EXPECT_TRUE(device.engine.texts.isEmpty()) << device.engine.texts.join(" | ").toStdString();
    device.engine.texts.clear();
    map.render(&device);
    EXPECT_GT(device.engine.texts.size(), 3); // and the whole of it, everything
}

// Records the areas a widget is asked to paint.
struct PaintedAreas : QObject {
    std::vector<QRegion> areas;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            areas.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

// An arriving tile repaints where it lies and nothing more; one of another zoom or off screen
// lies nowhere. The first one repaints the whole view, as it brings the credit line along.
TEST(MapViewTiles, AnArrivingTileRepaintsOnlyItsArea) {
    PlaceFakeServer server;
    ASSERT_TRUE(server.start());
    TileCacheFolder cache;
    TileSource tiles(server.tileTemplate(), cache.path());
    int finished = 0;
    QObject::connect(&tiles, &TileSource::tileFinished, [&] { ++finished; });
    MapView map;
    map.resize(390, 420);
    map.setTileSource(&tiles);
    map.setCenterCoordinate({39.9087, 116.3975});
    map.setZoomLevel(15);
    const QPoint middle(195, 210);
    const MapPoint centre = mapPointForCoordinate(map.convertPoint(middle));
    const double span = MapSizeWorld / (1 << 15);
    const int cx = int(centre.x / span), cy = int(centre.y / span);
    const QRect mine = map.tileRect(15, cx, cy);
    EXPECT_TRUE(mine.contains(middle));
    EXPECT_EQ(mine, mine & map.rect());
    EXPECT_LE(mine.width(), 256);
    EXPECT_LE(mine.height(), 256);
    // The tile to its right starts where it ends.
    EXPECT_EQ(map.tileRect(15, cx + 1, cy).left(), mine.right() + 1);
    const struct {
        const char* what;
        int z, x, y;
    } nowhere[] = {
        {"a zoom out", 14, cx / 2, cy / 2},    {"a zoom in", 16, cx * 2, cy * 2},
        {"off screen east", 15, cx + 5, cy},   {"off screen north", 15, cx, cy - 5},
        {"beyond the world", 15, cx, 1 << 15},
    };
    for (const auto& c : nowhere)
        EXPECT_TRUE(map.tileRect(c.z, c.x, c.y).isEmpty()) << c.what;

    PaintedAreas painted;
    map.installEventFilter(&painted);
    map.show();
    ASSERT_TRUE(waitUntil([&] { return !painted.areas.empty(); }));
    ASSERT_TRUE(
        waitUntil([&] { return tiles.requestsSent() > 0 && finished == tiles.requestsSent(); }));
    // The tiles arrived, the first of them repainting all of the view: once their repaints are
    // done, one more arrival repaints its own area only. The repaint an arrival asks for comes
    // later than the arrival itself: all of them may be in before it is painted.
    ASSERT_TRUE(waitUntil([&] { return painted.areas.size() >= 2; }));
    EXPECT_EQ(painted.areas.at(1), QRegion(map.rect()));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    painted.areas.clear();
    emit tiles.tileFinished(15, cx, cy, true);
    ASSERT_TRUE(waitUntil([&] { return !painted.areas.empty(); }));
    EXPECT_EQ(painted.areas.front(), QRegion(mine));
    map.removeEventFilter(&painted);
}
} // namespace
