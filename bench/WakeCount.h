// A count one thread raises and another waits on, for the round-trip benches' callers: the
// waiter sleeps in the kernel until the count reaches its mark, and a raise costs one wake,
// only while someone sleeps. A mutex and condition variable would add a handoff of the
// mutex to every wake (the woken waiter takes the mutex back as contended, so its unlock
// goes to the kernel too): work neither the code under test nor the raw baseline has.
#pragma once

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bench {

class WakeCount {
public:
    void Raise() {
        count_.fetch_add(1);
        if (sleeping_.load()) {
            syscall(SYS_futex, &count_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
        }
    }
    uint32_t Value() const { return count_.load(); }
    // Blocks until the count reaches `mark`; false when `seconds` passed first.
    bool WaitFor(uint32_t mark, int seconds = 30) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += seconds;
        for (;;) {
            sleeping_.store(true);
            const uint32_t now = count_.load();
            if (now >= mark) {
                sleeping_.store(false);
                return true;
            }
            // Asleep only while the count still reads `now`; a raise in between wakes at once.
            if (syscall(SYS_futex, &count_, FUTEX_WAIT_BITSET_PRIVATE, now, &deadline, nullptr,
                        FUTEX_BITSET_MATCH_ANY) != 0 &&
                errno == ETIMEDOUT) {
                sleeping_.store(false);
                return count_.load() >= mark;
            }
        }
    }

private:
    std::atomic<uint32_t> count_{0};
    std::atomic<bool> sleeping_{false};
};

} // namespace bench
