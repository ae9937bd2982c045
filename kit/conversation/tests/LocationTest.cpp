// Locations in the chat: the row with its name strip and upload overlay, the picker on the map
// with its place search, sending the chosen place, and the viewer a tapped row opens.
#include "ChatScreenFixture.h"
#include "FakePlaceSearch.h"
#include "Ink.h"
#include "LocationPermission.h"
#include "LocationSource.h"
#include "Log.h"
#include "NmeaReplaySource.h"
#include "QXLocationMessageCell.h"
#include "QXLocationPickerViewController.h"
#include "QXLocationViewController.h"
#include "Timing.h"
#include "Window.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

using kittest::ChatScreen;
using platform::LocationManager;

namespace locationtest {

// The first fix of the demo track (the replayed drive starts there).
platform::LocationFix TrackStart() {
    platform::NmeaReplaySource track;
    EXPECT_TRUE(track.loadFile(QStringLiteral(KUVO_DEMO_TRACK)));
    return track.fixes().empty() ? platform::LocationFix{} : track.fixes().front();
}

std::shared_ptr<QXMessage> Place(int direction, int64_t id, QXLocationCoordinate2D at,
                                 const std::string& name, int type = 1) {
    auto picture = std::make_shared<QXImage>();
    picture->width = 360;
    picture->height = 207;
    picture->channels = 3;
    for (int i = 0; i < 360 * 207; ++i)
        picture->pixels.insert(picture->pixels.end(), {120, 170, 120});
    auto content = QXLocationMessage::messageWithLocationImage(picture, at, name);
    auto m = kittest::WangMessage(direction, id, content);
    m->conversationType = uint64_t(type);
    m->sentStatus = direction == 1 ? 20 : 0;
    m->sentTime = m->receivedTime = platform::Clock::now().toMSecsSinceEpoch();
    return m;
}

void PostStatus(int64_t id, const char* type, int progress = -1) {
    QVariantMap info{{QStringLiteral("MessageID"), qlonglong(id)},
                     {QStringLiteral("NotificationType"), QString::fromLatin1(type)}};
    if (progress >= 0)
        info.insert(QStringLiteral("Progress"), progress);
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KNotificationConversationCellReceiveNotification"), {}, info);
}

// A chat screen that keeps what the picker handed it.
struct PickerChat : QXChatViewController {
    QImage shot;
    QString name;
    void locationPickerDidSelectLocation(QXLocationPickerViewController* picker,
                                         QXLocationCoordinate2D location, const QString& place,
                                         const QImage& mapScreenShot) override {
        shot = mapScreenShot;
        name = place;
        QXChatViewController::locationPickerDidSelectLocation(picker, location, place,
                                                              mapScreenShot);
    }
};

class ChatLocation : public ChatScreen {
protected:
    void SetUp() override {
        ChatScreen::SetUp();
        places.install();
        LocationManager::setAuthorizationStatus(
            LocationManager::AuthorizationStatus::NotDetermined);
        auto source = std::make_unique<platform::ScriptedLocationSource>();
        track = source.get();
        platform::LocationSource::setShared(std::move(source));
        platform::Log::setSink([this](const QString& line) { logged << line; });
    }
    void TearDown() override {
        platform::Log::setSink({});
        ChatScreen::TearDown();
        platform::LocationSource::setShared(nullptr);
        LocationManager::clearRecordedRequests();
        LocationManager::setAuthorizationStatus(
            LocationManager::AuthorizationStatus::NotDetermined);
    }
    static platform::ReGeocodeSearchResponse Named(const QString& name, const QString& address) {
        platform::ReGeocode found;
        found.name = name;
        found.formattedAddress = address;
        return {found};
    }
    void Post(int64_t id, const char* type, int progress = -1) {
        PostStatus(id, type, progress);
        driver->settle(); // the rows hear it on the main queue
    }
    QXLocationPickerViewController* Picker() {
        return dynamic_cast<QXLocationPickerViewController*>(nav->topViewController());
    }
    QXLocationPickerMKMapViewDataSource* PickerSource() {
        auto* picker = Picker();
        return picker ? dynamic_cast<QXLocationPickerMKMapViewDataSource*>(picker->dataSource())
                      : nullptr;
    }
    size_t Searches() const { return places.requestsOf(platform::SearchKind::ReGeocode).size(); }
    QXLocationMessageCell* LastRow(QXChatViewController& chat) {
        auto& cells = chat.conversionDataSource()->chatCellRepository;
        return cells.empty() ? nullptr : qobject_cast<QXLocationMessageCell*>(cells.back().data());
    }
    // Waits for the map's moves to end (they animate in real time).
    void SettleMap(platform::MapView* map) {
        ASSERT_TRUE(driver->waitFor([&] { return !map->isAnimating(); }));
        driver->settle();
    }

    platform::FakePlaceService places;
    platform::ScriptedLocationSource* track = nullptr;
    QStringList logged;
};

} // namespace locationtest

using namespace locationtest;

// The row's geometry for each direction and conversation kind: 180 × 103.5 with its name
// strip; the nickname only in discussions and groups, not in chat rooms.
TEST_F(ChatLocation, RowGeometryByDirectionAndConversationType) {
    auto chat = Open("wang", 1);
    struct Case {
        int direction, type;
        QRect picture;
        bool nickname;
        int height; // of the content view
    } cases[] = {
        {1, 1, {390 - 55 - 10 - 180, 10, 180, 104}, false, 104 + 20},
        {2, 1, {65, 10, 180, 104}, false, 104 + 20},
        {2, 2, {65, 33, 180, 104}, true, 127 + 20},
        {2, 3, {65, 33, 180, 104}, true, 127 + 20},
        {2, 4, {65, 10, 180, 104}, false, 104 + 20},
    };
    for (const Case& c : cases) {
        QXLocationMessageCell row(QStringLiteral("row"), c.direction == 1, chat->view());
        row.configWithMessage(Place(c.direction, 7, {39.9, 116.4}, "国贸", c.type));
        SCOPED_TRACE(testing::Message() << c.direction << "/" << c.type);
        EXPECT_EQ(row.pictureView->geometry(), c.picture);
        EXPECT_EQ(row.bubbleBg->geometry(), c.picture);
        EXPECT_EQ(row.nicknameLabel->isVisibleTo(&row), c.nickname);
        EXPECT_EQ(row.messageContentView->height(), c.height);
        EXPECT_EQ(row.locationNameLabel->geometry(), QRect(0, 84, 180, 20));
        EXPECT_EQ(row.locationNameLabel->text(), "国贸");
        if (c.direction == 1) {
            EXPECT_EQ(row.msgStatusView->geometry().x(), c.picture.x() - 30);
        }
    }
}

// A sender's name and a place too wide for their 180 points end in "…" there, never cut
// through a glyph; measured on the row as drawn.
TEST_F(ChatLocation, ALongNameAndPlaceEndInAnEllipsis) {
    auto chat = Open("wang", 1);
    const QString place = QStringLiteral("浙江省杭州市西湖区文三路与学院路交叉口西北角公交站台旁");
    QXLocationMessageCell row(QStringLiteral("row"), false, chat->view());
    row.configWithMessage(Place(2, 7, {39.9, 116.4}, place.toStdString(), 2));
    row.nicknameLabel->setText(QStringLiteral("顺路小王的好朋友阿强哥，每天西溪到滨江"));
    ASSERT_TRUE(row.nicknameLabel->isVisibleTo(&row));
    QImage drawn(row.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::white);
    row.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    for (QLabel* label : {row.nicknameLabel, row.locationNameLabel}) {
        const QRect box(label->mapTo(&row, QPoint()), label->size());
        EXPECT_TRUE(platform::testing::endsInEllipsis(drawn, box)) << label->text().toStdString();
        EXPECT_TRUE(platform::testing::inkEndsInside(drawn, box)); // nothing cut at the edge
    }
}

// The upload overlay follows its message's statuses on a sent row only: progress shows even
// before the overlay does, the finish marks the message sent at once, a failure offers the
// resend; other ids and received rows change nothing.
TEST_F(ChatLocation, TheUploadOverlayFollowsTheSendStatus) {
    auto chat = Open("wang", 1);
    QXLocationMessageCell sent(QStringLiteral("row"), true, chat->view());
    sent.configWithMessage(Place(1, 41, {39.9, 116.4}, "国贸"));
    QXLocationMessageCell received(QStringLiteral("row"), false, chat->view());
    received.configWithMessage(Place(2, 41, {39.9, 116.4}, "国贸"));
    sent.show();
    received.show();
    Post(41, "CONVERSATION_CELL_STATUS_SEND_PROGRESS", 5);
    EXPECT_EQ(sent.progressView->label->text(), "5%");
    EXPECT_FALSE(sent.progressView->isVisibleTo(&sent));
    Post(41, "CONVERSATION_CELL_STATUS_SEND_BEGIN");
    Post(42, "CONVERSATION_CELL_STATUS_SEND_PROGRESS", 90);
    Post(41, "CONVERSATION_CELL_STATUS_SEND_PROGRESS", 37);
    EXPECT_TRUE(sent.progressView->isVisibleTo(&sent));
    EXPECT_EQ(sent.progressView->geometry(), QRect(0, 0, 180, 104));
    EXPECT_EQ(sent.progressView->label->text(), "37%");
    EXPECT_FALSE(platform::isUserInteractionEnabled(sent.bubbleBg));
    EXPECT_FALSE(sent.msgStatusView->isVisibleTo(&sent));
    EXPECT_FALSE(received.progressView->isVisibleTo(&received));
    EXPECT_EQ(received.progressView->label->text(), "0%");
    Post(41, "CONVERSATION_CELL_STATUS_SEND_FAIL");
    EXPECT_FALSE(sent.progressView->isVisibleTo(&sent));
    EXPECT_TRUE(sent.msgStatusView->isVisibleTo(&sent));
    EXPECT_TRUE(platform::isUserInteractionEnabled(sent.bubbleBg));
    Post(41, "CONVERSATION_CELL_STATUS_SEND_BEGIN");
    Post(41, "CONVERSATION_CELL_STATUS_SEND_FINISH");
    EXPECT_EQ(sent.messageItem->sentStatus, 30);
    EXPECT_EQ(received.messageItem->sentStatus, 0);
    EXPECT_FALSE(sent.progressView->isVisibleTo(&sent));
    EXPECT_FALSE(sent.msgStatusView->isVisibleTo(&sent));
    EXPECT_TRUE(platform::isUserInteractionEnabled(sent.bubbleBg));
}

// From the "+" panel to the peer: the picker opens where the track starts, the fake's name
// fills the list, small moves ask nothing and larger ones ask again; "完成" sends the place
// with the map's picture (the pin on its centre) and pops the picker; the row opens the viewer
// with its callout open and no user position.
TEST_F(ChatLocation, PickASendItAndOpenItOnTheMap) {
    server.AddUser("wang", "王", "");
    Connect(0);
    places.setDefault(platform::SearchKind::ReGeocode,
                      Named(QStringLiteral("天安门"), QStringLiteral("天安门, 东城区, 北京市")));
    const platform::LocationFix start = TrackStart();
    track->startUpdatingLocation();
    track->push(start);
    auto chat = Open<PickerChat>("wang", 1);
    ASSERT_TRUE(driver->tap(QStringLiteral("additionalBtn")));
    ASSERT_TRUE(driver->tap(QStringLiteral("locationBtn")));
    driver->settle();
    ASSERT_TRUE(Picker());
    auto* source = PickerSource();
    ASSERT_TRUE(source);
    EXPECT_EQ(LocationManager::recordedRequests(), QStringList{"whenInUse"});
    ASSERT_TRUE(driver->waitFor([&] { return Picker()->pois() && !Picker()->pois()->empty(); }));
    SettleMap(source->map());
    EXPECT_TRUE(logged.contains("Got authorization, start tracking location"));
    EXPECT_TRUE(source->userLocationUpdated());
    EXPECT_NEAR(source->mapViewCenter().latitude, start.latitude, 1e-7);
    EXPECT_NEAR(source->mapViewCenter().longitude, start.longitude, 1e-7);
    EXPECT_EQ(Picker()->locationManager()->distanceFilter(), 200);
    EXPECT_EQ(Picker()->locationManager()->desiredAccuracy(), 1000);
    auto* table = Picker()->tableView();
    EXPECT_EQ(table->geometry().top(), Picker()->view()->height() / 2);
    ASSERT_TRUE(table->cellForRow({0, 0}));
    EXPECT_EQ(table->cellForRow({0, 0})->textLabel()->text(), "天安门");
    EXPECT_EQ(table->cellForRow({0, 0})->accessoryType(),
              platform::TableViewCell::AccessoryType::Checkmark);
    EXPECT_FALSE(Picker()->isFooterAttached());
    EXPECT_TRUE(Grab("location_picker.png"));

    // A second place chosen by hand, then a small and a larger move.
    Picker()->onPoiSearchResult({QXPlacemark{"东长安街", {39.9087, 116.3975}}}, false, false, {});
    ASSERT_TRUE(table->cellForRow({0, 1}));
    ASSERT_TRUE(driver->tap(table->cellForRow({0, 1})));
    EXPECT_EQ(Picker()->currentSelectedPoi(), 1);
    const size_t searched = Searches();
    const QXLocationCoordinate2D at = source->mapViewCenter();
    source->setMapViewCenter({at.latitude + 3 / 111320.0, at.longitude}, false);
    driver->settle();
    EXPECT_EQ(Searches(), searched);
    QWidget* map = source->map();
    // A pan to the right moves the map; it is no swipe back.
    ASSERT_TRUE(driver->drag(map, map->rect().center(), map->rect().center() + QPoint(80, 30)));
    ASSERT_TRUE(Picker());
    ASSERT_TRUE(driver->waitFor([&] { return Picker()->pois()->size() == 1; }));
    EXPECT_EQ(Searches(), searched + 1);
    EXPECT_EQ(Picker()->currentSelectedPoi(), 0);
    EXPECT_EQ(table->cellForRow({0, 0})->accessoryType(),
              platform::TableViewCell::AccessoryType::Checkmark);

    const QXLocationCoordinate2D chosen = source->mapViewCenter();
    const QImage plain = source->map()->snapshot();
    ASSERT_TRUE(driver->tap(QStringLiteral("完成")));
    driver->settle();
    EXPECT_EQ(nav->topViewController(), chat.get());
    // The picture: the map's size at one pixel a point, the pin's red just above the centre.
    ASSERT_EQ(chat->shot.size(), plain.size());
    EXPECT_EQ(chat->shot.devicePixelRatio(), 1.0);
    const QPoint centre(plain.width() / 2, plain.height() / 2);
    const QColor pin = chat->shot.pixelColor(centre + QPoint(-6, -24));
    EXPECT_GT(pin.red(), 200);
    EXPECT_LT(pin.green(), 120);
    EXPECT_NE(pin, plain.pixelColor(centre + QPoint(-6, -24)));
    // Nothing of the pin below the centre: its tip is on it.
    EXPECT_EQ(chat->shot.pixelColor(centre + QPoint(0, 3)),
              plain.pixelColor(centre + QPoint(0, 3)));

    QXLocationMessageCell* row = LastRow(*chat);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->locationNameLabel->text(), "天安门");
    ASSERT_TRUE(driver->waitFor([&] { return !chat->SendingCount(); }, 30000));
    auto inbox = server.Inbox("wang");
    ASSERT_FALSE(inbox.empty());
    EXPECT_EQ(inbox.back().objectName, "QX:LBSMsg");
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(inbox.back().content)).object();
    EXPECT_NEAR(json.value("latitude").toDouble(), chosen.latitude, 1e-9);
    EXPECT_NEAR(json.value("longitude").toDouble(), chosen.longitude, 1e-9);
    EXPECT_EQ(json.value("poi").toString(), "天安门");
    EXPECT_FALSE(json.value("content").toString().isEmpty());
    driver->settle();
    EXPECT_TRUE(Grab("location_row_sent.png"));

    ASSERT_TRUE(driver->tap(row->bubbleBg));
    driver->settle();
    auto* viewer = dynamic_cast<QXLocationViewController*>(nav->topViewController());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->mapView()->selectedAnnotation(), viewer->annotation());
    EXPECT_EQ(viewer->annotation()->title(), "天安门");
    EXPECT_FALSE(viewer->mapView()->showsUserLocation());
    auto* pinView = dynamic_cast<platform::PinAnnotationView*>(
        viewer->mapView()->viewForAnnotation(viewer->annotation()));
    ASSERT_TRUE(pinView);
    EXPECT_EQ(pinView->reuseIdentifier(), "PinAnnotationIdentifier");
    EXPECT_EQ(pinView->pinColor(), platform::PinAnnotationView::PinColor::Green);
    EXPECT_NEAR(viewer->mapView()->region().center.latitude, chosen.latitude, 1e-9);
    EXPECT_TRUE(Grab("location_viewer.png"));
}

// Without any name found the place goes as its coordinates, longitude first; a fix west of
// the prime meridian is not followed by the map's own tracking, while the location manager's
// update still centres the map.
TEST_F(ChatLocation, CoordinatesStandInForANameAndWesternFixesAreNotFollowed) {
    auto recorderChat = Open<PickerChat>("wang", 1);
    places.scriptFailure(platform::SearchKind::ReGeocode, QStringLiteral("offline"));
    LocationManager::setAuthorizationStatus(LocationManager::AuthorizationStatus::WhenInUse);
    track->startUpdatingLocation();
    recorderChat->openLocationPicker();
    driver->settle();
    auto* source = PickerSource();
    ASSERT_TRUE(source);
    track->push(51.5, -0.1);
    driver->settle();
    SettleMap(source->map());
    EXPECT_FALSE(source->userLocationUpdated());
    EXPECT_NEAR(source->mapViewCenter().longitude, -0.1, 1e-7);

    source->setMapViewCenter({39.916527, 116.397128}, false);
    driver->settle();
    EXPECT_FALSE(Picker()->pois());
    ASSERT_TRUE(driver->tap(QStringLiteral("完成")));
    driver->settle();
    EXPECT_EQ(recorderChat->name, "经度:116.397128 纬度:39.916527");
}

// A peer's place that is on no map shows its row, but a tap opens nothing and says so; a
// coordinate that is no number at all (which no message text can carry) is refused the same.
TEST_F(ChatLocation, APlaceOnNoMapOpensNothing) {
    server.AddUser("wang", "王", "");
    Connect(0);
    const QXLocationCoordinate2D bad[] = {{91, 116.4}, {39.9, -180.5}};
    for (const auto& at : bad)
        client().insertMessage(1, "wang", "wang",
                               QXLocationMessage::messageWithLocationImage(nullptr, at, "远方"));
    auto chat = Open("wang", 1);
    auto& cells = chat->conversionDataSource()->chatCellRepository;
    ASSERT_EQ(cells.size(), std::size(bad));
    for (const auto& cell : cells) {
        auto* row = qobject_cast<QXLocationMessageCell*>(cell.data());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->locationNameLabel->text(), "远方");
        logged.clear();
        chat->chatListTableView()->scrollToRow({0, int(&cell - &cells.front())});
        driver->settle();
        ASSERT_TRUE(driver->tap(row->bubbleBg));
        driver->settle();
        EXPECT_EQ(nav->topViewController(), chat.get());
        EXPECT_EQ(logged.filter("no place on a map").size(), 1);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (QXLocationCoordinate2D at :
         {QXLocationCoordinate2D{nan, 116.4}, QXLocationCoordinate2D{39.9, INFINITY}}) {
        chat->openLocation(at, "远方");
        driver->settle();
        EXPECT_EQ(nav->topViewController(), chat.get());
    }
    chat->openLocation({-90, 180}, "边上"); // the edges are places
    driver->settle();
    EXPECT_NE(nav->topViewController(), chat.get());
}
