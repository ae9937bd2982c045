#include "QXJSONFields.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <rapidjson/memorystream.h>

namespace qxjson {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int64_t ClampToInt64(double d) {
    if (std::isnan(d))
        return 0;
    // 2^63 is exact in a double; anything at or beyond it does not fit.
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// The leading integer of a text, as a text's integer value reads it.
int64_t LeadingInteger(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        unsigned digit = unsigned(s[i] - '0');
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == (uint64_t(1) << 63) ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

double LeadingDouble(std::string_view s) {
    // strtod needs a terminated text; copy only the part that can form a number.
    std::string head;
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    for (; i < s.size() && head.size() < 64; ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')
            head.push_back(c);
        else
            break;
    }
    if (head.empty())
        return 0;
    errno = 0;
    double d = std::strtod(head.c_str(), nullptr);
    return std::isfinite(d) ? d : 0;
}

} // namespace

// The parser checks the raw bytes, but a "\u" escape of a lone surrogate still becomes the
// three bytes of that surrogate, which no UTF-8 reader (ours included) accepts back.
bool WellFormedUtf8(std::string_view s) {
    const auto at = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto tail = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    for (size_t i = 0; i < s.size();) {
        // Runs of ASCII, eight bytes at a time.
        for (uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
            std::memcpy(&word, s.data() + i, sizeof word);
            if (word & 0x8080808080808080u)
                break;
        }
        if (i == s.size())
            break;
        if (at(i) < 0x80) {
            ++i;
            continue;
        }
        // Characters of more than one byte, one after another without going back to the
        // words: a text in most scripts but Latin has few runs of ASCII.
        do {
            const unsigned char c = at(i);
            const size_t left = s.size() - i;
            if (c < 0xC2) {
                return false; // a continuation byte, or the lead of an overlong form
            } else if (c < 0xE0) {
                if (left < 2 || !tail(at(i + 1)))
                    return false;
                i += 2;
            } else if (c < 0xF0) {
                if (left < 3)
                    return false;
                const unsigned char b = at(i + 1);
                // After E0 no overlong form (80 to 9F); after ED no surrogate (A0 to BF).
                const bool second = c == 0xE0   ? b >= 0xA0 && b <= 0xBF
                                    : c == 0xED ? b >= 0x80 && b <= 0x9F
                                                : tail(b);
                if (!second || !tail(at(i + 2)))
                    return false;
                i += 3;
            } else if (c <= 0xF4) {
                if (left < 4)
                    return false;
                const unsigned char b = at(i + 1);
                // After F0 no overlong form; after F4 nothing past U+10FFFF.
                const bool second = c == 0xF0   ? b >= 0x90 && b <= 0xBF
                                    : c == 0xF4 ? b >= 0x80 && b <= 0x8F
                                                : tail(b);
                if (!second || !tail(at(i + 2)) || !tail(at(i + 3)))
                    return false;
                i += 4;
            } else {
                return false;
            }
        } while (i < s.size() && at(i) >= 0x80);
    }
    return true;
}

std::optional<rapidjson::Document> Parse(std::string_view data) {
    rapidjson::Document doc;
    if (!ParseInto(doc, data))
        return std::nullopt;
    return doc;
}

namespace {

// Nothing but white space after the value.
bool OnlyBlanksFrom(std::string_view data, size_t from) {
    for (size_t i = from; i < data.size(); ++i)
        if (!(data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r'))
            return false;
    return true;
}

bool ParseWhole(rapidjson::Document& doc, std::string_view data) {
    rapidjson::MemoryStream ms(data.data(), data.size());
    // Iterative: a peer's payload nested a few hundred thousand levels deep would otherwise
    // recurse once per level and overflow the thread's stack.
    doc.ParseStream<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseValidateEncodingFlag |
                        rapidjson::kParseIterativeFlag,
                    rapidjson::UTF8<>>(ms);
    return !doc.HasParseError() && OnlyBlanksFrom(data, ms.Tell());
}

} // namespace

bool ParseCopyInto(PoolDocument& doc, std::string_view data, char* copy) {
    // The copy reads as the text followed by zero bytes, as a stream over the text reads past
    // its end; the validating parser takes up to three bytes of a sequence before it looks at
    // them, so the zeros go at least that far.
    if (!data.empty()) // an empty view may have no bytes at all
        std::memcpy(copy, data.data(), data.size());
    std::memset(copy + data.size(), 0, kCopyPadding);
    rapidjson::InsituStringStream is(copy);
    doc.ParseStream<rapidjson::kParseInsituFlag | rapidjson::kParseStopWhenDoneFlag |
                        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag,
                    rapidjson::UTF8<>>(is);
    return !doc.HasParseError() && OnlyBlanksFrom(data, is.Tell());
}

bool ParseInto(rapidjson::Document& doc, std::string_view data) {
    return ParseWhole(doc, data);
}

const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject())
        return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

std::optional<std::string> Text(const rapidjson::Value& object, const char* key) {
    return Text(Member(object, key));
}

std::optional<std::string> Text(const rapidjson::Value* v) {
    if (!v || !v->IsString())
        return std::nullopt;
    std::string_view text(v->GetString(), v->GetStringLength());
    if (!WellFormedUtf8(text))
        return std::nullopt; // as unreadable as a value of the wrong type
    return std::string(text);
}

int64_t Integer(const rapidjson::Value* v) {
    if (!v)
        return 0;
    if (v->IsInt64())
        return v->GetInt64();
    if (v->IsUint64()) // beyond int64: as the 64-bit pattern the store wrote
        return static_cast<int64_t>(v->GetUint64());
    if (v->IsDouble())
        return ClampToInt64(v->GetDouble());
    if (v->IsBool())
        return v->GetBool() ? 1 : 0;
    if (v->IsString())
        return LeadingInteger(std::string_view(v->GetString(), v->GetStringLength()));
    return 0;
}

int32_t Integer32(const rapidjson::Value* value) {
    int64_t n = Integer(value);
    if (n > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (n < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(n);
}

double Double(const rapidjson::Value* v) {
    if (!v)
        return 0;
    if (v->IsNumber())
        return v->GetDouble();
    if (v->IsBool())
        return v->GetBool() ? 1 : 0;
    if (v->IsString())
        return LeadingDouble(std::string_view(v->GetString(), v->GetStringLength()));
    return 0;
}

bool Boolean(const rapidjson::Value* v) {
    if (!v)
        return false;
    if (v->IsBool())
        return v->GetBool();
    if (v->IsNumber())
        return v->GetDouble() != 0;
    if (v->IsString()) {
        std::string_view s(v->GetString(), v->GetStringLength());
        size_t i = 0;
        while (i < s.size() && IsBlank(s[i]))
            ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        while (i < s.size() && s[i] == '0')
            ++i;
        if (i == s.size())
            return false;
        char c = s[i];
        return (c >= '1' && c <= '9') || c == 'Y' || c == 'y' || c == 'T' || c == 't';
    }
    return false;
}

} // namespace qxjson
