/*
 * Runs callbacks for named notifications on the posting thread, and lets an observation end while
 * other threads post. The token owns the observer and the centre holds only a weak reference. A
 * post collects strong references to the matching observers under the centre's lock, then calls
 * them without it. Each observer lists the threads inside its callback, so that ending it can wait
 * for them.
 */
#include "NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace platform {

struct ObservationToken::Observer {
    QString name;
    NotificationCenter::Callback callback;

    // Guards the fields below: whether the observation still holds and which
    // threads are inside the callback right now.
    std::mutex stateLock;
    std::condition_variable idle;
    bool ended = false;
    std::vector<std::thread::id> runningOn;

    // Test and entry share one lock: a call is either listed before end() looks, and waited for,
    // or refused.
    bool enter() {
        std::lock_guard lock(stateLock);
        if (ended)
            return false;
        runningOn.push_back(std::this_thread::get_id());
        return true;
    }
    void leave() {
        {
            std::lock_guard lock(stateLock);
            // Removes one entry only: a callback that posts its own name again has its thread
            // listed once per level.
            auto it = std::find(runningOn.begin(), runningOn.end(), std::this_thread::get_id());
            runningOn.erase(it);
        }
        idle.notify_all();
    }
    // Bars new calls, then waits for running ones: with threads A and B inside, a call from A
    // returns once B has left. The caller must hold no lock that a running callback needs, or both
    // wait forever.
    void end() {
        std::unique_lock lock(stateLock);
        ended = true;
        // A callback may end its own observation: only wait for the other threads.
        const auto self = std::this_thread::get_id();
        idle.wait(lock, [&] {
            return std::all_of(runningOn.begin(), runningOn.end(),
                               [&](std::thread::id id) { return id == self; });
        });
    }
};

ObservationToken& ObservationToken::operator=(ObservationToken&& other) noexcept {
    if (this != &other) {
        // Ends the old observation first; a defaulted move would drop it without waiting for its
        // callback.
        reset();
        observer_ = std::move(other.observer_);
    }
    return *this;
}

ObservationToken::~ObservationToken() {
    reset();
}

void ObservationToken::reset() {
    if (observer_) {
        observer_->end();
        observer_.reset();
    }
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

ObservationToken NotificationCenter::addObserver(const QString& name, Callback callback) {
    auto observer = std::make_shared<ObservationToken::Observer>();
    observer->name = name;
    observer->callback = std::move(callback);
    std::lock_guard lock(observersLock_);
    std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    observers_.push_back(observer);
    return ObservationToken(observer);
}

void NotificationCenter::post(const QString& name, const QVariant& object,
                              const QVariantMap& userInfo) {
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& notification) {
    // Strong references keep a callback alive while it runs, even if it resets its own token.
    std::vector<std::shared_ptr<ObservationToken::Observer>> matching;
    {
        std::lock_guard lock(observersLock_);
        for (const auto& weak : observers_) {
            if (auto observer = weak.lock(); observer && observer->name == notification.name)
                matching.push_back(std::move(observer));
        }
    }
    // No lock of the centre is held while callbacks run: they may post or observe.
    for (const auto& observer : matching) {
        if (!observer->enter())
            continue;
        // Leaves even when the callback throws; otherwise end() on another thread would wait
        // forever.
        struct Leave {
            ObservationToken::Observer& observer;
            ~Leave() { observer.leave(); }
        } leave{*observer};
        observer->callback(notification);
    }
}

} // namespace platform
