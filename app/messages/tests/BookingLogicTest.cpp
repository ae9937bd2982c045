/*
 * Checks the booking logic with plain values, with no screen or server involved. A pressed
 * button's tag, the ride's context and the flags go into actionFor, which returns the request to
 * send; replyStep then turns the answer to such a request into the next step. BlacklistJoin pairs
 * the two results a blacklist press waits for, and RideTrack turns position fixes into legs and a
 * total. BookingFlags is changed in place by these calls, so the tests compare its text form
 * before and after. Each test builds its own flags, join or track, while calls within one test
 * often depend on the order before them.
 */
#include "BookingActionRows.h"
#include "BookingActions.h"
#include "BookingRules.h"
#include "MapGeometry.h"
#include "ReplyEnvelope.h"
#include "RideTrack.h"

#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace kuvo::messages {

namespace {

// Goes through QVariant, so a JSON list such as [1,2] still yields an envelope, one that holds a
// list instead of an object. Text that does not parse would give an invalid variant without any
// error here, so a typo in a case shows up only as a wrong step.
kuvo::ReplyEnvelope bookingEnvelopeOf(const char* json) {
    return kuvo::ReplyEnvelope(QJsonDocument::fromJson(json).toVariant());
}

} // namespace

// The whole action table: every mode with every button, with isOnRide and needCancelWarning
// each set and clear; rows not listed send nothing and change no flag.
TEST(BookingActionTable, EveryModeButtonAndFlagPairing) {
    using K = BookingAction::Kind;
    // The loops below visit 9 modes x 3 buttons x 4 flag pairings = 108 combinations. A row added
    // for a mode or tag outside these loops would never be looked up.
    const std::vector<BookingActionRow> rows = bookingActionRows();
    for (int mode = 0; mode <= 8; ++mode) {
        for (int tag :
             {kuvo::booking::kRefuseTag, kuvo::booking::kAgreeTag, kuvo::booking::kPullBlackTag}) {
            for (bool onRide : {false, true}) {
                for (bool warn : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "mode " << mode << " tag " << tag
                                                      << " onRide " << onRide << " warn " << warn);
                    // Stays null when no row matches, which is itself an expectation: nothing is
                    // sent. If two rows had the same four keys, the last one would win.
                    const BookingActionRow* row = nullptr;
                    for (const BookingActionRow& r : rows)
                        if (r.mode == mode && r.tag == tag && r.onRide == onRide && r.warn == warn)
                            row = &r;
                    // The fields are filled by position, so a new or moved member of ActionContext
                    // shifts these values. The expected parameters are compared as a whole map, so
                    // they depend on the very values given here. The role comes from the row; an
                    // unlisted combination uses role 1.
                    ActionContext context{
                        mode,   row ? row->role : 1, "u9",    "r5", 31.2304, 121.4737,
                        1234.5, "人民广场",          "310000"};
                    BookingFlags flags;
                    flags.isOnRide = onRide;
                    flags.needCancelWarning = warn;
                    // Taken before the call because actionFor receives the flags by reference and
                    // may change them.
                    const QString before = bookingFlagsText(flags);
                    BookingAction action = actionFor(tag, context, flags);
                    if (!row) {
                        EXPECT_EQ(action.kind, K::Nothing);
                        EXPECT_EQ(bookingFlagsText(flags), before);
                        continue;
                    }
                    EXPECT_EQ(action.kind, row->kind);
                    EXPECT_EQ(action.path, row->path);
                    EXPECT_EQ(action.parameters, row->parameters);
                    EXPECT_EQ(action.infoStr, row->infoStr);
                    EXPECT_EQ(bookingFlagsText(flags).toStdString(), row->flagsAfter.toStdString());
                    EXPECT_EQ(action.stopsUpload, row->stopsUpload);
                }
            }
        }
    }
}

// The role picks the text of the shared requests; get-on reports a position only with both
// coordinates of a fix; a missing address or province goes as the empty text.
TEST(BookingActionTable, RoleTextsAndPositionOnlyWithAFix) {
    // A lat or lng of 0 stands for a coordinate that is not known. The keys are listed
    // alphabetically because the parameters are a map sorted by key and keys() returns them in
    // that order.
    struct Case {
        int mode, tag, role;
        double lat, lng;
        QString infoStr;
        QStringList keys;
    };
    // The get-on cases with 31.2/0 and 0/121.4 show that half a fix counts as none, leaving
    // route_id alone. Get-off in mode 5 differs: it sends lat, lng and distance even when both
    // coordinates are 0.
    const Case cases[] = {
        {3, 4100, 1, 31.2, 121.4, autotext::DriverGotOn, {"address", "lat", "lng", "route_id"}},
        {4, 4100, 2, 0, 0, autotext::PassengerGotOn, {"route_id"}},
        {4, 4100, 2, 31.2, 0, autotext::PassengerGotOn, {"route_id"}},
        {4, 4100, 2, 0, 121.4, autotext::PassengerGotOn, {"route_id"}},
        {5,
         4100,
         2,
         0,
         0,
         autotext::PassengerGotOff,
         {"address", "distance", "lat", "lng", "province_id", "route_id"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.infoStr.toStdString());
        BookingFlags flags;
        flags.isOnRide = true;
        BookingAction action =
            actionFor(c.tag, {c.mode, c.role, "u9", "r5", c.lat, c.lng, 0, {}, {}}, flags);
        EXPECT_EQ(action.infoStr, c.infoStr);
        EXPECT_EQ(action.parameters.keys(), c.keys);
        if (action.parameters.contains("address")) {
            // The type is checked as well as the text, since an invalid QVariant also turns into
            // an empty string and would pass the second check alone.
            EXPECT_EQ(action.parameters.value("address").typeId(), QMetaType::QString);
            EXPECT_EQ(action.parameters.value("address").toString(), "");
        }
    }
    // Get-off by the other role, again without a fix: coordinates travel as text with six
    // decimals, so 0 becomes "0.000000" and is not dropped.
    BookingFlags flags;
    flags.isOnRide = true;
    BookingAction off = actionFor(4100, {5, 1, "u9", "r5", 0, 0, 0, {}, {}}, flags);
    EXPECT_EQ(off.parameters.value("lat"), "0.000000");
    EXPECT_EQ(off.parameters.value("province_id"), "");
}

TEST(BookingReplyStep, FailuresRefusalsEmptyAndFullInfo) {
    struct Case {
        const char* name;
        std::optional<const char*> json; // unset: the exchange failed
        QString path, infoStr;
        // Six characters, one per flag in a fixed order, with a dash for a clear flag; the parse
        // lambda below reads them by index, so a shorter text would be out of range.
        QString flagsBefore;
        ReplyStep::Kind kind;
        QString toast;
        bool sendsText, reloads;
        QString flagsAfter;
    };
    using K = ReplyStep::Kind;
    // The cases separate an empty info (absent, null, "", [] or {}), which does nothing, from
    // falsy values such as 0 and false, which count as success. For get-on, "---RG-" becomes
    // "D-----": both pending flags clear, driving is set, and the text and the reload follow. With
    // an empty infoStr the step still proceeds but sends no text.
    const Case cases[] = {
        {"failure", std::nullopt, "route/agree", "t", "---RG-", K::Nothing, "", false, false,
         "---RG-"},
        {"not an object", "[1,2]", "route/agree", "t", "---RG-", K::Nothing, "", false, false,
         "---RG-"},
        {"refused", R"({"result_code":400,"error_msg":"不行"})", "route/agree", "t", "---RG-",
         K::Toast, "不行", false, false, "---RG-"},
        {"expired", R"({"result_code":410,"error_msg":"请重新登录"})", "route/agree", "t", "---RG-",
         K::Toast, "请重新登录", false, false, "---RG-"},
        {"absent info", R"({"result_code":200})", "route/agree", "t", "---RG-", K::Nothing, "",
         false, false, "---RG-"},
        {"null info", R"({"result_code":200,"info":null})", "route/agree", "t", "---RG-",
         K::Nothing, "", false, false, "---RG-"},
        {"empty text", R"({"result_code":200,"info":""})", "route/agree", "t", "---RG-", K::Nothing,
         "", false, false, "---RG-"},
        {"empty list", R"({"result_code":200,"info":[]})", "route/agree", "t", "---RG-", K::Nothing,
         "", false, false, "---RG-"},
        {"empty object", R"({"result_code":"200","info":{}})", "route/agree", "t", "---RG-",
         K::Nothing, "", false, false, "---RG-"},
        {"get-on done", R"({"result_code":200,"info":{"Id":"r5"}})", "route/getOn", "t", "---RG-",
         K::Proceed, "", true, true, "D-----"},
        {"zero is a value", R"({"result_code":200,"info":0})", "route/refuse", "t", "------",
         K::Proceed, "", true, false, "------"},
        {"false is a value", R"({"result_code":200,"info":false})", "route/refuse", "", "------",
         K::Proceed, "", false, false, "------"},
        {"a text is a value", R"({"result_code":200,"info":"ok"})", "route/cancel", "t", "-W----",
         K::Proceed, "", true, false, "-W----"},
        {"blacklisted", R"({"result_code":200,"info":{"a":1}})", "friend/pullBlack", "t", "---R--",
         K::BlacklistAccepted, "", false, false, "---R--"},
        {"blacklist refused", R"({"result_code":400,"error_msg":"x"})", "friend/pullBlack", "t",
         "------", K::Toast, "x", false, false, "------"},
    };
    // Reads the notation that bookingFlagsText writes, in the order D, W, O, R, G, B. For example
    // "---RG-" sets needReloadRoute and didSendGetOn and leaves the other four clear.
    auto parse = [](const QString& text) {
        BookingFlags f;
        f.isDriving = text[0] == 'D';
        f.needCancelWarning = text[1] == 'W';
        f.isOnRide = text[2] == 'O';
        f.needReloadRoute = text[3] == 'R';
        f.didSendGetOn = text[4] == 'G';
        f.didPullBlack = text[5] == 'B';
        return f;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookingFlags flags = parse(c.flagsBefore);
        // Left empty when the case has no JSON, which is how replyStep is told that the exchange
        // failed; an envelope with unusable content is a different input.
        std::optional<kuvo::ReplyEnvelope> reply;
        if (c.json)
            reply = bookingEnvelopeOf(*c.json);
        // Changes the flags in place, so flagsAfter is checked even for steps that do nothing,
        // where it must equal flagsBefore.
        ReplyStep step = replyStep(c.path, reply, c.infoStr, flags);
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.toast, c.toast);
        EXPECT_EQ(step.sendsText, c.sendsText);
        EXPECT_EQ(step.reloadsRecord, c.reloads);
        EXPECT_EQ(bookingFlagsText(flags), c.flagsAfter);
    }
}

// A blacklist press is complete when both the server and the kit have reported success, in either
// order. The call that brings the second result returns true, and it does so once, so the refusal
// that follows cannot be doubled.
TEST(BookingBlacklistJoin, EitherOrderOnceAndOnlyForTheCurrentPress) {
    for (bool serverFirst : {true, false}) {
        SCOPED_TRACE(serverFirst ? "server first" : "kit first");
        BlacklistJoin join;
        BookingFlags flags;
        // The number ties later results to this press; both result calls must hand it back.
        const int press = join.start();
        bool first =
            serverFirst ? join.serverAccepted(press, flags) : join.kitSucceeded(press, flags);
        EXPECT_FALSE(first);
        // didPullBlack marks a kit success that still waits for the server. With the server first
        // it is never raised, because the kit's result then completes the pair at once.
        EXPECT_EQ(flags.didPullBlack, !serverFirst);
        bool second =
            serverFirst ? join.kitSucceeded(press, flags) : join.serverAccepted(press, flags);
        EXPECT_TRUE(second);
        EXPECT_FALSE(flags.didPullBlack);
        // A repeated result refuses nothing more.
        EXPECT_FALSE(join.serverAccepted(press, flags));
        EXPECT_FALSE(join.kitSucceeded(press, flags));
    }
    // The kit fails: the server's success alone refuses nothing; a late success of an earlier
    // press does not complete a later one.
    BlacklistJoin join;
    BookingFlags flags;
    const int first = join.start();
    EXPECT_FALSE(join.serverAccepted(first, flags));
    // Starting again drops what the first press had gathered: its server success does not carry
    // over, so the second press needs both results of its own.
    const int second = join.start();
    EXPECT_FALSE(join.kitSucceeded(first, flags));
    EXPECT_FALSE(join.serverAccepted(second, flags));
    // Still clear after the first press's late kit success, which shows that a stale result leaves
    // no mark on the flags either.
    EXPECT_FALSE(flags.didPullBlack);
    EXPECT_TRUE(join.kitSucceeded(second, flags));
}

namespace {

// The leg recomputed independently: Web Mercator on the float coordinates, the plane
// distance scaled at the mean latitude.
double bookingMercatorLeg(float lat1, float lng1, float lat2, float lng2) {
    // The width of the plane in points. It multiplies x and y here and divides perPoint below, so
    // it cancels out of the result.
    constexpr double world = 268435456.0, rad = std::numbers::pi / 180;
    auto x = [&](double lng) { return (lng + 180) / 360 * world; };
    auto y = [&](double lat) {
        const double s = std::sin(lat * rad);
        return (0.5 - std::log((1 + s) / (1 - s)) / (4 * std::numbers::pi)) * world;
    };
    const double plane = std::hypot(x(lng1) - x(lng2), y(lat1) - y(lat2));
    // Mercator stretches lengths by 1/cos(latitude), which the cosine undoes. At the equator a
    // point is about 0.149 m; at latitude 31.23, where the cosine is about 0.855, it is about
    // 0.128 m.
    const double perPoint = 2 * std::numbers::pi * 6378137.0 / world *
                            std::cos((double(lat1) + double(lat2)) / 2 * rad);
    return plane * perPoint;
}

} // namespace

// One track runs through the whole test, so each part relies on the state left by the one before:
// first no samples at all, then six, then rejected fixes that must leave the total alone.
TEST(BookingRideTrack, SamplesLegsTotalsAndUnusableFixes) {
    RideTrack track;
    track.drivingReload("r5", false);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rejected are a missing fix, a zero or NaN coordinate, and values beyond 90 degrees of
    // latitude or 180 of longitude. The last entry is not zero as a double, but 1e-50 becomes 0
    // once narrowed to float.
    for (auto fix : std::vector<std::optional<std::pair<double, double>>>{std::nullopt,
                                                                          {{0, 121.4}},
                                                                          {{31.2, 0}},
                                                                          {{nan, 121.4}},
                                                                          {{31.2, nan}},
                                                                          {{91, 121.4}},
                                                                          {{31.2, 181}},
                                                                          {{-90.5, 10}},
                                                                          {{1e-50, 121.4}}}) {
        EXPECT_FALSE(track.step(fix));
    }
    EXPECT_TRUE(track.samples().empty());

    // A track of a few kilometres through the city, single steps of ~100 m to ~9 km.
    const std::vector<std::pair<double, double>> fixes{
        {31.230416, 121.473701}, {31.230416, 121.473701}, {31.231316, 121.474101},
        {31.240016, 121.490001}, {31.300016, 121.520001}, {31.300016, 121.520001}};
    double total = 0;
    for (size_t i = 0; i < fixes.size(); ++i) {
        ASSERT_TRUE(track.step(fixes[i]));
        const LocationModel last = track.samples().back();
        // Exact equality holds because both sides are the same double rounded to float; comparing
        // with the double itself would fail for most such values.
        EXPECT_EQ(last.lat, float(fixes[i].first));
        EXPECT_EQ(last.lng, float(fixes[i].second));
        if (i == 0) {
            // The first sample has no predecessor, so there is no leg to measure and samples()[i -
            // 1] below would be out of range.
            EXPECT_EQ(track.distance(), 0);
            continue;
        }
        const LocationModel before = track.samples()[i - 1];
        const double leg = bookingMercatorLeg(before.lat, before.lng, last.lat, last.lng);
        // The tolerance is one millionth of the leg, with a floor of one micrometre so that a leg
        // of 0 m does not demand a tolerance of 0.
        EXPECT_NEAR(track.distance(), leg, 1e-6 * std::max(1.0, leg));
        const double great = bookingHaversineMeters(before.lat, before.lng, last.lat, last.lng);
        // A second check against the great-circle distance allows 0.5 percent, about 9 m on the
        // 1.8 km leg. For a repeated fix the bound is 0, so the distance must match exactly.
        EXPECT_LE(std::fabs(track.distance() - great), 0.005 * great) << great;
        if (fixes[i] == fixes[i - 1]) {
            EXPECT_EQ(track.distance(), 0);
        }
        total += leg;
    }
    EXPECT_NEAR(track.totalDistance(), total, 1e-6 * total);
    // The legs are roughly 0, 108, 1797, 7264 and 0 m, about 9.17 km together, which guards
    // against a total that agrees only because both sides are tiny.
    EXPECT_GT(total, 9000);

    // A lost fix later in the ride neither uploads nor counts the last leg again.
    const double before = track.totalDistance();
    EXPECT_FALSE(track.step(std::pair{nan, nan}));
    EXPECT_FALSE(track.step(std::nullopt));
    EXPECT_EQ(track.totalDistance(), before);

    const QVariantMap upload = track.uploadParameters("r5");
    EXPECT_EQ(upload.value("route_id"), "r5");
    // The expected text goes through float as the sample did, since the rounding can show in the
    // sixth decimal. The two rejected fixes above leave the last good sample as the one reported.
    EXPECT_EQ(upload.value("lat"), QString::asprintf("%f", double(float(31.300016))));
    EXPECT_EQ(upload.value("lng"), QString::asprintf("%f", double(float(121.520001))));
    // This is the last leg, 0 m because the final fix repeats the one before it, and not the total
    // of over 9 km.
    EXPECT_EQ(upload.value("distance"), "0.000000");
}

TEST(BookingRideTrack, ANewRideOrAnotherRecordStartsFromNothing) {
    // timerRunning is passed to drivingReload as its second argument. The track survives only when
    // it is true and the route id is unchanged; either difference alone clears samples, distance
    // and total.
    struct Case {
        const char* name;
        bool timerRunning;
        QString routeId;
        bool keeps;
    };
    const Case cases[] = {{"reload within the ride", true, "r5", true},
                          {"a new ride on the same record", false, "r5", false},
                          {"another record", true, "r6", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RideTrack track;
        track.drivingReload("r5", false);
        track.step(std::pair{31.23, 121.47});
        track.step(std::pair{31.24, 121.48});
        const double total = track.totalDistance();
        // The two fixes lie about 1.5 km apart, so a kept total cannot be mistaken for a cleared
        // one.
        ASSERT_GT(total, 1000);
        track.drivingReload(c.routeId, c.timerRunning);
        EXPECT_EQ(track.samples().size(), c.keeps ? 2u : 0u);
        EXPECT_EQ(track.totalDistance(), c.keeps ? total : 0);
        EXPECT_EQ(track.distance(), c.keeps ? track.distance() : 0);
        // The first step after a fresh start is a single sample at distance 0.
        ASSERT_TRUE(track.step(std::pair{31.25, 121.49}));
        // A kept track measures a new leg from its second sample here, so a distance of 0 is
        // expected only after a restart.
        if (!c.keeps) {
            EXPECT_EQ(track.distance(), 0);
            EXPECT_EQ(track.totalDistance(), 0);
        }
    }
}

} // namespace kuvo::messages
