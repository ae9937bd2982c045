// The ride screens driven as a user would: the search options with the start-time picker, the
// address search, route publishing with its map, the car choice and the brand list.
#include "AddressViewController.h"
#include "AppFixture.h"
#include "CarScreens.h"
#include "CommonUtility.h"
#include "Controls.h"
#include "FakePlaceSearch.h"
#include "LoginViewController.h"
#include "MapView.h"
#include "OptionViewController.h"
#include "PersonalCommonStrokeController.h"
#include "PlaceFakeServer.h"
#include "PublishRouteViewController.h"
#include "StartTimePicker.h"
#include "Storyboard.h"
#include "TableView.h"

#include <QLabel>
#include <QScopeGuard>
#include <cmath>
#include <numbers>

using namespace platform;
using testbed::Sandbox;

namespace {

// The one date that the expected dates in these tests derive from. at() and day() build on it and
// the fixture pins the app's clock to it, so results do not depend on when the tests run.
const QDate kToday(2026, 5, 11);

QDateTime at(int hour, int minute) {
    return QDateTime(kToday, QTime(hour, minute));
}

// Writes the date as the forms send it: day(0) is "2026-05-11" and day(1) is "2026-05-12".
// Expected start times are this text, a space and "HH:mm".
QString day(int offset) {
    return kToday.addDays(offset).toString("yyyy-MM-dd");
}

// Metres between two places as a surveyor would take them off a Web Mercator chart: the
// straight distance on the chart, scaled at the mean latitude. Written out here apart from
// the map layer so that a fault in either shows.
double chartMeters(float lat1, float lng1, float lat2, float lng2) {
    const double pi = std::numbers::pi;
    const double radius = 6378137.0;
    auto x = [&](double lng) { return radius * lng * pi / 180; };
    // The Mercator ordinate is ln(tan(45° + lat/2)). The latitude comes in degrees, so lat * pi /
    // 360 is already half of it in radians.
    auto y = [&](double lat) { return radius * std::log(std::tan(pi / 4 + lat * pi / 360)); };
    const double chart = std::hypot(x(lng1) - x(lng2), y(lat1) - y(lat2));
    const double meanLat = (double(lat1) + double(lat2)) / 2;
    // A Mercator chart stretches lengths by 1/cos(latitude), so the chart length is multiplied by
    // the cosine to get back to ground metres. Around latitude 39.9 the factor is about 0.767.
    return chart * std::cos(meanLat * pi / 180);
}

// The polyline text is "longitude,latitude" pairs joined by semicolons, the opposite order to the
// {latitude, longitude} points used elsewhere in these tests. Swapping the two would put the line
// somewhere else entirely.
Step step(const char* line) {
    Step s;
    s.polyline = QString::fromLatin1(line);
    return s;
}

// Wraps the steps in a single path of a single route, so the number of lines a screen draws
// depends only on the steps passed in.
NavigationSearchResponse routeOf(std::vector<Step> steps) {
    Route route;
    Path path;
    path.steps = std::move(steps);
    route.paths.push_back(path);
    return NavigationSearchResponse{route};
}

// Keeps each set of options in the order it came, so a test can check both what was handed back
// and that it was handed back once.
struct RecordingOptions : OptionDelegate {
    void changeOption(const QVariantMap& options) override { received.push_back(options); }
    std::vector<QVariantMap> received;
};

// The address screen takes this one as a plain pointer, so the recorder has to outlive the search
// it listens to. Each address is copied into the list and stays readable after the screen has been
// popped.
struct RecordingAddress : AddressDelegate {
    void showAddress(const KuvoAddress& address) override { received.push_back(address); }
    std::vector<KuvoAddress> received;
};

// Stand-ins for the next issue's verification screen and common route editor.
class VerificationProbe : public BaseViewController, public CarVerificationReceiver {
public:
    void setBackFlag(int flag) override { backFlag = flag; }
    void setCarBrandId(const QString& id) override { carBrandId = id; }
    // Starts at 0 so that a flag of 1 found here proves the brand list passed its own flag on.
    int backFlag = 0;
    QString carBrandId;
};

// Takes the model, its id and the label text separately, so a test can tell which of the three the
// brand list delivered.
class EditorProbe : public BaseViewController, public CarModelReceiver {
public:
    void setCarM(const KuvoCarbrandModel& model) override { carM = model; }
    void setID(const QString& id) override { ID = id; }
    // Null until viewDidLoad() has run, since the label is only created there. The view is its
    // parent and owns it.
    QLabel* carType() const override { return label; }
    void viewDidLoad() override {
        BaseViewController::viewDidLoad();
        label = new QLabel(view());
        label->setObjectName("carType");
    }
    KuvoCarbrandModel carM;
    QString ID;
    QLabel* label = nullptr;
};

// Each test starts signed in as the demo user at 14:23, with no routes published, place searches
// answered by `places`, and `home` as the navigation stack on which screens are opened. The
// helpers push screens without animation and settle the UI, so the test can act on a screen at
// once.
class RideScreens : public AppFixture {
protected:
    // Routes, place service, clock and profile are all prepared before launch(), so the app starts
    // with them in place. A failed ASSERT here keeps the test body from running, which is why the
    // tests use `home` without checking it.
    void SetUp() override {
        AppFixture::SetUp();
        sandbox.routes().clear(); // only what these tests publish
        places.install();
        // The first ten-minute mark after 14:23 is 14:30, so confirming the picker untouched gives
        // day(0) + " 14:30" in the tests that do not move the clock.
        Clock::setNow(at(14, 23));
        const QVariantMap profile = sandbox.signIn(Sandbox::DemoPhone);
        ASSERT_FALSE(profile.value("token").toString().isEmpty());
        KuvoGlobal::saveUserInfo(profile);
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        shell()->setSelectedIndex(2);
        home = dynamic_cast<NavigationController*>(shell()->selectedViewController());
        ASSERT_TRUE(home);
        // As the home screen leaves them after its first fix and reverse geocoding.
        KuvoGlobal& global = KuvoGlobal::sharedKuvo();
        // Coordinates are kept as text with six decimals, the form in which they reach the
        // publishing request. The city is what the address search uses to narrow its queries.
        global.kuvoLat = "39.908823";
        global.kuvoLng = "116.397470";
        global.city = "010";
        global.address = QStringLiteral("北京市东城区天安门广场");
    }
    void TearDown() override {
        // The clock and the shared KuvoGlobal outlive the fixture, so the pinned time and the city
        // are taken back here. Otherwise they would carry over into whatever test runs next.
        Clock::setNow(QDateTime());
        KuvoGlobal::sharedKuvo().city.clear();
        AppFixture::TearDown();
    }

    // The identifier has to name a screen of type Screen in the "Home" storyboard. The check is an
    // EXPECT because googletest's ASSERT macros cannot be used in a function that returns a value.
    template <class Screen> std::shared_ptr<Screen> open(const char* identifier) {
        auto screen =
            std::dynamic_pointer_cast<Screen>(Storyboard::instantiate("Home", identifier));
        EXPECT_TRUE(screen);
        home->push(screen, false);
        ui().settle();
        return screen;
    }

    // The place the home screen keeps live and hands to the publishing screen.
    std::shared_ptr<KuvoAddress> livePlace() {
        // Every call builds a new place from the current globals. The screen shares the returned
        // object, so a test that changes it later changes what the screen will publish, just as a
        // new position fix would.
        auto place = std::make_shared<KuvoAddress>();
        place->address = KuvoGlobal::sharedKuvo().address;
        place->latitude = KuvoGlobal::sharedKuvo().kuvoLat;
        place->longitude = KuvoGlobal::sharedKuvo().kuvoLng;
        return place;
    }

    // The role and the start are set before the push so that they are there when the view loads
    // and first appears. A null start is allowed and stands for a screen opened without any
    // position.
    std::shared_ptr<PublishRouteViewController> openPublish(const QString& type,
                                                            std::shared_ptr<KuvoAddress> start) {
        auto screen = std::dynamic_pointer_cast<PublishRouteViewController>(
            Storyboard::instantiate("Home", "publishVC"));
        screen->publishType = type;
        screen->starting = std::move(start);
        home->push(screen, false);
        ui().settle();
        return screen;
    }

    // Picks a place through the address search opened by the row of that name.
    void pickPlace(const char* row, const char* typed, const QString& name, double lat,
                   double lng) {
        // The tips are a default answer because typing a text such as "gm" may ask for them more
        // than once. The geocode is scripted because a single lookup follows the tap. Its address
        // puts 北京市朝阳区 before the name, so picking 国贸 fills the field with 北京市朝阳区国贸.
        places.setDefault(SearchKind::InputTips,
                          InputTipsSearchResponse{{Tip{name, QStringLiteral("朝阳区"), {}}}});
        places.script(GeocodeSearchResponse{
            {Geocode{QStringLiteral("北京市朝阳区") + name, {lat, lng}, {}, "010", {}}}});
        ASSERT_TRUE(ui().tap(QString::fromLatin1(row)));
        ASSERT_TRUE(waitForScreen<AddressViewController>());
        // This pointer does not keep the screen alive. After the row is tapped the screen pops
        // itself, so the last wait asks shown() again and leaves `search` alone.
        auto* search = shown<AddressViewController>();
        ASSERT_TRUE(ui().type(search->searchBar()->textField(), QString::fromUtf8(typed)));
        ASSERT_TRUE(ui().waitFor([&] { return search->table->numberOfRows(0) == 1; }));
        ASSERT_TRUE(ui().tap(search->table->cellForRow({0, 0})));
        ASSERT_TRUE(ui().waitFor([&] { return shown<AddressViewController>() == nullptr; }));
    }

    // Confirms the rows the picker shows at that moment. The picker must already be open, since
    // the button tapped here belongs to it.
    void chooseTimeAsShown() {
        ASSERT_TRUE(ui().tap("modifyTime"));
        ui().settle();
    }

    // Looks once and does not wait. Where the toast follows a server reply, the callers wrap this
    // in waitFor().
    bool toastShown(const char* text) { return ui().isShown(QString::fromUtf8(text)); }

    FakePlaceService places;
    // Not owned: the app's shell holds the navigation controller, and the pointer is good from
    // SetUp() until the app is torn down.
    NavigationController* home = nullptr;
};

// StartTimeRows gets the time as an argument, so this runs without the fixture, the clock or any
// screen. The rule is to round up to a ten-minute mark, a time exactly on a mark counting as that
// mark: 14:23 gives 14:30, 14:50 stays, 14:53 carries into 15:00, and 23:55 carries into the next
// day.
TEST(StartTimeRows, OfferTheTenMinuteMarksAheadAndMoveOnPastTheLastOne) {
    const QStringList allMinutes{"00", "10", "20", "30", "40", "50"};
    struct Case {
        const char* name;
        QDateTime now;
        // Row in the day column, where 0 is today. The column begins with today even when today
        // has nothing left to offer, so at 23:55 the picker starts on row 1 and row 0 remains
        // choosable.
        int dayRow;
        QString firstHour, lastHour;
        QStringList minutes;
        QString selectDate, selectHour, selectMinute;
    } cases[] = {
        {"14:23 offers 14 to 23 and the marks from :30", at(14, 23), 0, "14", "23",
         QStringList{"30", "40", "50"}, day(0), "14", "30"},
        {"on a mark that mark is offered", at(14, 50), 0, "14", "23", QStringList{"50"}, day(0),
         "14", "50"},
        {"from minute 51 today starts at the next hour", at(14, 53), 0, "15", "23", allMinutes,
         day(0), "15", "00"},
        {"at 23:55 today has no rows: tomorrow from midnight", at(23, 55), 1, "00", "23",
         allMinutes, day(1), "00", "00"},
        {"midnight offers the whole day", at(0, 0), 0, "00", "23", allMinutes, day(0), "00", "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartTimeRows rows;
        rows.prepare(c.now);
        EXPECT_EQ(rows.initialDayRow(), c.dayRow);
        // Fatal, because the lines after it call first() on the lists, which must not be empty.
        ASSERT_EQ(rows.dayArray.size(), 7);
        EXPECT_EQ(rows.dayArray.first(), day(0));
        EXPECT_EQ(rows.hourArray.first(), c.firstHour);
        EXPECT_EQ(rows.hourArray.last(), c.lastHour);
        EXPECT_EQ(rows.minuteArray, c.minutes);
        EXPECT_EQ(rows.selectDate, c.selectDate);
        EXPECT_EQ(rows.selectHour, c.selectHour);
        EXPECT_EQ(rows.selectMinute, c.selectMinute);
    }
    // After 23:50, going back to today leaves both columns empty, never a row -1.
    StartTimeRows late;
    late.prepare(at(23, 55));
    late.dayChosen(0);
    EXPECT_TRUE(late.hourArray.isEmpty());
    EXPECT_TRUE(late.minuteArray.isEmpty());
    // Moving on from the emptied day fills the columns again: they are worked out from the chosen
    // day each time, so a full day brings back all 24 hours after a day that had none.
    late.dayChosen(2);
    EXPECT_EQ(late.hourArray.size(), 24);
    EXPECT_EQ(late.selectDate, day(2));
}

TEST_F(RideScreens, OptionsHandBackDistanceCarTypeAndTheStartTimeAtThreeMoments) {
    struct Case {
        QDateTime now;
        const char* startTime;
        const char* dayWord;
    } cases[] = {{at(14, 23), "14:30", "今天"},
                 {at(14, 53), "15:00", "今天"},
                 {at(23, 55), "00:00", "明天"}};
    for (const Case& c : cases) {
        // Of the three moments only 23:55 falls in hour 23, and it is also the only one whose next
        // mark lies on the following day. That gives "2026-05-12 00:00", while the other two stay
        // on 2026-05-11.
        const QString expected =
            (c.now.time().hour() == 23 ? day(1) : day(0)) + ' ' + QLatin1String(c.startTime);
        SCOPED_TRACE(expected.toStdString());
        // The clock moves before the screen is opened because the picker's rows are worked out
        // from the current time. Moving it afterwards would leave the rows of the previous moment.
        Clock::setNow(c.now);
        auto screen = open<OptionViewController>("optionVC");
        auto options = std::make_shared<RecordingOptions>();
        screen->setDelegate(options);
        EXPECT_EQ(screen->distanceLabel->text(), "不限");
        EXPECT_FALSE(screen->decreaseBtn->isEnabled());
        // Four taps climb from 不限, the first setting, to 2公里, the last, where the button switches
        // itself off. The two taps down that follow land on the middle one of the five settings,
        // which is handed back as "500".
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(ui().tap("increaseBtn"));
        EXPECT_EQ(screen->distanceLabel->text(), "2公里");
        EXPECT_FALSE(screen->increaseBtn->isEnabled());
        ASSERT_TRUE(ui().tap("decreaseBtn"));
        ASSERT_TRUE(ui().tap("decreaseBtn"));
        // The two car types exclude each other: choosing the limousine after the sports car clears
        // the first choice, and only "1" is handed back as car_type.
        ASSERT_TRUE(ui().tap("sportsCarBtn"));
        ASSERT_TRUE(ui().tap("limousineBtn"));
        EXPECT_TRUE(screen->limousineBtn->isSelected());
        EXPECT_FALSE(screen->sportsCarBtn->isSelected());
        EXPECT_FALSE(screen->timeView->isVisible());
        ASSERT_TRUE(ui().tap("timeBtn"));
        EXPECT_TRUE(screen->timePickerView()->isOpen());
        if (c.now == at(14, 23))
            screenshot("rides_options_picker");
        chooseTimeAsShown();
        EXPECT_FALSE(screen->timePickerView()->isOpen());
        EXPECT_TRUE(screen->timeView->isVisible());
        EXPECT_EQ(screen->dayLabel->text(), QString::fromUtf8(c.dayWord));
        if (c.now == at(14, 23))
            screenshot("rides_options");
        ASSERT_TRUE(ui().tap("searchOption"));
        // Checked before front() is read, and exactly one, so that a search that reported its
        // options twice would show up.
        ASSERT_EQ(options->received.size(), 1u);
        EXPECT_EQ(options->received.front(),
                  (QVariantMap{{"distance", "500"}, {"car_type", "1"}, {"start_time", expected}}));
        // Searching pops the options screen by itself. The stack is then back at its root, which
        // is where the next moment's screen is pushed.
        EXPECT_EQ(home->topViewController(), home->viewControllers().front().get());
    }
}

TEST_F(RideScreens, PickerConfirmsTheRowsShownAfterACancelAndNothingFromAnEmptyColumn) {
    auto screen = open<OptionViewController>("optionVC");
    PickerView* picker = screen->timePickerView()->picker();
    ASSERT_TRUE(ui().tap("timeBtn"));
    // chooseRow() takes the row first and then the column, with 0 for days, 1 for hours and 2 for
    // minutes. Choosing tomorrow swaps the shortened columns of today for the full 24 hours and 6
    // minute marks.
    ASSERT_TRUE(ui().chooseRow(picker, 1, 0)); // 明天: every hour and minute
    EXPECT_EQ(picker->numberOfRows(1), 24);
    EXPECT_EQ(picker->numberOfRows(2), 6);
    // Tomorrow's hours begin at 00, so row 8 is 08. The minutes stay on their first row, which is
    // how the confirmed time below becomes 08:00.
    ASSERT_TRUE(ui().chooseRow(picker, 8, 1));
    ASSERT_TRUE(ui().tap("cancelTimePickerView"));
    // Cancelling writes nothing into the options, yet the picker keeps its rows where they were.
    // Confirming after reopening therefore takes tomorrow 08:00 and not the time the picker first
    // offered.
    EXPECT_FALSE(screen->searchOptionDic().contains("start_time"));
    ASSERT_TRUE(ui().tap("timeBtn"));
    chooseTimeAsShown();
    EXPECT_EQ(screen->searchOptionDic().value("start_time"), day(1) + " 08:00");

    // At 23:55 today has no rows; choosing it and confirming changes nothing.
    Clock::setNow(at(23, 55));
    // A second options screen, pushed over the first, because the rows of the first were prepared
    // at 14:23. The taps below reach the one on top.
    auto late = open<OptionViewController>("optionVC");
    picker = late->timePickerView()->picker();
    EXPECT_EQ(picker->selectedRow(0), 1);
    ASSERT_TRUE(ui().tap("timeBtn"));
    ASSERT_TRUE(ui().chooseRow(picker, 0, 0));
    // -1 is how the picker reports a column without rows. Confirming in that state has to close
    // the picker and leave the start time unset, and must not use -1 as an index.
    EXPECT_EQ(picker->selectedRow(1), -1);
    EXPECT_EQ(picker->selectedRow(2), -1);
    chooseTimeAsShown();
    EXPECT_FALSE(late->timePickerView()->isOpen());
    EXPECT_FALSE(late->searchOptionDic().contains("start_time"));
    EXPECT_FALSE(late->timeView->isVisible());
}

TEST_F(RideScreens, AddressSearchStaysInTheReverseGeocodedCity) {
    // The same search is run with a known city and with none. An empty city has to mean no
    // restriction at all, not a restriction to a city with an empty name.
    for (const char* city : {"010", ""}) {
        SCOPED_TRACE(city);
        KuvoGlobal::sharedKuvo().city = QString::fromLatin1(city);
        const QStringList restriction =
            *city ? QStringList{QString::fromLatin1(city)} : QStringList();
        // The service collects requests across both passes, so they are cleared for the counts of
        // two tips requests and one geocode to belong to this pass only.
        places.clearRequests();
        auto screen = open<AddressViewController>("addressVC");
        RecordingAddress delegate;
        screen->setDelegate(&delegate);
        screen->setAddressType("destination");
        // Scripted answers are used up in order: the empty one meets "g", and the one with two
        // tips meets "gm".
        places.script(InputTipsSearchResponse{});
        places.script(InputTipsSearchResponse{{Tip{QStringLiteral("国贸"), "朝阳区", {}},
                                               Tip{QStringLiteral("国家图书馆"), "海淀区", {}}}});
        places.script(GeocodeSearchResponse{
            {Geocode{QStringLiteral("北京市朝阳区国贸"), {39.9087, 116.4605}, {}, "010", {}}}});
        ASSERT_TRUE(ui().type(screen->searchBar()->textField(), "g"));
        ui().settle();
        // An empty answer keeps the hint up.
        EXPECT_TRUE(screen->hintView()->isVisible());
        // Typing adds to what the field already holds, so this sends "gm" as the keywords, which
        // the check on the last request confirms.
        ASSERT_TRUE(ui().type(screen->searchBar()->textField(), "m"));
        ASSERT_TRUE(ui().waitFor([&] { return screen->table->numberOfRows(0) == 2; }));
        EXPECT_FALSE(screen->hintView()->isVisible());
        EXPECT_EQ(screen->table->cellForRow({0, 1})->detailTextLabel()->text(), "海淀区");
        if (*city)
            screenshot("rides_address");
        const auto tips = places.requestsOf(SearchKind::InputTips);
        ASSERT_EQ(tips.size(), 2u);
        for (const auto& request : tips)
            EXPECT_EQ(std::get<InputTipsSearchRequest>(request).city, restriction);
        EXPECT_EQ(std::get<InputTipsSearchRequest>(tips.back()).keywords, "gm");

        ASSERT_TRUE(ui().tap(screen->table->cellForRow({0, 0})));
        ASSERT_TRUE(ui().waitFor([&] { return delegate.received.size() == 1; }));
        const auto geocodes = places.requestsOf(SearchKind::Geocode);
        ASSERT_EQ(geocodes.size(), 1u);
        // Only the tip's name is looked up, without its district. The full address shown to the
        // user comes from the geocoder's answer.
        EXPECT_EQ(std::get<GeocodeSearchRequest>(geocodes.front()).address, "国贸");
        EXPECT_EQ(std::get<GeocodeSearchRequest>(geocodes.front()).city, restriction);
        const KuvoAddress& picked = delegate.received.front();
        EXPECT_EQ(picked.address.toString(), "北京市朝阳区国贸");
        // Coordinates are handed on as text with six decimals, so 39.9087 becomes "39.908700". The
        // publishing form sends them in the same shape.
        EXPECT_EQ(picked.latitude.toString(), "39.908700");
        EXPECT_EQ(picked.longitude.toString(), "116.460500");
        // The type given to the search comes back unchanged with the result. The receiving screen
        // needs it to know which of its fields the place belongs in.
        EXPECT_EQ(picked.type.toString(), "destination");
        ui().settle();
        EXPECT_EQ(home->topViewController(), home->viewControllers().front().get());
    }
}

// A chosen place with a long text shows its start, elided, in the options and publishing
// forms (not its end, scrolled into view).
TEST_F(RideScreens, ChosenPlacesShowTheirStartElided) {
    const QString name = QStringLiteral("三里屯, 三里屯路, 朝阳区, 北京市, 中国");
    auto options = open<OptionViewController>("optionVC");
    pickPlace("startingFieldRow", "s", name, 39.9334, 116.4548);
    EXPECT_EQ(options->startingField->text(), QStringLiteral("北京市朝阳区") + name);
    // text() holds the whole address, while displayedText() is what the field has room to paint.
    // Only the second can show whether the start or the end is visible; U+2026 is the ellipsis
    // character.
    const QString shown = options->startingField->displayedText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("北京市朝阳区三里屯"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    screenshot("rides_options_long_place");

    auto publish = openPublish("owner", livePlace());
    // Handed straight to showAddress(), the call the address search makes on its delegate, so the
    // search need not be driven again. The type "destination" picks the field, and the doubled
    // name makes sure the text is too long for it.
    KuvoAddress place;
    place.address = name + name;
    place.latitude = "39.933400";
    place.longitude = "116.454800";
    place.type = "destination";
    publish->showAddress(place);
    const QString destination = publish->oDestinationField->displayedText();
    EXPECT_TRUE(destination.startsWith(QStringLiteral("三里屯"))) << destination.toStdString();
    EXPECT_TRUE(destination.endsWith(QChar(0x2026))) << destination.toStdString();

    // Back from the car list, the places show their start again: the focus passing on the
    // pop lands in no read-only field, which would show its whole text selected.
    ASSERT_TRUE(ui().tap("oCarFieldRow"));
    ASSERT_TRUE(waitForScreen<SelectCarViewController>());
    ASSERT_TRUE(ui().tap("返回"));
    // Waits for the publishing screen to be on top before looking at focus, because focus only
    // moves on once the car list has gone.
    ASSERT_TRUE(ui().waitFor([&] { return home->topViewController() == publish.get(); }));
    ui().settle();
    for (TextField* field : {publish->oStartField, publish->oDestinationField})
        EXPECT_FALSE(field->hasFocus()) << field->objectName().toStdString();
    EXPECT_TRUE(publish->oDestinationField->displayedText().endsWith(QChar(0x2026)));
}

TEST_F(RideScreens, PublishingAsksForARouteOnlyOnceBothEndsAreChosen) {
    const auto routeRequests = [&] { return places.requestsOf(SearchKind::Navigation); };
    auto destination = [](const char* lat, const char* lng) {
        KuvoAddress place;
        place.address = QStringLiteral("三里屯");
        place.latitude = lat;
        place.longitude = lng;
        place.type = "destination";
        return place;
    };
    struct Case {
        const char* name;
        bool withStart;
        // Empty means that no place is handed over at all, which differs from the case whose
        // destination has a name but blank coordinates.
        std::optional<KuvoAddress> destination;
        bool asks;
    } cases[] = {
        {"a start alone", true, std::nullopt, false},
        {"a destination without a start", false, destination("39.933400", "116.454800"), false},
        {"a destination without coordinates", true, destination("", ""), false},
        {"both ends", true, destination("39.933400", "116.454800"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        places.clearRequests();
        auto publish = openPublish("owner", c.withStart ? livePlace() : nullptr);
        if (c.destination)
            publish->showAddress(*c.destination);
        // Gives a request time to go out. Without it the cases that expect none would pass simply
        // because they looked too early.
        ui().settle();
        const auto asked = routeRequests();
        if (!c.asks) {
            EXPECT_TRUE(asked.empty());
        } else {
            // The screen may ask more than once on its way to a complete pair, so only the last
            // request has to carry both chosen ends. The tolerance of 0.0001 degrees, about 11
            // metres of latitude, leaves room for rounding.
            ASSERT_FALSE(asked.empty());
            const auto& last = std::get<NavigationSearchRequest>(asked.back());
            EXPECT_NEAR(last.origin.latitude, 39.908823, 1e-4);
            EXPECT_NEAR(last.origin.longitude, 116.397470, 1e-4);
            EXPECT_NEAR(last.destination.latitude, 39.9334, 1e-4);
            EXPECT_NEAR(last.destination.longitude, 116.4548, 1e-4);
        }
        for (const auto& request : asked) {
            const auto& route = std::get<NavigationSearchRequest>(request);
            // Holds for each request and not just the last: an end left at its default value would
            // ask for a route to a place nobody chose.
            EXPECT_NE(route.origin, GeoPoint{});
            EXPECT_NE(route.destination, GeoPoint{});
        }
        home->pop(false);
        ui().settle();
    }
}

TEST_F(RideScreens, OwnerRoutePublishedWithAnOwnCarCarriesTheChartDistance) {
    places.setDefault(SearchKind::Navigation,
                      routeOf({step("116.397470,39.908823;116.420000,39.908823"),
                               step("116.420500,39.909000;116.460500,39.908700")}));
    auto screen = openPublish("owner", livePlace());
    EXPECT_TRUE(screen->ownerView->isVisible());
    EXPECT_FALSE(screen->passengerView->isVisible());
    EXPECT_EQ(screen->oStartField->text(), "北京市东城区天安门广场");

    // Incomplete: no destination, no time.
    ASSERT_TRUE(ui().tap("publishRoute"));
    EXPECT_TRUE(toastShown("请填写完整信息"));
    pickPlace("oDestinationFieldRow", "gm", QStringLiteral("国贸"), 39.9087, 116.4605);
    // The passenger form is filled as well although the owner's row was tapped. Both forms show
    // the same journey, so switching roles does not lose the destination.
    EXPECT_EQ(screen->pDestinationField->text(), "北京市朝阳区国贸");
    ASSERT_TRUE(ui().tap("oTimeFieldRow"));
    chooseTimeAsShown();
    EXPECT_EQ(screen->oTimeField->text(), day(0) + " 14:30");
    ASSERT_TRUE(ui().tap("publishRoute"));
    // With both ends and the time set, the car is the only thing left, and it has a message of its
    // own. Completeness is checked first: the earlier attempt, which lacked the car too, got the
    // general message.
    EXPECT_TRUE(toastShown("请选择座驾"));

    // The user's own cars: four, then the row that adds one.
    ASSERT_TRUE(ui().tap("oCarFieldRow"));
    ASSERT_TRUE(waitForScreen<SelectCarViewController>());
    auto* cars = shown<SelectCarViewController>();
    ASSERT_TRUE(ui().waitFor([&] { return cars->tableView->numberOfRows(0) == 5; }));
    EXPECT_EQ(cars->tableView->cellForRow({0, 4})->textLabel()->text(), "添加新座驾");
    screenshot("rides_select_car");
    ASSERT_TRUE(ui().tap(cars->tableView->cellForRow({0, 0})));
    ASSERT_TRUE(waitForScreen<PublishRouteViewController>());
    EXPECT_EQ(screen->oCarField->text(), "奥迪 A4L");
    EXPECT_EQ(screen->carBrandId(), "1002");

    // The tip label serves as the message field's placeholder, so it has to go as soon as there is
    // text.
    ASSERT_TRUE(ui().type("oMessageText", "hi"));
    EXPECT_FALSE(screen->oTipLabel->isVisible());
    // The live place moves with a new fix before the user publishes.
    screen->starting->latitude = "39.915000";
    screen->starting->longitude = "116.404000";
    ASSERT_TRUE(ui().waitFor([&] { return !screen->routeLines().empty(); }));
    screenshot("rides_publish_owner");
    ASSERT_TRUE(ui().tap("publishRoute"));
    ASSERT_TRUE(waitForRequest("route/create"));
    const QVariantMap form = requestTo("route/create").form;
    EXPECT_EQ(form.value("from_lat"), "39.915000");
    EXPECT_EQ(form.value("to_lng"), "116.460500");
    EXPECT_EQ(form.value("type"), "owner");
    EXPECT_EQ(form.value("car_brand_id"), "1002");
    EXPECT_EQ(form.value("message"), "hi");
    EXPECT_EQ(form.value("start_time"), day(0) + " 14:30");
    // The coordinates go in as floats on purpose. Near 116 degrees neighbouring floats are about
    // 0.0000076 degrees apart, some 0.65 metres on the ground here, so a match within 0.01 metres
    // needs the same rounding on both sides. The expected length is roughly 4,875 metres.
    const double expected = chartMeters(39.915f, 116.404f, 39.9087f, 116.4605f);
    EXPECT_NEAR(form.value("distance").toString().toDouble(), expected, 0.01);
    EXPECT_TRUE(form.value("distance").toString().contains(QRegularExpression("^\\d+\\.\\d{6}$")));
    ASSERT_TRUE(ui().waitFor([&] { return toastShown("您的行程发布成功"); }));
    // SetUp() emptied the sandbox's routes, so the single entry is the one published here.
    ASSERT_EQ(sandbox.routes().size(), 1);
    EXPECT_EQ(sandbox.routes().front().value("car_brand_name"), "奥迪 A4L");
    // Back to the list a second later.
    ASSERT_TRUE(ui().waitFor(
        [&] { return home->topViewController() == home->viewControllers().front().get(); }));
}

TEST_F(RideScreens, OwnerRouteThroughTheBrandListClosesBothLists) {
    auto screen = openPublish("owner", livePlace());
    ASSERT_TRUE(ui().tap("oCarFieldRow"));
    ASSERT_TRUE(waitForScreen<SelectCarViewController>());
    auto* cars = shown<SelectCarViewController>();
    ASSERT_TRUE(ui().waitFor([&] { return cars->tableView->numberOfRows(0) == 5; }));
    // Row 4 is the entry after the four own cars, which leads on to the brand list.
    ASSERT_TRUE(ui().tap(cars->tableView->cellForRow({0, 4})));
    ASSERT_TRUE(waitForScreen<CarBrandViewController>());
    auto* brands = shown<CarBrandViewController>();
    ASSERT_TRUE(ui().waitFor([&] { return brands->brandTable()->numberOfRows(0) > 20; }));
    ASSERT_TRUE(ui().tap(brands->brandTable()->cellForRow({0, 0})));
    ASSERT_EQ(brands->modelTable()->numberOfRows(0), 5);
    // The model table slides in from the right, and its left edge 130 points short of the window's
    // shows that it has fully arrived.
    EXPECT_EQ(brands->modelTable()->geometry().x(), Window::kWidth - 130);
    screenshot("rides_car_brands");
    ASSERT_TRUE(ui().tap(brands->modelTable()->cellForRow({0, 0})));
    ui().settle();
    // One choice closes two screens: the brand list and the car list beneath it both leave, and
    // the publishing screen is on top with the new car filled in.
    EXPECT_EQ(home->topViewController(), screen.get());
    EXPECT_EQ(screen->oCarField->text(), "奥迪 A3");
    EXPECT_EQ(screen->carBrandId(), "1001");
}

TEST_F(RideScreens, BrandListWithoutDelegateGoesToTheNearestScreenThatTakesTheModel) {
    struct Case {
        const char* name;
        int flag;
        bool verification;
        bool editor;
    } cases[] = {{"verification screen", 1, true, false},
                 {"editor, with another screen between", 0, false, true},
                 {"no such screen: a plain pop", 0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the probes of the previous case off the stack. One left behind could be found as
        // the receiver and hide a wrong result.
        home->popToRoot(false);
        auto verification = std::make_shared<VerificationProbe>();
        auto editor = std::make_shared<EditorProbe>();
        if (c.verification)
            home->push(verification, false);
        if (c.editor) {
            home->push(editor, false);
            // A plain screen above the editor means that looking only at the one directly beneath
            // the brand list would miss it. The search has to go further down the stack and then
            // pop everything above the editor.
            home->push(std::make_shared<BaseViewController>(), false);
        }
        // The screen directly beneath the brand list, remembered so that the case without a
        // receiver can show that exactly one screen was popped.
        auto below = home->topViewController();
        auto brands = std::make_shared<CarBrandViewController>();
        brands->flag = c.flag;
        home->push(brands, false);
        ASSERT_TRUE(ui().waitFor([&] { return brands->brandTable()->numberOfRows(0) > 1; }));
        // Second brand, third model. The first brand has five models and its first is 1001, so
        // with ids running on the second brand begins at 1006 and its third model is the 1008
        // expected below.
        ASSERT_TRUE(ui().tap(brands->brandTable()->cellForRow({0, 1})));
        ASSERT_TRUE(ui().tap(brands->modelTable()->cellForRow({0, 2})));
        ui().settle();
        if (c.verification) {
            EXPECT_EQ(home->topViewController(), verification.get());
            EXPECT_EQ(verification->backFlag, 1);
            EXPECT_EQ(verification->carBrandId, "1008");
        } else if (c.editor) {
            EXPECT_EQ(home->topViewController(), editor.get());
            EXPECT_EQ(editor->ID, "1008");
            // The model carries only its own name, while the label gets brand and model together.
            // The brand therefore has to come from the row chosen in the first table.
            EXPECT_EQ(editor->carM.name.toString(), "5系");
            EXPECT_EQ(editor->label->text(), "宝马 5系");
        } else {
            EXPECT_EQ(home->topViewController(), below);
        }
    }
}

TEST_F(RideScreens, PassengerRouteNeedsNoCarButACompleteStart) {
    // Before the first fix the live place has neither coordinates nor an address.
    auto place = std::make_shared<KuvoAddress>();
    // The test keeps its own hold on the empty place, so it can complete the start later without
    // touching the screen.
    auto screen = openPublish("passenger", place);
    EXPECT_TRUE(screen->passengerView->isVisible());
    EXPECT_FALSE(screen->ownerView->isVisible());
    pickPlace("pDestinationFieldRow", "xe", QStringLiteral("西二旗"), 40.0530, 116.3060);
    ASSERT_TRUE(ui().tap("pTimeFieldRow"));
    chooseTimeAsShown();
    ASSERT_TRUE(ui().tap("publishRoute"));
    EXPECT_TRUE(toastShown("请填写完整信息"));
    ui().settle();
    // No route may have been sent. Settling first gives a wrongly sent one the chance to arrive,
    // and the empty list is tested first because there may have been no request of any kind.
    EXPECT_TRUE(server.requests().isEmpty() || requestTo("route/create").path.isEmpty());

    // Filling in the shared place is all that changes between the refused attempt and the accepted
    // one, so the form must look at the place again on each tap.
    place->address = QStringLiteral("北京市海淀区中关村");
    place->latitude = "39.983424";
    place->longitude = "116.322987";
    screenshot("rides_publish_passenger");
    ASSERT_TRUE(ui().tap("publishRoute"));
    ASSERT_TRUE(waitForRequest("route/create"));
    const QVariantMap form = requestTo("route/create").form;
    EXPECT_EQ(form.value("type"), "passenger");
    // For a passenger the key is left out altogether, not sent with an empty value.
    EXPECT_FALSE(form.contains("car_brand_id"));
    EXPECT_EQ(form.value("from_addr"), "北京市海淀区中关村");
    EXPECT_NEAR(form.value("distance").toString().toDouble(),
                chartMeters(39.983424f, 116.322987f, 40.0530f, 116.3060f), 0.01);
    ASSERT_TRUE(ui().waitFor([&] { return sandbox.routes().size() == 1; }));
    EXPECT_EQ(sandbox.routes().front().value("type"), "passenger");
    // The reply handled before the test ends: a reply still in flight keeps the screen, and
    // with it this test's place service, alive into the next test.
    ASSERT_TRUE(ui().waitFor([&] { return toastShown("您的行程发布成功"); }));
}

// A refusal shows the server's message and keeps the form for another try; a network failure
// (a reply cut short) only takes the overlay away; an expired login logs in again.
TEST_F(RideScreens, PublishingRefusedFailedOrExpired) {
    auto place = std::make_shared<KuvoAddress>();
    place->address = QStringLiteral("北京市海淀区中关村");
    place->latitude = "39.983424";
    place->longitude = "116.322987";
    auto screen = openPublish("passenger", place);
    pickPlace("pDestinationFieldRow", "xe", QStringLiteral("西二旗"), 40.0530, 116.3060);
    ASSERT_TRUE(ui().tap("pTimeFieldRow"));
    chooseTimeAsShown();
    const QString destination = screen->pDestinationField->text();
    // Goes through all the overlays under the screen's view, so one left visible is noticed
    // whichever step put it up.
    const auto overlayGone = [&] {
        for (auto* hud : screen->view()->findChildren<platform::ProgressHUD*>())
            if (hud->isVisible())
                return false;
        return true;
    };
    int sent = 0;
    // Scripts one reply, taps publish and waits until the server has seen one more route/create
    // than before. Earlier requests stay in the server's list, so the count is compared with
    // `sent`: on the second call it waits for the second request and is not satisfied by the
    // first.
    const auto publish = [&](const testbed::Reply& reply) {
        server.script("route/create", reply);
        EXPECT_TRUE(ui().tap("publishRoute"));
        EXPECT_TRUE(ui().waitFor([&] {
            int n = 0;
            for (const auto& r : server.requests())
                n += r.path == "route/create";
            return n > sent;
        }));
        ++sent;
    };

    // The message comes from the "errors" entry of the reply. The screen and its destination must
    // survive, so that the user can tap publish again.
    publish(testbed::Reply::envelope(500, {}, {{"errors", "发布太频繁"}}));
    EXPECT_TRUE(ui().waitFor([&] { return toastShown("发布太频繁"); }));
    EXPECT_TRUE(ui().waitFor(overlayGone));
    EXPECT_EQ(home->topViewController(), screen.get());
    EXPECT_EQ(screen->pDestinationField->text(), destination);

    // Announces 40 bytes of body but sends only 8, so the exchange ends as a network failure even
    // though its status line says 200. It must count neither as a success nor as a refusal.
    publish(testbed::Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"result"));
    EXPECT_TRUE(ui().waitFor(overlayGone));
    ui().settle();
    EXPECT_EQ(home->topViewController(), screen.get());
    EXPECT_FALSE(screen->hintView()->isVisible());
    EXPECT_FALSE(ui().isShown("您的行程发布成功"));

    publish(testbed::Reply::envelope(410));
    ASSERT_TRUE(ui().waitFor([&] { return shown<LoginViewController>() != nullptr; }));
    EXPECT_EQ(shown<LoginViewController>()->loginType, "reLogin");
}

TEST_F(RideScreens, MapDrawsTheLatestRouteAndFreshMarkersOnEachAppearance) {
    // Opened with a start alone, the screen asks for no route. The first scripted answer therefore
    // goes to showAddress() and the second to the reappearance further down.
    places.script(routeOf({step("116.397470,39.908823;116.420000,39.908823"),
                           step("116.420500,39.909000;116.460500,39.908700")}));
    places.script(routeOf({step("116.397470,39.908823;116.397470,39.950000")}));
    auto screen = openPublish("owner", livePlace());
    KuvoAddress end;
    end.address = QStringLiteral("国贸");
    end.latitude = "39.908700";
    end.longitude = "116.460500";
    end.type = "destination";
    screen->showAddress(end);
    MapView* map = screen->mapView();
    ASSERT_TRUE(map);
    // Two steps give three lines here. The first step ends at 116.420000,39.908823 and the second
    // begins at 116.420500,39.909000, so they do not touch, and the third line is the dashed one.
    // The later route with one step gives a single line.
    ASSERT_TRUE(ui().waitFor([&] { return screen->routeLines().size() == 3; }));
    EXPECT_EQ(map->overlays().size(), 3u);
    auto* dash = dynamic_cast<PolylineRenderer*>(map->rendererForOverlay(screen->routeLines()[2]));
    ASSERT_TRUE(dash);
    EXPECT_EQ(dash->lineDashPattern, (QVector<double>{5, 10}));
    EXPECT_EQ(dash->lineWidth, 4);
    auto* solid = dynamic_cast<PolylineRenderer*>(map->rendererForOverlay(screen->routeLines()[0]));
    ASSERT_TRUE(solid);
    EXPECT_TRUE(solid->lineDashPattern.isEmpty());
    EXPECT_EQ(solid->strokeColor, QColor(0, 0, 255));
    ASSERT_EQ(map->annotations().size(), 2u);
    AnnotationView* marker = map->viewForAnnotation(screen->annotations()[0]);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->reuseIdentifier(), "navigationCellIdentifier");
    EXPECT_FALSE(marker->image.isNull());
    screenshot("rides_publish_map");
    // As drawn: blue along the first step's line, the start marker standing on its point.
    ASSERT_TRUE(ui().waitFor([&] { return !map->isAnimating(); }));
    const QImage drawn = map->grab().toImage();
    // Loose bounds instead of the exact stroke colour, since smoothing at the edge of a line
    // blends it with the map beneath.
    auto isBlue = [](QColor c) { return c.blue() > 180 && c.red() < 90 && c.green() < 90; };
    // The first step runs along latitude 39.908823 from 116.397470 to 116.420000, so both
    // longitudes lie on it, away from its ends and the marker.
    for (double lng : {116.40, 116.41}) {
        const QPoint on = map->convertCoordinate({39.908823, lng}).toPoint();
        bool blue = false;
        // Two pixels either way cover the rounding of the converted point. The line is 4 wide, so
        // one of these pixels has to fall on it.
        for (int dy = -2; dy <= 2; ++dy)
            blue = blue || isBlue(drawn.pixelColor(on + QPoint(0, dy)));
        EXPECT_TRUE(blue) << lng;
    }
    const QPoint start = map->convertCoordinate({39.908823, 116.397470}).toPoint();
    // A point inside the pin's picture, left of and above the coordinate, which is only covered if
    // the pin stands with its foot on the place. Its green has to lie between 111 and 189 and its
    // red below 90.
    const QColor pin = drawn.pixelColor(start + QPoint(-9, -28));
    EXPECT_LT(std::abs(pin.green() - 150), 40) << pin.name().toStdString();
    EXPECT_LT(pin.red(), 90);

    // Back from another screen: new markers in place of the old, the next route in place of
    // the first.
    home->push(std::make_shared<BaseViewController>(), false);
    home->pop(false);
    ui().settle();
    ASSERT_TRUE(ui().waitFor([&] { return screen->routeLines().size() == 1; }));
    // One overlay in total shows that the first route's three lines were taken off the map, and
    // two annotations that the old markers were replaced and not added to.
    EXPECT_EQ(map->overlays().size(), 1u);
    EXPECT_EQ(map->annotations().size(), 2u);
}

// Against the place services over HTTP, the loopback fake that make run uses, with the live
// start as the home screen keeps it between a position fix and that fix's reverse geocoding
// (coordinates, no name yet): the destination picked in the address search draws the route at
// once, without leaving the screen (the driving route asked for both ends, its lines, both pins
// in view); coming back to the screen draws the route again.
TEST_F(RideScreens, APickedDestinationDrawsTheRouteFromThePlaceServices) {
    testbed::PlaceFakeServer services;
    ASSERT_TRUE(services.start());
    PlaceSearch::setFactory({}); // the real client, at the fake's address
    const QByteArray url = services.baseUrl().toString().toUtf8();
    qputenv("KUVO_PLACE_URL", url);
    qputenv("KUVO_ROUTE_URL", url);
    // The variables belong to the whole process, and a failing ASSERT leaves the test early. The
    // guard clears them on every way out, so later tests do not look for a server that has gone.
    const auto unset = qScopeGuard([] {
        qunsetenv("KUVO_PLACE_URL");
        qunsetenv("KUVO_ROUTE_URL");
    });
    const auto routesAsked = [&] {
        int n = 0;
        for (const auto& r : services.requests())
            n += r.path.startsWith(QLatin1String("route/v1/driving/"));
        return n;
    };
    auto screen = openPublish("owner", livePlace());
    EXPECT_EQ(screen->oStartField->text(), "北京市东城区天安门广场");
    // Blanks only the name and keeps the coordinates. A route needs just the two points, so a
    // start without a name must not hold it back.
    screen->starting->address = QString("");
    ASSERT_TRUE(ui().tap("oDestinationFieldRow"));
    ASSERT_TRUE(waitForScreen<AddressViewController>());
    auto* search = shown<AddressViewController>();
    ASSERT_TRUE(ui().type(search->searchBar()->textField(), QStringLiteral("中关")));
    ASSERT_TRUE(ui().waitFor([&] { return search->table->numberOfRows(0) > 0; }));
    // The rows come from the fake server's own data, so the place is looked for by its name and
    // not by a fixed row. The loop stops at the first match.
    TableViewCell* picked = nullptr;
    for (int row = 0; row < search->table->numberOfRows(0) && !picked; ++row)
        if (search->table->cellForRow({0, row})->textLabel()->text().startsWith("中关村"))
            picked = search->table->cellForRow({0, row});
    ASSERT_TRUE(picked);
    ASSERT_TRUE(ui().tap(picked));
    ASSERT_TRUE(ui().waitFor([&] { return shown<AddressViewController>() == nullptr; }));
    ASSERT_TRUE(screen->oDestinationField->text().contains("中关村"));

    MapView* map = screen->mapView();
    ASSERT_TRUE(map);
    // True once there are lines, the map has come to rest, and both pins fall inside the visible
    // rectangle. The animation is ruled out before the pins are converted, because their positions
    // on screen still shift while the map moves.
    const auto drawnWithBothPins = [&] {
        if (screen->routeLines().empty() || map->isAnimating() || map->annotations().size() != 2)
            return false;
        const QRect shown = map->rect();
        for (const auto& pin : map->annotations())
            if (!shown.contains(map->convertCoordinate(pin->coordinate()).toPoint()))
                return false;
        return true;
    };
    ASSERT_TRUE(ui().waitFor(drawnWithBothPins)) << routesAsked() << " routes asked";
    EXPECT_GE(routesAsked(), 1);
    ASSERT_EQ(screen->annotations().size(), 2u);
    EXPECT_EQ(screen->annotations()[1]->title(), "终点");
    EXPECT_NEAR(screen->annotations()[1]->coordinate().latitude, 39.98, 0.05);
    screenshot("rides_publish_picked_destination");

    // Back from another screen: the route is asked again and drawn again.
    const auto first = screen->routeLines();
    const int asked = routesAsked();
    home->push(std::make_shared<BaseViewController>(), false);
    home->pop(false);
    // Exactly one more request, so an appearance that asked twice would not go unnoticed once the
    // count had passed this value.
    ASSERT_TRUE(ui().waitFor([&] { return routesAsked() == asked + 1; }));
    ASSERT_TRUE(ui().waitFor([&] { return drawnWithBothPins() && screen->routeLines() != first; }));
}

TEST_F(RideScreens, CommonRouteListStandInGetsTheRoleAndThePickerUse) {
    auto screen = openPublish("passenger", livePlace());
    ASSERT_TRUE(ui().tap("selectCommenRoute"));
    ASSERT_TRUE(waitForScreen<PersonalCommonStrokeController>());
    auto* list = shown<PersonalCommonStrokeController>();
    EXPECT_EQ(list->type(), "passenger");
    EXPECT_EQ(list->flag(), 2);
    // The publishing screen is the list's delegate, which is how the route chosen there finds its
    // way back. The call below uses that same path.
    EXPECT_EQ(list->delegate(), screen.get());

    // What the list hands back when it comes: the other role, tomorrow at its time.
    CommenRouteModel route;
    route.from_addr = QStringLiteral("回龙观");
    route.from_lat = "40.070000";
    route.from_lng = "116.330000";
    route.to_addr = QStringLiteral("望京");
    route.to_lat = "39.990000";
    route.to_lng = "116.470000";
    route.type = "owner";
    route.start_time = "08:10:00";
    route.car_brand_id = "1032";
    route.car_brand_name = QStringLiteral("大众 朗逸");
    route.message = QStringLiteral("准时出发");
    // Stands for the user tapping a route in the list. The route's type is "owner" although the
    // screen was opened for a passenger, so the screen has to switch forms as well as fill them.
    list->delegate()->selectRoute(route);
    home->pop(false);
    ui().settle();
    EXPECT_TRUE(screen->ownerView->isVisible());
    // The route holds only a time of day, "08:10:00". The screen drops the seconds and adds the
    // date, giving "2026-05-12 08:10".
    EXPECT_EQ(screen->time(), day(1) + " 08:10");
    EXPECT_EQ(screen->oCarField->text(), "大众 朗逸");
    EXPECT_FALSE(screen->oTipLabel->isVisible());
    // Nothing else is filled in before publishing: ends, time, car and message all come from the
    // chosen route, and its car id must reach the request without a visit to the car list.
    ASSERT_TRUE(ui().tap("publishRoute"));
    ASSERT_TRUE(waitForRequest("route/create"));
    EXPECT_EQ(requestTo("route/create").form.value("car_brand_id"), "1032");
}

} // namespace
