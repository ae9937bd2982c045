// Received voice: AMR files and 3GP files holding AMR. Whatever their sizes say, nothing is
// read past the data, and a WAV result always matches its own header.
#include "AmrDataConverter.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t little32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    const auto unwrapped = AmrDataConverter::unwrapThreeGP(input);
    if (unwrapped && (unwrapped->size() < 6 || unwrapped->size() - 6 > size)) {
        abort();
    }
    const auto wav = AmrDataConverter::shareAmrDataConverter().DecodeAMRToWAVE(input);
    if (!wav) {
        return 0;
    }
    // A result is always a WAV: never the input handed back.
    if (wav->size() < 48 + 320 || std::memcmp(wav->data(), "RIFF", 4) != 0 ||
        (wav->size() - 48) % 320 != 0 ||
        (wav->size() - 48) / 320 > AmrDataConverter::kMaxDecodedFrames ||
        little32(wav->data() + 44) != wav->size() - 48 ||
        little32(wav->data() + 4) != wav->size() - 8) {
        abort();
    }
    return 0;
}
