// The channel: the process's single QMTP connection to the messaging service,
// with its own thread that looks the server up, connects, runs the select loop
// with the ping and time-out checks and reconnects after a loss; and the flat
// operations through which the client core creates, uses and destroys it.
//
// Lifetimes: a channel record is shared between the registry (while current),
// its channel thread and a teardown thread. The channel thread alone closes and
// frees the socket and handler. The flat operations act only on the current
// channel; any other handle (null, stale or being torn down) is answered with
// 100 "channel was freed!".
//
// Handles: CreateAChannel returns a handle, not the record's address. Each
// channel gets a handle of its own that no later channel is given again, so an
// old handle kept across DestroyChannel and CreateAChannel can never reach the
// new connection. Callers only keep, compare and pass handles back; a handle
// is never dereferenced, by them or by the stack.
#pragma once

#include "ICallback.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CQxSocket;
class MyHandler;

using QmtpPublishCallback =
    std::function<int(class CQmtpWork* channel, const char* topic, const char* targetId, int qos,
                      int retain, const uint8_t* payload, size_t length, void* context)>;
using QmtpStatusCallback = std::function<void(int code, const char* text)>;

class CQmtpWork : public std::enable_shared_from_this<CQmtpWork> {
public:
    static constexpr int kMaxReconnections = 5;
    static constexpr int64_t kPingPeriodMs = 180'000;
    static constexpr int kGeneralTimeout = 25;

    CQmtpWork(const char* appName, const char* deviceId, const char* appKey, const char* token,
              ICallback* callback);
    ~CQmtpWork();

    // The handle that names this channel in the flat operations and callbacks.
    CQmtpWork* Handle() const { return handle_; }
    const std::string& AppName() const { return appName_; }
    const std::string& AppKey() const { return appKey_; }
    const std::string& Token() const { return token_; }
    const std::string& DeviceId() const { return deviceId_; }

    // Reports to the connect callback unless the channel is being destroyed.
    void ReportConnect(int code, const char* text);
    void ReportConnectUser(const uint8_t* bytes, size_t length);
    // Reports to the process-wide status callback unless being destroyed.
    void ReportStatus(int code, const char* text);
    void DeliverPublish(const char* topic, const char* targetId, int qos, const uint8_t* payload,
                        size_t length);

    void SetRedirected() { redirected_ = true; }
    void ClearRunning() { running_ = false; }
    bool Destroying() const { return destroying_.load(); }
    int LastEvent() const { return lastEvent_.load(); }

    void SendPublish(const char* topic, const char* targetId, int qos, int flag,
                     const void* payload, size_t size, ICallback* callback, bool query);
    void NotifyEnvironmentChange(int event, const char* text, ICallback* callback);

    int64_t CreatedSeconds() const { return createdSeconds_; }
    void SetCreated(int64_t seconds) { createdSeconds_ = seconds; }

    // Starts the channel thread.
    void StartQmtpThread();
    // Teardown: DISCONNECT first (when connected), a pause, then the channel
    // thread closes the socket and frees the record.
    void DestoryWork(int reason);
    void MarkDestroying() {
        destroying_ = true;
        running_ = false;
    }

private:
    void QmtpThread();
    bool GetNavData();
    void RenewSocket(int reconnected);
    void FreeSocketObject();
    std::shared_ptr<CQxSocket> CurrentSocket();

    CQmtpWork* const handle_;
    std::string appName_, appKey_, token_, deviceId_;
    ICallback* connectCallback_;
    std::string serverHost_;
    int serverPort_ = 0;
    int64_t createdSeconds_ = 0;

    // Guards replacing and freeing the handler and socket.
    std::mutex channelLock_;
    std::shared_ptr<MyHandler> handler_;
    std::shared_ptr<CQxSocket> socket_;

    std::atomic<bool> running_{true};
    std::atomic<bool> inMainLoop_{false};
    std::atomic<bool> redirected_{false};
    std::atomic<bool> destroying_{false};
    std::atomic<bool> releaseReady_{false};
    std::atomic<int> lastEvent_{0};
    uint32_t reconnections_ = 0;
};

// Flat operations.
// The current channel when it is at most 2 s old and was made with the same token (the
// new callback is not attached); otherwise a new channel, the older one destroyed first.
CQmtpWork* CreateAChannel(const char* appName, const char* localPath, const char* deviceId,
                          const char* appKey, const char* token, ICallback* callback);
void DestroyChannel(int reason);
void SendPublish(CQmtpWork* channel, const char* topic, const char* targetId, int qos, int flag,
                 const void* payload, size_t size, ICallback* callback);
void SendQuery(CQmtpWork* channel, const char* topic, const char* targetId, int qos, int flag,
               const void* payload, size_t size, ICallback* command);
void NotifyEnvironmentChange(CQmtpWork* channel, int event, const char* text, void* extra,
                             ICallback* callback);
void SetDevInfo(const char* manufacturer, const char* model, const char* osVersion,
                const char* network, const char* carrier);
int SetPublishCallback(QmtpPublishCallback callback);
int SetStatusCallback(QmtpStatusCallback callback);
// The whole file of that name under the local path; empty when there is no
// local path, or the file is missing or empty.
std::optional<std::string> ReadLocalFile(const std::string& name);
void WriteLocalFile(const std::string& name, const void* bytes, size_t length);
// The last environment event of the current channel; 100 ("channel was freed!")
// for any other handle.
int GetEnvEvent(CQmtpWork* channel);
// Splits "host:port"; without ":" the port is left as it was. A number after
// ":" outside 0..65535 gives -1.
void ParseHostPort(const std::string& text, std::string* host, int* port);

// The handle of the channel whose connect callback runs on this thread, null on any
// other thread: one callback serves every channel and tells by it which one answers.
CQmtpWork* ReportingChannel();

// The directory of the client's files, as last given to CreateAChannel.
std::string QmtpLocalPath();
std::string QmtpDeviceText();

// Test support: channel records still alive, and a wait until none is and every
// channel and teardown thread has finished (true), or realTimeoutMs of real
// time has passed (false).
int QmtpLiveChannels();
bool QmtpWaitNoChannels(int64_t realTimeoutMs);

// Orderly end of the channel threads, for the exit of the process: destroys the
// current channel (its DISCONNECT carries reason) and waits, up to realTimeoutMs
// of real time, until every channel thread and teardown thread has finished.
// True when they all have. Nothing of the stack runs on its own afterwards.
bool QmtpShutdown(int reason, int64_t realTimeoutMs);

// Test reset of the process-wide state of the channel layer, as at the start of
// the process: no local path, no device text, no publish or status callback,
// the built-in lookup address, time-out and upload server, the system clock and
// resolver, the normal select turn and wait after a DISCONNECT, logging off, transfers taken
// again after their end (updown::EndTransfers). Refused (false,
// nothing changed) while a channel or a channel thread is alive: end them first with QmtpShutdown.
// The store has its own reset (CStorage::ResetInstance).
bool QmtpResetProcessState();
