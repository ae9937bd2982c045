// Golden byte strings of the messaging schema, written by hand from the field
// numbers and wire types (key = field << 3 | wire type). Both the client's
// encoder and the testbed's messaging server are checked against them.
#pragma once

#include <string>
#include <string_view>

namespace qx::vectors {

// Bytes from a hex text such as "08 03 12 00"; spaces are ignored.
inline std::string FromHex(std::string_view hex) {
    std::string out;
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<char>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// UpStreamMessage{persistentFlag 3, objectName "QX:TxtMsg", content "{}", pushContent ""}
inline constexpr std::string_view kUpStreamText =
    "08 03 12 09 51 58 3A 54 78 74 4D 73 67 1A 02 7B 7D 22 00";
// UpStreamMessage{persistentFlag -1, objectName "", content "", pushContent ""}
inline constexpr std::string_view kUpStreamNegativeFlag =
    "08 FF FF FF FF FF FF FF FF FF 01 12 00 1A 00 22 00";
// DownStreamMessage{senderId "u1", type PRIVATE, objectName "QX:TxtMsg", content "{}",
// sendTime 1000, flags 1}
inline constexpr std::string_view kDownStreamPrivate =
    "0A 02 75 31 10 01 22 09 51 58 3A 54 78 74 4D 73 67 2A 02 7B 7D 30 E8 07 38 01";
// DownStreamMessage{senderId "u2", type GROUP, channelId "g1", objectName "QX:TxtMsg",
// content "{}", sendTime 300, flags 0x30}
inline constexpr std::string_view kDownStreamGroup =
    "0A 02 75 32 10 03 1A 02 67 31 22 09 51 58 3A 54 78 74 4D 73 67 2A 02 7B 7D 30 AC 02 38 30";
// DownStreamMessages{messages [kDownStreamPrivate], syncTime 1000}
inline constexpr std::string_view kDownStreamBatch =
    "0A 1A 0A 02 75 31 10 01 22 09 51 58 3A 54 78 74 4D 73 67 2A 02 7B 7D 30 E8 07 38 01"
    " 10 E8 07";
// SyncRequestMsg{syncTime 0, flag2 false}
inline constexpr std::string_view kSyncRequestZero = "08 00 10 00";
// SyncRequestMsg{syncTime 1700000000000, flag2 false}
inline constexpr std::string_view kSyncRequestTime = "08 80 D0 95 FF BC 31 10 00";
// NotifyMsg{type 1, time 1000}
inline constexpr std::string_view kNotifySync = "08 01 10 E8 07";
// ChrmPullMsg{time 0, count 10}
inline constexpr std::string_view kChrmPullJoin = "08 00 10 0A";
// ChrmInput{value 0}, ChannelInfoInput{value 0}, LeaveChannelInput{value 0},
// QueryBlackListInput{value 0}
inline constexpr std::string_view kValueZero = "08 00";
// GetUserInfoInput{value 1}, GetQNupTokenInput{type IMAGE}
inline constexpr std::string_view kValueOne = "08 01";
// CreateDiscussionInput{discussionName ""}
inline constexpr std::string_view kCreateDiscussionEmpty = "0A 00";
// CreateDiscussionInput{discussionName "trip"}
inline constexpr std::string_view kCreateDiscussionTrip = "0A 04 74 72 69 70";
// CreateDiscussionOutput{discussionId "d1"}
inline constexpr std::string_view kCreateDiscussionOutput = "0A 02 64 31";
// ChannelInvitationInput{userIds ["a", "bc"]}
inline constexpr std::string_view kInvitation = "0A 01 61 0A 02 62 63";
// ChannelEvictionInput / Add2BlackListInput / RemoveFromBlackListInput /
// BlackListStatusInput {userId "u9"}, BlockPushInput{targetId "u9"}
inline constexpr std::string_view kUserIdU9 = "0A 02 75 39";
// RenameChannelInput{channelName "x"}
inline constexpr std::string_view kRename = "0A 01 78";
// ModifyPermissionInput{inviteStatus 1}
inline constexpr std::string_view kPermissionClosed = "08 01";
// ChannelInfoOutput{type DISCUSSION, channelId "d1", channelName "n", adminId "a",
// memberIds ["a", "b"], inviteStatus 1}
inline constexpr std::string_view kChannelInfo =
    "08 02 12 02 64 31 1A 01 6E 22 01 61 2A 01 61 2A 01 62 30 01";
// GroupInfo{groupId "g1", groupName ""}
inline constexpr std::string_view kGroupInfoNoName = "0A 02 67 31 12 00";
// GroupInput{groups [{"g1", "G"}, {"g2", "H"}]}
inline constexpr std::string_view kGroupInput =
    "0A 07 0A 02 67 31 12 01 47 0A 07 0A 02 67 32 12 01 48";
// GroupHashInput{userId "u1", groupHash "ab"}
inline constexpr std::string_view kGroupHashInput = "0A 02 75 31 12 02 61 62";
// GroupHashOutput{result HASH_DIFFERENT}
inline constexpr std::string_view kGroupHashDifferent = "08 01";
// GroupHashOutput with the out-of-range value 2
inline constexpr std::string_view kGroupHashOutOfRange = "08 02";
// GetUserInfoOutput{userId "u1", userName "Ann", portraitUri "p"}
inline constexpr std::string_view kUserInfo = "0A 02 75 31 12 03 41 6E 6E 1A 01 70";
// QueryBlackListOutput{userIds ["a", "", "b"]}
inline constexpr std::string_view kBlackListWithEmpty = "0A 01 61 0A 00 0A 01 62";
// GetQNdownloadUrlInput{type IMAGE, key "k"}
inline constexpr std::string_view kDownloadUrlInput = "08 01 12 01 6B";
// GetQNupTokenOutput{value1 5, token "t"}
inline constexpr std::string_view kUpTokenOutput = "08 05 12 01 74";

} // namespace qx::vectors
