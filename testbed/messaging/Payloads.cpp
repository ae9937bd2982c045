/*
 * Turns messaging payloads into protobuf bytes and back, one function per message layout and with
 * no shared state. The encoders append fields to a pb::Writer in ascending field number. The
 * decoders call pb::Parse once, let HasAll judge the required fields, and fill the value from the
 * same parse whatever that verdict was, so a caller has to look at `ok` before using the value.
 * Batches nest: each message is encoded to bytes first and then becomes one occurrence of repeated
 * field 1.
 */
#include "Payloads.h"

#include "PbWire.h"

namespace testbed::payload {

std::string DownStreamMessage(const Down& m) {
    pb::Writer w;
    w.Bytes(1, m.senderId).Int(2, m.type);
    // Left out when unset, so that DecodeDownStreamMessage can tell a message without a channel
    // from one with an empty channel id.
    if (m.channelId) {
        w.Bytes(3, *m.channelId);
    }
    // A zero sendTime or flags is still written: the decoder requires fields 6 and 7 to be
    // present.
    w.Bytes(4, m.objectName).Bytes(5, m.content).Int(6, m.sendTime).Int(7, m.flags);
    return w.Data();
}

std::string DownStreamMessagesRaw(const std::vector<std::string>& elements, int64_t syncTime) {
    pb::Writer w;
    for (auto& e : elements) {
        w.Bytes(1, e);
    }
    w.Int(2, syncTime);
    return w.Data();
}

std::string DownStreamMessages(const std::vector<Down>& messages, int64_t syncTime) {
    std::vector<std::string> elements;
    for (auto& m : messages) {
        elements.push_back(DownStreamMessage(m));
    }
    return DownStreamMessagesRaw(elements, syncTime);
}

std::string NotifyMsg(int type, std::optional<int64_t> time) {
    pb::Writer w;
    w.Int(1, type);
    if (time) {
        w.Int(2, *time);
    }
    return w.Data();
}

std::string GroupHashOutput(int result) {
    // Data() refers into the temporary Writer; returning by value copies the bytes before the
    // temporary ends.
    return pb::Writer().Int(1, result).Data();
}

std::string CreateDiscussionOutput(const std::string& discussionId) {
    return pb::Writer().Bytes(1, discussionId).Data();
}

std::string ChannelInfoOutput(int type, const std::string& channelId, const std::string& name,
                              const std::string& adminId, const std::vector<std::string>& members,
                              int inviteStatus) {
    pb::Writer w;
    w.Int(1, type).Bytes(2, channelId).Bytes(3, name).Bytes(4, adminId);
    for (auto& m : members) {
        w.Bytes(5, m);
    }
    w.Int(6, inviteStatus);
    return w.Data();
}

std::string QueryBlackListOutput(const std::vector<std::string>& userIds) {
    pb::Writer w;
    for (auto& id : userIds) {
        w.Bytes(1, id);
    }
    return w.Data();
}

std::string GetUserInfoOutput(const std::string& userId, const std::string& userName,
                              const std::string& portraitUri) {
    return pb::Writer().Bytes(1, userId).Bytes(2, userName).Bytes(3, portraitUri).Data();
}

std::string StatusOnly() {
    // Gives the bytes 08 00: key 1 << 3 | 0, then the value 0.
    return pb::Writer().Int(1, 0).Data();
}

namespace {

constexpr int V = 0; // varint
constexpr int L = 2; // length-delimited

// Every listed field present, its last occurrence of the listed wire type.
bool HasAll(const pb::Parsed& p, std::initializer_list<std::pair<int, int>> fields) {
    if (!p.ok) {
        return false;
    }
    for (auto [field, wireType] : fields) {
        // Judges the last occurrence because Parsed::Int and Parsed::Str read that one too. Parse
        // creates a map entry only by pushing into it, so back() has an element.
        auto it = p.fields.find(field);
        if (it == p.fields.end() || it->second.back().wireType != wireType) {
            return false;
        }
    }
    return true;
}

} // namespace

Decoded<UpStream> DecodeUpStreamMessage(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    // Field 4 is read but not required; when absent, pushContent is empty and `ok` stays true.
    return {HasAll(p, {{1, V}, {2, L}, {3, L}}), {int(p.Int(1)), p.Str(2), p.Str(3), p.Str(4)}};
}

Decoded<int64_t> DecodeSyncRequestMsg(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    // Field 2 must be present, but its value is dropped.
    return {HasAll(p, {{1, V}, {2, V}}), p.Int(1)};
}

Decoded<std::pair<int64_t, int>> DecodeChrmPullMsg(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    return {HasAll(p, {{1, V}, {2, V}}), {p.Int(1), int(p.Int(2))}};
}

Decoded<GroupHash> DecodeGroupHashInput(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    return {HasAll(p, {{1, L}, {2, L}}), {p.Str(1), p.Str(2)}};
}

Decoded<std::vector<Group>> DecodeGroupInput(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    Decoded<std::vector<Group>> out{p.ok, {}};
    for (auto& element : p.Strs(1)) {
        auto g = pb::Parse(element);
        // One incomplete group fails the whole list, yet it is still appended with whatever it
        // had.
        out.ok = out.ok && HasAll(g, {{1, L}, {2, L}});
        out.value.push_back({g.Str(1), g.Str(2)});
    }
    return out;
}

Decoded<std::string> DecodeCreateDiscussionInput(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    // Requires no field: empty input parses and gives an empty string with `ok` true.
    return {p.ok, p.Str(1)};
}

Decoded<std::vector<std::string>> DecodeChannelInvitationInput(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    return {p.ok, p.Strs(1)};
}

Decoded<std::string> DecodeRequiredString(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    return {HasAll(p, {{1, L}}), p.Str(1)};
}

Decoded<int> DecodeRequiredInt(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    return {HasAll(p, {{1, V}}), int(p.Int(1))};
}

Decoded<Down> DecodeDownStreamMessage(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    Down d;
    d.senderId = p.Str(1);
    d.type = int(p.Int(2));
    if (p.Has(3)) {
        d.channelId = p.Str(3);
    }
    d.objectName = p.Str(4);
    d.content = p.Str(5);
    d.sendTime = p.Int(6);
    d.flags = p.Int(7);
    // Field 3 is missing from this list because the channel id is optional.
    return {HasAll(p, {{1, L}, {2, V}, {4, L}, {5, L}, {6, V}, {7, V}}), d};
}

Decoded<Batch> DecodeDownStreamMessages(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    // A batch without messages is valid as long as field 2, the sync time, is there.
    Decoded<Batch> out{HasAll(p, {{2, V}}), {}};
    for (auto& element : p.Strs(1)) {
        auto d = DecodeDownStreamMessage(element);
        out.ok = out.ok && d.ok;
        out.value.messages.push_back(d.value);
    }
    out.value.syncTime = p.Int(2);
    return out;
}

Decoded<std::pair<int, int64_t>> DecodeNotifyMsg(const std::string& bytes) {
    auto p = pb::Parse(bytes);
    return {HasAll(p, {{1, V}}), {int(p.Int(1)), p.Int(2)}};
}

} // namespace testbed::payload
