// The kernel's routing messages as the reachability watch walks them: any bytes,
// any claimed lengths and types.
#include "QXPlatform.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so a read past it is caught.
    std::vector<uint8_t> buffer(data, data + size);
    qxplatform::netlink::bufferReportsChange(buffer.data(), buffer.size());
    return 0;
}
