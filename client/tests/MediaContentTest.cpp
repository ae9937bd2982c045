// Contents that carry pictures and voice: thumbnails fitted and re-encoded, voice converted to
// AMR for the payload and back to WAV when read.
#include "ContentTestSupport.h"
#include "QxPngFixtures.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A gradient picture of the given pixel size.
QXContentImagePtr Picture(int width, int height) {
    auto image = std::make_shared<QXImage>();
    image->width = width;
    image->height = height;
    image->channels = 3;
    image->pixels.resize(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image->pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = 128;
        }
    return image;
}

// 16-bit mono PCM of a tone.
QXData Tone(double seconds) {
    QXData pcm;
    int samples = int(8000 * seconds);
    for (int i = 0; i < samples; ++i) {
        auto s = int16_t(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
        pcm.push_back(uint8_t(s & 0xff));
        pcm.push_back(uint8_t((s >> 8) & 0xff));
    }
    return pcm;
}

rapidjson::Document Json(const std::optional<QXData>& bytes) {
    rapidjson::Document d;
    auto text = AsText(bytes).value_or("");
    d.Parse(text.c_str(), text.size());
    return d;
}

class MediaContents : public ::testing::Test {
protected:
    void SetUp() override { RegisterLibraryTypes(mapper); }
    std::shared_ptr<QXMessageContent> Decode(const char* name, const std::optional<QXData>& bytes) {
        auto text = AsText(bytes);
        return mapper.messageContentWithTypeIdentifier(
            name, text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
    QXMessageMapper mapper{nullptr};
};

// Thumbnails fit their target with the aspect ratio kept, small pictures enlarged.
TEST_F(MediaContents, ThumbnailsFitTheirTargets) {
    struct Case {
        int w, h;
        bool location;
        int tw, th;
    };
    const Case cases[] = {
        {480, 320, false, 240, 160}, {100, 100, false, 240, 240}, {320, 640, false, 120, 240},
        {720, 540, true, 360, 270},  {100, 100, true, 270, 270},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto picture = Picture(c.w, c.h);
        QXContentImagePtr thumbnail;
        if (c.location) {
            thumbnail =
                QXLocationMessage::messageWithLocationImage(picture, {1, 2}, "x")->thumbnailImage;
        } else {
            auto m = QXImageMessage::messageWithImage(picture);
            EXPECT_EQ(m->originalImage, picture);
            thumbnail = m->thumbnailImage;
        }
        ASSERT_NE(thumbnail, nullptr);
        EXPECT_EQ(thumbnail->width, c.tw);
        EXPECT_EQ(thumbnail->height, c.th);
    }
}

TEST_F(MediaContents, ImageCarriesItsThumbnailAsBase64JPEG) {
    auto m = QXImageMessage::messageWithImage(Picture(480, 320));
    auto json = Json(m->encode());
    ASSERT_TRUE(json.IsObject());
    EXPECT_EQ(json.MemberCount(), 1u); // no imageUrl, no extra: "content" only
    auto jpeg = QXUtilities::dataWithBase64EncodedString(json["content"].GetString());
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size(), 3u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    // The original picture never travels.
    EXPECT_LT(jpeg->size(), QXUtilities::JPEGRepresentation(*m->originalImage, 1.0).size());

    m->imageUrl = "/tmp/Image_1";
    auto decoded = std::dynamic_pointer_cast<QXImageMessage>(Decode("QX:ImgMsg", m->encode()));
    ASSERT_NE(decoded, nullptr);
    ASSERT_NE(decoded->thumbnailImage, nullptr);
    EXPECT_EQ(decoded->thumbnailImage->width, 240);
    EXPECT_EQ(decoded->thumbnailImage->height, 160);
    EXPECT_EQ(decoded->imageUrl, std::optional<std::string>("/tmp/Image_1"));
    EXPECT_EQ(decoded->originalImage, nullptr);
}

TEST_F(MediaContents, ImageFromAFile) {
    std::string tmpl = std::filesystem::temp_directory_path() / "qximage-XXXXXX";
    int fd = mkstemp(tmpl.data());
    ASSERT_GE(fd, 0);
    close(fd);
    QXData jpeg = QXUtilities::JPEGRepresentation(*Picture(100, 50), 0.9);
    std::ofstream(tmpl, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    auto m = QXImageMessage::messageWithImageURI(tmpl);
    EXPECT_EQ(m->imageUrl, std::optional<std::string>(tmpl));
    ASSERT_NE(m->thumbnailImage, nullptr);
    EXPECT_EQ(m->thumbnailImage->width, 240);
    EXPECT_EQ(m->thumbnailImage->height, 120);
    std::filesystem::remove(tmpl);

    auto missing = QXImageMessage::messageWithImageURI("/nonexistent/picture.jpg");
    EXPECT_EQ(missing->imageUrl, std::optional<std::string>("/nonexistent/picture.jpg"));
    EXPECT_EQ(missing->thumbnailImage, nullptr);
}

// Base64 that is valid but not a picture leaves no thumbnail and keeps the other keys.
TEST_F(MediaContents, UndecodablePicturesLeaveNoThumbnail) {
    for (const char* name : {"QX:ImgMsg", "QX:LBSMsg"}) {
        SCOPED_TRACE(name);
        std::string payload = R"({"content":"aGVsbG8gd29ybGQ=","poi":"p","imageUri":"u"})";
        auto content = mapper.messageContentWithTypeIdentifier(name, payload);
        if (auto image = std::dynamic_pointer_cast<QXImageMessage>(content)) {
            EXPECT_EQ(image->thumbnailImage, nullptr);
            EXPECT_EQ(image->imageUrl, std::optional<std::string>("u"));
        } else {
            auto location = std::dynamic_pointer_cast<QXLocationMessage>(content);
            ASSERT_NE(location, nullptr);
            EXPECT_EQ(location->thumbnailImage, nullptr);
            EXPECT_EQ(location->locationName, std::optional<std::string>("p"));
        }
    }
}

TEST_F(MediaContents, LocationRoundTripsItsPictureAndPlace) {
    auto m = QXLocationMessage::messageWithLocationImage(Picture(720, 540), {39.9042, 116.4074},
                                                         "Tiananmen");
    m->extra = "e";
    auto json = Json(m->encode());
    ASSERT_TRUE(json.IsObject());
    EXPECT_GT(json["content"].GetStringLength(), 0u);
    auto decoded = std::dynamic_pointer_cast<QXLocationMessage>(Decode("QX:LBSMsg", m->encode()));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->location.latitude, 39.9042);
    EXPECT_EQ(decoded->location.longitude, 116.4074);
    EXPECT_EQ(decoded->locationName, std::optional<std::string>("Tiananmen"));
    EXPECT_EQ(decoded->extra, std::optional<std::string>("e"));
    ASSERT_NE(decoded->thumbnailImage, nullptr);
    EXPECT_EQ(decoded->thumbnailImage->width, 360);

    // Without a name the picture is left out even though it exists.
    m->locationName.reset();
    auto unnamed = Json(m->encode());
    EXPECT_FALSE(unnamed.HasMember("content"));
    EXPECT_FALSE(unnamed.HasMember("poi"));
    EXPECT_TRUE(unnamed.HasMember("extra"));
}

TEST_F(MediaContents, VoiceTravelsAsAMRAndComesBackAsWAV) {
    auto m = QXVoiceMessage::messageWithAudio(Tone(1.0), 1);
    auto json = Json(m->encode());
    ASSERT_TRUE(json.IsObject());
    EXPECT_EQ(json["duration"].GetInt64(), 1);
    auto amr = QXUtilities::dataWithBase64EncodedString(json["content"].GetString());
    ASSERT_TRUE(amr);
    // "#!AMR\n" and one 32-byte frame per 20 ms.
    EXPECT_EQ(std::string(amr->begin(), amr->begin() + 6), "#!AMR\n");
    EXPECT_EQ(amr->size(), 6u + 50 * 32);

    auto decoded = std::dynamic_pointer_cast<QXVoiceMessage>(Decode("QX:VcMsg", m->encode()));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->duration, 1);
    ASSERT_TRUE(decoded->wavAudioData);
    const QXData& wav = *decoded->wavAudioData;
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");

    // Audio that yields no AMR writes the empty text; base64 that is not AMR reads no audio.
    auto silent = QXVoiceMessage::messageWithAudio(QXData{}, 2);
    EXPECT_EQ(Json(silent->encode())["content"].GetStringLength(), 0u);
    auto notAmr = std::dynamic_pointer_cast<QXVoiceMessage>(mapper.messageContentWithTypeIdentifier(
        "QX:VcMsg", R"({"content":"aGVsbG8=","duration":2})"));
    ASSERT_NE(notAmr, nullptr);
    EXPECT_EQ(notAmr->wavAudioData, std::nullopt);
    EXPECT_EQ(notAmr->duration, 2);
    // The AMR magic without a frame is no WAV either: it is never kept as one.
    auto noFrame =
        std::dynamic_pointer_cast<QXVoiceMessage>(mapper.messageContentWithTypeIdentifier(
            "QX:VcMsg", R"({"content":"IyFBTVIK","duration":1})"));
    ASSERT_NE(noFrame, nullptr);
    EXPECT_EQ(noFrame->wavAudioData, std::nullopt);
}

// A peer's thumbnail that claims a huge picture is decoded small or not at all, never at
// the size it claims.
TEST_F(MediaContents, APeersThumbnailIsDecodedWithinTheThumbnailCap) {
    QXData small = QXUtilities::JPEGRepresentation(*Picture(16, 16), 0.5);
    // The frame header's height and width claim 8000 x 8000 in a few hundred bytes.
    for (size_t i = 2; i + 8 < small.size(); ++i)
        if (small[i] == 0xFF && small[i + 1] == 0xC0) {
            small[i + 5] = small[i + 7] = 0x1F;
            small[i + 6] = small[i + 8] = 0x40;
            break;
        }
    const std::string json =
        R"({"content":")" + QXUtilities::base64EncodedStringFrom(small) + R"(","imageUri":"u"})";
    auto image = std::dynamic_pointer_cast<QXImageMessage>(
        mapper.messageContentWithTypeIdentifier("QX:ImgMsg", json));
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->thumbnailImage);
    EXPECT_LE(uint64_t(image->thumbnailImage->width) * image->thumbnailImage->height,
              uint64_t(1024 * 1024));
    EXPECT_EQ(image->thumbnailImage->width, 1000);
}

// A PNG costs what its pixels need, whatever its chunks claim. libpng believes a chunk's length
// before it has the bytes: a received image message whose 98-byte thumbnail's text chunk claimed
// 1.5 GB took nine seconds of a core and 1.5 GB to be refused. One-pixel pictures, whole with a
// chunk of every kind the format names, with a chunk of each kind that claims 1.5 GB before or
// after the pixels, with the pixels' own chunk or an unknown critical one claiming it, and one
// carrying 10 MB of text: as a picture's bytes, as a picture's file and as a received image
// message's thumbnail, the whole ones are read in their colour and the others refused (the
// message still read, without a thumbnail), and so above a picture's cap, read row by row:
// each picture read within 20 MB (4 MB from bytes already held) and a tenth of a second of a
// core.
TEST_F(MediaContents, APngCostsWhatItsPixelsNeedWhateverItsChunksClaim) {
    std::vector<qxtest::ClaimingPng> pictures = qxtest::ClaimingPngs();
    pictures.push_back({"10 MB of text", qxtest::TextCarryingPng(), true});
    // The same of two by two pixels, read above a cap of one: row by row, every second kept.
    std::vector<qxtest::ClaimingPng> squares = qxtest::ClaimingPngs(2);
    squares.push_back({"10 MB of text", qxtest::TextCarryingPng(10'000'000, 2), true});
    ASSERT_EQ(squares.size(), pictures.size());
    const std::string path = ::testing::TempDir() + "/claiming.png";
    const auto messageOf = [](const qxtest::Bytes& bytes) {
        return R"({"content":")" + QXUtilities::base64EncodedStringFrom(bytes) +
               R"(","imageUri":"http://127.0.0.1/picture.png"})";
    };
    struct Read {
        std::optional<QXImage> image;
        double cpu;
        int64_t grown;
        bool message; // a message's content was read
    };
    const auto readMessage = [&](const std::string& json) {
        qxtest::PeakResident peak;
        const double before = qxtest::ThreadCpuSeconds();
        const auto message = std::dynamic_pointer_cast<QXImageMessage>(
            mapper.messageContentWithTypeIdentifier("QX:ImgMsg", json));
        Read read{std::nullopt, qxtest::ThreadCpuSeconds() - before, peak.grown(), bool(message)};
        if (message && message->imageUrl == "http://127.0.0.1/picture.png") {
            if (message->thumbnailImage)
                read.image = *message->thumbnailImage;
        } else {
            read.message = false;
        }
        return read;
    };
    const char* const readers[] = {"a picture's bytes", "a picture's file",
                                   "a received message's thumbnail", "a picture above its cap"};
    for (size_t row = 0; row < pictures.size(); ++row) {
        const qxtest::ClaimingPng& picture = pictures[row];
        SCOPED_TRACE(picture.what);
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(picture.bytes.data()),
                       std::streamsize(picture.bytes.size()));
        }
        for (int reader = 0; reader < 4; ++reader) {
            SCOPED_TRACE(readers[reader]);
            Read read{};
            if (reader != 2) {
                qxtest::PeakResident peak;
                const double before = qxtest::ThreadCpuSeconds();
                read.image = reader == 0   ? QXUtilities::imageWithData(picture.bytes)
                             : reader == 1 ? QXUtilities::imageWithContentsOfFile(path)
                                           : QXUtilities::imageWithData(squares[row].bytes, 1);
                read.cpu = qxtest::ThreadCpuSeconds() - before;
                read.grown = peak.grown();
            } else {
                // The message's own text and base64 cost what its length does: the picture's
                // read is what the message costs beyond the same message whose bytes are no
                // picture (its first byte changed, so no reader takes it).
                qxtest::Bytes none = picture.bytes;
                none[0] = 0;
                const Read control = readMessage(messageOf(none));
                read = readMessage(messageOf(picture.bytes));
                ASSERT_TRUE(control.message);
                ASSERT_TRUE(read.message);
                EXPECT_FALSE(control.image);
                read.cpu -= control.cpu;
                read.grown -= std::max<int64_t>(control.grown, 0);
            }
            const std::string cost = std::to_string(read.cpu) + " s of CPU, " +
                                     std::to_string(read.grown / (1 << 20)) + " MB more";
            EXPECT_LT(read.cpu, 0.1) << cost;
            // Read from bytes already held, a chunk passed over is never held: the 10 MB of
            // text grow the process by no more than the picture's pixels do.
            EXPECT_LT(read.grown, reader == 0 || reader == 3 ? 4 << 20 : 20 << 20) << cost;
            if (!picture.whole) {
                EXPECT_FALSE(read.image) << cost;
                continue;
            }
            ASSERT_TRUE(read.image) << cost;
            ASSERT_EQ(read.image->width, 1);
            ASSERT_EQ(read.image->height, 1);
            const uint8_t* p = read.image->pixels.data();
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[c], qxtest::kPixel[c], 1);
            if (read.image->channels == 4)
                EXPECT_EQ(p[3], 255);
        }
    }
    std::remove(path.c_str());
}

} // namespace
