/*
 * Checks the path of a location fix from an NMEA sentence or a scripted push, through a
 * LocationSource, to the delegates of map views and location managers. Sources send
 * locationUpdated with a flag that tells a new place from a repeated one, and the tests collect
 * what arrives in small recorders. Several deliveries come only when the event loop turns, so
 * those tests pump it before they look. The shared source, the authorization status and the
 * recorded requests are static and outlive a test, so the tests that change them put them back at
 * their end.
 */
#include "LocationPermission.h"
#include "LocationSource.h"
#include "MapView.h"
#include "NmeaReplaySource.h"
#include "QtPositionSource.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// Adds the checksum a receiver would.
QByteArray sentence(const QByteArray& body) {
    // The checksum is the XOR of the bytes between "$" and "*", neither of them included. It is
    // written as two upper-case hex digits, so a sum of 7 becomes "07".
    uint sum = 0;
    for (char c : body)
        sum ^= uchar(c);
    return "$" + body + "*" + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0');
}

TEST(NmeaReplay, ReadsPositionSentencesAndSkipsEverythingElse) {
    struct Case {
        const char* what;
        QByteArray line;
        bool fix;
        double latitude, longitude;
    };
    // NMEA packs degrees and minutes into one number: 3954.5215 is 39 degrees and 54.5215 minutes,
    // 39 + 54.5215 / 60 = 39.908691666. Longitude has three digits of degrees, so 11623.8486 gives
    // 116 + 23.8486 / 60 = 116.397476666. S and W turn the sign. A missing checksum is accepted,
    // but one that is present has to match.
    const Case cases[] = {
        {"RMC north-east", sentence("GPRMC,081836,A,3954.5215,N,11623.8486,E,0.0,0.0,120326,,,A"),
         true, 39.908691666, 116.397476666},
        {"GGA south-west", sentence("GNGGA,081836.00,3352.1280,S,15112.5580,W,1,08,0.9,5.0,M,,M,,"),
         true, -33.8688, -151.2093},
        {"RMC without its checksum", "$GPRMC,081836,A,3954.5215,N,11623.8486,E,0.0,0.0,120326,,,A",
         true, 39.908691666, 116.397476666},
        {"RMC void", sentence("GPRMC,081836,V,3954.5215,N,11623.8486,E,0.0,0.0,120326,,,N"), false,
         0, 0},
        {"GGA without a fix", sentence("GPGGA,081836,3954.5215,N,11623.8486,E,0,00,,,M,,M,,"),
         false, 0, 0},
        {"wrong checksum", "$GPRMC,081836,A,3954.5215,N,11623.8486,E,0.0,0.0,120326,,,A*00", false,
         0, 0},
        {"checksum not hex", "$GPRMC,081836,A,3954.5215,N,11623.8486,E,0.0,0.0,120326,,,A*ZZ",
         false, 0, 0},
        {"minutes of 60", sentence("GPRMC,081836,A,3960.0000,N,11623.8486,E,0.0,0.0,120326,,,A"),
         false, 0, 0},
        {"latitude beyond the pole",
         sentence("GPRMC,081836,A,9154.5215,N,11623.8486,E,0,0,120326,,,A"), false, 0, 0},
        {"no hemisphere", sentence("GPRMC,081836,A,3954.5215,,11623.8486,E,0.0,0.0,120326,,,A"),
         false, 0, 0},
        {"letters in the number",
         sentence("GPRMC,081836,A,39x4.5215,N,11623.8486,E,0,0,120326,,,A"), false, 0, 0},
        {"cut short", sentence("GPRMC,081836,A,3954.5215"), false, 0, 0},
        {"another sentence", sentence("GPGSV,3,1,11,03,03,111,00"), false, 0, 0},
        {"garbage", "\x01\xff$$$***,,,,", false, 0, 0},
        {"empty", "", false, 0, 0},
        {"only a dollar", "$", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto fix = NmeaReplaySource::parseSentence(c.line);
        // An ASSERT, since a wrong answer here would leave the lines below reading a fix that is
        // not there, or skipping one that should have been checked.
        ASSERT_EQ(bool(fix), c.fix) << c.what;
        if (!fix)
            continue;
        EXPECT_NEAR(fix->latitude, c.latitude, 1e-7) << c.what;
        EXPECT_NEAR(fix->longitude, c.longitude, 1e-7) << c.what;
        // A GGA sentence carries a time of day but no date, and its fix must have a valid
        // timestamp all the same. The RMC cases bring their date along as 120326.
        EXPECT_TRUE(fix->timestamp.isValid()) << c.what;
    }
}

TEST(NmeaReplay, ReplaysTheTrackInOrderAndReportsRepeatsAsUnchanged) {
    NmeaReplaySource source;
    source.setInterval(1);
    // Four good sentences stand between a line of text and a line of binary bytes, with both kinds
    // of line ending. The binary line is built with an explicit length because it begins with a
    // NUL, which would otherwise end the string at once.
    source.loadData("garbage line\r\n" +
                    sentence("GPRMC,080000,A,3954.0000,N,11623.0000,E,0,0,120326,,,A") + "\r\n" +
                    sentence("GPGGA,080001,3954.0000,N,11623.0000,E,1,08,1.0,5.0,M,,M,,") + "\r\n" +
                    QByteArray("\x00\x01\x02\n", 4) +
                    sentence("GPRMC,080002,A,3955.0000,N,11623.0000,E,0,0,120326,,,A") + "\n" +
                    sentence("GPGGA,080002,3955.0000,N,11623.0000,E,1,08,2.0,5.0,M,,M,,") + "\n");
    ASSERT_EQ(source.fixCount(), 3); // the last moment comes in two sentences
    // The RMC sentence of 08:00:02 has no accuracy, so the 10 m come from the GGA sentence of the
    // same moment, whose dilution of precision is 2.0. The two are merged into one fix, and
    // neither is dropped.
    EXPECT_DOUBLE_EQ(source.fixes()[2].horizontalAccuracy, 10);
    std::vector<std::pair<double, bool>> seen;
    QObject::connect(&source, &LocationSource::locationUpdated,
                     [&](const LocationFix& fix, bool changed) {
                         seen.push_back({fix.latitude, changed});
                     });
    source.startUpdatingLocation();
    QEventLoop loop;
    // The replay stops by itself after its last fix, and the poll notices that within about 5 ms
    // and leaves the loop. The 2 s shot is only a limit: a source that never stopped would still
    // let the test go on to its checks.
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!source.isUpdating())
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NEAR(seen[0].first, 39.9, 1e-9);
    EXPECT_TRUE(seen[0].second);
    EXPECT_FALSE(seen[1].second); // the same place again
    // 3955.0000 is 39 + 55 / 60 degrees. The place differs from the one before, so the changed
    // flag is set again after the repeat.
    EXPECT_NEAR(seen[2].first, 39.9166666667, 1e-9);
    EXPECT_TRUE(seen[2].second);
    EXPECT_NEAR(source.lastFix()->latitude, seen[2].first, 0);
}

TEST(NmeaReplay, TheDemoTrackIsOneFixASecondThroughTheCity) {
    NmeaReplaySource source;
    ASSERT_TRUE(source.loadFile(KUVO_DEMO_TRACK));
    ASSERT_GT(source.fixCount(), 300);
    for (const LocationFix& fix : source.fixes()) {
        EXPECT_NEAR(fix.latitude, 39.92, 0.05);
        EXPECT_NEAR(fix.longitude, 116.43, 0.05);
        EXPECT_GT(fix.horizontalAccuracy, 0);
    }
    // The timestamps must rise by exactly one second, so a gap, a repeat or a step back in the
    // track fails here. Starting at 1 keeps i - 1 in range.
    for (size_t i = 1; i < source.fixes().size(); ++i)
        EXPECT_EQ(source.fixes()[i - 1].timestamp.secsTo(source.fixes()[i].timestamp), 1);
}

TEST(NmeaReplay, AFileOfGarbageOrNoFileGivesNoFixAndSaysWhy) {
    QTemporaryDir dir;
    const QString path = dir.filePath("track.nmea");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray junk;
    // 131 is odd, so 256 steps in a row pass through each byte value once, and 4096 steps do so 16
    // times: 7, 138, 13 and so on. The junk therefore holds NULs, line ends and dollar signs too,
    // and is the same on each run.
    for (int i = 0; i < 4096; ++i)
        junk += char((i * 131 + 7) % 256);
    file.write(junk + "\n$GPRMC,,,,\n$GPGGA*\n");
    file.close();
    // The first file can be read but has no fix in it, the second does not exist. Both must fail
    // in the same way: false from loadFile, one reason that names the file, and no fixes.
    for (const QString& name : {path, dir.filePath("missing.nmea")}) {
        NmeaReplaySource source;
        QStringList reasons;
        // Connected before loadFile, because the reason is sent from inside that call and a later
        // connection would miss it.
        QObject::connect(&source, &LocationSource::failed,
                         [&](const QString& reason) { reasons << reason; });
        EXPECT_FALSE(source.loadFile(name));
        ASSERT_EQ(reasons.size(), 1);
        EXPECT_TRUE(reasons[0].contains(name)) << reasons[0].toStdString();
        EXPECT_EQ(source.fixCount(), 0);
        // With no fixes to replay, a start must not leave the source marked as updating, or
        // whoever waits for the end of the replay would wait for good.
        source.startUpdatingLocation();
        EXPECT_FALSE(source.isUpdating());
    }
}

// Records what a map view tells its delegate about the user.
struct LocationRecorder : MapViewDelegate {
    // The place and the changed flag of each call, in the order of the calls.
    std::vector<std::pair<Coordinate, bool>> updates;
    void mapViewDidUpdateUserLocation(MapView*, const UserLocation& location,
                                      bool updatingLocation) override {
        updates.push_back({location.coordinate(), updatingLocation});
    }
};

TEST(MapViewLocation, AMapNeverShownDeliversEveryFixWithItsChangedFlag) {
    // The source and the recorder are declared before the map, so they are destroyed after it and
    // the map never holds a pointer to a dead one.
    ScriptedLocationSource source;
    LocationRecorder recorder;
    MapView map; // never shown
    map.setDelegate(&recorder);
    map.setLocationSource(&source);
    // This push must leave no trace: the same place pushed again after the start still counts as
    // changed, as the first recorded update shows.
    EXPECT_FALSE(source.push(39.9, 116.4)); // not started yet: nothing
    map.setShowsUserLocation(true);
    EXPECT_TRUE(source.isUpdating());
    source.push(39.9, 116.4);
    source.push(39.9, 116.4);
    source.push(39.91, 116.4);
    ASSERT_EQ(recorder.updates.size(), 3u);
    EXPECT_TRUE(recorder.updates[0].second);
    EXPECT_FALSE(recorder.updates[1].second);
    EXPECT_TRUE(recorder.updates[2].second);
    EXPECT_EQ(recorder.updates[2].first, (Coordinate{39.91, 116.4}));
    EXPECT_FALSE(map.isVisible());
    EXPECT_EQ(map.userLocation().coordinate(), (Coordinate{39.91, 116.4}));

    // Drawn as a blue dot on the fix, when someone looks.
    map.resize(200, 200);
    // The centre is 0.0005 degrees away from the fix both ways, so the dot is not taken to be in
    // the middle of the view: its pixel comes from convertCoordinate. The grab renders the widget
    // although it was never shown.
    map.setCenterCoordinate({39.9105, 116.4005});
    const QImage image = map.grab().toImage();
    const QRgb dot = image.pixel(map.convertCoordinate({39.91, 116.4}).toPoint());
    EXPECT_LT(qRed(dot), 40);
    EXPECT_GT(qBlue(dot), 220);

    // A second map that starts showing the user learns the known place from the loop.
    LocationRecorder second;
    MapView other;
    other.setDelegate(&second);
    other.setLocationSource(&source);
    other.setShowsUserLocation(true);
    // The fix the source already has is delivered through the event loop and not from inside
    // setShowsUserLocation, so without this turn the recorder would still be empty.
    QCoreApplication::processEvents();
    ASSERT_EQ(second.updates.size(), 1u);
    EXPECT_TRUE(second.updates[0].second);

    // The other map still shows the user from the same source, so this turns off one listener
    // only, and the next push must not reach this map's delegate.
    map.setShowsUserLocation(false);
    source.push(39.92, 116.4);
    EXPECT_EQ(recorder.updates.size(), 3u);
}

TEST(MapViewLocation, TheSharedSourceIsTheOneTestsInstall) {
    auto scripted = std::make_unique<ScriptedLocationSource>();
    // Taken before the move, since setShared receives the unique_ptr and the test needs the
    // pointer to push fixes. The map below is given no source of its own, so it has to find this
    // one.
    ScriptedLocationSource* source = scripted.get();
    LocationSource::setShared(std::move(scripted));
    LocationRecorder recorder;
    {
        MapView map;
        map.setDelegate(&recorder);
        map.setShowsUserLocation(true);
        source->push(39.9, 116.4);
    }
    source->push(39.95, 116.4); // the map is gone: nobody is called
    EXPECT_EQ(recorder.updates.size(), 1u);
    // Takes the scripted source out again so that later tests do not find it. The raw pointer must
    // not be used after this.
    LocationSource::setShared(nullptr);
}

// Qt Positioning and its plugins are opened by the first start, not by making the source
// (the app-wide source is made before its first screen asks for a fix).
TEST(QtPositioning, MakingTheSourceOpensNothingItsFirstStartOpensTheModule) {
    if (QtPositionSource::moduleLoaded())
        GTEST_SKIP() << "another case of this process opened the module: run this one alone";
    QtPositionSource source;
    EXPECT_FALSE(QtPositionSource::moduleLoaded());
    source.startUpdatingLocation();
    EXPECT_TRUE(QtPositionSource::moduleLoaded());
    source.stopUpdatingLocation();
}

TEST(QtPositioning, AMachineWithoutPositioningSaysSoOnceAndStaysSilent) {
    QtPositionSource source;
    QStringList reasons;
    int fixes = 0;
    QObject::connect(&source, &LocationSource::failed,
                     [&](const QString& reason) { reasons << reason; });
    QObject::connect(&source, &LocationSource::locationUpdated, [&] { ++fixes; });
    source.startUpdatingLocation();
    // The second start must not report the failure again. The source counts as updating even where
    // it has no backend, and only the stop ends that.
    source.startUpdatingLocation();
    EXPECT_TRUE(source.isUpdating());
    // Whether the machine can position itself is not known here, so silence and the single reason
    // are asked for only when there is no backend.
    if (!source.hasBackend()) {
        EXPECT_EQ(reasons.size(), 1);
        EXPECT_EQ(fixes, 0);
    }
    source.stopUpdatingLocation();
    EXPECT_FALSE(source.isUpdating());
}

TEST(LocationPermission, RecordsRequestsInOrderAndGrantsOnlyAnUndecidedStatus) {
    LocationManager::clearRecordedRequests();
    LocationManager::setAuthorizationStatus(LocationManager::AuthorizationStatus::NotDetermined);
    LocationManager manager;
    manager.requestAlwaysAuthorization();
    // The request for always has already decided the status, so this one is recorded but does not
    // lower Always to WhenInUse.
    manager.requestWhenInUseAuthorization();
    EXPECT_EQ(LocationManager::recordedRequests(), QStringList({"always", "whenInUse"}));
    EXPECT_EQ(LocationManager::authorizationStatus(), LocationManager::AuthorizationStatus::Always);

    LocationManager::setAuthorizationStatus(LocationManager::AuthorizationStatus::Denied);
    // A denied status is not changed by asking, yet the request is still recorded, which makes
    // three.
    manager.requestWhenInUseAuthorization();
    EXPECT_EQ(LocationManager::authorizationStatus(), LocationManager::AuthorizationStatus::Denied);
    EXPECT_EQ(LocationManager::recordedRequests().size(), 3);
    LocationManager::clearRecordedRequests();
    LocationManager::setAuthorizationStatus(LocationManager::AuthorizationStatus::NotDetermined);
}

struct ManagerRecorder : LocationManagerDelegate {
    std::vector<LocationManager::AuthorizationStatus> statuses;
    std::vector<LocationFix> fixes;
    void locationManagerDidChangeAuthorization(LocationManager*,
                                               LocationManager::AuthorizationStatus s) override {
        statuses.push_back(s);
    }
    void locationManagerDidUpdateLocation(LocationManager*, const LocationFix& fix) override {
        fixes.push_back(fix);
    }
};

TEST(LocationPermission, ManagersHearOfEveryChangeFromTheLoop) {
    LocationManager::setAuthorizationStatus(LocationManager::AuthorizationStatus::NotDetermined);
    ManagerRecorder recorder;
    auto manager = std::make_unique<LocationManager>();
    manager->setDelegate(&recorder);
    manager->requestWhenInUseAuthorization();
    EXPECT_TRUE(recorder.statuses.empty()); // not from inside the request
    QCoreApplication::processEvents();
    ASSERT_EQ(recorder.statuses.size(), 1u);
    EXPECT_EQ(recorder.statuses[0], LocationManager::AuthorizationStatus::WhenInUse);
    // A manager gone before the loop turns is not called.
    LocationManager::setAuthorizationStatus(LocationManager::AuthorizationStatus::Denied);
    // The change to Denied is still waiting for the loop when its manager goes, so the turn below
    // would call into a freed object if the manager left its notice behind.
    manager.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.statuses.size(), 1u);
    LocationManager::clearRecordedRequests();
    LocationManager::setAuthorizationStatus(LocationManager::AuthorizationStatus::NotDetermined);
}

// A manager owned by a process-wide object made before the first manager (as a screen the
// messaging kit holds until the end) is freed after every function-local object made later;
// the exit must still be clean. Checked in a process of its own, which ends through exit().
std::unique_ptr<LocationManager> managerFreedAtExit;

TEST(LocationPermissionDeathTest, AManagerFreedAtTheProcessExitEndsCleanly) {
    // The threadsafe style runs the test program anew for the child and goes straight to this
    // test, so the manager is made in that process alone, and the parent's pointer stays null.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            managerFreedAtExit = std::make_unique<LocationManager>();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The filter belongs to the manager: the source's other listeners keep every fix.
TEST(LocationPermission, DistanceFilterIsPerManager) {
    ScriptedLocationSource source;
    ManagerRecorder filtered, everything;
    LocationManager picker, upload;
    picker.setDelegate(&filtered);
    picker.setDesiredAccuracy(LocationManager::kAccuracyKilometer);
    picker.setDistanceFilter(200);
    picker.setLocationSource(&source);
    upload.setDelegate(&everything);
    upload.setLocationSource(&source);
    picker.startUpdatingLocation();
    upload.startUpdatingLocation();
    EXPECT_EQ(picker.desiredAccuracy(), 1000);
    // 0.001 degrees of latitude is about 111 m.
    for (double lat : {39.900, 39.901, 39.9015, 39.902, 39.9035, 39.905})
        source.push(lat, 116.4);
    // The distance counts from the last fix delivered, not from the last one pushed. From 39.900,
    // 39.901 is 111 m and 39.9015 is 167 m, both held back; 39.902 is 222 m and passes. From there
    // 39.9035 is 167 m and is held back, and 39.905 is 333 m and passes. Measured from push to
    // push, no step would reach 200 m.
    ASSERT_EQ(everything.fixes.size(), 6u);
    ASSERT_EQ(filtered.fixes.size(), 3u);
    EXPECT_DOUBLE_EQ(filtered.fixes[1].latitude, 39.902);
    EXPECT_DOUBLE_EQ(filtered.fixes[2].latitude, 39.905);
    // Stopping one manager must leave the source running for the other, which gets the seventh
    // fix.
    picker.stopUpdatingLocation();
    source.push(39.95, 116.4);
    EXPECT_EQ(filtered.fixes.size(), 3u);
    EXPECT_EQ(everything.fixes.size(), 7u);
}

} // namespace
