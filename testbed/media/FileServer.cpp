/*
 * Serves uploads and downloads over HTTP from a map in memory, one connection at a time on the
 * server's own thread. A request is read whole, recorded, paired with the next queued script if
 * there is one, and answered. An accepted upload lands in the same map that Put fills and
 * downloads read, so a test can check either direction against the other. Map, tokens, scripts and
 * records share one lock, which is not held while a reply is sent.
 */
#include "FileServer.h"

#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testbed {
namespace {

// The dashes here belong to the boundary value itself, so a delimiter line in the body starts with
// four of them.
constexpr const char* kBoundary = "--TPHT4146T0L400U2468SS88M7L31SYTOAB4";
// Reading gives up once more than this has come in without the blank line that ends the head.
constexpr size_t kMaxHead = 64 * 1024;
// Caps the declared length, which also keeps the sum in Serve from wrapping around on a huge
// Content-Length.
constexpr size_t kMaxBody = 128u * 1024 * 1024;

void SendAll(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        at += size_t(n);
    }
}

// Matches the name with the line end before it and with its exact case. The head must keep the
// line end after its last header, as the value is cut there. "\r\nRange: bytes=5-\r\n" gives
// "bytes=5-" for "Range", and a missing header gives an empty string.
std::string Header(const std::string& head, const std::string& name) {
    std::string key = "\r\n" + name + ": ";
    size_t at = head.find(key);
    if (at == std::string::npos) {
        return std::string();
    }
    at += key.size();
    return head.substr(at, head.find("\r\n", at) - at);
}

// `extra` is either empty or whole header lines that each end in CRLF, because the single CRLF
// after it has to form the blank line.
std::string Reply(int status, const std::string& reason, const std::string& extra,
                  const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Takes `prefix` + value + `end` from text at `at`; false when the layout differs.
bool Take(const std::string& text, size_t& at, const std::string& prefix, const std::string& end,
          std::string* value) {
    // `at` never passes the end of the text, which compare requires. It stays put when the prefix
    // differs but has already moved when `end` is missing, so a caller must stop at the first
    // false.
    if (text.compare(at, prefix.size(), prefix) != 0) {
        return false;
    }
    at += prefix.size();
    size_t stop = text.find(end, at);
    if (stop == std::string::npos) {
        return false;
    }
    if (value) {
        *value = text.substr(at, stop - at);
    }
    at = stop + end.size();
    return true;
}

} // namespace

FileServer::FileServer() {
    listenFd_ = ListenOnLoopback(&port_, 32);
    thread_ = std::thread([this] { Run(); });
}

FileServer::~FileServer() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.Wake();
    thread_.join();
    for (int fd : silent_) {
        ::close(fd);
    }
    ::close(listenFd_);
}

std::string FileServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string FileServer::IssueToken() {
    std::lock_guard<std::mutex> g(lock_);
    // The counter keeps the issued tokens distinct, and the port tells those of two running
    // servers apart: the first one on port 5000 would be "upTkn-1-5000". A token stays in the set
    // after use, so it can serve several uploads.
    std::string token = "upTkn-" + std::to_string(nextToken_++) + "-" + std::to_string(port_);
    tokens_.insert(token);
    return token;
}

void FileServer::RegisterToken(const std::string& token) {
    std::lock_guard<std::mutex> g(lock_);
    tokens_.insert(token);
}

void FileServer::Put(const std::string& key, const std::string& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    files_[key] = bytes;
}

std::optional<std::string> FileServer::Get(const std::string& key) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = files_.find(key);
    if (it == files_.end()) {
        return std::nullopt;
    }
    // A copy, so it stays valid after the lock is released even if Put replaces the entry.
    return it->second;
}

std::string FileServer::DownloadUrl(const std::string& key, int64_t expiry) const {
    std::string path;
    // Escapes the slash alone, the one escape that Serve undoes: "a/b" becomes "a%2Fb". A key with
    // a space or a question mark would end early when Serve reads the path.
    for (char c : key) {
        path += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path +
           "?e=" + std::to_string(expiry);
}

void FileServer::Script(FileScript script) {
    std::lock_guard<std::mutex> g(lock_);
    scripts_.push_back(script);
}

std::vector<std::string> FileServer::Requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

void FileServer::Run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_) {
                return;
            }
        }
        const int fd = wake_.AcceptOrWake(listenFd_);
        if (fd >= 0) {
            Serve(fd);
        }
    }
}

std::string FileServer::HandleUpload(const std::string& head, const std::string& body) {
    const std::string bad = Reply(400, "Bad Request", "", "");
    // The 16 characters include the carriage return, so the request line must end right after the
    // version.
    if (head.compare(0, 16, "POST / HTTP/1.1\r") != 0 ||
        Header(head, "Content-Type") != std::string("multipart/form-data; boundary=") + kBoundary) {
        return bad;
    }
    const std::string delimiter = std::string("--") + kBoundary + "\r\n";
    // The line end before the closing delimiter belongs to the delimiter and not to the file's
    // data.
    const std::string closing = std::string("\r\n--") + kBoundary + "--";
    std::string token, key, fileName, mime;
    size_t at = 0;
    // All steps advance the same offset, so the parts must come as token, key and file with
    // exactly these header bytes. The closing delimiter is compared at the very end of the body
    // instead of searched for, so the file's data may itself contain boundary text.
    if (!Take(body, at, delimiter + "Content-Disposition: form-data; name=\"token\"\r\n\r\n",
              "\r\n", &token) ||
        !Take(body, at, delimiter + "Content-Disposition: form-data; name=\"key\"\r\n\r\n", "\r\n",
              &key) ||
        !Take(body, at, delimiter + "Content-Disposition: form-data; name=\"file\"; filename=\"",
              "\"\r\n", &fileName) ||
        !Take(body, at, "Content-Type: ", "\r\n\r\n", &mime) || fileName != key || key.empty() ||
        body.size() < at + closing.size() ||
        body.compare(body.size() - closing.size(), closing.size(), closing) != 0) {
        return bad;
    }
    // The size check above keeps this length from going below zero; an empty file gives an empty
    // string.
    std::string data = body.substr(at, body.size() - closing.size() - at);
    std::lock_guard<std::mutex> g(lock_);
    // Reached by well-formed uploads alone, so a bad layout answers 400 even when the token is
    // unknown too.
    if (tokens_.count(token) == 0) {
        return Reply(401, "Unauthorized", "", "");
    }
    files_[key] = data;
    return Reply(200, "OK", "Content-Type: application/json\r\n", "{\"key\":\"" + key + "\"}");
}

void FileServer::Serve(int fd) {
    // Limits each recv to five seconds. When it runs out, the loop ends and the request is handled
    // with what has arrived.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    char chunk[65536];
    size_t headEnd = std::string::npos;
    size_t want = 0;
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = in.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                // Set once, when the blank line first shows up: with headEnd 100 and
                // Content-Length 20 it is 124. A missing Content-Length parses as 0. The two extra
                // bytes passed on keep the line end that Header needs.
                want = headEnd + 4 +
                       std::min<size_t>(
                           strtoull(Header(in.substr(0, headEnd + 2), "Content-Length").c_str(),
                                    nullptr, 10),
                           kMaxBody);
            } else if (in.size() > kMaxHead) {
                break;
            }
        }
        if (headEnd != std::string::npos && in.size() >= want) {
            break;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        in.append(chunk, size_t(n));
    }
    // Without a complete head the connection closes unrecorded, and the next script stays in the
    // queue.
    if (headEnd == std::string::npos) {
        ::close(fd);
        return;
    }
    std::optional<FileScript> script;
    {
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(in);
        // A script is used up by whichever request comes next, even one its kind has no effect on,
        // such as IgnoreRange meeting an upload.
        if (!scripts_.empty()) {
            script = scripts_.front();
            scripts_.pop_front();
        }
    }
    const std::string head = in.substr(0, headEnd + 2);
    if (script && script->kind == FileFailure::Silence) {
        std::lock_guard<std::mutex> g(lock_);
        silent_.push_back(fd);
        return;
    }
    std::string reply;
    if (script && script->kind == FileFailure::ServerError) {
        reply = Reply(500, "Internal Server Error", "", "");
    } else if (script && script->kind == FileFailure::StatusLine) {
        reply = script->statusLine + "\r\nContent-Length: 4\r\nAccept-Ranges: bytes\r\n\r\nabcd";
    } else if (script && script->kind == FileFailure::HugeHeader) {
        reply = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(70 * 1024, 'x') +
                "\r\nContent-Length: 4\r\n\r\nabcd";
    } else if (head.compare(0, 5, "POST ") == 0) {
        reply = HandleUpload(head, in.substr(headEnd + 4));
    } else if (head.compare(0, 5, "GET /") == 0) {
        // Searching from the space before the slash finds the space after the path. "GET
        // /a%2Fb?e=1 HTTP/1.1" gives the path "a%2Fb" and the key "a/b"; the query is dropped.
        size_t pathEnd = head.find(' ', 4);
        std::string path = head.substr(5, pathEnd - 5);
        path = path.substr(0, path.find('?'));
        std::string key;
        for (size_t i = 0; i < path.size(); ++i) {
            if (path.compare(i, 3, "%2F") == 0) {
                key += '/';
                i += 2;
            } else {
                key += path[i];
            }
        }
        // Get takes the lock itself, so it must not be held here.
        std::optional<std::string> file = Get(key);
        std::string range = Header(head, "Range");
        if (!file) {
            reply = Reply(404, "Not Found", "", "");
        } else {
            const std::string& f = *file;
            size_t from = 0;
            bool ranged = range.compare(0, 6, "bytes=") == 0 &&
                          !(script && script->kind == FileFailure::IgnoreRange);
            if (ranged) {
                // Parsing stops at the dash, so "bytes=100-199" is served from 100 to the end of
                // the file.
                from = strtoull(range.c_str() + 6, nullptr, 10);
            }
            // Also keeps the substr below within the file. A ranged request for an empty file ends
            // here whatever its start.
            if (ranged && from >= f.size()) {
                reply = Reply(416, "Range Not Satisfiable", "", "");
            } else {
                std::string part = f.substr(from);
                std::string ranges = "Accept-Ranges: bytes\r\n";
                if (script && script->kind == FileFailure::CutBodyNoRanges) {
                    ranges.clear();
                }
                // Taken before any cut, so a 1000-byte file with cutAt 300 declares 1000 bytes and
                // sends 300.
                size_t declared = part.size();
                if (script && script->kind == FileFailure::LongerLength) {
                    declared += 100;
                }
                std::string extra = ranges + "Content-Type: application/octet-stream\r\n";
                // From 400 in a 1000-byte file this reads "bytes 400-999/1000". WrongRangeStart
                // changes the 400 to 401 while the body still begins at 400.
                if (ranged) {
                    size_t start = from;
                    if (script && script->kind == FileFailure::WrongRangeStart) {
                        start += 1;
                    }
                    extra += "Content-Range: bytes " + std::to_string(start) + "-" +
                             std::to_string(f.size() - 1) + "/" + std::to_string(f.size()) + "\r\n";
                }
                if (script && (script->kind == FileFailure::CutBody ||
                               script->kind == FileFailure::CutBodyNoRanges)) {
                    part = part.substr(0, std::min(script->cutAt, part.size()));
                }
                // Put together by hand because Reply would derive the length from the body and
                // undo the mismatch.
                reply = "HTTP/1.1 " + std::string(ranged ? "206 Partial Content" : "200 OK") +
                        "\r\nContent-Length: " + std::to_string(declared) + "\r\n" + extra +
                        "\r\n" + part;
            }
        }
    } else {
        reply = Reply(400, "Bad Request", "", "");
    }
    SendAll(fd, reply);
    // Raised once sending is over, so silent connections, which returned earlier, are not counted.
    ++answered_;
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

} // namespace testbed
