#pragma once

#include <QString>
#include <functional>

namespace platform {

// The app's audio session, state only: which category it plays in, whether it is active and
// where the route goes. Main thread and messaging threads read and write it (one lock).
class AudioSession {
public:
    enum class Category { Ambient, Playback, PlayAndRecord, Record };
    enum class RouteOverride { None, Speaker };

    static AudioSession& sharedInstance();

    bool setCategory(Category category);
    Category category() const;
    bool setActive(bool active);
    bool isActive() const;
    void overrideOutputAudioPort(RouteOverride route);
    RouteOverride routeOverride() const;
    // How many times the category was set (tests count the proximity switches by it).
    int categoryChanges() const;

    // The record-permission request. The stand-in answers at once on the calling thread:
    // granted, unless a test has made it refuse.
    void requestRecordPermission(const std::function<void(bool granted)>& response);
    void setRecordPermissionGranted(bool granted);

    void reset();

private:
    AudioSession() = default;
};

} // namespace platform
