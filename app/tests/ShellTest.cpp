#include "AppFixture.h"
#include "AudioRecorder.h"
#include "BaseViewController.h"
#include "HttpTransport.h"
#include "LargePhotos.h"
#include "LoginViewController.h"
#include "MultimediaDevices.h"
#include "PlaceFakeServer.h"
#include "QtPositionSource.h"
#include "ReplyEnvelope.h"
#include "SignedRequestManager.h"
#include "StartViewController.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

using testbed::Reply;
using testbed::Sandbox;

namespace {

// A secondary screen that asks the server for something that needs a login.
class ProbeViewController : public BaseViewController {
    KUVO_SCREEN_NAME(ProbeViewController)
public:
    void ask() {
        auto self = std::static_pointer_cast<ProbeViewController>(sharedFromThis());
        const QVariantMap parameters{{"page", "0"}};
        SignedRequestManager::POST(
            SignedRequestManager::urlForPath("probe/needsLogin"), sign(parameters),
            KuvoUserModles::sharedUseInfo().token, parameters,
            [self](const auto&, const QVariant& reply) {
                if (kuvo::ReplyEnvelope(reply).isLoginExpired())
                    self->reLogin();
            },
            [](const auto&, const auto&) {});
    }
    // Shows the overlay and asks for something whose reply is handled like any screen's:
    // the overlay hides, a hint or another screen may follow.
    void askLate() {
        auto self = std::static_pointer_cast<ProbeViewController>(sharedFromThis());
        showHUDwithStr("requestWaiting");
        SignedRequestManager::POST(
            SignedRequestManager::urlForPath("probe/late"), sign({}),
            KuvoUserModles::sharedUseInfo().token, {},
            [self](const auto&, const QVariant&) {
                self->hideHUD();
                toastMake(self.get(), "done");
                self->showAlterViewWithTitle("温馨提示", "done");
                self->present(std::make_shared<ProbeViewController>(), true);
            },
            [self](const auto&, const auto&) { self->hideHUD(); });
    }
};

class Shell : public AppFixture {
protected:
    void storeLogin(const QVariantMap& extra = {}) {
        QVariantMap user{{"id", 10001}, {"token", "stored-token"}, {"nick_name", "柯沃小助手"}};
        user.insert(extra);
        KuvoGlobal::saveUserInfo(user);
    }
    // Pushes the probe into the Home tab and lets it meet a 410.
    void expireLoginInHomeTab() {
        server.script("probe/needsLogin", Reply::envelope(410));
        auto* home =
            dynamic_cast<platform::NavigationController*>(shell()->selectedViewController());
        ASSERT_TRUE(home);
        auto probe = std::make_shared<ProbeViewController>();
        home->push(probe, false);
        EXPECT_FALSE(shell()->isTabBarShown());
        probe->ask();
        ASSERT_TRUE(waitForScreen<LoginViewController>());
        EXPECT_EQ(shown<LoginViewController>()->loginType, "reLogin");
        EXPECT_EQ(KuvoGlobal::readUserInfo(), (QVariantMap{{"token", ""}}));
        bool toasted = false;
        for (const QLabel* label : probe->view()->findChildren<QLabel*>())
            toasted = toasted || label->text() == "登录信息失效";
        EXPECT_TRUE(toasted);
        EXPECT_EQ(home->topViewController(), shown<LoginViewController>());
    }
    // What was asked of the kit, device tokens aside.
    QStringList kitCalls() const {
        QStringList calls = kit->calls();
        calls.removeIf([](const QString& call) { return call.startsWith("deviceToken:"); });
        return calls;
    }
    void logInAgain() {
        ASSERT_TRUE(ui().type("accountTF", Sandbox::DemoPhone));
        ASSERT_TRUE(ui().type("passwordTF", Sandbox::DemoPassword));
        ASSERT_TRUE(ui().tap("loginButton"));
    }
};

// The client's start, each case in a process of its own.
class ClientStart : public AppFixture {};

// The client program itself, against this fixture's servers, with the fixture's home.
class ClientProgram : public AppFixture {
protected:
    // Starts the client as the user runs it, offscreen, with the environment entries given.
    void startClient(QProcess& client, const QStringList& entries = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("KUVO_NMEA_TRACK", KUVO_DEMO_TRACK); // the home list follows a fix
        environment.insert("KUVO_PROMO_URL", "");
        // Qt's and the fonts' own leaks aside; the leak checker's look at the whole heap, once
        // main has returned, is no part of the end timed here.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") +
                                               ":new_delete_type_mismatch=0:detect_leaks=0");
        for (const QString& entry : entries)
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        client.setProcessEnvironment(environment);
        client.start(QStringLiteral(KUVO_CLIENT_PROGRAM), {});
        ASSERT_TRUE(client.waitForStarted(30000));
    }
    // Turns this thread's event loop (the fixture's servers answer on it) while the client
    // runs, until `done` or `ms` have passed; whether `done` came.
    static bool turnWhileRunning(QProcess& client, const std::function<bool()>& done, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && client.state() == QProcess::Running && waited.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            client.waitForFinished(10);
        }
        return done();
    }
    // Closes the client as `kill` does and waits for its end (killing it after
    // kKilledAfterMs): the milliseconds it took.
    static constexpr qint64 kKilledAfterMs = 30000;
    static qint64 closeClient(QProcess& client) {
        ::kill(pid_t(client.processId()), SIGTERM);
        QElapsedTimer closing;
        closing.start();
        while (client.state() != QProcess::NotRunning && closing.elapsed() < kKilledAfterMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            client.waitForFinished(5);
        }
        const qint64 ended = closing.elapsed();
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
        return ended;
    }
};

} // namespace

TEST_F(Shell, StoredLoginOpensTheShellAndConnectsOnlyWithAMessagingToken) {
    recordKitCalls();
    storeLogin();
    launch();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    EXPECT_EQ(kitCalls(), QStringList{"init:zqwhvxrbnu514"});

    storeLogin({{"qxToken", "qx-1"}});
    launch();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    EXPECT_EQ(kitCalls().mid(1),
              (QStringList{"init:zqwhvxrbnu514", "init:zqwhvxrbnu514", "connect:qx-1"}));

    KuvoGlobal::clearUserInfo();
    launch();
    ui().settle();
    EXPECT_TRUE(shown<StartViewController>());
}

TEST_F(Shell, BadgeFollowsChangeBadgeFromAnotherThread) {
    recordKitCalls();
    kit->unreadCount = 3;
    storeLogin();
    launch();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    QWidget* badge = shell()->badgeView();
    QLabel* number = shell()->numLab();
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(number->text(), "3");
    struct Case {
        int unread;
        bool shown;
        const char* text;
        int pointSize;
    } cases[] = {{0, false, "3", 0},
                 {5, true, "5", 10},
                 {99, true, "99", 10},
                 {100, true, "99+", 7},
                 {1234, true, "99+", 7}};
    for (const auto& c : cases) {
        kit->unreadCount = c.unread;
        std::thread([] {
            platform::NotificationCenter::defaultCenter().post("changeBadge");
        }).join();
        const bool updated = ui().waitFor([&] {
            return badge->isVisible() == c.shown && (!c.shown || number->text() == c.text);
        });
        ASSERT_TRUE(updated) << c.unread;
        if (c.shown) {
            EXPECT_EQ(number->font().pixelSize(), c.pointSize) << c.unread;
        }
    }
    // A message the kit delivers to the application delegate posts "changeBadge" too.
    kit->unreadCount = 8;
    kit->receiveFromAnotherThread("42", "hi");
    ASSERT_TRUE(ui().waitFor([&] { return number->text() == "8"; }));
    screenshot("shell-badge");
}

TEST_F(Shell, TabButtonsSelectTheirTab) {
    // A login the sandbox knows: the tabs load from it, and a stale token's 410 would push
    // the login screen over the tab bar as soon as a tab's first reply came.
    KuvoGlobal::saveUserInfo(sandbox.signIn(Sandbox::DemoPhone));
    launch();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    QWidget* button = shell()->btnWithTag(2001);
    QWidget* atButton = window()->childAt(button->mapTo(window(), button->rect().center()));
    EXPECT_EQ(atButton, button) << (atButton ? atButton->metaObject()->className() : "none") << " "
                                << (atButton ? atButton->objectName().toStdString() : "");
    ASSERT_TRUE(ui().tap("2001"));
    EXPECT_EQ(shell()->selectedIndex(), 1);
    EXPECT_EQ(shell()->labWithTag(3001)->palette().color(QPalette::WindowText),
              QColor(29, 150, 140));
    EXPECT_EQ(shell()->labWithTag(3002)->palette().color(QPalette::WindowText), QColor(Qt::white));
    ASSERT_TRUE(ui().tap("2001"));
    EXPECT_EQ(shell()->selectedIndex(), 1);
    for (int tab : {0, 3, 4}) {
        ASSERT_TRUE(ui().tap(QString::number(2000 + tab)));
        EXPECT_EQ(shell()->selectedIndex(), tab);
        EXPECT_TRUE(shell()->isTabBarShown()) << tab;
        screenshot(QStringLiteral("shell-tab-%1").arg(tab));
    }
}

TEST_F(Shell, ExpiredStoredLoginReturnsToAFreshShell) {
    storeLogin();
    launch();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    platform::ViewController* first = shell();
    expireLoginInHomeTab();
    screenshot("relogin");
    logInAgain();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr && shell() != first; }));
    EXPECT_TRUE(dynamic_cast<StartViewController*>(shell()->presentingViewController()));
    EXPECT_EQ(shell()->selectedIndex(), 2);
}

TEST_F(Shell, ExpiryAfterLookingAroundReturnsToAFreshShell) {
    launch();
    ASSERT_TRUE(ui().tap("lookAroundButton"));
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    platform::ViewController* first = shell();
    expireLoginInHomeTab();
    logInAgain();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr && shell() != first; }));
}

TEST_F(Shell, ExpiryAfterAFreshLoginReturnsToTheEarlierLoginScreen) {
    launch();
    ASSERT_TRUE(ui().tap("loginButton"));
    ASSERT_TRUE(waitForScreen<LoginViewController>());
    logInAgain();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    expireLoginInHomeTab();
    logInAgain();
    ASSERT_TRUE(ui().waitFor([&] { return shell() == nullptr; }));
    ASSERT_TRUE(waitForScreen<LoginViewController>());
    EXPECT_TRUE(shown<LoginViewController>()->loginType.isEmpty());

    // The earlier login screen is usable again: no "登录中.." overlay left over it from
    // the first login takes the taps.
    EXPECT_FALSE(ui().isShown("登录中.."));
    ASSERT_TRUE(ui().tap("loginButton"));
    EXPECT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
}

// While the application delegate holds the kit's receive delegate, each received message
// posts "changeBadge" exactly once, on the thread that delivered it; once another holder
// has taken over, the application delegate posts nothing.
TEST_F(Shell, OneChangeBadgePerReceivedMessage) {
    recordKitCalls();
    storeLogin();
    launch();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    std::atomic<int> posts{0};
    std::atomic<int> offMain{0};
    const std::thread::id mainThread = std::this_thread::get_id();
    platform::ObservationToken observation =
        platform::NotificationCenter::defaultCenter().addObserver(
            "changeBadge", [&](const platform::Notification&) {
                ++posts;
                if (std::this_thread::get_id() != mainThread)
                    ++offMain;
            });
    kit->receiveFromAnotherThread("42", "一", 2);
    EXPECT_EQ(posts.load(), 1);
    kit->receiveFromAnotherThread("42", "二", 1);
    kit->receiveFromAnotherThread("43", "三", 0);
    EXPECT_EQ(posts.load(), 3);
    EXPECT_EQ(offMain.load(), 3);

    struct Holder : QXIMReceiveMessageDelegate {
        std::atomic<int> received{0};
        void didReceivedMessage(const std::shared_ptr<QXMessage>&, int) override { ++received; }
    };
    auto holder = std::make_shared<Holder>();
    QXIM::sharedQXIM().setReceiveMessageDelegate(holder);
    kit->receiveFromAnotherThread("42", "四");
    EXPECT_EQ(holder->received.load(), 1);
    EXPECT_EQ(posts.load(), 3);
    ui().settle();
}

// A reply that arrives after a re-login closed the whole shell: the screen that asked is
// held by its callback alone, its stack and shell are freed, and it handles the reply unseen.
TEST_F(Shell, AReplyAfterTheReLoginClosedTheShellIsHandledUnseen) {
    storeLogin();
    launch();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    platform::ViewController* first = shell();
    auto* home = dynamic_cast<platform::NavigationController*>(shell()->selectedViewController());
    ASSERT_TRUE(home);
    auto late = std::make_shared<ProbeViewController>();
    home->push(late, false);
    // Answered once the new shell is there, however long the re-login takes.
    server.script("probe/late", Reply::envelope(200).held());
    late->askLate();
    std::weak_ptr<ProbeViewController> asker = late;
    late.reset();
    ASSERT_TRUE(waitForRequest("probe/late"));

    expireLoginInHomeTab();
    logInAgain();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr && shell() != first; }));
    ASSERT_FALSE(asker.expired());
    ASSERT_TRUE(ui().waitFor([&] { return server.heldCount() == 1; }));
    server.releaseHeld();
    EXPECT_TRUE(ui().waitFor([&] { return asker.expired(); }));
    ui().settle();
    // The fresh shell is untouched: nothing was presented from the screen that left.
    EXPECT_EQ(shell()->presentedViewController(), nullptr);
    EXPECT_FALSE(ui().isAlertShown());
    EXPECT_EQ(shell()->selectedIndex(), 2);
}

// Home is selected at start: only its stack loads with the shell; another tab loads when
// it is first selected.
TEST_F(Shell, OnlyHomeLoadsWithTheShell) {
    storeLogin();
    launch();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    const auto& tabs = shell()->viewControllers();
    ASSERT_EQ(tabs.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tabs[i]->isViewLoaded(), i == 2) << "tab " << i;
    ASSERT_TRUE(ui().tap("2000"));
    EXPECT_TRUE(tabs[0]->isViewLoaded());
}

// Sound, positioning and the network are opened when first used, not for the start screen:
// Qt Multimedia, Qt Positioning, Qt Network and the libraries behind them would cost the
// start a few dozen libraries.
TEST_F(ClientStart, TheStartScreenOpensNeitherSoundNorPositioningNorNetwork) {
    if (platform::multimedia::loaded() || platform::QtPositionSource::moduleLoaded() ||
        platform::HttpTransport::loaded())
        GTEST_SKIP() << "another case of this process opened a module: run this one alone";
    platform::AudioRecorder::useToneWithoutInput(); // as the client's main does
    launch();
    ASSERT_TRUE(ui().waitFor([&] { return shown<StartViewController>() != nullptr; }));
    EXPECT_FALSE(platform::multimedia::loaded());
    EXPECT_FALSE(platform::QtPositionSource::moduleLoaded());
    EXPECT_FALSE(platform::HttpTransport::loaded());
    platform::AudioCaptures::setFactory({});
}

// Nor does the program name them among the libraries loaded before its main.
TEST_F(ClientStart, TheClientProgramLinksNeitherSoundNorPositioningNorNetwork) {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
                  {QStringLiteral("-d"), QStringLiteral(KUVO_CLIENT_PROGRAM)});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    const QString dynamic = QString::fromLocal8Bit(readelf.readAllStandardOutput());
    ASSERT_TRUE(dynamic.contains(QStringLiteral("libQt6Widgets"))) << dynamic.toStdString();
    for (const char* library :
         {"libQt6Multimedia", "libQt6Positioning", "libQt6WebEngine", "libQt6Network"})
        EXPECT_FALSE(dynamic.contains(QLatin1String(library))) << library;
}

namespace {

// The processor time, in milliseconds, of the busiest of the process's pooled worker threads.
qint64 busiestWorkerMs(qint64 pid) {
    qint64 most = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + "/" + task + "/comm");
        QFile stat(tasks + "/" + task + "/stat");
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("Thread (pooled)") ||
            !stat.open(QIODevice::ReadOnly))
            continue;
        // After the name in parentheses: state, then utime and stime as the 12th and 13th.
        const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
        if (fields.size() > 12)
            most = std::max(most, (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 /
                                      sysconf(_SC_CLK_TCK));
    }
    return most;
}

// Whether the process runs its main: it holds SIGTERM back or takes it (its main's first steps
// do), or it has made a second thread (nothing before its main does). A close before its main
// ends it the system's way: what it is left to is the end of the program's own start.
bool runsItsMain(qint64 pid) {
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    if (QDir(proc + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() >= 2)
        return true;
    QFile status(proc + "/status");
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigBlk:") || line.startsWith("SigCgt:"))
            if (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1)))
                return true;
    return false;
}

} // namespace

// The user closes the client while the portraits of the home list decode, each a large photo
// as a progressive JPEG (which a decoder reads whole before its first row comes out): the
// client ends without waiting for them, its exit status 0, within a bound a loaded machine
// keeps. That a decode stops at the close is ImageLoaderExit's to show, and how fast the end
// is, exit_bench's.
// The client is the program the user runs, closed as `kill` closes it; its start and end are
// its main's own.
TEST_F(ClientProgram, ClosingWhileThePortraitsDecodeEndsTheClientWithoutWaitingForThem) {
    const QByteArray portrait = kuvotest::photoJpeg(kuvotest::detailedPhoto());
    const QStringList portraits = [&] {
        QStringList paths;
        for (int i = 0; i < 56; ++i)
            paths << QStringLiteral("avatar/%1.png").arg(20001 + i);
        return paths;
    }();
    for (const QString& path : portraits)
        server.setDefault(path, Reply::json(portrait, 200, "image/jpeg"));
    KuvoGlobal::saveUserInfo(sandbox.demoLogin());

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ASSERT_NO_FATAL_FAILURE(startClient(client));
    const auto portraitsAsked = [&] {
        int asked = 0;
        for (const auto& request : server.requests())
            asked += portraits.contains(request.path);
        return asked;
    };
    // The home list shows its first rows and their portraits come: the client decodes them on
    // its worker threads, each decode a second or more of a core. The close comes once one of
    // them has been at it for a fifth of a second.
    turnWhileRunning(
        client, [&] { return portraitsAsked() > 0 && busiestWorkerMs(client.processId()) >= 200; },
        60000);
    ASSERT_EQ(client.state(), QProcess::Running);
    ASSERT_GE(portraitsAsked(), 1);
    ASSERT_GE(busiestWorkerMs(client.processId()), 200);

    const qint64 ended = closeClient(client);
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_LT(ended, 15000);
}

namespace {

// Threads that keep cores busy until ended (at the latest when it goes).
class BusyCores {
public:
    explicit BusyCores(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                while (!m_ended.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores() { end(); }
    void end() {
        m_ended = true;
        for (std::thread& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }

private:
    std::atomic<bool> m_ended{false};
    std::vector<std::thread> m_threads;
};

} // namespace

// The user closes the client at many moments: during its start, its login and the sync after
// it, and while that sync hands on hundreds of texts, now and then with every core busy
// beside it. Each time the client ends in order: status 0, its messaging and background work
// ended within their bounds (main says so otherwise), so nothing of them runs into the exit,
// and the messaging server saw it go. The moments are drawn at random within each phase; the
// seed is in the failure's message. (No screen of the start shows a map: the tile writer's
// end has a test of its own.)
TEST_F(ClientProgram, ClosingAtManyMomentsEndsTheClientInOrderEveryTime) {
    const std::string demo =
        testbed::Sandbox::userId(sandbox.accounts().value(Sandbox::DemoPhone)).toStdString();
    const std::string replier =
        testbed::Sandbox::userId(sandbox.accounts().value(Sandbox::ReplierPhone)).toStdString();
    KuvoGlobal::saveUserInfo(sandbox.demoLogin());
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto pulls = [&] {
        size_t n = 0;
        for (const auto& record : messaging.Frames(testbed::qmtp::kQuery))
            n += record.frame.topic == "pullMsg" && record.userId == demo;
        return n;
    };

    // Each close comes at a moment drawn within `withinMs` of the start of its main, or of the
    // pull.
    enum class Moment { FromTheStart, WhileAPullIsHandedOn };
    struct Close {
        Moment moment;
        int withinMs;
        bool busy;
    };
    const Close closes[] = {
        {Moment::FromTheStart, 300, false},          // its first moments
        {Moment::WhileAPullIsHandedOn, 1500, false}, // the texts come 10 ms apart
        {Moment::FromTheStart, 3000, true},          // the start, the login and the sync
        {Moment::WhileAPullIsHandedOn, 1500, true},  {Moment::FromTheStart, 300, true},
        {Moment::FromTheStart, 3000, false},         {Moment::WhileAPullIsHandedOn, 1500, false},
    };
    int texts = 0;
    for (const Close& close : closes) {
        SCOPED_TRACE(QStringLiteral("close %1 (moment %2, busy %3)")
                         .arg(&close - closes)
                         .arg(int(close.moment))
                         .arg(close.busy)
                         .toStdString());
        const size_t pullsBefore = pulls();
        int connectionsBefore = 0;
        for (const auto& record : messaging.Frames())
            connectionsBefore = std::max(connectionsBefore, record.connection);
        if (close.moment == Moment::WhileAPullIsHandedOn) {
            // Waiting for the login's sync, which hands them on a few milliseconds apart.
            for (int i = 0; i < 400; ++i, ++texts)
                ASSERT_EQ(messaging.Send(replier, 1, demo, "QX:TxtMsg",
                                         Sandbox::markedTextContent(
                                             QStringLiteral("text %1").arg(texts), QString()),
                                         3),
                          0);
        }
        BusyCores busy(close.busy ? std::max(2u, std::thread::hardware_concurrency()) : 0);

        QProcess client;
        client.setProcessChannelMode(QProcess::SeparateChannels);
        ASSERT_NO_FATAL_FAILURE(startClient(client));
        const auto phaseBegun = [&] {
            return close.moment == Moment::WhileAPullIsHandedOn ? pulls() > pullsBefore
                                                                : runsItsMain(client.processId());
        };
        ASSERT_TRUE(turnWhileRunning(client, phaseBegun, 60000));
        turnWhileRunning(
            client, [] { return false; }, int(random.bounded(close.withinMs)));
        ASSERT_EQ(client.state(), QProcess::Running) << "ended before its close";
        const qint64 ended = closeClient(client);
        busy.end();
        const QString errors = QString::fromLocal8Bit(client.readAllStandardError());
        SCOPED_TRACE(errors.right(4000).toStdString());
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(client.exitCode(), 0);
        EXPECT_FALSE(errors.contains(QLatin1String("still running at the exit")));
        // Generous for a loaded machine: every end waited for is bounded well within it.
        EXPECT_LT(ended, 15000);
        // Every connection it logged in on, it ended itself, before its exit: the server got
        // its DISCONNECT.
        QElapsedTimer leaving;
        leaving.start();
        while (messaging.Online(demo) && leaving.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(messaging.Online(demo));
        std::set<int> loggedIn, saidGoodbye;
        for (const auto& record : messaging.Frames()) {
            if (record.connection <= connectionsBefore || !record.inbound)
                continue;
            if (record.userId == demo)
                loggedIn.insert(record.connection);
            if (record.frame.type == testbed::qmtp::kDisconnect)
                saidGoodbye.insert(record.connection);
        }
        EXPECT_TRUE(
            std::includes(saidGoodbye.begin(), saidGoodbye.end(), loggedIn.begin(), loggedIn.end()))
            << loggedIn.size() << " logged in, " << saidGoodbye.size() << " ended";
        if (close.moment == Moment::WhileAPullIsHandedOn) {
            EXPECT_FALSE(loggedIn.empty());
        }
        // A client that had to be killed would be waited for as long at every close after:
        // the closes together would pass the test's bound.
        ASSERT_LT(ended, kKilledAfterMs) << "killed at its close";
    }
}
