// Recording a voice: the recorder's file as it stands during and after a recording, the
// player reading it back, the tone input on the layer's clock, the permission stand-in; and
// what a talk button needs of the layer: a button's finger events with the grown frame, the
// driver's press, slide and release, and a centred toast of its own length.
#include "AudioPlayer.h"
#include "AudioRecorder.h"
#include "AudioSession.h"
#include "Controls.h"
#include "Overlays.h"
#include "UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstring>

using namespace platform;

namespace {

struct Chunk {
    QByteArray type;
    qint64 offset; // of its content
    qint64 size;
};

// The chunks of a CAF file in order; a size running past the end stops the walk.
std::vector<Chunk> ChunksOf(const QByteArray& file) {
    std::vector<Chunk> chunks;
    qint64 at = 8;
    while (at + 12 <= file.size()) {
        const qint64 size = qFromBigEndian<qint64>(file.constData() + at + 4);
        chunks.push_back({file.mid(at, 4), at + 12, size});
        if (size < 0 || at + 12 + size > file.size())
            break;
        at += 12 + size;
    }
    return chunks;
}

class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        Timers::setManual(true);
        AudioCaptures::setFactory([this] {
            auto tone = std::make_unique<ToneAudioCapture>(level);
            lastTone = tone.get();
            return tone;
        });
    }
    void TearDown() override {
        AudioCaptures::setFactory({});
        Timers::advance(0);
        Timers::setManual(false);
    }
    QString Path() const { return dir.filePath("sub/tempAC.caf"); }
    static QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    double level = 0.5;
    ToneAudioCapture* lastTone = nullptr;
};

} // namespace

// The layout a reader walks in order: "caff" 1, "desc" of 8 kHz mono 16-bit little-endian
// integer PCM, a "free" chunk, then "data" with its edit count and every sample up to the
// stop; each size exact and non-zero, also when the file held a longer recording before.
TEST_F(Recording, TheFileHoldsEverySampleWithExactSizesAfterTheStop) {
    {
        AudioRecorder longer(Path());
        ASSERT_TRUE(longer.prepareToRecord() && longer.record());
        Timers::advance(2000);
        longer.stop();
    }
    AudioRecorder recorder(Path());
    recorder.setMeteringEnabled(true);
    ASSERT_TRUE(recorder.prepareToRecord());
    ASSERT_TRUE(recorder.record());
    EXPECT_EQ(QFileInfo(Path()).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    EXPECT_EQ(QFileInfo(dir.filePath("sub")).permissions() & 0x0077, 0);
    Timers::advance(500);
    EXPECT_DOUBLE_EQ(recorder.currentTime(), 0.5);
    recorder.updateMeters();
    // A square wave's level: 20 log10(0.5).
    EXPECT_NEAR(recorder.averagePower(0), -6.02, 0.01);

    {
        Timers::advance(300);
        recorder.stop();
        Timers::advance(200); // nothing more after the stop
        const qint64 samples = 6400;
        const QByteArray file = Read(Path());
        ASSERT_GE(file.size(), 8);
        EXPECT_EQ(file.left(4), "caff");
        EXPECT_EQ(qFromBigEndian<quint16>(file.constData() + 4), 1);
        const auto chunks = ChunksOf(file);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "desc");
        EXPECT_EQ(chunks[0].size, 32);
        EXPECT_EQ(chunks[1].type, "free");
        EXPECT_GT(chunks[1].size, 0);
        EXPECT_EQ(chunks[2].type, "data");
        EXPECT_EQ(chunks[2].size, 4 + 2 * samples);
        EXPECT_EQ(chunks[2].offset + chunks[2].size, file.size());
        const char* desc = file.constData() + chunks[0].offset;
        double rate;
        const quint64 bits = qFromBigEndian<quint64>(desc);
        std::memcpy(&rate, &bits, sizeof rate);
        EXPECT_EQ(rate, 8000.0);
        EXPECT_EQ(QByteArray(desc + 8, 4), "lpcm");
        EXPECT_EQ(qFromBigEndian<quint32>(desc + 12), 2u); // integer, little-endian
        EXPECT_EQ(qFromBigEndian<quint32>(desc + 24), 1u);
        EXPECT_EQ(qFromBigEndian<quint32>(desc + 28), 16u);
        // The samples, little-endian, after the edit count.
        const qint16 first = qFromLittleEndian<qint16>(file.constData() + chunks[2].offset + 4);
        EXPECT_EQ(first, 16384);

        // The player reads it as it reads a WAV.
        auto pcm = readPcmCaf(file);
        ASSERT_TRUE(pcm);
        EXPECT_EQ(pcm->sampleRate, 8000);
        EXPECT_EQ(pcm->channels, 1);
        EXPECT_EQ(pcm->samples.size(), 2 * samples);
        EXPECT_TRUE(AudioPlayer::withData(file));
    }
    EXPECT_TRUE(recorder.deleteRecording());
    EXPECT_FALSE(QFile::exists(Path()));
}

// Without an input the recorder records nothing; a damaged CAF does not play.
TEST_F(Recording, NoInputAndDamagedFiles) {
    AudioCaptures::setFactory({});
    AudioRecorder recorder(Path());
    ASSERT_TRUE(recorder.prepareToRecord());
    EXPECT_FALSE(recorder.record());
    EXPECT_FALSE(recorder.isRecording());

    const QByteArray good = AudioRecorder::cafHeader(4) + QByteArray("\x01\x00\x02\x00", 4);
    ASSERT_TRUE(readPcmCaf(good));
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"cut in the desc chunk", good.left(30)},
        {"version 2", QByteArray(good).replace(4, 2, QByteArray("\x00\x02", 2))},
        {"floating point", QByteArray(good).replace(8 + 12 + 12, 4, QByteArray("\0\0\0\x03", 4))},
        {"not caff", QByteArray(good).replace(0, 4, "riff")},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(readPcmCaf(c.bytes)) << c.what;
    // A data chunk longer than the file holds what arrived.
    auto cut = readPcmCaf(AudioRecorder::cafHeader(400) + QByteArray(6, '\1'));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->samples.size(), 6);
}

TEST(RecordPermission, GrantedUnlessATestRefuses) {
    auto& session = AudioSession::sharedInstance();
    std::vector<bool> answers;
    session.requestRecordPermission([&](bool granted) { answers.push_back(granted); });
    session.setRecordPermissionGranted(false);
    session.requestRecordPermission([&](bool granted) { answers.push_back(granted); });
    session.reset();
    session.requestRecordPermission([&](bool granted) { answers.push_back(granted); });
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));
}

namespace {
struct FingerLog {
    QStringList events;
    void attach(Button* b) {
        QObject::connect(b, &Button::touchDown, [this] { events << "down"; });
        QObject::connect(b, &Button::touchUpInside, [this] { events << "upInside"; });
        QObject::connect(b, &Button::touchUpOutside, [this] { events << "upOutside"; });
        QObject::connect(b, &Button::touchDragExit, [this] { events << "exit"; });
        QObject::connect(b, &Button::touchDragEnter, [this] { events << "enter"; });
    }
};
} // namespace

class TalkButton : public UiTest {};

// The finger's events: the frame grown by 70 points decides inside and outside, exit and
// enter come once per crossing; an exclusive button held keeps other controls from a press.
TEST_F(TalkButton, FingerEventsFollowTheGrownFrame) {
    auto screen = std::make_shared<ViewController>();
    window->setRootViewController(screen);
    auto* talk = new Button(QStringLiteral("按住"), screen->view());
    talk->setTitle(QStringLiteral("松开"), Button::Highlighted);
    talk->setGeometry(40, 600, 300, 40);
    talk->setExclusiveTouch(true);
    talk->show();
    auto* other = new Button(QStringLiteral("其他"), screen->view());
    other->setGeometry(40, 100, 100, 40);
    other->show();
    FingerLog log;
    log.attach(talk);
    int otherClicks = 0;
    QObject::connect(other, &QAbstractButton::clicked, [&] { ++otherClicks; });

    struct Case {
        QPoint slideTo; // from the centre; none when the finger stays
        QStringList events;
    } cases[] = {
        {QPoint(0, 0), {"down", "upInside"}},
        {QPoint(0, -60), {"down", "upInside"}}, // 40 above the top: still within 70
        {QPoint(0, -120), {"down", "exit", "upOutside"}},
    };
    for (const Case& c : cases) {
        log.events.clear();
        ASSERT_TRUE(driver->press(talk));
        EXPECT_EQ(talk->currentTitle(), "松开");
        driver->slide(c.slideTo);
        driver->release();
        EXPECT_EQ(log.events, c.events) << c.slideTo.y();
    }

    log.events.clear();
    ASSERT_TRUE(driver->press(talk));
    driver->slideOut();
    EXPECT_NE(talk->currentTitle(), "松开");
    driver->slideIn();
    EXPECT_EQ(talk->currentTitle(), "松开");
    driver->slideOut();
    // A second finger on another control while the talk button is held goes nowhere.
    QTest::mouseClick(other, Qt::LeftButton);
    driver->release();
    EXPECT_EQ(log.events, (QStringList{"down", "exit", "enter", "exit", "upOutside"}));
    EXPECT_EQ(otherClicks, 0);
    driver->tap(other);
    EXPECT_EQ(otherClicks, 1);
}

// A toast of its own length, centred on its view when asked; the default stays 70 below.
TEST_F(TalkButton, AToastTakesADurationAndTheCentre) {
    Timers::setManual(true);
    auto screen = std::make_shared<ViewController>();
    window->setRootViewController(screen);
    QWidget* view = screen->view();
    QWidget* centred = Toast::show(view, QStringLiteral("太短"), 2500, QStringLiteral("center"));
    QWidget* plain = Toast::show(view, QStringLiteral("默认"));
    ASSERT_TRUE(centred && plain);
    QPointer<QWidget> a(centred), b(plain);
    EXPECT_EQ(centred->geometry().center().y(), view->rect().center().y());
    EXPECT_EQ(plain->geometry().center().y(), view->rect().center().y() + 70);
    Timers::advance(Toast::kMilliseconds);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    Timers::advance(2500 - Toast::kMilliseconds);
    EXPECT_FALSE(a);
    Timers::setManual(false);
}
