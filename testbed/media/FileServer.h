// The testbed's file server on 127.0.0.1: the cloud-storage service of chat
// media. Uploads are multipart POSTs checked byte for byte against the client's
// layout and a token the messaging server issued; downloads are GETs of the key
// (with "/" as "%2F") that honour "Range: bytes=N-". Named failures are queued
// and each used by one request; every request is recorded whole.
#pragma once

#include "LoopbackSockets.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testbed {

enum class FileFailure {
    Silence,         // read the request, never answer, keep the connection
    ServerError,     // 500 Internal Server Error
    CutBody,         // the body cut after `cutAt` bytes, with "Accept-Ranges: bytes"
    CutBodyNoRanges, // the same without Accept-Ranges
    LongerLength,    // a Content-Length 100 above what is sent, then close
    IgnoreRange,     // 200 with the whole file to a Range request
    WrongRangeStart, // 206 whose Content-Range starts one byte after the asked offset
    HugeHeader,      // a header block above 64 KiB
    StatusLine,      // the script's status line, a 4-byte body, "Accept-Ranges: bytes"
};

struct FileScript {
    FileScript(FileFailure kind = FileFailure::Silence, size_t cutAt = 0,
               std::string statusLine = {})
        : kind(kind), cutAt(cutAt), statusLine(std::move(statusLine)) {}
    FileFailure kind;
    size_t cutAt;
    std::string statusLine; // for StatusLine, without its line end
};

class FileServer {
public:
    FileServer();
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string HostPort() const; // "127.0.0.1:<port>"

    // Tokens that uploads may carry.
    std::string IssueToken();
    void RegisterToken(const std::string& token);

    void Put(const std::string& key, const std::string& bytes);
    std::optional<std::string> Get(const std::string& key);
    // "http://127.0.0.1:<port>/<key with "/" as "%2F">?e=<expiry>"
    std::string DownloadUrl(const std::string& key, int64_t expiry = 1893456000) const;

    void Script(FileScript script);
    std::vector<std::string> Requests();
    int Answered() const { return answered_.load(); }

private:
    void Run();
    void Serve(int fd);
    std::string HandleUpload(const std::string& head, const std::string& body);

    std::mutex lock_; // guards the fields below but the thread and the socket
    std::set<std::string> tokens_;
    std::map<std::string, std::string> files_;
    std::deque<FileScript> scripts_;
    std::vector<std::string> requests_;
    std::vector<int> silent_;
    int nextToken_ = 1;
    bool stop_ = false;
    std::atomic<int> answered_{0};
    int listenFd_ = -1;
    uint16_t port_ = 0;
    WakePipe wake_; // tells the thread to look at stop_
    std::thread thread_;
};

} // namespace testbed
