/*
 * Passes two size limits to mallopt if __GLIBC__ is defined by this point; otherwise the function
 * is empty.
 */
#include "Allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void configureAllocator() {
#if defined(__GLIBC__)
    constexpr int kMapAbove = 16 << 20;
    constexpr int kKeepFreeEnd = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kMapAbove);
    mallopt(M_TRIM_THRESHOLD, kKeepFreeEnd);
#endif
}

} // namespace platform
