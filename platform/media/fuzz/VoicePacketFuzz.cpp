// Datagrams from the network: the packet reader and the jitter buffer behind it take any
// bytes without reading past them, and the buffer never holds more than its capacity.
#include "VoicePacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::media;
    // The input is a run of datagrams, each behind a one-byte length.
    JitterBuffer jitter(1 + (size ? data[0] % 8 : 0), 50);
    size_t at = size ? 1 : 0;
    while (at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        ++at;
        if (const auto packet = readVoicePacket({data + at, length})) {
            if (packet->payload.empty() || packet->payload.size() > kVoiceMaxPayload)
                std::abort();
            jitter.push(packet->sequence, packet->payload);
        }
        at += length;
        while (jitter.pop((at & 1) != 0)) {
        }
        if (jitter.size() > 50)
            std::abort();
    }
    // The whole input as one datagram, too.
    (void)readVoicePacket({data, size});
    return 0;
}
