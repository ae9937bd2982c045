#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bytes as the client library passes them around (media, payloads, cipher text).
using QXData = std::vector<uint8_t>;

// A size in points.
struct QXSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const QXSize&, const QXSize&) = default;
};

// A decoded picture in memory: 8-bit channels, 3 (RGB) or 4 (RGBA) per pixel, rows packed
// without padding. `scale` is pixels per point, so the size in points is the pixel size
// divided by it.
struct QXImage {
    int width = 0;
    int height = 0;
    int channels = 3;
    double scale = 1.0;
    std::vector<uint8_t> pixels;

    bool isNull() const { return width <= 0 || height <= 0 || pixels.empty(); }
    QXSize size() const {
        const double s = scale > 0 ? scale : 1.0;
        return {width / s, height / s};
    }
};

// Class operations shared by the client facade, the listener bridges and the content types:
// base64, JPEG compression of fitted images, the client's directories, the device facts of
// the device report, and DES with the two text operations built on it.
//
// Every operation may be called from any thread. The few injected values (home directory,
// application identifier, Wi-Fi probe) are guarded and handed out as copies.
class QXUtilities {
public:
    QXUtilities() = delete;

    // --- injected by the application (defaults in parentheses) ---

    // The directory that holds "Documents" (KUVO_HOME when set, else HOME).
    static void setHomeDirectory(std::string path);
    // The documents directory itself (kuvo binds it to the platform's documents directory);
    // when set, it wins over the home directory joined with "Documents".
    static void setApplicationDocumentsDirectory(std::string path);
    // The application's identifier, the key text of the two text operations (empty).
    static void setApplicationIdentifier(std::string identifier);
    static std::string applicationIdentifier();
    // Answers whether the local Wi-Fi is reachable; `currentNetWork` asks it (none: not
    // reachable).
    static void setWiFiReachableProbe(std::function<bool()> probe);

    // --- base64 (standard alphabet, padded, no line breaks) ---

    static std::string base64EncodedStringFrom(std::span<const uint8_t> data);
    // Blanks, line breaks and "=" are skipped wherever they stand; any other character
    // outside the alphabet, a non-ASCII byte, or a last group of one value gives nothing.
    static std::optional<QXData> dataWithBase64EncodedString(std::string_view text);

    // --- images ---

    // Decodes JPEG or PNG bytes, upright (EXIF orientation applied), as RGB or RGBA;
    // nothing for anything else or for damaged data.
    static std::optional<QXImage> imageWithData(std::span<const uint8_t> data);
    // The same, holding at most maxPixels: a larger picture comes out at a reduced scale
    // (JPEG through the decoder's 1/8 to 7/8 scaling, PNG read row by row keeping every
    // n-th row and column); one that does not fit even so is refused before its pixels
    // are allocated. For pictures from peers (thumbnails).
    static std::optional<QXImage> imageWithData(std::span<const uint8_t> data, uint64_t maxPixels);
    // Reads and decodes an image file; nothing when it cannot be read or decoded.
    static std::optional<QXImage> imageWithContentsOfFile(const std::string& path);
    // JPEG bytes of the image at a quality from 0 to 1 (empty for a null image).
    static QXData JPEGRepresentation(const QXImage& image, double quality);

    // The image fitted into the target size with its aspect ratio kept (small images are
    // enlarged), at scale 1; the image itself when its size already equals the target.
    static QXImage imageByScalingAndCropSize(const QXImage& image, QXSize targetSize);
    // JPEG at the given quality of the fitted image.
    static QXData compressedImageAndScalingSize(const QXImage& image, QXSize targetSize,
                                                double percent);
    // JPEG at quality 1, or at maxDataLength / that length when it is longer.
    static QXData compressedImageWithMaxDataLength(const QXImage& image, double maxDataLength);
    // `compressedImageWithMaxDataLength` of the fitted image.
    static QXData compressedImageAndScalingSizeMaxDataLen(const QXImage& image, QXSize targetSize,
                                                          double maxDataLen);
    // The image drawn at its size times the factor.
    static QXImage scaleImage(const QXImage& image, float scale);
    // A canvas of the target size with the image fitted and centred on it.
    static QXImage scaleToSize(QXSize size, const QXImage& original);

    // --- directories (paths only; nothing is created) ---

    static std::string applicationDocumentsDirectory();
    static std::string qexonDocumentsDirectory();
    static std::string qexonImageCacheDirectory();
    // Nothing is backed up on this platform: always true.
    static bool excludeBackupKeyForURL(std::string_view url);

    // --- device facts of the device report ---

    // No telephony here: always nothing.
    static std::optional<std::string> currentCarrier();
    // "WIFI" when the Wi-Fi probe answers reachable; otherwise the radio technology, which
    // this platform does not have (nothing).
    static std::optional<std::string> currentNetWork();
    // The kernel release (`uname`).
    static std::optional<std::string> currentSystemVersion();
    // The machine name (`uname`) translated by `deviceModelForMachineName`.
    static std::optional<std::string> currentDeviceModel();
    // The marketing name of a hardware machine name; an unknown name comes back unchanged.
    static std::string deviceModelForMachineName(std::string_view machine);

    // --- DES (ECB, PKCS#7 padding; key: first 8 bytes of the key text, zero-padded) ---

    static std::optional<QXData> DESEncrypt(std::span<const uint8_t> data, std::string_view key);
    // Nothing when the length is not a whole number of blocks or the padding is wrong.
    static std::optional<QXData> DESDecrypt(std::span<const uint8_t> data, std::string_view key);
    // Keyed by the application identifier. Empty text for empty input.
    static std::string base64StringFromText(std::string_view text);
    // Empty text for empty input; nothing when the bytes do not decode, decrypt or form UTF-8.
    static std::optional<std::string> textFromBase64String(std::string_view text);

    // --- time ---

    // The local time as "yyyy-MM-dd HH:mm:ss".
    static std::string currentSystemTime();
};
