// A platform for tests: closures queued on a manual clock and run when the test
// moves it, defaults in memory, a Documents directory of the test's own,
// reachability flags the test sets, fixed device facts.
#pragma once

#include "QXPlatform.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qxfake {

// The Documents directory of a fake platform installed once for the whole program (the facade
// keeps the platform it first met): one folder in the temporary folder, made again here for
// each case, which removes it at its end; so nothing the facade writes there outlives a case.
inline std::string makeProgramDocuments() {
    static const std::string path = [] {
        std::string pattern = std::filesystem::temp_directory_path() / "qxfake-XXXXXX";
        return std::string(mkdtemp(pattern.data()) ? pattern : std::string());
    }();
    if (path.empty())
        return {};
    std::error_code failed;
    if (std::filesystem::create_directory(path, failed))
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, failed);
    return failed ? std::string() : path;
}

class Dispatcher : public qxplatform::Dispatcher {
public:
    explicit Dispatcher(qx::ManualClock& clock) : clock_(clock) {}

    void dispatch(qxplatform::Queue queue, int64_t delayMs, std::function<void()> fn) override {
        std::lock_guard<std::mutex> hold(tasksLock_);
        tasks_.push_back(
            Task{clock_.SteadyMs() + (delayMs > 0 ? delayMs : 0), seq_++, queue, std::move(fn)});
    }

    // Runs every closure due now, also those that due closures queue for now.
    void runDue() {
        while (auto task = takeDue(clock_.SteadyMs()))
            task->fn();
    }

    // Moves the clock by ms, running each closure when its time comes.
    void advance(int64_t ms) {
        int64_t target = clock_.SteadyMs() + ms;
        runDue();
        for (;;) {
            int64_t next = nextDue();
            if (next > target)
                break;
            clock_.Advance(next - clock_.SteadyMs());
            runDue();
        }
        clock_.Advance(target - clock_.SteadyMs());
        runDue();
    }

    size_t pending() {
        std::lock_guard<std::mutex> hold(tasksLock_);
        return tasks_.size();
    }

private:
    struct Task {
        int64_t due;
        uint64_t seq;
        qxplatform::Queue queue;
        std::function<void()> fn;
    };
    std::optional<Task> takeDue(int64_t now) {
        std::lock_guard<std::mutex> hold(tasksLock_);
        auto best = tasks_.end();
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
            if (it->due <= now && (best == tasks_.end() || it->due < best->due ||
                                   (it->due == best->due && it->seq < best->seq)))
                best = it;
        if (best == tasks_.end())
            return std::nullopt;
        Task task = std::move(*best);
        tasks_.erase(best);
        return task;
    }
    int64_t nextDue() {
        std::lock_guard<std::mutex> hold(tasksLock_);
        int64_t next = INT64_MAX;
        for (const auto& task : tasks_)
            next = std::min(next, task.due);
        return next;
    }

    qx::ManualClock& clock_;
    std::mutex tasksLock_;
    std::vector<Task> tasks_;
    uint64_t seq_ = 0;
};

class UserDefaults : public qxplatform::UserDefaults {
public:
    std::optional<std::string> stringForKey(const std::string& key) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = strings_.find(key);
        return it == strings_.end() ? std::nullopt : std::optional(it->second);
    }
    void setString(const std::string& key, const std::string& value) override {
        std::lock_guard<std::mutex> hold(lock_);
        strings_[key] = value;
    }
    std::optional<double> doubleForKey(const std::string& key) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = doubles_.find(key);
        return it == doubles_.end() ? std::nullopt : std::optional(it->second);
    }
    void setDouble(const std::string& key, double value) override {
        std::lock_guard<std::mutex> hold(lock_);
        doubles_[key] = value;
    }
    void removeObjectForKey(const std::string& key) override {
        std::lock_guard<std::mutex> hold(lock_);
        strings_.erase(key);
        doubles_.erase(key);
    }
    bool synchronize() override {
        std::lock_guard<std::mutex> hold(lock_);
        ++synchronized;
        return true;
    }
    int synchronized = 0;

private:
    std::mutex lock_;
    std::map<std::string, std::string> strings_;
    std::map<std::string, double> doubles_;
};

// Flags the test sets; change() tells every started watch, as the kernel would,
// on the calling thread.
class Reachability {
public:
    explicit Reachability(uint32_t flags) : flags_(flags) {}
    std::optional<uint32_t> flags() {
        std::lock_guard<std::mutex> hold(lock_);
        return missing_ ? std::nullopt : std::optional(flags_);
    }
    void change(std::optional<uint32_t> flags) {
        std::vector<std::function<void()>> notify;
        {
            std::lock_guard<std::mutex> hold(lock_);
            missing_ = !flags;
            flags_ = flags.value_or(0);
            for (const auto& [id, fn] : watchers_)
                notify.push_back(fn);
        }
        for (const auto& fn : notify)
            fn();
    }
    int64_t add(std::function<void()> fn) {
        std::lock_guard<std::mutex> hold(lock_);
        watchers_[next_] = std::move(fn);
        return next_++;
    }
    void remove(int64_t id) {
        std::lock_guard<std::mutex> hold(lock_);
        watchers_.erase(id);
    }
    size_t watching() {
        std::lock_guard<std::mutex> hold(lock_);
        return watchers_.size();
    }

private:
    std::mutex lock_;
    uint32_t flags_ = 0;
    bool missing_ = false;
    std::map<int64_t, std::function<void()>> watchers_;
    int64_t next_ = 1;
};

// One watch's view of the shared flags.
class ReachabilityWatch : public qxplatform::ReachabilitySource {
public:
    explicit ReachabilityWatch(std::shared_ptr<Reachability> network)
        : network_(std::move(network)) {}
    ~ReachabilityWatch() override { stop(); }
    std::optional<uint32_t> flags() override { return network_->flags(); }
    bool start(std::function<void()> onChange) override {
        stop();
        id_ = network_->add(std::move(onChange));
        return true;
    }
    void stop() override {
        if (id_)
            network_->remove(id_);
        id_ = 0;
    }

private:
    std::shared_ptr<Reachability> network_;
    int64_t id_ = 0;
};

class Device : public qxplatform::DeviceFacts {
public:
    std::string model() override { return "x86_64"; }
    std::string systemVersion() override { return "6.1.0"; }
    std::string radioAccessTechnology() override {
        std::lock_guard<std::mutex> hold(lock_);
        return radio_;
    }
    void setRadio(std::string radio) {
        std::lock_guard<std::mutex> hold(lock_);
        radio_ = std::move(radio);
    }

private:
    std::mutex lock_;
    std::string radio_;
};

constexpr uint32_t kWiFiFlags = qxplatform::kReachabilityReachable;
constexpr uint32_t kCellularFlags =
    qxplatform::kReachabilityReachable | qxplatform::kReachabilityIsWWAN;

// The whole fake, installed as the platform in use. Every reachability watch made
// while it is installed shares the one flag source `network`.
struct Platform {
    explicit Platform(std::string documents, uint32_t flags = kWiFiFlags)
        : dispatcher(std::make_shared<Dispatcher>(clock)),
          defaults(std::make_shared<UserDefaults>()),
          network(std::make_shared<Reachability>(flags)), device(std::make_shared<Device>()) {
        qxplatform::Platform platform;
        platform.dispatcher = dispatcher;
        platform.defaults = defaults;
        platform.documentsDirectory = std::move(documents);
        auto shared = network;
        platform.reachability = [shared](uint32_t) {
            return std::make_shared<ReachabilityWatch>(shared);
        };
        platform.device = device;
        platform.clock = &clock;
        qxplatform::install(platform);
    }
    qx::ManualClock clock;
    std::shared_ptr<Dispatcher> dispatcher;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<Reachability> network;
    std::shared_ptr<Device> device;
};

} // namespace qxfake
