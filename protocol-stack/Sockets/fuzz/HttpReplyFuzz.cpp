// The download's HTTP reply reader over peer bytes cut into arbitrary chunks,
// with and without a resumed prefix: nothing is written outside the body and
// what was received never passes the announced total.
#include "Updown.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const size_t chunk = 1 + data[0] % 64;
    const std::string prefix(data[1] % 16, 'p');
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    size -= 2;
    Qexon::CHttpResponse response(prefix.empty() ? nullptr : &prefix, !prefix.empty());
    for (size_t at = 0; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        if (response.Add(bytes + at, n) != Qexon::CHttpResponse::Feed::More) {
            break;
        }
    }
    if (response.Received() > response.Total() ||
        (response.Total() > 0 && response.Body().size() != size_t(response.Total()) + 1 &&
         !response.Body().empty())) {
        abort();
    }
    updown::UrlParts parts;
    updown::SplitUrl(std::string(bytes, size), &parts);
    updown::ResumeName(std::string(bytes, size));
    return 0;
}
