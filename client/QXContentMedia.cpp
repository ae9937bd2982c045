#include "QXContentMedia.h"

// Interim: base64 here, pictures and voice not yet converted (the utilities and the voice
// converter take these over).
namespace qxmedia {

std::string Base64(std::string_view bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = unsigned(uint8_t(bytes[i])) << 16 | unsigned(uint8_t(bytes[i + 1])) << 8 |
                     unsigned(uint8_t(bytes[i + 2]));
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = unsigned(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= unsigned(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
    std::string out;
    unsigned acc = 0;
    int n = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        else
            return std::nullopt;
        acc = acc << 6 | unsigned(v);
        if (++n == 4) {
            out += char(acc >> 16);
            out += char(acc >> 8);
            out += char(acc);
            acc = 0;
            n = 0;
        }
    }
    if (n == 1)
        return std::nullopt;
    if (n == 2)
        out += char(acc >> 4);
    if (n == 3) {
        out += char(acc >> 10);
        out += char(acc >> 2);
    }
    return out;
}

QXContentImagePtr ImageFromBytes(std::string_view) {
    return nullptr;
}
QXContentImagePtr Thumbnail(const QXContentImagePtr&, double, double, double) {
    return nullptr;
}
std::optional<std::string> Jpeg(const QXContentImagePtr&, double) {
    return std::nullopt;
}
std::optional<std::string> WavToAmr(std::string_view) {
    return std::nullopt;
}
std::optional<std::string> AmrToWav(std::string_view) {
    return std::nullopt;
}

} // namespace qxmedia
