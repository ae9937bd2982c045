/*
 * Supplies the shared tools of the stack: an owned byte buffer, checked filling of target entries,
 * the sort order of conversations, name tables, upload keys, and path and string helpers. Both
 * SetString forms end in SetData, where a buffer gets its block, and Clear, which the destructor
 * also runs, releases it. The log flag and the one-time seeding of the random generator are the
 * state kept here between calls. Current time and pauses come from the qx clock instead of direct
 * system calls.
 */
#include "QxHelpers.h"

#include "QxClock.h"
#include "QxLog.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<bool> g_logEnabled{false};
}

bool QxLogEnabled() {
    // Relaxed order is enough because the flag guards no other data; a thread may merely notice a
    // switch a little late.
    return g_logEnabled.load(std::memory_order_relaxed);
}
void QxSetLogEnabled(bool on) {
    g_logEnabled.store(on, std::memory_order_relaxed);
}

CDataBuffer::~CDataBuffer() {
    Clear();
}

void CDataBuffer::Clear() {
    std::free(bytes_);
    // Resetting the pointer lets a later Clear or the destructor run again without freeing the
    // block twice.
    bytes_ = nullptr;
    length_ = 0;
}

void CDataBuffer::SetString(const char* text) {
    if (text == nullptr)
        return;
    size_t n = std::strlen(text);
    // The limit is tested before the cast, so a huge size cannot turn into a negative or shortened
    // int32_t.
    if (n >= static_cast<size_t>(INT32_MAX))
        return;
    SetData(text, static_cast<int32_t>(n));
}

void CDataBuffer::SetString(const std::string& text) {
    if (text.size() >= static_cast<size_t>(INT32_MAX))
        return;
    SetData(text.data(), static_cast<int32_t>(text.size()));
}

// A refused or failed call leaves the old contents in place. The largest accepted length is
// INT32_MAX - 1, which leaves room for the closing NUL.
bool CDataBuffer::SetData(const void* bytes, int32_t length) {
    if (length < 0 || length == INT32_MAX || (bytes == nullptr && length > 0))
        return false;
    // The zeroed extra byte is the terminator. A length of 0 still allocates one byte, so GetData
    // then returns an empty string.
    char* block = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (block == nullptr)
        return false;
    if (length > 0)
        std::memcpy(block, bytes, static_cast<size_t>(length));
    // The old block goes only after the copy is done, so the source may lie inside this same
    // buffer.
    std::free(bytes_);
    bytes_ = block;
    length_ = length;
    return true;
}

std::string CDataBuffer::ToString() const {
    // Built from the stored length, so NUL bytes inside the contents are kept.
    return bytes_ ? std::string(bytes_, static_cast<size_t>(length_)) : std::string();
}

bool TargetEntry::Set(const char* newId, const char* newName) {
    if (newId == nullptr)
        return false;
    if (newName == nullptr)
        newName = "";
    size_t idLen = std::strlen(newId);
    size_t nameLen = std::strlen(newName);
    // Equality is refused too because the terminator needs a byte: an id may have 63 bytes and a
    // name 255. Both are checked before either field changes, so a refusal leaves the entry as it
    // was.
    if (idLen >= sizeof(id) || nameLen >= sizeof(name))
        return false;
    std::memset(id, 0, sizeof(id));
    std::memset(name, 0, sizeof(name));
    std::memcpy(id, newId, idLen);
    std::memcpy(name, newName, nameLen);
    return true;
}

bool operator<(const TargetEntry& a, const TargetEntry& b) {
    // Entries written by Set are always terminated; strncmp keeps a foreign
    // entry without a terminator inside its field.
    return std::strncmp(a.id, b.id, sizeof(a.id)) < 0;
}

bool operator<(const Conversation& a, const Conversation& b) {
    // The pin outranks time: a pinned row with time 100 comes before an unpinned one with time
    // 900.
    if (a.isTop != b.isTop)
        return a.isTop > b.isTop;
    return a.OrderTime() > b.OrderTime();
}

const char* GetMimeType(int32_t mediaType) {
    switch (mediaType) {
    case 1:
        return "image/jpeg";
    case 2:
        return "audio/amr";
    case 3:
        return "video/3gpp";
    default:
        return "text/plain";
    }
}

const char* GetMediaTypeName(int32_t mediaType) {
    switch (mediaType) {
    case 2:
        return "video";
    case 3:
        return "audio";
    case 4:
        return "file";
    default:
        return "image";
    }
}

const char* GetCategoryName(int32_t conversationType) {
    switch (conversationType) {
    case 2:
        return "discussion";
    case 3:
        return "group";
    case 4:
        return "chatroom";
    case 5:
        return "reception";
    default:
        return "private";
    }
}

std::string MakeFileKey(int32_t mediaType, int64_t seconds) {
    // The random part comes from the C library's generator, seeded once per
    // process so that two uploads in one second still get different keys.
    static std::once_flag seeded;
    std::call_once(seeded, [] {
        std::srand(static_cast<unsigned>(std::time(nullptr)) ^
                   (static_cast<unsigned>(getpid()) << 16));
    });
    time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&t, &local);
    char buf[64];
    // The struct counts years from 1900 and months from 0, so tm_year 115 and tm_mon 2 print as
    // 2015-03.
    std::snprintf(buf, sizeof buf, "/QX-%04d-%02d-%02d_%d_%lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, std::rand() % 888,
                  static_cast<long long>(seconds));
    return std::string(GetMimeType(mediaType)) + buf;
}

std::string MakeFileKey(int32_t mediaType) {
    return MakeFileKey(mediaType, qx::WallMs() / 1000);
}

void SleepMilliseconds(int64_t ms) {
    qx::GetClock().Pause(ms < 0 ? 0 : ms);
}

int64_t GetCurrentTimeMillis() {
    return qx::WallMs();
}

bool FileExists(const char* path) {
    return path != nullptr && access(path, F_OK) == 0;
}

bool DirectoryExists(const char* path) {
    return path != nullptr && access(path, F_OK) == 0;
}

bool CreateDirectory(const char* path, mode_t mode) {
    if (path == nullptr)
        return false;
    std::string work(path);
    // Starting at 1 skips a leading slash. For "/a/b/c" the loop handles "/a" and "/a/b" and
    // leaves "c" alone; directories made before a failure remain.
    for (size_t i = 1; i < work.size(); ++i) {
        if (work[i] != '/')
            continue;
        std::string part = work.substr(0, i);
        if (access(part.c_str(), F_OK) == 0)
            continue;
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        if (mkdir(part.c_str(), mode) != 0) {
            std::printf("create directory error,%s\n", std::strerror(errno));
            return false;
        }
    }
    return true;
}

// Names are appended to what out already holds. True means the directory could be read, even if
// nothing matched.
bool ListUserDirectories(const char* directory, std::vector<std::string>& out) {
    if (directory == nullptr)
        return false;
    DIR* dir = opendir(directory);
    if (dir == nullptr)
        return false;
    while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        std::string sub = std::string(directory) + "/" + entry->d_name;
        struct stat st {};
        if (stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (FileExists((sub + "/storage").c_str()))
            out.emplace_back(entry->d_name);
    }
    closedir(dir);
    return true;
}

void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    // An empty search text would match at each position and the loop would not end.
    if (search.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        // Stepping over the inserted text keeps it from being searched again, so replacing "a"
        // with "aa" terminates.
        pos += replacement.size();
    }
}

// Appends the non-empty pieces to out: "a,,b," split at "," gives "a" and "b". The result is 0 on
// each path, so the pieces are found in out alone.
int SplitString(const std::string& text, std::vector<std::string>& out,
                const std::string& separator) {
    if (text.empty())
        return 0;
    size_t start = text.find_first_not_of(separator);
    if (start == std::string::npos)
        return 0;
    // An empty separator yields the whole text as one piece; in the loop below it would be found
    // at start again and again.
    if (separator.empty()) {
        out.push_back(text.substr(start));
        return 0;
    }
    while (true) {
        size_t next = text.find(separator, start);
        if (next == std::string::npos) {
            if (start < text.size())
                out.push_back(text.substr(start));
            break;
        }
        if (next > start)
            out.push_back(text.substr(start, next - start));
        start = next + separator.size();
    }
    return 0;
}
