#include "AppFixture.h"
#include "BookingActionRows.h"
#include "ChatViewController.h"
#include "LocationPermission.h"
#include "LoginViewController.h"
#include "MessagingServer.h"
#include "RouteIdTarget.h"
#include "Storyboard.h"
#include "TableView.h"

#include <atomic>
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
    // A ride the user published and `answerer` agreed to, in the given state, as the booking
    // query answers it.
    Reply ride(const char* id, const char* status, const QString& answerer,
               const QString& start = QStringLiteral("2026-12-14 08:30:00")) const {
        return Reply::envelope(200, QVariantMap{{"Id", id},
                                                {"status", status},
                                                {"answer_status", "agreed"},
                                                {"type", "owner"},
                                                {"publisher_id", me()},
                                                {"answer_id", answerer},
                                                {"start_time", start}});
    }
    // The ride "r5" with the replier.
    Reply replierRide(const char* status) const {
        return ride("r5", status, idOf(Sandbox::ReplierPhone));
    }

    // A chat with the partner, shown on the Messages tab's stack, its record `recordId`
    // published by the user and answered by the partner.
    std::shared_ptr<ChatViewController> openChat(const char* phone, const QString& recordId) {
        return openChatWith(idOf(phone), recordId);
    }
    std::shared_ptr<ChatViewController> openChatWith(const QString& partner,
                                                     const QString& recordId) {
        EXPECT_TRUE(waitForSeededHistory());
        auto chat = std::make_shared<ChatViewController>();
        chat->setConversationType(1);
        chat->setCurrentTarget(partner);
        chat->setCurrentTargetName(partner);
        chat->setTargerId(partner);
        chat->setTargetName(partner);
        ReelatedStatusModel record;
        record.Id = recordId;
        record.publisher_id = me();
        record.answer_id = partner;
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
    // Every booking action's request since the last clear (neither the reloads of the
    // record nor what the home screen behind loads), once a request sent after them has arrived:
    // the upload of `chat`, sent on purpose as the last.
    QStringList pathsSentBefore(ChatViewController& chat) {
        chat.uploadLocationToSevr();
        EXPECT_TRUE(ui().waitFor([&] { return count("route/location") > 0; }));
        ui().settle();
        QStringList paths;
        for (const auto& r : server.requests())
            if (r.path != "route/location" && kBookingPaths.contains(r.path))
                paths << r.path;
        return paths;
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

    // Exactly `n` texts went to the partner (waiting for the n-th), the last one marked for
    // the record and naming the partner.
    bool markedTextsTo(const QString& partner, size_t n, const QString& lastText,
                       const QString& recordId) {
        if (!ui().waitFor([&] { return textsTo(partner).size() >= n; }))
            return false;
        ui().settle();
        const auto texts = textsTo(partner);
        EXPECT_EQ(texts.size(), n);
        if (texts.size() != n || n == 0)
            return texts.size() == n;
        const PublishedText& last = texts.back();
        EXPECT_EQ(last.content, lastText);
        EXPECT_EQ(last.extra.value("mmg_type").toString(), "route");
        const QJsonObject marked = last.extra.value("mmg_content").toObject();
        EXPECT_EQ(marked.value("route_id").toString(), recordId);
        EXPECT_EQ(marked.value("target_id").toString(), partner);
        return last.content == lastText;
    }
    // Turns the event loop a little while (letting a reply already on its way be handled).
    void pump(int ms) {
        ui().waitFor([] { return false; }, ms);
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
                        QString flagsAfter = row->flagsAfter;
                        if (kind == K::PullBlack) {
                            // The kit answers the blacklisting on its own thread: wait for its
                            // yes here, or it lands on the flags of a later step. The app
                            // server refuses, so nothing joins it and the flag stays set.
                            ASSERT_TRUE(
                                ui().waitFor([&] { return chat->flags.didPullBlack; }, 15000));
                            flagsAfter[5] = 'B';
                        }
                        EXPECT_EQ(kuvo::messages::bookingFlagsText(chat->flags), flagsAfter);
                        continue;
                    }
                    EXPECT_EQ(pathsSentBefore(*chat), QStringList());
                    EXPECT_EQ(chat->infoStr, "之前的");
                    if (row) {
                        EXPECT_EQ(kuvo::messages::bookingFlagsText(chat->flags), row->flagsAfter);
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

// What a booking reply leads to, on "接受" in mode 1: failures and refusals change nothing
// but a toast, an empty "info" nothing at all; a non-empty one hides the bar, sends the one
// marked text and reloads the record.
TEST_F(ChatBooking, TheReplyStepOfABookingRequest) {
    auto chat = openChat(Sandbox::ReplierPhone, "r5");
    const QString partner = idOf(Sandbox::ReplierPhone);
    struct Case {
        const char* name;
        QString path;
        Reply reply;
        QString toast;
        bool proceeds, reloads;
    };
    const Case cases[] = {
        {"reset", "route/agree", Reply::reset(), "", false, false},
        {"not JSON", "route/agree", Reply::json("<html>oops</html>", 200, "text/html"), "", false,
         false},
        {"refused", "route/agree", Reply::envelope(400, {}, {{"error_msg", "不可以"}}), "不可以",
         false, false},
        {"expired", "route/agree", Reply::envelope(410, {}, {{"error_msg", "请重新登录"}}),
         "请重新登录", false, false},
        {"empty info", "route/agree", Reply::envelope(200, ""), "", false, false},
        {"empty object", "route/agree", Reply::envelope(200, QVariantMap()), "", false, false},
        {"refusal done", "route/refuse", Reply::envelope(200, QVariantMap{{"Id", "r5"}}), "", true,
         false},
        {"agreed", "route/agree", Reply::envelope(200, QVariantMap{{"Id", "r5"}}), "", true, true},
    };
    size_t texts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setDefault(c.path, c.reply);
        chat->status = 1;
        chat->type = 1;
        chat->flags = {};
        ASSERT_TRUE(chat->otherView);
        chat->otherView->show();
        chat->chatListTableView()->setContentInset({0, 130, 0, 0});
        server.clearRequests();
        chat->replyRouteWithTag(c.path == "route/agree" ? 4100 : 4000);
        // The press itself zeroes the inset; the bar stays until a successful reply.
        EXPECT_EQ(chat->chatListTableView()->contentInset(), QMargins());
        ASSERT_TRUE(ui().waitFor([&] { return count(c.path) >= 1; }));
        if (!c.toast.isEmpty()) {
            EXPECT_TRUE(ui().waitFor([&] { return ui().isShown(c.toast); }));
        }
        if (c.proceeds) {
            ++texts;
            EXPECT_TRUE(markedTextsTo(partner, texts,
                                      c.path == "route/agree" ? kuvo::messages::autotext::Accepted
                                                              : kuvo::messages::autotext::Refused,
                                      "r5"));
            EXPECT_TRUE(chat->otherView->isHidden());
        } else {
            pathsSentBefore(*chat);
            pump(200);
            EXPECT_FALSE(chat->otherView->isHidden());
            // Agreeing keeps its wish to reload for the next successful reply.
            EXPECT_EQ(chat->flags.needReloadRoute, c.path == "route/agree");
        }
        EXPECT_FALSE(shown<LoginViewController>());
        if (c.reloads) {
            EXPECT_TRUE(ui().waitFor([&] { return count("route/getRelatedRouteByUserId") == 1; }));
        } else {
            EXPECT_EQ(count("route/getRelatedRouteByUserId"), 0);
        }
    }
    // Nothing went out but the two texts of the successful replies.
    EXPECT_TRUE(markedTextsTo(partner, 2, kuvo::messages::autotext::Accepted, "r5"));
}

// "接受" with the app server agreeing: the user's own automatic text shows in the open chat
// at once, once, with its spinner and then as sent, and reaches the partner once.
TEST_F(ChatBooking, TheOwnAutomaticTextShowsInTheOpenChat) {
    auto chat = openChat(Sandbox::ReplierPhone, "r5");
    const QString partner = idOf(Sandbox::ReplierPhone);
    server.setDefault("route/agree", Reply::envelope(200, QVariantMap{{"Id", "r5"}}));
    const QStringList before = chat->shownLines();
    chat->status = 1;
    chat->type = 1;
    chat->flags = {};
    chat->replyRouteWithTag(4100);
    ASSERT_TRUE(ui().waitFor([&] { return chat->shownLines().size() > before.size(); }));
    EXPECT_EQ(chat->shownLines(),
              before + QStringList{"我：" + kuvo::messages::autotext::Accepted});
    EXPECT_TRUE(markedTextsTo(partner, 1, kuvo::messages::autotext::Accepted, "r5"));
    auto& cells = chat->conversionDataSource()->chatCellRepository;
    ASSERT_TRUE(ui().waitFor([&] {
        return !cells.empty() && cells.back() && cells.back()->messageItem->sentStatus == 30;
    }));
    ui().settle();
    QXMessageCell* row = cells.back().data();
    EXPECT_FALSE(row->msgProgressView->isVisibleTo(row));
    EXPECT_FALSE(row->msgStatusView->isVisibleTo(row));
    EXPECT_EQ(chat->shownLines().size(), before.size() + 1);
}

// "取消预订" with the credit warning: the alert, made once; "取消" sends nothing, "确认"
// cancels and its success sends the cancel text.
TEST_F(ChatBooking, TheCancelWarning) {
    const QString partner = idOf(Sandbox::ReplierPhone);
    // The user booked the partner's passenger route and the partner agreed: "取消预订" warns.
    server.setDefault("route/getRelatedRouteByUserId",
                      Reply::envelope(200, QVariantMap{{"Id", "r5"},
                                                       {"status", "bespeak"},
                                                       {"answer_status", "agreed"},
                                                       {"type", "passenger"},
                                                       {"publisher_id", partner},
                                                       {"answer_id", me()},
                                                       {"start_time", "2026-12-14 08:30:00"}}));
    server.setDefault("route/cancel", Reply::envelope(200, QVariantMap{{"Id", "r5"}}));
    auto chat = openChat(Sandbox::ReplierPhone, "r5");
    ASSERT_TRUE(ui().waitFor([&] { return chat->status == 2; }));
    EXPECT_TRUE(chat->flags.needCancelWarning);
    server.clearRequests();
    ASSERT_TRUE(ui().tap(chat->refuseBtn));
    ASSERT_TRUE(ui().isAlertShown());
    EXPECT_EQ(ui().alertTitle(), "提示");
    EXPECT_EQ(ui().alertMessage(), "此时取消预订将降低您的信用评级");
    EXPECT_EQ(ui().alertButtons(), (QStringList{"确认", "取消"}));
    EXPECT_EQ(chat->alterView->cancelButtonIndex(), -1);
    screenshot("chat_cancel_warning");
    platform::AlertView* made = chat->alterView.get();
    ASSERT_TRUE(ui().answerAlert(1));
    EXPECT_EQ(pathsSentBefore(*chat), QStringList());
    EXPECT_EQ(chat->infoStr, "");

    server.clearRequests();
    ASSERT_TRUE(ui().tap(chat->refuseBtn));
    ASSERT_TRUE(ui().isAlertShown());
    EXPECT_EQ(chat->alterView.get(), made);
    ASSERT_TRUE(ui().answerAlert(0));
    ASSERT_TRUE(ui().waitFor([&] { return count("route/cancel") == 1; }));
    const auto sent = requestsTo("route/cancel").front();
    EXPECT_EQ(sent.form, (QVariantMap{{"route_id", "r5"}}));
    EXPECT_TRUE(checkSigned(sent));
    EXPECT_TRUE(markedTextsTo(partner, 1, kuvo::messages::autotext::Cancelled, "r5"));
}

// "拉黑": the refusal of this screen's booking goes once, when both the app server and the
// kit have said yes, whichever comes first; the blacklisting's own reply sends no text (not
// even the earlier action's); a kit that fails refuses nothing.
TEST_F(ChatBooking, BlacklistingJoinsTheServerAndTheKit) {
    enum class Order { ServerFirst, KitFirst, KitFails };
    for (Order order : {Order::ServerFirst, Order::KitFirst, Order::KitFails}) {
        SCOPED_TRACE(int(order));
        // A partner of its own for each order, so that each sees only its own texts.
        const QString partner = order == Order::ServerFirst ? idOf(Sandbox::ReplierPhone)
                                : order == Order::KitFirst  ? idOf(Sandbox::FriendPhone)
                                                            : QString("30001");
        const QString record = QString("r%1").arg(int(order) + 10);
        server.clearRequests();
        auto chat = openChatWith(partner, record);
        chat->status = 1;
        chat->type = 1;
        chat->infoStr = "[系统自动]之前的";
        server.setDefault("route/refuse", Reply::envelope(200, QVariantMap{{"Id", record}}));
        Reply blacklisted = Reply::envelope(200, QVariantMap{{"user_id", partner}});
        if (order == Order::ServerFirst)
            messaging.Script("addBlack", {testbed::Failure::Late, 0, {}});
        if (order == Order::KitFirst)
            blacklisted.after(2500);
        if (order == Order::KitFails)
            messaging.Script("addBlack", {testbed::Failure::Status, 403, {}});
        server.setDefault("friend/pullBlack", blacklisted);
        chat->replyRouteWithTag(4200);
        ASSERT_TRUE(ui().waitFor([&] { return count("friend/pullBlack") == 1; }));
        EXPECT_EQ(requestsTo("friend/pullBlack").front().form, (QVariantMap{{"user_id", partner}}));
        if (order == Order::ServerFirst) {
            pump(700); // the app server's yes is in; the kit's is held
            EXPECT_EQ(count("route/refuse"), 0);
            EXPECT_FALSE(chat->flags.didPullBlack);
            messaging.ReleaseLate();
        }
        if (order == Order::KitFirst) {
            ASSERT_TRUE(ui().waitFor([&] { return chat->flags.didPullBlack; }));
            EXPECT_EQ(count("route/refuse"), 0);
        }
        if (order == Order::KitFails) {
            pump(1500);
            EXPECT_EQ(count("route/refuse"), 0);
            EXPECT_FALSE(chat->flags.didPullBlack);
            EXPECT_TRUE(textsTo(partner).empty());
            continue;
        }
        ASSERT_TRUE(ui().waitFor([&] { return count("route/refuse") == 1; }));
        const auto refusal = requestsTo("route/refuse").front();
        EXPECT_EQ(refusal.form, (QVariantMap{{"user_id", partner}, {"route_id", record}}));
        EXPECT_TRUE(checkSigned(refusal));
        EXPECT_TRUE(markedTextsTo(partner, 1, kuvo::messages::autotext::Refused, record));
        EXPECT_FALSE(chat->flags.didPullBlack);
        pump(300);
        EXPECT_EQ(count("route/refuse"), 1);
        EXPECT_EQ(textsTo(partner).size(), 1u);
    }
}

namespace {

QString bookingFloatText(double value) {
    return QString::asprintf("%f", double(float(value)));
}

} // namespace

// A ride on the manual clock: the first upload 300 s after the driving reload with distance
// 0, legs of 0 at one place, one timer on its period through two reloads, the get-off with
// the ride's total and no upload after it, and a second ride starting from nothing.
TEST_F(ChatBooking, ThePositionUploadDuringARide) {
    auto chat = openChat(Sandbox::ReplierPhone, "r5");
    server.setDefault("route/location", Reply::envelope(200, QVariantMap{{"ok", 1}}));
    auto uploads = [&] { return requestsTo("route/location"); };
    auto waitForUploads = [&](size_t n) {
        const bool reached = ui().waitFor([&] { return uploads().size() >= n; });
        pump(150);
        return reached && uploads().size() == n;
    };
    platform::Timers::setManual(true);
    ASSERT_TRUE(position->push(31.2304, 121.4737));
    chat->status = 5;
    chat->type = 1;
    chat->flags.isOnRide = chat->flags.isDriving = true;
    server.clearRequests();
    chat->beginUploadLocation();

    platform::Timers::advance(299000);
    EXPECT_TRUE(waitForUploads(0));
    platform::Timers::advance(1000);
    ASSERT_TRUE(waitForUploads(1));
    const auto first = uploads().front();
    EXPECT_EQ(first.form, (QVariantMap{{"route_id", "r5"},
                                       {"lng", bookingFloatText(121.4737)},
                                       {"lat", bookingFloatText(31.2304)},
                                       {"distance", "0.000000"}}));
    EXPECT_TRUE(checkSigned(first));
    // Three steps at one place: legs of 0.
    platform::Timers::advance(300000);
    platform::Timers::advance(300000);
    ASSERT_TRUE(waitForUploads(3));
    for (const auto& u : uploads())
        EXPECT_EQ(u.form.value("distance"), "0.000000");

    // A leg of about 1.4 km, measured on the floats.
    ASSERT_TRUE(position->push(31.2404, 121.4837));
    platform::Timers::advance(300000);
    ASSERT_TRUE(waitForUploads(4));
    const double leg = uploads().back().form.value("distance").toDouble();
    const double great = kuvo::messages::bookingHaversineMeters(float(31.2304), float(121.4737),
                                                                float(31.2404), float(121.4837));
    EXPECT_LE(std::fabs(leg - great), 0.005 * great) << leg << " " << great;

    // Two driving reloads of the running ride a minute apart leave its one timer on its
    // period: due 300 s after the last upload, not after either reload.
    chat->beginUploadLocation();
    platform::Timers::advance(60000);
    chat->beginUploadLocation();
    platform::Timers::advance(239000);
    EXPECT_TRUE(waitForUploads(4));
    platform::Timers::advance(1000);
    EXPECT_TRUE(waitForUploads(5));
    platform::Timers::advance(300000);
    EXPECT_TRUE(waitForUploads(6));

    // "已下车" reports the ride's total, then nothing more is uploaded.
    chat->replyRouteWithTag(4100);
    ASSERT_TRUE(ui().waitFor([&] { return count("route/getOff") == 1; }));
    EXPECT_NEAR(requestsTo("route/getOff").back().form.value("distance").toDouble(), leg, 1e-5);
    platform::Timers::advance(900000);
    EXPECT_TRUE(waitForUploads(6));

    // A second ride on the same screen and record starts from nothing.
    chat->flags.isOnRide = true;
    chat->beginUploadLocation();
    platform::Timers::advance(300000);
    ASSERT_TRUE(waitForUploads(7));
    EXPECT_EQ(uploads().back().form.value("distance"), "0.000000");
    chat->replyRouteWithTag(4100);
    ASSERT_TRUE(ui().waitFor([&] { return count("route/getOff") == 2; }));
    EXPECT_EQ(requestsTo("route/getOff").back().form.value("distance"), "0.000000");
}

// No fix, a latitude of 0 or a longitude of 0 take no sample and send nothing; a refused
// upload is told every time and the timer goes on; without a record nothing is uploaded.
TEST_F(ChatBooking, UploadsNeedAFixAndARecord) {
    auto chat = openChat(Sandbox::ReplierPhone, "r5");
    auto uploads = [&] { return count("route/location"); };
    platform::Timers::setManual(true);
    chat->status = 5;
    server.clearRequests();
    chat->beginUploadLocation();
    struct Step {
        std::optional<std::pair<double, double>> fix;
        int uploadsAfter;
    };
    const Step steps[] = {{std::nullopt, 0},
                          {std::pair{0.0, 121.4737}, 0},
                          {std::pair{31.2304, 0.0}, 0},
                          {std::pair{31.2304, 121.4737}, 1},
                          {std::nullopt, 2}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.uploadsAfter);
        if (step.fix) {
            ASSERT_TRUE(position->push(step.fix->first, step.fix->second));
        }
        platform::Timers::advance(300000);
        if (step.uploadsAfter > 0) {
            ASSERT_TRUE(ui().waitFor([&] { return uploads() == step.uploadsAfter; }));
            EXPECT_TRUE(ui().waitFor([&] { return ui().isShown("不行"); }));
        }
        pump(150);
        EXPECT_EQ(uploads(), step.uploadsAfter);
    }
    chat->routeModel.reset();
    platform::Timers::advance(300000);
    pump(300);
    EXPECT_EQ(uploads(), 2);
}

// Two screens of one chat, both driving: "已下车" on one ends the upload of both, the other
// seeing the ride ended for the user when it follows; a reload into any state but the
// user's ride under way stops the upload, one where the partner got off first keeps it.
TEST_F(ChatBooking, TheUploadEndsWithTheRideOnEveryScreenOfTheChat) {
    const QString partner = idOf(Sandbox::ReplierPhone);
    platform::Timers::setManual(true);
    ASSERT_TRUE(position->push(31.2304, 121.4737));
    server.setDefault("route/getRelatedRouteByUserId", replierRide("driving"));
    server.setDefault("route/location", Reply::envelope(200, QVariantMap{{"ok", 1}}));
    auto first = openChat(Sandbox::ReplierPhone, "r5");
    auto second = openChat(Sandbox::ReplierPhone, "r5");
    for (auto* chat : {first.get(), second.get()}) {
        chat->getRelateRote(); // the first was pushed under the second: its own reload
        ASSERT_TRUE(
            ui().waitFor([&] { return chat->status == 5 && chat->updateTimer.isActive(); }));
    }
    // The partner got off first: the user is still on the ride, the upload goes on.
    server.setDefault("route/getRelatedRouteByUserId", replierRide("answer_getoff"));
    second->getRelateRote();
    ASSERT_TRUE(ui().waitFor([&] { return second->routeModel->status == "answer_getoff"; }));
    ui().settle();
    EXPECT_EQ(second->status, 5);
    EXPECT_TRUE(second->updateTimer.isActive());

    // "已下车" on the first: the app server has the user off, the second follows.
    server.setDefault("route/getOff", Reply::envelope(200, QVariantMap{{"Id", "r5"}}));
    server.setDefault("route/getRelatedRouteByUserId", replierRide("publisher_getoff"));
    first->replyRouteWithTag(4100);
    ASSERT_TRUE(markedTextsTo(partner, 1, kuvo::messages::autotext::DriverGotOff, "r5"));
    ASSERT_TRUE(ui().waitFor([&] { return first->status == 8 && second->status == 8; }));
    EXPECT_FALSE(first->updateTimer.isActive());
    EXPECT_FALSE(second->updateTimer.isActive());
    server.clearRequests();
    platform::Timers::advance(900000);
    pump(300);
    EXPECT_EQ(count("route/location"), 0);

    // A screen let go during a ride is gone, and with it its upload: the timer holds nothing.
    server.setDefault("route/getRelatedRouteByUserId", replierRide("driving"));
    second->getRelateRote();
    ASSERT_TRUE(
        ui().waitFor([&] { return second->status == 5 && second->updateTimer.isActive(); }));
    std::weak_ptr<ChatViewController> left = second;
    chats.pop_back();
    second.reset();
    dynamic_cast<platform::NavigationController*>(shell()->selectedViewController())->pop(false);
    QXIM::sharedQXIM().setReceiveMessageDelegate(nullptr);
    QXIM::setUserInfoFetcherWithDelegate(nullptr, true);
    EXPECT_TRUE(ui().waitFor([&] { return left.expired(); }));
    server.clearRequests();
    platform::Timers::advance(900000);
    pump(300);
    EXPECT_EQ(count("route/location"), 0);
}

// The chat with the partner left driving on the Messages tab while another partner's chat
// is on screen (the kit's receive delegate): the partner's booking text reaches the hidden
// chat too. It reloads the ride; once the ride has ended for the user no position leaves,
// while the user is still on it (the partner got off first) the upload goes on.
namespace {

struct HiddenChatText {
    const char* status;
    int mode;
    bool uploads;
};
const HiddenChatText kHiddenChatTexts[] = {
    {"answer_getoff", 5, true},
    {"to_evaluate", 6, false},
    {"finished", 7, false},
};

} // namespace

TEST_F(ChatBooking, AHiddenChatFollowsThePartnersBookingTexts) {
    const QString partner = idOf(Sandbox::ReplierPhone);
    platform::Timers::setManual(true);
    ASSERT_TRUE(position->push(31.2304, 121.4737));
    server.setDefault("route/getRelatedRouteByUserId", replierRide("driving"));
    server.setDefault("route/location", Reply::envelope(200, QVariantMap{{"ok", 1}}));
    const auto tab = [&](size_t index) {
        return dynamic_cast<platform::NavigationController*>(
            shell()->viewControllers().at(index).get());
    };
    shell()->setSelectedIndex(0);
    ui().settle();
    auto hidden = openChat(Sandbox::ReplierPhone, "r5");
    shell()->setSelectedIndex(1);
    ui().settle();
    auto shown = openChat(Sandbox::FriendPhone, "r7");
    ASSERT_EQ(QXIM::sharedQXIM().receiveMessageDelegate().get(),
              static_cast<QXIMReceiveMessageDelegate*>(shown.get()));
    ASSERT_NE(shell()->selectedViewController(), tab(0));

    for (const HiddenChatText& c : kHiddenChatTexts) {
        SCOPED_TRACE(c.status);
        // Driving again, by the hidden chat's own reload.
        server.setDefault("route/getRelatedRouteByUserId", replierRide("driving"));
        hidden->getRelateRote();
        ASSERT_TRUE(
            ui().waitFor([&] { return hidden->status == 5 && hidden->updateTimer.isActive(); }));
        server.setDefault("route/getRelatedRouteByUserId", replierRide(c.status));
        server.clearRequests();
        messaging.Send(partner.toStdString(), 1, me().toStdString(), "QX:TxtMsg",
                       Sandbox::markedTextContent(kuvo::messages::autotext::PassengerGotOff,
                                                  Sandbox::routeMarker("r5", me())),
                       3);
        ASSERT_TRUE(ui().waitFor([&] { return hidden->routeModel->status == c.status; }));
        ui().settle();
        EXPECT_EQ(hidden->status, c.mode);
        EXPECT_EQ(hidden->updateTimer.isActive(), c.uploads);
        for (int step = 0; step < 3; ++step)
            platform::Timers::advance(300000);
        if (c.uploads) {
            EXPECT_TRUE(ui().waitFor([&] { return count("route/location") == 3; }));
        }
        pump(300);
        EXPECT_EQ(count("route/location"), c.uploads ? 3 : 0);
        // The shown chat kept out of the other partner's ride.
        EXPECT_EQ(shown->routeModel->Id.toString(), "r7");
    }
    tab(0)->popToRoot(false);
    ui().settle();
}

// The chat on screen drives with its partner while a partner texts about his booking every
// 200 s for 1,000 s: its own partner's texts reload its ride and leave the running upload
// period alone, another partner's reload nothing; either way the ride's position goes out
// every 300 s.
namespace {

struct TextsWhileDriving {
    const char* sender; // the phone of who texts
    int reloads;        // of the chat's ride, one for each of its partner's texts
};
const TextsWhileDriving kTextsWhileDriving[] = {
    {Sandbox::FriendPhone, 5},
    {Sandbox::ReplierPhone, 0},
};

} // namespace

TEST_F(ChatBooking, TextsWhileDrivingKeepTheUploadPeriod) {
    const QString partner = idOf(Sandbox::FriendPhone);
    platform::Timers::setManual(true);
    ASSERT_TRUE(position->push(31.2304, 121.4737));
    // The ride "r7" with the friend, driving, as its reloads answer it; each reply of a text's
    // reload is told by its start time.
    const auto friendRide = [&](int minute) {
        return ride("r7", "driving", partner,
                    QString("2026-12-14 08:%1:00").arg(minute, 2, 10, QChar('0')));
    };
    server.setDefault("route/getRelatedRouteByUserId", friendRide(0));
    server.setDefault("route/location", Reply::envelope(200, QVariantMap{{"ok", 1}}));
    auto chat = openChat(Sandbox::FriendPhone, "r7");
    ASSERT_EQ(QXIM::sharedQXIM().receiveMessageDelegate().get(),
              static_cast<QXIMReceiveMessageDelegate*>(chat.get()));
    // A text has reached the chat once the kit has posted it (on a messaging thread): the
    // chat's own handling is on the main queue by then.
    std::atomic<int> received = 0;
    auto observation = platform::NotificationCenter::defaultCenter().addObserver(
        kQXDidReceiveMessageNotification, [&](const platform::Notification&) { ++received; });
    const auto reloadsOfTheRide = [&] {
        int n = 0;
        for (const auto& r : requestsTo("route/getRelatedRouteByUserId"))
            n += r.form.value("user_id").toString() == partner;
        return n;
    };

    for (const TextsWhileDriving& c : kTextsWhileDriving) {
        SCOPED_TRACE(c.sender);
        const QString sender = idOf(c.sender);
        // The appearance's reload has been answered: its reply, still on its way, would
        // otherwise pass for the one of the reload below, whose request then counts late.
        ASSERT_TRUE(
            ui().waitFor([&] { return chat->status == 5 && chat->updateTimer.isActive(); }));
        // Driving from now on, with a new period.
        chat->updateTimer.stop();
        chat->getRelateRote();
        ASSERT_TRUE(
            ui().waitFor([&] { return chat->status == 5 && chat->updateTimer.isActive(); }));
        ui().settle();
        server.clearRequests();
        received = 0;
        for (int text = 1; text <= 5; ++text) {
            platform::Timers::advance(200000);
            if (c.reloads > 0)
                server.script("route/getRelatedRouteByUserId", friendRide(text));
            messaging.Send(sender.toStdString(), 1, me().toStdString(), "QX:TxtMsg",
                           Sandbox::markedTextContent(kuvo::messages::autotext::PassengerGotOn,
                                                      Sandbox::routeMarker("r7", me())),
                           3);
            ASSERT_TRUE(ui().waitFor([&] { return received == text; }));
            if (c.reloads > 0) {
                ASSERT_TRUE(ui().waitFor([&] {
                    return chat->routeModel->start_time.toString().endsWith(
                        QString(":%1:00").arg(text, 2, 10, QChar('0')));
                }));
            }
            pump(150);
            EXPECT_TRUE(chat->updateTimer.isActive());
        }
        pump(300);
        EXPECT_EQ(reloadsOfTheRide(), c.reloads);
        // 1,000 s of driving: uploads at 300, 600 and 900 s.
        EXPECT_EQ(count("route/location"), 3);
        EXPECT_EQ(chat->status, 5);
    }
}

// Two chats with two partners: blacklisting, riding and warning in one never change what
// the other sends or asks.
TEST_F(ChatBooking, TwoChatsKeepTheirOwnBookings) {
    auto first = openChat(Sandbox::ReplierPhone, "r5");
    auto second = openChat(Sandbox::FriendPhone, "r7");
    const QString firstPartner = idOf(Sandbox::ReplierPhone);
    const QString secondPartner = idOf(Sandbox::FriendPhone);
    server.setDefault("friend/pullBlack", Reply::envelope(200, QVariantMap{{"ok", 1}}));
    server.setDefault("route/refuse", Reply::envelope(200, QVariantMap{{"Id", "r5"}}));
    server.setDefault("route/getOn", Reply::envelope(200, QVariantMap{{"Id", "r5"}}));
    server.setDefault("route/cancel", Reply::envelope(200, QVariantMap{{"Id", "r7"}}));

    // The first gets on and is driving, and then warns before cancelling.
    first->status = 3;
    first->type = 2;
    first->replyRouteWithTag(4100);
    ASSERT_TRUE(markedTextsTo(firstPartner, 1, kuvo::messages::autotext::PassengerGotOn, "r5"));
    EXPECT_TRUE(first->flags.isDriving);
    first->flags.isOnRide = first->flags.needCancelWarning = true;

    // The first blacklists its partner: its own booking is refused, once.
    first->status = 1;
    first->type = 1;
    server.clearRequests();
    first->replyRouteWithTag(4200);
    ASSERT_TRUE(ui().waitFor([&] { return count("route/refuse") == 1; }));
    EXPECT_EQ(requestsTo("route/refuse").front().form,
              (QVariantMap{{"user_id", firstPartner}, {"route_id", "r5"}}));
    EXPECT_TRUE(markedTextsTo(firstPartner, 2, kuvo::messages::autotext::Refused, "r5"));

    // The second's booking cancels at once (no ride, no warning of its own), and its
    // successful reply refuses nothing.
    EXPECT_EQ(second->flags, BookingFlags{});
    second->status = 2;
    second->type = 2;
    server.clearRequests();
    second->replyRouteWithTag(4000);
    EXPECT_FALSE(ui().isAlertShown());
    ASSERT_TRUE(ui().waitFor([&] { return count("route/cancel") == 1; }));
    EXPECT_EQ(requestsTo("route/cancel").front().form, (QVariantMap{{"route_id", "r7"}}));
    EXPECT_TRUE(markedTextsTo(secondPartner, 1, kuvo::messages::autotext::Cancelled, "r7"));
    pump(300);
    EXPECT_EQ(count("route/refuse"), 0);
    EXPECT_EQ(textsTo(firstPartner).size(), 2u);
    EXPECT_FALSE(second->flags.isDriving);
}
