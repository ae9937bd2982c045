/*
 * Passes device, path and picture requests on to QXUtilities, so that callers deal in plain types.
 * Values the utilities cannot supply become empty strings in the report. An image yields two
 * independent JPEG encodings of the same source, and a null image yields none.
 */
#include "QXIMClientDevice.h"

#include "QXUtilities.h"

namespace qxdevice {

Report deviceReport() {
    return Report{QXUtilities::currentDeviceModel().value_or(""),
                  QXUtilities::currentSystemVersion().value_or(""),
                  QXUtilities::currentNetWork().value_or(""),
                  QXUtilities::currentCarrier().value_or("")};
}

std::string applicationIdentifier() {
    return QXUtilities::applicationIdentifier();
}

void bindDocumentsDirectory(const std::string& path) {
    QXUtilities::setApplicationDocumentsDirectory(path);
}

bool excludeFromBackup(const std::string& path) {
    return QXUtilities::excludeBackupKeyForURL(path);
}

void setWiFiReachableProbe(std::function<bool()> probe) {
    QXUtilities::setWiFiReachableProbe(std::move(probe));
}

std::optional<ImageFiles> imageFiles(const QXImage& image) {
    if (image.isNull())
        return std::nullopt;
    ImageFiles files;
    files.fullSize = QXUtilities::JPEGRepresentation(image, 1.0);
    // Made from the original picture, not from the full-size JPEG, so it is not compressed twice.
    files.upload = QXUtilities::compressedImageAndScalingSize(image, QXSize{960, 960}, 0.85);
    return files;
}

} // namespace qxdevice
