#pragma once

#include "Dispatch.h"

#include <QSemaphore>
#include <QThread>

namespace platform {

// Keeps every thread of the background queue busy until released, so that work posted
// meanwhile waits: a test can look at what the main thread does before that work has run.
class BackgroundHold {
public:
    BackgroundHold() : m_threads(QThread::idealThreadCount()) {
        // The queue's pool has as many threads as the machine has cores.
        for (int i = 0; i < m_threads; ++i)
            BackgroundQueue::async([this] {
                m_started.release();
                m_gate.acquire();
            });
        m_holding = m_started.tryAcquire(m_threads, 10000);
    }
    ~BackgroundHold() {
        release();
        BackgroundQueue::waitForDone();
    }
    BackgroundHold(const BackgroundHold&) = delete;
    BackgroundHold& operator=(const BackgroundHold&) = delete;

    // Whether every thread was taken.
    bool holding() const { return m_holding; }
    void release() {
        if (m_released)
            return;
        m_released = true;
        m_gate.release(m_threads);
    }

private:
    const int m_threads;
    QSemaphore m_started;
    QSemaphore m_gate;
    bool m_holding = false;
    bool m_released = false;
};

} // namespace platform
