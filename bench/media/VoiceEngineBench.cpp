// Audio frames per second through the voice engine, against the codec alone in the same run:
//   - engine: A to B on loopback, fake devices unpaced (the test's microphone keeps at most
//     64 frames waiting at A), B's jitter target at its minimum; frames B played, per second;
//   - codec: Opus encoding and decoding of the same 20 ms frames, with the engine's settings.
// Real time needs 50 frames per second; the target is a ratio of at least 0.5.
// One figure per line: "name value target". A codec that fails a frame, or an engine that
// refuses a link step, does not start its microphone or stops taking frames, fails the run.
#include "../BenchFigures.h"
#include "AudioCapture.h"
#include "AudioStream.h"
#include "VoiceEngine.h"
#include "VoicePacket.h"

#include <QCoreApplication>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <netinet/in.h>
#include <numbers>
#include <opus.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using platform::media::kVoiceFrameSamples;
using platform::media::kVoiceSampleRate;
constexpr int kFrames = 3000;
constexpr int kTrials = 5;
// How long the engine may go without starting its microphone or taking a frame: it takes
// thousands a second.
constexpr auto kStall = std::chrono::seconds(10);

std::vector<std::vector<int16_t>> toneFrames() {
    std::vector<std::vector<int16_t>> frames(kFrames, std::vector<int16_t>(kVoiceFrameSamples));
    long n = 0;
    for (auto& f : frames)
        for (auto& s : f)
            s = int16_t(8000 *
                        std::sin(2 * std::numbers::pi * 440 * double(n++) / kVoiceSampleRate));
    return frames;
}

double codecAlone(const std::vector<std::vector<int16_t>>& frames) {
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(kVoiceSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    OpusDecoder* dec = opus_decoder_create(kVoiceSampleRate, 1, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(platform::media::kVoiceBitrate));
    opus_encoder_ctl(enc, OPUS_SET_DTX(1));
    uint8_t packet[platform::media::kVoiceMaxPayload];
    std::vector<int16_t> pcm(1920);
    long decoded = 0;
    const auto start = Clock::now();
    for (const auto& f : frames) {
        const int n = opus_encode(enc, f.data(), kVoiceFrameSamples, packet, sizeof packet);
        decoded += opus_decode(dec, packet, n, pcm.data(), int(pcm.size()), 0);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
    // Every frame decoded whole, or the baseline measured failures.
    if (decoded != long(frames.size()) * kVoiceFrameSamples)
        bench::failed("the codec alone decoded " + std::to_string(decoded) + " samples of " +
                      std::to_string(frames.size() * size_t(kVoiceFrameSamples)));
    return double(frames.size()) / seconds;
}

uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Counts what it is given and nothing else, so the figure is the engine's.
class CountingSpeaker : public platform::AudioStreamOutput {
public:
    bool start(int) override { return true; }
    void write(std::span<const int16_t>) override {}
    void stop() override {}
};

struct Side {
    platform::FakeAudioCapture mic;
    platform::media::VoiceEngine engine{platform::media::VoiceEngine::Devices{
        [this] { return mic.lend(); }, [] { return std::make_unique<CountingSpeaker>(); }}};

    // False when the engine refused a step.
    bool link(uint16_t local, uint16_t remote) {
        platform::media::EngineConfig config;
        engine.setJitterTarget(1);
        const bool linked =
            engine.start(config) == 0 && engine.createLocalChannel(1) == 0 &&
            engine.selectSendCodec(1, platform::media::kVoiceCodecIndex) == 0 &&
            engine.startTransport("127.0.0.1", local, "127.0.0.1", remote, nullptr, nullptr) == 0 &&
            engine.createRemoteChannel(1) == 0 && engine.startReceiving(1) == 0 &&
            engine.startSending(1) == 0;
        if (!linked)
            return false;
        const auto deadline = Clock::now() + kStall;
        while (!mic.running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return mic.running();
    }
};

struct EngineRun {
    double framesPerSecond;
    uint64_t concealed;
};

EngineRun throughEngine(const std::vector<std::vector<int16_t>>& frames) {
    Side a, b;
    const uint16_t pa = freePort(), pb = freePort();
    if (!a.link(pa, pb) || !b.link(pb, pa)) {
        bench::failed("an engine refused a link step or did not start its microphone");
        return {0, 0};
    }
    const auto start = Clock::now();
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto deadline = Clock::now() + kStall;
        while (i - a.engine.stats().framesEncoded > 64) {
            if (Clock::now() > deadline) {
                bench::failed("the engine stopped taking frames after " +
                              std::to_string(a.engine.stats().framesEncoded));
                return {0, 0};
            }
            std::this_thread::yield();
        }
        a.mic.deliver(frames[i]);
    }
    // Until B played every frame, or stopped receiving for a moment (a lost last frame).
    uint64_t played = 0;
    auto lastChange = Clock::now();
    while (played < frames.size() && Clock::now() - lastChange < std::chrono::milliseconds(500)) {
        const uint64_t now = b.engine.stats().framesPlayed;
        if (now != played) {
            played = now;
            lastChange = Clock::now();
        }
        std::this_thread::yield();
    }
    const double seconds = std::chrono::duration<double>(lastChange - start).count();
    const auto stats = b.engine.stats();
    return {double(stats.framesPlayed - stats.framesConcealed) / seconds, stats.framesConcealed};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto frames = toneFrames();
    std::vector<double> codec, engine;
    uint64_t concealed = 0;
    for (int t = 0; t < kTrials && bench::failures() == 0; ++t) {
        codec.push_back(codecAlone(frames));
        const auto run = throughEngine(frames);
        engine.push_back(run.framesPerSecond);
        concealed += run.concealed;
    }
    if (bench::failures() > 0)
        return bench::status();
    std::sort(codec.begin(), codec.end());
    std::sort(engine.begin(), engine.end());
    const double c = codec[kTrials / 2], e = engine[kTrials / 2];
    bench::figure("voice_codec_alone_frames_per_s", c, "-", 0);
    bench::figure("voice_engine_frames_per_s", e, "-", 0);
    bench::figure("voice_engine_concealed_frames", double(concealed), "-", 0);
    bench::figure("voice_engine_vs_codec_ratio", e / c, ">=0.5");
    return e / c >= 0.5 ? bench::status() : 1;
}
