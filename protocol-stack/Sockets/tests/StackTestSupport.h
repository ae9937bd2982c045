// Test doubles for the stack: a clock that tests move by hand, and a
// recording stand-in for the client core's callbacks (connect, environment,
// commands, status and publish).
#pragma once

#include "ICallback.h"
#include "QxEnv.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace stacktest {

// A clock the tests move by hand.
using FakeClock = qx::ManualClock;

// How long a wait for what does come may take: it ends the moment its condition holds, so the
// bound is as long as a busy machine may take (a sanitizer, a CI machine's two cores shared
// with other work), and only a failing case pays it. A wait that is to see nothing happen gives
// its own, short time.
inline constexpr int kWaitMs = 30000;

// Polls a condition for up to realMs of real time.
inline bool Eventually(const std::function<bool()>& done, int realMs = kWaitMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

struct Answer {
    int code;
    std::string text;
    bool operator==(const Answer& o) const { return code == o.code && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << "(" << a.code << ", \"" << a.text << "\")";
}

// Records every Callme and Error, in order, from any thread.
class Recorder : public ICallback {
public:
    void Callme(const uint8_t* bytes, size_t length) override {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back("callme:" + std::string(reinterpret_cast<const char*>(bytes), length));
    }
    void Error(int code, const char* text) override {
        std::lock_guard<std::mutex> g(lock_);
        errors_.push_back({code, text ? text : ""});
        events_.push_back("error:" + std::to_string(code) + ":" + (text ? text : ""));
    }
    std::vector<Answer> Errors() {
        std::lock_guard<std::mutex> g(lock_);
        return errors_;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    bool WaitErrors(size_t n, int realMs = kWaitMs) {
        return Eventually([&] { return Errors().size() >= n; }, realMs);
    }
    bool WaitFor(const Answer& a, int realMs = kWaitMs) {
        return Eventually(
            [&] {
                for (auto& e : Errors()) {
                    if (e == a) {
                        return true;
                    }
                }
                return false;
            },
            realMs);
    }
    size_t Count(const Answer& a) {
        size_t n = 0;
        for (auto& e : Errors()) {
            n += e == a;
        }
        return n;
    }

private:
    std::mutex lock_;
    std::vector<Answer> errors_;
    std::vector<std::string> events_;
};

} // namespace stacktest
