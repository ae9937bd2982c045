/*
 * Keeps one process-wide list of text entries behind a mutex, along with an optional observer that
 * is told of each new entry.
 */
#include "ServiceJournal.h"

#include <mutex>

namespace platform {

namespace {
struct Journal {
    std::mutex lock; // guards entries and observer
    QStringList entries;
    std::function<void(const QString&)> observer;
};
Journal& journal() {
    static Journal instance;
    return instance;
}
} // namespace

void ServiceJournal::record(const QString& entry) {
    std::function<void(const QString&)> observer;
    {
        std::lock_guard guard(journal().lock);
        journal().entries << entry;
        // Copied out under the lock and called after its release: the mutex is not recursive, so
        // an observer that reads entries() from inside the call would otherwise deadlock.
        observer = journal().observer;
    }
    if (observer)
        observer(entry);
}

QStringList ServiceJournal::entries() {
    std::lock_guard guard(journal().lock);
    return journal().entries;
}

void ServiceJournal::setObserver(std::function<void(const QString&)> observer) {
    std::lock_guard guard(journal().lock);
    journal().observer = std::move(observer);
}

void ServiceJournal::reset() {
    std::lock_guard guard(journal().lock);
    journal().entries.clear();
    journal().observer = nullptr;
}

} // namespace platform
