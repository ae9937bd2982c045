// Signalling datagrams from the server and the relay: every read stays inside
// the datagram, whatever its length fields say.
#include "VoipSignal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    voip::CallAnswer answer;
    if (voip::ReadCallAnswer(bytes, size, &answer) && answer.relayPort) {
        int port = 0;
        voip::ParseRelayPort(*answer.relayPort, &port);
    }
    voip::PacketReader reader(bytes, size);
    uint32_t word = 0;
    reader.Word(&word);
    while (reader.Str() || !reader.Overrun()) {
        if (!reader.Word(&word) && !reader.Str()) {
            break;
        }
    }
    return 0;
}
