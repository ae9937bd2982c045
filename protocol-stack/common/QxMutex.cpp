/*
 * Binds a default pthread mutex to the lifetime of the object that wraps it.
 */
#include "QxMutex.h"

QxMutex::QxMutex() {
    pthread_mutex_init(&mutex_, nullptr);
}

QxMutex::~QxMutex() {
    pthread_mutex_destroy(&mutex_);
}

void QxMutex::Lock() {
    pthread_mutex_lock(&mutex_);
}

void QxMutex::Unlock() {
    pthread_mutex_unlock(&mutex_);
}
