#pragma once

// Reading and writing the JSON of payloads and store objects. Internal to the library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>
#include <string_view>
#include <vector>

namespace qxjson {

// A document whose parse stack is taken from a memory pool as well, so that parsing into one
// over buffers of the caller's asks nothing of the heap. Its values are plain rapidjson values.
using PoolDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                                                rapidjson::MemoryPoolAllocator<>>;

// Parses the whole buffer (nothing read past it); nullopt for a parse error, invalid UTF-8
// or anything but white space after the value.
std::optional<rapidjson::Document> Parse(std::string_view data);
// The same into a given document.
bool ParseInto(rapidjson::Document& doc, std::string_view data);

// What ParseInto reads, parsed in place in a copy of the text that `copy` gives room for
// (kCopyPadding bytes more than the text): the document's texts then stay in that copy
// instead of being copied again, byte by byte, into the document. The copy must outlive the
// document.
constexpr size_t kCopyPadding = 4;
bool ParseCopyInto(PoolDocument& doc, std::string_view data, char* copy);

// Parses a payload into a document that lives on the stack, its parse stack and its copy of
// the text included (payloads are small; a larger one spills to the heap), and hands its
// object to `read`. false, and `read` not called, when the payload is not a JSON object.
template <class Read> bool ReadObject(std::string_view data, Read&& read) {
    alignas(std::max_align_t) char arena[2048];
    alignas(std::max_align_t) char stackArena[1024];
    char text[1024];
    std::unique_ptr<char[]> large;
    char* copy = text;
    if (data.size() + kCopyPadding > sizeof text) {
        large = std::make_unique_for_overwrite<char[]>(data.size() + kCopyPadding);
        copy = large.get();
    }
    rapidjson::MemoryPoolAllocator<> pool(arena, sizeof arena);
    rapidjson::MemoryPoolAllocator<> stackPool(stackArena, sizeof stackArena);
    PoolDocument doc(&pool, 512, &stackPool);
    if (!ParseCopyInto(doc, data, copy) || !doc.IsObject())
        return false;
    read(static_cast<const rapidjson::Value&>(doc));
    return true;
}

// Whether a text is well-formed UTF-8 (no surrogates, no overlong forms): what a text member
// must be to be read at all.
bool WellFormedUtf8(std::string_view text);

// The member of an object, or nullptr for a missing key or a value that is not an object.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key);

// The members named by `keys` (distinct), found in one pass over the object rather than one
// lookup each; each is what Member finds: nullptr for a missing key or a value that is not
// an object, and the first of a repeated key.
template <size_t N>
std::array<const rapidjson::Value*, N> Members(const rapidjson::Value& object,
                                               const std::string_view (&keys)[N]) {
    std::array<const rapidjson::Value*, N> found{};
    if (!object.IsObject())
        return found;
    size_t left = N;
    for (const auto& member : object.GetObject()) {
        const std::string_view name(member.name.GetString(), member.name.GetStringLength());
        for (size_t k = 0; k < N; ++k)
            if (name == keys[k]) {
                if (!found[k]) {
                    found[k] = &member.value;
                    --left;
                }
                break;
            }
        if (left == 0)
            break;
    }
    return found;
}

// A text member; nothing when missing or not a text.
std::optional<std::string> Text(const rapidjson::Value& object, const char* key);
// The same for a member already found (nullptr for a missing one).
std::optional<std::string> Text(const rapidjson::Value* value);
// The integer value of a member: numbers (a fraction truncated, out of range clamped), true
// as 1, and the leading integer of a text; 0 when missing or of any other type.
int64_t Integer(const rapidjson::Value* value);
inline int64_t Integer(const rapidjson::Value& object, const char* key) {
    return Integer(Member(object, key));
}
// The same, clamped to 32 bits.
int32_t Integer32(const rapidjson::Value* value);
inline int32_t Integer32(const rapidjson::Value& object, const char* key) {
    return Integer32(Member(object, key));
}
// The double value of a member: numbers, true as 1, and the leading number of a text; 0
// when missing or of any other type.
double Double(const rapidjson::Value* value);
inline double Double(const rapidjson::Value& object, const char* key) {
    return Double(Member(object, key));
}
// The boolean value of a member: a non-zero number, true, or a text starting with a
// non-zero digit or one of "YyTt" (after white space and a sign).
bool Boolean(const rapidjson::Value* value);
inline bool Boolean(const rapidjson::Value& object, const char* key) {
    return Boolean(Member(object, key));
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

inline void Put(Writer& w, const char* key, const std::string& text) {
    w.Key(key);
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}
inline void PutIfSet(Writer& w, const char* key, const std::optional<std::string>& text) {
    if (text)
        Put(w, key, *text);
}

// A JSON object whose members `fill` writes, as bytes.
template <class Fill> std::vector<uint8_t> EncodeObject(Fill fill) {
    rapidjson::StringBuffer sb;
    Writer w(sb);
    w.StartObject();
    fill(w);
    w.EndObject();
    const auto* bytes = reinterpret_cast<const uint8_t*>(sb.GetString());
    return std::vector<uint8_t>(bytes, bytes + sb.GetSize());
}

} // namespace qxjson
