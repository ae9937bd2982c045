/*
 * Checks that the bundled ring tones reach the audio output unchanged, loop, and decode to a
 * plausible length. A fake output stands in for the sound device and records into a log owned by
 * the test, which ends a playback by calling the stored callback. Decoding is measured separately,
 * through Qt Multimedia.
 */
#include "AudioPlayer.h"

#include <QAudioDecoder>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

struct RingToneOutputLog {
    int starts = 0;
    QByteArray encoded;
    // Ends the current playback when called, as a device would on running out of sound.
    std::function<void()> finish;
};

class RingToneOutput : public platform::AudioOutput {
public:
    explicit RingToneOutput(RingToneOutputLog* log) : log_(log) {}
    bool start(const platform::PcmAudio& audio, double, std::function<void()> finished) override {
        ++log_->starts;
        log_->encoded = audio.encoded;
        log_->finish = std::move(finished);
        return true;
    }
    void stop() override {}
    void setVolume(double) override {}

private:
    // Borrowed: the log must outlive the output.
    RingToneOutputLog* log_;
};

// Milliseconds of sound the file decodes to through Qt Multimedia; -1 on a decoding error.
qint64 ringToneDecodedMs(const QString& path) {
    QAudioDecoder decoder;
    decoder.setSource(QUrl::fromLocalFile(path));
    // Summed in microseconds and divided once at the end, so buffers lose nothing to rounding.
    qint64 us = 0;
    bool done = false, failed = false;
    QObject::connect(&decoder, &QAudioDecoder::bufferReady,
                     [&] { us += decoder.read().duration(); });
    QObject::connect(&decoder, &QAudioDecoder::finished, [&] { done = true; });
    QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error),
                     [&] { failed = true; });
    decoder.start();
    QElapsedTimer bound;
    bound.start();
    // The decoder reports through the event loop, so events are pumped here; after 20 seconds the
    // total so far is returned.
    while (!done && !failed && bound.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return failed ? -1 : us / 1000;
}

TEST(RingToneTest, BundledTonesDecodeAndLoopThroughThePlayer) {
    RingToneOutputLog log;
    platform::AudioOutputs::setFactory([&] { return std::make_unique<RingToneOutput>(&log); });
    for (const char* name : {"voip_calling_ring.mp3", "voip_call.mp3"}) {
        SCOPED_TRACE(name);
        const QString path = QStringLiteral(KUVO_TEST_KIT_BUNDLE "/voip/") + name;
        QString error;
        auto player = platform::AudioPlayer::withContentsOfFile(path, &error);
        ASSERT_TRUE(player) << error.toStdString();
        player->setNumberOfLoops(-1);
        // Clears the previous tone's count and callback, so the checks below see this player
        // alone.
        log = {};
        ASSERT_TRUE(player->play());
        ASSERT_TRUE(log.finish);
        log.finish();
        // One start comes from play, the second from the loop after the first playback ended.
        EXPECT_EQ(log.starts, 2);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(log.encoded, file.readAll());
        player->stop();
        // Real MP3 that the selected backend plays: a few seconds of sound.
        const qint64 ms = ringToneDecodedMs(path);
        EXPECT_GT(ms, 3000);
        EXPECT_LT(ms, 10000);
    }
    // The factory captures the local log by reference, so it is removed before the test returns.
    platform::AudioOutputs::setFactory({});
    // Bytes that are neither WAV nor MP3 make no player.
    EXPECT_FALSE(platform::AudioPlayer::withData(QByteArray("\xff\x00garbage", 9)));
}

} // namespace
