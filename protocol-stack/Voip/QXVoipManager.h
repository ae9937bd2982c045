// The call-signalling manager the messaging kit drives: one per process. It
// keeps the application key, the connect token and the current user id, and
// turns each call, accept and end into one signalling request whose answer
// arrives through the two blocks given, on the request's thread, each at most
// once.
//
// Two hooks tie it to the app: the media engine's local UDP port (read when a
// call or accept starts) and the display's idle-timer switch (off while a call
// runs). The app binds both at start; tests bind recorders.
#pragma once

#include <functional>
#include <mutex>
#include <string>

class QXVoipManager {
public:
    // The data block gets the reply text and its length.
    using DataReceiver = std::function<void(const std::string& data, int length)>;
    using ErrorReceiver = std::function<void(int64_t code, const std::string& text)>;
    using LocalPortSource = std::function<int()>;
    // Called with true when the display must stay awake, false when it may sleep.
    using IdleTimerSwitch = std::function<void(bool idleTimerDisabled)>;

    static QXVoipManager& sharedVoipManager();

    void setCurrentAppKey(const std::string& key);
    void setConnectToken(const std::string& token);
    void setCurrentUserId(const std::string& userId);
    std::string currentAppKey() const;
    std::string connectToken() const;
    std::string currentUserId() const;

    // Nothing (no block called) without a target or a current user.
    void startVoipWith(const std::string& targetId, DataReceiver dataReceiver,
                       ErrorReceiver errorReceiver);
    // Nothing without target, session id and relay address. The answer always
    // comes through the error block: the status with "status code", or -2 to -5.
    void acceptVoipWith(const std::string& targetId, const std::string& sessionId,
                        const std::string& remoteIP, int remotePort, int remoteControlPort,
                        DataReceiver dataReceiver, ErrorReceiver errorReceiver);
    // Lets the display sleep again; then, with target and session id, ends the call.
    void endVoipWith(const std::string& targetId, const std::string& sessionId,
                     DataReceiver dataReceiver, ErrorReceiver errorReceiver);

    // Hooks; an empty function unbinds (port 0, no switch).
    static void SetLocalPortSource(LocalPortSource source);
    static void SetIdleTimerSwitch(IdleTimerSwitch idleSwitch);

private:
    QXVoipManager() = default;
    static int LocalPort();
    static void SwitchIdleTimer(bool disabled);

    mutable std::mutex lock_; // guards the three texts
    std::string appKey_, token_, userId_;
};
