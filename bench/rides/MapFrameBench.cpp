// One map frame with a 2,000-point route (base map off) against QPainter drawing the same
// projected points with the same pen on an image of the same size, measured frame by frame
// alternately in the same run. Prints one "name value" line per figure.
#include "CommonUtility.h"
#include "MapView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv) {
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
    std::printf("route_points %d\n", line->pointCount());
    std::printf("qpainter_frame_us %.1f\n", plainMedian);
    std::printf("map_frame_us %.1f\n", mapMedian);
    std::printf("map_frame_ratio %.2f %s (target <= 1.5)\n", ratio, ratio <= 1.5 ? "ok" : "OVER");
    return 0;
}
