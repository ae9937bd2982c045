#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <vector>

// A text from the flat entry points; an absent one reads as empty.
inline std::string TextOrEmpty(const char* text) {
    return text ? std::string(text) : std::string();
}

// An owned byte buffer, always followed by one NUL byte. Results leave the client
// core in it; the owner frees it with the destructor. Not copyable.
class CDataBuffer {
public:
    CDataBuffer() = default;
    ~CDataBuffer();
    CDataBuffer(const CDataBuffer&) = delete;
    CDataBuffer& operator=(const CDataBuffer&) = delete;

    int32_t GetLength() const { return length_; }
    // The bytes, null when the buffer is empty.
    const char* GetData() const { return bytes_; }
    // An absent text leaves the buffer unchanged.
    void SetString(const char* text);
    // Replaces the contents with a copy of the bytes. A negative length or one
    // whose block would not fit a signed 32-bit count is refused (false).
    bool SetData(const void* bytes, int32_t length);
    void SetString(const std::string& text);
    // Back to empty.
    void Clear();
    // The contents as a string ("" when empty).
    std::string ToString() const;

private:
    char* bytes_ = nullptr;
    int32_t length_ = 0;
};

// One received message as the client core hands it on.
struct CMessageInfo {
    CDataBuffer targetId;
    CDataBuffer senderId;
    CDataBuffer objectName;
    CDataBuffer content;
    CDataBuffer extra;
    int32_t conversationType = 0;
    // Row id; 0 for a message that was not stored, -1 for one the store already held.
    int64_t messageId = 0;
    uint8_t direction = 0; // 1 received from someone else, 0 the user's own
    int32_t receivedStatus = 0;
    int32_t sentStatus = 0;
    int64_t sentTime = 0;
    int64_t receivedTime = 0;
};

// One user; an empty buffer reads as absent.
struct CUserInfo {
    CDataBuffer userId;
    CDataBuffer name;
    CDataBuffer portraitUrl;
    int32_t blockPush = 0; // 100 blocked, 1 allowed, 0 never set
};

// One discussion (type 2) or group (type 3).
struct CDiscussionInfo {
    CDataBuffer id;
    CDataBuffer name;
    CDataBuffer creatorId;
    CDataBuffer memberIds; // joined by "\n"
    int32_t conversationType = 0;
    int32_t inviteStatus = 0; // 0 open, 1 closed
    int32_t blockPush = 0;
};

// A group (or a user id in discussion operations) in the arrays the entry points
// take. Fixed size; entries are copied whole.
struct TargetEntry {
    char id[64] = {};
    char name[256] = {};

    // Fills the entry. An id or a name that does not fit is refused, never cut: a
    // cut id would name someone else. An absent name becomes "".
    bool Set(const char* newId, const char* newName);
    // The texts up to their terminator (a full array has none).
    std::string Id() const { return std::string(id, strnlen(id, sizeof(id))); }
    std::string Name() const { return std::string(name, strnlen(name, sizeof(name))); }
};
bool operator<(const TargetEntry& a, const TargetEntry& b);

// The record in which the store builds the conversation list.
struct Conversation {
    std::string targetId;
    int32_t type = 0;
    std::string title;
    int32_t isTop = 0;
    std::string draft;
    std::string content;
    std::string push;
    int64_t lastMessageId = -1;
    int32_t unreadCount = 0;
    int32_t direction = 0;
    int32_t readStatus = 0;
    int64_t receiveTime = 0;
    int64_t sendTime = 0;
    std::string objectName;
    int32_t sendStatus = 0;
    std::string senderUserId;
    std::string senderUserName;
    std::string senderPortrait;
    int64_t lastTime = 0;
    int32_t blockPush = 0;
    int32_t groupStatus = 0;

    // The time that orders the list: the newest message's send time, or the row's
    // own last_time when the conversation has no message.
    int64_t OrderTime() const { return lastMessageId == -1 ? lastTime : sendTime; }
};
// Pinned first, then newer first.
bool operator<(const Conversation& a, const Conversation& b);

// Name tables.
const char* GetMimeType(int32_t mediaType);
const char* GetMediaTypeName(int32_t mediaType);
const char* GetCategoryName(int32_t conversationType);

// The object key of an upload: "<mime>/QX-yyyy-mm-dd_<0..887>_<seconds>".
std::string MakeFileKey(int32_t mediaType);
// The same at a given time (seconds since 1970), local calendar date.
std::string MakeFileKey(int32_t mediaType, int64_t seconds);

// A pause and the calendar time in milliseconds since 1970, both on the stack's
// clock (qx::GetClock), so that tests can run them on a clock of their own.
void SleepMilliseconds(int64_t ms);
int64_t GetCurrentTimeMillis();

bool FileExists(const char* path);
bool DirectoryExists(const char* path);
// Creates every missing component that is followed by a "/".
bool CreateDirectory(const char* path, mode_t mode);
// The subdirectories of a directory that hold a file "storage".
bool ListUserDirectories(const char* directory, std::vector<std::string>& out);

void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
int SplitString(const std::string& text, std::vector<std::string>& out,
                const std::string& separator);
