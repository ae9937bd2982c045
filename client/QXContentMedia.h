#pragma once

// The media work behind the content types: base64, thumbnails, JPEG, voice conversion.
// Internal to the library.

#include "QXContentImage.h"

#include <optional>
#include <string>
#include <string_view>

namespace qxmedia {

std::string Base64(std::string_view bytes);
std::optional<std::string> FromBase64(std::string_view text);

// The picture decoded from encoded bytes (JPEG, PNG), or nullptr.
QXContentImagePtr ImageFromBytes(std::string_view bytes);
// The picture scaled to fit the target size, compressed as JPEG at the quality and decoded
// again: what a thumbnail is.
QXContentImagePtr Thumbnail(const QXContentImagePtr& image, double width, double height,
                            double quality);
// The JPEG representation at the quality; nothing without a picture.
std::optional<std::string> Jpeg(const QXContentImagePtr& image, double quality);

// WAV (1 channel, 16 bits) to AMR-NB storage format and back; nothing on failure.
std::optional<std::string> WavToAmr(std::string_view wav);
std::optional<std::string> AmrToWav(std::string_view amr);

} // namespace qxmedia
