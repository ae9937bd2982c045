// Peer bytes read by the app's message formats: a received message of the app's own type, and
// the extra of a received text as a route marker. The first byte picks the reader.
#include "KuvoMessage.h"
#include "QXMediaMessages.h"
#include "RouteMarker.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // An exact copy, so a read past the bytes is caught.
    std::vector<char> payload(data + 1, data + size);
    const std::string_view bytes(payload.data(), payload.size());
    switch (data[0] % 3) {
    case 0: {
        // What decodes must encode back to itself.
        KuvoMessage message;
        message.decodeWithData(bytes);
        const auto encoded = message.encode();
        const std::string text(encoded->begin(), encoded->end());
        KuvoMessage again;
        again.decodeWithData(text);
        if (again.content != message.content)
            std::abort();
        break;
    }
    case 1: {
        QXTextMessage text;
        text.extra = std::string(bytes);
        kuvo::messages::isRouteMarked(&text);
        // The text's own payload, extra included, as a peer sends it.
        auto decoded = std::make_shared<QXTextMessage>();
        decoded->decodeWithData(bytes);
        kuvo::messages::isRouteMarked(decoded.get());
        break;
    }
    default: {
        // Whatever ids it names (any text: each byte taken as a character), a marker written
        // is recognised.
        std::string ids;
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x80) {
                ids += char(b);
            } else {
                ids += char(0xC0 | (b >> 6));
                ids += char(0x80 | (b & 0x3F));
            }
        }
        const std::string_view all(ids);
        size_t half = all.size() / 2;
        while (half > 0 && (static_cast<unsigned char>(all[half]) & 0xC0) == 0x80)
            --half; // not inside a character
        QXTextMessage text;
        text.extra = kuvo::messages::routeMarker(all.substr(0, half), all.substr(half));
        if (text.extra->size() <= kuvo::messages::kMaxMarkerBytes &&
            !kuvo::messages::isRouteMarked(&text))
            std::abort();
        break;
    }
    }
    return 0;
}
