// Voice notes on the chat screen, driven as a user would on the layer's manual clock against
// the testbed's messaging server, with the tone input and a fake audio output: recording by
// press to talk (levels, the pending stop, too short, cancelling, the limit, the
// cancellations) and playing voice rows (one playback for all rows, the frames, the unread
// dot and the store's listened mark, the stops), and the rows' widths.
#include "AudioPlayer.h"
#include "AudioRecorder.h"
#include "AudioSession.h"
#include "ChatScreenFixture.h"
#include "MenuController.h"
#include "QXChatSessionInputBarView.h"
#include "QXContentMedia.h"
#include "QXKitMessages.h"
#include "QXMediaMessages.h"
#include "QXVoiceCaptureControl.h"
#include "QXVoiceMessageCell.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <thread>

using kittest::ChatScreen;

namespace {

struct OutputLog {
    std::vector<QByteArray> started; // the samples of each playback started
    int stops = 0;
    std::function<void()> finish;
};

class LoggedOutput : public platform::AudioOutput {
public:
    explicit LoggedOutput(OutputLog* log) : log_(log) {}
    bool start(const platform::PcmAudio& audio, double, std::function<void()> finished) override {
        log_->started.push_back(audio.samples);
        log_->finish = std::move(finished);
        return true;
    }
    void stop() override { ++log_->stops; }
    void setVolume(double) override {}

private:
    OutputLog* log_;
};

// A PCM WAV of 8 kHz mono 16-bit of that many milliseconds of a steady tone.
QXData Wav(int ms) {
    const int samples = ms * 8;
    QByteArray w("RIFF....WAVEfmt ", 16);
    auto put32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        w.append(b, 4);
    };
    auto put16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        w.append(b, 2);
    };
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    put32(16000);
    put16(2);
    put16(16);
    w.append("data", 4);
    put32(quint32(samples * 2));
    for (int i = 0; i < samples; ++i)
        put16(quint16(qint16((i / 10) % 2 ? 8000 : -8000)));
    qToLittleEndian(quint32(w.size() - 8), w.data() + 4);
    return QXData(w.begin(), w.end());
}

// A chat screen that counts the recording hooks.
struct CountingChat : QXChatViewController {
    int begins = 0;
    int ends = 0;
    void onBeginRecordEvent() override { ++begins; }
    void onEndRecordEvent() override { ++ends; }
};

class Voice : public ChatScreen {
protected:
    void SetUp() override {
        ChatScreen::SetUp();
        platform::Timers::setManual(true);
        platform::AudioCaptures::setFactory([this] {
            auto made = std::make_unique<platform::ToneAudioCapture>(level);
            tone = made.get();
            return made;
        });
        platform::AudioOutputs::setFactory(
            [this] { return std::make_unique<LoggedOutput>(&output); });
        VoicePlaybackState::shared().reset();
    }
    void TearDown() override {
        if (driver)
            driver->release();
        ChatScreen::TearDown();
        VoicePlaybackState::shared().reset();
        platform::AudioCaptures::setFactory({});
        platform::AudioOutputs::setFactory({});
        platform::AudioSession::sharedInstance().reset();
        platform::Timers::advance(60 * 60 * 1000);
        platform::Timers::setManual(false);
    }

    std::shared_ptr<CountingChat> OpenVoice() {
        server.AddUser("wang", "王", "");
        Connect(0);
        auto chat = Open<CountingChat>("wang", 1);
        driver->tap("audioBtn");
        return chat;
    }
    platform::Button* Talk(QXChatViewController& chat) {
        return chat.chatSessionInputBarView()->pressTalkButton;
    }
    static QXVoiceCaptureControl* Control() { return QXVoiceCaptureControl::shareInstance(); }
    static bool OverlayShown() { return Control()->isInWindow() && Control()->isVisible(); }
    static bool SwipeOn(QXChatViewController& chat) {
        return chat.swipeRecognizer() && chat.swipeRecognizer()->isEnabled();
    }
    // The voice messages the server holds for "wang".
    std::vector<testbed::payload::Down> Voices() {
        std::vector<testbed::payload::Down> found;
        for (auto& m : server.Inbox("wang"))
            if (m.objectName == "QX:VcMsg")
                found.push_back(m);
        return found;
    }
    bool WaitForVoices(size_t n) {
        return server.WaitFor([&] { return Voices().size() == n; }, 20000);
    }
    static QXVoiceMessageCell* LastVoiceRow(QXChatViewController& chat) {
        auto& cells = chat.conversionDataSource()->chatCellRepository;
        return cells.empty() ? nullptr : qobject_cast<QXVoiceMessageCell*>(cells.back().data());
    }
    size_t Rows(QXChatViewController& chat) {
        return chat.conversionDataSource()->chatCellRepository.size();
    }
    // Holds the talk button for that long, then lets it go where the finger is.
    void Hold(QXChatViewController& chat, int ms) {
        ASSERT_TRUE(driver->press(Talk(chat)));
        platform::Timers::advance(ms);
        driver->settle();
    }

    double level = 0.3;
    platform::ToneAudioCapture* tone = nullptr;
    OutputLog output;
};

} // namespace

// Holding the talk button records: the overlay shows with the hint, the microphone follows
// the input level through the table, the button reads "松开结束". Let go after 0.5 s, the
// recording runs on through the 0.3 s wait, then one voice of about 0.8 s goes to the
// server and its row is 62 wide with "1''"; the sender's own row plays the recorded bytes.
TEST_F(Voice, ARecordingFollowsTheLevelAndIsSentAfterTheWait) {
    auto chat = OpenVoice();
    platform::Button* talk = Talk(*chat);
    ASSERT_TRUE(talk->isVisible());
    EXPECT_EQ(talk->currentTitle(), "按住通话");
    ASSERT_TRUE(driver->press(talk));
    EXPECT_TRUE(OverlayShown());
    EXPECT_EQ(chat->begins, 1);
    EXPECT_FALSE(SwipeOn(*chat));
    EXPECT_EQ(talk->currentTitle(), "松开结束");
    EXPECT_EQ(Control()->TextLabel->text(), "手指上滑，取消发送");
    EXPECT_EQ(Control()->contentView->geometry(), QRect(115, 332, 160, 160));
    ASSERT_TRUE(tone);
    struct Case {
        double level;
        const char* image;
    } cases[] = {{0.05, "voice_volume0"},
                 {0.1, "voice_volume1"},
                 {0.3, "voice_volume2"},
                 {0.5, "voice_volume3"},
                 {0.9, "voice_volume4"}};
    for (const Case& c : cases) {
        tone->setLevel(c.level);
        platform::Timers::advance(100);
        driver->settle();
        EXPECT_EQ(Control()->microPhoneImage(), c.image) << c.level;
        EXPECT_TRUE(Grab(QStringLiteral("voice_recording_%1.png").arg(c.image)));
    }
    driver->release();
    EXPECT_TRUE(OverlayShown());
    platform::Timers::advance(299);
    EXPECT_TRUE(OverlayShown());
    platform::Timers::advance(1);
    driver->settle();
    EXPECT_FALSE(OverlayShown());
    EXPECT_EQ(chat->ends, 1);
    EXPECT_TRUE(SwipeOn(*chat));

    ASSERT_TRUE(WaitForVoices(1));
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(Voices()[0].content)).object();
    EXPECT_EQ(json.value("duration").toInt(), 1);
    auto amr = qxmedia::FromBase64(json.value("content").toString().toStdString());
    ASSERT_TRUE(amr);
    auto wav = qxmedia::AmrToWav(*amr);
    ASSERT_TRUE(wav);
    auto pcm = platform::readPcmWav(
        QByteArray(reinterpret_cast<const char*>(wav->data()), qsizetype(wav->size())));
    ASSERT_TRUE(pcm);
    EXPECT_NEAR(pcm->durationMs(), 800, 25);

    QXVoiceMessageCell* row = LastVoiceRow(*chat);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->bubbleBg->width(), 62);
    EXPECT_EQ(row->voiceDuraionLabel->text(), "1''");
    EXPECT_TRUE(row->wavData.startsWith("caff"));
    driver->settle();
    EXPECT_TRUE(Grab("voice_sent_row.png"));
    ASSERT_TRUE(driver->tap(row->bubbleBg));
    ASSERT_EQ(output.started.size(), 1u);
    EXPECT_NEAR(output.started[0].size(), 12800, 320);
    const QFileInfo file(QXAudioRecord::filePath());
    EXPECT_TRUE(file.absoluteFilePath().startsWith(home.path()));
    EXPECT_EQ(file.fileName(), "tempAC.caf");
}

// Released after 0.1 s (0.4 s recorded): "说话时间太短" centred for 2.5 s, nothing sent.
// Slid off the button the cancel view shows, back on it hides, released off the button
// nothing is sent and the file is gone. Two quick press and release pairs stop once. Refused
// permission records nothing. Then a real recording goes out alone.
TEST_F(Voice, TooShortCancelledTwiceQuickAndRefused) {
    auto chat = OpenVoice();
    const size_t rows = Rows(*chat);
    Hold(*chat, 100);
    driver->release();
    platform::Timers::advance(300);
    driver->settle();
    QWidget* toast = driver->find("说话时间太短");
    ASSERT_TRUE(toast);
    QWidget* box = toast->parentWidget();
    EXPECT_EQ(box->geometry().center().y(), chat->view()->rect().center().y());
    EXPECT_TRUE(Grab("voice_too_short.png"));
    platform::Timers::advance(2499);
    EXPECT_TRUE(driver->isShown("说话时间太短"));
    platform::Timers::advance(1);
    EXPECT_FALSE(driver->isShown("说话时间太短"));
    EXPECT_EQ(Rows(*chat), rows);

    Hold(*chat, 400);
    driver->slideOut();
    EXPECT_TRUE(Control()->recordCancelView->isVisible());
    EXPECT_TRUE(driver->isShown("松开手指，取消发送"));
    EXPECT_TRUE(Grab("voice_recording_cancel.png"));
    driver->slideIn();
    EXPECT_FALSE(Control()->recordCancelView->isVisible());
    EXPECT_TRUE(QFile::exists(QXAudioRecord::filePath()));
    driver->slideOut();
    driver->release();
    EXPECT_FALSE(OverlayShown());
    EXPECT_FALSE(QFile::exists(QXAudioRecord::filePath()));
    EXPECT_TRUE(SwipeOn(*chat));
    platform::Timers::advance(1000);
    EXPECT_EQ(Rows(*chat), rows);

    const int ends = chat->ends;
    Hold(*chat, 60);
    driver->release();
    platform::Timers::advance(100);
    Hold(*chat, 60);
    driver->release();
    platform::Timers::advance(1000);
    driver->settle();
    EXPECT_EQ(chat->ends, ends + 1);
    EXPECT_EQ(Rows(*chat), rows);

    platform::AudioSession::sharedInstance().setRecordPermissionGranted(false);
    const int begins = chat->begins;
    Hold(*chat, 2000);
    EXPECT_FALSE(OverlayShown());
    EXPECT_EQ(chat->begins, begins);
    driver->release();
    platform::Timers::advance(1000);
    EXPECT_EQ(Rows(*chat), rows);
    platform::AudioSession::sharedInstance().setRecordPermissionGranted(true);

    Hold(*chat, 1500);
    driver->release();
    platform::Timers::advance(300);
    ASSERT_TRUE(WaitForVoices(1));
    EXPECT_EQ(Rows(*chat), rows + 1);
}

// Held past the limit: the countdown from 50 s ("10" at 50.1 s, "3", "1" at 59.1 s, "0" on
// the last tick), one send of duration 60 at the limit; the later release sends nothing.
TEST_F(Voice, TheLimitSendsOnceWithSixty) {
    auto chat = OpenVoice();
    Hold(*chat, 49'900);
    EXPECT_FALSE(Control()->escapeTimeLabel->isVisible());
    platform::Timers::advance(200);
    EXPECT_TRUE(Control()->escapeTimeLabel->isVisible());
    EXPECT_EQ(Control()->escapeTimeLabel->text(), "10");
    platform::Timers::advance(7'000);
    EXPECT_EQ(Control()->escapeTimeLabel->text(), "3");
    EXPECT_TRUE(Grab("voice_recording_countdown.png"));
    platform::Timers::advance(2'000);
    EXPECT_EQ(Control()->escapeTimeLabel->text(), "1");
    EXPECT_TRUE(OverlayShown());
    platform::Timers::advance(1'900);
    driver->settle();
    EXPECT_FALSE(OverlayShown());
    EXPECT_TRUE(Control()->isCalled);
    EXPECT_EQ(Control()->escapeTimeLabel->text(), "0");
    const size_t rows = Rows(*chat);
    platform::Timers::advance(1'000);
    driver->release();
    platform::Timers::advance(300);
    driver->settle();
    EXPECT_FALSE(driver->isShown("说话时间太短"));
    EXPECT_EQ(Rows(*chat), rows);
    ASSERT_TRUE(WaitForVoices(1));
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(Voices()[0].content)).object();
    EXPECT_EQ(json.value("duration").toInt(), 60);
    EXPECT_EQ(LastVoiceRow(*chat)->voiceDuraionLabel->text(), "60''");
    EXPECT_EQ(LastVoiceRow(*chat)->bubbleBg->width(), 180);
}

// Stopped by the limit, the recording's end is reported once, at the limit: the finger's later
// release, on the button or away from it, only gives the swipe back.
TEST_F(Voice, TheReleaseAfterTheLimitOnlyGivesTheSwipeBack) {
    auto chat = OpenVoice();
    for (const bool outside : {false, true}) {
        SCOPED_TRACE(outside ? "released outside" : "released inside");
        const int begins = chat->begins;
        const int ends = chat->ends;
        const size_t voices = Voices().size();
        Hold(*chat, 61'000);
        ASSERT_TRUE(Control()->isCalled);
        EXPECT_EQ(chat->begins, begins + 1);
        EXPECT_EQ(chat->ends, ends + 1);
        EXPECT_FALSE(SwipeOn(*chat)); // the finger is still down
        if (outside) {
            ASSERT_TRUE(driver->slideOut());
        }
        ASSERT_TRUE(driver->release());
        platform::Timers::advance(300);
        driver->settle();
        EXPECT_EQ(chat->ends, ends + 1);
        EXPECT_TRUE(SwipeOn(*chat));
        ASSERT_TRUE(WaitForVoices(voices + 1));
    }
    // The next press that ends by a release reports its end again.
    const int ends = chat->ends;
    Hold(*chat, 2'000);
    ASSERT_TRUE(driver->release());
    platform::Timers::advance(300);
    driver->settle();
    EXPECT_EQ(chat->ends, ends + 1);
    EXPECT_TRUE(SwipeOn(*chat));
    EXPECT_TRUE(WaitForVoices(3));
}

// Held to the limit with an input that never started: "说话时间太短" as at a release, no
// row and nothing sent; the later release sends nothing either.
TEST_F(Voice, TheLimitWithoutAnInputIsTooShort) {
    auto chat = OpenVoice();
    const size_t rows = Rows(*chat);
    platform::AudioCaptures::setFactory({});
    Hold(*chat, 61'000);
    EXPECT_FALSE(OverlayShown());
    EXPECT_TRUE(Control()->isCalled);
    EXPECT_TRUE(driver->isShown("说话时间太短"));
    EXPECT_EQ(chat->ends, 1);
    driver->release();
    platform::Timers::advance(300);
    driver->settle();
    EXPECT_EQ(Rows(*chat), rows);
    EXPECT_FALSE(chat->SendingCount());
    EXPECT_TRUE(SwipeOn(*chat));
}

// A recording is cancelled when the app goes to the background, when the screen leaves and
// when a call comes in; nothing is sent and the file is gone. With no audio input the
// press gives "说话时间太短".
TEST_F(Voice, CancelledByTheBackgroundLeavingAndACall) {
    auto chat = OpenVoice();
    const size_t rows = Rows(*chat);
    struct Case {
        const char* what;
        std::function<void()> cancel;
    } cases[] = {
        {"background",
         [] {
             platform::NotificationCenter::defaultCenter().post(
                 "UIApplicationDidEnterBackgroundNotification");
         }},
        {"incoming call",
         [&] {
             auto call = std::make_shared<QXVoipCallMessage>();
             call->fromId = "wang";
             auto m = kittest::WangMessage(2, 900, call);
             m->sentTime = m->receivedTime = platform::Clock::now().toMSecsSinceEpoch();
             std::thread([m] {
                 platform::NotificationCenter::defaultCenter().post(
                     "QXDidReceiveMessageNotification", QVariant::fromValue(m));
             }).join();
             driver->settle();
             EXPECT_NE(nav->presentedViewController(), nullptr) << "the incoming call shows";
         }},
        {"leaving", [&] { nav->pop(false); }},
    };
    for (const Case& c : cases) {
        Hold(*chat, 1500);
        ASSERT_TRUE(OverlayShown()) << c.what;
        c.cancel();
        driver->settle();
        EXPECT_FALSE(OverlayShown()) << c.what;
        EXPECT_FALSE(QFile::exists(QXAudioRecord::filePath())) << c.what;
        EXPECT_TRUE(SwipeOn(*chat)) << c.what;
        driver->release();
        platform::Timers::advance(1000);
        driver->settle();
        EXPECT_FALSE(driver->isShown("说话时间太短")) << c.what;
        if (auto* shown = nav->presentedViewController())
            shown->dismiss(false);
        driver->settle();
    }
    EXPECT_EQ(Rows(*chat), rows); // a call gets no row

    nav->push(chat, false);
    driver->settle();
    platform::AudioCaptures::setFactory({});
    Hold(*chat, 1500);
    driver->release();
    platform::Timers::advance(300);
    driver->settle();
    EXPECT_TRUE(driver->isShown("说话时间太短"));
    EXPECT_EQ(Rows(*chat), rows);
}

namespace {
class VoicePlayback : public Voice {
protected:
    // Received voices A and B (unread), a sent one S, and a received one that does not play.
    void Store() {
        server.AddUser("wang", "王", "");
        Connect(0);
        auto voice = [](QXData data, int64_t seconds) {
            return QXVoiceMessage::messageWithAudio(std::move(data), seconds);
        };
        a = client().insertMessage(1, "wang", "wang", voice(Wav(2000), 2))->messageId;
        b = client().insertMessage(1, "wang", "wang", voice(Wav(1000), 1))->messageId;
        s = client().insertMessage(1, "wang", "me", voice(Wav(3000), 3))->messageId;
        bad = client().insertMessage(1, "wang", "wang", voice({}, 4))->messageId;
        chat = Open<CountingChat>("wang", 1);
    }
    QXVoiceMessageCell* Row(int64_t id) {
        for (auto& cell : chat->conversionDataSource()->chatCellRepository)
            if (cell && cell->messageItem && cell->messageItem->messageId == id)
                return qobject_cast<QXVoiceMessageCell*>(cell.data());
        return nullptr;
    }
    bool Tap(int64_t id) { return Row(id) && driver->tap(Row(id)->bubbleBg); }
    uint64_t StoredStatus(int64_t id) {
        auto all = client().getLatestMessages(1, "wang", 20);
        for (const auto& m : all.value_or(QXMessageList()))
            if (m->messageId == id)
                return m->receivedStatus;
        return 99;
    }
    int64_t a = 0, b = 0, s = 0, bad = 0;
    std::shared_ptr<CountingChat> chat;
};
} // namespace

// One playback for every row: A plays with its frames; B of the same direction only stops
// A; B again plays; a sent voice stops the received one and plays. The first tap removes the
// dot and marks the message listened in the store; data that does not play starts no
// animation but is marked all the same.
TEST_F(VoicePlayback, OnePlaybackForAllRows) {
    Store();
    ASSERT_TRUE(Row(a) && Row(b) && Row(s) && Row(bad));
    EXPECT_TRUE(Row(a)->showsUnreadDot());
    EXPECT_FALSE(Row(s)->showsUnreadDot());
    EXPECT_EQ(Row(a)->playVoiceImage(), "from_voice_play");
    EXPECT_EQ(Row(s)->playVoiceImage(), "to_voice_play");
    EXPECT_TRUE(Grab("voice_rows.png"));

    ASSERT_TRUE(Tap(a));
    ASSERT_EQ(output.started.size(), 1u);
    EXPECT_EQ(output.started[0].size(), 2000 * 16);
    QStringList frames{Row(a)->playVoiceImage()};
    for (int i = 0; i < 4; ++i) {
        platform::Timers::advance(500);
        frames << Row(a)->playVoiceImage();
    }
    EXPECT_EQ(frames, (QStringList{"from_voice_play1", "from_voice_play1", "from_voice_play2",
                                   "from_voice_play3", "from_voice_play0"}));
    EXPECT_FALSE(Row(a)->showsUnreadDot());
    EXPECT_EQ(StoredStatus(a), 2u);
    EXPECT_TRUE(Grab("voice_playing.png"));

    ASSERT_TRUE(Tap(b));
    EXPECT_EQ(output.started.size(), 1u);
    EXPECT_EQ(Row(a)->playVoiceImage(), "from_voice_play3");
    EXPECT_TRUE(Row(b)->showsUnreadDot());
    ASSERT_TRUE(Tap(b));
    ASSERT_EQ(output.started.size(), 2u);
    EXPECT_EQ(output.started[1].size(), 1000 * 16);
    EXPECT_EQ(StoredStatus(b), 2u);

    ASSERT_TRUE(Tap(s));
    ASSERT_EQ(output.started.size(), 3u);
    EXPECT_EQ(Row(b)->playVoiceImage(), "from_voice_play3");
    EXPECT_EQ(Row(s)->playVoiceImage(), "to_voice_play1");
    // Played to its end: the icon rests, and a tap on any voice plays again.
    output.finish();
    driver->settle();
    EXPECT_EQ(Row(s)->playVoiceImage(), "to_voice_play3");
    EXPECT_EQ(VoicePlaybackState::shared().lastOwner, -1);
    ASSERT_TRUE(Tap(a));
    EXPECT_EQ(output.started.size(), 4u);
    ASSERT_TRUE(Tap(a)); // the playing one: stops
    EXPECT_EQ(Row(a)->playVoiceImage(), "from_voice_play3");

    ASSERT_TRUE(Tap(bad));
    EXPECT_EQ(output.started.size(), 4u);
    EXPECT_EQ(Row(bad)->playVoiceImage(), "from_voice_play");
    platform::Timers::advance(1000);
    EXPECT_EQ(Row(bad)->playVoiceImage(), "from_voice_play");
    EXPECT_FALSE(Row(bad)->showsUnreadDot());
    EXPECT_EQ(StoredStatus(bad), 2u);
}

// The background, the stop notification, and deleting the playing voice through its menu
// each stop the playback; the deleted row goes.
TEST_F(VoicePlayback, TheBackgroundTheStopNoticeAndDeletingStopIt) {
    Store();
    struct Case {
        const char* what;
        std::function<void()> stop;
    } cases[] = {
        {"background",
         [] {
             platform::NotificationCenter::defaultCenter().post(
                 "UIApplicationDidEnterBackgroundNotification");
         }},
        {"stop notice",
         [] {
             platform::NotificationCenter::defaultCenter().post(
                 "KNotificationConcersationCellReceiveStopPalyNotification");
         }},
        {"delete",
         [&] {
             ASSERT_TRUE(driver->longPress(Row(a)->bubbleBg));
             ASSERT_TRUE(driver->tapMenuItem("删除"));
         }},
    };
    for (const Case& c : cases) {
        const int stops = output.stops;
        if (VoicePlaybackState::shared().lastOwner == 0) {
            ASSERT_TRUE(Tap(a)); // a notice leaves the direction: this tap only clears it
        }
        ASSERT_TRUE(Tap(a)) << c.what;
        ASSERT_TRUE(VoicePlaybackState::shared().playbackActive) << c.what;
        c.stop();
        driver->settle();
        EXPECT_FALSE(VoicePlaybackState::shared().playbackActive) << c.what;
        EXPECT_GT(output.stops, stops) << c.what;
        if (Row(a)) {
            const QString still = Row(a)->playVoiceImage();
            platform::Timers::advance(1000);
            EXPECT_EQ(Row(a)->playVoiceImage(), still) << c.what;
            EXPECT_EQ(still, "from_voice_play3") << c.what;
        }
    }
    EXPECT_FALSE(Row(a));
}

// Widths for 0, 7 and 60 s; a peer's 10,000 s or a negative length keep the bubble within
// 60 to 180 while the label shows the number sent. A received voice in a group: content
// height 59 and a nickname at least 150 wide.
TEST_F(Voice, WidthsAndTheGroupLayout) {
    struct Case {
        int64_t seconds;
        int width;
        const char* label;
    } cases[] = {{0, 60, "0''"},
                 {7, 74, "7''"},
                 {60, 180, "60''"},
                 {10000, 180, "10000''"},
                 {-5, 60, "-5''"}};
    for (const Case& c : cases)
        for (int direction : {1, 2}) {
            QXVoiceMessageCell row(QStringLiteral("voice"), direction == 1);
            row.configWithMessage(kittest::WangMessage(
                direction, 1, QXVoiceMessage::messageWithAudio(std::nullopt, c.seconds)));
            EXPECT_EQ(row.bubbleBg->width(), c.width) << c.seconds;
            EXPECT_EQ(row.bubbleBg->height(), 36);
            EXPECT_EQ(row.voiceDuraionLabel->text(), c.label);
            EXPECT_GE(row.bubbleBg->x(), 0) << c.seconds;
        }
    auto m = kittest::WangMessage(2, 1, QXVoiceMessage::messageWithAudio(std::nullopt, 3));
    m->conversationType = 3;
    QXVoiceMessageCell row(QStringLiteral("voice"), false);
    row.configWithMessage(m);
    EXPECT_EQ(row.messageContentView->height(), 79);
    EXPECT_EQ(row.bubbleBg->y(), 33);
    EXPECT_EQ(row.nicknameLabel->width(), 150);
}

// The recorder's own playback of a buffer: a second play stops the first, stop and the end
// report 1, data that does not play reports 2; the length of WAV and CAF data is rounded to
// whole seconds.
TEST_F(Voice, TheRecordersPlaybackAndLengths) {
    struct Statuses : QXAudioRecordDelegate {
        std::vector<int> seen;
        void RecordStatus(int status) override { seen.push_back(status); }
    } statuses;
    auto record = std::make_shared<QXAudioRecord>();
    record->delegate = &statuses;
    const QXData wav = Wav(1400);
    const QByteArray data(reinterpret_cast<const char*>(wav.data()), qsizetype(wav.size()));
    record->play(data);
    EXPECT_EQ(output.started.size(), 1u);
    record->play(data);
    EXPECT_EQ(output.started.size(), 1u);
    EXPECT_EQ(output.stops, 1);
    record->play(data);
    ASSERT_EQ(output.started.size(), 2u);
    output.finish();
    platform::Timers::advance(0);
    QCoreApplication::processEvents();
    record->play(data);
    record->stopPlay();
    record->play(QByteArray("not audio"));
    EXPECT_EQ(statuses.seen, (std::vector<int>{1, 1, 2}));

    EXPECT_EQ(QXAudioRecord::getAudioDuration(data), 1);
    const QXData longer = Wav(1500);
    EXPECT_EQ(QXAudioRecord::getAudioDuration(QByteArray(
                  reinterpret_cast<const char*>(longer.data()), qsizetype(longer.size()))),
              2);
    EXPECT_EQ(QXAudioRecord::getAudioDuration(platform::AudioRecorder::cafHeader(16000) +
                                              QByteArray(16000, '\0')),
              1);
    EXPECT_EQ(QXAudioRecord::getAudioDuration(QByteArray()), 0);
}
