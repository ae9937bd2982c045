// What the facade takes from the utilities, with plain types: the device report,
// the app's identifier, the backup mark, and the two pictures of a sent image.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qxdevice {

struct Report {
    std::string model, systemVersion, network, carrier;
};
Report deviceReport();
std::string applicationIdentifier();
bool excludeFromBackup(const std::string& path);
void setWiFiReachableProbe(std::function<bool()> probe);

// The picked picture (encoded bytes) as the full-size JPEG kept on disk (quality
// 1.0) and the copy that is uploaded (fitted into 960 x 960 points, quality 0.85);
// nothing when the bytes do not decode.
struct ImageFiles {
    std::vector<uint8_t> fullSize, upload;
};
std::optional<ImageFiles> imageFiles(const std::string& encoded);

} // namespace qxdevice
