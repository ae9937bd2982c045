/*
 * Keeps at most one messaging connection current, runs each on a thread of its own, and lets the
 * client reach it through flat functions that take a handle. CreateAChannel puts a new record in
 * the registry and starts its thread, which looks the server up, opens the socket and turns the
 * select loop, reconnecting after a loss. Calls carrying a handle are checked against the registry
 * first. DestroyChannel empties the registry at once and leaves the DISCONNECT to a teardown
 * thread, after which the channel thread closes the socket. Records and threads are counted, so
 * that shutdown and reset know when nothing is left running.
 */
#include "QmtpWork.h"

#include "QxEnv.h"
#include "QxPrivateFiles.h"
#include "QxSocket.h"
#include "Updown.h"
#include "lookup/NavLookup.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Held across the whole of CreateAChannel, so that two callers cannot both find
// no young channel and both make one: check, destroy and create are one step.
std::mutex g_createLock;

// Guards the current channel, the local path, the device text and the callbacks.
std::mutex g_registryLock;
// Null before the first channel, after DestroyChannel, and once a channel thread has ended by
// itself. It is only one of several owners, so emptying it does not stop a call or thread that
// still holds the record.
std::shared_ptr<CQmtpWork> g_current;
std::string g_localPath;
std::string g_deviceText;
QmtpPublishCallback g_publishCallback;
QmtpStatusCallback g_statusCallback;

// Guards g_liveChannels and g_liveThreads.
std::mutex g_liveLock;
std::condition_variable g_liveChanged;
int g_liveChannels = 0;
// Channel and teardown threads that have not finished yet.
int g_liveThreads = 0;

// Runs body on a detached thread that is counted until body and everything it
// captured are gone, so that an orderly exit can wait for it.
template <typename Body> void StartCountedThread(Body body) {
    {
        std::lock_guard<std::mutex> guard(g_liveLock);
        // Counted before the thread exists: if the new thread counted itself, a wait starting
        // right after this call could still see zero and return too early.
        ++g_liveThreads;
    }
    std::thread([body = std::move(body)]() mutable {
        {
            // The captures move into this inner scope so that they die before the lock below is
            // taken. The last reference to a channel may be among them, and ~CQmtpWork locks
            // g_liveLock itself, so releasing it under the lock would deadlock.
            Body local = std::move(body);
            local();
        }
        std::lock_guard<std::mutex> guard(g_liveLock);
        --g_liveThreads;
        g_liveChanged.notify_all();
    }).detach();
}

// A null C string becomes an empty one, because building a std::string from null is undefined.
std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

// Handles name a channel, not a place in memory: a freed record's address may
// be given to the next channel, its handle never is. Handle n is n steps of the
// strictest alignment, so it is never null and looks like any other pointer to
// the callers that only keep and pass it.
std::atomic<uint64_t> g_lastHandle{0};

CQmtpWork* NewHandle() {
    // The increment comes first, so counting starts at 1. Where the strictest alignment is 16, the
    // handles are 16, 32, 48 and so on.
    uint64_t n = ++g_lastHandle;
    return reinterpret_cast<CQmtpWork*>(static_cast<uintptr_t>(n * alignof(std::max_align_t)));
}

// The current channel when the handle names it; logs why not otherwise.
// Called with g_registryLock held.
std::shared_ptr<CQmtpWork> CurrentFor(CQmtpWork* handle) {
    if (!g_current) {
        QX_CHANNEL_LOG("instance was freed");
        return nullptr;
    }
    if (!handle || g_current->Handle() != handle) {
        QX_CHANNEL_LOG("not the current channel: %p", static_cast<void*>(handle));
        return nullptr;
    }
    // The shared pointer keeps the record alive after the caller lets go of g_registryLock, even
    // if the channel is replaced meanwhile.
    return g_current;
}

// The current channel when the handle names it and it is not being torn down.
std::shared_ptr<CQmtpWork> Acquire(CQmtpWork* handle) {
    std::lock_guard<std::mutex> guard(g_registryLock);
    auto work = CurrentFor(handle);
    if (work && work->Destroying()) {
        QX_CHANNEL_LOG("will be destroy, not allow call");
        return nullptr;
    }
    return work;
}

} // namespace

std::string QmtpLocalPath() {
    std::lock_guard<std::mutex> guard(g_registryLock);
    return g_localPath;
}

std::string QmtpDeviceText() {
    std::lock_guard<std::mutex> guard(g_registryLock);
    return g_deviceText;
}

// The strings are copied, so the caller may free them after the call. The callback is kept as a
// bare pointer and must stay valid for as long as the channel can report.
CQmtpWork::CQmtpWork(const char* appName, const char* deviceId, const char* appKey,
                     const char* token, ICallback* callback)
    : handle_(NewHandle()), appName_(Text(appName)), appKey_(Text(appKey)), token_(Text(token)),
      deviceId_(Text(deviceId)), connectCallback_(callback) {
    handler_ = std::make_shared<MyHandler>();
    // The first pass of QmtpThread finds this pair ready made; the 0 marks a first connection,
    // where RenewSocket is given 1 for a later one.
    socket_ = std::make_shared<CQxSocket>(handler_, this, 0);
    std::lock_guard<std::mutex> guard(g_liveLock);
    ++g_liveChannels;
}

CQmtpWork::~CQmtpWork() {
    std::lock_guard<std::mutex> guard(g_liveLock);
    --g_liveChannels;
    g_liveChanged.notify_all();
}

namespace {

// The channel whose connect callback runs on this thread.
thread_local CQmtpWork* t_reportingChannel = nullptr;

// Marks the channel for the length of one callback. The earlier value is put back on leaving, also
// when the callback throws, so nested reports on one thread each see their own channel.
class Reporting {
public:
    explicit Reporting(CQmtpWork* handle) : previous_(t_reportingChannel) {
        t_reportingChannel = handle;
    }
    ~Reporting() { t_reportingChannel = previous_; }
    Reporting(const Reporting&) = delete;
    Reporting& operator=(const Reporting&) = delete;

private:
    CQmtpWork* previous_;
};

} // namespace

CQmtpWork* ReportingChannel() {
    return t_reportingChannel;
}

void CQmtpWork::ReportConnect(int code, const char* text) {
    if (!destroying_ && connectCallback_) {
        // The callback can run before CreateAChannel has returned the handle to its caller, so the
        // handle is made available through ReportingChannel.
        Reporting reporting(handle_);
        connectCallback_->Error(code, text);
    }
}

void CQmtpWork::ReportConnectUser(const uint8_t* bytes, size_t length) {
    if (!destroying_ && connectCallback_) {
        Reporting reporting(handle_);
        connectCallback_->Callme(bytes, length);
    }
}

void CQmtpWork::ReportStatus(int code, const char* text) {
    if (destroying_) {
        return;
    }
    QmtpStatusCallback callback;
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        // Copied under the lock and called without it: a callback that itself uses
        // SetStatusCallback or another flat function would otherwise block on g_registryLock,
        // which is not recursive.
        callback = g_statusCallback;
    }
    if (callback) {
        callback(code, text);
    }
}

// Unlike the Report methods this does not look at destroying_, so a message that arrives while the
// teardown lingers is still handed over. The retain argument is always 0 and the context null.
void CQmtpWork::DeliverPublish(const char* topic, const char* targetId, int qos,
                               const uint8_t* payload, size_t length) {
    QmtpPublishCallback callback;
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        callback = g_publishCallback;
    }
    if (callback) {
        callback(handle_, topic, targetId, qos, 0, payload, length, nullptr);
    }
}

// Returns a share of the socket, so that a sender can finish with it while the channel thread
// swaps it out. Null while RenewSocket is between the old and the new socket, and after the thread
// has cleaned up.
std::shared_ptr<CQxSocket> CQmtpWork::CurrentSocket() {
    std::lock_guard<std::mutex> guard(channelLock_);
    return socket_;
}

void CQmtpWork::SendPublish(const char* topic, const char* targetId, int qos, int flag,
                            const void* payload, size_t size, ICallback* callback, bool query) {
    if (destroying_) {
        QX_CHANNEL_LOG("will be destroy, not allow call");
        if (callback) {
            callback->Error(100, "channel was freed!");
        }
        return;
    }
    auto socket = CurrentSocket();
    // Happens between two connections or after the channel thread has ended. The message is not
    // queued for the next socket; the caller gets 3001 and has to send again.
    if (!socket) {
        if (callback) {
            callback->Error(3001, "net unavaliable.");
        }
        return;
    }
    if (query) {
        socket->SendQmtpQuery(Text(topic), Text(targetId), qos, flag, payload, size, callback);
    } else {
        socket->SendQmtpPublish(Text(topic), Text(targetId), qos, flag, payload, size, callback);
    }
}

void CQmtpWork::NotifyEnvironmentChange(int event, const char* text, ICallback* callback) {
    // Stored before the socket is looked at, so GetEnvEvent reports the event even when there is
    // no connection to pass it to.
    lastEvent_ = event;
    auto socket = CurrentSocket();
    if (socket) {
        socket->NotifyEnvironmentChange(event, text, callback);
    } else if (event == 105 && callback) {
        callback->Error(0, "ping request complete.");
    }
}

void CQmtpWork::StartQmtpThread() {
    // The thread owns a share of the record, so the record outlives its removal from the registry.
    // This cannot be done in the constructor, because shared_from_this works only once a
    // shared_ptr owns the object.
    StartCountedThread([self = shared_from_this()] { self->QmtpThread(); });
    QX_CHANNEL_LOG("this: %p created", static_cast<void*>(this));
}

bool CQmtpWork::GetNavData() {
    QX_CHANNEL_LOG("GetNavData()....");
    std::string host;
    int port = 0;
    // The lookup fills local variables, and the members change only on success. A failure goes to
    // the connect callback with the lookup's own code and ends the channel thread without a retry.
    int code = LookupServer(appKey_, token_, &host, &port);
    if (code != 0) {
        ReportConnect(code, "nav error.");
        return false;
    }
    serverHost_ = host;
    serverPort_ = port;
    return true;
}

void CQmtpWork::FreeSocketObject() {
    std::shared_ptr<CQxSocket> socket;
    std::shared_ptr<MyHandler> handler;
    {
        std::lock_guard<std::mutex> guard(channelLock_);
        // The members are emptied under the lock, and the closing is done outside it, so nothing
        // called while closing can meet channelLock_ held. A second call finds both null and does
        // nothing.
        socket.swap(socket_);
        handler.swap(handler_);
    }
    if (socket) {
        QX_CHANNEL_LOG("close socket(%d)", socket->GetSocket());
        if (handler) {
            handler->Remove(socket.get());
        }
        socket->Close();
        // Nothing may stay unanswered when a connection ends outside the handler.
        socket->EraseWaittingList();
    }
}

void CQmtpWork::RenewSocket(int reconnected) {
    FreeSocketObject();
    auto handler = std::make_shared<MyHandler>();
    // Both objects are built first and then stored under one lock, so a reader never sees the new
    // handler beside the old socket.
    auto socket = std::make_shared<CQxSocket>(handler, this, reconnected);
    std::lock_guard<std::mutex> guard(channelLock_);
    handler_ = std::move(handler);
    socket_ = std::move(socket);
}

// The outer loop makes one pass for each server lookup, the inner one a pass for each connection.
// Whatever ends them, control reaches the cleanup at the bottom, which a channel needs in order to
// leave the registry.
void CQmtpWork::QmtpThread() {
    try {
        reconnections_ = 0;
        bool lookup = true;
        while (lookup) {
            lookup = false;
            if (!GetNavData()) {
                QX_CHANNEL_LOG("==!!== nav response is incorrect ==!!==");
                break;
            }
            while (running_ && !destroying_) {
                std::shared_ptr<MyHandler> handler;
                std::shared_ptr<CQxSocket> socket;
                {
                    std::lock_guard<std::mutex> guard(channelLock_);
                    // These copies keep the pair alive for the whole pass. They are used without a
                    // null check, so each way back to this point has to go through RenewSocket
                    // first.
                    handler = handler_;
                    socket = socket_;
                }
                socket->ArmTimeout(kGeneralTimeout);
                socket->SetRetryClientConnect(true);
                QX_CHANNEL_LOG(">>> Socket.Open: %s:%d", serverHost_.c_str(), serverPort_);
                socket->Open(serverHost_, uint16_t(serverPort_));
                handler->Add(socket.get());

                int64_t t0 = qx::NowMs();
                QX_CHANNEL_LOG(">>> Enter mainloop");
                // Tells DestoryWork that there is a connection to send a DISCONNECT on; its return
                // to false ends the wait there.
                inMainLoop_ = true;
                handler->SelectMs(0);
                while (!handler->quit && handler->SocketCount() > 0) {
                    // Both flags are needed. With destroying_ alone the loop would stop before the
                    // DISCONNECT had a chance to go out; releaseReady_ is set only after that
                    // wait.
                    if (destroying_ && releaseReady_) {
                        QX_CHANNEL_LOG("will be destroy, exit select thread");
                        break;
                    }
                    // The turn length limits how late the checks below can run when the socket is
                    // quiet.
                    handler->SelectMs(qx::LoopTurnMs());
                    // The period is 180,000 ms, three minutes. It is measured from the last ping,
                    // not from other traffic, so a busy connection is pinged as well.
                    if (qx::NowMs() - t0 > kPingPeriodMs) {
                        socket->SendQmtpPing();
                        t0 = qx::NowMs();
                    }
                    socket->CheckPingResp();
                    socket->CheckQmtpConnectState();
                    socket->ScanWaittingList();
                }
                inMainLoop_ = false;
                QX_CHANNEL_LOG(">>> Leaving mainloop");
                int event = lastEvent_.load();
                QX_CHANNEL_LOG("current environment: %d", event);
                // Leaves before the pause and RenewSocket, so a channel being torn down does not
                // make another socket.
                if (destroying_) {
                    break;
                }
                if (!(running_ || event == 102 || redirected_)) {
                    break;
                }
                srand(unsigned(qx::WallMs() / 1000));
                QX_CHANNEL_LOG("need reconnect to server, sleep %d seconds", 1);
                // Keeps a server that drops each connection at once from being called again in a
                // tight loop.
                qx::GetClock().Pause(1000);
                RenewSocket(1);
                if (redirected_) {
                    lookup = true;
                    break;
                }
                // With a limit of 5, the first connection and four renewed ones are tried: the
                // losses count 1, 2, 3, 4, and the fifth reaches 5, is reported as 3001 and ends
                // the thread. The count runs over the whole life of the thread.
                if (++reconnections_ >= kMaxReconnections) {
                    ReportConnect(3001, "net_unavaliable");
                    break;
                }
            }
            if (!running_) {
                QX_CHANNEL_LOG("GetReconnect is false, exit");
            }
        }
    } catch (const Exception& e) {
        // An exception that left the thread function would end the process. Caught here, it goes
        // on to the common cleanup, which also clears inMainLoop_ in case the loop was left by the
        // throw.
        QX_CHANNEL_LOG("Exception: %s", e.Text().c_str());
        fprintf(stderr, "%s\n", e.Text().c_str());
    } catch (const std::exception& e) {
        QX_CHANNEL_LOG("std::exception: %s", e.what());
        fprintf(stderr, "%s\n", e.what());
    }
    // The end of the thread, however it came: close the socket, free the
    // connection and leave the registry.
    inMainLoop_ = false;
    QX_CHANNEL_LOG("deconstruction");
    FreeSocketObject();
    std::lock_guard<std::mutex> guard(g_registryLock);
    // After DestroyChannel the registry is empty or already holds the next channel, so clearing it
    // without this comparison would drop a connection that belongs to someone else.
    if (g_current.get() == this) {
        // Does not destroy the record here: the running thread still holds its own share until
        // this method has returned and g_registryLock is free.
        g_current.reset();
    } else {
        QX_CHANNEL_LOG("exception: not the same object %p %p", static_cast<void*>(g_current.get()),
                       static_cast<void*>(this));
    }
}

// Runs on the teardown thread and only signals. The order is fixed: mark the channel, send the
// DISCONNECT, wait, then allow the release and wake the loop.
void CQmtpWork::DestoryWork(int reason) {
    QX_CHANNEL_LOG("DestroyWork");
    MarkDestroying();
    running_ = false;
    std::shared_ptr<CQxSocket> socket;
    std::shared_ptr<MyHandler> handler;
    {
        std::lock_guard<std::mutex> guard(channelLock_);
        socket = socket_;
        handler = handler_;
    }
    QX_CHANNEL_LOG("prepare release sockets %p, (%d)", static_cast<void*>(socket.get()), reason);
    // A channel that is still looking up, or is between two connections, has nobody to say goodbye
    // to, so both the frame and the wait are skipped.
    if (socket && inMainLoop_) {
        socket->SendQmtpDisconnect(reason);
        QX_CHANNEL_LOG("wait 1s");
        // No longer than the server takes to close its end: it has the frame then, and an
        // exit waits for no more.
        constexpr int64_t kLingerSliceMs = 10;
        // Waits in slices to notice early that the main loop has ended. A linger of 25 ms gives
        // pauses of 10, 10 and 5 ms; one of 1000 ms gives at most 100 pauses of 10 ms.
        for (int64_t waited = 0; waited < qx::DisconnectLingerMs() && inMainLoop_;
             waited += kLingerSliceMs)
            qx::GetClock().Pause(
                std::min<int64_t>(kLingerSliceMs, qx::DisconnectLingerMs() - waited));
    }
    // The channel thread closes the socket and frees the record.
    releaseReady_ = true;
    if (handler) {
        // Must follow the setting of releaseReady_. Woken earlier, the loop could find the flag
        // still false and go back to select for another full turn.
        handler->Wake();
    }
}

CQmtpWork* CreateAChannel(const char* appName, const char* localPath, const char* deviceId,
                          const char* appKey, const char* token, ICallback* callback) {
    // Taken before g_registryLock, never while holding it. Other creators also wait through the
    // pause below.
    std::lock_guard<std::mutex> creating(g_createLock);
    QX_CHANNEL_LOG("LocalPath is: %s", localPath ? localPath : "");
    std::shared_ptr<CQmtpWork> old;
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        // A null path keeps the earlier one. One trailing slash is dropped because the file
        // functions add their own: "/data/app/" is kept as "/data/app". The path changes even when
        // the existing channel is returned.
        if (localPath) {
            g_localPath = localPath;
            if (!g_localPath.empty() && g_localPath.back() == '/') {
                g_localPath.pop_back();
            }
        }
        old = g_current;
    }
    if (old) {
        int64_t age = qx::NowSeconds() - old->CreatedSeconds();
        // A young channel serves a second connect with the same token (the start of the
        // app connects twice); another token is another login, which only a CONNECT of
        // its own can answer.
        const bool sameLogin = old->Token() == Text(token);
        // The age is in whole seconds: a channel created at second 100 is still shared at 102 and
        // replaced at 103. An old channel already being destroyed passes through both branches,
        // and a new one is made.
        if (age > 2 || !sameLogin) {
            if (!old->Destroying()) {
                DestroyChannel(3);
                // DestroyChannel returns before the teardown is done. The pause gives it a head
                // start but is no guarantee, so the old channel may still be closing while the new
                // one connects.
                qx::GetClock().Pause(200);
            }
        } else if (!old->Destroying()) {
            QX_CHANNEL_LOG("Create channel time interval is: %ld s", long(age));
            return old->Handle();
        }
    }
    auto work = std::make_shared<CQmtpWork>(appName, deviceId, appKey, token, callback);
    work->SetCreated(qx::NowSeconds());
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        // Registered before the thread starts. A thread whose lookup failed at once could
        // otherwise finish first, find itself not current, and leave a finished channel in the
        // registry afterwards.
        g_current = work;
    }
    work->StartQmtpThread();
    QX_CHANNEL_LOG("create channel new at %p", static_cast<void*>(work.get()));
    return work->Handle();
}

void DestroyChannel(int reason) {
    QX_CHANNEL_LOG("DestroyChannel for %d", reason);
    std::shared_ptr<CQmtpWork> work;
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        // From here on the old handle no longer matches, so calls with it are answered with 100. A
        // second call finds null and does nothing.
        work.swap(g_current);
    }
    if (work) {
        // Marked before returning, so that nothing more of the old channel
        // reaches the connect or status callback of the next one.
        work->MarkDestroying();
        // The teardown gets its own thread because it lingers. Done here, it would hold up the
        // caller, which may be a callback on the channel thread, the very thread whose loop must
        // go on turning.
        StartCountedThread([work, reason] {
            QX_CHANNEL_LOG("destroy channel at %p, for %d", static_cast<void*>(work.get()), reason);
            work->DestoryWork(reason);
        });
    }
}

void SendPublish(CQmtpWork* channel, const char* topic, const char* targetId, int qos, int flag,
                 const void* payload, size_t size, ICallback* callback) {
    // The share held in work lasts to the end of the call, so a DestroyChannel on another thread
    // cannot free the record underneath it.
    auto work = Acquire(channel);
    if (!work) {
        if (callback) {
            callback->Error(100, "channel was freed!");
        }
        return;
    }
    work->SendPublish(topic, targetId, qos, flag, payload, size, callback, false);
}

void SendQuery(CQmtpWork* channel, const char* topic, const char* targetId, int qos, int flag,
               const void* payload, size_t size, ICallback* command) {
    auto work = Acquire(channel);
    if (!work) {
        if (command) {
            command->Error(100, "channel was freed!");
        }
        return;
    }
    // Differs from SendPublish only in the last argument, which selects SendQmtpQuery on the
    // socket.
    work->SendPublish(topic, targetId, qos, flag, payload, size, command, true);
}

void NotifyEnvironmentChange(CQmtpWork* channel, int event, const char* text, void* /*extra*/,
                             ICallback* callback) {
    auto work = Acquire(channel);
    if (!work) {
        if (callback) {
            callback->Error(100, "channel was freed!");
        }
        return;
    }
    work->NotifyEnvironmentChange(event, text, callback);
}

void SetDevInfo(const char* manufacturer, const char* model, const char* osVersion,
                const char* network, const char* carrier) {
    QX_CHANNEL_LOG("manufacturer:%s,model:%s,osVersion:%s,network:%s,operator:%s",
                   Text(manufacturer).c_str(), Text(model).c_str(), Text(osVersion).c_str(),
                   Text(network).c_str(), Text(carrier).c_str());
    // A null argument leaves its field empty but keeps the separator. Model "X-1" and network
    // "wifi" with the rest null give "|X_1||wifi|" once the hyphens are replaced.
    std::string text = Text(manufacturer) + "|" + Text(model) + "|" + Text(osVersion) + "|" +
                       Text(network) + "|" + Text(carrier);
    for (char& c : text) {
        if (c == '-') {
            c = '_';
        }
    }
    QX_CHANNEL_LOG("devinfo is :%s", text.c_str());
    std::lock_guard<std::mutex> guard(g_registryLock);
    g_deviceText = text;
}

int SetPublishCallback(QmtpPublishCallback callback) {
    std::lock_guard<std::mutex> guard(g_registryLock);
    // Replaces the callback for later messages; one being delivered goes on with the copy it took.
    // An empty function turns delivery off.
    g_publishCallback = std::move(callback);
    return 1;
}

int SetStatusCallback(QmtpStatusCallback callback) {
    std::lock_guard<std::mutex> guard(g_registryLock);
    g_statusCallback = std::move(callback);
    return 1;
}

std::optional<std::string> ReadLocalFile(const std::string& name) {
    std::string dir = QmtpLocalPath();
    if (dir.empty()) {
        return std::nullopt;
    }
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        return std::nullopt;
    }
    std::string content;
    char chunk[4096];
    size_t n;
    // A file of 5000 bytes comes in as 4096 and then 904. Appending by length keeps zero bytes in
    // the content.
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        content.append(chunk, n);
    }
    fclose(f);
    if (content.empty()) {
        return std::nullopt;
    }
    return content;
}

void WriteLocalFile(const std::string& name, const void* bytes, size_t length) {
    std::string dir = QmtpLocalPath();
    if (dir.empty()) {
        return;
    }
    // The files hold the connect token ("navcache") and where the servers
    // are: readable by the user alone, also when an earlier run left one open.
    std::string path = dir + "/" + name;
    // Truncating makes sure that shorter content leaves no tail of the longer one before it.
    int fd = qx::OpenPrivateFile(path, O_WRONLY | O_TRUNC);
    if (fd < 0) {
        return;
    }
    const auto* p = static_cast<const char*>(bytes);
    while (length > 0) {
        // write may take fewer bytes than asked, so the loop goes on with the rest. An interrupted
        // call is repeated; another error ends the writing.
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        p += n;
        length -= size_t(n);
    }
    close(fd);
}

int GetEnvEvent(CQmtpWork* channel) {
    std::shared_ptr<CQmtpWork> work;
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        // Uses CurrentFor and not Acquire, so only the handle decides, not whether a teardown has
        // been marked.
        work = CurrentFor(channel);
    }
    if (!work) {
        return 100; // "channel was freed!"
    }
    int event = work->LastEvent();
    QX_CHANNEL_LOG("current environment: %d", event);
    return event;
}

// Splits at the first colon. "host:8080" gives port 8080 and "host:" gives 0, as there are no
// digits to read; without a colon the whole text is the host. Either output may be null.
void ParseHostPort(const std::string& text, std::string* host, int* port) {
    size_t colon = text.find(':');
    if (colon != std::string::npos && port) {
        // A number that is no port at all reads as -1, never as a port cut to
        // 16 bits: "host:65616" must not become port 80.
        const char* digits = text.c_str() + colon + 1;
        // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
        // earlier call would turn a good port into -1.
        errno = 0;
        char* end = nullptr;
        long long value = strtoll(digits, &end, 10);
        *port = (errno == ERANGE || value < 0 || value > 65535) ? -1 : int(value);
    }
    if (host) {
        *host = text.substr(0, colon);
    }
}

int QmtpLiveChannels() {
    std::lock_guard<std::mutex> guard(g_liveLock);
    return g_liveChannels;
}

bool QmtpWaitNoChannels(int64_t realTimeoutMs) {
    std::unique_lock<std::mutex> guard(g_liveLock);
    // The condition is tested under g_liveLock before waiting and after each wake-up, so a count
    // that is already zero returns true at once. The time is real time, not that of the
    // replaceable qx clock.
    return g_liveChanged.wait_for(guard, std::chrono::milliseconds(realTimeoutMs),
                                  [] { return g_liveChannels == 0 && g_liveThreads == 0; });
}

// Waits for older teardowns too, not just the one started here. Called from a callback on a
// channel thread it would run out its time and return false, since that thread cannot finish while
// it waits.
bool QmtpShutdown(int reason, int64_t realTimeoutMs) {
    DestroyChannel(reason);
    return QmtpWaitNoChannels(realTimeoutMs);
}

bool QmtpResetProcessState() {
    {
        std::lock_guard<std::mutex> guard(g_liveLock);
        if (g_liveChannels != 0 || g_liveThreads != 0) {
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        // Catches a channel that was registered after the counts were read, as the two locks are
        // taken one after the other and not together.
        if (g_current) {
            return false;
        }
        g_localPath.clear();
        g_deviceText.clear();
        g_publishCallback = nullptr;
        g_statusCallback = nullptr;
    }
    ResetNavState();
    updown::ResumeTransfers();
    // Putting the clock back has to wait until the threads are gone, because the channel and
    // teardown threads pause on it.
    qx::SetClock(nullptr);
    qx::SetResolver(nullptr);
    qx::SetLoopTurnMs(1000);
    qx::SetDisconnectLingerMs(1000);
    qx::SetChannelLogging(false);
    return true;
}
