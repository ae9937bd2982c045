// Signalling datagrams from the server and the relay: every read stays inside
// the datagram, whatever its length fields say.
#include "VoipSignal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    voip::CallAnswer answer;
    if (voip::ReadCallAnswer(bytes, size, &answer)) {
        size_t used = 4;
        for (const auto* field : {&answer.sessionId, &answer.relayIp, &answer.relayPort}) {
            used += field->has_value() ? 2 + (*field)->size() : 0;
        }
        if (used > size) {
            abort();
        }
        int port = 0;
        if (answer.relayPort && voip::ParseRelayPort(*answer.relayPort, &port) &&
            (port < 1 || port > 65535)) {
            abort();
        }
    }
    voip::PacketReader reader(bytes, size);
    uint32_t word = 0;
    reader.Word(&word);
    for (int i = 0; i < 64 && !reader.Overrun(); ++i) {
        reader.Str();
    }
    return 0;
}
