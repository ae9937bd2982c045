// The device services: the app's lifecycle from its window, local notifications on the
// layer's clock, system sounds, the audio session, proximity and the audio player.
#include "AudioCapture.h"
#include "AudioPlayer.h"
#include "AudioRecorder.h"
#include "AudioSession.h"
#include "Dispatch.h"
#include "Lifecycle.h"
#include "LocalNotifications.h"
#include "Log.h"
#include "MultimediaDevices.h"
#include "NotificationCenter.h"
#include "Proximity.h"
#include "SystemSounds.h"
#include "Timing.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QEvent>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtEndian>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Several rounds, because a handler run in one round may queue work that only a later one picks
// up. Cases call it before checking results that may arrive through the event loop.
void pump() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Low byte first whatever the host's order, as RIFF fields are stored: 16 becomes the bytes 10 00
// in hex.
QByteArray le16(quint16 v) {
    QByteArray b(2, 0);
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray le32(quint32 v) {
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}

// A WAV of linear PCM with a "fmt " chunk of the given size (16, 18, 20...).
QByteArray wav(int fmtSize, int sampleRate, int samples, quint16 format = 1) {
    // One channel of 16-bit samples, so a frame is two bytes and the byte rate is twice the sample
    // rate: 16000 bytes a second at 8000 Hz.
    QByteArray fmt = le16(format) + le16(1) + le32(quint32(sampleRate)) +
                     le32(quint32(sampleRate * 2)) + le16(2) + le16(16);
    // Bytes past the standard sixteen are zero. A fmtSize below 16 cannot shorten the chunk, so
    // the "fmt 14" row below patches the size field of a finished file instead.
    fmt += QByteArray(fmtSize - 16, '\0');
    QByteArray data(samples * 2, '\x01');
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(quint32(fmt.size())) + fmt +
                      QByteArray("data") + le32(quint32(data.size())) + data;
    // The RIFF size counts what follows it, not the first eight bytes. With a 16-byte format chunk
    // the samples start at byte 44: 12 for the RIFF header, 24 for the format chunk, 8 for the
    // data chunk's header.
    return "RIFF" + le32(quint32(body.size())) + body;
}

} // namespace

TEST(PcmWav, FormatChunksOfSixteenBytesOrMoreAndNothingPastTheData) {
    // The broken rows are cut or patched by position. Byte 16 holds the format chunk's size and
    // its body starts at 20, so left(30) stops ten bytes into it. left(44 + 50) keeps 50 of the
    // 200 data bytes: 25 samples at 8000 Hz are 3.125 ms, reported as 3.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool readable;
        qint64 ms;
    } cases[] = {
        {"fmt 16", wav(16, 8000, 8000), true, 1000},
        {"fmt 18", wav(18, 8000, 4000), true, 500},
        {"fmt 20, as the voice conversion writes", wav(20, 8000, 800), true, 100},
        {"fmt 14", wav(16, 8000, 10).replace(16, 4, le32(14)), false, 0},
        {"not PCM", wav(16, 8000, 10, 3), false, 0},
        {"no RIFF", QByteArray("RIFX") + wav(16, 8000, 10).mid(4), false, 0},
        {"empty", QByteArray(), false, 0},
        {"cut in the fmt chunk", wav(16, 8000, 10).left(30), false, 0},
        {"data longer than what arrived", wav(16, 8000, 100).left(44 + 50), true, 3},
        {"chunk size past the end", wav(16, 8000, 10).replace(16, 4, le32(0xFFFFFFF0)), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = platform::readPcmWav(c.bytes);
        ASSERT_EQ(audio.has_value(), c.readable);
        // A refused file has no duration, so the 0 in its row is not compared.
        if (audio) {
            EXPECT_EQ(audio->durationMs(), c.ms);
        }
    }
}

namespace {

// Kept apart from the output because the factory gives each output away; the test reads and steers
// it through this record. It must outlive the outputs that point to it.
struct FakeOutputLog {
    int starts = 0;
    int stops = 0;
    double volume = -1;
    // The callback from the latest start. Calling it plays the part of a device that has reached
    // the end of its data.
    std::function<void()> finish;
    bool refuse = false;
};

class FakeOutput : public platform::AudioOutput {
public:
    explicit FakeOutput(FakeOutputLog* log) : log_(log) {}
    // Nothing ends by itself here: a start lasts until the test calls finish. A refused start is
    // still counted.
    bool start(const platform::PcmAudio&, double volume, std::function<void()> finished) override {
        ++log_->starts;
        log_->volume = volume;
        log_->finish = std::move(finished);
        return !log_->refuse;
    }
    void stop() override { ++log_->stops; }
    void setVolume(double volume) override { log_->volume = volume; }

private:
    FakeOutputLog* log_;
};

struct PlayerEnd : platform::AudioPlayerDelegate {
    void audioPlayerDidFinishPlaying(platform::AudioPlayer*, bool ok) override {
        finished.push_back(ok);
        // Remembers the thread of the latest finish, so the case can check that the delegate was
        // told on the main one.
        onMain = platform::MainQueue::isMainThread();
    }
    void audioPlayerDecodeErrorDidOccur(platform::AudioPlayer*, const QString&) override {
        ++decodeErrors;
    }
    std::vector<bool> finished;
    int decodeErrors = 0;
    bool onMain = false;
};

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds the fixture, so TearDown has to clear the factory before the fixture
        // goes; a later test would otherwise write into a dead log.
        platform::AudioOutputs::setFactory([this] { return std::make_unique<FakeOutput>(&log); });
    }
    void TearDown() override { platform::AudioOutputs::setFactory({}); }
    FakeOutputLog log;
};

} // namespace

TEST_F(AudioPlayerTest, PlaysLoopsStopsAndTellsItsDelegate) {
    auto end = std::make_shared<PlayerEnd>();
    auto player = platform::AudioPlayer::withData(wav(20, 8000, 800));
    ASSERT_TRUE(player);
    player->setDelegate(end);
    player->setVolume(0.5);
    // Two loops are two repeats after the first pass: three starts in all, with the delegate
    // hearing nothing until the third finish.
    player->setNumberOfLoops(2);
    ASSERT_TRUE(player->prepareToPlay());
    EXPECT_TRUE(player->play());
    EXPECT_EQ(log.volume, 0.5);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(end->finished.empty()) << i;
        log.finish();
    }
    EXPECT_EQ(log.starts, 3);
    EXPECT_EQ(end->finished, std::vector<bool>{true});
    EXPECT_TRUE(end->onMain);
    EXPECT_FALSE(player->isPlaying());

    // Endless: the end never comes until stopped.
    player->setNumberOfLoops(-1);
    EXPECT_TRUE(player->play());
    for (int i = 0; i < 10; ++i)
        log.finish();
    // The one entry is left from the three passes above; ten more ends have added none.
    EXPECT_EQ(end->finished.size(), 1u);
    player->stop();
    EXPECT_FALSE(player->isPlaying());

    // An output that does not start: play answers NO.
    log.refuse = true;
    EXPECT_FALSE(player->play());
}

TEST_F(AudioPlayerTest, UnreadableDataMakesNoPlayerAndEmptySamplesADecodeError) {
    QString error;
    EXPECT_FALSE(platform::AudioPlayer::withData("not a wav", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(platform::AudioPlayer::withContentsOfFile("/nonexistent.wav"));

    auto end = std::make_shared<PlayerEnd>();
    // The header is well formed and only the samples are missing, so a player is made and the
    // failure shows first at play().
    auto player = platform::AudioPlayer::withData(wav(16, 8000, 0));
    ASSERT_TRUE(player);
    player->setDelegate(end);
    EXPECT_FALSE(player->play());
    pump();
    EXPECT_EQ(end->decodeErrors, 1);
    // A player dropped before its notice runs is not called.
    auto gone = platform::AudioPlayer::withData(wav(16, 8000, 0));
    gone->setDelegate(end);
    gone->play();
    // Dropped between play() and pump(), while the notice is still waiting. The count staying at 1
    // shows that it was discarded.
    gone.reset();
    pump();
    EXPECT_EQ(end->decodeErrors, 1);
}

TEST(AudioPlayerDevice, WithoutAnOutputDevicePlaysIntoSilenceForTheDataLength) {
    // The case covers a machine with no output, so one that has a device skips it.
    if (!QMediaDevices::defaultAudioOutput().isNull())
        GTEST_SKIP() << "this machine has an audio output";
    platform::Timers::setManual(true);
    auto end = std::make_shared<PlayerEnd>();
    auto player = platform::AudioPlayer::withData(wav(20, 8000, 4000)); // 500 ms
    ASSERT_TRUE(player);
    player->setDelegate(end);
    EXPECT_TRUE(player->play());
    // 4000 samples at 8000 Hz last 500 ms. One millisecond short nothing has ended, and the next
    // one brings the finish, with no real waiting.
    platform::Timers::advance(499);
    EXPECT_TRUE(end->finished.empty());
    platform::Timers::advance(1);
    EXPECT_EQ(end->finished, std::vector<bool>{true});
    platform::Timers::setManual(false);
}

TEST(SystemSounds, RegisterPlayAndTheVibration) {
    QTemporaryDir dir;
    const QString wavPath = dir.filePath("chime.wav");
    {
        // The inner block closes the file, so its bytes are on disk before a sound is made from
        // it.
        QFile f(wavPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wav(16, 8000, 800));
    }
    platform::SystemSounds::setSilent(true);
    platform::SystemSounds::reset();
    EXPECT_FALSE(platform::SystemSounds::createSystemSoundID(dir.filePath("missing.wav")));
    EXPECT_FALSE(platform::SystemSounds::createSystemSoundID(dir.filePath("missing.caf")));
    EXPECT_FALSE(platform::SystemSounds::createSystemSoundID(QString()));
    // A ".caf" plays its WAV twin.
    auto caf = platform::SystemSounds::createSystemSoundID(dir.filePath("chime.caf"));
    ASSERT_TRUE(caf);
    EXPECT_EQ(platform::SystemSounds::pathOf(*caf), wavPath);
    // The vibration has an id of its own; a file given the same one could not be told from it when
    // played.
    EXPECT_NE(*caf, platform::SystemSounds::kVibrate);
    // From any thread.
    std::thread([id = *caf] { platform::SystemSounds::playSystemSound(id); }).join();
    platform::SystemSounds::playSystemSound(platform::SystemSounds::kVibrate);
    // The order is fixed because the thread was joined before the vibration was played.
    EXPECT_EQ(platform::SystemSounds::played(),
              (std::vector<uint32_t>{*caf, platform::SystemSounds::kVibrate}));
}

namespace {
// Puts the notifications on a hand-driven timer and a fixed clock, and gathers log lines as the
// visible sign that one fired. All of this is shared by the process, so TearDown undoes it for the
// tests that follow.
class LocalNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::LocalNotifications::reset();
        platform::Timers::setManual(true);
        platform::Clock::setNow(QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC));
        platform::Log::setSink([this](const QString& line) { lines << line; });
    }
    void TearDown() override {
        // The sink writes into this fixture's lines, so it must be gone before the fixture is.
        platform::Log::setSink({});
        platform::Clock::setNow({});
        platform::Timers::setManual(false);
        platform::LocalNotifications::reset();
    }
    // The fire date counts from the fixed clock, so the seconds given here match the milliseconds
    // a case later advances. Only the time, body and key differ between notifications.
    platform::LocalNotification at(int seconds, const QString& body, const QString& key) {
        platform::LocalNotification n;
        n.timeZone = QTimeZone("Asia/Shanghai");
        n.repeatInterval = 2;
        n.alertAction = "显示";
        n.alertBody = body;
        n.fireDate = platform::Clock::now().addSecs(seconds);
        n.soundName = platform::kLocalNotificationDefaultSoundName;
        n.userInfo = {{"key1", key}};
        return n;
    }
    QStringList lines;
};
} // namespace

TEST_F(LocalNotificationsTest, FireAtTheirTimeOnTheLayersClockUnlessCancelled) {
    platform::LocalNotifications::schedule(at(1, "A:hi", "9999"));
    // Scheduling is allowed off the main thread. The join and the pump() below let this one take
    // its place before the three are counted.
    std::thread([&] { platform::LocalNotifications::schedule(at(2, "B:later", "9998")); }).join();
    auto third = at(3, "C:gone", "9999");
    platform::LocalNotifications::schedule(third);
    pump();
    ASSERT_EQ(platform::LocalNotifications::scheduled().size(), 3u);
    const auto first = platform::LocalNotifications::scheduled().front();
    EXPECT_EQ(first.alertAction, "显示");
    EXPECT_EQ(first.repeatInterval, 2);
    EXPECT_EQ(first.timeZone.id(), "Asia/Shanghai");
    EXPECT_EQ(first.soundName, platform::kLocalNotificationDefaultSoundName);
    // The first notification shares the key "9999" with this one and still fires below, so
    // cancelling must not go by that key alone.
    platform::LocalNotifications::cancel(third);
    EXPECT_EQ(platform::LocalNotifications::scheduled().size(), 2u);

    platform::Timers::advance(999);
    EXPECT_TRUE(lines.isEmpty());
    platform::Timers::advance(1);
    EXPECT_EQ(lines, QStringList{"local notification: A:hi"});
    // The first has fired by now, so only the one with key "9998" is left to match.
    EXPECT_EQ(platform::LocalNotifications::cancelIf([](const platform::LocalNotification& n) {
                  return n.userInfo.value("key1") == "9998";
              }),
              1);
    // Passes the times of both cancelled notifications. The first does not fire again either,
    // although its repeatInterval is 2, and it is no longer scheduled.
    platform::Timers::advance(5000);
    EXPECT_EQ(lines, QStringList{"local notification: A:hi"});
    EXPECT_TRUE(platform::LocalNotifications::scheduled().empty());
    EXPECT_EQ(platform::LocalNotifications::fired().size(), 1u);
    // Counts calls, not notifications removed: one cancel and one cancelIf.
    EXPECT_EQ(platform::LocalNotifications::cancelRequests(), 2);
}

namespace {
// The observers hold this object's address, so it must not be copied or moved. moves comes first
// so that it exists before they can write to it and is destroyed after their tokens.
struct LifecycleLog {
    QStringList moves;
    platform::ObservationToken background =
        platform::NotificationCenter::defaultCenter().addObserver(
            platform::Lifecycle::kDidEnterBackground,
            [this](const platform::Notification&) { moves << "background"; });
    platform::ObservationToken foreground =
        platform::NotificationCenter::defaultCenter().addObserver(
            platform::Lifecycle::kWillEnterForeground,
            [this](const platform::Notification&) { moves << "foreground"; });
};
} // namespace

TEST(AppLifecycle, MinimisedOrHiddenIsTheBackgroundAndFocusIsNot) {
    platform::Lifecycle::reset();
    LifecycleLog log;
    QWidget window;
    platform::Lifecycle::watch(&window);
    window.show();
    pump();
    QEvent activate(QEvent::WindowActivate), deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&window, &deactivate);
    QCoreApplication::sendEvent(&window, &activate);
    // The first show and both focus events must leave no trace; otherwise the list of four moves
    // below would start with extra entries.
    EXPECT_TRUE(log.moves.isEmpty());
    window.showMinimized();
    pump();
    EXPECT_TRUE(platform::Lifecycle::isInBackground());
    window.showNormal();
    pump();
    window.hide();
    pump();
    window.show();
    pump();
    EXPECT_EQ(log.moves, (QStringList{"background", "foreground", "background", "foreground"}));
    EXPECT_FALSE(platform::Lifecycle::isInBackground());
}

#ifdef __linux__
// `kill` or Ctrl+C ends the app in order: the first of them quits the event loop and main
// takes the program down; a second of either kind, while that end goes on, ends the process
// at once. Each pair runs in a child of its own, which survives the first signal and is
// ended by the second.
TEST(AppLifecycle, ASecondTerminationSignalOfEitherKindEndsTheProcess) {
    // The test starts its own program again with this variable set, as in "2,15". Only the child
    // takes this branch, and it never returns to the test framework: it dies by signal or leaves
    // through _Exit.
    if (const QByteArray pair = qgetenv("KUVO_SIGNAL_PAIR"); !pair.isEmpty()) {
        const QList<QByteArray> signals_ = pair.split(',');
        bool quitAsked = false;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [&] { quitAsked = true; });
        // Has to come before the first raise, whose default action would end the child at once.
        platform::Lifecycle::endOnTerminationSignal();
        // The event loop the first signal quits is the one a child of this case runs.
        QTimer::singleShot(0, [&] { ::raise(signals_[0].toInt()); });
        // A way out if the first signal does not quit the loop: exec() then returns 3 and the
        // parent misses "loop 0" in the output.
        QTimer::singleShot(30000, [] { QCoreApplication::exit(3); });
        const int loop = QCoreApplication::exec();
        std::printf("survived the first: loop %d, quit %d\n", loop, int(quitAsked));
        // A process ended by a signal does not flush its buffers, so without this the parent would
        // never see the line.
        std::fflush(stdout);
        ::raise(signals_[1].toInt());
        // Leaves time for a second signal that is acted on late before the child reports failure
        // with code 4.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(4); // the second signal was swallowed
    }
    const std::pair<int, int> pairs[] = {
        {SIGINT, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGINT}, {SIGTERM, SIGTERM}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(QStringLiteral("%1 then %2").arg(first).arg(second).toStdString());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KUVO_SIGNAL_PAIR", QStringLiteral("%1,%2").arg(first).arg(second));
        // Added to whatever options are already set, so that the child's leak check is off and the
        // rest still holds.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral("/proc/self/exe"),
                    {QStringLiteral("--gtest_filter=AppLifecycle."
                                    "ASecondTerminationSignalOfEitherKindEndsTheProcess")});
        // Longer than the child's own limits of 30 and 5 seconds together, so a stuck child
        // reports its own failure first.
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_TRUE(child.readAllStandardOutput().contains("survived the first: loop 0, quit 1"));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        // For a child ended by a signal, QProcess on Unix gives the signal's number as the exit
        // code, which tells the second signal from any other crash.
        EXPECT_EQ(child.exitCode(), second);
    }
}
#endif

TEST(AudioSessionAndProximity, StateOnly) {
    auto& session = platform::AudioSession::sharedInstance();
    session.reset();
    session.setCategory(platform::AudioSession::Category::PlayAndRecord);
    session.setActive(true);
    session.overrideOutputAudioPort(platform::AudioSession::RouteOverride::Speaker);
    EXPECT_EQ(session.category(), platform::AudioSession::Category::PlayAndRecord);
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(session.routeOverride(), platform::AudioSession::RouteOverride::Speaker);
    // The session is shared by the process; the count is 1 only because reset() came first.
    EXPECT_EQ(session.categoryChanges(), 1);

    platform::Proximity::reset();
    platform::Proximity::setSensorNear(true);
    EXPECT_FALSE(platform::Proximity::proximityState()) << "near only while monitoring";
    // The reading given while monitoring was off is kept, so turning it on shows "near" with no
    // new reading.
    platform::Proximity::setMonitoringEnabled(true);
    EXPECT_TRUE(platform::Proximity::proximityState());
    platform::Proximity::reset();
}

// Qt Multimedia and the sound libraries behind it cost a program's start a dozen libraries:
// the device layer opens its multimedia module only when a device is first asked for. Each
// case runs in a process of its own, which has not opened the module yet.
TEST(MultimediaModule, OpenedByTheFirstInputNotBySettingUpSoundOrMakingAPlayer) {
    // An opened module stays open for this process, so the check for "not yet" means something
    // only when nothing has opened it before.
    if (platform::multimedia::loaded())
        GTEST_SKIP() << "another case of this process opened the module: run this one alone";
    // What the client does at start.
    int noticed = 0;
    // The callback refers to the local counter, so it must not be called once this case has ended.
    platform::AudioRecorder::useToneWithoutInput([&] { ++noticed; });
    const auto id = platform::SystemSounds::createSystemSoundID(QStringLiteral("/nonexistent.wav"));
    EXPECT_FALSE(id);
    auto player = platform::AudioPlayer::withData(wav(16, 8000, 800));
    ASSERT_TRUE(player);
    // Queued work gets its turn first, so a module opened late by the steps above would be noticed
    // too.
    pump();
    EXPECT_FALSE(platform::multimedia::loaded());

    // The first recording opens it, from the build tree, and asks whether there is an input.
    auto capture = platform::AudioCaptures::make();
    ASSERT_TRUE(capture);
    EXPECT_TRUE(platform::multimedia::loaded());
    ASSERT_NE(platform::multimedia::devices(), nullptr);
    const bool hasInput = platform::multimedia::devices()->hasAudioInput();
    // Either outcome is right, depending on the machine: a tone capture and one notice without an
    // input, another kind of capture and no notice with one.
    EXPECT_EQ(dynamic_cast<platform::ToneAudioCapture*>(capture.get()) != nullptr, !hasInput);
    EXPECT_EQ(noticed, hasInput ? 0 : 1);
    // The answer is kept: the next recording neither asks nor tells again.
    auto again = platform::AudioCaptures::make();
    EXPECT_EQ(dynamic_cast<platform::ToneAudioCapture*>(again.get()) != nullptr, !hasInput);
    EXPECT_EQ(noticed, hasInput ? 0 : 1);
    platform::AudioCaptures::setFactory({});
}
