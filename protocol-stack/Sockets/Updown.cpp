/*
 * Carries out HTTP uploads and downloads over plain blocking sockets, each on a background thread
 * that reports through the caller's callback. UploadFile and DownloadFile pack their arguments
 * into a heap record and hand it to StartThread, which reuses a waiting thread or makes one; the
 * thread function then resolves the host, connects, sends the request and reads the reply. A
 * download feeds what it receives to CHttpResponse, which parses the head and assembles the body;
 * a download cut short may leave its bytes in a file from which a later one of the same address
 * continues. The transfers share the remembered addresses, the set of open sockets and the
 * time-out, kept under locks or as atomics. After EndTransfers, new sockets and new work are
 * refused until ResumeTransfers is called.
 */
#include "Updown.h"

#include "CMd5.h"
#include "QmtpWork.h"
#include "QxEnv.h"
#include "QxPrivateFiles.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Bounds one upload piece and one download read alike, so it also sets how often progress is
// reported.
constexpr size_t kPiece = 4096;
constexpr size_t kMaxUploadReply = 64 * 1024;
// Read when a socket is opened; a later change does not reach transfers already connected.
std::atomic<int> g_timeoutMs{60000};
std::atomic<bool> g_threadsRefused{false};
std::mutex g_resumeDirLock; // guards the resume directory override
std::string g_resumeDir;

// The last address the upload host resolved to, and the download hosts' map.
std::mutex g_rememberedLock;
// Consulted only when a fresh lookup fails; each lookup that succeeds replaces it.
std::optional<in_addr> g_uploadAddress;
std::map<std::string, in_addr> g_downloadAddresses;

// Error 0 stands for a peer that closed in good order, where recv() returns 0 and sets no errno;
// it is reported as a connection reset instead of as "Success".
std::string SystemText(int error) {
    return strerror(error != 0 ? error : ECONNRESET);
}

// The transfers' open sockets, so that the end of messaging can cut them short: a transfer
// waiting on a server that says nothing would otherwise hold the exit for its whole time-out.
// Never destroyed, as the threads that use it are never waited for at the process's exit.
struct TransferSockets {
    std::mutex lock; // guards open and ended
    std::set<int> open;
    bool ended = false;
};
// The static pointer is set once, even when several threads come here first, and the object behind
// it is leaked on purpose so that no exit-time destructor takes it from a running thread.
TransferSockets& transferSockets() {
    static auto* sockets = new TransferSockets;
    return *sockets;
}

// Owns one descriptor. The number leaves the shared set before it is closed: the system may give a
// closed number out again at once, and EndTransfers would then shut down a descriptor that belongs
// to something else.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) {
            {
                std::lock_guard<std::mutex> g(transferSockets().lock);
                transferSockets().open.erase(fd);
            }
            ::close(fd);
        }
    }
};

// A TCP socket with the transfer time-outs; false with errno set (ECANCELED once the
// transfers have ended).
bool OpenStream(Socket& s) {
    TransferSockets& sockets = transferSockets();
    // Held from the check of ended until the descriptor is in the set. Otherwise EndTransfers
    // could run in between and miss a socket that is about to connect.
    std::lock_guard<std::mutex> g(sockets.lock);
    if (sockets.ended) {
        errno = ECANCELED;
        return false;
    }
    s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s.fd < 0) {
        return false;
    }
    sockets.open.insert(s.fd);
    int ms = g_timeoutMs.load();
    // The milliseconds are split into whole seconds and the rest in microseconds: 1500 becomes 1 s
    // and 500000 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return true;
}

// Blocks until the connection stands or fails; on Linux the send time-out set in OpenStream limits
// this wait too.
bool ConnectTo(int fd, in_addr address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    sa.sin_port = htons(uint16_t(port));
    return ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool SendAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an EPIPE error; without it SIGPIPE would end the process by
        // default. An expired send time-out also comes back as an error and ends the loop.
        ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// Sends every byte of the vectors.
bool SendVectors(int fd, iovec* vectors, int count) {
    // The caller's vectors are changed in place while they are worked off, so they cannot be used
    // again afterwards.
    while (count > 0) {
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = size_t(count);
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        size_t done = size_t(n);
        // Steps over the vectors that went out whole, then moves the start of the one that was
        // cut. With vectors of 600 and 3496 bytes and 1000 sent, the first is dropped, done falls
        // to 400, and the second goes on at its byte 400 with 3096 left.
        while (count > 0 && done >= vectors->iov_len) {
            done -= vectors->iov_len;
            ++vectors;
            --count;
        }
        if (count > 0) {
            vectors->iov_base = static_cast<char*>(vectors->iov_base) + done;
            vectors->iov_len -= done;
        }
    }
    return true;
}

std::string Dotted(in_addr a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Everything an upload needs after UploadFile has returned. The texts and the data are copies; the
// callback is only pointed to and must live until its final Error call.
struct UploadRecord {
    std::string token, key, mimeType;
    std::vector<char> data;
    IUpdownCallback* callback = nullptr;
};

struct DownloadRecord {
    std::string url;
    IUpdownCallback* callback = nullptr;
};

bool ParsePort(const std::string& text, int* port) {
    // At most five digits keeps atoi() far from overflow, and letting only digits through rules
    // out signs and blanks. "65536" passes here and is refused by the range check; "00080" gives
    // 80.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    int value = atoi(text.c_str());
    if (value < 1 || value > 65535) {
        return false;
    }
    *port = value;
    return true;
}

// Reads the upload's reply until its length is satisfied, the peer closes or
// the cap is reached. False when nothing could be read.
bool ReadReply(int fd, std::string* reply) {
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // The reply is still shorter than the cap here, because the loop ends as soon as the cap
        // is reached, so the subtraction cannot wrap around.
        reply->append(chunk, std::min(size_t(n), kMaxUploadReply - reply->size()));
        if (reply->size() >= kMaxUploadReply) {
            // A header block that does not end within the cap is no reply.
            if (reply->find("\r\n\r\n") == std::string::npos) {
                // Emptied, so that the return below reports it as nothing read.
                reply->clear();
            }
            break;
        }
        size_t end = reply->find("\r\n\r\n");
        if (end != std::string::npos) {
            CSimpleHttpResponse head(reply->substr(0, end + 4));
            const std::string* length = head.Headers().Find("Content-Length");
            // Without a Content-Length the reply counts as finished at the blank line. With the
            // blank line found at 116 and a length of 50, reading stops once 170 bytes are there:
            // 116 + 4 + 50.
            int64_t want = length ? atoll(length->c_str()) : 0;
            if (int64_t(reply->size() - end - 4) >= want) {
                break;
            }
        }
    }
    // What arrived before an error, a time-out or a close still counts as a reply; the caller
    // judges it by its status line.
    return !reply->empty();
}

// Takes ownership of the record, so it is freed on every return. Each path ends in exactly one
// call of Error, with code 0 for success; callers can take that call as the end of the upload. The
// callback is not checked for null because UploadFile starts nothing without one.
void* UploadThread2(void* arg) {
    std::unique_ptr<UploadRecord> record(static_cast<UploadRecord*>(arg));
    IUpdownCallback* cb = record->callback;
    if (record->data.empty()) {
        cb->Error(4001, "data size is 0");
        return nullptr;
    }
    std::string host;
    int port = 80;
    GetUploadServer(&host, &port);
    in_addr address{};
    // Cleared first, so that a failed lookup that sets no errno is not reported with the error of
    // an earlier call; it is then given as EHOSTUNREACH.
    errno = 0;
    if (qx::Resolve(host, &address)) {
        std::lock_guard<std::mutex> g(g_rememberedLock);
        g_uploadAddress = address;
    } else {
        int error = errno ? errno : EHOSTUNREACH;
        QX_CHANNEL_LOG("query DNS fail, for %s. (%s)", host.c_str(), strerror(error));
        // Copied out under the lock, so that the lock is not held while the callback runs.
        std::optional<in_addr> remembered;
        {
            std::lock_guard<std::mutex> g(g_rememberedLock);
            remembered = g_uploadAddress;
        }
        if (!remembered) {
            QX_CHANNEL_LOG("dns not cache");
            cb->Error(3001, SystemText(error).c_str());
            return nullptr;
        }
        address = *remembered;
    }
    Socket s;
    if (!OpenStream(s)) {
        QX_CHANNEL_LOG("create sokcet fail.(%s)", strerror(errno));
        cb->Error(3001, "could not create socket");
        return nullptr;
    }
    if (!ConnectTo(s.fd, address, port)) {
        QX_CHANNEL_LOG("connect failed to %s, (%s)", Dotted(address).c_str(), strerror(errno));
        std::string text = std::string("can not connect to ") + DefaultUploadHost();
        cb->Error(3001, text.c_str());
        return nullptr;
    }
    QX_CHANNEL_LOG("upload socket connect success ");
    cb->OnProgress(1);
    // Head and preamble, the data, the closing: one request, sent in pieces of
    // at most 4096 bytes without copying the data again.
    const std::string head =
        updown::BuildUploadRequest(host, port, record->token, record->key, record->mimeType,
                                   nullptr, record->data.size(), false);
    // Must stay the same text as the closing in BuildUploadRequest, which has already counted its
    // length into Content-Length.
    const std::string closing = std::string("\r\n--") + updown::kBoundary + "--";
    const struct {
        const char* bytes;
        size_t size;
    } parts[3] = {{head.data(), head.size()},
                  {record->data.data(), record->data.size()},
                  {closing.data(), closing.size()}};
    cb->OnProgress(2);
    const int64_t total = int64_t(head.size() + record->data.size() + closing.size());
    // Each turn sends the next 4096 bytes of the three parts seen as one run. With a head of 600,
    // data of 10000 and a closing of 40, the pieces are 4096, 4096 and 2448: the first takes 600
    // from the head and 3496 from the data, the last takes the final 2408 of the data and the 40
    // of the closing.
    for (int64_t sent = 0; sent < total;) {
        // The next piece, gathered from the parts it spans.
        iovec vectors[3];
        int count = 0;
        size_t want = size_t(std::min<int64_t>(int64_t(kPiece), total - sent));
        size_t offset = size_t(sent);
        for (const auto& part : parts) {
            if (want == 0) {
                break;
            }
            // The offset counts from the start of the whole request; taking off the parts already
            // passed turns it into an offset within the current one.
            if (offset >= part.size) {
                offset -= part.size;
                continue;
            }
            size_t take = std::min(want, part.size - offset);
            // iovec has no const form; sendmsg() only reads the bytes, so the cast changes nothing
            // in the record.
            vectors[count++] = {const_cast<char*>(part.bytes + offset), take};
            want -= take;
            offset = 0;
        }
        // A failed send does not end the upload yet: the reply is still read below, as a server
        // may answer and close before it has taken the whole request.
        if (!SendVectors(s.fd, vectors, count)) {
            QX_CHANNEL_LOG("upload send error: %s", strerror(errno));
            break;
        }
        // The size of the piece is worked out again from sent, because want has been counted down
        // to 0 by now.
        sent += int64_t(std::min<int64_t>(int64_t(kPiece), total - sent));
        int progress = updown::TransferProgress(sent, total);
        // The last piece comes to 100, which is held back: it is reported only when the server has
        // answered 200.
        if (progress < 100) {
            cb->OnProgress(progress);
        }
    }
    std::string reply;
    if (!ReadReply(s.fd, &reply)) {
        QX_CHANNEL_LOG("upload recv error (%s)", strerror(errno));
        cb->Error(3001, "recv data error.");
        return nullptr;
    }
    QX_CHANNEL_LOG("upload socket recv data (%d):", int(reply.size()));
    int status = 0;
    std::string reason;
    if (!updown::ReadStatusLine(reply, &status, &reason)) {
        cb->Error(3001, "recv data error.");
        return nullptr;
    }
    // Only 200 counts as success. Any other status, 201 included, goes to the callback as the
    // error code with the server's reason text.
    if (status == 200) {
        cb->OnProgress(100);
        cb->Error(0, "success");
        return nullptr;
    }
    cb->Error(status, reason.c_str());
    return nullptr;
}

// Gives an empty path when there is no directory or no name; TakeResumeFile and DownloadThread2
// both take that as "no resuming".
std::string ResumePath(const std::string& address) {
    std::string dir;
    {
        std::lock_guard<std::mutex> g(g_resumeDirLock);
        dir = g_resumeDir;
    }
    if (dir.empty()) {
        dir = QmtpLocalPath();
    }
    std::string name = updown::ResumeName(address);
    if (dir.empty() || name.empty()) {
        return std::string();
    }
    return dir + "/" + name + ".tmp";
}

// Reads the partial file and deletes it in one go, even when it turns out too large to use. The
// bytes then live only in the returned string, and a download that breaks off again writes them
// back together with what it added. An empty file yields an empty string, which the caller treats
// like no file.
std::optional<std::string> TakeResumeFile(const std::string& file) {
    if (file.empty()) {
        return std::nullopt;
    }
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[65536];
    size_t n;
    // Stops at most one chunk past the limit, so an oversized file is noticed without being read
    // to its end.
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0 &&
           int64_t(bytes.size()) <= updown::kMaxDownloadBytes) {
        bytes.append(chunk, n);
    }
    fclose(f);
    unlink(file.c_str());
    if (int64_t(bytes.size()) > updown::kMaxDownloadBytes) {
        return std::nullopt;
    }
    return bytes;
}

// Replaces the resume file as a whole: written beside it, then renamed.
void WriteResumeFile(const std::string& file, const char* bytes, size_t length) {
    char suffix[64];
    // The process and thread ids keep two writers of the same address from sharing one temporary
    // file.
    snprintf(suffix, sizeof suffix, ".%d.%lx.part", int(getpid()), (unsigned long)pthread_self());
    std::string temp = file + suffix;
    FILE* f = qx::OpenPrivateStream(temp, "wb");
    if (!f) {
        return;
    }
    bool ok = fwrite(bytes, 1, length, f) == length;
    // fclose() writes out what is still buffered, so its failure counts as a failed write. It
    // stands first in the condition so that the stream is closed even when fwrite() fell short.
    ok = fclose(f) == 0 && ok;
    // Both names lie in the same directory, so the rename swaps the file in one step: a reader
    // finds the old content or the new, not half of it.
    if (!ok || rename(temp.c_str(), file.c_str()) != 0) {
        unlink(temp.c_str());
    }
}

// Owns and frees the record like the upload's thread. Without a callback nothing is fetched, as
// there would be nobody to hand the data to; otherwise each path makes one final call of Error.
void* DownloadThread2(void* arg) {
    std::unique_ptr<DownloadRecord> record(static_cast<DownloadRecord*>(arg));
    QX_CHANNEL_LOG("Download: %s", record->url.c_str());
    IUpdownCallback* cb = record->callback;
    if (!cb) {
        QX_CHANNEL_LOG("download callback is null");
        return nullptr;
    }
    updown::UrlParts url;
    if (!updown::SplitUrl(record->url, &url)) {
        cb->Error(3001, "bad url");
        return nullptr;
    }
    in_addr address{};
    errno = 0;
    if (qx::Resolve(url.host, &address)) {
        std::lock_guard<std::mutex> g(g_rememberedLock);
        g_downloadAddresses[url.host] = address;
    } else {
        int error = errno ? errno : EHOSTUNREACH;
        QX_CHANNEL_LOG("gethostbyname return null, %s", url.host.c_str());
        // The lock is held until the address has been copied from the map entry, since another
        // download or ResetRemembered may change the map. It is released by hand on the failing
        // path so that the callback runs without it.
        std::unique_lock<std::mutex> g(g_rememberedLock);
        auto it = g_downloadAddresses.find(url.host);
        if (it == g_downloadAddresses.end()) {
            g.unlock();
            QX_CHANNEL_LOG("dns not cache");
            cb->Error(3001, SystemText(error).c_str());
            return nullptr;
        }
        address = it->second;
    }
    Socket s;
    if (!OpenStream(s)) {
        QX_CHANNEL_LOG("create socket fail, %s", strerror(errno));
        cb->Error(3001, SystemText(errno).c_str());
        return nullptr;
    }
    if (!ConnectTo(s.fd, address, url.port)) {
        QX_CHANNEL_LOG("connect failed, %s", strerror(errno));
        cb->Error(3001, SystemText(errno).c_str());
        return nullptr;
    }
    QX_CHANNEL_LOG("down socket connect ok ");
    const std::string resumeFile = ResumePath(record->url);
    // Reading the file also deletes it, so this waits until the connection stands: a failed lookup
    // or connect leaves the partial file for a later try.
    std::optional<std::string> prefix = TakeResumeFile(resumeFile);
    const int64_t resumeFrom = prefix ? int64_t(prefix->size()) : 0;
    cb->OnProgress(1);
    std::string request = updown::BuildDownloadRequest(url, resumeFrom);
    cb->OnProgress(2);
    if (!SendAll(s.fd, request.data(), request.size())) {
        QX_CHANNEL_LOG("send error: %s", strerror(errno));
        cb->Error(3001, SystemText(errno).c_str());
        return nullptr;
    }
    // The response keeps a pointer to the prefix and copies from it once the head is parsed, so
    // the prefix must outlive it.
    Qexon::CHttpResponse response(resumeFrom > 0 ? &*prefix : nullptr, resumeFrom > 0);
    std::vector<char> chunk(kPiece);
    bool usable = true; // false once the reply was found to lie
    for (;;) {
        // Once the body buffer exists the bytes go straight into it.
        size_t room = 0;
        char* tail = response.Tail(&room);
        char* target = tail ? tail : chunk.data();
        // Limited to the room left, so the system cannot write past the end of the body, and to
        // one piece, so progress is reported regularly even when much data is waiting.
        size_t capacity = tail ? std::min(room, kPiece) : chunk.size();
        ssize_t n = ::recv(s.fd, target, capacity, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The peer closed, the read failed or timed out before the body was whole. usable stays
        // true, so the bytes received so far may be kept below.
        if (n <= 0) {
            int error = n < 0 ? errno : 0;
            QX_CHANNEL_LOG("down socket recv fail, %s", strerror(error));
            cb->Error(3001, SystemText(error).c_str());
            break;
        }
        int error = errno;
        // Bytes read into the body buffer only need counting; those read into chunk are still to
        // be parsed or copied.
        Qexon::CHttpResponse::Feed feed =
            tail ? response.Commit(size_t(n)) : response.Add(chunk.data(), size_t(n));
        if (feed == Qexon::CHttpResponse::Feed::Bad) {
            usable = false;
            cb->Error(3001, response.Fault().c_str());
            break;
        }
        if (!response.HeadersParsed()) {
            continue;
        }
        if (response.Status() != 200 && response.Status() != 206) {
            QX_CHANNEL_LOG("server return error");
            usable = false;
            cb->Error(response.Status(), strerror(error));
            break;
        }
        if (response.Total() <= 0) {
            QX_CHANNEL_LOG("server return size is 0 !!!!");
            usable = false;
            cb->Error(4001, "size is 0");
            break;
        }
        // Received() includes the resumed prefix, so a continued download starts its progress
        // where the earlier one stopped: 5000 of 10000 bytes show as 51.
        int progress = updown::TransferProgress(response.Received(), response.Total());
        QX_CHANNEL_LOG("down progress %d", progress);
        cb->OnProgress(progress);
        if (feed == Qexon::CHttpResponse::Feed::Complete) {
            QX_CHANNEL_LOG("download success, notify biz");
            cb->OnProgress(100);
            // The pointer leads into the response's own buffer, which goes away when this function
            // returns; a callback that wants the bytes later must copy them.
            cb->OnData(unsigned(response.Total()), response.Body().data());
            cb->Error(0, "ok");
            break;
        }
    }
    // The callback may be gone now: only the response and the record remain.
    if (usable && !response.Complete() && response.Total() > 0 && response.Received() > 0 &&
        response.AcceptsRanges() && !resumeFile.empty()) {
        // The body starts with the old prefix, so the new file again holds everything from byte 0
        // and the next request asks for a later offset.
        WriteResumeFile(resumeFile, response.Body().data(), size_t(response.Received()));
    }
    return nullptr;
}

} // namespace

namespace {

// The threads of StartThread. One whose work is done waits for the next piece of work, a
// minute at most and no more than a few at a time; a new one is made whenever none waits,
// so a piece of work never waits for another (an end request stops a call that is still
// waiting for its reply). Never destroyed: kept threads may wait until the process ends.
class KeptThreads {
public:
    static KeptThreads& Shared() {
        static auto* threads = new KeptThreads;
        return *threads;
    }

    // False means that fn will not run and arg still belongs to the caller. After true the work
    // may already be finished, so the caller must not touch arg any more.
    bool Run(void* (*fn)(void*), void* arg) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (ended_) {
                return false;
            }
            // A thread stays in idle_ until it has actually picked up its work, so queued pieces
            // must be set against it. With two threads waiting and two pieces queued, a third
            // piece finds nobody free and gets a new thread.
            if (idle_ > int(work_.size())) {
                work_.push_back({fn, arg});
                arrived_.notify_one();
                return true;
            }
            ++live_; // counted before it starts, so that End waits for it
        }
        // Counted before the thread is created, so a start that fails is included.
        made_++;
        auto* first = new Work{fn, arg};
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) {
            delete first;
            // Takes back the count made above; otherwise End would wait for a thread that does not
            // exist.
            Gone();
            return false;
        }
        // Nobody joins these threads; End learns of their finish from live_ instead.
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int result = pthread_create(&thread, &attributes, &KeptThreads::Main, first);
        pthread_attr_destroy(&attributes);
        if (result != 0) {
            delete first;
            Gone();
            return false;
        }
        return true;
    }

    void Resume() {
        std::lock_guard<std::mutex> g(lock_);
        ended_ = false;
    }

    // No more work is taken; the waiting threads end at once. Waits up to the time given
    // until every thread has ended; whether they all have.
    bool End(int64_t realTimeoutMs) {
        std::unique_lock<std::mutex> g(lock_);
        ended_ = true;
        arrived_.notify_all();
        // The wait gives up the lock, which the finishing threads need to count themselves out.
        // When the time runs out, ended_ stays set, so the threads still at work end after their
        // current piece and any queued one they pick up.
        return gone_.wait_for(g, std::chrono::milliseconds(realTimeoutMs),
                              [this] { return live_ == 0; });
    }

    // Waiting threads that no queued piece has a claim on; this is the same difference that Run
    // decides by.
    int Idle() {
        std::lock_guard<std::mutex> g(lock_);
        return idle_ - int(work_.size());
    }
    int Made() const { return made_.load(); }

private:
    struct Work {
        void* (*fn)(void*);
        void* arg;
    };
    static constexpr int kMaxIdle = 4;
    static constexpr std::chrono::seconds kIdleWait{60};

    static void* Main(void* first) {
        Work work = *static_cast<Work*>(first);
        delete static_cast<Work*>(first);
        KeptThreads& threads = Shared();
        for (;;) {
            // Runs without the lock, so a long transfer does not hold up Run, End or the other
            // threads.
            work.fn(work.arg);
            std::unique_lock<std::mutex> g(threads.lock_);
            // Checked under the same lock as the increment below, so no more than kMaxIdle threads
            // come to wait; a fifth one ends instead.
            if (threads.idle_ >= kMaxIdle || threads.ended_) {
                threads.GoneLocked();
                return nullptr;
            }
            ++threads.idle_;
            // Work handed over before the end still runs; the end wakes the others.
            if (!threads.arrived_.wait_for(
                    g, kIdleWait, [&] { return !threads.work_.empty() || threads.ended_; }) ||
                threads.work_.empty()) {
                // Reached when a minute passed without work, or when the end came and the queue
                // was empty.
                --threads.idle_;
                threads.GoneLocked();
                return nullptr;
            }
            // Lowered under the same lock as the removal from the queue, which keeps idle_ minus
            // the queue's size right for Run.
            --threads.idle_;
            work = threads.work_.front();
            threads.work_.pop_front();
        }
    }

    void Gone() {
        std::lock_guard<std::mutex> g(lock_);
        GoneLocked();
    }
    void GoneLocked() {
        // The caller must hold lock_, or End could check the count just before it drops and then
        // miss the notification.
        if (--live_ == 0) {
            gone_.notify_all();
        }
    }

    std::mutex lock_; // guards idle_, work_, live_ and ended_
    std::condition_variable arrived_;
    std::condition_variable gone_;
    int idle_ = 0; // threads waiting, some of them about to take work_
    int live_ = 0; // threads made and not yet ended
    bool ended_ = false;
    std::deque<Work> work_;
    std::atomic<int> made_{0};
};

} // namespace

// The refusal switch is checked only here, so work accepted earlier runs on. A false return leaves
// arg with the caller.
bool StartThread(void* (*fn)(void*), void* arg) {
    if (g_threadsRefused.load()) {
        return false;
    }
    return KeptThreads::Shared().Run(fn, arg);
}

void UploadFile(const char* token, const char* key, const void* data, int64_t size,
                const char* mimeType, IUpdownCallback* callback) {
    QX_CHANNEL_LOG("upload to cloud: %s, %s, %s, %ld", qx::Secret(token), key ? key : "",
                   mimeType ? mimeType : "", long(size));
    if (!callback) {
        return;
    }
    auto record = std::make_unique<UploadRecord>();
    record->token = token ? token : "";
    record->key = key ? key : "";
    record->mimeType = mimeType ? mimeType : "";
    // The data is copied, so the caller may free its buffer on return. A null pointer or a size of
    // 0 or less leaves the record empty, and the upload thread reports that with code 4001.
    if (data && size > 0) {
        const char* bytes = static_cast<const char*>(data);
        record->data.assign(bytes, bytes + size);
    }
    record->callback = callback;
    // The callback is told on the caller's own thread when no thread could take the work, and the
    // record is freed here.
    if (!StartThread(&UploadThread2, record.get())) {
        callback->Error(3001, "could not create thread");
        return;
    }
    // The thread may have deleted the record by now; release() only lets go of the pointer and
    // does not look behind it.
    record.release(); // the thread owns it now
}

void DownloadFile(const char* url, IUpdownCallback* callback) {
    auto record = std::make_unique<DownloadRecord>();
    record->url = url ? url : "";
    record->callback = callback;
    // A null callback is accepted and passed on; DownloadThread2 then returns without connecting.
    if (!StartThread(&DownloadThread2, record.get())) {
        if (callback) {
            callback->Error(3001, "could not create thread");
        }
        return;
    }
    record.release();
}

namespace updown {

// Builds the multipart form with token, key and file. Without whole, the text stops where the
// file's bytes begin and data is not read, so it may be null; the caller must then send exactly
// size bytes and the closing itself.
std::string BuildUploadRequest(const std::string& host, int port, const std::string& token,
                               const std::string& key, const std::string& mimeType,
                               const void* data, size_t size, bool whole) {
    const std::string delimiter = std::string("--") + kBoundary + "\r\n";
    std::string preamble =
        delimiter + "Content-Disposition: form-data; name=\"token\"\r\n\r\n" + token + "\r\n" +
        delimiter + "Content-Disposition: form-data; name=\"key\"\r\n\r\n" + key + "\r\n" +
        delimiter + "Content-Disposition: form-data; name=\"file\"; filename=\"" + key +
        "\"\r\nContent-Type: " + mimeType + "\r\n\r\n";
    const std::string closing = std::string("\r\n--") + kBoundary + "--";
    // Content-Length covers the preamble, the data and the closing whether or not they are in this
    // text. A preamble of 500, data of 10000 and a closing of 40 give 10540.
    std::string request =
        "POST / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
        "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
        "\r\nContent-Length: " + std::to_string(size + preamble.size() + closing.size()) +
        "\r\n\r\n" + preamble;
    if (!whole) {
        return request;
    }
    request.reserve(request.size() + size + closing.size());
    request.append(static_cast<const char*>(data), size);
    request += closing;
    return request;
}

// Maps the bytes onto 2 to 100, because the threads report 1 and 2 themselves before any data
// moves. Half way gives 0.5 * 98 + 2 = 51; fractions are cut off. A total of 0 or less gives 2 and
// avoids the division.
int TransferProgress(int64_t sent, int64_t total) {
    if (total <= 0) {
        return 2;
    }
    return int(double(sent) / double(total) * 98.0 + 2.0);
}

bool SplitUrl(const std::string& url, UrlParts* parts) {
    if (url.compare(0, 7, "http://") != 0 || url.find("..") != std::string::npos) {
        return false;
    }
    size_t hostEnd = url.find_first_of(":/", 7);
    UrlParts out;
    out.host = url.substr(7, hostEnd == std::string::npos ? std::string::npos : hostEnd - 7);
    if (out.host.empty() || out.host.size() > 127 || hostEnd == std::string::npos) {
        return false;
    }
    size_t slash = url.find('/', hostEnd);
    // Without a colon the port keeps the value UrlParts starts with. hostEnd is known to be a real
    // position here, as the check above has returned otherwise.
    if (url[hostEnd] == ':') {
        std::string port = url.substr(
            hostEnd + 1, slash == std::string::npos ? std::string::npos : slash - hostEnd - 1);
        if (!ParsePort(port, &out.port)) {
            return false;
        }
    }
    if (slash == std::string::npos) {
        return false;
    }
    // Runs to the end of the address, so a query after "?" travels with the path.
    out.path = url.substr(slash);
    // The path travels in the request line: no line breaks or spaces in it.
    if (out.path.find_first_of("\r\n ") != std::string::npos) {
        return false;
    }
    *parts = out;
    return true;
}

// Depends on the address alone, so a later download of the same address finds the file; the hashed
// form also keeps the address's slashes out of the file name.
std::string ResumeName(const std::string& address) {
    return CMd5::Hex(address.data(), address.size());
}

// For "HTTP/1.1 404 Not Found" the first space is at 8, the digits are at 9 to 11, and the reason
// starts at 13. On false, neither output is touched.
bool ReadStatusLine(const std::string& reply, int* status, std::string* reason) {
    const std::string line = reply.substr(0, reply.find("\r\n"));
    size_t space = line.find(' ');
    if (line.compare(0, 5, "HTTP/") != 0 || space == std::string::npos) {
        return false;
    }
    // Exactly three digits, then the line's end or the space before the reason.
    const size_t at = space + 1;
    // The character after the third digit decides: "HTTP/1.1 2000" is refused and not read as 200.
    if (line.size() < at + 3 || (line.size() > at + 3 && line[at + 3] != ' ')) {
        return false;
    }
    int value = 0;
    for (size_t i = at; i < at + 3; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
        value = value * 10 + (line[i] - '0');
    }
    if (value < 100 || value > 599) {
        return false;
    }
    *status = value;
    *reason = line.size() > at + 4 ? line.substr(at + 4) : std::string();
    return true;
}

std::string BuildDownloadRequest(const UrlParts& parts, int64_t resumeFrom) {
    std::string range;
    // Byte offsets count from 0, so with 5000 bytes in hand "bytes=5000-" asks for the first
    // missing byte and all that follow.
    if (resumeFrom > 0) {
        range = "Range: bytes=" + std::to_string(resumeFrom) + "-\r\n";
    }
    return "GET " + parts.path + " HTTP/1.1\r\nHost: " + parts.host +
           "\r\nConnection: keep-alive\r\nAccept: "
           "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8\r\n"
           "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_9_3) AppleWebKit/537.36 "
           "(KHTML, like Gecko) Chrome/35.0.1916.153 Safari/537.36\r\nAccept-Encoding: "
           "gzip,deflate,sdch\r\nAccept-Language: zh-CN,zh;q=0.8\r\n" +
           range + "\r\n";
}

// An empty directory brings back the default from QmtpLocalPath().
void SetResumeDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> g(g_resumeDirLock);
    g_resumeDir = directory;
}

void SetThreadStartsRefused(bool refused) {
    g_threadsRefused = refused;
}

int IdleThreads() {
    return KeptThreads::Shared().Idle();
}

// Returns whether all threads ended within the time given. The sockets come first: a thread
// blocked in recv() would otherwise keep End waiting until its own time-out. A transfer still in
// its lookup is not interrupted; it fails afterwards when OpenStream refuses the socket.
bool EndTransfers(int64_t realTimeoutMs) {
    {
        TransferSockets& sockets = transferSockets();
        std::lock_guard<std::mutex> g(sockets.lock);
        sockets.ended = true;
        // The descriptors are only shut down here, not closed: each still belongs to its
        // transfer's Socket, and closing it here would let the number be reused while that thread
        // still reads from it.
        for (int fd : sockets.open) {
            ::shutdown(fd, SHUT_RDWR); // the transfer's next read or write fails at once
        }
    }
    return KeptThreads::Shared().End(realTimeoutMs);
}

// The sockets are allowed again before the threads, so that work taken right after Resume does not
// meet a refusal in OpenStream.
void ResumeTransfers() {
    {
        std::lock_guard<std::mutex> g(transferSockets().lock);
        transferSockets().ended = false;
    }
    KeptThreads::Shared().Resume();
}

int ThreadsMade() {
    return KeptThreads::Shared().Made();
}

void SetTransferTimeoutMs(int ms) {
    // Zero or a negative value restores the default of one minute, since a socket time-out of 0
    // would mean waiting without limit.
    g_timeoutMs.store(ms > 0 ? ms : 60000);
}

void ResetRemembered() {
    std::lock_guard<std::mutex> g(g_rememberedLock);
    g_uploadAddress.reset();
    g_downloadAddresses.clear();
}

} // namespace updown

namespace Qexon {

CHttpResponse::CHttpResponse(const std::string* prefix, bool askedRange)
    : prefix_(prefix), askedRange_(askedRange) {}

// The value must be exactly "bytes"; a missing header counts as no. DownloadThread2 keeps a
// partial file only when this is true.
bool CHttpResponse::AcceptsRanges() const {
    const std::string* value = headers_.Find("Accept-Ranges");
    return value && *value == "bytes";
}

CHttpResponse::Feed CHttpResponse::Add(const char* bytes, size_t length) {
    if (complete_) {
        return Feed::Complete;
    }
    if (parsed_) {
        return Append(bytes, length);
    }
    // The head may arrive in any number of parts, so it is gathered until Parse finds its end;
    // bytes of the body that came along are gathered with it.
    header_.append(bytes, length);
    return Parse();
}

// Run again after each addition until the blank line is there. More can also mean that the head is
// parsed but there is no body to store, so the caller must look at HeadersParsed(), Status() and
// Total() as well.
CHttpResponse::Feed CHttpResponse::Parse() {
    if (header_.size() >= 5 && header_.compare(0, 5, "HTTP/") != 0) {
        QX_CHANNEL_LOG("Parse error: response formats incorrect!");
        fault_ = "bad reply";
        return Feed::Bad;
    }
    size_t end = header_.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (header_.size() > updown::kMaxHeaderBytes) {
            fault_ = "header too large";
            return Feed::Bad;
        }
        QX_CHANNEL_LOG("Parse error: not found CLRFs!");
        return Feed::More;
    }
    // The whole head can arrive with a single addition, in which case the check above did not see
    // it; the limit must hold here too.
    if (end + 4 > updown::kMaxHeaderBytes) {
        fault_ = "header too large";
        return Feed::Bad;
    }
    size_t lineEnd = header_.find("\r\n");
    size_t space = header_.find(' ');
    // The first space has to lie in the status line, not in a later header.
    if (space == std::string::npos || space > lineEnd) {
        QX_CHANNEL_LOG("Parse error: not found space character!");
        fault_ = "bad reply";
        return Feed::Bad;
    }
    std::string reason;
    if (!updown::ReadStatusLine(header_, &status_, &reason)) {
        // Not a status this reader knows: never read as a code, least of all 0.
        fault_ = SystemText(EBADMSG);
        return Feed::Bad;
    }
    // Set before the checks below, so that the caller can see the status and size even when no
    // body buffer is made.
    parsed_ = true;
    // Header lines: the name before the first ":", the value from two
    // characters after it to the line end.
    for (size_t at = lineEnd + 2; at < end;) {
        size_t next = header_.find("\r\n", at);
        std::string line = header_.substr(at, next - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // In "Content-Length: 42" the colon is at 14 and the value starts at 16. A line that
            // ends right after the colon has no such position and gets an empty value.
            std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
            headers_.Add(line.substr(0, colon), value);
        }
        at = next + 2;
    }
    // Stays -1 unless a start is found. No prefix length equals -1, so a 206 that does not say
    // where it starts is refused below.
    int64_t rangeStart = -1;
    if (const std::string* range = headers_.Find("Content-Range")) {
        size_t slash = range->find('/');
        // Content-Range goes before Content-Length because the latter counts only the part sent.
        // "bytes 5000-9999/10000" gives a total of 10000 and a start of 5000, where Content-Length
        // would say 5000. An unknown total, written "*", reads as 0.
        total_ = slash == std::string::npos ? 0 : atoll(range->c_str() + slash + 1);
        // "bytes N-M/T": N is where this part starts.
        size_t digits = range->find_first_of("0123456789");
        if (digits != std::string::npos && digits < slash) {
            rangeStart = atoll(range->c_str() + digits);
        }
    } else if (const std::string* length = headers_.Find("Content-Length")) {
        total_ = atoll(length->c_str());
    }
    // Copied before header_ is emptied: these bytes are the beginning of the body.
    std::string rest = header_.substr(end + 4);
    header_.clear();
    header_.shrink_to_fit();
    if (total_ < 0) {
        total_ = 0; // a negative length announces nothing
    }
    if (status_ != 200 && status_ != 206) {
        return Feed::More; // the caller reports the status
    }
    if (total_ == 0) {
        return Feed::More; // the caller reports "size is 0"
    }
    // Checked before the buffer is allocated, since the size is whatever the server claims.
    if (total_ > updown::kMaxDownloadBytes) {
        fault_ = "size too large";
        return Feed::Bad;
    }
    int64_t prefix = prefix_ ? int64_t(prefix_->size()) : 0;
    if (status_ == 200 && askedRange_) {
        prefix = 0; // the whole file came again: the resumed part is not used
    }
    // The part must begin exactly where the prefix ends, or the body would have a gap or shifted
    // bytes: with 5000 in hand, a start of 4096 is refused. Without a prefix the part must start
    // at 0.
    if (status_ == 206 && rangeStart != prefix) {
        fault_ = "range mismatch";
        return Feed::Bad;
    }
    // The file on the server is no longer than what is already here, so nothing is left to append;
    // going on would also copy the prefix past the end of a smaller buffer.
    if (prefix >= total_) {
        fault_ = "range mismatch";
        return Feed::Bad;
    }
    // Allocated at full size once and not resized afterwards, so the pointers from Tail stay good
    // between reads. The one byte beyond the total stays 0 and ends the body like a C string; it
    // is not counted in Total().
    body_.assign(size_t(total_) + 1, '\0');
    if (prefix > 0) {
        memcpy(body_.data(), prefix_->data(), size_t(prefix));
        received_ = prefix;
    }
    // May already complete the body when a small file came together with its head.
    return Append(rest.data(), rest.size());
}

// Lets the caller receive straight into the body; Commit must follow with the number of bytes
// written there. Null means that the bytes have to go through Add instead.
char* CHttpResponse::Tail(size_t* room) {
    if (!parsed_ || complete_ || body_.empty() || received_ >= total_) {
        *room = 0;
        return nullptr;
    }
    *room = size_t(total_ - received_);
    return body_.data() + received_;
}

CHttpResponse::Feed CHttpResponse::Commit(size_t length) {
    size_t room = 0;
    // More bytes than the room offered would put received_ beyond total_, and later subtractions
    // of the two would go wrong.
    if (!Tail(&room) || length > room) {
        fault_ = "bad reply";
        return Feed::Bad;
    }
    received_ += int64_t(length);
    if (received_ == total_) {
        complete_ = true;
        return Feed::Complete;
    }
    return Feed::More;
}

CHttpResponse::Feed CHttpResponse::Append(const char* bytes, size_t length) {
    // No body buffer (a status other than 200 and 206): nothing is stored.
    if (total_ <= 0 || body_.empty()) {
        return Feed::More;
    }
    // Anything beyond the announced total is dropped: with 100 bytes missing and 4096 given, 100
    // are stored and the body is complete.
    size_t take = std::min<size_t>(length, size_t(total_ - received_));
    memcpy(body_.data() + received_, bytes, take);
    received_ += int64_t(take);
    if (received_ == total_) {
        complete_ = true;
        return Feed::Complete;
    }
    return Feed::More;
}

} // namespace Qexon
