#include "AppFixture.h"
#include "BookingActionRows.h"
#include "ChatViewController.h"
#include "LocationPermission.h"
#include "RouteIdTarget.h"
#include "Storyboard.h"
#include "TableView.h"

#include <cmath>
#include <numbers>

using testbed::Reply;
using testbed::Sandbox;

namespace {

// A stand-in for the evaluation screen: what it was given.
class BookingCommentStandIn : public platform::ViewController, public RouteIdTarget {
public:
    void setRoute_id(const QString& routeId) override { given = routeId; }
    QString given;
};

const QStringList kBookingPaths{"route/agree",      "route/refuse",  "route/cancel",
                                "route/getOn",      "route/getOff",  "route/cancelGetOn",
                                "friend/pullBlack", "route/location"};

// Chat screens of the logged-in demo user with the sandbox's partners, the app server's
// booking replies scripted (refusals unless a test says otherwise), the position from a
// scripted source and the upload timer on the manual clock.
class ChatBooking : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        KuvoGlobal::saveUserInfo(sandbox.demoLogin());
        auto source = std::make_unique<platform::ScriptedLocationSource>();
        position = source.get();
        platform::LocationSource::setShared(std::move(source));
        platform::LocationManager::setAuthorizationStatus(
            platform::LocationManager::AuthorizationStatus::NotDetermined);
        platform::LocationManager::clearRecordedRequests();
        for (const QString& path : kBookingPaths)
            server.setDefault(path, Reply::envelope(400, {}, {{"error_msg", "不行"}}));
        server.setDefault("route/getRelatedRouteByUserId",
                          Reply::envelope(400, {}, {{"error_msg", "查询失败"}}));
        KuvoGlobal::sharedKuvo().address = "人民广场";
        KuvoGlobal::sharedKuvo().hometownId = "310000";
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        ASSERT_TRUE(waitUntilOnline());
        platform::Storyboard::registerScreen("Infomation", "comment", [this] {
            auto screen = std::make_shared<BookingCommentStandIn>();
            comments.push_back(screen);
            return screen;
        });
    }
    void TearDown() override {
        // A running upload timer holds its screen.
        for (auto& chat : chats)
            chat->stopUpdateLocation();
        if (auto* navigation = shell() ? dynamic_cast<platform::NavigationController*>(
                                             shell()->selectedViewController())
                                       : nullptr)
            navigation->popToRoot(false);
        // The kit keeps the last chat as its receiver and user-information provider.
        QXIM::sharedQXIM().setReceiveMessageDelegate(nullptr);
        QXIM::setUserInfoFetcherWithDelegate(nullptr, true);
        for (auto& chat : chats)
            EXPECT_TRUE(ui().waitFor([&] { return chat.use_count() == 1; })) << chat.use_count();
        chats.clear();
        comments.clear();
        KuvoGlobal::sharedKuvo().address.clear();
        KuvoGlobal::sharedKuvo().hometownId.clear();
        AppFixture::TearDown();
        platform::LocationSource::setShared(nullptr);
    }

    QString idOf(const char* phone) const {
        return Sandbox::userId(sandbox.accounts().value(QLatin1String(phone)));
    }
    QString me() const { return idOf(Sandbox::DemoPhone); }

    // A chat with the partner, shown on the Messages tab's stack, its record `recordId`
    // published by the user and answered by the partner.
    std::shared_ptr<ChatViewController> openChat(const char* phone, const QString& recordId) {
        auto chat = std::make_shared<ChatViewController>();
        chat->setConversationType(1);
        chat->setCurrentTarget(idOf(phone));
        chat->setCurrentTargetName(phone);
        chat->setTargerId(idOf(phone));
        chat->setTargetName(phone);
        ReelatedStatusModel record;
        record.Id = recordId;
        record.publisher_id = me();
        record.answer_id = idOf(phone);
        record.status = "answered";
        record.type = "owner";
        chat->routeModel = record;
        auto* navigation =
            dynamic_cast<platform::NavigationController*>(shell()->selectedViewController());
        EXPECT_TRUE(navigation);
        if (navigation)
            navigation->push(chat, false);
        chat->view();
        ui().settle();
        // The appearance's reload (refused here) has gone by.
        ui().waitFor([&] { return count("route/getRelatedRouteByUserId") > 0; }, 1500);
        ui().settle();
        chats.push_back(chat);
        return chat;
    }
    int count(const QString& path) const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }
    std::vector<testbed::RecordedRequest> requestsTo(const QString& path) const {
        std::vector<testbed::RecordedRequest> found;
        for (const auto& r : server.requests())
            if (r.path == path)
                found.push_back(r);
        return found;
    }
    // Every booking request since the last clear (the home screen behind loads its own),
    // once a request sent after them has arrived: the
    // upload of `chat`, sent on purpose as the last.
    QStringList pathsSentBefore(ChatViewController& chat) {
        chat.uploadLocationToSevr();
        EXPECT_TRUE(ui().waitFor([&] { return count("route/location") > 0; }));
        ui().settle();
        QStringList paths;
        for (const auto& r : server.requests())
            if (r.path != "route/location" &&
                (kBookingPaths.contains(r.path) || r.path == "route/getRelatedRouteByUserId"))
                paths << r.path;
        return paths;
    }
    static QString flagsOf(const BookingFlags& f) {
        QString out;
        out += f.isDriving ? 'D' : '-';
        out += f.needCancelWarning ? 'W' : '-';
        out += f.isOnRide ? 'O' : '-';
        out += f.needReloadRoute ? 'R' : '-';
        out += f.didSendGetOn ? 'G' : '-';
        out += f.didPullBlack ? 'B' : '-';
        return out;
    }
    static bool checkSigned(const testbed::RecordedRequest& r) {
        return r.signPresent && r.signMatched && r.hasHeader("TOKEN") &&
               !r.header("TOKEN").isEmpty();
    }
    // The texts the user's client published to this partner.
    std::vector<PublishedText> textsTo(const QString& partner) {
        std::vector<PublishedText> found;
        for (auto& t : publishedTexts())
            if (t.targetId == partner)
                found.push_back(t);
        return found;
    }

    platform::ScriptedLocationSource* position = nullptr;
    std::vector<std::shared_ptr<ChatViewController>> chats;
    std::vector<std::shared_ptr<BookingCommentStandIn>> comments;
};

} // namespace

// Every mode, button and isOnRide / needCancelWarning pairing, as the app server and the
// screen see it: path and parameters with a good signature, the automatic text kept for
// later, the flags; the presses that send nothing send nothing.
TEST_F(ChatBooking, EveryActionOfTheBarAtTheAppServer) {
    auto chat = openChat(Sandbox::ReplierPhone, "r5");
    ASSERT_TRUE(position->push(31.2304, 121.4737));
    ASSERT_EQ(chat->coordinate, (platform::Coordinate{31.2304, 121.4737}));
    EXPECT_EQ(platform::LocationManager::recordedRequests(), (QStringList{"always", "whenInUse"}));
    const QString partner = idOf(Sandbox::ReplierPhone);
    std::vector<kuvo::messages::BookingActionRow> rows =
        kuvo::messages::bookingActionRows(partner, "r5");
    using K = kuvo::messages::BookingAction::Kind;
    for (int mode = 0; mode <= 8; ++mode) {
        for (int tag : {4000, 4100, 4200}) {
            for (bool onRide : {false, true}) {
                for (bool warn : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "mode " << mode << " tag " << tag
                                                      << " onRide " << onRide << " warn " << warn);
                    const kuvo::messages::BookingActionRow* row = nullptr;
                    for (const auto& r : rows)
                        if (r.mode == mode && r.tag == tag && r.onRide == onRide && r.warn == warn)
                            row = &r;
                    chat->status = mode;
                    chat->type = row ? row->role : 1;
                    chat->flags = {};
                    chat->flags.isOnRide = onRide;
                    chat->flags.needCancelWarning = warn;
                    chat->infoStr = "之前的";
                    server.clearRequests();
                    const size_t commentsBefore = comments.size();
                    chat->replyRouteWithTag(tag);
                    const K kind = row ? row->kind : K::Nothing;
                    if (kind == K::Request || kind == K::PullBlack) {
                        ASSERT_TRUE(ui().waitFor([&] { return count(row->path) == 1; }));
                        const auto sent = requestsTo(row->path).front();
                        QVariantMap expected = row->parameters;
                        if (row->path == "route/getOff") // no ride measured on this screen
                            expected["distance"] = "0.000000";
                        EXPECT_EQ(sent.form, expected);
                        EXPECT_TRUE(checkSigned(sent));
                        EXPECT_EQ(chat->infoStr, row->infoStr.value_or("之前的"));
                        // The kit's own answer to a blacklisting may be in by now or not.
                        EXPECT_EQ(flagsOf(chat->flags).left(5), row->flagsAfter.left(5));
                        continue;
                    }
                    EXPECT_EQ(pathsSentBefore(*chat), QStringList());
                    EXPECT_EQ(chat->infoStr, "之前的");
                    if (row) {
                        EXPECT_EQ(flagsOf(chat->flags), row->flagsAfter);
                    }
                    EXPECT_EQ(ui().isAlertShown(), kind == K::CancelWarning);
                    if (ui().isAlertShown())
                        chat->alterView->dismiss();
                    EXPECT_EQ(comments.size(), commentsBefore + (kind == K::Evaluate));
                    if (kind == K::Evaluate) {
                        EXPECT_EQ(comments.back()->given, "r5");
                        EXPECT_EQ(shown<BookingCommentStandIn>(), comments.back().get());
                        dynamic_cast<platform::NavigationController*>(
                            shell()->selectedViewController())
                            ->pop(false);
                        ui().settle();
                    }
                }
            }
        }
    }
}
