// The Linux pieces of the client library's platform interface, and the holder of
// the pieces in use.
#include "QXPlatform.h"
#include "QxPrivateFiles.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <net/if.h>
#include <poll.h>
#include <queue>
#include <sstream>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace qxplatform {

namespace {

// One thread runs every closure of both queues in order of their due time: a
// program without an event loop has no main thread to offer.
class TimerDispatcher : public Dispatcher {
public:
    TimerDispatcher() : worker_([this] { run(); }) {}
    ~TimerDispatcher() override { stop(); }
    void stop() override {
        // The closures' destructors may themselves call dispatch or stop, which take these locks.
        // This variable is declared ahead of both guards, so it is destroyed after each has been
        // released.
        decltype(tasks_) dropped; // let go outside the lock
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            // Set under queueLock_, so the worker cannot read it as false and then fall asleep
            // just after the wake-up below.
            stopping_ = true;
            std::swap(dropped, tasks_);
        }
        wake_.notify_all();
        // When two threads stop at once, the second waits here, then finds the thread no longer
        // joinable and returns.
        std::lock_guard<std::mutex> joining(joinLock_);
        if (!worker_.joinable())
            return;
        // Stopped by one of its own closures: it ends once that closure returns.
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
    void dispatch(Queue, int64_t delayMs, std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            // After stop the closure is dropped and the caller is not told.
            if (stopping_)
                return;
            // A zero or negative delay means due now, yet the closure still runs later on the
            // worker, not inside this call.
            auto due = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(delayMs > 0 ? delayMs : 0);
            tasks_.push(Task{due, nextSeq_++, std::move(fn)});
        }
        // The worker may be asleep until a later due time, so each push makes it look at the top
        // again.
        wake_.notify_all();
    }

private:
    struct Task {
        std::chrono::steady_clock::time_point due;
        uint64_t seq;
        std::function<void()> fn;
        // With std::greater the priority queue keeps the earliest task on top. Tasks with due 100,
        // 100 and 90 and seq 3, 4 and 5 run as 5, 3, 4: equal times keep the order of dispatch.
        bool operator>(const Task& other) const {
            return due != other.due ? due > other.due : seq > other.seq;
        }
    };
    // Each wake-up starts the loop afresh, since it may come from stop, from a new task or from
    // nothing. If the worker sleeps for a task due in 500 ms and one due in 100 ms arrives, the
    // next pass waits for the new top.
    void run() {
        std::unique_lock<std::mutex> hold(queueLock_);
        while (!stopping_) {
            if (tasks_.empty()) {
                wake_.wait(hold);
                continue;
            }
            // A copy, not a reference: the lock is free during the wait, and a push may then move
            // the tasks in the vector.
            auto due = tasks_.top().due;
            if (std::chrono::steady_clock::now() < due) {
                wake_.wait_until(hold, due);
                continue;
            }
            // top() is const, so the closure is copied, and that must happen before pop destroys
            // it.
            auto fn = tasks_.top().fn;
            tasks_.pop();
            // Unlocked so that the closure can call dispatch, and other threads can queue work
            // while it runs.
            hold.unlock();
            fn();
            hold.lock();
        }
    }

    std::mutex queueLock_;
    std::condition_variable wake_;
    std::priority_queue<Task, std::vector<Task>, std::greater<>> tasks_;
    uint64_t nextSeq_ = 0;
    bool stopping_ = false;
    std::mutex joinLock_; // serialises the join of stop and the destructor
    // Must stay the last member: the thread starts in the initialiser list and uses the mutex,
    // queue and flag at once, so they have to be built before it.
    std::thread worker_;
};

// Keeps raw tabs and newlines for separators and line ends. The backslash is doubled so that
// unescape can tell an escaped newline from a text that really holds a backslash and an n.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

// Reads left to right in one pass, so two backslashes and an n give a backslash and an n, not a
// newline. An unknown escape gives its second character, and a lone backslash at the end stays.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One line per key: the key, a tab, "s" or "d", a tab and the value, escaped.
class FileUserDefaults : public UserDefaults {
public:
    // A missing file leaves the map empty and lines that do not parse are skipped. When a key
    // occurs twice, the later valid line wins.
    explicit FileUserDefaults(std::string path) : path_(std::move(path)) {
        std::ifstream in(path_);
        std::string line;
        while (std::getline(in, line)) {
            auto first = line.find('\t');
            // For the key "vol" with the number 0.5, first is 3, the type stands at 4, the second
            // tab at 5 and the value starts at 6. An empty value passes, since substr may start at
            // the very end.
            if (first == std::string::npos || first + 2 >= line.size() || line[first + 2] != '\t')
                continue;
            std::string key = unescape(line.substr(0, first));
            std::string value = unescape(line.substr(first + 3));
            if (line[first + 1] == 's') {
                values_[key] = value;
            } else if (line[first + 1] == 'd') {
                char* end = nullptr;
                double number = std::strtod(value.c_str(), &end);
                // The number must take up the whole text. The empty test is needed because for an
                // empty text end points at the terminator too.
                if (end && *end == '\0' && !value.empty())
                    values_[key] = number;
            }
        }
    }
    // There is no conversion: a key that holds a number answers nothing here, as a text does in
    // doubleForKey.
    std::optional<std::string> stringForKey(const std::string& key) override {
        std::lock_guard<std::mutex> hold(valuesLock_);
        auto it = values_.find(key);
        if (it == values_.end() || !std::holds_alternative<std::string>(it->second))
            return std::nullopt;
        return std::get<std::string>(it->second);
    }
    void setString(const std::string& key, const std::string& value) override {
        std::lock_guard<std::mutex> hold(valuesLock_);
        values_[key] = value;
    }
    std::optional<double> doubleForKey(const std::string& key) override {
        std::lock_guard<std::mutex> hold(valuesLock_);
        auto it = values_.find(key);
        if (it == values_.end() || !std::holds_alternative<double>(it->second))
            return std::nullopt;
        return std::get<double>(it->second);
    }
    void setDouble(const std::string& key, double value) override {
        std::lock_guard<std::mutex> hold(valuesLock_);
        values_[key] = value;
    }
    void removeObjectForKey(const std::string& key) override {
        std::lock_guard<std::mutex> hold(valuesLock_);
        values_.erase(key);
    }
    // Changes stay in memory until this call. The text is built under the lock but written after
    // its release, so readers do not wait for the disk.
    bool synchronize() override {
        std::ostringstream out;
        {
            std::lock_guard<std::mutex> hold(valuesLock_);
            for (const auto& [key, value] : values_) {
                out << escape(key) << '\t';
                if (std::holds_alternative<std::string>(value)) {
                    out << "s\t" << escape(std::get<std::string>(value));
                } else {
                    char number[64];
                    // 17 significant digits are enough for a finite double to read back as exactly
                    // the same value.
                    std::snprintf(number, sizeof number, "%.17g", std::get<double>(value));
                    out << "d\t" << number;
                }
                out << '\n';
            }
        }
        // Written beside the file and renamed over it, so a crash leaves the old file whole.
        // It holds the device token: the user's alone.
        qx::MakePrivateFolder(std::filesystem::path(path_).parent_path().string());
        std::string text = out.str();
        return qx::WritePrivateFileAtomically(path_, text.data(), text.size());
    }

private:
    std::string path_;
    std::mutex valuesLock_;
    std::map<std::string, std::variant<std::string, double>> values_;
};

bool isLinkLocal(uint32_t hostOrderAddress) {
    return (hostOrderAddress & 0xFFFF0000u) == 0xA9FE0000u; // 169.254/16
}

// Reachable while an interface other than loopback is up and holds an address;
// direct when the watched address is link-local and such an interface holds one.
uint32_t interfaceFlags(uint32_t address) {
    ifaddrs* list = nullptr;
    // A failed listing gives no flags, which reads as not reachable.
    if (getifaddrs(&list) != 0)
        return 0;
    uint32_t flags = 0;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // ifa_addr can be null, so it is tested before its family is read.
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP) ||
            !(entry->ifa_flags & IFF_RUNNING))
            continue;
        int family = entry->ifa_addr->sa_family;
        // The list also holds link-layer entries; counting them would make an interface without an
        // IP address look reachable.
        if (family != AF_INET && family != AF_INET6)
            continue;
        flags |= kReachabilityReachable;
        if (family == AF_INET && isLinkLocal(address)) {
            auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (isLinkLocal(ntohl(in->sin_addr.s_addr)))
                flags |= kReachabilityIsDirect;
        }
    }
    freeifaddrs(list);
    return flags;
}

// flags() reads the interfaces afresh and needs no start; the watcher thread only tells when to
// ask again. start and stop change fd_ and watcher_ without a lock, so they must not run at the
// same time.
class NetlinkReachability : public ReachabilitySource {
public:
    explicit NetlinkReachability(uint32_t address) : address_(address) {}
    ~NetlinkReachability() override { stop(); }
    std::optional<uint32_t> flags() override { return interfaceFlags(address_); }
    bool start(std::function<void()> onChange) override {
        // Ends an earlier watch first: assigning over a joinable thread would terminate the
        // program.
        stop();
        int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0)
            return false;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE |
                          RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return false;
        }
        // Set before the thread starts, because watch reads the descriptor and the flag straight
        // away.
        fd_ = fd;
        stopping_ = false;
        watcher_ = std::thread([this, onChange = std::move(onChange)] { watch(onChange); });
        return true;
    }
    // Waits for the poll in progress, up to about 200 ms, and for a running onChange. onChange
    // must therefore not call it, or the thread would join itself.
    void stop() override {
        if (!watcher_.joinable())
            return;
        stopping_ = true;
        watcher_.join();
        // Closed only after the join, so the watcher never polls a descriptor number that has been
        // given to something else.
        close(fd_);
        fd_ = -1;
    }

private:
    void watch(const std::function<void()>& onChange) {
        std::vector<uint8_t> buffer(16384);
        while (!stopping_) {
            pollfd wait{fd_, POLLIN, 0};
            // The timeout is what lets the loop notice stopping_, since stop sends nothing to wake
            // the poll.
            if (poll(&wait, 1, 200) <= 0)
                continue;
            ssize_t got = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got <= 0)
                continue;
            // One read can hold several messages; together they cause a single call.
            if (netlink::bufferReportsChange(buffer.data(), static_cast<size_t>(got)))
                onChange();
        }
    }

    uint32_t address_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

class UnameDeviceFacts : public DeviceFacts {
public:
    std::string model() override {
        utsname name{};
        return uname(&name) == 0 ? name.machine : "";
    }
    std::string systemVersion() override {
        utsname name{};
        return uname(&name) == 0 ? name.release : "";
    }
};

std::mutex platformLock;
// Callers hold platformLock while they use the reference.
Platform& installed() {
    static Platform platform;
    return platform;
}

// The directory is filled before the defaults, whose path is built from it. current calls this
// with platformLock held, so nothing here may call current or install: the mutex is not recursive.
Platform withDefaults(Platform platform) {
    if (!platform.dispatcher) {
        // Shared by all installs that leave the dispatcher empty, so repeated ones start no
        // further threads.
        static auto dispatcher = linuxDispatcher();
        platform.dispatcher = dispatcher;
    }
    if (platform.documentsDirectory.empty())
        platform.documentsDirectory = linuxDocumentsDirectory();
    if (!platform.defaults)
        platform.defaults = fileUserDefaults(platform.documentsDirectory + "/../userdefaults");
    if (!platform.reachability)
        platform.reachability = netlinkReachability;
    if (!platform.device)
        platform.device = unameDeviceFacts();
    return platform;
}

} // namespace

void install(Platform platform) {
    // Filled before locking, so reading the defaults file does not hold up callers of current.
    auto filled = withDefaults(std::move(platform));
    std::lock_guard<std::mutex> hold(platformLock);
    installed() = std::move(filled);
}

Platform current() {
    std::lock_guard<std::mutex> hold(platformLock);
    // An empty dispatcher marks that nothing is installed yet; withDefaults always fills it, so
    // this happens once.
    if (!installed().dispatcher)
        installed() = withDefaults(Platform{});
    return installed();
}

void appDidEnterBackground() {
    NotificationCenter::defaultCenter().post(kDidEnterBackground);
}

void appWillEnterForeground() {
    NotificationCenter::defaultCenter().post(kWillEnterForeground);
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

int64_t NotificationCenter::addObserver(const std::string& name, Observer observer) {
    std::lock_guard<std::mutex> hold(observersLock_);
    // Tokens start at 1, which leaves 0 free to mean no observer.
    int64_t token = nextToken_++;
    observers_.push_back(Entry{token, name, std::make_shared<Observer>(std::move(observer))});
    return token;
}

// An unknown token does nothing. A post that has already copied its targets may still call the
// removed observer.
void NotificationCenter::removeObserver(int64_t token) {
    std::lock_guard<std::mutex> hold(observersLock_);
    std::erase_if(observers_, [token](const Entry& entry) { return entry.token == token; });
}

// Working from a copy lets an observer add, remove or post without a deadlock; one added meanwhile
// hears the next post.
void NotificationCenter::post(const std::string& name, const void* object) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard<std::mutex> hold(observersLock_);
        for (const auto& entry : observers_)
            if (entry.name == name)
                targets.push_back(entry.observer);
    }
    for (const auto& observer : targets)
        (*observer)(object);
}

std::shared_ptr<Dispatcher> linuxDispatcher() {
    return std::make_shared<TimerDispatcher>();
}

std::shared_ptr<UserDefaults> fileUserDefaults(const std::string& path) {
    return std::make_shared<FileUserDefaults>(path);
}

// An empty variable counts as unset. With neither set the answer is /tmp/Documents.
std::string linuxDocumentsDirectory() {
    const char* home = std::getenv("KUVO_HOME");
    if (!home || !*home)
        home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/Documents";
}

std::shared_ptr<ReachabilitySource> netlinkReachability(uint32_t address) {
    return std::make_shared<NetlinkReachability>(address);
}

std::shared_ptr<DeviceFacts> unameDeviceFacts() {
    return std::make_shared<UnameDeviceFacts>();
}

namespace netlink {

bool bufferReportsChange(const uint8_t* data, size_t length) {
    bool change = false;
    size_t offset = 0;
    // The subtraction cannot wrap, because the check before the advance keeps offset from passing
    // length.
    while (data && length - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        // Copied because the bytes need not be aligned for the struct.
        std::memcpy(&header, data + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset)
            break; // a message that lies about its length ends the walk
        switch (header.nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
        case RTM_NEWADDR:
        case RTM_DELADDR:
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            change = true;
            break;
        default:
            break; // NLMSG_DONE, errors, neighbours, rules and types yet unknown
        }
        // Messages start on 4-byte boundaries, so one of 18 bytes advances by 20. The last may
        // lack its padding; it has been examined by then, and the walk simply ends.
        size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step > length - offset)
            break;
        offset += step;
    }
    return change;
}

} // namespace netlink

} // namespace qxplatform
