#pragma once

#include <pthread.h>

// A plain, non-recursive mutex. A thread that holds it must not lock it again.
// The operations report no failure: with default attributes the only errors
// pthread could give are misuse (locking twice, unlocking a mutex not held).
class QxMutex {
public:
    QxMutex();
    ~QxMutex();
    QxMutex(const QxMutex&) = delete;
    QxMutex& operator=(const QxMutex&) = delete;

    virtual void Lock();
    virtual void Unlock();

private:
    pthread_mutex_t mutex_;
};
