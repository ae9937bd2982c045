// Feeds arbitrary received bytes, in arbitrary chunks, through the frame cutter
// and every received-packet reader, and then through a whole connection's
// packet handling: CONNACK, acknowledgements matched against publishes and
// queries waiting for them, server publishes, pings and DISCONNECT.
#include "ICallback.h"
#include "QmtpPacket.h"
#include "QmtpWork.h"
#include "QxSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// Every send is taken and none goes anywhere; the connection counts as made.
class SwallowingSocket : public CQxSocket {
public:
    using CQxSocket::CQxSocket;
    int SendBuf(const void*, size_t) override { return 0; }
    void MarkConnected() { connected_ = true; }
};

// Each send is answered at most once, whatever the peer sends.
struct Answers : ICallback {
    void Callme(const uint8_t*, size_t) override {}
    void Error(int, const char*) override {
        if (++errors > 1) {
            abort();
        }
    }
    int errors = 0;
};

// The first byte of each piece chooses the chunk length.
template <typename Fn> void InChunks(const uint8_t* data, size_t size, Fn fn) {
    size_t at = 0;
    while (at < size) {
        size_t chunk = 1 + data[at] % 64;
        ++at;
        if (chunk > size - at) {
            chunk = size - at;
        }
        if (!fn(data + at, chunk)) {
            return;
        }
        at += chunk;
    }
}

void CutAndRead(const uint8_t* data, size_t size) {
    CInputRing ring;
    std::optional<_tagQmtpFrame> pending;
    InChunks(data, size, [&](const uint8_t* bytes, size_t length) {
        ring.Write(bytes, length);
        for (;;) {
            _tagQmtpFrame frame;
            CutResult r = ReadQmtpPackage(ring, pending, frame);
            if (r == CutResult::Bad) {
                return false;
            }
            if (r == CutResult::None) {
                return true;
            }
            ScrambleBody(frame.body.data(), frame.body.size());
            ReadConnack(frame.body);
            ReadPublish(frame.body);
            ReadAck(frame.body, false);
            ReadAck(frame.body, true);
            ReadDisconnect(frame.body);
        }
    });
}

void DriveConnection(const uint8_t* data, size_t size) {
    Answers connect;
    CQmtpWork work("app", "dev", "key", "tok", &connect);
    auto handler = std::make_shared<MyHandler>();
    SwallowingSocket socket(handler, &work, 0);
    socket.MarkConnected();
    socket.OnConnect();
    // Sends with message ids 1, 2, 3... go out between the pieces, so that the
    // peer's acknowledgements find entries waiting for them.
    Answers sends[6];
    size_t sent = 0;
    InChunks(data, size, [&](const uint8_t* bytes, size_t length) {
        if (sent < 6) {
            Answers* callback = &sends[sent];
            if (sent % 2 == 0) {
                socket.SendQmtpPublish("pmsg", "peer", int(sent / 2) % 3, 0, "x", 1, callback);
            } else {
                socket.SendQmtpQuery("q", "peer", 1, 0, "y", 1, callback);
            }
            ++sent;
        }
        socket.OnRawData(bytes, length);
        socket.CheckPingResp();
        socket.CheckQmtpConnectState();
        socket.ScanWaittingList();
        return !socket.CloseAndDelete();
    });
    socket.EraseWaittingList();
    socket.ScanWaittingList();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CutAndRead(data, size);
    DriveConnection(data, size);
    return 0;
}
