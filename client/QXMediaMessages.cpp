/*
 * Turns five kinds of message content into JSON bytes and back. A static factory fills the fields,
 * encode writes them under fixed keys, and decodeWithData reads the same keys into an object that
 * already exists. Pictures and sound are carried as base64 text inside the JSON, so both
 * directions convert between that text and the form held in memory. The fields are the only state,
 * and the helpers keep none. Decoding without data returns at once and leaves the fields as they
 * were.
 */
#include "QXMediaMessages.h"

#include "QXContentMedia.h"
#include "QXJSONConverter.h"
#include "QXJSONFields.h"

#include <cstdio>

using qxjson::PutIfSet;
using qxjson::Text;

namespace {

// The thumbnail quality: a single-precision 0.4 as the peers compute it.
constexpr double kThumbnailQuality = static_cast<double>(0.4f);

// The base64 of the picture's JPEG at quality 1.0; the empty text without one.
std::string ThumbnailBase64(const QXContentImagePtr& image) {
    // The factories already pass kThumbnailQuality to qxmedia::Thumbnail. Asking for 1.0 here
    // keeps the 0.4 from being applied a second time when the message is encoded.
    auto jpeg = qxmedia::Jpeg(image, 1.0);
    return jpeg ? qxmedia::Base64(*jpeg) : std::string();
}

// The result is null when the value holds no text or the text is not base64. Callers assign it
// directly, so an unreadable picture clears the thumbnail they had.
QXContentImagePtr ThumbnailFromBase64(const rapidjson::Value* content) {
    auto text = Text(content);
    if (!text)
        return nullptr;
    auto bytes = qxmedia::FromBase64(*text);
    return bytes ? qxmedia::ImageFromBytes(*bytes) : nullptr;
}

// The format must consume exactly two doubles, because the compiler cannot check a format that
// arrives as a parameter.
std::string Format(const char* format, double a, double b) {
    char buffer[128];
    // snprintf returns the length the whole text needs, without the terminator, even when it had
    // to cut it. "%lf %lf" with 116.5 and 39.25 gives n = 20.
    int n = std::snprintf(buffer, sizeof buffer, format, a, b);
    if (n < 0)
        return std::string();
    // Strictly less, because the terminator needs a byte too: at n = 128 the buffer holds only 127
    // characters of the text, so the longer path must run.
    if (static_cast<size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<size_t>(n));
    // Huge magnitudes print hundreds of digits.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, a, b);
    // The extra byte was for the terminator that snprintf writes; it must not stay in the string's
    // length.
    big.resize(static_cast<size_t>(n));
    return big;
}

} // namespace

// Text

std::shared_ptr<QXTextMessage>
QXTextMessage::messageWithContent(std::optional<std::string> content) {
    // An unset content is accepted here and shows only later, when encode returns nothing.
    auto m = std::make_shared<QXTextMessage>();
    m->content = std::move(content);
    return m;
}

std::optional<QXData> QXTextMessage::encode() const {
    // Unset and empty differ: an empty text is still encoded, as an empty "content".
    if (!content)
        return std::nullopt;
    return qxjson::EncodeObject([&](qxjson::Writer& w) {
        qxjson::Put(w, "content", *content);
        PutIfSet(w, "extra", extra);
    });
}

void QXTextMessage::decodeWithData(std::optional<std::string_view> data) {
    if (!data)
        return;
    qxjson::ReadObject(*data, [&](const rapidjson::Value& json) {
        // The names take their values by position, so their order must match the key list.
        // Swapping two of them on one side still compiles and fills the wrong fields.
        const auto [contentValue, extraValue] = qxjson::Members(json, {"content", "extra"});
        content = Text(contentValue);
        extra = Text(extraValue);
    });
}

// Image

std::shared_ptr<QXImageMessage> QXImageMessage::messageWithImage(QXContentImagePtr image) {
    auto m = std::make_shared<QXImageMessage>();
    // The thumbnail has to be made first: the next line moves image away and leaves it empty.
    m->thumbnailImage = qxmedia::Thumbnail(image, 240, 240, kThumbnailQuality);
    m->originalImage = std::move(image);
    return m;
}

std::shared_ptr<QXImageMessage> QXImageMessage::messageWithImageURI(const std::string& path) {
    auto m = std::make_shared<QXImageMessage>();
    // Set before the file is read, so a file that gives no picture still yields a message with its
    // address. originalImage stays empty on this path.
    m->imageUrl = path;
    if (auto image = QXUtilities::imageWithContentsOfFile(path); image && !image->isNull())
        m->thumbnailImage = qxmedia::Thumbnail(std::make_shared<const QXImage>(std::move(*image)),
                                               240, 240, kThumbnailQuality);
    return m;
}

std::optional<QXData> QXImageMessage::encode() const {
    // Without a thumbnail this is the empty text, and "content" is still written, so the key is
    // present in each encoded image.
    std::string base64 = ThumbnailBase64(thumbnailImage);
    return qxjson::EncodeObject([&](qxjson::Writer& w) {
        qxjson::Put(w, "content", base64);
        PutIfSet(w, "imageUri", imageUrl);
        PutIfSet(w, "extra", extra);
    });
}

void QXImageMessage::decodeWithData(std::optional<std::string_view> data) {
    if (!data)
        return;
    qxjson::ReadObject(*data, [&](const rapidjson::Value& json) {
        const auto [uri, extraValue, content] =
            qxjson::Members(json, {"imageUri", "extra", "content"});
        imageUrl = Text(uri);
        extra = Text(extraValue);
        // An absent "content" keeps the thumbnail already held, while a present but unreadable one
        // clears it. The address and extra above are assigned in both cases.
        if (content)
            thumbnailImage = ThumbnailFromBase64(content);
    });
}

// Voice

std::shared_ptr<QXVoiceMessage> QXVoiceMessage::messageWithAudio(std::optional<QXData> wavAudioData,
                                                                 int64_t duration) {
    auto m = std::make_shared<QXVoiceMessage>();
    m->wavAudioData = std::move(wavAudioData);
    m->duration = duration;
    return m;
}

std::optional<QXData> QXVoiceMessage::encode() const {
    // Stays empty when there is no sound or the conversion to AMR gives nothing; the message is
    // then still encoded, with its duration and an empty "content".
    std::string base64;
    if (wavAudioData)
        if (auto amr = qxmedia::WavToAmr(*wavAudioData))
            base64 = qxmedia::Base64(*amr);
    return qxjson::EncodeObject([&](qxjson::Writer& w) {
        qxjson::Put(w, "content", base64);
        w.Key("duration");
        w.Int64(duration);
        PutIfSet(w, "extra", extra);
    });
}

void QXVoiceMessage::decodeWithData(std::optional<std::string_view> data) {
    if (!data)
        return;
    qxjson::ReadObject(*data, [&](const rapidjson::Value& json) {
        const auto [extraValue, content, durationValue] =
            qxjson::Members(json, {"extra", "content", "duration"});
        extra = Text(extraValue);
        // The sound is replaced only when "content" is a text. If that text does not decode,
        // wavAudioData becomes unset rather than keeping the old sound.
        if (auto text = Text(content)) {
            auto amr = qxmedia::FromBase64(*text);
            wavAudioData = amr ? qxmedia::AmrToWav(*amr) : std::nullopt;
        }
        // Outside the test above, so the duration is taken even when the payload brings no sound.
        duration = qxjson::Integer(durationValue);
    });
}

// Location

std::shared_ptr<QXLocationMessage>
QXLocationMessage::messageWithLocationImage(QXContentImagePtr image,
                                            QXLocationCoordinate2D location,
                                            std::optional<std::string> locationName) {
    auto m = std::make_shared<QXLocationMessage>();
    m->thumbnailImage = qxmedia::Thumbnail(image, 360, 270, kThumbnailQuality);
    m->location = location;
    // Only an unset name is replaced; an empty one counts as given. Longitude comes first:
    // longitude 116.5 and latitude 39.25 give "116.500000 39.250000".
    m->locationName = locationName ? std::move(locationName)
                                   : Format("%lf %lf", location.longitude, location.latitude);
    return m;
}

std::optional<QXData> QXLocationMessage::encode() const {
    std::string base64 = ThumbnailBase64(thumbnailImage);
    // Built as a document instead of through EncodeObject, because the converter below takes one
    // and can answer with no text at all.
    rapidjson::Document object(rapidjson::kObjectType);
    auto& a = object.GetAllocator();
    object.AddMember("longitude", location.longitude, a);
    object.AddMember("latitude", location.latitude, a);
    // Peers stop at the first unset value: without a name, no picture either.
    if (locationName) {
        // Passing the allocator makes the value copy the characters, and the explicit length keeps
        // a zero byte inside the name from ending it.
        object.AddMember("poi",
                         rapidjson::Value(locationName->data(),
                                          static_cast<rapidjson::SizeType>(locationName->size()),
                                          a),
                         a);
        object.AddMember(
            "content",
            rapidjson::Value(base64.data(), static_cast<rapidjson::SizeType>(base64.size()), a), a);
    }
    // Not tied to the name, so extra is written even when name and picture are left out.
    if (extra)
        object.AddMember(
            "extra",
            rapidjson::Value(extra->data(), static_cast<rapidjson::SizeType>(extra->size()), a), a);
    // Nothing for coordinates that JSON cannot hold (not a number, infinite).
    auto text = QXJSONConverter::jsonStringWithDictionary(&object);
    if (!text)
        return std::nullopt;
    return QXData(text->begin(), text->end());
}

void QXLocationMessage::decodeWithData(std::optional<std::string_view> data) {
    if (!data)
        return;
    qxjson::ReadObject(*data, [&](const rapidjson::Value& json) {
        const auto [extraValue, content, latitude, longitude, poi] =
            qxjson::Members(json, {"extra", "content", "latitude", "longitude", "poi"});
        extra = Text(extraValue);
        if (content)
            thumbnailImage = ThumbnailFromBase64(content);
        location.latitude = qxjson::Double(latitude);
        location.longitude = qxjson::Double(longitude);
        // Taken as it comes: the coordinate text that the factory uses for a missing name is not
        // made up when decoding.
        locationName = Text(poi);
    });
}

std::string QXLocationMessage::description() const {
    // For printf, %f and %lf mean the same, so this prints six decimals like the default name,
    // longitude first.
    return Format("location info (%f, %f)", location.longitude, location.latitude);
}

// Rich content

std::shared_ptr<QXRichContentMessage> QXRichContentMessage::messageWithTitle(
    std::optional<std::string> title, std::optional<std::string> digest,
    std::optional<std::string> imageURL, std::optional<std::string> extra) {
    auto m = std::make_shared<QXRichContentMessage>();
    m->title = std::move(title);
    m->digest = std::move(digest);
    m->imageURL = std::move(imageURL);
    m->extra = std::move(extra);
    return m;
}

std::optional<QXData> QXRichContentMessage::encode() const {
    // The nesting makes digest depend on imageURL, and title on digest. With title "A" and digest
    // "B" but no imageURL, only extra can be written. An empty text counts as set and does not
    // break the chain.
    return qxjson::EncodeObject([&](qxjson::Writer& w) {
        // Peers stop at the first unset value of these three.
        if (imageURL) {
            qxjson::Put(w, "imageUri", *imageURL);
            if (digest) {
                qxjson::Put(w, "content", *digest);
                PutIfSet(w, "title", title);
            }
        }
        PutIfSet(w, "extra", extra);
    });
}

void QXRichContentMessage::decodeWithData(std::optional<std::string_view> data) {
    if (!data)
        return;
    // Reading does not follow the chain of encode: each of the four fields is assigned on its own,
    // whichever others are present. The digest is found under "content".
    qxjson::ReadObject(*data, [&](const rapidjson::Value& json) {
        const auto [uri, titleValue, extraValue, content] =
            qxjson::Members(json, {"imageUri", "title", "extra", "content"});
        imageURL = Text(uri);
        title = Text(titleValue);
        extra = Text(extraValue);
        digest = Text(content);
    });
}
