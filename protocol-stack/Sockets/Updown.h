// HTTP transfers of chat media: the multipart upload to the cloud-storage
// upload server and the resumable download of a file address. Each transfer
// runs on a detached thread of its own and reports to an IUpdownCallback on
// that thread; the caller keeps the callback alive until its final Error.
#pragma once

#include "lookup/NavLookup.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IUpdownCallback {
public:
    virtual ~IUpdownCallback() = default;
    virtual void OnProgress(int percent) = 0;
    // The final result; 0 is success. Called exactly once per transfer.
    virtual void Error(int code, const char* text) = 0;
    // The whole downloaded body, once, just before Error(0, "ok").
    virtual void OnData(unsigned length, const char* data) = 0;
};

// Both return at once; the transfer reports through the callback. A thread
// that cannot be created reports Error(3001, ...) before the call returns.
void UploadFile(const char* token, const char* key, const void* data, int64_t size,
                const char* mimeType, IUpdownCallback* callback);
void DownloadFile(const char* url, IUpdownCallback* callback);

// Runs fn(arg) on a thread of its own, at once; false when no thread could be had. A thread
// whose work is done waits a while for the next (a few at most): a call's signalling asks
// for one per request, and making and ending a thread cost more than a request.
bool StartThread(void* (*fn)(void*), void* arg);

namespace updown {

// The multipart boundary of the upload's Content-Type.
constexpr const char* kBoundary = "--TPHT4146T0L400U2468SS88M7L31SYTOAB4";
// Largest body a download accepts, whatever the server announces.
constexpr int64_t kMaxDownloadBytes = 64LL * 1024 * 1024;
// Largest header block of a reply.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// The upload's whole request: head, form preamble, data and closing; without
// `whole`, only the head and the preamble (the data is `size` bytes long).
std::string BuildUploadRequest(const std::string& host, int port, const std::string& token,
                               const std::string& key, const std::string& mimeType,
                               const void* data, size_t size, bool whole = true);
// The progress value after `sent` of `total` bytes: sent / total * 98 + 2, truncated.
int TransferProgress(int64_t sent, int64_t total);

// The parts of a download address "http://host[:port]/path". False for an
// address without the scheme, host or path, with a bad port, or with "..".
struct UrlParts {
    std::string host;
    int port = 80;
    std::string path; // from the first "/" after the host, sent unchanged
};
bool SplitUrl(const std::string& url, UrlParts* parts);
// The resume file's name for a download address: the hex MD5 digest of the
// whole address, so two addresses never share one; without the ".tmp".
std::string ResumeName(const std::string& address);
// The status line that opens an HTTP reply: "HTTP/", a space, a code of exactly
// three digits (100 to 599), then the line end or a space and the reason.
// False for anything else; the caller reports that as a failure, never as 0.
bool ReadStatusLine(const std::string& reply, int* status, std::string* reason);
std::string BuildDownloadRequest(const UrlParts& parts, int64_t resumeFrom);

// Where resume files are kept: the messaging client's local path unless a
// test names another directory (empty restores it).
void SetResumeDirectory(const std::string& directory);
// Makes StartThread fail, as when the system has no thread to give (tests).
void SetThreadStartsRefused(bool refused);
// Threads of StartThread waiting for work now, and made so far (tests).
int IdleThreads();
int ThreadsMade();
// The end of the transfers and of every thread of StartThread, for the end of messaging at
// the process's exit: the transfers under way fail at their next read or write (their
// callbacks hear it), no new one starts (StartThread refuses from now on), and the threads
// waiting for work end. Waits up to realTimeoutMs of real time until every one of those
// threads has ended; whether they all have.
bool EndTransfers(int64_t realTimeoutMs);
// Test reset: transfers and threads may start again after EndTransfers.
void ResumeTransfers();
// Socket time-out of the transfers (60 s unless a test shortens it).
void SetTransferTimeoutMs(int ms);
// Forgets the remembered upload address and the download address map.
void ResetRemembered();

} // namespace updown

namespace Qexon {

// The download's response reader: headers into a bounded buffer, then the body
// into one buffer of the announced total, behind the resumed prefix.
class CHttpResponse {
public:
    // `prefix` is the resumed part (may be empty); kept, not owned.
    explicit CHttpResponse(const std::string* prefix = nullptr, bool askedRange = false);
    virtual ~CHttpResponse() = default;

    enum class Feed {
        More,     // wait for more bytes
        Complete, // the body is whole
        Bad,      // the reply cannot be used (see Fault())
    };
    Feed Add(const char* bytes, size_t length);
    // Once the body buffer exists: where the next body bytes may be received
    // in place and how many fit (null when none), and taking `length` of them.
    char* Tail(size_t* room);
    Feed Commit(size_t length);

    bool HeadersParsed() const { return parsed_; }
    bool Complete() const { return complete_; }
    int Status() const { return status_; }
    int64_t Total() const { return total_; }
    int64_t Received() const { return received_; }
    const std::vector<char>& Body() const { return body_; }
    const CHeaderList& Headers() const { return headers_; }
    const std::string& Fault() const { return fault_; }
    // True when the header "Accept-Ranges" is "bytes".
    bool AcceptsRanges() const;

private:
    Feed Parse();
    Feed Append(const char* bytes, size_t length);

    const std::string* prefix_;
    bool askedRange_;
    int status_ = 0;
    std::vector<char> body_;
    std::string header_;
    int64_t received_ = 0;
    CHeaderList headers_;
    int64_t total_ = 0;
    bool parsed_ = false;
    bool complete_ = false;
    std::string fault_;
};

} // namespace Qexon
