// The voice-call screens in a window, on a recording media engine, a recorder of the kit's
// sends and the manual clock; the call signalling's answers are handed to the screens as the
// main queue would hand them.
#include "AcceptVoipViewController.h"
#include "AudioSession.h"
#include "CallVoipViewController.h"
#include "Controls.h"
#include "Dispatch.h"
#include "Driver.h"
#include "KitScreenSupport.h"
#include "MainQueueHandOvers.h"
#include "MediaEngine.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "Paths.h"
#include "QXAVLibCaller.h"
#include "QXIM.h"
#include "QXKitDataCenter.h"
#include "QXKitMessages.h"
#include "QXNotificationMessages.h"
#include "QXSoundPlayer.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace callscreens {

namespace media = platform::media;

// Engine calls and sends in one log, to see their order.
struct Log {
    std::mutex lock;
    QStringList lines;
    void add(const QString& line) {
        std::lock_guard<std::mutex> g(lock);
        lines << line;
    }
    QStringList take() {
        std::lock_guard<std::mutex> g(lock);
        QStringList all = lines;
        lines.clear();
        return all;
    }
    int count(const QString& line) {
        std::lock_guard<std::mutex> g(lock);
        return int(lines.count(line));
    }
};

class Engine : public media::Engine {
public:
    explicit Engine(Log& log) : log_(log) {}
    int start(const media::EngineConfig&) override { return note("start", running_ = true); }
    void stop() override { note("stop", running_ = false); }
    int createLocalChannel(int) override { return note("createLocal"); }
    int deleteLocalChannel(int) override { return note("deleteLocal"); }
    int createRemoteChannel(int) override { return note("createRemote"); }
    int deleteRemoteChannel(int) override { return note("deleteRemote"); }
    int startSending(int) override { return note("startSending"); }
    int stopSending(int) override { return note("stopSending"); }
    int startReceiving(int) override { return note("startReceiving"); }
    int stopReceiving(int) override { return note("stopReceiving"); }
    int selectSendCodec(int, int) override { return note("codec"); }
    int setMute(bool mute) override { return note(mute ? "mute" : "unmute"); }
    int setLoudspeaker(bool on) override { return note(on ? "loudspeaker" : "earpiece"); }
    int startTransport(const char*, int localPort, const char* remoteIp, int remotePort,
                       media::ConnectFailedCallback, void*) override {
        return note(QStringLiteral("transport %1 %2:%3")
                        .arg(localPort)
                        .arg(QString::fromUtf8(remoteIp))
                        .arg(remotePort));
    }
    bool running() const { return running_; }

private:
    int note(const QString& what, bool = false) {
        log_.add(QStringLiteral("engine ") + what);
        return running_ ? 0 : -1;
    }
    Log& log_;
    bool running_ = false;
};

struct Sends : QXIM::CallRecorder {
    explicit Sends(Log& log) : log(log) {}
    struct Sent {
        QString target;
        std::shared_ptr<QXMessageContent> content;
        std::shared_ptr<QXSendMessageDelegate> delegate;
    };
    void init(const QString&, const std::optional<QByteArray>&) override {}
    void connect(const QString&) override {}
    void setDeviceToken(const QByteArray&) override {}
    int getTotalUnreadCount() override { return 0; }
    std::shared_ptr<QXMessage> sendMessage(int type, const QString& target,
                                           std::shared_ptr<QXMessageContent> content,
                                           std::shared_ptr<QXSendMessageDelegate> delegate,
                                           const QVariant&) override {
        EXPECT_EQ(type, 1);
        {
            std::lock_guard<std::mutex> g(lock);
            sent.push_back({target, content, delegate});
        }
        log.add(QStringLiteral("send ") +
                QString::fromStdString(content->objectName().value_or("")));
        auto m = std::make_shared<QXMessage>();
        m->messageId = ++lastId;
        m->targetId = target.toStdString();
        m->content = content;
        return m;
    }
    Log& log;
    std::mutex lock;
    std::vector<Sent> sent;
    int64_t lastId = 0;
};

class CallScreens : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Paths::setResourcePath(QCoreApplication::applicationDirPath());
        media::setProcessEngineForTesting(&engine);
        sends = std::make_shared<Sends>(log);
        QXIM::setCallRecorder(sends);
        QXKitDataCenter::shareData().setCurrentUserId(QStringLiteral("me"));
        QXKitDataCenter::setUserInfoProvider(std::make_shared<Provider>());
        platform::Timers::setManual(true);
        platform::Clock::setNow(QDateTime::fromMSecsSinceEpoch(1'800'000'000'000));
        window = std::make_unique<platform::Window>();
        root = std::make_shared<platform::ViewController>();
        nav = std::make_shared<platform::NavigationController>(root);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        driver = std::make_unique<platform::testing::Driver>(window.get());
        driver->settle();
    }
    void TearDown() override {
        driver.reset();
        window->setRootViewController(nullptr);
        nav.reset();
        root.reset();
        window.reset();
        QCoreApplication::processEvents();
        platform::Timers::setManual(false);
        platform::Clock::setNow({});
        QXIM::setCallRecorder(nullptr);
        QXKitDataCenter::shareData().reset();
        media::setProcessEngineForTesting(nullptr);
        QXAVLibCaller::setRandomSourceForTesting({});
        QXSoundPlayer::defaultPlayer().reset();
        platform::AudioSession::sharedInstance().reset();
    }
    struct Provider : QXIMUserInfoFetcherDelegagte {
        void getUserInfoWithUserId(const QString& id,
                                   std::function<void(std::shared_ptr<QXUserInfo>)> done) override {
            done(std::make_shared<QXUserInfo>(id.toStdString(), std::string("拼车阿May"),
                                              std::string()));
        }
    };

    template <class Screen> std::shared_ptr<Screen> Present(std::shared_ptr<Screen> screen) {
        nav->present(std::make_shared<platform::NavigationController>(screen), false);
        driver->settle();
        return screen;
    }
    std::shared_ptr<CallVoipViewController> Call() {
        auto call = std::make_shared<CallVoipViewController>();
        call->setTargetId(QStringLiteral("may"));
        return Present(call);
    }
    std::shared_ptr<AcceptVoipViewController>
    Incoming(std::shared_ptr<QXMessageContent> content = nullptr, bool recordFirst = false) {
        if (!content) {
            auto call = std::make_shared<QXVoipCallMessage>();
            call->setSessionId(std::string("s7"));
            call->setIp(std::string("127.0.0.1"));
            call->setPort(40000);
            call->setControlPort(9000);
            call->setFromId(std::string("may"));
            content = call;
        }
        auto screen = std::make_shared<AcceptVoipViewController>();
        screen->setVoipMsg(content);
        screen->setTargetId(QStringLiteral("may"));
        if (recordFirst) {
            screen->view(); // loaded: the record is asked for and arrives before appearing
            driver->settle();
        }
        return Present(screen);
    }
    // A message of the partner's conversation, posted from a messaging thread.
    void Receive(std::shared_ptr<QXMessageContent> content, const std::string& from = "may") {
        auto m = std::make_shared<QXMessage>();
        m->targetId = from;
        m->conversationType = 1;
        m->content = std::move(content);
        std::thread([m] {
            platform::NotificationCenter::defaultCenter().post(kQXDidReceiveMessageNotification,
                                                               QVariant::fromValue(m));
        }).join();
        driver->settle();
    }
    bool Shown(const platform::ViewController& screen) const {
        return window->topPresentedViewController() &&
               window->topPresentedViewController() == screen.navigationController();
    }
    QString Status(VoipBaseViewController& screen) const {
        return screen.timeConsumingLabel() ? screen.timeConsumingLabel()->text() : QString();
    }
    void Advance(int seconds) {
        for (int i = 0; i < seconds; ++i)
            platform::Timers::advance(1000);
        driver->settle();
    }
    QStringList Names() {
        std::lock_guard<std::mutex> g(sends->lock);
        QStringList all;
        for (const auto& s : sends->sent)
            all << QString::fromStdString(s.content->objectName().value_or(""));
        return all;
    }
    bool Grab(const QString& name) {
        QDir().mkpath(QStringLiteral(KUVO_SCREENSHOT_DIR));
        return driver->grab(QStringLiteral(KUVO_SCREENSHOT_DIR) + QLatin1Char('/') + name);
    }

    Log log;
    Engine engine{log};
    std::shared_ptr<Sends> sends;
    std::unique_ptr<platform::Window> window;
    std::shared_ptr<platform::ViewController> root;
    std::shared_ptr<platform::NavigationController> nav;
    std::unique_ptr<platform::testing::Driver> driver;
};

const QStringList kLink = {"engine start",       "engine createLocal",  "engine codec",
                           "engine earpiece",    "engine createRemote", "engine startReceiving",
                           "engine startSending"};
const QStringList kTeardown = {"engine stopSending", "engine deleteLocal", "engine stopReceiving",
                               "engine deleteRemote", "engine stop"};

// The call time as the status line shows it.
TEST(CallTimeText, MinutesHoursAndTheCap) {
    struct Case {
        int64_t seconds;
        const char* text;
    };
    for (const Case& c : {Case{0, "00:00"}, Case{9, "00:09"}, Case{3599, "59:59"},
                          Case{3600, "01:00:00"}, Case{36000, "10:00:00"}, Case{359999, "99:59:59"},
                          Case{360000, "99:00:00"}, Case{360061, "99:01:01"}})
        EXPECT_EQ(VoipBaseViewController::callTimeText(c.seconds), c.text) << c.seconds;
}

// The call view's frames on a 390-point screen, the local port from the random source, the
// status message at load; then the call result: the media link before the call message, the
// call message's fields; the partner's accept starts "00:00"; mute stops sending before the
// engine mutes; the loudspeaker; the partner's finish ends it without a message of ours.
TEST_F(CallScreens, AnOutgoingCallFromResultToFinish) {
    QXAVLibCaller::setRandomSourceForTesting([] { return 0xFFFFFFFFu; });
    auto call = Call();
    EXPECT_EQ(QXAVLibCaller::sharedAVLibCaller().voipLocalPort(), 10000 + int(0xFFFFFFFFu % 9999));
    EXPECT_EQ(call->endButton()->geometry(), QRect(13, 745, 365, 44));
    EXPECT_EQ(call->muteButton()->geometry(), QRect(83, 640, 72, 72));
    EXPECT_EQ(call->speakerButton()->geometry(), QRect(235, 640, 72, 72));
    auto* muteCaption = platform::viewWithTag(call->contentView(), 1003);
    ASSERT_TRUE(muteCaption);
    EXPECT_EQ(muteCaption->geometry(), QRect(83, 717, 72, 22));
    EXPECT_EQ(static_cast<QLabel*>(muteCaption)->text(), "静音");
    EXPECT_EQ(static_cast<QLabel*>(platform::viewWithTag(call->contentView(), 1004))->text(),
              "免提");
    auto* frame = call->contentView()->findChild<QWidget*>(QStringLiteral("portraitFrame"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->geometry(), QRect(132, 41, 125, 125));
    EXPECT_EQ(Status(*call), "正在呼叫中…");
    EXPECT_TRUE(driver->isShown("拼车阿May"));
    // Kept: the bar outlives the dismissal.
    auto stack = call->navigationController()->shared_from_this();
    platform::NavigationBar* bar = call->navigationController()->navigationBar();
    EXPECT_EQ(bar->backgroundImage().toImage().pixelColor(0, 0), QColor(0, 0, 0));
    EXPECT_EQ(log.take(), QStringList{"send QX:StatusMessage"});
    EXPECT_FALSE(QXSoundPlayer::defaultPlayer().isNeedsPlay() == false);

    call->callResult("s9|10.0.0.8|70000|9000");
    EXPECT_EQ(log.take(),
              QStringList(kLink).mid(0, 4) +
                  QStringList{QStringLiteral("engine transport %1 10.0.0.8:4464")
                                  .arg(QXAVLibCaller::sharedAVLibCaller().voipLocalPort())} +
                  QStringList(kLink).mid(4) + QStringList{"send QX:VoipCallMsg"});
    // Ringing: the new-message sound off, even with no ring file to play.
    EXPECT_FALSE(QXSoundPlayer::defaultPlayer().isNeedsPlay());
    auto offer = std::dynamic_pointer_cast<QXVoipCallMessage>(sends->sent.back().content);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->sessionId.value_or(""), "s9");
    EXPECT_EQ(offer->ip.value_or(""), "10.0.0.8");
    EXPECT_EQ(offer->port, 70000);
    EXPECT_EQ(offer->controlPort, 9000);
    EXPECT_EQ(offer->fromId.value_or(""), "me");
    EXPECT_EQ(offer->toId.value_or(""), "may");
    EXPECT_EQ(offer->fromUserName.value_or("-"), "");
    EXPECT_TRUE(Grab("call_calling.png"));

    // Another conversation's message is nothing to this call; a text of the partner only
    // silences the ring-back.
    Receive(std::make_shared<QXVoipAcceptMessage>(), "li");
    EXPECT_EQ(Status(*call), "正在呼叫中…");
    EXPECT_FALSE(QXSoundPlayer::defaultPlayer().isNeedsPlay());
    Receive(std::make_shared<QXTextMessage>());
    EXPECT_TRUE(QXSoundPlayer::defaultPlayer().isNeedsPlay());
    EXPECT_EQ(Status(*call), "正在呼叫中…");

    Receive(std::make_shared<QXVoipAcceptMessage>());
    EXPECT_EQ(Status(*call), "00:00");
    EXPECT_EQ(log.take(), QStringList{"engine earpiece"});
    Advance(75); // past the answer countdown: the call goes on
    EXPECT_EQ(Status(*call), "01:15");
    EXPECT_TRUE(Shown(*call));

    ASSERT_TRUE(driver->tap(call->muteButton()));
    ASSERT_TRUE(driver->tap(call->speakerButton()));
    EXPECT_TRUE(call->muteButton()->isSelected());
    EXPECT_EQ(log.take(), (QStringList{"engine stopSending", "engine mute", "engine loudspeaker"}));
    EXPECT_TRUE(Grab("call_talking_mute_loudspeaker.png"));

    Receive(std::make_shared<QXVoipFinishMessage>());
    EXPECT_FALSE(Shown(*call));
    EXPECT_EQ(log.take(), kTeardown);
    EXPECT_EQ(bar->backgroundImage().toImage().pixelColor(0, 0), QColor(43, 132, 210));
    EXPECT_FALSE(call->isTimerRunning());
}

// A message of the partner is one hand-over to the main queue: the accept silences the
// ring-back and starts the call timer in the same turn.
TEST_F(CallScreens, TheAcceptIsOneTurnOfTheMainQueue) {
    auto call = Call();
    call->callResult("s9|10.0.0.8|70000|9000");
    driver->settle();
    ASSERT_FALSE(QXSoundPlayer::defaultPlayer().isNeedsPlay()); // ringing
    int handedOver = 0;
    {
        kuvotest::MainQueueHandOvers handOvers;
        Receive(std::make_shared<QXVoipAcceptMessage>());
        handedOver = handOvers.count();
    }
    EXPECT_EQ(handedOver, 1);
    EXPECT_EQ(Status(*call), "00:00");
    EXPECT_TRUE(QXSoundPlayer::defaultPlayer().isNeedsPlay());
}

// A partner the provider knows at once is in the call screen's first frame: laid out while
// the screen is presented, and painted once, not drawn again by a second paint of the half
// the first one had just drawn.
TEST_F(CallScreens, APartnerKnownAtOnceIsInTheFirstFrame) {
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint &&
                watched->objectName() == QLatin1String("partnerName"))
                ++count;
            return false;
        }
    } paints;
    qApp->installEventFilter(&paints);
    auto call = std::make_shared<CallVoipViewController>();
    call->setTargetId(QStringLiteral("may"));
    nav->present(std::make_shared<platform::NavigationController>(call), false);
    auto* name = call->contentView()->findChild<QLabel*>(QStringLiteral("partnerName"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "拼车阿May");
    EXPECT_EQ(Status(*call), "正在呼叫中…");
    driver->settle();
    qApp->removeEventFilter(&paints);
    EXPECT_EQ(paints.count, 1);
    EXPECT_TRUE(driver->isShown("拼车阿May"));

    // The default portrait comes at the size it is shown and looks as the label's own
    // scaling of the bundle's picture does.
    auto* portrait = call->contentView()->findChild<QLabel*>(QStringLiteral("portrait"));
    ASSERT_TRUE(portrait);
    EXPECT_EQ(portrait->pixmap().size(), portrait->size() * portrait->devicePixelRatio());
    QLabel reference;
    reference.setScaledContents(true);
    reference.setGeometry(portrait->geometry());
    reference.setPixmap(kitscreens::kitImage(QStringLiteral("default_portrait")));
    auto drawn = [](QLabel& label) {
        QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        label.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    };
    EXPECT_EQ(drawn(*portrait), drawn(reference));
}

// Presented at once, the call's content is shown once, already over the navigation bar; an
// animated presentation slides in under the bar and covers it at the end.
TEST_F(CallScreens, TheContentIsShownOnceOverTheBar) {
    struct Shows : QObject {
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show &&
                watched->objectName() == QLatin1String("contentView"))
                ++count;
            return false;
        }
    };
    struct Restore {
        ~Restore() { platform::Animation::setInstant(true); }
    } restore;
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated);
        Shows shows;
        qApp->installEventFilter(&shows);
        auto call = std::make_shared<CallVoipViewController>();
        call->setTargetId(QStringLiteral("may"));
        auto stack = std::make_shared<platform::NavigationController>(call);
        platform::Animation::setInstant(!animated);
        ASSERT_TRUE(nav->present(stack, animated));
        EXPECT_EQ(call->contentView()->parentWidget() == stack->view(), !animated);
        EXPECT_TRUE(
            driver->waitFor([&] { return call->contentView()->parentWidget() == stack->view(); }));
        platform::Animation::setInstant(true);
        driver->settle();
        ASSERT_TRUE(Shown(*call));
        qApp->removeEventFilter(&shows);
        EXPECT_EQ(call->contentView()->parentWidget(), stack->view());
        EXPECT_TRUE(call->contentView()->isVisible());
        EXPECT_EQ(call->contentView()->geometry().top(), platform::Window::kStatusBarHeight);
        if (!animated) {
            EXPECT_EQ(shows.count, 1);
        }
        ASSERT_TRUE(driver->tap(call->endButton()));
        driver->settle();
        EXPECT_FALSE(Shown(*call));
    }
}

// The ring-back tone's file is read at the first call only: a later call rings from what was
// read, even once the file cannot be opened any more.
TEST_F(CallScreens, TheRingBackIsReadOnce) {
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    const QString bundle = resources.path() + QStringLiteral("/Qexon.bundle/voip");
    ASSERT_TRUE(QDir().mkpath(bundle));
    const QString ring = bundle + QStringLiteral("/voip_calling_ring.mp3");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() +
                                QStringLiteral("/Qexon.bundle/voip/voip_calling_ring.mp3"),
                            ring));
    platform::Paths::setResourcePath(resources.path());
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        auto screen = Call();
        screen->callResult("s9|10.0.0.8|70000|9000");
        EXPECT_TRUE(screen->ringingPlayer());
        ASSERT_TRUE(driver->tap(screen->endButton()));
        driver->settle();
        EXPECT_FALSE(Shown(*screen));
        ASSERT_TRUE(QFile::remove(ring) || call == 1);
    }
    platform::Paths::setResourcePath(QCoreApplication::applicationDirPath());
}

// An accept that comes before the call message went (an earlier call's, handed over again by
// a message sync) is not this call's: the call keeps calling, with no timer and no engine
// change; the accept after the call message starts the timer.
TEST_F(CallScreens, AnEarlierCallsAcceptIsIgnored) {
    auto call = Call();
    log.take();
    Receive(std::make_shared<QXVoipAcceptMessage>());
    EXPECT_EQ(Status(*call), "正在呼叫中…");
    EXPECT_FALSE(call->hasEnded());
    EXPECT_TRUE(Shown(*call));
    EXPECT_EQ(log.take(), QStringList());

    call->callResult("s9|10.0.0.8|7000|9000");
    EXPECT_TRUE(log.take().contains("send QX:VoipCallMsg"));
    Receive(std::make_shared<QXVoipAcceptMessage>());
    EXPECT_EQ(Status(*call), "00:00");
    EXPECT_TRUE(Shown(*call));
}

// Every error code's alert; its button ends the call once. An alert nobody answers is closed
// by the countdown 61 s after the screen appeared, with one teardown, and no finish message.
TEST_F(CallScreens, OutgoingErrorsAndTheCountdown) {
    struct Case {
        int64_t code;
        const char* text;
        const char* png;
    };
    for (const Case& c :
         {Case{401, "对方不在线!", "call_error_401.png"},
          Case{404, "对方正在通话!", "call_error_404.png"},
          Case{503, "网络繁忙，稍后再试！", "call_error_503.png"},
          Case{-1, "当前网络不可用", "call_error_network.png"}, Case{-5, "当前网络不可用", nullptr},
          Case{500, "当前网络不可用", nullptr}}) {
        auto call = Call();
        log.take();
        call->callError(c.code);
        driver->settle();
        ASSERT_TRUE(driver->isAlertShown()) << c.code;
        EXPECT_EQ(driver->alertTitle(), "提示");
        EXPECT_EQ(driver->alertMessage(), c.text);
        EXPECT_EQ(driver->alertButtons(), QStringList{"确定"});
        if (c.png) {
            EXPECT_TRUE(Grab(c.png));
        }
        ASSERT_TRUE(driver->answerAlert(QStringLiteral("确定")));
        driver->settle();
        EXPECT_FALSE(Shown(*call)) << c.code;
        EXPECT_EQ(log.take(), kTeardown) << c.code;
    }
    // 200 is no error.
    auto ok = Call();
    ok->callError(200);
    EXPECT_FALSE(driver->isAlertShown());

    log.take();
    ok->callError(401);
    Advance(60);
    EXPECT_TRUE(driver->isAlertShown());
    EXPECT_TRUE(Shown(*ok));
    Advance(1);
    EXPECT_FALSE(driver->isAlertShown());
    EXPECT_FALSE(Shown(*ok));
    // The partner's finish after the end: nothing more.
    Receive(std::make_shared<QXVoipFinishMessage>());
    EXPECT_EQ(log.take(), QStringList(kTeardown));
    EXPECT_FALSE(Names().contains("QX:VoipFinishMsg"));
}

// Call results that cannot be used are the network error, with no link and no call message;
// a result after the screen ended starts nothing, nor does a second result.
TEST_F(CallScreens, BadAndLateCallResults) {
    for (const char* reply : {"s1|10.0.0.1|5000", "s1|relay.example.com|5000|9000",
                              "|10.0.0.1|5000|9000", "s1|::1|5000|9000", "", "s1|10.0.0|1|2"}) {
        auto call = Call();
        log.take();
        call->callResult(reply);
        driver->settle();
        EXPECT_EQ(driver->alertMessage(), "当前网络不可用") << reply;
        EXPECT_TRUE(log.take().isEmpty()) << reply;
        ASSERT_TRUE(driver->answerAlert(0));
        driver->settle();
        log.take();
    }
    auto call = Call();
    call->callResult("s1|10.0.0.1|5000|9000");
    log.take();
    call->callResult("s2|10.0.0.2|5000|9000");
    EXPECT_TRUE(log.take().isEmpty());
    ASSERT_TRUE(driver->tap(call->endButton()));
    driver->settle();
    EXPECT_EQ(log.take(), QStringList{"send QX:VoipFinishMsg"} + kTeardown);
    auto finish = std::dynamic_pointer_cast<QXVoipFinishMessage>(sends->sent.back().content);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->finishState, 0u);
    call->callResult("s3|10.0.0.3|5000|9000");
    call->callError(404);
    driver->settle();
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_FALSE(driver->isAlertShown());
    // Ended before the signalling answered: its answers start nothing.
    auto ended = Call();
    ASSERT_TRUE(driver->tap(ended->endButton()));
    driver->settle();
    log.take();
    ended->callResult("s4|10.0.0.4|5000|9000");
    ended->callError(503);
    driver->settle();
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_FALSE(driver->isAlertShown());
}

// The error alert closed by the partner's finish runs no action of its own: one teardown.
TEST_F(CallScreens, AFinishOverAnErrorAlertEndsOnce) {
    auto call = Call();
    call->callError(503);
    driver->settle();
    log.take();
    Receive(std::make_shared<QXVoipFinishMessage>());
    EXPECT_FALSE(driver->isAlertShown());
    EXPECT_EQ(log.take(), kTeardown);
    EXPECT_FALSE(Shown(*call));
}

// Incoming: "应答" over "结束" with mute and loudspeaker hidden, "来电话了"; declining sends
// finish 1 and ends; answering starts the timer at the tap, then 200 brings the link and the
// accept message, 403 its alert; a relay that is no IPv4 address is refused at the tap.
TEST_F(CallScreens, IncomingDeclineAnswerAndRefusals) {
    auto late = Incoming();
    // The caller's record came after the screen appeared: the line was built anew.
    EXPECT_EQ(Status(*late), "正在呼叫中…");
    ASSERT_TRUE(driver->tap(late->endButton()));
    driver->settle();
    auto declined = Incoming(nullptr, true);
    EXPECT_EQ(Status(*declined), "来电话了");
    ASSERT_TRUE(declined->accpetButton());
    EXPECT_EQ(declined->accpetButton()->geometry(), QRect(13, 686, 365, 44));
    EXPECT_FALSE(declined->muteButton()->isVisible());
    EXPECT_FALSE(platform::viewWithTag(declined->contentView(), 1004)->isVisible());
    EXPECT_FALSE(QXSoundPlayer::defaultPlayer().isNeedsPlay());
    EXPECT_TRUE(Grab("call_incoming_ringing.png"));
    ASSERT_TRUE(driver->tap(declined->endButton()));
    driver->settle();
    EXPECT_FALSE(Shown(*declined));
    auto finish = std::dynamic_pointer_cast<QXVoipFinishMessage>(sends->sent.back().content);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->finishState, 1u);
    EXPECT_TRUE(QXSoundPlayer::defaultPlayer().isNeedsPlay());
    log.take();

    // The call message as raw JSON of another content.
    auto raw = std::make_shared<QXMessageContent>();
    const std::string json = R"({"sessionId":"s8","ip":"127.0.0.1","remoteTransferPort":41000,)"
                             R"("remoteControlPort":9001,"fromId":"may2"})";
    raw->rawJSONData = QXData(json.begin(), json.end());
    auto answered = Incoming(raw);
    Advance(3);
    ASSERT_TRUE(driver->tap(answered->accpetButton()));
    driver->settle();
    EXPECT_EQ(Status(*answered), "00:00");
    EXPECT_EQ(answered->targetId(), "may2");
    EXPECT_EQ(answered->sessionId, "s8");
    EXPECT_EQ(answered->remotePort, 41000);
    EXPECT_TRUE(answered->muteButton()->isVisible());
    EXPECT_FALSE(answered->accpetButton());
    EXPECT_TRUE(log.take().isEmpty());
    answered->acceptResult(200);
    EXPECT_EQ(log.take(),
              QStringList(kLink).mid(0, 4) +
                  QStringList{QStringLiteral("engine transport %1 127.0.0.1:41000")
                                  .arg(QXAVLibCaller::sharedAVLibCaller().voipLocalPort())} +
                  QStringList(kLink).mid(4) + QStringList{"send QX:VoipAcceptMsg"});
    EXPECT_EQ(sends->sent.back().target, "may2");
    Advance(2);
    EXPECT_EQ(Status(*answered), "00:02");
    EXPECT_TRUE(Grab("call_incoming_answered.png"));
    ASSERT_TRUE(driver->tap(answered->endButton()));
    driver->settle();
    finish = std::dynamic_pointer_cast<QXVoipFinishMessage>(sends->sent.back().content);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->finishState, 0u);
    EXPECT_EQ(log.take(), QStringList{"send QX:VoipFinishMsg"} + kTeardown);
    // A late accept answer starts nothing.
    answered->acceptResult(200);
    EXPECT_TRUE(log.take().isEmpty());

    for (int64_t code : {403, 500, -2}) {
        auto refused = Incoming();
        ASSERT_TRUE(driver->tap(refused->accpetButton()));
        refused->acceptResult(code);
        driver->settle();
        EXPECT_EQ(driver->alertMessage(), code == 403 ? QStringLiteral("SessionId验证不对!")
                                                      : QStringLiteral("当前网络不可用"));
        if (code == 403) {
            EXPECT_TRUE(Grab("call_incoming_error_403.png"));
        }
        Advance(2); // the timer runs on under the alert
        EXPECT_EQ(Status(*refused), "00:02");
        ASSERT_TRUE(driver->answerAlert(0));
        driver->settle();
        EXPECT_FALSE(Shown(*refused));
    }

    auto bad = std::make_shared<QXVoipCallMessage>();
    bad->setSessionId(std::string("s9"));
    bad->setIp(std::string("relay.example.com"));
    bad->setFromId(std::string("may"));
    auto badCall = Incoming(bad);
    log.take();
    ASSERT_TRUE(driver->tap(badCall->accpetButton()));
    driver->settle();
    EXPECT_EQ(driver->alertMessage(), "当前网络不可用");
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_FALSE(badCall->isTimerRunning() && Status(*badCall) == "00:00");
    ASSERT_TRUE(driver->answerAlert(0));
}

} // namespace callscreens
