/*
 * Checks the map's arithmetic against worked numbers: the projection between coordinates and map
 * points, distances and rectangles, and then the CommonUtility helpers that turn route texts into
 * lines and frame them. Coordinates are latitude first, while the texts hold longitude first. Map
 * points run from 0 at the north-west corner to MapSizeWorld, with y growing southwards. The
 * CommonUtility tests capture the log, since a refused argument shows itself as a zero rectangle
 * and a logged line.
 */
#include "MapGeometry.h"

#include "CommonUtility.h"
#include "Log.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace platform;

namespace {

struct ProjectionCase {
    Coordinate coordinate;
    MapPoint point;
};

TEST(MapGeometry, ProjectsWorkedValues) {
    // The world is a square of 268435456 points a side, so 0, 0 falls on its middle, 134217728.
    // Longitude is linear: (116.397477 + 180) / 360 * 268435456 = 221009977.49. Latitude is
    // stretched towards the poles, and MaxMercatorLatitude is where y reaches the edge.
    const ProjectionCase cases[] = {
        {{0, 0}, {134217728.0, 134217728.0}},
        {{0, -180}, {0, 134217728.0}},
        {{MaxMercatorLatitude, 180}, {268435456.0, 0}},
        {{-MaxMercatorLatitude, 0}, {134217728.0, 268435456.0}},
        // 天安门
        {{39.908692, 116.397477}, {221009977.48817918, 101712887.0909837}},
    };
    for (const auto& c : cases) {
        const MapPoint p = mapPointForCoordinate(c.coordinate);
        EXPECT_NEAR(p.x, c.point.x, 1e-3) << c.coordinate.latitude << "," << c.coordinate.longitude;
        EXPECT_NEAR(p.y, c.point.y, 1e-3) << c.coordinate.latitude << "," << c.coordinate.longitude;
    }
}

TEST(MapGeometry, RoundTripsCoordinatesAndPoints) {
    const Coordinate coordinates[] = {{39.908692, 116.397477}, {-33.8688, 151.2093}, {0, 0},
                                      {51.4779, -0.0015},      {80, -179.99},        {-80, 179.99}};
    for (const Coordinate& c : coordinates) {
        const Coordinate back = coordinateForMapPoint(mapPointForCoordinate(c));
        // A degree of longitude is 268435456 / 360, about 745654 points, so this tolerance is
        // under a thousandth of a point.
        EXPECT_NEAR(back.latitude, c.latitude, 1e-9);
        EXPECT_NEAR(back.longitude, c.longitude, 1e-9);
    }
    const MapPoint points[] = {{1, 1}, {MapSizeWorld / 3, MapSizeWorld / 7}, {2.2e8, 1.0e8}};
    for (const MapPoint& p : points) {
        const MapPoint back = mapPointForCoordinate(coordinateForMapPoint(p));
        EXPECT_NEAR(back.x, p.x, 1e-4);
        EXPECT_NEAR(back.y, p.y, 1e-4);
    }
}

TEST(MapGeometry, LatitudesBeyondTheProjectionStayOnTheMap) {
    // The Mercator y of a pole is infinite, so latitudes past the limit have to be held at the
    // edge for the result to be a usable number.
    EXPECT_NEAR(mapPointForCoordinate({90, 0}).y, 0, 1e-3);
    EXPECT_NEAR(mapPointForCoordinate({-90, 0}).y, MapSizeWorld, 1e-3);
}

struct DistanceCase {
    const char* what;
    Coordinate a, b;
    double metres;
};

TEST(MapGeometry, MeasuresMetresAtTheMeanLatitude) {
    // The equator's length divided by the 268435456 points of the world's width. At other
    // latitudes this shrinks with the cosine: 0.149291 * cos 40 = 0.114364.
    EXPECT_NEAR(metersPerMapPointAtLatitude(0), 0.14929107086948487, 1e-12);
    EXPECT_NEAR(metersPerMapPointAtLatitude(40), 0.11436359524685041, 1e-12);
    // One scale, that of the mean latitude, is applied to the whole way. On the equator a degree
    // is 745654 points * 0.149291 = 111319.49 m. From 40 to 41 degrees north the scale of 40.5 is
    // used although the projection stretches along the way, which gives some 3.5 m more.
    const DistanceCase cases[] = {
        {"a degree of longitude on the equator", {0, 0}, {0, 1}, 111319.49079327319},
        {"a degree of latitude north of 北京", {40, 116}, {41, 116}, 111322.96521560951},
        {"天安门 to 中关村", {39.908692, 116.397477}, {39.983400, 116.316400}, 10818.547103976902},
        {"no way at all", {39.9, 116.4}, {39.9, 116.4}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(metersBetweenCoordinates(c.a, c.b), c.metres, 1e-6) << c.what;
        EXPECT_NEAR(metersBetweenCoordinates(c.b, c.a), c.metres, 1e-6) << c.what;
        // Both ways of measuring must agree to the last few bits, so a change to one of them has
        // to be made to the other.
        EXPECT_DOUBLE_EQ(
            metersBetweenCoordinates(c.a, c.b),
            metersBetweenMapPoints(mapPointForCoordinate(c.a), mapPointForCoordinate(c.b)));
    }
}

TEST(MapGeometry, UnionsRectanglesIncludingZeroSizedOnes) {
    const MapRect a{{10, 20}, {5, 5}}, b{{0, 30}, {2, 10}};
    // a spans 10 to 15 by 20 to 25 and b spans 0 to 2 by 30 to 40, so the union spans 0 to 15 by
    // 20 to 40, a size of 15 by 20.
    EXPECT_EQ(mapRectUnion(a, b), (MapRect{{0, 20}, {15, 20}}));
    // A rectangle of zero size still counts by its origin, the zero rectangle too.
    EXPECT_EQ(mapRectUnion(a, MapRect{}), (MapRect{{0, 0}, {15, 25}}));
    const MapPoint points[] = {{5, 9}, {1, 12}, {3, 2}};
    // x runs from 1 to 5 and y from 2 to 12, so the size is 4 by 10. The least x and the least y
    // come from different points.
    EXPECT_EQ(mapRectForPoints(points, 3), (MapRect{{1, 2}, {4, 10}}));
    EXPECT_TRUE(mapRectForPoints(nullptr, 0).isZero());
}

class CommonUtilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this fixture, so TearDown has to replace it before the fixture is
        // gone; a later log line would otherwise write into a dead list.
        Log::setSink([this](const QString& line) { lines << line; });
    }
    void TearDown() override { Log::setSink({}); }
    QStringList lines;
};

TEST_F(CommonUtilityTest, ParsesCoordinateTexts) {
    // A value no parse could give, so that a count left alone can be told from a count of 0.
    int count = -1;
    auto parsed =
        CommonUtility::coordinatesForString(QStringLiteral("116.1,39.9,116.2,40.0,7"), &count);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(count, 2); // the unpaired last value is left out
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_DOUBLE_EQ((*parsed)[0].latitude, 39.9);
    EXPECT_DOUBLE_EQ((*parsed)[0].longitude, 116.1);
    EXPECT_DOUBLE_EQ((*parsed)[1].latitude, 40.0);

    count = -1;
    EXPECT_FALSE(CommonUtility::coordinatesForString(std::nullopt, &count));
    EXPECT_EQ(count, -1); // no text leaves the count alone

    // Another separator counts as ","; values that are no numbers read as their leading number.
    parsed = CommonUtility::coordinatesForString(QStringLiteral("116.5x,abc;116.6,39.7"), &count,
                                                 QStringLiteral(";"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(count, 2);
    EXPECT_DOUBLE_EQ((*parsed)[0].longitude, 116.5);
    // "abc" has no leading number and reads as 0, and the pair stays. polylineForCoordinateString
    // is stricter and drops such a pair.
    EXPECT_DOUBLE_EQ((*parsed)[0].latitude, 0);
}

TEST_F(CommonUtilityTest, MakesLinesFromTexts) {
    const auto line = CommonUtility::polylineForCoordinateString("116.1,39.9;116.2,40.0");
    ASSERT_TRUE(line);
    const auto coordinates = line->coordinates();
    ASSERT_EQ(coordinates.size(), 2u);
    EXPECT_NEAR(coordinates[0].latitude, 39.9, 1e-9);
    EXPECT_NEAR(coordinates[0].longitude, 116.1, 1e-9);
    EXPECT_FALSE(CommonUtility::polylineForCoordinateString(""));
    EXPECT_FALSE(CommonUtility::polylineForStep(nullptr));
    // No text here has a single whole pair in range: a half is missing or no number, the longitude
    // is past 180, the latitude past 90, or the value is not finite, as 1e400 is too large for a
    // double. The result is no line at all, not an empty one.
    for (const char* broken :
         {"116.4", ";", ",", " , ;116.4,", "abc,def", "116.4,abc", "x116.4,39.9", "180.5,39.9",
          "116.4,-90.01", "nan,39.9", "116.4,inf", "1e400,39.9"})
        EXPECT_FALSE(CommonUtility::polylineForCoordinateString(broken)) << broken;
    // Only the pairs that are points stay, in their order; the edges of the globe are on it.
    const auto kept =
        CommonUtility::polylineForCoordinateString("abc,def;116.1,39.9;200,40;-180,-90;116.2,");
    ASSERT_TRUE(kept);
    const auto points = kept->coordinates();
    // Of the five pairs, the first is no number, the third has a longitude of 200 and the last has
    // no latitude, which leaves two.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(points[0].longitude, 116.1, 1e-9);
    EXPECT_NEAR(points[1].longitude, -180, 1e-9);
}

Path pathOf(std::initializer_list<const char*> lines) {
    Path path;
    // Only the polyline text matters to these tests. It is the fifth member of Step and is filled
    // by position, so a change in the order of Step's members has to be followed here.
    for (const char* line : lines)
        path.steps.push_back(Step{{}, {}, 0, 0, QString::fromUtf8(line)});
    return path;
}

int dashedCount(const std::vector<std::shared_ptr<Overlay>>& overlays) {
    int n = 0;
    // The cast is null for a plain line, so the comparison adds 1 for a dashed one and 0
    // otherwise.
    for (const auto& overlay : overlays)
        n += dynamic_cast<LineDashPolyline*>(overlay.get()) != nullptr;
    return n;
}

TEST_F(CommonUtilityTest, FillsGapsBetweenStepsThatDoNotJoin) {
    struct Case {
        const char* what;
        Path path;
        // A filler comes after the step it leads to, not between the two: a gap before the second
        // step gives first step, second step, filler, and a third step follows that.
        std::vector<bool> dashed; // per overlay, in order
    };
    // Ends that differ by only 0.0001 degrees already count as a gap. A step that adds nothing is
    // passed over when joins are judged: the next step is compared with the last one that had a
    // line, so no filler appears around it.
    const Case cases[] = {
        {"one step", pathOf({"116.1,39.9;116.2,39.9"}), {false}},
        {"joined steps",
         pathOf({"116.1,39.9;116.2,39.9", "116.2,39.9;116.2,40.0"}),
         {false, false}},
        {"a gap in longitude",
         pathOf({"116.1,39.9;116.2,39.9", "116.2001,39.9;116.2,40.0"}),
         {false, false, true}},
        {"a gap in latitude, then joined",
         pathOf({"116.1,39.9;116.2,39.9", "116.2,39.9001;116.2,40.0", "116.2,40.0;116.3,40.0"}),
         {false, false, true, false}},
        {"a step without a line adds nothing",
         pathOf({"116.1,39.9;116.2,39.9", "", "116.2,39.9;116.3,40.0"}),
         {false, false}},
        {"a one-point step",
         pathOf({"116.1,39.9;116.2,39.9", "116.25,39.9"}),
         {false, false, true}},
        // A step with no whole pair would be a line without points, bounded by the world.
        {"a step without a complete pair adds nothing",
         pathOf({"116.1,39.9;116.2,39.9", "116.4", ";", "116.2,39.9;116.3,40.0"}),
         {false, false}},
    };
    for (const Case& c : cases) {
        const auto overlays = CommonUtility::polylinesForPath(&c.path);
        ASSERT_TRUE(overlays) << c.what;
        // The loop below indexes the overlays by the expected count, so a different size has to
        // end the test here.
        ASSERT_EQ(overlays->size(), c.dashed.size()) << c.what;
        for (size_t i = 0; i < c.dashed.size(); ++i)
            EXPECT_EQ(dynamic_cast<LineDashPolyline*>((*overlays)[i].get()) != nullptr, c.dashed[i])
                << c.what << " #" << i;
    }
    // The filler runs from the end of the step before to the start of this one.
    const Path gap = pathOf({"116.1,39.9;116.2,39.9", "116.3,39.95;116.3,40.0"});
    const auto overlays = CommonUtility::polylinesForPath(&gap);
    ASSERT_EQ(dashedCount(*overlays), 1);
    // Index 2, because the filler follows both steps. It runs from 116.2, 39.9 to 116.3, 39.95.
    const auto* filler = dynamic_cast<LineDashPolyline*>((*overlays)[2].get());
    const auto ends = filler->polyline->coordinates();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_NEAR(ends[0].longitude, 116.2, 1e-9);
    EXPECT_NEAR(ends[1].longitude, 116.3, 1e-9);
    EXPECT_NEAR(ends[1].latitude, 39.95, 1e-9);

    EXPECT_FALSE(CommonUtility::polylinesForPath(nullptr));
    const Path empty;
    EXPECT_FALSE(CommonUtility::polylinesForPath(&empty));
    // Steps of which none has a whole point are no route either: no lines to frame, rather
    // than an empty list that frames the world's corner, or a line drawn at 0, 0.
    for (const Path& pointless :
         {pathOf({"116.4"}), pathOf({"", ";", "116.4,"}), pathOf({"abc,def"}),
          pathOf({"abc,def;ghi,jkl", "x,y"}), pathOf({"300,40;116.1,-91"})})
        EXPECT_FALSE(CommonUtility::polylinesForPath(&pointless))
            << pointless.steps.front().polyline.toStdString();
}

TEST_F(CommonUtilityTest, BoundsOverlaysPointsAndAnnotations) {
    const Path path = pathOf({"116.1,39.9;116.2,39.9", "116.3,39.95;116.3,40.0"});
    const auto overlays = *CommonUtility::polylinesForPath(&path);
    const MapRect rect = CommonUtility::mapRectForOverlays(overlays);
    // y grows southwards, so the top edge comes from the greater latitude, 40.0, and the bottom
    // edge from 39.9.
    const MapPoint nw = mapPointForCoordinate({40.0, 116.1});
    const MapPoint se = mapPointForCoordinate({39.9, 116.3});
    EXPECT_NEAR(rect.minX(), nw.x, 1e-6);
    EXPECT_NEAR(rect.minY(), nw.y, 1e-6);
    EXPECT_NEAR(rect.maxX(), se.x, 1e-6);
    EXPECT_NEAR(rect.maxY(), se.y, 1e-6);
    EXPECT_TRUE(lines.isEmpty());

    // The markers are the south-west and north-east corners of the same area, so neither alone
    // gives both edges.
    const std::vector<std::shared_ptr<Annotation>> markers{
        std::make_shared<PointAnnotation>(Coordinate{39.9, 116.1}, "起点"),
        std::make_shared<PointAnnotation>(Coordinate{40.0, 116.3}, "终点")};
    const MapRect around = CommonUtility::minMapRectForAnnotations(markers);
    EXPECT_NEAR(around.minX(), nw.x, 1e-6);
    EXPECT_NEAR(around.maxX(), se.x, 1e-6);

    const MapRect rects[] = {{{1, 1}, {1, 1}}, {{5, 5}, {1, 1}}};
    EXPECT_EQ(CommonUtility::mapRectUnion(rects, 1), rects[0]);
    // The squares end at 2, 2 and at 6, 6, so together they span 1 to 6, a size of 5 each way.
    EXPECT_EQ(CommonUtility::mapRectUnion(rects, 2), (MapRect{{1, 1}, {5, 5}}));
}

TEST_F(CommonUtilityTest, InvalidArgumentsGiveTheZeroRectangleAndALogLine) {
    const MapPoint one[] = {{7, 7}};
    EXPECT_TRUE(CommonUtility::mapRectForOverlays({}).isZero());
    // A single point is refused although it is a valid place, and so is a single annotation below.
    // mapRectUnion, in contrast, takes a single rectangle and refuses only the empty input.
    EXPECT_TRUE(CommonUtility::minMapRectForMapPoints(one, 1).isZero());
    EXPECT_TRUE(CommonUtility::mapRectUnion(nullptr, 0).isZero());
    EXPECT_TRUE(CommonUtility::minMapRectForAnnotations(
                    {std::make_shared<PointAnnotation>(Coordinate{39.9, 116.4}, "x")})
                    .isZero());
    // One line for each refused call, in the order of the calls. The refused annotation logs only
    // its own name, so it must be turned away before minMapRectForMapPoints could log as well.
    EXPECT_EQ(lines,
              QStringList({"mapRectForOverlays: 无效的参数.", "minMapRectForMapPoints: 无效的参数.",
                           "mapRectUnion: 无效的参数.", "minMapRectForAnnotations: 无效的参数."}));
}

} // namespace
