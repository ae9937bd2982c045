/*
 * Stateless adapters that pass each conversion to QXUtilities or the shared AMR converter; the
 * picture functions also turn null images and empty output into nullptr or nullopt. Thumbnail
 * feeds its own JPEG through ImageFromBytes, so its result meets the same pixel limit as received
 * pictures.
 */
#include "QXContentMedia.h"

#include "AmrDataConverter.h"

namespace qxmedia {

std::string Base64(std::span<const uint8_t> bytes) {
    return QXUtilities::base64EncodedStringFrom(bytes);
}

std::optional<QXData> FromBase64(std::string_view text) {
    return QXUtilities::dataWithBase64EncodedString(text);
}

QXContentImagePtr ImageFromBytes(std::span<const uint8_t> bytes) {
    auto image = QXUtilities::imageWithData(bytes, kThumbnailMaxPixels);
    // Decoding can fail with no value or with a null image; both become nullptr, so a non-null
    // result holds a picture.
    if (!image || image->isNull())
        return nullptr;
    return std::make_shared<const QXImage>(std::move(*image));
}

QXContentImagePtr Thumbnail(const QXContentImagePtr& image, double width, double height,
                            double quality) {
    if (!image || image->isNull())
        return nullptr;
    QXData jpeg = QXUtilities::compressedImageAndScalingSize(*image, {width, height}, quality);
    return ImageFromBytes(jpeg);
}

std::optional<QXData> Jpeg(const QXContentImagePtr& image, double quality) {
    if (!image || image->isNull())
        return std::nullopt;
    QXData jpeg = QXUtilities::JPEGRepresentation(*image, quality);
    // Empty output counts as failure, so a returned value has at least one byte.
    if (jpeg.empty())
        return std::nullopt;
    return jpeg;
}

std::optional<QXData> WavToAmr(std::span<const uint8_t> wav) {
    // Mono and 16 bits describe only headerless samples; a WAV's own format chunk takes
    // precedence.
    return AmrDataConverter::shareAmrDataConverter().EncodeWAVEToAMR(wav, 1, 16);
}

std::optional<QXData> AmrToWav(std::span<const uint8_t> amr) {
    return AmrDataConverter::shareAmrDataConverter().DecodeAMRToWAVE(amr);
}

} // namespace qxmedia
