/*
 * Runs the HTTP place search client against a local fake server, calls its reply converters
 * directly on literal JSON, and checks the scripted fake client used in its place elsewhere. In
 * the client tests a request goes out, the server answers as it was told to, and a recorder set as
 * the delegate collects what comes back. Answers arrive through the event loop, so a test waits
 * for a running total of answers before it looks at them, and spins the loop for a while to show
 * that none comes. Throughout, a search that finds nothing is a response with empty contents,
 * while a refused, broken or unreadable reply is a failure. The converter tests need neither
 * server nor event loop.
 */
#include "BackgroundHold.h"
#include "FakePlaceSearch.h"
#include "HttpPlaceSearch.h"
#include "PlaceFakeServer.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

using namespace platform;
using testbed::PlaceFakeServer;

namespace {

// Records what a client answers, in order, and whether any answer came off the main thread.
struct Recorder : PlaceSearchDelegate {
    std::vector<InputTipsSearchResponse> tips;
    std::vector<GeocodeSearchResponse> geocodes;
    std::vector<ReGeocodeSearchResponse> regeocodes;
    std::vector<NavigationSearchResponse> routes;
    // Failures of all search kinds share this list, since the kind passed to the failure call is
    // not kept. A test that needs to tell them apart must do so by the text.
    QStringList failures;
    // Latched by note(): once one answer has come off the main thread, later ones on it do not
    // clear the flag.
    bool offMainThread = false;
    // The total over all kinds, failures included. Tests wait on it as a running count, so it goes
    // up by one for each answer whichever way the search ended. Clearing one of the lists lowers
    // it, and a test that does so has to wait on that list instead.
    int answers() const {
        return int(tips.size() + geocodes.size() + regeocodes.size() + routes.size() +
                   failures.size());
    }
    void onInputTipsSearchDone(const InputTipsSearchRequest&,
                               const InputTipsSearchResponse& r) override {
        note();
        tips.push_back(r);
    }
    void onGeocodeSearchDone(const GeocodeSearchRequest&, const GeocodeSearchResponse& r) override {
        note();
        geocodes.push_back(r);
    }
    void onReGeocodeSearchDone(const ReGeocodeSearchRequest&,
                               const ReGeocodeSearchResponse& r) override {
        note();
        regeocodes.push_back(r);
    }
    void onNavigationSearchDone(const NavigationSearchRequest&,
                                const NavigationSearchResponse& r) override {
        note();
        routes.push_back(r);
    }
    void searchRequestFailed(SearchKind, const QString& error) override {
        note();
        failures << error;
    }
    // The application object lives on the main thread, so its thread is the reference. Each
    // callback calls this first, and a QCoreApplication must exist by then.
    void note() { offMainThread |= QThread::currentThread() != qApp->thread(); }
};

using maptest::waitUntil;

// Runs the event loop for the given time whatever happens in it. waitUntil() serves for answers
// that must come; this serves to show that none comes, because a late answer could only be
// delivered while a loop is running.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Gives each test its own server, recorder and client. The client is declared last and so
// destroyed first, which keeps the recorder it points to and the server it talks to alive for as
// long as it exists.
class HttpPlaceSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // server.
        ASSERT_TRUE(server.start());
        // The client takes one base address for each of its two services; here the one fake server
        // plays both.
        client = std::make_unique<HttpPlaceSearch>(server.baseUrl(), server.baseUrl());
        client->setDelegate(&recorder);
        // Short enough for the silent-server case to time out quickly, yet well above the 200 and
        // 300 ms delays of the late-answer tests. Lower it below those and the late answers turn
        // into timeouts.
        HttpPlaceSearch::setTimeout(1500);
    }
    // The timeout is static and would outlive the fixture, so it is put back for whatever test
    // runs next.
    void TearDown() override { HttpPlaceSearch::setTimeout(30000); }

    PlaceFakeServer server;
    Recorder recorder;
    std::unique_ptr<HttpPlaceSearch> client;
};

TEST_F(HttpPlaceSearchTest, InputTipsAndGeocodesComeFromTheGazetteer) {
    client->searchInputTips({QStringLiteral("北京"), {}});
    // Answer counts add up over the whole test: 1 here, then 2 after the geocode below.
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 1; }));
    ASSERT_EQ(recorder.tips.size(), 1u);
    const auto& tips = recorder.tips[0].tips;
    // A lower bound only, so places can be added to the server's data. The first tip is still
    // checked exactly, so its rank matters.
    ASSERT_GE(tips.size(), 4u);
    // The place's own name, and the rest of its display text as where it is.
    EXPECT_EQ(tips[0].name, QStringLiteral("北京站"));
    EXPECT_EQ(tips[0].district, QStringLiteral("毛家湾胡同, 东城区, 北京市, 中国"));
    EXPECT_NEAR(tips[0].location.latitude, 39.9029, 1e-6);

    client->searchGeocode({QStringLiteral("天安门"), {}});
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 2; }));
    ASSERT_EQ(recorder.geocodes.size(), 1u);
    ASSERT_EQ(recorder.geocodes[0].geocodes.size(), 1u);
    const Geocode& g = recorder.geocodes[0].geocodes[0];
    EXPECT_EQ(g.formattedAddress, QStringLiteral("天安门, 东长安街, 东城区, 北京市, 中国"));
    EXPECT_NEAR(g.location.latitude, 39.908692, 1e-6);
    EXPECT_NEAR(g.location.longitude, 116.397477, 1e-6);
    // Beijing is both province and city, so the two fields carry the same name.
    EXPECT_EQ(g.city, QStringLiteral("北京市"));
    EXPECT_EQ(g.province, QStringLiteral("北京市"));

    // Every request names the app.
    for (const auto& request : server.requests())
        EXPECT_TRUE(request.userAgent.startsWith("Kuvo/")) << request.userAgent.constData();
}

TEST_F(HttpPlaceSearchTest, TheReverseGeocodedCityCodeRestrictsLaterSearches) {
    client->searchReGeocode({{39.9087, 116.3975}, 10000, true});
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 1; }));
    ASSERT_EQ(recorder.regeocodes.size(), 1u);
    const auto& regeocode = recorder.regeocodes[0].regeocode;
    ASSERT_TRUE(regeocode);
    EXPECT_EQ(regeocode->formattedAddress,
              QStringLiteral("天安门, 东长安街, 东城区, 北京市, 中国"));
    EXPECT_EQ(regeocode->name, QStringLiteral("天安门"));
    EXPECT_EQ(regeocode->addressComponent.province, QStringLiteral("北京市"));
    // The city code is the city's bounding box written as west,south,east,north with six decimals.
    // It is opaque to callers, who hand it back unchanged in a later search.
    EXPECT_EQ(regeocode->addressComponent.citycode,
              QStringLiteral("115.417200,39.441600,117.508400,41.060800"));
    // Nothing of the radius goes out.
    for (const auto& request : server.requests())
        EXPECT_FALSE(request.query.hasQueryItem("radius"));

    // Drops the reverse geocoding traffic, so that the single request checked below is the tip
    // search.
    server.clearRequests();
    client->searchInputTips({QStringLiteral("国贸"), {regeocode->addressComponent.citycode}});
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 2; }));
    ASSERT_EQ(server.requests().size(), 1);
    const QUrlQuery query = server.requests()[0].query;
    // The same box with its corners in another order: the code's west,south,east,north goes out as
    // west,north,east,south. So 39.4416 moves from second place to last, and 41.0608 from last to
    // second.
    EXPECT_EQ(query.queryItemValue("viewbox", QUrl::FullyDecoded),
              QStringLiteral("115.417200,41.060800,117.508400,39.441600"));
    // Without this flag a viewbox is only a preference in Nominatim, and places outside it could
    // still come back.
    EXPECT_EQ(query.queryItemValue("bounded", QUrl::FullyDecoded), QStringLiteral("1"));
    ASSERT_EQ(recorder.tips[0].tips.size(), 1u);

    // A box elsewhere finds nothing of 北京; a code the client cannot read restricts nothing.
    client->searchInputTips({QStringLiteral("国贸"), {QStringLiteral("2.2,48.8,2.4,48.9")}});
    // The box around Paris still produces a tips response, only with an empty list; a failure
    // would raise the count as well but leave tips[1] missing.
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 3; }));
    EXPECT_TRUE(recorder.tips[1].tips.empty());
    client->searchInputTips({QStringLiteral("国贸"), {QStringLiteral("010")}});
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 4; }));
    EXPECT_EQ(recorder.tips[2].tips.size(), 1u);
    // A telephone-style code is not four numbers, so no viewbox is sent and the search runs
    // unrestricted, which is why it still finds its one place.
    EXPECT_FALSE(server.requests().last().query.hasQueryItem("viewbox"));
}

TEST_F(HttpPlaceSearchTest, ReverseGeocodingOutsideTheCityHasNoResult) {
    client->searchReGeocode({{48.8566, 2.3522}, 10000, true});
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 1; }));
    ASSERT_EQ(recorder.regeocodes.size(), 1u);
    // A point in Paris, where the server has no place, gives a response without a place in it and
    // not a failure.
    EXPECT_FALSE(recorder.regeocodes[0].regeocode);
}

TEST_F(HttpPlaceSearchTest, RoutesBecomePathsOfStepsWithCoordinateTexts) {
    // Makes the server leave gaps between steps. The first step ends at 116.397500,39.910000 and
    // the second starts at 116.397800,39.910200; the client must keep both as they are and not
    // join them.
    server.setGapMode(true);
    client->searchNavigation({16, false, {39.9087, 116.3975}, {39.9834, 116.3164}});
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 1; }));
    ASSERT_EQ(recorder.routes.size(), 1u);
    const auto& route = recorder.routes[0].route;
    ASSERT_TRUE(route);
    EXPECT_NEAR(route->origin.latitude, 39.9087, 1e-9);
    ASSERT_EQ(route->paths.size(), 1u);
    const Path& path = route->paths[0];
    ASSERT_EQ(path.steps.size(), 5u);
    // Each point is written longitude first, with a semicolon between points, although the request
    // takes latitude first. Swapping the two would put the line in a different part of the world.
    EXPECT_EQ(path.steps[0].polyline, QStringLiteral("116.397500,39.908700;116.397500,39.910000"));
    EXPECT_TRUE(path.steps[1].polyline.startsWith(QStringLiteral("116.397800,39.910200;")));
    EXPECT_EQ(path.steps[4].instruction, QStringLiteral("到达目的地"));
    // The two ends are about 10.8 km apart in a straight line, so a route distance in metres has
    // to be above 10000.
    EXPECT_GT(path.distance, 10000);
    // The path carries the same longitude-first order, the origin before the destination.
    const QString request = server.requests().last().path;
    EXPECT_EQ(request,
              QStringLiteral("route/v1/driving/116.397500,39.908700;116.316400,39.983400"));
}

TEST_F(HttpPlaceSearchTest, NoRouteIsAResponseWithoutARoute) {
    client->searchNavigation({16, false, {39.9087, 116.3975}, {31.23, 121.47}});
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 1; }));
    ASSERT_EQ(recorder.routes.size(), 1u);
    // That no route exists is a valid finding. The caller gets the response call with an empty
    // route, not the failure call.
    EXPECT_FALSE(recorder.routes[0].route);
}

TEST_F(HttpPlaceSearchTest, NamedFailuresReachTheFailureCallOnly) {
    struct Case {
        PlaceFakeServer::Failure failure;
        // A part of the message, matched without regard to case. "not a" is the common start of
        // the messages for unreadable replies, so the one text fits all three searches made below.
        const char* expected;
    };
    const Case cases[] = {
        {PlaceFakeServer::Failure::Http500, "HTTP status 500"},
        {PlaceFakeServer::Failure::Http429, "HTTP status 429"},
        {PlaceFakeServer::Failure::NotJson, "not a"},
        {PlaceFakeServer::Failure::Empty, "not a"},
        {PlaceFakeServer::Failure::Silence, "timed out"},
    };
    for (const Case& c : cases) {
        server.setFailureForAll(c.failure);
        // A new recorder for each failure starts the count at zero and keeps one case's messages
        // out of the next.
        Recorder fresh;
        client->setDelegate(&fresh);
        client->searchInputTips({QStringLiteral("天安门"), {}});
        client->searchReGeocode({{39.9087, 116.3975}, 10000, true});
        client->searchNavigation({16, false, {39.9087, 116.3975}, {39.9834, 116.3164}});
        // One answer for each of the three searches. In the silent case they come only once the
        // 1500 ms timeout has run out.
        ASSERT_TRUE(waitUntil([&] { return fresh.answers() == 3; })) << c.expected;
        // Gives a second answer to the same search time to show up. A client that reported both an
        // error and a finished reply would go past 3 here.
        spin(20);
        EXPECT_EQ(fresh.answers(), 3) << c.expected;
        ASSERT_EQ(fresh.failures.size(), 3) << c.expected;
        for (const QString& failure : fresh.failures)
            EXPECT_TRUE(failure.contains(QLatin1String(c.expected), Qt::CaseInsensitive))
                << c.expected << ": " << failure.toStdString();
    }
    // The last fresh recorder is gone by now, so the client is pointed back at the fixture's,
    // which outlives it.
    client->setDelegate(&recorder);
}

TEST_F(HttpPlaceSearchTest, ALateAnswerStillCounts) {
    server.setFailure(PlaceFakeServer::Service::Search, PlaceFakeServer::Failure::Late);
    // 300 ms is well inside the 1500 ms timeout, so a slow reply must still be taken as a normal
    // one.
    server.setLateDelay(300);
    client->searchGeocode({QStringLiteral("国贸"), {}});
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 1; }));
    ASSERT_EQ(recorder.geocodes.size(), 1u);
    EXPECT_EQ(recorder.geocodes[0].geocodes.size(), 1u);
}

TEST_F(HttpPlaceSearchTest, AReplacedClientAnswersNothing) {
    server.setFailureForAll(PlaceFakeServer::Failure::Late);
    server.setLateDelay(200);
    client->searchInputTips({QStringLiteral("天安门"), {}});
    client->searchReGeocode({{39.9087, 116.3975}, 10000, true});
    // Both requests must have reached the server before the client is replaced. Otherwise the test
    // could pass merely because nothing was on its way.
    ASSERT_TRUE(server.waitForRequests(2, 2000));
    // The new client gets no delegate, so any answer the recorder saw afterwards could only come
    // from the old one.
    client = std::make_unique<HttpPlaceSearch>(server.baseUrl(), server.baseUrl());
    // Twice the server's 200 ms delay, so the held replies fall due while the loop is running.
    spin(400);
    EXPECT_EQ(recorder.answers(), 0);
}

// A reply is parsed on the background queue (one of the cap's size takes a while) and answered
// on the main thread; a client replaced while its reply is parsed answers nothing.
TEST_F(HttpPlaceSearchTest, RepliesAreParsedOffTheMainThreadAndAnsweredOnIt) {
    struct Case {
        const char* what;
        // Takes the client as an argument instead of capturing it, because the second loop below
        // replaces the client in each round.
        std::function<void(HttpPlaceSearch&)> ask;
        // Counts the answers of this case's own kind, to show that the answer came through the
        // right callback and not just any.
        std::function<size_t()> answered;
    };
    const Case cases[] = {
        {"tips",
         [](HttpPlaceSearch& c) {
             c.searchInputTips({QStringLiteral("北京"), {}});
         },
         [&] { return recorder.tips.size(); }},
        {"geocodes",
         [](HttpPlaceSearch& c) {
             c.searchGeocode({QStringLiteral("天安门"), {}});
         },
         [&] { return recorder.geocodes.size(); }},
        {"reverse geocoding",
         [](HttpPlaceSearch& c) {
             c.searchReGeocode({{39.9087, 116.3975}, 1000, false});
         },
         [&] { return recorder.regeocodes.size(); }},
        {"a route",
         [](HttpPlaceSearch& c) {
             c.searchNavigation({16, false, {39.9087, 116.3975}, {39.9834, 116.3164}});
         },
         [&] { return recorder.routes.size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = recorder.answers();
        const int asked = int(server.requests().size());
        {
            // Keeps the background queue busy until the end of this block, so a reply that has
            // arrived cannot be parsed yet. That opens a stable gap between the reply arriving and
            // its answer.
            BackgroundHold hold;
            ASSERT_TRUE(hold.holding());
            c.ask(*client);
            // The reply is in; the main thread goes on without its answer.
            ASSERT_TRUE(waitUntil(
                [&] { return server.requests().size() > asked && client->repliesOut() == 0; }));
            // Delivers whatever is already queued for the main thread. A client that parsed on the
            // main thread, or answered early, would be caught by the unchanged count below.
            QCoreApplication::processEvents();
            EXPECT_EQ(recorder.answers(), before);
        }
        // The hold is released at the end of the block above; only then can the parse run and its
        // answer reach the main thread.
        ASSERT_TRUE(waitUntil([&] { return recorder.answers() == before + 1; }));
        // Each kind is asked for once in this loop, so its own list must hold exactly one entry.
        EXPECT_EQ(c.answered(), 1u);
        EXPECT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join('|').toStdString();
    }
    EXPECT_FALSE(recorder.offMainThread);

    // Replaced while the reply is parsed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = recorder.answers();
        const int asked = int(server.requests().size());
        {
            BackgroundHold hold;
            ASSERT_TRUE(hold.holding());
            c.ask(*client);
            ASSERT_TRUE(waitUntil(
                [&] { return server.requests().size() > asked && client->repliesOut() == 0; }));
            // The reply has arrived but its parse is still held, so the old client is destroyed
            // with work pending. The new one gets the same recorder, yet must not deliver the old
            // one's result.
            client = std::make_unique<HttpPlaceSearch>(server.baseUrl(), server.baseUrl());
            client->setDelegate(&recorder);
        }
        QCoreApplication::processEvents();
        // With the hold gone the parse can finish. This gives its result time to come back to the
        // main thread, where it has to be dropped.
        spin(20);
        EXPECT_EQ(recorder.answers(), before);
    }
}

TEST(HttpPlaceSearchUnset, SendsNothingAndFails) {
    PlaceFakeServer server;
    ASSERT_TRUE(server.start());
    Recorder recorder;
    // The braces matter: with parentheses this line would declare a function taking two functions,
    // not an object.
    HttpPlaceSearch client{QUrl(), QUrl()};
    client.setDelegate(&recorder);
    client.searchInputTips({QStringLiteral("天安门"), {}});
    client.searchReGeocode({{39.9, 116.4}, 1000, false});
    client.searchNavigation({16, false, {39.9, 116.4}, {39.95, 116.45}});
    // Without service addresses each search still gets its one answer, a failure, so a caller
    // waiting for a reply is not left hanging.
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 3; }));
    EXPECT_EQ(recorder.failures.size(), 3);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpPlaceSearchConversions, ReadBadRepliesWithoutHalfResults) {
    // Places without a readable position or a name are left out; the rest stay.
    const auto tips = HttpPlaceSearch::tipsFromSearch(
        R"([{"name":"甲","lat":"39.9","lon":"116.4"},{"name":"乙","lat":"x","lon":"116.4"},
            {"name":"丙"},{"lat":"39.9","lon":"116.4"},7,
            {"display_name":"丁, 某路","lat":39.8,"lon":116.3,"address":{"suburb":"某区"}}])");
    ASSERT_TRUE(tips);
    ASSERT_EQ(tips->tips.size(), 2u);
    // The display text is split at its first comma: the part before it is the name, the rest the
    // district text. The suburb in the address is not used for it.
    EXPECT_EQ(tips->tips[1].name, QStringLiteral("丁"));
    EXPECT_EQ(tips->tips[1].district, QStringLiteral("某路"));

    // "{}" and "null" are valid JSON but no list, so they count as unreadable just like broken
    // text, and no response comes back at all.
    for (const char* bad : {"", "not json", "{}", "null", "[1,2"}) {
        EXPECT_FALSE(HttpPlaceSearch::tipsFromSearch(bad)) << bad;
        EXPECT_FALSE(HttpPlaceSearch::geocodesFromSearch(bad)) << bad;
    }
    // A reverse reply has to be an object, so here the list is the wrong shape, the opposite of
    // the search replies above.
    for (const char* bad : {"", "not json", "[]"})
        EXPECT_FALSE(HttpPlaceSearch::regeocodeFromReverse(bad)) << bad;
    // Three outcomes are kept apart: no response for an unreadable reply, a response without a
    // place for an error object or one with nothing usable, and a place as soon as there is a
    // display name.
    EXPECT_FALSE(
        HttpPlaceSearch::regeocodeFromReverse(R"({"error":"Unable to geocode"})")->regeocode);
    EXPECT_FALSE(HttpPlaceSearch::regeocodeFromReverse(R"({"address":{}})")->regeocode);
    const auto minimal = HttpPlaceSearch::regeocodeFromReverse(R"({"display_name":"某处"})");
    ASSERT_TRUE(minimal && minimal->regeocode);
    EXPECT_EQ(minimal->regeocode->formattedAddress, QStringLiteral("某处"));
    // What the reply does not say stays empty; the display name alone is not passed off as the
    // place's own name.
    EXPECT_TRUE(minimal->regeocode->name.isEmpty());
    EXPECT_TRUE(minimal->regeocode->addressComponent.province.isEmpty());

    struct CityCase {
        const char* body;
        const char* code;
    };
    // Nominatim lists the box as south, north, west, east, while the code is
    // west,south,east,north. So 39.4, 41.0, 115.4, 117.5 becomes 115.4, 39.4, 117.5, 41.0. Strings
    // and numbers both count. A box with south above north, a missing side or the wrong type gives
    // an empty code, never a partial one.
    const CityCase cities[] = {
        {R"({"boundingbox":["39.4","41.0","115.4","117.5"]})",
         "115.400000,39.400000,117.500000,41.000000"},
        {R"({"boundingbox":[39.4,41.0,115.4,117.5]})", "115.400000,39.400000,117.500000,41.000000"},
        {R"({"boundingbox":["41.0","39.4","115.4","117.5"]})", ""}, // upside down
        {R"({"boundingbox":["39.4","41.0","115.4"]})", ""},
        {R"({"boundingbox":"39.4,41.0"})", ""},
        {R"({})", ""},
        {"garbage", ""},
    };
    for (const auto& c : cities)
        EXPECT_EQ(HttpPlaceSearch::cityCodeFromReverse(c.body), QString::fromLatin1(c.code))
            << c.body;
}

TEST(HttpPlaceSearchConversions, ReadRouteReplies) {
    struct Case {
        const char* what;
        const char* body;
        bool valid;    // a response at all
        bool hasRoute; // a route in it
    };
    // The first two replies are well formed and merely hold no route, so they give a response with
    // an empty route. The rest are refused outright, including routes whose legs or lines cannot
    // be read, so a half-read route never gets through.
    const Case cases[] = {
        {"no route", R"({"code":"NoRoute","message":"Impossible route"})", true, false},
        {"ok without routes", R"({"code":"Ok","routes":[]})", true, false},
        {"an error code", R"({"code":"InvalidQuery"})", false, false},
        {"routes that are no list", R"({"code":"Ok","routes":{}})", false, false},
        {"not json", "<html>", false, false},
        {"empty", "", false, false},
        // Without a single point the map would show the world's corner.
        {"a route missing its legs", R"({"code":"Ok","routes":[{"distance":5}]})", false, false},
        {"a geometry that is no line",
         R"({"code":"Ok","routes":[{"legs":[{"steps":[{"geometry":7}]}]}]})", false, false},
        {"a polyline cut mid-value",
         R"({"code":"Ok","routes":[{"legs":[{"steps":[{"geometry":"_p~iF~ps|U_"}]}]}]})", false,
         false},
    };
    for (const Case& c : cases) {
        const auto response = HttpPlaceSearch::routeFromOsrm(c.body);
        EXPECT_EQ(bool(response), c.valid) << c.what;
        // The route may only be looked at when there is a response at all.
        if (response) {
            EXPECT_EQ(bool(response->route), c.hasRoute) << c.what;
        }
    }

    // A one-point step stays a one-point line; a broken pair is left out of its line; a step
    // without geometry has an empty line.
    const auto response =
        HttpPlaceSearch::routeFromOsrm(R"({"code":"Ok","routes":[{"legs":[{"steps":[
        {"geometry":{"coordinates":[[116.4,39.9]]},"name":"长安街","maneuver":{"type":"depart"}},
        {"geometry":{"coordinates":[[116.4,39.9],["x",1],[116.5]]},"maneuver":{"type":"turn","modifier":"left"}},
        {"maneuver":{"type":"arrive"}}]}]}]})");
    ASSERT_TRUE(response && response->route);
    const auto& steps = response->route->paths.at(0).steps;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].polyline, QStringLiteral("116.400000,39.900000"));
    EXPECT_EQ(steps[0].instruction, QStringLiteral("出发，沿长安街行驶"));
    // Of the three pairs only the first has two numbers: "x" is no number and [116.5] has no
    // latitude. The step itself stays, so its instruction is not lost.
    EXPECT_EQ(steps[1].polyline, QStringLiteral("116.400000,39.900000"));
    // A step without a road name gets the manoeuvre alone, while the first step works its road
    // name into the sentence.
    EXPECT_EQ(steps[1].instruction, QStringLiteral("左转"));
    EXPECT_TRUE(steps[2].polyline.isEmpty());
}

TEST(FakePlaceSearch, AnswersScriptsInOrderAndNothingOnceReplaced) {
    FakePlaceService service;
    // From here on PlaceSearch::create() hands out fake clients that answer from this service, so
    // the code under test needs no change to use them.
    service.install();
    Recorder recorder;
    auto client = PlaceSearch::create(&recorder);
    ReGeocode place;
    place.formattedAddress = QStringLiteral("天安门");
    place.addressComponent.citycode = QStringLiteral("116,39,117,40");
    // Scripted answers are used up in the order given, whether result or failure. The three
    // searches below therefore get the place, then the failure, then an empty response, as nothing
    // is left for the third.
    service.script(ReGeocodeSearchResponse{place});
    service.scriptFailure(SearchKind::ReGeocode, QStringLiteral("down"));
    client->searchReGeocode({{39.9, 116.4}, 10000, true});
    client->searchReGeocode({{39.9, 116.4}, 10000, true});
    client->searchReGeocode({{39.9, 116.4}, 10000, true});
    // Two responses and one failure make the three answers.
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 3; }));
    ASSERT_EQ(recorder.regeocodes.size(), 2u);
    EXPECT_EQ(recorder.regeocodes[0].regeocode->formattedAddress, QStringLiteral("天安门"));
    EXPECT_FALSE(recorder.regeocodes[1].regeocode); // nothing scripted: empty
    EXPECT_EQ(recorder.failures, QStringList{"down"});
    // The service notes each request, including those that ended in a failure or an empty answer.
    EXPECT_EQ(service.requestsOf(SearchKind::ReGeocode).size(), 3u);

    client->searchInputTips({QStringLiteral("国贸"), {QStringLiteral("116,39,117,40")}});
    // Replaced before the event loop runs again, so the tip search above still has its answer
    // pending. That answer must go with the old client; the count would reach 4 otherwise.
    client = PlaceSearch::create(&recorder);
    spin(20);
    EXPECT_EQ(recorder.answers(), 3);
    // The request itself was recorded, although its client never answered it.
    ASSERT_EQ(service.requestsOf(SearchKind::InputTips).size(), 1u);
    EXPECT_EQ(std::get<InputTipsSearchRequest>(service.requestsOf(SearchKind::InputTips)[0]).city,
              QStringList{"116,39,117,40"});
    // The service counts clients as they come and go; the assignment above destroyed the old one,
    // so a leaked client would show up as 2.
    EXPECT_EQ(service.liveClients(), 1);

    // Defaults answer every search of their kind once the script is used up.
    service.setDefault(SearchKind::Navigation, QStringLiteral("no service"));
    Geocode guomao;
    guomao.formattedAddress = QStringLiteral("国贸");
    guomao.location = {39.9, 116.46};
    service.setDefault(SearchKind::Geocode, GeocodeSearchResponse{{guomao}});
    client->searchNavigation({16, false, {39.9, 116.4}, {39.95, 116.45}});
    client->searchGeocode({QStringLiteral("国贸"), {}});
    client->searchGeocode({QStringLiteral("国贸"), {}});
    // Three earlier answers plus three here. The two geocode searches share one default, which
    // shows that it is not used up like a script.
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 6; }));
    EXPECT_EQ(recorder.failures.last(), QStringLiteral("no service"));
    ASSERT_EQ(recorder.geocodes.size(), 2u);
    EXPECT_EQ(recorder.geocodes[1].geocodes.at(0).formattedAddress, QStringLiteral("国贸"));
}

} // namespace

namespace {

// Google's polyline encoding, written out here apart from the decoder.
QString encodePolyline(const std::vector<std::pair<double, double>>& latLngs, int precision) {
    const double factor = std::pow(10.0, precision);
    QString out;
    qint64 last[2] = {0, 0};
    for (const auto& [lat, lng] : latLngs) {
        // Rounds the position itself, not the difference, so rounding errors do not add up along
        // the line.
        const qint64 now[2] = {qint64(std::llround(lat * factor)),
                               qint64(std::llround(lng * factor))};
        for (int k = 0; k < 2; ++k) {
            qint64 v = now[k] - last[k];
            // Moves the sign into the lowest bit so that small negative differences stay short: 1
            // becomes 2, and -1 becomes ~(-2), which is 1. From here on v is not negative, which
            // the loop below needs in order to end.
            v = v < 0 ? ~(v << 1) : (v << 1);
            while (v >= 0x20) {
                // Takes the low five bits first and sets 0x20 to say that more follow. A
                // difference of 16 is 32 after the sign step, giving 0x20 + 63 = '_' here and then
                // 1 + 63 = '@' below.
                out += QChar(char((0x20 | (v & 0x1f)) + 63));
                v >>= 5;
            }
            // The last group has no 0x20 bit, which is how a reader knows the value ends. A value
            // of 0 skips the loop and is the single character '?'.
            out += QChar(char(v + 63));
            last[k] = now[k];
        }
    }
    return out;
}

// Builds a route reply with one step whose line is the given text. The manoeuvre position is
// written longitude first, as in OSRM, and the encoded text cannot contain a '%', so the later
// arg() calls find only their own markers.
QByteArray osrmWithStepGeometry(const QString& geometry, double lng, double lat) {
    return QStringLiteral(R"({"code":"Ok","routes":[{"distance":900,"legs":[{"steps":[
        {"geometry":"%1","name":"","maneuver":{"type":"depart","location":[%2,%3]}}]}]}]})")
        .arg(geometry)
        .arg(lng, 0, 'f', 6)
        .arg(lat, 0, 'f', 6)
        .toUtf8();
}

} // namespace

// Real routes come with their step geometry as encoded polylines, of precision 5 or 6.
TEST(HttpPlaceSearchConversions, DecodePolylineGeometriesOfBothPrecisions) {
    // The encoding's worked example.
    const auto example = HttpPlaceSearch::routeFromOsrm(
        R"({"code":"Ok","routes":[{"legs":[{"steps":[{"geometry":"_p~iF~ps|U_ulLnnqC_mqNvxq`@",
        "maneuver":{"location":[-120.2,38.5]}}]}]}]})");
    ASSERT_TRUE(example && example->route);
    EXPECT_EQ(example->route->paths.at(0).steps.at(0).polyline,
              QStringLiteral("-120.200000,38.500000;-120.950000,40.700000;-126.453000,43.252000"));

    const std::vector<std::pair<double, double>> line{
        {39.908692, 116.397477}, {39.9102, 116.3978}, {39.9834, 116.3164}};
    struct Case {
        const char* what;
        // In Beijing a wrong guess can be noticed by range alone, as precision 6 read as 5 gives a
        // latitude near 399. At 1.2,3.4 it gives 12,34, a perfectly valid place, so only the
        // manoeuvre position can settle it.
        double lat, lng; // where the step's manoeuvre is
    } cases[] = {{"北京", 39.908692, 116.397477}, {"near the equator", 1.2, 3.4}};
    for (const Case& c : cases) {
        std::vector<std::pair<double, double>> shifted = line;
        // Moves the whole line so that its first point falls on the manoeuvre position, keeping
        // its shape.
        for (auto& [lat, lng] : shifted) {
            lat += c.lat - 39.908692;
            lng += c.lng - 116.397477;
        }
        for (int precision : {5, 6}) {
            SCOPED_TRACE(std::string(c.what) + " precision " + std::to_string(precision));
            const auto response = HttpPlaceSearch::routeFromOsrm(
                osrmWithStepGeometry(encodePolyline(shifted, precision), c.lng, c.lat));
            ASSERT_TRUE(response && response->route);
            const QStringList pairs = response->route->paths.at(0).steps.at(0).polyline.split(';');
            ASSERT_EQ(pairs.size(), 3);
            // One unit of the last encoded digit. Rounding costs at most half of that, so a
            // correct decoder stays inside, while a wrong precision is off by a factor of ten.
            const double tolerance = precision == 5 ? 1e-5 : 1e-6;
            for (int i = 0; i < 3; ++i) {
                // The texts are longitude first but the test's pairs are latitude first, hence
                // second against section 0 and first against section 1.
                EXPECT_NEAR(pairs[i].section(',', 0, 0).toDouble(), shifted[size_t(i)].second,
                            tolerance);
                EXPECT_NEAR(pairs[i].section(',', 1, 1).toDouble(), shifted[size_t(i)].first,
                            tolerance);
            }
        }
    }
}

// Nominatim's address levels, as real replies carry them, read as province, city and district.
TEST(HttpPlaceSearchConversions, ChineseAddressesReadByWhatEachLevelIs) {
    struct Case {
        const char* what;
        const char* address;
        // For the four municipalities this is the Chinese name however the reply spells it:
        // "Shanghai" and the code CN-TJ give 上海市 and 天津市. Other provinces keep the reply's own
        // wording, such as "Guangdong Province".
        const char* province;
        // Not simply the "city" key, which in Chinese replies often holds a district. With city
        // 南山区 and state_district 深圳市, the city is 深圳市 and 南山区 moves down to district. For a
        // municipality the city repeats the province.
        const char* city;
        // A Chinese sub-district is not raised to a district: 建外街道 under 北京市 leaves this empty.
        // Outside China the suburb is taken, as the Paris case shows.
        const char* district;
        // Given only where the address keys alone cannot name the city or province. Cases that
        // leave it empty show that the keys are enough by themselves.
        const char* displayName = "";
    } cases[] = {
        {"Shenzhen: a district as city, a sub-district as suburb",
         R"({"road":"深南大道","suburb":"粤海街道","city":"南山区","state_district":"深圳市",
             "state":"广东省","ISO3166-2-lvl4":"CN-GD","postcode":"518057","country":"中国",
             "country_code":"cn"})",
         "广东省", "深圳市", "南山区"},
        {"Shenzhen with the city as county",
         R"({"road":"福华路","suburb":"福田街道","city":"福田区","county":"深圳市","state":"广东省",
             "country":"中国","country_code":"cn"})",
         "广东省", "深圳市", "福田区"},
        {"Beijing reverse without state",
         R"({"road":"东长安街","suburb":"东华门街道","city":"东城区","ISO3166-2-lvl4":"CN-BJ",
             "postcode":"100006","country":"中国","country_code":"cn"})",
         "北京市", "北京市", "东城区"},
        {"Beijing with its name as city",
         R"({"road":"建国门外大街","city_district":"朝阳区","city":"北京市","country":"中国",
             "country_code":"cn"})",
         "北京市", "北京市", "朝阳区"},
        {"Shanghai as state",
         R"({"road":"南京东路","suburb":"南京东路街道","city":"黄浦区","state":"上海市",
             "country":"中国","country_code":"cn"})",
         "上海市", "上海市", "黄浦区"},
        {"Chongqing, a county",
         R"({"town":"龙水镇","county":"大足区","state":"重庆市","country_code":"cn"})", "重庆市",
         "重庆市", "大足区"},
        {"a county under a prefecture",
         R"({"village":"某村","town":"某镇","county":"阳朔县","city":"桂林市",
             "state":"广西壮族自治区","country_code":"cn"})",
         "广西壮族自治区", "桂林市", "阳朔县"},
        {"Tianjin by its ISO code only",
         R"({"road":"某路","city":"和平区","ISO3166-2-lvl4":"CN-TJ","country_code":"cn"})",
         "天津市", "天津市", "和平区"},
        {"Beijing named only in the display name",
         R"({"road":"东长安街","suburb":"东华门街道","city":"东城区","postcode":"100006",
             "country":"中国","country_code":"cn"})",
         "北京市", "北京市", "东城区", "东长安街, 东华门街道, 东城区, 北京市, 100006, 中国"},
        {"Beijing as the city and nothing under it but a sub-district",
         R"({"road":"建国门外大街","suburb":"建外街道","city":"北京市","country_code":"cn"})",
         "北京市", "北京市", ""},
        {"Chongqing named only in the display name, without 市",
         R"({"town":"龙水镇","county":"大足区","country_code":"cn"})", "重庆市", "重庆市", "大足区",
         "龙水镇, 大足区, 重庆, 中国"},
        {"Shanghai in English",
         R"({"road":"Nanjing East Road","suburb":"Nanjing East Road Subdistrict",
             "city":"Huangpu District","state":"Shanghai","country":"China",
             "country_code":"cn"})",
         "上海市", "上海市", "Huangpu District"},
        {"Tianjin in English, only in the display name",
         R"({"road":"Nanjing Road","city":"Heping District","country":"China",
             "country_code":"cn"})",
         "天津市", "天津市", "Heping District", "Nanjing Road, Heping District, Tianjin, China"},
        {"Shenzhen in English: a district as city, the city as state_district",
         R"({"road":"Shayan Road","suburb":"Shatoujiao Subdistrict","city":"Yantian District",
             "state_district":"Shenzhen","state":"Guangdong Province","ISO3166-2-lvl4":"CN-GD",
             "country":"China","country_code":"cn"})",
         "Guangdong Province", "Shenzhen", "Yantian District"},
        {"Shenzhen in English with the district as city_district",
         R"({"suburb":"Shatoujiao Subdistrict","city_district":"Yantian District",
             "city":"Shenzhen","state":"Guangdong Province","country_code":"cn"})",
         "Guangdong Province", "Shenzhen", "Yantian District"},
        {"Shenzhen in English with bare names only",
         R"({"suburb":"Shatoujiao","city":"Yantian","state_district":"Shenzhen",
             "state":"Guangdong","country_code":"cn"})",
         "Guangdong", "Shenzhen", "Yantian"},
        {"a county in English under a prefecture",
         R"({"town":"Yangshuo Town","county":"Yangshuo County","city":"Guilin",
             "state":"Guangxi Zhuang Autonomous Region","country_code":"cn"})",
         "Guangxi Zhuang Autonomous Region", "Guilin", "Yangshuo County"},
        {"Yantian as published: no key names Shenzhen, the display name does",
         R"({"suburb":"Yantian Sub-district","city":"Yantian District",
             "state":"Guangdong Province","ISO3166-2-lvl4":"CN-GD","postcode":"518081",
             "country":"China","country_code":"cn"})",
         "Guangdong Province", "Shenzhen", "Yantian District",
         "Yantian Sub-district, Yantian District, Shenzhen, Guangdong Province, 518081, China"},
        {"Yantian in Chinese, the city only in the display name",
         R"({"suburb":"盐田街道","city":"盐田区","state":"广东省","country_code":"cn"})", "广东省",
         "深圳市", "盐田区", "盐田街道, 盐田区, 深圳市, 广东省, 518081, 中国"},
        {"a search result without an address: Beijing", "{}", "北京市", "北京市", "",
         "北京市, 中国"},
        {"a search result without an address: Beijing in English", "{}", "北京市", "北京市", "",
         "Beijing, China"},
        {"a search result without an address: a prefecture", "{}", "广东省", "深圳市", "",
         "深圳市, 广东省, 中国"},
        {"elsewhere the keys say it",
         R"({"road":"Rue de Rivoli","suburb":"Quartier des Halles","city":"Paris",
             "state":"Île-de-France","country_code":"fr"})",
         "Île-de-France", "Paris", "Quartier des Halles"},
    };
    for (const Case& c : cases) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray(c.address));
        // A slip in one of the literals above would otherwise parse to an empty address and look
        // like a fault in the reading of levels.
        ASSERT_TRUE(document.isObject()) << c.what;
        const QJsonObject address = document.object();
        const AreaLevels area = HttpPlaceSearch::areaOf(address, QString::fromUtf8(c.displayName));
        EXPECT_EQ(area.province, QString::fromUtf8(c.province)) << c.what;
        EXPECT_EQ(area.city, QString::fromUtf8(c.city)) << c.what;
        EXPECT_EQ(area.district, QString::fromUtf8(c.district)) << c.what;
    }
    // The same through a reverse reply, as the home screen's hometown lookup reads it.
    const auto reverse = HttpPlaceSearch::regeocodeFromReverse(
        R"({"display_name":"东长安街, 东华门街道, 东城区, 中国","address":{"road":"东长安街",
            "suburb":"东华门街道","city":"东城区","ISO3166-2-lvl4":"CN-BJ","country_code":"cn"}})");
    ASSERT_TRUE(reverse && reverse->regeocode);
    // Neither the display name nor a state key names Beijing in this reply, so the province can
    // come only from the code CN-BJ.
    EXPECT_EQ(reverse->regeocode->addressComponent.province, QStringLiteral("北京市"));
    EXPECT_EQ(reverse->regeocode->addressComponent.district, QStringLiteral("东城区"));
    // And with 北京市 only in the display name, as the service often answers for the centre.
    const auto central = HttpPlaceSearch::regeocodeFromReverse(
        R"({"place_id":1,"name":"","display_name":"东长安街, 东华门街道, 东城区, 北京市, 100006, 中国",
            "address":{"road":"东长安街","suburb":"东华门街道","city":"东城区","postcode":"100006",
            "country":"中国","country_code":"cn"}})");
    ASSERT_TRUE(central && central->regeocode);
    EXPECT_EQ(central->regeocode->addressComponent.province, QStringLiteral("北京市"));
    EXPECT_EQ(central->regeocode->addressComponent.city, QStringLiteral("北京市"));
    EXPECT_EQ(central->regeocode->addressComponent.district, QStringLiteral("东城区"));
    // Geocodes read the same.
    const auto geocodes = HttpPlaceSearch::geocodesFromSearch(
        R"([{"lat":"39.9087","lon":"116.3975","display_name":"东长安街, 东城区, 北京市, 中国",
             "address":{"road":"东长安街","city":"东城区","country_code":"cn"}}])");
    ASSERT_TRUE(geocodes);
    ASSERT_EQ(geocodes->geocodes.size(), 1u);
    // This address has neither a state nor an ISO code, so the province has to come from the
    // display name, which the search converter must therefore pass on.
    EXPECT_EQ(geocodes->geocodes[0].province, QStringLiteral("北京市"));
    EXPECT_EQ(geocodes->geocodes[0].district, QStringLiteral("东城区"));
    // A search result may come without its address: the display name alone says where it is.
    const auto bare = HttpPlaceSearch::geocodesFromSearch(
        R"([{"lat":"39.9057","lon":"116.3913","display_name":"北京市, 中国"}])");
    ASSERT_TRUE(bare);
    ASSERT_EQ(bare->geocodes.size(), 1u);
    EXPECT_EQ(bare->geocodes[0].province, QStringLiteral("北京市"));
    EXPECT_EQ(bare->geocodes[0].city, QStringLiteral("北京市"));
    // A published reverse reply for Yantian names Shenzhen only in its display name.
    const auto yantian = HttpPlaceSearch::regeocodeFromReverse(
        R"({"place_id":2,"lat":"22.5571","lon":"114.2369","name":"Yantian Sub-district",
            "display_name":"Yantian Sub-district, Yantian District, Shenzhen, Guangdong Province, 518081, China",
            "address":{"suburb":"Yantian Sub-district","city":"Yantian District",
            "state":"Guangdong Province","ISO3166-2-lvl4":"CN-GD","postcode":"518081",
            "country":"China","country_code":"cn"}})");
    ASSERT_TRUE(yantian && yantian->regeocode);
    EXPECT_EQ(yantian->regeocode->addressComponent.province, QStringLiteral("Guangdong Province"));
    EXPECT_EQ(yantian->regeocode->addressComponent.city, QStringLiteral("Shenzhen"));
    EXPECT_EQ(yantian->regeocode->addressComponent.district, QStringLiteral("Yantian District"));
}

// A house found by its address has no name of its own: it is shown by its road and number,
// never by the bare number.
TEST(HttpPlaceSearchConversions, HousesAreNamedByTheirRoadAndNumber) {
    struct Case {
        const char* what;
        const char* place;
        // The order is road, then number: with a space for "Government Street 150", and without
        // one in Chinese, where 号 is added if the number lacks it, so 7 on 东四北大街 becomes 东四北大街7号.
        // A bare number without a road names nothing, and the place is dropped.
        const char* name; // "": left out
        // What is left of the display text once the parts used in the name are gone. For a house
        // both number and road are taken off, so the road is not shown twice; for a named place
        // only the name is.
        const char* district;
    } cases[] = {
        {"an English house with its address",
         R"({"lat":"48.4207","lon":"-123.3676","category":"place","type":"house","name":"",
             "display_name":"150, Government Street, James Bay, Victoria, Canada",
             "address":{"house_number":"150","road":"Government Street",
             "neighbourhood":"James Bay","city":"Victoria","country":"Canada",
             "country_code":"ca"}})",
         "Government Street 150", "James Bay, Victoria, Canada"},
        {"a Chinese house with its address",
         R"({"lat":"32.0603","lon":"118.7969","type":"house",
             "display_name":"150号, 中山路, 鼓楼区, 南京市, 江苏省, 中国",
             "address":{"house_number":"150号","road":"中山路","city_district":"鼓楼区",
             "city":"南京市","state":"江苏省","country_code":"cn"}})",
         "中山路150号", "鼓楼区, 南京市, 江苏省, 中国"},
        {"a number as its name, the road only in the display name",
         R"({"lat":"48.4207","lon":"-123.3676","name":"150",
             "display_name":"150, Government Street, Victoria, Canada"})",
         "Government Street 150", "Victoria, Canada"},
        {"a bare Chinese number, the road only in the display name",
         R"({"lat":"39.9","lon":"116.4","display_name":"7, 东四北大街, 东城区, 北京市, 中国"})",
         "东四北大街7号", "东城区, 北京市, 中国"},
        {"a number and nothing more", R"({"lat":"39.9","lon":"116.4","display_name":"150"})", "",
         ""},
        {"a place with a name of its own keeps it",
         R"({"lat":"39.9","lon":"116.4","name":"北京站",
             "display_name":"北京站, 毛家湾胡同, 东城区, 北京市, 中国",
             "address":{"house_number":"1","road":"毛家湾胡同"}})",
         "北京站", "毛家湾胡同, 东城区, 北京市, 中国"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The search converter reads a list, so each place is wrapped into a list of one.
        const auto tips = HttpPlaceSearch::tipsFromSearch(QByteArray("[") + c.place + "]");
        ASSERT_TRUE(tips);
        if (!*c.name) {
            EXPECT_TRUE(tips->tips.empty());
            continue;
        }
        ASSERT_EQ(tips->tips.size(), 1u);
        EXPECT_EQ(tips->tips[0].name, QString::fromUtf8(c.name));
        EXPECT_EQ(tips->tips[0].district, QString::fromUtf8(c.district));
    }
    // The reverse converter follows the same rule: a name that is just the house number gives way
    // to road and number.
    const auto reverse = HttpPlaceSearch::regeocodeFromReverse(
        R"({"name":"150","display_name":"150, Government Street, Victoria, Canada",
            "address":{"house_number":"150","road":"Government Street","country_code":"ca"}})");
    ASSERT_TRUE(reverse && reverse->regeocode);
    EXPECT_EQ(reverse->regeocode->name, QStringLiteral("Government Street 150"));
}

// What the services say when they refuse, a connection cut halfway, a reply too big to read
// and more places than asked for.
TEST_F(HttpPlaceSearchTest, RefusalsCutsAndFloodsAreToldApart) {
    server.setCannedReply(
        PlaceFakeServer::Service::Route, 400,
        R"({"code":"InvalidQuery","message":"Query string malformed close to position 12"})");
    server.setCannedReply(PlaceFakeServer::Service::Search, 400,
                          R"({"error":{"code":400,"message":"Nothing to search for."}})");
    client->searchNavigation({16, false, {39.9087, 116.3975}, {39.9834, 116.3164}});
    client->searchInputTips({QStringLiteral("天安门"), {}});
    ASSERT_TRUE(waitUntil([&] { return recorder.answers() == 2; }));
    ASSERT_EQ(recorder.failures.size(), 2);
    // The two services answer independently, so the order of the failures is not fixed and the
    // texts are searched for in both together.
    EXPECT_TRUE(recorder.failures.join('|').contains("Query string malformed close to position 12"))
        << recorder.failures.join('|').toStdString();
    EXPECT_TRUE(recorder.failures.join('|').contains("Nothing to search for."));
    // Status 0 takes the canned reply away, so the server gives its own route again; the cut below
    // needs a good reply to cut in half.
    server.setCannedReply(PlaceFakeServer::Service::Route, 0, {});

    // Cut after half of a good reply: the network failed, the format did not.
    server.setCannedReply(PlaceFakeServer::Service::Search, 0, {});
    server.setFailureForAll(PlaceFakeServer::Failure::Cut);
    // Starts the list afresh, so the wait below counts just the two cut replies.
    recorder.failures.clear();
    client->searchInputTips({QStringLiteral("北京"), {}});
    client->searchNavigation({16, false, {39.9087, 116.3975}, {39.9834, 116.3164}});
    ASSERT_TRUE(waitUntil([&] { return recorder.failures.size() == 2; }));
    for (const QString& failure : recorder.failures) {
        EXPECT_TRUE(failure.contains("connection")) << failure.toStdString();
        // "not a" marks an unreadable reply. Half a reply is unreadable too, so the client has to
        // look at the network error before it tries to parse.
        EXPECT_FALSE(failure.contains("not a")) << failure.toStdString();
    }
    server.setFailureForAll(PlaceFakeServer::Failure::None);

    // Valid JSON past the cap is not read; a long list keeps only what was asked for.
    QJsonArray many;
    // More entries than kResultLimit. The canned reply takes no notice of the limit in the
    // request, so the client must trim the list itself.
    for (int i = 0; i < 40; ++i)
        many.append(QJsonObject{{"name", QStringLiteral("地点%1").arg(i)},
                                {"display_name", QStringLiteral("地点%1, 北京市, 中国").arg(i)},
                                {"lat", "39.9"},
                                {"lon", "116.4"}});
    server.setCannedReply(PlaceFakeServer::Service::Search, 200,
                          QJsonDocument(many).toJson(QJsonDocument::Compact));
    client->searchInputTips({QStringLiteral("地点"), {}});
    ASSERT_TRUE(waitUntil([&] { return recorder.tips.size() == 1; }));
    EXPECT_EQ(recorder.tips[0].tips.size(), size_t(HttpPlaceSearch::kResultLimit));
    // The limit is also sent along, so a service that honours it does not send more than will be
    // kept.
    EXPECT_EQ(server.requests().last().query.queryItemValue("limit"),
              QString::number(HttpPlaceSearch::kResultLimit));

    QByteArray flood = "[";
    const QByteArray one = R"({"name":"x","lat":"39.9","lon":"116.4"},)";
    // Ends at least 1024 bytes above the cap. Every entry is a valid place, so nothing but the
    // size can be the reason for refusing it.
    while (flood.size() < HttpPlaceSearch::kMaxReplyBytes + 1024)
        flood += one;
    // Removes the comma after the last entry; left in, it would make the list invalid JSON and the
    // failure would prove nothing about the size.
    flood.chop(1);
    flood += "]";
    server.setCannedReply(PlaceFakeServer::Service::Search, 200, flood);
    recorder.failures.clear();
    client->searchInputTips({QStringLiteral("x"), {}});
    ASSERT_TRUE(waitUntil([&] { return recorder.failures.size() == 1; }));
    EXPECT_TRUE(recorder.failures[0].contains("larger than")) << recorder.failures[0].toStdString();
    // Still just the response from the long list: the oversized reply must not also deliver the
    // places read up to the cap.
    EXPECT_EQ(recorder.tips.size(), 1u);
}
