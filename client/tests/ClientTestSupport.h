// Small helpers the client library's tests share: bytes from a text, a condition polled in
// real time, a thread-safe log of what listeners were called with, and the CPU a thread used.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <time.h>
#include <vector>

namespace clienttest {

using Strings = std::vector<std::string>;

inline std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Polls a condition for up to realMs of real time.
inline bool Eventually(const std::function<bool()>& done, int realMs = 15000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The CPU time the calling thread has used, in seconds.
inline double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Lines added from any thread, read back in order.
struct Log {
    std::mutex lock;
    Strings lines;
    void add(std::string line) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(std::move(line));
    }
    Strings get() {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
    size_t size() {
        std::lock_guard<std::mutex> hold(lock);
        return lines.size();
    }
    // Waits for n lines and answers them all.
    Strings wait(size_t n, int realMs = 15000) {
        Eventually([&] { return size() >= n; }, realMs);
        return get();
    }
};

} // namespace clienttest
