#pragma once

#include <cstdio>

// Diagnostic lines of the client core and the store. They are printed only while
// the debug-log flag is on (the client core switches it on when its marker file
// is present). Each format opens with "[%d]", filled with the source line.
bool QxLogEnabled();
void QxSetLogEnabled(bool on);

#define QX_LOG(fmt, ...)                                                                           \
    do {                                                                                           \
        if (QxLogEnabled())                                                                        \
            std::printf(fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__);                                 \
    } while (0)
