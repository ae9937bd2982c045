#include "QXMessage.h"

#include "QXJSONFields.h"

#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <rapidjson/reader.h>
#include <string_view>
#include <vector>

using qxjson::Text;

namespace {

std::string TextOrEmpty(const rapidjson::Value& json, const char* key) {
    return Text(json, key).value_or(std::string());
}

// A copy of one store object with an allocator of its own. A document left to make its own
// allocator takes blocks of 64 KB; a conversation's object needs about one, and a list of a
// thousand conversations makes a thousand of them.
struct OwnedDocument {
    static constexpr size_t kBlock = 2048;
    rapidjson::MemoryPoolAllocator<> allocator{kBlock};
    rapidjson::Document document{&allocator};
};

const rapidjson::Value& EmptyObject() {
    static const rapidjson::Value empty(rapidjson::kObjectType);
    return empty;
}

// The content stored under "content" for the object name; nullptr when the name is not
// registered. A content that is not a text decodes from no data.
std::shared_ptr<QXMessageContent> StoredContent(const rapidjson::Value& json,
                                                const std::string& objectName,
                                                const QXMessageMapper& mapper) {
    const rapidjson::Value* content = qxjson::Member(json, "content");
    std::optional<std::string_view> data;
    if (content && content->IsString())
        data = std::string_view(content->GetString(), content->GetStringLength());
    return mapper.messageContentWithTypeIdentifier(objectName, data);
}

// A stored message's members, found in one pass over the object. The store writes them in
// this order, so each member is tried first against the key after the last one matched; a
// repeated key keeps its first value, as a lookup by key would.
class MessageFields {
public:
    enum Field {
        kId,
        kContent,
        kPush,
        kTargetId,
        kDirection,
        kReadStatus,
        kReceiveTime,
        kSendTime,
        kObjectName,
        kSendStatus,
        kSenderUserId,
        kCategory,
        kExtra,
        kCount
    };

    void clear() { values_.fill(nullptr); }

    void find(const rapidjson::Value& object) {
        size_t next = 0;
        for (const auto& member : object.GetObject()) {
            const size_t f = fieldOf(
                std::string_view(member.name.GetString(), member.name.GetStringLength()), next);
            if (f != kCount && !values_[f])
                values_[f] = &member.value;
        }
    }

    // The field a key names (kCount for none), tried first from `next`, which then moves on
    // past a match.
    static size_t fieldOf(std::string_view key, size_t& next) {
        size_t f = next < kCount ? next : 0;
        for (size_t tried = 0; tried < kCount; ++tried) {
            if (SameKey(key, kKeys[f])) {
                next = f + 1;
                return f;
            }
            f = f + 1 < kCount ? f + 1 : 0;
        }
        return kCount;
    }

    bool has(size_t f) const { return values_[f] != nullptr; }
    void set(size_t f, const rapidjson::Value* value) { values_[f] = value; }

    const rapidjson::Value* operator[](Field f) const { return values_[f]; }

private:
    // Keys are a few bytes long and nearly always match the first one tried: compared here
    // inline, a word at a time (the last word overlapping the one before it), rather than
    // through a call to memcmp for each or byte by byte.
    static bool SameKey(std::string_view key, std::string_view known) {
        const size_t n = key.size();
        if (n != known.size())
            return false;
        const char* const a = key.data();
        const char* const b = known.data();
        if (n >= 8) {
            for (size_t i = 0; i + 8 < n; i += 8)
                if (Word<uint64_t>(a + i) != Word<uint64_t>(b + i))
                    return false;
            return Word<uint64_t>(a + n - 8) == Word<uint64_t>(b + n - 8);
        }
        if (n >= 4)
            return Word<uint32_t>(a) == Word<uint32_t>(b) &&
                   Word<uint32_t>(a + n - 4) == Word<uint32_t>(b + n - 4);
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    template <class W> static W Word(const char* at) {
        W word;
        std::memcpy(&word, at, sizeof word);
        return word;
    }

    static constexpr std::string_view kKeys[kCount] = {
        "id",           "content",           "push",
        "target_id",    "message_direction", "read_status",
        "receive_time", "send_time",         "object_name",
        "send_status",  "sender_user_id",    "conversation_category",
        "extra"};
    std::array<const rapidjson::Value*, kCount> values_{};
};

// A text member into a record's empty field; the field stays empty without one.
void TextInto(std::string& field, const rapidjson::Value* value) {
    if (!value || !value->IsString())
        return;
    const std::string_view text(value->GetString(), value->GetStringLength());
    if (qxjson::WellFormedUtf8(text))
        field.assign(text);
}

// The content types a list names, each looked up once: a page holds few of them, and a
// lookup takes the registry's lock and copies the type's maker.
class ContentTypes {
public:
    explicit ContentTypes(const QXMessageMapper& mapper) : mapper_(mapper) {}

    std::shared_ptr<QXMessageContent> make(const std::string& name,
                                           std::optional<std::string_view> data) {
        // Messages of one type tend to come in runs: the last type found is tried first.
        if (last_ < known_.size() && known_[last_].first == name)
            return made(known_[last_].second, data);
        for (size_t i = 0; i < known_.size(); ++i)
            if (known_[i].first == name) {
                last_ = i;
                return made(known_[i].second, data);
            }
        if (known_.size() == kMost)
            return mapper_.messageContentWithTypeIdentifier(name, data);
        last_ = known_.size();
        return made(known_.emplace_back(name, mapper_.messageClassWithTypeIdenfifier(name)).second,
                    data);
    }

private:
    static std::shared_ptr<QXMessageContent> made(const std::optional<QXContentClass>& type,
                                                  std::optional<std::string_view> data) {
        return type ? QXMessageMapper::messageContentWithClass(&*type, data) : nullptr;
    }

    static constexpr size_t kMost = 32;
    const QXMessageMapper& mapper_;
    std::vector<std::pair<std::string, std::optional<QXContentClass>>> known_;
    size_t last_ = 0;
};

// One record; its content typed through `types` when reading a list, else straight through
// the registry.
std::shared_ptr<QXMessage> MessageOf(const MessageFields& json, const QXMessageMapper& mapper,
                                     ContentTypes* types) {
    using F = MessageFields;
    auto m = std::make_shared<QXMessage>();
    m->conversationType = static_cast<uint64_t>(qxjson::Integer(json[F::kCategory]));
    TextInto(m->targetId, json[F::kTargetId]);
    m->messageId = qxjson::Integer(json[F::kId]);
    m->messageDirection =
        qxjson::Boolean(json[F::kDirection]) ? QXMessageDirectionReceive : QXMessageDirectionSend;
    TextInto(m->senderUserId, json[F::kSenderUserId]);
    m->receivedStatus = static_cast<uint64_t>(qxjson::Integer32(json[F::kReadStatus]));
    m->sentStatus = static_cast<uint64_t>(qxjson::Integer32(json[F::kSendStatus]));
    m->receivedTime = qxjson::Integer(json[F::kReceiveTime]);
    m->sentTime = qxjson::Integer(json[F::kSendTime]);
    TextInto(m->objectName, json[F::kObjectName]);
    TextInto(m->extra, json[F::kExtra]);
    // A content that is not a text decodes from no data.
    const rapidjson::Value* content = json[F::kContent];
    std::optional<std::string_view> data;
    if (content && content->IsString())
        data = std::string_view(content->GetString(), content->GetStringLength());
    m->content = types ? types->make(m->objectName, data)
                       : mapper.messageContentWithTypeIdentifier(m->objectName, data);
    return m;
}

// The store's list text ({"result": [message, ...]}) read in one pass, in place: each
// message's members are caught as the parser meets them, and its record is made when its
// object closes, without building a document of the whole list first. What it reads is what
// a document of the text would give: the first "result" member of the root object, when it
// is a list; an element that is not an object as an empty record; a member's first value;
// a member that is an object or a list as a value of neither text nor number.
class ListReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ListReader> {
public:
    ListReader(const QXMessageMapper& mapper, std::vector<std::shared_ptr<QXMessage>>& out)
        : mapper_(mapper), types_(mapper), out_(out) {}

    // Each value is set straight into its field's slot, and only when it is kept.
    bool Null() {
        return value([](rapidjson::Value& v) { v.SetNull(); });
    }
    bool Bool(bool b) {
        return value([b](rapidjson::Value& v) { v.SetBool(b); });
    }
    bool Int(int i) {
        return value([i](rapidjson::Value& v) { v.SetInt(i); });
    }
    bool Uint(unsigned u) {
        return value([u](rapidjson::Value& v) { v.SetUint(u); });
    }
    bool Int64(int64_t i) {
        return value([i](rapidjson::Value& v) { v.SetInt64(i); });
    }
    bool Uint64(uint64_t u) {
        return value([u](rapidjson::Value& v) { v.SetUint64(u); });
    }
    bool Double(double d) {
        return value([d](rapidjson::Value& v) { v.SetDouble(d); });
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        // Built whole and then stored: setting a text into a used slot rewrites its pointer
        // around the type bits just written, a load the processor cannot forward.
        return value([text, length](rapidjson::Value& v) {
            v = rapidjson::Value(rapidjson::StringRef(text, length));
        });
    }
    bool StartObject() { return open(rapidjson::kObjectType); }
    bool StartArray() { return open(rapidjson::kArrayType); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool Key(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view key(text, length);
        if (depth_ == 1 && rootIsObject_) {
            atResult_ = !resultSeen_ && key == "result";
            resultSeen_ = resultSeen_ || atResult_;
        } else if (depth_ == 3 && inRecord_) {
            field_ = MessageFields::fieldOf(key, next_);
        }
        return true;
    }

private:
    // Levels: 0 the root, 1 its members, 2 the list's elements, 3 a message's members.
    template <class Set> bool value(Set&& set) {
        if (depth_ == 1) {
            atResult_ = false; // a "result" that is not a list: no records
        } else if (depth_ == 2 && inList_) {
            out_.push_back(MessageOf(MessageFields(), mapper_, &types_));
        } else if (depth_ == 3 && inRecord_ && field_ != MessageFields::kCount &&
                   !fields_.has(field_)) {
            set(values_[field_]);
            fields_.set(field_, &values_[field_]);
        }
        return true;
    }

    bool open(rapidjson::Type type) {
        if (depth_ == 0) {
            rootIsObject_ = type == rapidjson::kObjectType;
        } else if (depth_ == 1 && atResult_) {
            inList_ = type == rapidjson::kArrayType;
            atResult_ = false;
        } else if (depth_ == 2 && inList_) {
            if (type == rapidjson::kObjectType) {
                inRecord_ = true;
                fields_.clear();
                next_ = 0;
                field_ = MessageFields::kCount;
            } else {
                out_.push_back(MessageOf(MessageFields(), mapper_, &types_)); // an empty record
            }
        } else if (depth_ == 3) {
            // Neither a text nor a number: what it holds is never read.
            value([type](rapidjson::Value& v) { v = rapidjson::Value(type); });
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 2 && inRecord_) {
            out_.push_back(MessageOf(fields_, mapper_, &types_));
            inRecord_ = false;
        } else if (depth_ == 1 && inList_) {
            inList_ = false;
        }
        return true;
    }

    const QXMessageMapper& mapper_;
    ContentTypes types_;
    std::vector<std::shared_ptr<QXMessage>>& out_;
    size_t depth_ = 0;
    bool rootIsObject_ = false;
    bool resultSeen_ = false;
    bool atResult_ = false; // the next value at level 1 is the first "result"
    bool inList_ = false;
    bool inRecord_ = false;
    MessageFields fields_;
    std::array<rapidjson::Value, MessageFields::kCount> values_;
    size_t field_ = MessageFields::kCount;
    size_t next_ = 0;
};

// The list text's tokens, read in place and handed to a handler as RapidJSON's reader hands
// them, so that what is accepted and what each value reads as stay RapidJSON's; numbers other
// than short plain integers are left to RapidJSON itself. Objects and lists close with a
// count of 0: the list reader counts nothing. Made for a text of a few megabytes
// whose time goes into its strings: those are scanned eight bytes at a time, and a string
// without escapes is not written to at all. Nesting is kept in a list of its own, not on the
// thread's stack, so any depth reads.
template <class Handler> class InPlaceJSON {
public:
    // `text` is followed by a zero byte, as a std::string's data is; a zero byte inside the
    // text ends it, as it ends RapidJSON's in-place stream.
    InPlaceJSON(char* text, size_t size) : p_(text), end_(text + size) {}

    // Whether the text is one JSON value and nothing but white space after it; the handler
    // may have had events before an error.
    bool parse(Handler& handler) {
        std::string open; // 'o' for an object, 'a' for a list, innermost last
        for (;;) {
            // A value is due.
            skipBlanks();
            switch (*p_) {
            case '{':
                ++p_;
                if (!handler.StartObject())
                    return false;
                skipBlanks();
                if (*p_ == '}') {
                    ++p_;
                    if (!handler.EndObject(0))
                        return false;
                    break;
                }
                open.push_back('o');
                if (!key(handler))
                    return false;
                continue;
            case '[':
                ++p_;
                if (!handler.StartArray())
                    return false;
                skipBlanks();
                if (*p_ == ']') {
                    ++p_;
                    if (!handler.EndArray(0))
                        return false;
                    break;
                }
                open.push_back('a');
                continue;
            case '"': {
                const char* text;
                size_t length;
                if (!string(text, length) ||
                    !handler.String(text, rapidjson::SizeType(length), false))
                    return false;
                break;
            }
            case 't':
                if (!literal("true") || !handler.Bool(true))
                    return false;
                break;
            case 'f':
                if (!literal("false") || !handler.Bool(false))
                    return false;
                break;
            case 'n':
                if (!literal("null") || !handler.Null())
                    return false;
                break;
            default:
                if (!number(handler))
                    return false;
            }
            // A value ended: close what it ends, then find the next one.
            for (;;) {
                skipBlanks();
                if (open.empty())
                    return *p_ == '\0';
                const bool object = open.back() == 'o';
                if (*p_ == ',') {
                    ++p_;
                    if (object && !key(handler))
                        return false;
                    break;
                }
                if (*p_ != (object ? '}' : ']'))
                    return false;
                ++p_;
                open.pop_back();
                if (!(object ? handler.EndObject(0) : handler.EndArray(0)))
                    return false;
            }
        }
    }

private:
    void skipBlanks() {
        while (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')
            ++p_;
    }

    // A member's key and its colon.
    bool key(Handler& handler) {
        skipBlanks();
        if (*p_ != '"')
            return false;
        const char* text;
        size_t length;
        if (!string(text, length) || !handler.Key(text, rapidjson::SizeType(length), false))
            return false;
        skipBlanks();
        if (*p_ != ':')
            return false;
        ++p_;
        return true;
    }

    bool literal(std::string_view word) {
        for (char c : word) {
            if (*p_ != c)
                return false;
            ++p_;
        }
        return true;
    }

    static bool Special(char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    }

    // The position of the first quote, backslash or control byte at or after `from` (at the
    // latest `end_`'s zero byte), found eight bytes at a time while eight are left. With
    // `out`, every byte passed over is also moved down to it: once an escape has been undone
    // the rest of the string sits that much lower.
    const char* special(const char* from, char** out) const {
        constexpr uint64_t kOnes = 0x0101010101010101u;
        constexpr uint64_t kHigh = 0x8080808080808080u;
        if constexpr (std::endian::native == std::endian::little) {
            for (; end_ - from >= 8; from += 8) {
                uint64_t word;
                std::memcpy(&word, from, sizeof word);
                const uint64_t quote = word ^ (kOnes * '"');
                const uint64_t slash = word ^ (kOnes * '\\');
                // A byte is flagged when it is zero (a match) or below 0x20: exact for the
                // lowest flagged byte, which is all that is looked at.
                const uint64_t found = (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) |
                                        ((word - kOnes * 0x20) & ~word)) &
                                       kHigh;
                if (found) {
                    const int before = std::countr_zero(found) / 8;
                    if (out) {
                        // The word's bytes before the stop in one store when it reaches no
                        // further than the stop, which is still to be read; else one by one.
                        if (from + before - *out >= 8)
                            std::memcpy(*out, &word, sizeof word);
                        else
                            for (int i = 0; i < before; ++i)
                                (*out)[i] = from[i];
                        *out += before;
                    }
                    return from + before;
                }
                if (out) {
                    // The whole word down at once: `out` is below `from`, and what it
                    // overwrites has been read.
                    std::memcpy(*out, &word, sizeof word);
                    *out += sizeof word;
                }
            }
        }
        for (; !Special(*from); ++from)
            if (out)
                *(*out)++ = *from;
        return from;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; -1 when they are not.
    int hex4() {
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex(*p_);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
            ++p_;
        }
        return value;
    }

    // The string at the quote under p_, its escapes undone in place.
    bool string(const char*& text, size_t& length) {
        char* const start = ++p_;
        // Most strings hold no escape: read here, small enough to be inlined where called.
        p_ = const_cast<char*>(special(p_, nullptr));
        if (*p_ == '"') {
            char* const stop = p_++;
            *stop = '\0';
            text = start;
            length = size_t(stop - start);
            return length <= std::numeric_limits<rapidjson::SizeType>::max();
        }
        return escaped(start, text, length);
    }

    // The rest of a string from the first byte the scan stopped at.
    [[gnu::noinline]] bool escaped(char* const start, const char*& text, size_t& length) {
        char* out = nullptr; // where undone text goes once an escape has shortened it
        for (bool first = true;; first = false) {
            if (!first)
                p_ = const_cast<char*>(special(p_, &out));
            const char c = *p_;
            if (c == '"') {
                char* const stop = out ? out : p_;
                ++p_;
                *stop = '\0';
                text = start;
                length = size_t(stop - start);
                // Beyond what a handler's length can hold: refused rather than cut short.
                return length <= std::numeric_limits<rapidjson::SizeType>::max();
            }
            if (c != '\\')
                return false; // a control byte, or the end of the text
            if (!out)
                out = p_;
            ++p_;
            const char e = *p_++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                *out++ = e;
                break;
            case 'b':
                *out++ = '\b';
                break;
            case 'f':
                *out++ = '\f';
                break;
            case 'n':
                *out++ = '\n';
                break;
            case 'r':
                *out++ = '\r';
                break;
            case 't':
                *out++ = '\t';
                break;
            case 'u': {
                int unit = hex4();
                if (unit < 0)
                    return false;
                unsigned code = unsigned(unit);
                if (code >= 0xD800 && code <= 0xDBFF) {
                    // A high surrogate needs its low half; a lone low one is written as is.
                    if (*p_ != '\\' || *++p_ != 'u')
                        return false;
                    ++p_;
                    const int low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        return false;
                    code = (((code - 0xD800) << 10) | (unsigned(low) - 0xDC00)) + 0x10000;
                }
                out = encode(out, code);
                break;
            }
            default:
                return false;
            }
        }
    }

    static char* encode(char* out, unsigned code) {
        if (code < 0x80) {
            *out++ = char(code);
        } else if (code < 0x800) {
            *out++ = char(0xC0 | (code >> 6));
            *out++ = char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out++ = char(0xE0 | (code >> 12));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        } else {
            *out++ = char(0xF0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3F));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        }
        return out;
    }

    // A number. Short plain integers, nearly all the store writes, are read here with the
    // event RapidJSON gives them; any other number goes to RapidJSON's own reader.
    bool number(Handler& handler) {
        const char* q = p_;
        const bool minus = *q == '-';
        q += minus;
        const char* const digits = q;
        uint64_t value = 0;
        while (*q >= '0' && *q <= '9' && q - digits < 18)
            value = value * 10 + unsigned(*q++ - '0');
        const size_t count = size_t(q - digits);
        const bool plain = count > 0 && (count == 1 || *digits != '0') &&
                           !(*q >= '0' && *q <= '9') && *q != '.' && *q != 'e' && *q != 'E';
        if (!plain) {
            rapidjson::StringStream stream(p_);
            numbers_.template Parse<rapidjson::kParseStopWhenDoneFlag>(stream, handler);
            if (numbers_.HasParseError())
                return false;
            p_ += stream.Tell();
            return true;
        }
        p_ = const_cast<char*>(q);
        if (minus)
            return value <= 0x80000000u ? handler.Int(int32_t(-int64_t(value)))
                                        : handler.Int64(-int64_t(value));
        return value <= 0xFFFFFFFFu ? handler.Uint(unsigned(value)) : handler.Uint64(value);
    }

    char* p_;
    const char* const end_;
    rapidjson::Reader numbers_;
};

} // namespace

QXMessage::QXMessage(uint64_t conversationType, std::string targetId, uint64_t direction,
                     int64_t messageId, std::shared_ptr<QXMessageContent> content)
    : conversationType(conversationType), targetId(std::move(targetId)), messageId(messageId),
      messageDirection(direction), content(std::move(content)) {
    if (this->content)
        objectName = QXMessageMapper::sharedMapper()
                         .messageTypeIdentifierForClass(this->content->contentClass())
                         .value_or(std::string());
    using namespace std::chrono;
    double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    sentTime = static_cast<int64_t>(seconds * 1000);
}

std::shared_ptr<QXMessage> QXMessage::initWithType(uint64_t conversationType, std::string targetId,
                                                   uint64_t direction, int64_t messageId,
                                                   std::shared_ptr<QXMessageContent> content) {
    return std::make_shared<QXMessage>(conversationType, std::move(targetId), direction, messageId,
                                       std::move(content));
}

std::shared_ptr<QXMessage> QXMessage::messageWithJSON(const rapidjson::Value& json) {
    return messageWithJSON(json, QXMessageMapper::sharedMapper());
}

std::shared_ptr<QXMessage> QXMessage::messageWithJSON(const rapidjson::Value& value,
                                                      const QXMessageMapper& mapper) {
    MessageFields fields;
    if (value.IsObject())
        fields.find(value);
    return MessageOf(fields, mapper, nullptr);
}

std::vector<std::shared_ptr<QXMessage>>
QXMessage::messagesWithListJSON(std::string text, const QXMessageMapper& mapper) {
    std::vector<std::shared_ptr<QXMessage>> list;
    ListReader reader(mapper, list);
    if (!InPlaceJSON<ListReader>(text.data(), text.size()).parse(reader))
        list.clear();
    return list;
}

std::vector<std::shared_ptr<QXMessage>> QXMessage::messagesWithListJSON(std::string text) {
    return messagesWithListJSON(std::move(text), QXMessageMapper::sharedMapper());
}

std::shared_ptr<QXConversation>
QXConversation::conversationWithProperties(const rapidjson::Value* json) {
    return conversationWithProperties(json, QXMessageMapper::sharedMapper());
}

std::shared_ptr<QXConversation>
QXConversation::conversationWithProperties(const rapidjson::Value* value,
                                           const QXMessageMapper& mapper) {
    if (!value)
        return nullptr;
    const rapidjson::Value& json = value->IsObject() ? *value : EmptyObject();
    auto c = std::make_shared<QXConversation>();
    auto dict = std::make_shared<OwnedDocument>();
    dict->document.CopyFrom(*value, dict->allocator);
    c->jsonDict = std::shared_ptr<const rapidjson::Document>(dict, &dict->document);
    c->conversationType = static_cast<uint64_t>(qxjson::Integer(json, "conversation_category"));
    c->targetId = TextOrEmpty(json, "target_id");
    c->conversationTitle = TextOrEmpty(json, "conversation_title");
    c->unreadMessageCount = qxjson::Integer(json, "unread_count");
    c->isTop = qxjson::Boolean(json, "is_top");
    c->receivedStatus = static_cast<uint64_t>(qxjson::Integer32(json, "read_status"));
    c->sentStatus = static_cast<uint64_t>(qxjson::Integer32(json, "send_status"));
    c->receivedTime = qxjson::Integer(json, "receive_time");
    c->sentTime = qxjson::Integer(json, "send_time");
    c->draft = TextOrEmpty(json, "draft_message");
    c->senderUserId = TextOrEmpty(json, "sender_user_id");
    c->lastestMessageId = qxjson::Integer(json, "last_message_id");
    // The last message is typed only when the object names its type (an empty name is still
    // looked up, and finds nothing).
    if (auto name = Text(json, "object_name")) {
        c->objectName = *name;
        c->lastestMessage = StoredContent(json, *name, mapper);
    }
    return c;
}

std::string QXUserInfo::name() const {
    if (name_)
        return *name_;
    return "用户" + userId;
}
