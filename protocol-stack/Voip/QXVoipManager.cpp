/*
 * Keeps the app key, connect token and user id behind one lock and turns start, accept and end
 * into StartVoip, AcceptVoip and EndVoip requests. A request gets its own listener, which passes
 * the answer on to the caller's two functions. The local port and the idle-timer switch come from
 * hooks shared by the whole process under a second lock. A request works with the values read when
 * it is made, so key, token and user id must be set beforehand.
 */
#include "QXVoipManager.h"

#include "VoipSignal.h"

#include <utility>

namespace {

// Guards the two hooks.
std::mutex g_hookLock;
QXVoipManager::LocalPortSource g_portSource;
QXVoipManager::IdleTimerSwitch g_idleSwitch;

// The manager's callback of one request: hands the answer to the blocks.
class QXVoipListener : public IVoipCallback {
public:
    QXVoipListener(QXVoipManager::DataReceiver data, QXVoipManager::ErrorReceiver error)
        : data_(std::move(data)), error_(std::move(error)) {}
    void OnData(const char* bytes, int length) override {
        if (data_) {
            // A negative length gives an empty string instead of a huge size_t, while the receiver
            // still gets the number as it came: -1 arrives as an empty text and -1.
            data_(std::string(bytes, size_t(length > 0 ? length : 0)), length);
        }
    }
    void OnError(int code, const char* text) override {
        if (error_) {
            error_(code, text ? text : "");
        }
    }

private:
    QXVoipManager::DataReceiver data_;
    QXVoipManager::ErrorReceiver error_;
};

} // namespace

QXVoipManager& QXVoipManager::sharedVoipManager() {
    // Built on first use; the language runs this initialisation once even when several threads
    // arrive together.
    static QXVoipManager manager;
    return manager;
}

void QXVoipManager::setCurrentAppKey(const std::string& key) {
    std::lock_guard<std::mutex> g(lock_);
    appKey_ = key;
}

void QXVoipManager::setConnectToken(const std::string& token) {
    std::lock_guard<std::mutex> g(lock_);
    token_ = token;
}

void QXVoipManager::setCurrentUserId(const std::string& userId) {
    std::lock_guard<std::mutex> g(lock_);
    userId_ = userId;
}

std::string QXVoipManager::currentAppKey() const {
    std::lock_guard<std::mutex> g(lock_);
    return appKey_;
}

std::string QXVoipManager::connectToken() const {
    std::lock_guard<std::mutex> g(lock_);
    return token_;
}

std::string QXVoipManager::currentUserId() const {
    std::lock_guard<std::mutex> g(lock_);
    return userId_;
}

void QXVoipManager::startVoipWith(const std::string& targetId, DataReceiver dataReceiver,
                                  ErrorReceiver errorReceiver) {
    std::string appKey, token, userId;
    {
        // The three texts are copied in one hold of the lock, so no setter can run between the
        // reads, and the request starts with the lock free.
        std::lock_guard<std::mutex> g(lock_);
        appKey = appKey_;
        token = token_;
        userId = userId_;
    }
    if (targetId.empty() || userId.empty()) {
        return;
    }
    StartVoip(appKey.c_str(), token.c_str(), userId.c_str(), targetId.c_str(), LocalPort(),
              new QXVoipListener(std::move(dataReceiver), std::move(errorReceiver)));
    SwitchIdleTimer(true);
}

void QXVoipManager::acceptVoipWith(const std::string& targetId, const std::string& sessionId,
                                   const std::string& remoteIP, int remotePort,
                                   int remoteControlPort, DataReceiver dataReceiver,
                                   ErrorReceiver errorReceiver) {
    if (targetId.empty() || sessionId.empty() || remoteIP.empty()) {
        return;
    }
    // The string returned by currentAppKey() lives until this statement ends, which is enough
    // because AcceptVoip copies its texts before it returns.
    AcceptVoip(currentAppKey().c_str(), sessionId.c_str(), targetId.c_str(), remoteIP.c_str(),
               remotePort, LocalPort(), remoteControlPort,
               new QXVoipListener(std::move(dataReceiver), std::move(errorReceiver)));
    SwitchIdleTimer(true);
}

void QXVoipManager::endVoipWith(const std::string& targetId, const std::string& sessionId,
                                DataReceiver dataReceiver, ErrorReceiver errorReceiver) {
    // Comes before the check so that the display may sleep again even when an id is empty and no
    // request goes out.
    SwitchIdleTimer(false);
    if (targetId.empty() || sessionId.empty()) {
        return;
    }
    EndVoip(currentAppKey().c_str(), sessionId.c_str(), targetId.c_str(),
            new QXVoipListener(std::move(dataReceiver), std::move(errorReceiver)));
}

void QXVoipManager::SetLocalPortSource(LocalPortSource source) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_portSource = std::move(source);
}

void QXVoipManager::SetIdleTimerSwitch(IdleTimerSwitch idleSwitch) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_idleSwitch = std::move(idleSwitch);
}

int QXVoipManager::LocalPort() {
    LocalPortSource source;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        // The hook is copied and then run without the lock. Calling it under g_hookLock would
        // deadlock a hook that binds a new one, since std::mutex is not recursive.
        source = g_portSource;
    }
    return source ? source() : 0;
}

void QXVoipManager::SwitchIdleTimer(bool disabled) {
    IdleTimerSwitch idleSwitch;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        idleSwitch = g_idleSwitch;
    }
    if (idleSwitch) {
        idleSwitch(disabled);
    }
}
