// Feeds arbitrary received bytes, in arbitrary chunks, through the frame cutter
// and every received-packet reader.
#include "QmtpPacket.h"

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CInputRing ring;
    std::optional<_tagQmtpFrame> pending;
    size_t at = 0;
    while (at < size) {
        // The first byte of each piece chooses the chunk length.
        size_t chunk = 1 + data[at] % 64;
        ++at;
        if (chunk > size - at) {
            chunk = size - at;
        }
        ring.Write(data + at, chunk);
        at += chunk;
        for (;;) {
            _tagQmtpFrame frame;
            CutResult r = ReadQmtpPackage(ring, pending, frame);
            if (r == CutResult::Bad) {
                return 0;
            }
            if (r == CutResult::None) {
                break;
            }
            ScrambleBody(frame.body.data(), frame.body.size());
            ReadConnack(frame.body);
            ReadPublish(frame.body);
            ReadAck(frame.body, false);
            ReadAck(frame.body, true);
            ReadDisconnect(frame.body);
        }
    }
    return 0;
}
