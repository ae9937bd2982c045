// Voice conversion figures, against opencore-amr called directly in the same run:
//   - 10 s of 8 kHz voice to AMR and back through AmrDataConverter, in times real time;
//   - the same samples through the codec's encoder and decoder in a bare loop (frames in,
//     frames out, nothing else), in times real time;
//   - voice_ratio: converter speed / direct speed (target: at least 0.98).
// Times are the thread's CPU time. Each side runs kTrials times, interleaved, and the best
// trial counts: many short trials, so that a stretch of interference from other work on the
// machine spoils a few trials of both sides rather than the best of one.
// One figure per line: "name value target".
#include "../BenchFigures.h"
#include "../SpeechLikePcm.h"
#include "AmrDataConverter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

// Only this file of the bench sees the codec's headers.
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

namespace {

// The thread's own CPU time: on a machine shared with other work, wall time also counts the
// moments another process held the CPU, and that lands on whichever side it happens to hit.
// Both sides run on this one thread, so its CPU time is the cost of each.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return time_point(duration(int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec));
    }
};
constexpr int kSeconds = 10;
constexpr int kSampleRate = 8000;
constexpr int kTrials = 61;

std::vector<short> voice() {
    return speechLikePcm(kSeconds, kSampleRate);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The bare codec: every frame encoded, then every frame decoded.
size_t direct(const std::vector<short>& samples, std::vector<short>& out) {
    void* encoder = Encoder_Interface_init(0);
    std::vector<unsigned char> amr;
    amr.reserve(samples.size() / 160 * 32);
    short frame[160];
    unsigned char packet[32];
    for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
        std::copy_n(samples.data() + at, 160, frame); // the encoder overwrites its input
        const int n = Encoder_Interface_Encode(encoder, MR122, frame, packet, 0);
        amr.insert(amr.end(), packet, packet + n);
    }
    Encoder_Interface_exit(encoder);
    void* decoder = Decoder_Interface_init();
    out.resize(amr.size() / 32 * 160);
    for (size_t f = 0; f * 32 < amr.size(); ++f) {
        Decoder_Interface_Decode(decoder, amr.data() + f * 32, out.data() + f * 160, 0);
    }
    Decoder_Interface_exit(decoder);
    return amr.size();
}

} // namespace

int main() {
    const std::vector<short> samples = voice();
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    const std::span<const uint8_t> pcm(bytes, samples.size() * sizeof(short));
    const auto& converter = AmrDataConverter::shareAmrDataConverter();

    double bestConverter = 1e9;
    double bestDirect = 1e9;
    size_t converterBytes = 0;
    size_t directBytes = 0;
    std::vector<short> directOut;
    auto runConverter = [&] {
        const auto start = Clock::now();
        const auto amr = converter.EncodeWAVEToAMR(pcm, 1, 16);
        if (!amr)
            return false;
        const auto wav = converter.DecodeAMRToWAVE(*amr);
        bestConverter = std::min(bestConverter, seconds(Clock::now() - start));
        converterBytes = amr->size() - 6;
        return wav && wav->size() == 48 + pcm.size();
    };
    auto runDirect = [&] {
        const auto start = Clock::now();
        directBytes = direct(samples, directOut);
        bestDirect = std::min(bestDirect, seconds(Clock::now() - start));
    };
    // The order alternates, so neither side always runs on a warmer cache.
    for (int trial = 0; trial < kTrials; ++trial) {
        if (trial % 2) {
            runDirect();
        }
        if (!runConverter()) {
            std::fprintf(stderr, "voice bench: the round trip lost samples\n");
            return 1;
        }
        if (trial % 2 == 0) {
            runDirect();
        }
    }
    if (converterBytes != directBytes) {
        std::fprintf(stderr, "voice bench: the two paths encoded different amounts\n");
        return 1;
    }
    bench::figure("voice_converter_x_realtime", kSeconds / bestConverter, "-", 1);
    bench::figure("voice_direct_x_realtime", kSeconds / bestDirect, "-", 1);
    bench::figure("voice_ratio", bestDirect / bestConverter, ">=0.98");
    return bench::status();
}
