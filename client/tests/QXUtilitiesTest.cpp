/*
 * Checks the static helpers of QXUtilities against known answers and round trips: base64, fitting
 * and encoding of pictures, directories, device facts and DES text. Small builders make pictures
 * in memory, the helpers turn them into files or other pictures, and the results are read back
 * through pixel offsets or colour names. Pictures that the helpers cannot write themselves, such
 * as CMYK, interlaced or forged ones, come from the fixtures. Home directory, network probe and
 * application identifier are settings on the class, not on an object, so they outlive the test
 * that sets them. A test that depends on one sets it first, and the probe and the identifier are
 * cleared again after use.
 */
#include "QXUtilities.h"

#include "ClientTestSupport.h"
#include "TestImages.h"

#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <sys/utsname.h>

namespace {

using clienttest::Bytes;

// Copies by range, not as a C string, so zero bytes inside the data stay in the text and count in
// comparisons.
std::string text(const QXData& data) {
    return std::string(data.begin(), data.end());
}

// The number of values in colour must equal channels. Nothing checks this, and with a mismatch the
// buffer no longer holds width x height x channels bytes, so offsets computed from channels would
// point to the wrong pixel or past the end.
QXImage solid(int width, int height, int channels, std::initializer_list<uint8_t> colour,
              double scale = 1.0) {
    QXImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.scale = scale;
    for (int i = 0; i < width * height; ++i) {
        image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
    }
    return image;
}

// A picture with detail, so that the JPEG quality shows in the size.
QXImage noisy(int width, int height) {
    // The black fill only gives the buffer its final length; the loop below overwrites each byte.
    QXImage image = solid(width, height, 3, {0, 0, 0});
    // A fixed seed gives the same bytes on each run, so the file lengths compared by the tests do
    // not vary between runs.
    uint32_t seed = 12345;
    for (auto& p : image.pixels) {
        seed = seed * 1103515245 + 12345;
        // Takes the top byte because the low bits of a generator modulo 2^32 repeat after short
        // periods, which would put a pattern into the picture. The unsigned product simply wraps.
        p = uint8_t(seed >> 24);
    }
    return image;
}

// Rows are packed without padding, so the offset is (y * width + x) * channels: in a 200 pixel
// wide picture of 3 channels, (100, 1) is at byte 900. The widening to size_t comes before the
// product, which keeps large pictures from overflowing int. There is no bounds check, so callers
// assert the size first or use a place known to exist.
const uint8_t* pixelAt(const QXImage& image, int x, int y) {
    return image.pixels.data() + (size_t(y) * image.width + x) * image.channels;
}

// --- base64 ---

TEST(QXUtilitiesBase64, EncodesWithPaddingToWholeGroups) {
    // The lengths 0 to 5 leave remainders 0, 1 and 2 after division by 3, which give no, two and
    // one padding characters. The last two inputs reach the final two characters of the alphabet:
    // fb ff splits into the six-bit values 62, 63 and 60, written as "+/8" and one "=".
    const struct {
        QXData in;
        std::string out;
    } cases[] = {
        {{}, ""},
        {Bytes("f"), "Zg=="},
        {Bytes("fo"), "Zm8="},
        {Bytes("foo"), "Zm9v"},
        {Bytes("foob"), "Zm9vYg=="},
        {Bytes("fooba"), "Zm9vYmE="},
        {{0xff, 0xfe, 0xfd}, "//79"},
        {{0xfb, 0xff}, "+/8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QXUtilities::base64EncodedStringFrom(c.in), c.out) << c.out;
    }
}

TEST(QXUtilitiesBase64, EveryByteValueAndLengthRoundTrips) {
    QXData data;
    for (int i = 0; i < 256; ++i) {
        data.push_back(uint8_t(i * 7 + 3));
    }
    // 37 leaves remainder 1 when divided by 3, so the lengths 0, 37, 74 and so on up to 222 go
    // through the three padding cases in turn.
    for (size_t length = 0; length <= data.size(); length += 37) {
        const QXData part(data.begin(), data.begin() + length);
        const std::string encoded = QXUtilities::base64EncodedStringFrom(part);
        // Each started group of 3 bytes takes 4 characters: 37 bytes make 13 groups and so 52
        // characters.
        EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
        const auto decoded = QXUtilities::dataWithBase64EncodedString(encoded);
        ASSERT_TRUE(decoded) << length;
        EXPECT_EQ(*decoded, part);
    }
}

TEST(QXUtilitiesBase64, DecodesSkippingBlanksAndPaddingAndRefusesStrayCharacters) {
    // Blanks and "=" are skipped wherever they stand, and the characters left are grouped by four.
    // Two or three left over give one or two bytes, but a single one carries only 6 bits, less
    // than a byte, so "Z" and "Zm9vY" are refused however much padding follows. The "-" and "_" of
    // the URL alphabet are strays too. The case with a zero byte passes its length, since a plain
    // literal would end at "Zm", which is decodable. Bytes above 0x7f are negative where char is
    // signed and must be refused as well.
    const struct {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"", ""},
        {"Zm9v", "foo"},
        {"Zm9\nv", "foo"},
        {" Zm 9v\r\n\t", "foo"},
        {"Z=m9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYg", "foob"},
        {"Zm8", "fo"},
        {"====", ""},
        {"Z", std::nullopt},
        {"Zm9vY", std::nullopt},
        {"Zm9vY===", std::nullopt},
        {"Zm*v", std::nullopt},
        {"Zm9v-_", std::nullopt},
        {"Zm9v\x01", std::nullopt},
        {std::string("Zm\0v", 4), std::nullopt},
        {"Zm9v\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = QXUtilities::dataWithBase64EncodedString(c.in);
        // Asserts rather than expects, because the next step dereferences the result and must not
        // meet an empty optional.
        ASSERT_EQ(decoded.has_value(), c.out.has_value()) << c.in;
        if (c.out) {
            EXPECT_EQ(text(*decoded), *c.out) << c.in;
        }
    }
}

// --- fitting, scaling and JPEG ---

TEST(QXUtilitiesImages, FitKeepsTheAspectRatioAndEnlargesSmallImages) {
    // The smaller of the two side ratios applies to both sides. 480 x 320 into 240 x 240 has the
    // ratios 0.5 and 0.75, so 0.5 gives 240 x 160; 100 x 100 grows by 2.4. For 1000 x 10 the
    // height would be 2.4 and comes out as 2.
    const struct {
        int width, height;
        double scale;
        QXSize target;
        int outWidth, outHeight;
    } cases[] = {
        {480, 320, 1, {240, 240}, 240, 160},
        {100, 100, 1, {240, 240}, 240, 240},
        {320, 480, 1, {240, 240}, 160, 240},
        {240, 240, 1, {240, 240}, 240, 240},
        {1000, 10, 1, {240, 240}, 240, 2},
        {10, 1000, 1, {240, 240}, 2, 240},
        {1280, 960, 1, {960, 960}, 960, 720},
        {640, 480, 1, {360, 270}, 360, 270},
        {1000, 1000, 1, {360, 270}, 270, 270},
        // Sizes are in points: a picture at scale 2 of 240 x 240 points is already fitted
        // and is drawn at scale 1.
        {480, 480, 2, {240, 240}, 240, 240},
        {200, 100, 2, {240, 240}, 240, 120},
    };
    for (const auto& c : cases) {
        const QXImage fitted = QXUtilities::imageByScalingAndCropSize(
            solid(c.width, c.height, 3, {10, 20, 30}, c.scale), c.target);
        EXPECT_EQ(fitted.width, c.outWidth) << c.width << "x" << c.height;
        EXPECT_EQ(fitted.height, c.outHeight) << c.width << "x" << c.height;
        EXPECT_EQ(fitted.scale, 1.0);
        // The byte count also shows that rows carry no padding and that no fourth channel was
        // added.
        ASSERT_EQ(fitted.pixels.size(), size_t(c.outWidth) * c.outHeight * 3);
    }
}

TEST(QXUtilitiesImages, ScalingKeepsColoursAndTheirPlaces) {
    // Left half red, right half blue: shrunk or enlarged, each side keeps its colour.
    for (const int target : {60, 500}) {
        // Starts all red, so the loop only has to change the first and third channel of the right
        // half; green is 0 already.
        QXImage image = solid(200, 100, 3, {255, 0, 0});
        for (int y = 0; y < 100; ++y) {
            for (int x = 100; x < 200; ++x) {
                auto* p = image.pixels.data() + (size_t(y) * 200 + x) * 3;
                p[0] = 0;
                p[2] = 255;
            }
        }
        const QXImage fitted =
            QXUtilities::imageByScalingAndCropSize(image, {double(target), double(target)});
        ASSERT_EQ(fitted.width, target);
        // Samples lie one pixel in from the outer edges, far from the middle where resampling may
        // mix red with blue. That is why exact values can be demanded here, both for the shrunk 60
        // x 30 and the enlarged 500 x 250.
        const uint8_t* left = pixelAt(fitted, 1, fitted.height / 2);
        const uint8_t* right = pixelAt(fitted, fitted.width - 2, fitted.height / 2);
        EXPECT_EQ((std::vector<int>{left[0], left[1], left[2]}), (std::vector<int>{255, 0, 0}));
        EXPECT_EQ((std::vector<int>{right[0], right[1], right[2]}), (std::vector<int>{0, 0, 255}));
    }
}

TEST(QXUtilitiesImages, FittingDrawsOnAnOpaqueCanvas) {
    // The source is fully transparent, so none of its 200, 100, 50 may show: what remains is the
    // black canvas, without an alpha channel. Being square, the picture covers the whole 100 x 100
    // target.
    const QXImage fitted =
        QXUtilities::imageByScalingAndCropSize(solid(50, 50, 4, {200, 100, 50, 0}), {100, 100});
    EXPECT_EQ(fitted.channels, 3);
    EXPECT_EQ(fitted.pixels, QXData(100 * 100 * 3, 0));
}

TEST(QXUtilitiesImages, JpegRoundTripKeepsTheFittedSizeAndQualityShowsInTheLength) {
    const struct {
        int width, height;
        QXSize target;
        int outWidth, outHeight;
    } cases[] = {
        {480, 320, {240, 240}, 240, 160},  {100, 100, {240, 240}, 240, 240},
        {1280, 960, {960, 960}, 960, 720}, {640, 480, {360, 270}, 360, 270},
        {3, 1, {240, 240}, 240, 80},
    };
    for (const auto& c : cases) {
        const QXImage image = noisy(c.width, c.height);
        // Fitting comes before encoding, so the decoded file has the fitted size: 3 x 1 is
        // enlarged 80 times to 240 x 80. The two calls differ only in quality, which leaves
        // quality as the sole cause of a difference in length.
        const QXData low = QXUtilities::compressedImageAndScalingSize(image, c.target, 0.4);
        const QXData high = QXUtilities::compressedImageAndScalingSize(image, c.target, 1.0);
        ASSERT_FALSE(low.empty());
        EXPECT_LT(low.size(), high.size()) << c.width << "x" << c.height;
        const auto decoded = QXUtilities::imageWithData(low);
        ASSERT_TRUE(decoded) << c.width << "x" << c.height;
        EXPECT_EQ(decoded->width, c.outWidth);
        EXPECT_EQ(decoded->height, c.outHeight);
        EXPECT_EQ(decoded->channels, 3);
    }
}

TEST(QXUtilitiesImages, JpegKeepsAFlatColour) {
    const auto decoded = QXUtilities::imageWithData(
        QXUtilities::JPEGRepresentation(solid(32, 16, 3, {40, 120, 200}), 1.0));
    ASSERT_TRUE(decoded);
    const uint8_t* p = pixelAt(*decoded, 10, 8);
    // JPEG stores luma and chroma in rounded steps, so even at quality 1.0 a flat colour may come
    // back a little off; hence the tolerance of 3.
    EXPECT_NEAR(p[0], 40, 3);
    EXPECT_NEAR(p[1], 120, 3);
    EXPECT_NEAR(p[2], 200, 3);
}

TEST(QXUtilitiesImages, DecodesPngWithAlpha) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 3;
    png.height = 2;
    png.format = PNG_FORMAT_RGBA;
    // Colours stand beside very low alpha values on purpose of the exact comparison below: with
    // alpha 4, multiplying the colour 1, 2, 3 by alpha would round it to 0, so a decoder that
    // premultiplies fails.
    const QXData pixels = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 255};
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed. The second call writes the file and
    // sets size to the bytes written, to which the buffer is then cut. The row stride 0 means
    // packed rows.
    ASSERT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr));
    QXData file(size);
    ASSERT_TRUE(png_image_write_to_memory(&png, file.data(), &size, 0, pixels.data(), 0, nullptr));
    file.resize(size);

    const auto image = QXUtilities::imageWithData(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->channels, 4);
    EXPECT_EQ(image->pixels, pixels);

    // A file cut in half still has a valid signature and header, yet it must give no picture
    // rather than a partly filled one.
    file.resize(file.size() / 2);
    EXPECT_FALSE(QXUtilities::imageWithData(file));
}

TEST(QXUtilitiesImages, DataThatIsNoImageGivesNothing) {
    QXData jpeg = QXUtilities::JPEGRepresentation(noisy(64, 64), 0.8);
    QXData huge = jpeg;
    // The frame header's height and width (SOF0 after the JFIF segment) claim 65500 x 65500.
    for (size_t i = 2; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // After the marker come two bytes of length and one of precision, so height is at i +
            // 5 and i + 6 and width at i + 7 and i + 8, high byte first. 0xFFDC is 65500, the
            // largest side libjpeg accepts, so its own limit on sides does not stop this file.
            huge[i + 5] = huge[i + 7] = 0xFF;
            huge[i + 6] = huge[i + 8] = 0xDC;
            break;
        }
    }
    // The inputs end at different stages: nothing at all, no known signature, a JPEG cut inside
    // its header, a bare JPEG start, a PNG signature without a full header, and a complete file
    // with a forged size. No cap is passed, so the refusal of the last one must not depend on the
    // caller giving one.
    const QXData cases[] = {
        {},
        Bytes("not an image at all"),
        QXData(jpeg.begin(), jpeg.begin() + 20),
        {0xFF, 0xD8, 0xFF},
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0},
        huge,
    };
    for (const auto& data : cases) {
        EXPECT_FALSE(QXUtilities::imageWithData(data)) << data.size();
    }
    EXPECT_FALSE(QXUtilities::imageWithContentsOfFile("/nonexistent/picture.jpg"));
    // A picture without pixels encodes to empty data, which callers can tell from a real file by
    // its length.
    EXPECT_TRUE(QXUtilities::JPEGRepresentation(QXImage{}, 1.0).empty());
}

TEST(QXUtilitiesImages, MaxDataLengthLowersTheQualityOnlyWhenNeeded) {
    const QXImage image = noisy(200, 200);
    const QXData best = QXUtilities::JPEGRepresentation(image, 1.0);
    // With room to spare the result must equal the full-quality file byte for byte, so no lower
    // quality may be tried first.
    EXPECT_EQ(QXUtilities::compressedImageWithMaxDataLength(image, double(best.size()) + 1), best);
    // A third of the full-quality length cannot be met at quality 1.0, so the result has to be
    // shorter.
    const QXData smaller =
        QXUtilities::compressedImageWithMaxDataLength(image, double(best.size()) / 3);
    EXPECT_LT(smaller.size(), best.size());
    // The limit of 1e9 bytes is far above what 100 x 100 pixels need, so only the fitting has an
    // effect here.
    const QXData fitted =
        QXUtilities::compressedImageAndScalingSizeMaxDataLen(image, {100, 100}, 1e9);
    const auto decoded = QXUtilities::imageWithData(fitted);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 100);
}

TEST(QXUtilitiesImages, ScaleImageAndScaleToSize) {
    const QXImage half = QXUtilities::scaleImage(solid(100, 50, 3, {9, 9, 9}), 0.5f);
    EXPECT_EQ(half.width, 50);
    EXPECT_EQ(half.height, 25);

    // 100 x 50 into 40 x 40: drawn 40 x 20, centred 10 rows down on a transparent canvas.
    const QXImage canvas = QXUtilities::scaleToSize({40, 40}, solid(100, 50, 3, {50, 60, 70}));
    ASSERT_EQ(canvas.width, 40);
    ASSERT_EQ(canvas.height, 40);
    // The four alpha samples stand on both sides of each edge: rows 10 to 29 hold the picture,
    // rows 9 and 30 are canvas. Index 3 exists only because the canvas has four channels, although
    // the source has three.
    EXPECT_EQ(pixelAt(canvas, 20, 9)[3], 0);
    EXPECT_EQ(pixelAt(canvas, 20, 10)[3], 255);
    EXPECT_EQ(pixelAt(canvas, 20, 10)[0], 50);
    EXPECT_EQ(pixelAt(canvas, 20, 29)[3], 255);
    EXPECT_EQ(pixelAt(canvas, 20, 30)[3], 0);
}

// --- directories and device facts ---

TEST(QXUtilitiesPlatform, DirectoriesFollowTheInjectedHome) {
    QXUtilities::setHomeDirectory("/tmp/kuvo-home");
    EXPECT_EQ(QXUtilities::applicationDocumentsDirectory(), "/tmp/kuvo-home/Documents");
    EXPECT_EQ(QXUtilities::qexonDocumentsDirectory(), "/tmp/kuvo-home/Documents/io.qexon");
    EXPECT_EQ(QXUtilities::qexonImageCacheDirectory(), "/tmp/kuvo-home/Documents/io.qexon");
    EXPECT_TRUE(QXUtilities::excludeBackupKeyForURL("file:///tmp/kuvo-home/Documents/x"));

    // A documents directory set directly wins over the one derived from the home directory, and
    // the directory below it follows at once, so it must not be remembered from the earlier calls.
    QXUtilities::setApplicationDocumentsDirectory("/tmp/kuvo-docs");
    EXPECT_EQ(QXUtilities::applicationDocumentsDirectory(), "/tmp/kuvo-docs");
    EXPECT_EQ(QXUtilities::qexonDocumentsDirectory(), "/tmp/kuvo-docs/io.qexon");
}

TEST(QXUtilitiesPlatform, DeviceFacts) {
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(QXUtilities::currentSystemVersion(), std::string(name.release));
    // The machine name depends on where the test runs, so the expected value goes through the same
    // mapping; the table below checks the mapping itself with fixed names.
    EXPECT_EQ(QXUtilities::currentDeviceModel(),
              QXUtilities::deviceModelForMachineName(name.machine));
    EXPECT_FALSE(QXUtilities::currentCarrier());

    // Names without an entry come back unchanged, as "iPhone9,9" and "aarch64" show, so a new
    // device still reports something that identifies it.
    const std::pair<std::string, std::string> models[] = {
        {"iPhone3,2", "iPhone 4 (A1332)"},
        {"iPhone7,2", "iPhone 6 (A1549/A1586)"},
        {"iPad2,4", "iPad 2 (A1395+New Chip)"},
        {"iPod5,1", "iPod Touch 5G (A1421/A1509)"},
        {"x86_64", "iPhone Simulator"},
        {"i386", "iPhone Simulator"},
        {"iPhone9,9", "iPhone9,9"},
        {"aarch64", "aarch64"},
        {"", ""},
    };
    for (const auto& [machine, model] : models) {
        EXPECT_EQ(QXUtilities::deviceModelForMachineName(machine), model) << machine;
    }

    // No probe and a probe that answers false give the same empty result; only true gives "WIFI".
    // The last call takes the probe away again so that later tests do not inherit it.
    QXUtilities::setWiFiReachableProbe(nullptr);
    EXPECT_FALSE(QXUtilities::currentNetWork());
    QXUtilities::setWiFiReachableProbe([] { return false; });
    EXPECT_FALSE(QXUtilities::currentNetWork());
    QXUtilities::setWiFiReachableProbe([] { return true; });
    EXPECT_EQ(QXUtilities::currentNetWork(), "WIFI");
    QXUtilities::setWiFiReachableProbe(nullptr);
}

TEST(QXUtilitiesPlatform, SystemTimeFormat) {
    // "2026-12-12 15:04:05": digits everywhere but the separators.
    const std::string time = QXUtilities::currentSystemTime();
    // Each "d" stands for one digit and other characters for themselves. Only the shape is
    // compared, since the time itself changes between runs.
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    // The lengths must agree before the loop, which indexes both strings with the same i.
    ASSERT_EQ(time.size(), shape.size()) << time;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd') {
            EXPECT_TRUE(time[i] >= '0' && time[i] <= '9') << time;
        } else {
            EXPECT_EQ(time[i], shape[i]) << time;
        }
    }
}

// --- DES and the text operations ---

// Expected values computed independently with `openssl enc -des-ecb -K <key hex>`.
TEST(QXUtilitiesDes, KnownAnswers) {
    // DES works on blocks of 8 bytes and the padding is always added: 5 bytes of text give 8 bytes
    // of cipher, while the 8 bytes of "12345678" need a further block and give 16. The Chinese
    // text is 6 bytes in UTF-8 and fits one block.
    const struct {
        std::string key, plain, cipherBase64;
    } cases[] = {
        {"kuvo.app", "", "cswKIC3ejAA="},
        {"kuvo.app", "hello", "IHI/SILD3Uc="},
        {"kuvo.app", "12345678", "z6KhD90NeD1yzAogLd6MAA=="},
        {"kuvo.app", "乘车", "bKmz/8TQn6c="},
        // Only the first 8 bytes of the key text count.
        {"kuvo.app.client", "hello", "IHI/SILD3Uc="},
        // A short key text is padded with zero bytes.
        {"kuvo", "hello", "W0bZW0C44vc="},
        {"", "hello", "WiVC6mFdTCo="},
    };
    for (const auto& c : cases) {
        const auto cipher = QXUtilities::DESEncrypt(Bytes(c.plain), c.key);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(QXUtilities::base64EncodedStringFrom(*cipher), c.cipherBase64)
            << c.key << "/" << c.plain;
        // Decrypts the expected cipher from the table, not the one just made, so an error shared
        // by both directions cannot cancel itself out.
        const auto plain = QXUtilities::DESDecrypt(
            *QXUtilities::dataWithBase64EncodedString(c.cipherBase64), c.key);
        ASSERT_TRUE(plain);
        EXPECT_EQ(text(*plain), c.plain);
    }
}

TEST(QXUtilitiesDes, DecryptRefusesBadLengthsAndPadding) {
    // Encryption yields at least one block, so empty data is refused along with 7 and 12 bytes,
    // which are no multiple of 8. The last entry has a valid length, which leaves the padding
    // check as the only reason for refusing it.
    const QXData cases[] = {
        {},
        QXData(7, 1),
        QXData(12, 1),
        // Eight zero bytes encrypted without padding: the last plain byte, 0, is no padding.
        *QXUtilities::dataWithBase64EncodedString("wjW60jkcPCY="),
    };
    for (const auto& data : cases) {
        EXPECT_FALSE(QXUtilities::DESDecrypt(data, "kuvo.app")) << data.size();
    }
}

TEST(QXUtilitiesDes, TextOperationsUseTheApplicationIdentifier) {
    // The identifier serves as the key text. Only its first 8 bytes, "kuvo.app", count, so the
    // ciphers match those of the known answers above.
    QXUtilities::setApplicationIdentifier("kuvo.app.client");
    EXPECT_EQ(QXUtilities::base64StringFromText("hello"), "IHI/SILD3Uc=");
    EXPECT_EQ(QXUtilities::base64StringFromText("乘车"), "bKmz/8TQn6c=");
    EXPECT_EQ(QXUtilities::textFromBase64String("IHI/SILD3Uc="), "hello");
    EXPECT_EQ(QXUtilities::textFromBase64String("bKmz/8TQn6c="), "乘车");
    // Empty text stays empty in both directions, unlike DESEncrypt, which turns empty data into a
    // block of padding.
    EXPECT_EQ(QXUtilities::base64StringFromText(""), "");
    EXPECT_EQ(QXUtilities::textFromBase64String(""), "");
    EXPECT_FALSE(QXUtilities::textFromBase64String("@@@@"));
    // Valid base64, but 8 characters with one "=" carry 5 bytes, which is no whole DES block.
    EXPECT_FALSE(QXUtilities::textFromBase64String("aGVsbG8="));
    // Bytes ff fe encrypted with the same key: they decrypt, but are not UTF-8.
    EXPECT_FALSE(QXUtilities::textFromBase64String("i0XOJT9iFaM="));

    QXUtilities::setApplicationIdentifier("other.app");
    // A wrong key may fail at the padding, at the UTF-8 check or give other text, so the test only
    // demands that "hello" does not come back.
    EXPECT_NE(QXUtilities::textFromBase64String("IHI/SILD3Uc="), "hello");
    QXUtilities::setApplicationIdentifier("");
}

} // namespace

// --- real-shaped pictures ---

namespace {

// Quadrants: top left red, top right blue, bottom left green, bottom right white.
QXImage quadrants(int width, int height) {
    QXImage image = solid(width, height, 3, {0, 0, 0});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            const uint8_t colour[4][3] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}};
            // The row of the table is 2 for the bottom half plus 1 for the right half, so the
            // bottom right quadrant takes entry 3, white.
            std::memcpy(&image.pixels[(size_t(y) * width + x) * 3],
                        colour[(bottom ? 2 : 0) + (right ? 1 : 0)], 3);
        }
    return image;
}

// Turns a pixel into a name, so that lossy decoding does not matter and a failure stays readable.
// A channel above 200 counts as on, below 55 as off and anything between as neither: 254, 3, 0 is
// "red", but 254, 100, 0 matches no name and returns its numbers. Alpha is not looked at.
std::string colourName(const QXImage& image, int x, int y) {
    const uint8_t* p = image.pixels.data() + (size_t(y) * image.width + x) * image.channels;
    auto on = [](uint8_t v) { return v > 200 ? 1 : v < 55 ? 0 : -1; };
    const int r = on(p[0]), g = on(p[1]), b = on(p[2]);
    if (r == 1 && g == 0 && b == 0)
        return "red";
    if (r == 0 && g == 0 && b == 1)
        return "blue";
    if (r == 0 && g == 1 && b == 0)
        return "green";
    if (r == 1 && g == 1 && b == 1)
        return "white";
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

uint16_t flat8080(int, int, int) {
    return 0x8080;
}
// Each row its own level, each channel apart: a row read into the wrong place shows.
uint16_t rowLevels(int, int y, int c) {
    // Multiplying by 257 repeats an 8-bit level in both bytes, so reduction to 8 bits gives the
    // level back. The highest level used is 29 * 8 + 2 * 2 = 236; from row 32 on the product would
    // no longer fit 16 bits.
    return uint16_t((y * 8 + c * 2) * 257);
}

} // namespace

// Pictures as phones and tools write them: turned by their EXIF orientation, printed in
// CMYK or YCCK, with 16-bit samples, interlaced. Each comes out upright, in its colours.
TEST(QXUtilitiesImages, RealShapedPicturesComeOutUprightInTheirColours) {
    // The sides differ, so a quarter turn that is left out shows in the size, and the four colours
    // tell a turn from a mirroring.
    const QXImage picture = quadrants(64, 32);
    struct Case {
        const char* name;
        QXData bytes;
        int width, height;
        // The colours at the quadrants' centres: top left, top right, bottom left, bottom right.
        std::vector<std::string> corners;
    };
    const uint8_t red[4] = {0, 255, 255, 0}; // C M Y K inks
    // Orientation 6 means the stored picture has to be turned clockwise: its left side becomes the
    // top, so bottom left green lands top left and top left red lands top right. Orientation 8 is
    // the opposite turn and brings the right side to the top, blue then white.
    const Case cases[] = {
        {"no EXIF",
         fixtures::JpegWithOrientation(picture, 0),
         64,
         32,
         {"red", "blue", "green", "white"}},
        {"orientation 1",
         fixtures::JpegWithOrientation(picture, 1),
         64,
         32,
         {"red", "blue", "green", "white"}},
        {"orientation 3 (upside down)",
         fixtures::JpegWithOrientation(picture, 3),
         64,
         32,
         {"white", "green", "blue", "red"}},
        {"orientation 6 (portrait, turned right)",
         fixtures::JpegWithOrientation(picture, 6),
         32,
         64,
         {"green", "red", "white", "blue"}},
        {"orientation 8 (portrait, turned left)",
         fixtures::JpegWithOrientation(picture, 8),
         32,
         64,
         {"blue", "white", "red", "green"}},
        {"CMYK", fixtures::CmykJpeg(32, 32, red, false), 32, 32, {"red", "red", "red", "red"}},
        {"YCCK", fixtures::CmykJpeg(32, 32, red, true), 32, 32, {"red", "red", "red", "red"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = QXUtilities::imageWithData(c.bytes);
        ASSERT_TRUE(image);
        // Checked before the colours are read, since colourName does not test its coordinates.
        ASSERT_EQ(image->width, c.width);
        ASSERT_EQ(image->height, c.height);
        const int w = c.width, h = c.height;
        // Quadrant centres keep clear of the borders, where JPEG blocks and coarser chroma blend
        // neighbouring colours. For 64 x 32 they are x 16 and 48, y 8 and 24.
        EXPECT_EQ((std::vector<std::string>{colourName(*image, w / 4, h / 4),
                                            colourName(*image, 3 * w / 4, h / 4),
                                            colourName(*image, w / 4, 3 * h / 4),
                                            colourName(*image, 3 * w / 4, 3 * h / 4)}),
                  c.corners);
    }
}

TEST(QXUtilitiesImages, SixteenBitPngsKeepTheirLevelsAlsoInterlaced) {
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        // Without gAMA or sRGB the samples are taken as sRGB, like 8-bit ones: 0x8080 is 128.
        auto flat = QXUtilities::imageWithData(fixtures::Png16(9, 7, interlaced, flat8080));
        ASSERT_TRUE(flat);
        ASSERT_EQ(flat->channels, 4);
        // Looks at the four channels of the first pixel: grey 128 and an opaque alpha.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(flat->pixels[size_t(i)], i == 3 ? 255 : 128, 1) << i;
        auto rows = QXUtilities::imageWithData(fixtures::Png16(11, 30, interlaced, rowLevels));
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->width, 11);
        ASSERT_EQ(rows->height, 30);
        // Neighbouring rows differ by 8 and neighbouring channels by 2, both more than the
        // tolerance of 1, so a swapped row or channel cannot pass.
        for (int y = 0; y < 30; ++y)
            for (int x : {0, 5, 10})
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(rows->pixels[(size_t(y) * 11 + x) * 4 + c], y * 8 + c * 2, 1)
                        << "x=" << x << " y=" << y << " c=" << c;
    }
}

// A peer's picture is decoded at a reduced scale within the cap, or refused when it claims
// more than that reaches; nothing of the claimed size is ever allocated.
TEST(QXUtilitiesImages, PicturesAboveTheCapAreReducedOrRefused) {
    // The cap counts pixels of the result, not bytes or sides: 1,048,576.
    constexpr uint64_t cap = 1024 * 1024;
    const QXImage wide = quadrants(2000, 1000);
    struct Case {
        const char* name;
        QXData bytes;
        int width, height; // 0: refused
    };
    const QXData smallJpeg = QXUtilities::JPEGRepresentation(noisy(16, 16), 0.5);
    const QXData smallPng = fixtures::Png16(16, 16, false, flat8080);
    // For 2000 x 1000 a scale of 6/8 gives 1,125,000 pixels, above the cap, and 5/8 gives 781,250.
    // The claimed 2048 x 2048 comes to 1024 x 1024 at half size, exactly the cap, which is still
    // allowed. At 1/8, 65000 x 65000 keeps 8125 a side and is far too large. 8192 x 8192 would fit
    // at 1/8, so there the progressive files are refused for their coefficients and not for their
    // output.
    const Case cases[] = {
        // libjpeg's scaling: 5/8 is the largest that fits.
        {"JPEG 2000 x 1000", fixtures::JpegWithOrientation(wide, 0), 1250, 625},
        // Row by row, every second row and column.
        {"PNG 2000 x 1000", fixtures::Png16(2000, 1000, false, flat8080), 1000, 500},
        // A few hundred bytes claiming 8000 x 8000: at 1/8 it is a megapixel of grey.
        {"JPEG claiming 8000 x 8000", fixtures::ClaimingSize(smallJpeg, 8000, 8000), 1000, 1000},
        {"JPEG claiming 65000 x 65000", fixtures::ClaimingSize(smallJpeg, 65000, 65000), 0, 0},
        // Progressive files keep coefficients of the whole picture at any scale: one that
        // would need more than the decoder is given is refused before decoding.
        {"progressive JPEG 2000 x 1000", fixtures::ProgressiveJpeg(wide, false), 1250, 625},
        {"progressive JPEG claiming 2048 x 2048",
         fixtures::ClaimingSize(fixtures::ProgressiveJpeg(noisy(16, 16), false), 2048, 2048), 1024,
         1024},
        {"progressive JPEG claiming 8192 x 8192",
         fixtures::ClaimingSize(fixtures::ProgressiveJpeg(noisy(16, 16), false), 8192, 8192), 0, 0},
        {"grey progressive JPEG claiming 8192 x 8192",
         fixtures::ClaimingSize(fixtures::ProgressiveJpeg(noisy(16, 16), true), 8192, 8192), 0, 0},
        {"PNG claiming 9000 x 9000", fixtures::ClaimingSize(smallPng, 9000, 9000), 0, 0},
        {"PNG claiming 70000 x 70000", fixtures::ClaimingSize(smallPng, 70000, 70000), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = QXUtilities::imageWithData(c.bytes, cap);
        // A width of 0 marks a refusal; such a case ends here because there is no picture to
        // measure.
        if (c.width == 0) {
            EXPECT_FALSE(image);
            continue;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_LE(uint64_t(image->width) * image->height, cap);
    }
    // Reduced pictures keep their layout.
    const auto reduced = QXUtilities::imageWithData(fixtures::JpegWithOrientation(wide, 0), cap);
    ASSERT_TRUE(reduced);
    // The points are the centres of the first and last quadrant of the 1250 x 625 result, so a
    // reduction that cropped or shifted the picture would show.
    EXPECT_EQ(colourName(*reduced, 1250 / 4, 625 / 4), "red");
    EXPECT_EQ(colourName(*reduced, 3 * 1250 / 4, 3 * 625 / 4), "white");
}

// A progressive JPEG of thousands of scans, a few dozen kilobytes long and within every cap,
// costs seconds of decoding at any output size: each scan goes over all of its blocks again.
// It is refused from its markers before it is decoded, as a thumbnail and in full, in a small
// part of the CPU that decoding takes; a camera's photo and an ordinary progressive picture
// still decode.
TEST(QXUtilitiesImages, AJpegOfThousandsOfScansIsRefusedBeforeDecoding) {
    // In 2048 x 2048 pixels a component at full resolution has 256 x 256 = 65,536 blocks, so 2,000
    // scans over it would visit some 131 million blocks. The flat colour keeps the files small all
    // the same.
    const QXImage flat = solid(2048, 2048, 3, {90, 120, 150});
    const struct Case {
        const char* name;
        QXData bytes;
        bool decoded;
    } cases[] = {
        {"a camera's photo, with its EXIF block", fixtures::JpegWithOrientation(flat, 6), true},
        {"a progressive picture of 10 scans", fixtures::ProgressiveJpeg(flat, false), true},
        {"the same of 2,000 scans", fixtures::ManyScanJpeg(flat, 1990), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first cap forces a reduction, since the picture has 4,194,304 pixels; the second,
        // 67,108,864, leaves room for it in full. The outcome has to be the same under both.
        for (const uint64_t cap : {uint64_t(1024 * 1024), uint64_t(64) * 1024 * 1024}) {
            SCOPED_TRACE(cap);
            // Measures CPU time rather than elapsed time, so that other load on the machine does
            // not fail the test.
            const double before = clienttest::ThreadCpuSeconds();
            const auto image = QXUtilities::imageWithData(c.bytes, cap);
            const double cpu = clienttest::ThreadCpuSeconds() - before;
            EXPECT_EQ(image.has_value(), c.decoded) << cpu << " s of CPU";
            if (!c.decoded) {
                // The time limit holds for the refusal alone: it shows that the file was turned
                // away before decoding and not after the work was done.
                EXPECT_LT(cpu, 0.1);
            }
        }
    }
}
