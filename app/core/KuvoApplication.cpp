/*
 * Holds the application delegate that screens reach through current(): null until setCurrent()
 * runs, and not owned.
 */
#include "KuvoApplication.h"

namespace {
KuvoApplicationDelegate* currentDelegate = nullptr;
}

KuvoApplicationDelegate* KuvoApplicationDelegate::current() {
    return currentDelegate;
}
void KuvoApplicationDelegate::setCurrent(KuvoApplicationDelegate* delegate) {
    currentDelegate = delegate;
}
