// Recorded voice: raw PCM, WAV and Core Audio files in every layout. The chunk walks stay
// inside the data, and the output is the magic plus whole 12.2 kbit/s frames.
#include "AmrDataConverter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the layout; the rest is the recording.
    const int channel = (data[0] & 1) ? 2 : 1;
    const int bits = (data[0] & 2) ? 8 : 16;
    const std::span<const uint8_t> input(data + 1, size - 1);
    const auto pcm = AmrDataConverter::describePcm(input, channel, bits);
    if (pcm && (pcm->offset > input.size() || pcm->length > input.size() - pcm->offset)) {
        abort();
    }
    const auto amr =
        AmrDataConverter::shareAmrDataConverter().EncodeWAVEToAMR(input, channel, bits);
    if (amr && (amr->size() < 6 || (amr->size() - 6) % 32 != 0)) {
        abort();
    }
    if (amr && !pcm) {
        abort();
    }
    return 0;
}
