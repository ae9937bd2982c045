// What the facade takes from the utilities, with plain types: the device report,
// the app's identifier, the backup mark, and the two pictures of a sent image.
#pragma once

#include "QXUtilities.h"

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
// The utilities (and the setting manager) work in the same Documents as the facade.
void bindDocumentsDirectory(const std::string& path);
bool excludeFromBackup(const std::string& path);
void setWiFiReachableProbe(std::function<bool()> probe);

// The picked picture as the full-size JPEG kept on disk (quality 1.0) and the
// copy that is uploaded (fitted into 960 x 960 points, quality 0.85); nothing for
// an empty picture.
struct ImageFiles {
    std::vector<uint8_t> fullSize, upload;
};
std::optional<ImageFiles> imageFiles(const QXImage& image);

} // namespace qxdevice
