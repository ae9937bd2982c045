/*
 * Checks message data in two stages: the bytes must parse to a JSON object, and a string taken
 * from it can then be tested as UTF-8. The second stage walks the text one character at a time and
 * stops at the first bad sequence.
 */
#include "MessageJson.h"

#include "QXJSONFields.h"

#include <cstdint>

namespace kuvo::messages {

std::optional<rapidjson::Document> parseObject(std::string_view bytes) {
    rapidjson::Document doc;
    if (!qxjson::ParseInto(doc, bytes) || !doc.IsObject())
        return std::nullopt;
    return doc;
}

bool isWellFormedUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0;
        // The lead byte's high bits give the length, the rest the first bits of the code. C3 A9
        // starts with 3 and ends as 0xE9.
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Checked before the loop, which can then read every following byte within the text.
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length: the smallest code that needs that many bytes. C0 80 decodes to 0,
        // below 0x80, and is refused as overlong.
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace kuvo::messages
