#pragma once

// The media work behind the content types: base64, thumbnails, JPEG, voice conversion.
// Internal to the library.

#include "QXContentImage.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qxmedia {

std::string Base64(std::span<const uint8_t> bytes);
std::optional<QXData> FromBase64(std::string_view text);

// Thumbnails fit 360 x 270 points; a peer's picture is decoded at a reduced scale down to
// this many pixels (about a megapixel, 4 MiB), and refused when it claims more than even
// that reduction reaches.
constexpr uint64_t kThumbnailMaxPixels = 1024 * 1024;

// The thumbnail decoded from encoded bytes (JPEG, PNG), or nullptr.
QXContentImagePtr ImageFromBytes(std::span<const uint8_t> bytes);
// The picture scaled to fit the target size, compressed as JPEG at the quality and decoded
// again: what a thumbnail is. nullptr without a picture.
QXContentImagePtr Thumbnail(const QXContentImagePtr& image, double width, double height,
                            double quality);
// The JPEG representation at the quality; nothing without a picture.
std::optional<QXData> Jpeg(const QXContentImagePtr& image, double quality);

// WAV (1 channel, 16 bits) to AMR-NB storage format and back; nothing on failure.
std::optional<QXData> WavToAmr(std::span<const uint8_t> wav);
std::optional<QXData> AmrToWav(std::span<const uint8_t> amr);

} // namespace qxmedia
