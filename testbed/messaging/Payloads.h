// The payloads the messaging server reads and writes, in the wire form of the
// messaging schema (package com.qexon.sdk), on the server's own protobuf codec.
// Decoders report `ok` false when the bytes do not parse or a required field is
// missing; the fields read are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testbed::payload {

// One delivered message (DownStreamMessage). `type` is an int so that tests can
// send values outside the conversation types.
struct Down {
    std::string senderId;
    int type = 1;
    std::optional<std::string> channelId;
    std::string objectName;
    std::string content;
    int64_t sendTime = 0;
    int64_t flags = 0;
    bool operator==(const Down&) const = default;
};

std::string DownStreamMessage(const Down& m);
std::string DownStreamMessages(const std::vector<Down>& messages, int64_t syncTime);
// The raw bytes of `elements` become the repeated field as they are.
std::string DownStreamMessagesRaw(const std::vector<std::string>& elements, int64_t syncTime);
std::string NotifyMsg(int type, std::optional<int64_t> time);
std::string GroupHashOutput(int result);
std::string CreateDiscussionOutput(const std::string& discussionId);
std::string ChannelInfoOutput(int type, const std::string& channelId, const std::string& name,
                              const std::string& adminId, const std::vector<std::string>& members,
                              int inviteStatus);
std::string QueryBlackListOutput(const std::vector<std::string>& userIds);
std::string GetUserInfoOutput(const std::string& userId, const std::string& userName,
                              const std::string& portraitUri);
// The one byte pair answered where no reply message is read: field 1 = 0.
std::string StatusOnly();

template <typename T> struct Decoded {
    bool ok = false;
    T value{};
};

struct UpStream {
    int persistentFlag = 0;
    std::string objectName, content, pushContent;
};
struct GroupHash {
    std::string userId, groupHash;
};
using Group = std::pair<std::string, std::string>; // id, name

Decoded<UpStream> DecodeUpStreamMessage(const std::string& bytes);
Decoded<int64_t> DecodeSyncRequestMsg(const std::string& bytes);              // syncTime
Decoded<std::pair<int64_t, int>> DecodeChrmPullMsg(const std::string& bytes); // time, count
Decoded<GroupHash> DecodeGroupHashInput(const std::string& bytes);
Decoded<std::vector<Group>> DecodeGroupInput(const std::string& bytes);
Decoded<std::string> DecodeCreateDiscussionInput(const std::string& bytes);
Decoded<std::vector<std::string>> DecodeChannelInvitationInput(const std::string& bytes);
// Messages of one required string field 1: ChannelEvictionInput, RenameChannelInput,
// Add2BlackListInput, RemoveFromBlackListInput, BlackListStatusInput, BlockPushInput.
Decoded<std::string> DecodeRequiredString(const std::string& bytes);
// Messages of one required int32 field 1: ModifyPermissionInput, ChrmInput,
// LeaveChannelInput, ChannelInfoInput, QueryBlackListInput, GetUserInfoInput.
Decoded<int> DecodeRequiredInt(const std::string& bytes);

// For the tests and the sandbox that read what the server sent.
Decoded<Down> DecodeDownStreamMessage(const std::string& bytes);
struct Batch {
    std::vector<Down> messages;
    int64_t syncTime = 0;
};
Decoded<Batch> DecodeDownStreamMessages(const std::string& bytes);
Decoded<std::pair<int, int64_t>> DecodeNotifyMsg(const std::string& bytes);

} // namespace testbed::payload
