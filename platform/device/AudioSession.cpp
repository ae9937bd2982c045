/*
 * Keeps the app's audio session settings in memory and hands them back; no audio device is touched
 * here. The state is one file-wide struct behind one mutex, so the methods may be called from
 * different threads.
 */
#include "AudioSession.h"

#include <mutex>

namespace platform {

namespace {

struct SessionState {
    AudioSession::Category category = AudioSession::Category::Ambient;
    bool active = false;
    AudioSession::RouteOverride route = AudioSession::RouteOverride::None;
    int categoryChanges = 0;
    // Recording counts as permitted until setRecordPermissionGranted says otherwise.
    bool recordGranted = true;
};

std::mutex sessionLock;
SessionState session;

} // namespace

AudioSession& AudioSession::sharedInstance() {
    static AudioSession shared;
    return shared;
}

bool AudioSession::setCategory(Category category) {
    std::lock_guard hold(sessionLock);
    session.category = category;
    // Counts calls, including those that set the same category again.
    ++session.categoryChanges;
    return true;
}

AudioSession::Category AudioSession::category() const {
    std::lock_guard hold(sessionLock);
    return session.category;
}

bool AudioSession::setActive(bool active) {
    std::lock_guard hold(sessionLock);
    session.active = active;
    return true;
}

bool AudioSession::isActive() const {
    std::lock_guard hold(sessionLock);
    return session.active;
}

void AudioSession::overrideOutputAudioPort(RouteOverride route) {
    std::lock_guard hold(sessionLock);
    session.route = route;
}

AudioSession::RouteOverride AudioSession::routeOverride() const {
    std::lock_guard hold(sessionLock);
    return session.route;
}

int AudioSession::categoryChanges() const {
    std::lock_guard hold(sessionLock);
    return session.categoryChanges;
}

// Answers before returning, on the caller's thread. The lock is released first because response
// may call back into the session, and std::mutex cannot be locked twice by one thread.
void AudioSession::requestRecordPermission(const std::function<void(bool)>& response) {
    bool granted;
    {
        std::lock_guard hold(sessionLock);
        granted = session.recordGranted;
    }
    if (response)
        response(granted);
}

void AudioSession::setRecordPermissionGranted(bool granted) {
    std::lock_guard hold(sessionLock);
    session.recordGranted = granted;
}

void AudioSession::reset() {
    std::lock_guard hold(sessionLock);
    // Also sets the change count to zero and grants recording again.
    session = SessionState();
}

} // namespace platform
