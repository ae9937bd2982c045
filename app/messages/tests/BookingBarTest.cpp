#include "AppFixture.h"
#include "BookingRules.h"
#include "ChatViewController.h"
#include "Controls.h"
#include "HostileTexts.h"
#include "LoginViewController.h"
#include "PersonalDetailViewController.h"
#include "Style.h"
#include "TableView.h"

#include <QImage>
#include <QLabel>
#include <cmath>
#include <thread>

using testbed::Reply;
using testbed::Sandbox;

namespace {

// A chat screen with a ride partner, pushed in the logged-in demo user's first tab, its
// first reload answered with no ride.
class BookingBar : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        KuvoGlobal::saveUserInfo(sandbox.demoLogin());
    }

    void TearDown() override {
        platform::Log::setSink(nullptr);
        AppFixture::TearDown();
    }

    ChatViewController* openChat(const QString& partner) {
        launch();
        me = KuvoUserModles::sharedUseInfo().ID.toString();
        EXPECT_TRUE(waitForSeededHistory());
        auto chat = std::make_shared<ChatViewController>();
        chat->setConversationType(1);
        chat->setCurrentTarget(partner);
        chat->setCurrentTargetName("小王");
        chat->setTargerId(partner);
        chat->setTargetName("小王");
        server.script(kReload, Reply::envelope(200, ""));
        push(chat);
        EXPECT_TRUE(ui().waitFor([&] { return chat->status == 7; }));
        return chat.get();
    }
    void push(const std::shared_ptr<platform::ViewController>& screen) {
        auto* navigation =
            dynamic_cast<platform::NavigationController*>(shell()->selectedViewController());
        ASSERT_TRUE(navigation);
        navigation->push(screen, false);
        ui().settle();
    }
    int reloads() const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == kReload;
        return n;
    }

    static inline const QString kReload = QStringLiteral("route/getRelatedRouteByUserId");
    QString me;
};

QVariantMap record(const QString& status, const QString& answer, const QString& publisher,
                   const QString& answerer, const QString& type) {
    return {{"status", status},
            {"answer_status", answer},
            {"publisher_id", publisher},
            {"answer_id", answerer},
            {"type", type},
            {"start_time", "2015-06-01 08:30:00"},
            {"Id", "r7"}};
}

const char* const kDriverOff = "如果乘客已下车，请点击";
const char* const kPassengerOff = "如果您已下车，请点击";
const char* const kEvaluate = "您可以对TA做出评价";
const char* const kAsked = "TA希望搭乘您 06月01日08:30的行程";
const char* const kSent = "您已发出搭乘TA 06月01日08:30行程的预约";
const char* const kBooked = "TA已预订您 06月01日08:30的行程";
const char* const kConfirm = "请确认乘客已上车";
const char* const kWaitConfirm = "请等待车主确认您已上车";
const char* const kWaitOff = "等待对方下车";

// One derivation: the record's status, answer status, the pairing ('P': the user published,
// 'A': the user answered, 'N': neither) and route type; what it gives: mode (0: no row, all
// stays), role (0: stays), the bar's and the strip's texts (nullptr: stays) and the flags it
// sets ("W" cancel warning, "D" driving, "O" on ride, "R" reload) or clears ("d": driving);
// "U": the position upload starts.
struct Derivation {
    const char* status;
    const char* answer;
    char pairing;
    const char* type;
    int mode;
    int role;
    const char* info;
    const char* strip;
    const char* flags;
};

const Derivation kDerivations[] = {
    {"init", "", 'P', "owner", 7, 0, nullptr, nullptr, ""},
    {"init", "agreed", 'N', "passenger", 7, 0, nullptr, nullptr, ""},
    {"answered", "", 'P', "owner", 1, 1, kAsked, nullptr, ""},
    {"answered", "", 'P', "passenger", 1, 2, kAsked, nullptr, ""},
    {"answered", "", 'A', "owner", 2, 2, kSent, nullptr, ""},
    {"answered", "", 'A', "passenger", 2, 1, kSent, nullptr, ""},
    {"answered", "", 'N', "owner", 0, 0, nullptr, nullptr, ""},
    {"bespeak", "agreed", 'A', "owner", 3, 2, "您成功预定了TA 06月01日08:30的行程", nullptr, "W"},
    {"bespeak", "agreed", 'A', "passenger", 2, 1, "您成功预订TA 06月01日08:30的行程", nullptr, "W"},
    {"bespeak", "agreed", 'P', "owner", 2, 1, kBooked, nullptr, "W"},
    {"bespeak", "agreed", 'P', "passenger", 3, 2, kBooked, nullptr, "W"},
    {"bespeak", "agreed", 'P', "", 3, 2, kBooked, nullptr, "W"},
    {"bespeak", "agreed", 'A', "", 0, 0, nullptr, nullptr, ""},
    {"bespeak", "agreed", 'N', "owner", 0, 0, nullptr, nullptr, ""},
    {"bespeak", "Agreed", 'P', "owner", 0, 0, nullptr, nullptr, ""},
    {"bespeak", "refused", 'P', "owner", 7, 0, nullptr, nullptr, ""},
    {"bespeak", "refused", 'A', "passenger", 7, 0, nullptr, nullptr, ""},
    {"bespeak", "refused", 'N', "owner", 0, 0, nullptr, nullptr, ""},
    {"bespeak", "cancelled", 'P', "passenger", 7, 0, nullptr, nullptr, ""},
    {"bespeak", "cancelled", 'A', "owner", 7, 0, nullptr, nullptr, ""},
    {"bespeak", "cancelled", 'N', "owner", 7, 0, nullptr, nullptr, ""},
    {"bespeak", "", 'P', "owner", 0, 0, nullptr, nullptr, ""},
    {"geton", "agreed", 'P', "owner", 4, 1, kConfirm, nullptr, ""},
    {"geton", "agreed", 'P', "passenger", 8, 2, nullptr, kWaitConfirm, ""},
    {"geton", "agreed", 'A', "passenger", 4, 1, kConfirm, nullptr, ""},
    {"geton", "agreed", 'A', "owner", 8, 2, nullptr, kWaitConfirm, ""},
    {"geton", "agreed", 'N', "owner", 0, 0, nullptr, nullptr, ""},
    {"geton", "refused", 'P', "owner", 0, 0, nullptr, nullptr, ""},
    {"driving", "", 'P', "owner", 5, 1, kDriverOff, nullptr, "DOU"},
    {"driving", "", 'P', "passenger", 5, 2, kPassengerOff, nullptr, "DOU"},
    {"driving", "", 'A', "passenger", 5, 1, kDriverOff, nullptr, "DOU"},
    {"driving", "", 'A', "owner", 5, 2, kPassengerOff, nullptr, "DOU"},
    {"driving", "refused", 'N', "owner", 5, 0, nullptr, nullptr, "DOU"},
    {"Driving", "", 'P', "owner", 0, 0, nullptr, nullptr, ""},
    {"publisher_getoff", "", 'P', "owner", 8, 0, nullptr, kWaitOff, "d"},
    {"publisher_getoff", "", 'A', "owner", 5, 2, kPassengerOff, nullptr, "dO"},
    {"publisher_getoff", "", 'A', "passenger", 5, 1, kDriverOff, nullptr, "dO"},
    {"publisher_getoff", "", 'N', "owner", 5, 0, nullptr, nullptr, "dO"},
    {"answer_getoff", "", 'A', "owner", 8, 0, nullptr, kWaitOff, "d"},
    {"answer_getoff", "", 'P', "owner", 5, 1, kDriverOff, nullptr, "dO"},
    {"answer_getoff", "", 'P', "passenger", 5, 2, kPassengerOff, nullptr, "dO"},
    {"answer_getoff", "", 'N', "passenger", 5, 0, nullptr, nullptr, "dO"},
    {"to_evaluate", "", 'P', "owner", 6, 0, kEvaluate, nullptr, "R"},
    {"to_evaluate", "", 'N', "passenger", 6, 0, kEvaluate, nullptr, "R"},
    {"publisher_evaluated", "", 'P', "owner", 7, 0, nullptr, nullptr, ""},
    {"publisher_evaluated", "", 'A', "owner", 6, 0, kEvaluate, nullptr, "R"},
    {"publisher_evaluated", "", 'N', "owner", 6, 0, kEvaluate, nullptr, "R"},
    {"answer_evaluated", "", 'P', "passenger", 6, 0, kEvaluate, nullptr, "R"},
    {"answer_evaluated", "", 'A', "owner", 7, 0, nullptr, nullptr, ""},
    {"answer_evaluated", "", 'N', "owner", 7, 0, nullptr, nullptr, ""},
    {"finished", "", 'A', "owner", 7, 0, nullptr, nullptr, ""},
    {"invalid", "", 'N', "passenger", 7, 0, nullptr, nullptr, ""},
    {"closed", "agreed", 'P', "owner", 0, 0, nullptr, nullptr, ""},
};

struct Shown {
    int mode, role;
    QString info, strip;
    BookingFlags flags;
};

Shown shownBy(const ChatViewController& chat) {
    return {chat.status, chat.type, chat.infoLab->text(), chat.notiLab->text(), chat.flags};
}

} // namespace

// Every rule row with each pairing and route type, on a fresh screen and on one that has
// just seen its ride driving: what the bar shows and what happens to the six flags.
TEST_F(BookingBar, DerivesModeRoleTextsAndFlagsFromTheRecord) {
    ChatViewController* chat = openChat("p1");
    const QString partner = "p1";
    const auto reset = [&](const Shown& start) {
        chat->status = start.mode;
        chat->type = start.role;
        chat->infoLab->setText(start.info);
        chat->notiLab->setText(start.strip);
        chat->flags = start.flags;
    };
    BookingFlags drivingFlags;
    drivingFlags.isDriving = drivingFlags.isOnRide = true;
    const Shown fresh{0, 0, "", "", {}};
    const Shown driving{5, 1, kDriverOff, "", drivingFlags};
    ReelatedStatusModel drivingRecord;
    drivingRecord.setValuesForKeysWithDictionary(record("driving", "", me, partner, "owner"));
    reset(fresh);
    chat->configureChatViewWithStatus(drivingRecord);
    {
        const Shown after = shownBy(*chat);
        EXPECT_EQ(after.mode, driving.mode);
        EXPECT_EQ(after.role, driving.role);
        EXPECT_EQ(after.info, driving.info);
        EXPECT_EQ(after.flags, driving.flags);
    }

    for (const Shown& start : {fresh, driving}) {
        for (const Derivation& c : kDerivations) {
            const QString pub = c.pairing == 'P' ? me : c.pairing == 'A' ? partner : "p9";
            const QString ans = c.pairing == 'P' ? partner : c.pairing == 'A' ? me : "p8";
            ReelatedStatusModel r;
            r.setValuesForKeysWithDictionary(record(c.status, c.answer, pub, ans, c.type));
            reset(start);
            chat->flags.needCancelWarning = true; // every derivation clears it first
            chat->configureChatViewWithStatus(r);

            const std::string flags = c.flags;
            const auto has = [&](char f) { return flags.find(f) != std::string::npos; };
            BookingFlags expected = start.flags;
            expected.needCancelWarning = has('W');
            expected.isDriving = (expected.isDriving || has('D')) && !has('d');
            expected.isOnRide = expected.isOnRide || has('O');
            expected.needReloadRoute = has('R');
            const Shown shown = shownBy(*chat);
            const std::string what = std::string(c.status) + "/" + c.answer + "/" + c.pairing +
                                     "/" + c.type + (start.mode ? " after driving" : " fresh");
            EXPECT_EQ(shown.mode, c.mode ? c.mode : start.mode) << what;
            EXPECT_EQ(shown.role, c.role ? c.role : start.role) << what;
            EXPECT_EQ(shown.info, c.info ? QString(c.info) : start.info) << what;
            EXPECT_EQ(shown.strip, c.strip ? QString(c.strip) : start.strip) << what;
            EXPECT_EQ(shown.flags, expected) << what;
        }
    }
}

// The bar's texts hold the partner's and the server's words (a ride's time among them): however
// much they read as markup, the bar shows them as they stand, loading no picture they name.
TEST_F(BookingBar, TextsThatReadAsMarkupShowAsTheyStand) {
    const kuvotest::HostileTexts hostile;
    ChatViewController* chat = openChat("p1");
    kuvotest::PeakMemory peak;
    for (const QString& text : hostile.texts()) {
        SCOPED_TRACE(text.toStdString());
        for (QLabel* label : {chat->infoLab.data(), chat->notiLab.data()}) {
            label->setText(text);
            EXPECT_TRUE(kuvotest::everyLabelShowsLiterally(label, text));
        }
    }
    const qint64 grown = peak.grown();
    EXPECT_LT(grown, kuvotest::kShowingTextsBound) << grown / (1 << 20) << " MB more";
}

// Where the bar's views stand in each mode on the 390-point screen.
TEST_F(BookingBar, LaysOutEachModesHoldersLabelAndInset) {
    // Any reload after the one the chat's opening waits for (the partner's texts start some)
    // is held while the modes are laid out by hand: its answer would lay the bar out for the
    // mode it carries in the middle of them.
    server.setDefault(kReload, Reply::envelope(200, "").held());
    ChatViewController* chat = openChat("p1");
    ASSERT_EQ(chat->view()->width(), 390);
    struct Layout {
        int mode;
        bool bar, strip;
        int inset;
        // Holders shown, left to right: "name:title@x".
        QStringList holders;
    };
    const Layout layouts[] = {
        {1, true, false, 130, {"pullBlack:拉黑@55", "refuse:拒绝@155", "agree:接受@255"}},
        {2, true, false, 130, {"refuse:取消预订@155"}},
        {3, true, false, 130, {"refuse:取消预订@97", "agree:已上车@213"}},
        {4, true, false, 130, {"refuse:未上车@97", "agree:已上车@213"}},
        {5, true, false, 130, {"agree:已下车@155"}},
        {6, true, false, 130, {"agree:评价@155"}},
        {7, false, false, 0, {}},
        {8, false, true, 50, {}},
        // Nothing derived: an empty band; the strip, inset and holders stay as mode 8 left them.
        {0, true, true, 50, {}},
    };
    const char* const texts[] = {"", kAsked, kSent, kBooked, kConfirm, kDriverOff, kEvaluate};
    chat->notiLab->setText(kWaitOff);
    for (const Layout& l : layouts) {
        chat->status = l.mode;
        if (l.mode >= 1 && l.mode <= 6)
            chat->infoLab->setText(texts[l.mode]);
        chat->judgeStatusViewAndTime(QString());
        ui().settle();
        screenshot(QStringLiteral("chat-mode-%1").arg(l.mode));
        const std::string what = "mode " + std::to_string(l.mode);
        EXPECT_EQ(chat->otherView->isVisibleTo(chat->view()), l.bar) << what;
        EXPECT_EQ(chat->labBackView->isVisibleTo(chat->view()), l.strip) << what;
        EXPECT_EQ(chat->chatListTableView()->contentInset(), QMargins(0, l.inset, 0, 0)) << what;
        QStringList holders;
        for (QWidget* box :
             {chat->pullBlackView.data(), chat->refuseView.data(), chat->agreeView.data()}) {
            if (!box->isVisibleTo(chat->otherView))
                continue;
            auto* button = box->findChild<platform::Button*>();
            EXPECT_EQ(box->geometry().size(), QSize(80, 80));
            EXPECT_EQ(box->y(), 30);
            holders << QStringLiteral("%1:%2@%3")
                           .arg(box->objectName().chopped(4), button->title())
                           .arg(box->x());
        }
        EXPECT_EQ(holders, l.holders) << what;
        QLabel* label = l.mode == 8 ? chat->notiLab.data() : chat->infoLab.data();
        if ((l.mode >= 1 && l.mode <= 6) || l.mode == 8) {
            EXPECT_EQ(label->y(), 0) << what;
            EXPECT_LE(label->height(), 30) << what;
            EXPECT_LE(label->width(), 380) << what;
            EXPECT_GT(label->width(), 0) << what;
            EXPECT_EQ(label->x(), (390 - label->width()) / 2) << what;
        }
    }
    EXPECT_EQ(chat->refuseBtn->property("tag").toInt(), 4000);
    EXPECT_EQ(chat->agreeBtn->property("tag").toInt(), 4100);
    EXPECT_EQ(chat->pullBlackBtn->property("tag").toInt(), 4200);
    EXPECT_EQ(chat->otherView->geometry(), QRect(0, 0, 390, 120));
    EXPECT_EQ(chat->labBackView->geometry(), QRect(0, 0, 390, 50));
    // What was held is answered within the case, not in the next one.
    server.setDefault(kReload, Reply::envelope(200, ""));
    const bool heldAny = server.heldCount() > 0;
    server.releaseHeld();
    if (heldAny) {
        EXPECT_TRUE(ui().waitFor([&] { return chat->status == 7; }));
    }
}

namespace {

// The title's ink, drawn alone (the button's pictures taken off for the look), that lies
// outside the round face within the pictures' thin ring (radius 31 about the centre).
int titleInkOutsideTheFace(platform::Button* button, const QString& picture, int* inked) {
    button->setImage(QPixmap());
    QImage ink(button->size(), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    button->render(&ink, QPoint(), QRegion(), QWidget::DrawChildren);
    button->setImage(platform::Images::named(picture + ".png"));
    const QPointF centre(button->width() / 2.0, button->height() / 2.0);
    int outside = 0;
    *inked = 0;
    for (int y = 0; y < ink.height(); ++y) {
        for (int x = 0; x < ink.width(); ++x) {
            if (qAlpha(ink.pixel(x, y)) < 64)
                continue;
            ++*inked;
            const QPointF at(x + 0.5, y + 0.5);
            if (std::hypot(at.x() - centre.x(), at.y() - centre.y()) > 31)
                ++outside;
        }
    }
    return outside;
}

} // namespace

// Every title of the round buttons stays inside the face: "取消预订" goes on two lines in
// the titles' 17 points, the shorter ones keep one.
TEST_F(BookingBar, EveryButtonTitleStaysInsideItsRing) {
    server.setDefault(kReload, Reply::envelope(200, "").held());
    ChatViewController* chat = openChat("p1");
    for (int mode = 1; mode <= 6; ++mode) {
        chat->status = mode;
        chat->judgeStatusViewAndTime(QString());
        ui().settle();
        if (mode == 2)
            screenshot(QStringLiteral("chat-cancel-booking"));
        const std::pair<platform::Button*, QString> buttons[] = {
            {chat->pullBlackBtn.data(), "roundBtn_black"},
            {chat->refuseBtn.data(), "roundBtn_refuse"},
            {chat->agreeBtn.data(), "roundBtn_agree"}};
        for (const auto& [button, picture] : buttons) {
            if (!button->parentWidget()->isVisibleTo(chat->otherView))
                continue;
            const std::string what =
                "mode " + std::to_string(mode) + " " + button->title().toStdString();
            EXPECT_EQ(button->font().pixelSize(), 17) << what;
            int inked = 0;
            EXPECT_EQ(titleInkOutsideTheFace(button, picture, &inked), 0) << what;
            EXPECT_GT(inked, 40) << what; // the title is drawn
            EXPECT_EQ(button->titleLines().size(), button->title() == "取消预订" ? 2 : 1) << what;
        }
    }
    server.setDefault(kReload, Reply::envelope(200, ""));
    const bool heldAny = server.heldCount() > 0;
    server.releaseHeld();
    if (heldAny) {
        EXPECT_TRUE(ui().waitFor([&] { return chat->status == 7; }));
    }
}

TEST(BookingTimeText, ReplacesAndCutsOnlyWhatExistsCountingCharacters) {
    const std::pair<QVariant, QString> cases[] = {
        {"2015-06-01 08:30:00", "06月01日08:30"},
        {"2015-06-01 08:30", "06月01日08:30"},
        {"2015-06-01", "06月01"},
        {"2015-06", "06"},
        {"2015", ""},
        {"", ""},
        {QVariant(), ""},
        {QVariantList{"2015-06-01 08:30:00"}, ""},
        // Characters outside the basic plane count once each.
        {QString::fromUtf8("😀😀😀😀-06-01 08:30:00"), "06月01日08:30"},
        {QString::fromUtf8("２０１５-０６-01 08:30"), "０６月01日08:30"},
    };
    for (const auto& [start, text] : cases)
        EXPECT_EQ(kuvo::booking::timeText(start), text) << start.toString().toStdString();
}

// What the reload does with each kind of reply.
TEST_F(BookingBar, ReloadRepliesFillTheOneRecordOrLeaveTheBar) {
    ChatViewController* chat = openChat("p1");
    QStringList logged;
    platform::Log::setSink([&](const QString& line) { logged << line; });
    QVariantMap mine = record("answered", "", me, "p1", "owner");

    // An object refills the record: mode 1.
    server.script(kReload, Reply::envelope(200, mine));
    chat->getRelateRote();
    ASSERT_TRUE(ui().waitFor([&] { return chat->status == 1; }));
    const auto sent = requestTo(kReload);
    EXPECT_EQ(sent.form, (QVariantMap{{"user_id", "p1"}}));
    EXPECT_TRUE(sent.signMatched);
    EXPECT_EQ(sent.header("TOKEN"), KuvoUserModles::sharedUseInfo().token.toString().toUtf8());
    ASSERT_TRUE(chat->routeModel);
    const ReelatedStatusModel* kept = &*chat->routeModel;

    // Keys the reply lacks keep their values in the same record.
    server.script(kReload, Reply::envelope(200, QVariantMap{{"status", "to_evaluate"}}));
    chat->getRelateRote();
    ASSERT_TRUE(ui().waitFor([&] { return chat->status == 6; }));
    EXPECT_EQ(&*chat->routeModel, kept);
    EXPECT_EQ(chat->routeModel->Id.toString(), "r7");
    EXPECT_EQ(chat->routeModel->publisher_id.toString(), me);

    struct Case {
        const char* what;
        Reply reply;
        int mode; // after a mode-1 bar
        // What shows that the reply has been handled: a toast, or a log line.
        const char* toast;
        const char* log;
    };
    const Case cases[] = {
        {"empty info", Reply::envelope(200, ""), 7, nullptr, nullptr},
        {"absent info", Reply::envelope(200), 7, nullptr, nullptr},
        {"empty object", Reply::envelope(200, QVariantMap{}), 7, nullptr, nullptr},
        {"list info", Reply::envelope(200, QVariantList{mine}), 7, nullptr, nullptr},
        {"text info", Reply::envelope(200, "answered"), 7, nullptr, nullptr},
        {"number info", Reply::envelope(200, 3), 7, nullptr, nullptr},
        {"refusal", Reply::envelope(400, {}, {{"error_msg", "没有权限"}}), 1, "没有权限", nullptr},
        {"expired login", Reply::envelope(410, {}, {{"error_msg", "登录已过期"}}), 1, "登录已过期",
         nullptr},
        {"not JSON", Reply::json("<html>", 200, "text/html"), 1, nullptr, "Error"},
        {"network", Reply::reset(), 1, nullptr, "Error"},
    };
    for (const Case& c : cases) {
        server.script(kReload, Reply::envelope(200, mine));
        chat->getRelateRote();
        ASSERT_TRUE(ui().waitFor([&] {
            return chat->status == 1 && chat->otherView->isVisibleTo(chat->view());
        })) << c.what;
        logged.clear();
        const int before = reloads();
        // A broken connection is retried once by the HTTP client: it must break every time.
        const bool breaks = std::string_view(c.what) == "network";
        if (breaks)
            server.setDefault(kReload, c.reply);
        else
            server.script(kReload, c.reply);
        chat->getRelateRote();
        // The bar goes at once, whatever comes.
        EXPECT_FALSE(chat->otherView->isVisibleTo(chat->view())) << c.what;
        ASSERT_TRUE(ui().waitFor([&] {
            if (c.toast)
                return ui().shownTexts().contains(c.toast);
            if (c.log)
                return logged.join('\n').contains(c.log);
            return chat->status == c.mode;
        })) << c.what;
        if (breaks)
            server.setDefault(kReload, Reply::envelope(200, ""));
        ui().settle();
        EXPECT_GT(reloads(), before) << c.what;
        EXPECT_EQ(chat->status, c.mode) << c.what;
        EXPECT_FALSE(chat->otherView->isVisibleTo(chat->view())) << c.what;
        // The record stays whatever comes.
        EXPECT_EQ(&*chat->routeModel, kept) << c.what;
        EXPECT_EQ(chat->routeModel->status.toString(), "answered") << c.what;
        EXPECT_TRUE(shown<ChatViewController>()) << c.what; // no login screen
    }
    platform::Log::setSink(nullptr);
}

// Reloads overlap (the one on appearing, those the partner's texts start): a reply older
// than the newest one answered comes last and changes nothing, whatever it holds, and so
// does a reply for another partner (a record of other users, or the screen reused for
// another chat meanwhile). The bar stays with the ride driving.
TEST_F(BookingBar, OlderAndOtherPartnersReloadRepliesAreDropped) {
    ChatViewController* chat = openChat("p1");
    const std::shared_ptr<platform::ViewController> screen = chat->sharedFromThis();
    QStringList logged;
    platform::Log::setSink([&](const QString& line) { logged << line; });
    // The reply to a reload has been handled once the request flow lets the screen go.
    const auto handledOnce = [&](long outstanding) {
        return ui().waitFor([&] { return screen.use_count() < outstanding; });
    };
    const auto driving = [&] {
        return chat->status == 5 && chat->flags.isDriving && chat->flags.isOnRide &&
               chat->agreeView->isVisibleTo(chat->otherView) &&
               chat->agreeBtn->title() == "已下车" && chat->infoLab->text() == kDriverOff &&
               chat->otherView->isVisibleTo(chat->view()) && chat->updateTimer.isActive();
    };
    struct Case {
        const char* what;
        Reply late;
        // Sent before the late reply comes: the screen shows another partner meanwhile.
        bool partnerChanges;
    };
    const Case cases[] = {
        {"an older booked record",
         Reply::envelope(200, record("bespeak", "agreed", me, "p1", "owner")), false},
        {"an older empty info", Reply::envelope(200, ""), false},
        {"an older refusal", Reply::envelope(400, {}, {{"error_msg", "旧的拒绝"}}), false},
        {"a record while another partner shows",
         Reply::envelope(200, record("bespeak", "agreed", me, "p1", "owner")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply held = c.late;
        server.script(kReload, held.held());
        chat->getRelateRote();
        ASSERT_TRUE(ui().waitFor([&] { return server.heldCount() == 1; }));
        if (c.partnerChanges) {
            chat->setTargerId("p2");
        } else {
            server.script(kReload, Reply::envelope(200, record("driving", "", me, "p1", "owner")));
            chat->getRelateRote();
            ASSERT_TRUE(ui().waitFor(driving));
        }
        const long outstanding = screen.use_count();
        server.releaseHeld();
        ASSERT_TRUE(handledOnce(outstanding));
        ui().settle();
        EXPECT_FALSE(ui().shownTexts().contains("旧的拒绝"));
        if (c.partnerChanges) {
            // The reload hid the bar; nothing since has changed the ride.
            chat->setTargerId("p1");
            EXPECT_EQ(chat->status, 5);
            EXPECT_EQ(chat->routeModel->status.toString(), "driving");
            EXPECT_TRUE(chat->updateTimer.isActive());
            continue;
        }
        EXPECT_TRUE(driving());
    }

    // A record of other users, answered last: nothing of this chat's.
    for (const QVariantMap& other : {record("bespeak", "agreed", me, "p2", "owner"),
                                     record("bespeak", "agreed", "p1", "p3", "passenger"),
                                     record("answered", "", "p3", "p4", "owner")}) {
        server.script(kReload, Reply::envelope(200, other).held());
        chat->getRelateRote();
        ASSERT_TRUE(ui().waitFor([&] { return server.heldCount() == 1; }));
        const long outstanding = screen.use_count();
        server.releaseHeld();
        ASSERT_TRUE(handledOnce(outstanding));
        ui().settle();
        EXPECT_EQ(chat->status, 5);
        EXPECT_EQ(chat->routeModel->publisher_id.toString(), me);
        EXPECT_EQ(chat->routeModel->answer_id.toString(), "p1");
    }
    // Newer replies coming in order are all taken: the ride moves on to its end.
    server.script(kReload, Reply::envelope(200, record("publisher_getoff", "", me, "p1", "owner")));
    server.script(kReload, Reply::envelope(200, record("to_evaluate", "", me, "p1", "owner")));
    chat->getRelateRote();
    ASSERT_TRUE(ui().waitFor([&] { return chat->status == 8; }));
    chat->getRelateRote();
    ASSERT_TRUE(ui().waitFor([&] { return chat->status == 6; }));
    EXPECT_FALSE(chat->updateTimer.isActive());
    platform::Log::setSink(nullptr);
}

namespace {

std::shared_ptr<QXMessage> arriving(std::shared_ptr<QXMessageContent> content,
                                    const std::string& sender) {
    auto message = QXMessage::initWithType(1, sender, 2, 0, std::move(content));
    message->senderUserId = sender;
    return message;
}

std::shared_ptr<QXMessageContent> markedText(std::optional<std::string> extra) {
    auto text = QXTextMessage::messageWithContent("[系统自动]我希望搭乘您的行程");
    text->extra = std::move(extra);
    return text;
}

} // namespace

// The kit hands received messages over on a messaging thread: a route-marked text from the
// partner reloads the record once, on the main thread; another user's does not (his booking
// is no news about this chat's ride), nor do other messages.
TEST_F(BookingBar, RouteMarkedTextsFromThePartnerReloadOnTheMainThread) {
    ChatViewController* chat = openChat("p1");
    const std::string marker = ChatViewController::routeMarker("r7", "me");
    auto image = QXImageMessage::messageWithImageURI("/nonexistent.png");
    image->extra = marker;
    struct Case {
        const char* what;
        std::shared_ptr<QXMessage> message;
        bool reloads;
    };
    const Case cases[] = {
        {"marked, from the partner", arriving(markedText(marker), "p1"), true},
        {"marked, from another user", arriving(markedText(marker), "p5"), false},
        {"marked without content", arriving(markedText(R"({"mmg_type":"route"})"), "p1"), true},
        {"marked without content, from another user",
         arriving(markedText(R"({"mmg_type":"route"})"), "p5"), false},
        {"unmarked", arriving(markedText(std::nullopt), "p1"), false},
        {"other type", arriving(markedText(R"({"mmg_type":"Route"})"), "p1"), false},
        {"number type", arriving(markedText(R"({"mmg_type":1})"), "p1"), false},
        {"not JSON", arriving(markedText("route"), "p1"), false},
        {"image with a marker", arriving(image, "p1"), false},
        {"no content", arriving(nullptr, "p1"), false},
    };
    for (const Case& c : cases) {
        // A reply that differs from the mode the screen shows, to see the reload land.
        server.setDefault(kReload, Reply::envelope(200, record("answered", "", me, "p1", "owner")));
        chat->status = 7;
        const int before = reloads();
        std::thread messaging([&] { chat->didReceivedMessage(c.message, 0); });
        messaging.join();
        if (c.reloads) {
            EXPECT_TRUE(ui().waitFor([&] { return chat->status == 1; })) << c.what;
        }
        ui().settle();
        EXPECT_EQ(reloads(), before + (c.reloads ? 1 : 0)) << c.what;
    }
}

// The two system conversations are the kit's screen with the app's back button: no bar,
// no person button, nothing asked of the app server.
TEST_F(BookingBar, SystemConversationsHaveNoBookingAndSendNoRequest) {
    launch();
    for (const char* target : {"kuvo", "system"}) {
        server.clearRequests();
        auto chat = std::make_shared<ChatViewController>();
        chat->setConversationType(6);
        chat->setCurrentTarget(target);
        chat->setCurrentTargetName("系统消息");
        chat->setTargerId(target);
        push(chat);
        EXPECT_FALSE(chat->otherView) << target;
        EXPECT_FALSE(chat->labBackView) << target;
        EXPECT_TRUE(chat->enablePOI && chat->enableVoIP) << target;
        EXPECT_FALSE(chat->navigationItem().rightItem()) << target;
        ASSERT_TRUE(chat->navigationItem().leftItem()) << target;
        EXPECT_EQ(chat->navigationItem().leftItem()->size(), QSize(44, 44));
        chat->viewWillAppear(false);
        ui().settle();
        // The home screen under the chat may still load its own lists and pictures.
        for (const auto& r : server.requests())
            EXPECT_TRUE(r.path != kReload && r.path != "route/location") << target;
        screenshot(QStringLiteral("chat-%1").arg(target));
        shell()->selectedViewController()->navigationController();
        dynamic_cast<platform::NavigationController*>(shell()->selectedViewController())
            ->pop(false);
        ui().settle();
    }
}

// Every appearance hands the portrait action to the chat shown: after a second chat was
// opened and closed, a portrait tap in the first opens the first chat's partner.
TEST_F(BookingBar, APortraitTapOpensTheShownChatsPartner) {
    ChatViewController* first = openChat("p1");
    EXPECT_FALSE(first->enablePOI || first->enableVoIP);
    ASSERT_TRUE(first->navigationItem().rightItem());
    EXPECT_EQ(first->navigationItem().rightItem()->size(), QSize(44, 44));
    auto second = std::make_shared<ChatViewController>();
    second->setCurrentTarget("p2");
    second->setTargerId("p2");
    server.setDefault(kReload, Reply::envelope(200, ""));
    push(second);
    auto* navigation =
        dynamic_cast<platform::NavigationController*>(shell()->selectedViewController());
    navigation->pop(false);
    second.reset();
    ui().settle();
    ASSERT_EQ(navigation->topViewController(), first);

    platform::NotificationCenter::defaultCenter().post(
        "KNotificationChatOnClickUserPortrait",
        QVariant::fromValue(std::make_shared<QXUserInfo>("p1", "小王", "")));
    ASSERT_TRUE(waitForScreen<PersonalDetailViewController>());
    EXPECT_EQ(shown<PersonalDetailViewController>()->userInfo.user_id.toString(), "p1");
    navigation->pop(false);
    ui().settle();

    // The person button opens the same page.
    ASSERT_TRUE(ui().tap(first->navigationItem().rightItem()));
    ASSERT_TRUE(waitForScreen<PersonalDetailViewController>());
    EXPECT_EQ(shown<PersonalDetailViewController>()->userInfo.user_id.toString(), "p1");
}

// The kit asks for names on its messaging threads: the answer comes at once, on the
// asking thread, from the first cached record of the user.
TEST_F(BookingBar, TheProviderAnswersAtOnceOnTheCallersThreadWithTheFirstCachedName) {
    ChatViewController* chat = openChat("p1");
    SimpleUserInfoModel first, later;
    first.setValuesForKeysWithDictionary(
        {{"user_id", "p1"}, {"nick_name", "小王"}, {"avatar_img", "a.png"}});
    later.setValuesForKeysWithDictionary(
        {{"user_id", "p1"}, {"nick_name", "王师傅"}, {"avatar_img", "b.png"}});
    KuvoGlobal::appendCachedUsers({first, later});
    struct Answer {
        bool called = false;
        std::thread::id thread;
        std::shared_ptr<QXUserInfo> user;
    };
    const auto ask = [&](const QString& id) {
        Answer answer;
        std::thread kit([&] {
            chat->getUserInfoWithUserId(id, [&](std::shared_ptr<QXUserInfo> user) {
                answer = {true, std::this_thread::get_id(), std::move(user)};
            });
            EXPECT_TRUE(answer.called); // before the call returned
            EXPECT_EQ(answer.thread, std::this_thread::get_id());
        });
        kit.join();
        return answer;
    };
    const Answer known = ask("p1");
    ASSERT_TRUE(known.user);
    EXPECT_EQ(known.user->userId, "p1");
    EXPECT_EQ(known.user->name(), "小王");
    EXPECT_EQ(known.user->portraitUri, "a.png");
    const Answer unknown = ask("p3");
    EXPECT_TRUE(unknown.called);
    EXPECT_FALSE(unknown.user);
}

// The screen's own send marks the text with its record and its partner.
TEST_F(BookingBar, TheScreensSendMarksWithItsRecordAndPartner) {
    ChatViewController* chat = openChat("p1");
    recordKitCalls();
    chat->routeModel.emplace();
    chat->routeModel->Id = 88; // a number: sent by its text form
    auto made = chat->sendMessageWithTargetId("p1", "小王", "[系统自动]预约未成功");
    ASSERT_EQ(kit->sentTexts().size(), 1u);
    const auto sent = kit->sentTexts().front();
    EXPECT_EQ(sent.conversationType, 1);
    EXPECT_EQ(sent.targetId, "p1");
    EXPECT_EQ(sent.content, "[系统自动]预约未成功");
    EXPECT_EQ(sent.extra,
              R"({"mmg_type":"route","mmg_content":{"route_id":"88","target_id":"p1"}})");
    ASSERT_TRUE(made);
    EXPECT_NE(made.get(), chat);
    EXPECT_EQ(made->currentTarget(), "p1");
    EXPECT_EQ(made->conversationType(), 1);
}

// Each chat keeps its own booking state: a ride in one chat neither silences the other's
// cancel nor warns there, and the other's reload leaves this one's warning alone.
TEST_F(BookingBar, EachChatKeepsItsOwnBookingFlags) {
    ChatViewController* riding = openChat("p1");
    auto other = std::make_shared<ChatViewController>();
    other->setCurrentTarget("p2");
    other->setTargerId("p2");
    server.script(kReload, Reply::envelope(200, record("bespeak", "agreed", me, "p2", "owner")));
    push(other);
    ASSERT_TRUE(ui().waitFor([&] { return other->status == 2; }));
    EXPECT_TRUE(other->flags.needCancelWarning);

    server.script(kReload, Reply::envelope(200, record("driving", "", me, "p1", "owner")));
    riding->getRelateRote();
    ASSERT_TRUE(ui().waitFor([&] { return riding->status == 5; }));
    EXPECT_TRUE(riding->flags.isOnRide && riding->flags.isDriving);
    EXPECT_FALSE(riding->flags.needCancelWarning);
    BookingFlags warned;
    warned.needCancelWarning = true;
    EXPECT_EQ(other->flags, warned);
}
