// A 60-second voice note through the recorder path, against opencore-amr encoding the same
// samples directly, in the same run:
//   - subject: a fake input hands over 60 s of 8 kHz speech-like PCM in 20 ms buffers as fast
//     as they are taken, with the level read after each (the overlay's ticks); the CAF file
//     written as it goes, read back at the stop, and the voice content's JSON made from it
//     (AMR through AmrDataConverter, then base64);
//   - baseline: the codec's encoder over the same 480,000 samples, each frame copied in as
//     the converter must (the encoder overwrites its input);
//   - voice_record_ratio: subject time / baseline time (target: at most 1.15);
//   - voice_record_converter_only_ratio: AmrDataConverter alone over the recorded file /
//     baseline time, for what the recorder path adds beyond the conversion.
// Each side runs kTrials times, the two back to back in every trial with the one that goes
// first alternating, and a ratio is the median of the trials' own ratios: a slow phase of
// the machine then slows both sides of the trials it lands on, where the best trial of each
// side could come from different phases. The CAF's sample
// bytes (960,000) and the AMR size (96,006 bytes at 12.2 kbit/s) are printed as a check.
// One figure per line: "name value".
#include "../BenchFigures.h"
#include "../SpeechLikePcm.h"
#include "Allocator.h"
#include "AudioCapture.h"
#include "AudioRecorder.h"
#include "Dispatch.h"
#include "QXAudioRecord.h"
#include "QXContentMedia.h"
#include "QXMediaMessages.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <opencore-amrnb/interf_enc.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSeconds = 60;
constexpr int kSampleRate = 8000;
constexpr int kBuffer = 160; // 20 ms
constexpr int kTrials = 15;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

size_t direct(const std::vector<int16_t>& samples) {
    void* encoder = Encoder_Interface_init(0);
    std::vector<unsigned char> amr;
    amr.reserve(samples.size() / 160 * 32 + 6);
    short frame[160];
    unsigned char packet[32];
    for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
        std::copy_n(samples.data() + at, 160, frame);
        const int n = Encoder_Interface_Encode(encoder, MR122, frame, packet, 0);
        amr.insert(amr.end(), packet, packet + n);
    }
    Encoder_Interface_exit(encoder);
    return amr.size() + 6; // with the "#!AMR\n" magic the converter writes
}

struct Recorded {
    qsizetype sampleBytes = 0;
    double level = 0;
    QByteArray caf;
    QByteArray json; // the voice content, as a message carries it
};

// What the user's path does: record, stop, and make the voice content.
Recorded recordPath(const std::vector<int16_t>& samples) {
    platform::FakeAudioCapture* input = nullptr;
    platform::AudioCaptures::setFactory([&input] {
        auto made = std::make_unique<platform::FakeAudioCapture>();
        input = made.get();
        return made;
    });
    auto record = std::make_shared<QXAudioRecord>();
    record->startRecord();
    Recorded out;
    for (size_t at = 0; at + kBuffer <= samples.size(); at += kBuffer) {
        input->deliver(std::span<const int16_t>(samples.data() + at, kBuffer));
        out.level += record->updateMeters();
    }
    const QByteArray bytes = record->stopRecord();
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.constData());
    auto voice =
        QXVoiceMessage::messageWithAudio(QXData(begin, begin + bytes.size()), record->audioLength);
    const auto json = voice->encode();
    platform::AudioCaptures::setFactory({});
    out.sampleBytes = bytes.size() - platform::AudioRecorder::cafHeader(0).size();
    out.caf = bytes;
    if (json)
        out.json = QByteArray(reinterpret_cast<const char*>(json->data()), qsizetype(json->size()));
    return out;
}

// The AMR bytes inside the voice content: the bench's own check, done outside the timing.
size_t amrBytesOf(const QByteArray& json) {
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    return size_t(QByteArray::fromBase64(object.value("content").toString().toLatin1()).size());
}

} // namespace

int main(int argc, char** argv) {
    platform::configureAllocator(); // as the client's main does
    platform::configureEventLoop();
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("KUVO_HOME", home.path().toUtf8());
    const std::vector<int16_t> samples = speechLikePcm(kSeconds, kSampleRate);

    std::vector<double> subjectTimes, directTimes, ratios, converterRatios;
    Recorded recorded;
    size_t directBytes = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        double directTime = 0;
        auto runDirect = [&] {
            const auto start = Clock::now();
            directBytes = direct(samples);
            directTime = seconds(Clock::now() - start);
        };
        if (trial % 2)
            runDirect();
        const auto start = Clock::now();
        recorded = recordPath(samples);
        const double subjectTime = seconds(Clock::now() - start);
        if (trial % 2 == 0)
            runDirect();
        // The converter alone over the recorded file: what the path adds beyond it.
        const auto* caf = reinterpret_cast<const uint8_t*>(recorded.caf.constData());
        const auto converterStart = Clock::now();
        const auto amr =
            qxmedia::WavToAmr(std::span<const uint8_t>(caf, size_t(recorded.caf.size())));
        const double converterTime = seconds(Clock::now() - converterStart);
        if (!amr)
            return 1;
        subjectTimes.push_back(subjectTime);
        directTimes.push_back(directTime);
        ratios.push_back(subjectTime / directTime);
        converterRatios.push_back(converterTime / directTime);
    }
    const size_t amrBytes = amrBytesOf(recorded.json);
    if (amrBytes != directBytes) {
        std::fprintf(stderr, "voice record bench: the recorder path encoded %zu bytes, not %zu\n",
                     amrBytes, directBytes);
        return 1;
    }
    bench::figure("voice_record_caf_sample_bytes", double(recorded.sampleBytes), "-", 0);
    bench::figure("voice_record_amr_bytes", double(amrBytes), "-", 0);
    bench::figure("voice_record_ms", median(subjectTimes) * 1000, "-", 1);
    bench::figure("voice_record_direct_ms", median(directTimes) * 1000, "-", 1);
    bench::figure("voice_record_converter_only_ratio", median(converterRatios), "info", 3);
    bench::figure("voice_record_ratio", median(ratios), "<=1.15", 3);
    return bench::status();
}
