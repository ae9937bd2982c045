/*
 * Declares the five chat contents, which code elsewhere can handle through their common base
 * QXMessageContent. A content is filled by its static factory, by decodeWithData or field by
 * field, and encode turns its current fields into bytes. The fields are public and the setters
 * only assign them, with no check and no lock, so an object must not be changed while another
 * thread encodes it. An optional field keeps "not set" apart from "empty", and encode depends on
 * that difference.
 */
#pragma once

#include "QXContentImage.h"
#include "QXMessageContent.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The contents a user sees as chat messages: saved and counted as unread. A payload that is
// not a JSON object sets nothing and is dropped.

class QXTextMessage : public QXMessageContent {
public:
    static std::string className() { return "QXTextMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:TxtMsg"; }
    // Virtual, unlike the two static functions above, so code holding only the base can ask for
    // the concrete class. The QXMessage constructor does so to find the object name. A new content
    // class must name itself in of<>, or it reports another type.
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXTextMessage>();
    }
    static std::shared_ptr<QXTextMessage> messageWithContent(std::optional<std::string> content);

    // Nothing without `content`.
    std::optional<QXData> encode() const override;
    // Once the payload is an object, content and extra are both overwritten; values from before do
    // not survive.
    void decodeWithData(std::optional<std::string_view> data) override;

    std::optional<std::string> content;
    std::optional<std::string> extra;

    void setContent(std::optional<std::string> value) { content = std::move(value); }
    void setExtra(std::optional<std::string> value) { extra = std::move(value); }
};

// The two factories fill different fields: messageWithImage sets originalImage and no address,
// messageWithImageURI sets the address and no originalImage. Code that takes a picture from this
// class must expect either one to be missing.
class QXImageMessage : public QXMessageContent {
public:
    static std::string className() { return "QXImageMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:ImgMsg"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXImageMessage>();
    }
    // The thumbnail fits 240 x 240; the image itself is kept as originalImage for the upload.
    static std::shared_ptr<QXImageMessage> messageWithImage(QXContentImagePtr image);
    // imageUrl = the path; the thumbnail from the file's image (none when it cannot be read).
    static std::shared_ptr<QXImageMessage> messageWithImageURI(const std::string& path);

    std::optional<QXData> encode() const override;
    void decodeWithData(std::optional<std::string_view> data) override;

    QXContentImagePtr thumbnailImage;
    // Holds the address set last, a local path or the "imageUri" of a payload; encode writes it as
    // it stands.
    std::optional<std::string> imageUrl;
    QXContentImagePtr originalImage; // in memory only, never encoded
    std::optional<std::string> extra;

    void setThumbnailImage(QXContentImagePtr value) { thumbnailImage = std::move(value); }
    void setImageUrl(std::optional<std::string> value) { imageUrl = std::move(value); }
    // Does not rebuild thumbnailImage, which is the picture that encode sends; a caller replacing
    // the image must set both.
    void setOriginalImage(QXContentImagePtr value) { originalImage = std::move(value); }
    void setExtra(std::optional<std::string> value) { extra = std::move(value); }
};

// Holds sound as WAV and sends it as AMR, so both directions convert.
class QXVoiceMessage : public QXMessageContent {
public:
    static std::string className() { return "QXVoiceMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:VcMsg"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXVoiceMessage>();
    }
    static std::shared_ptr<QXVoiceMessage> messageWithAudio(std::optional<QXData> wavAudioData,
                                                            int64_t duration);

    // Converts the whole sound on each call and keeps no result, so the cost recurs when a message
    // is encoded again.
    std::optional<QXData> encode() const override;
    void decodeWithData(std::optional<std::string_view> data) override;

    std::optional<QXData> wavAudioData; // WAV bytes
    int64_t duration = 0;               // seconds
    std::optional<std::string> extra;

    void setWavAudioData(std::optional<QXData> value) { wavAudioData = std::move(value); }
    // The duration is never derived from the sound; whoever replaces wavAudioData must set it too.
    void setDuration(int64_t value) { duration = value; }
    void setExtra(std::optional<std::string> value) { extra = std::move(value); }
};

// Latitude is the first member, while the texts and JSON built from it put longitude first, so
// {39.25, 116.5} means latitude 39.25. A location never set is 0, 0 and cannot be told from that
// real point.
struct QXLocationCoordinate2D {
    double latitude = 0;
    double longitude = 0;
};

class QXLocationMessage : public QXMessageContent {
public:
    static std::string className() { return "QXLocationMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:LBSMsg"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXLocationMessage>();
    }
    // The thumbnail fits 360 x 270; without a name the name is "<longitude> <latitude>".
    static std::shared_ptr<QXLocationMessage>
    messageWithLocationImage(QXContentImagePtr image, QXLocationCoordinate2D location,
                             std::optional<std::string> locationName);

    // The result can be unset, so a caller must test it before using the bytes.
    std::optional<QXData> encode() const override;
    void decodeWithData(std::optional<std::string_view> data) override;
    // "location info (<longitude>, <latitude>)"
    std::string description() const;

    QXLocationCoordinate2D location;
    // The factory fills it in each case, but a content built by other means may have none, and
    // encode then drops thumbnailImage as well.
    std::optional<std::string> locationName;
    QXContentImagePtr thumbnailImage;
    std::optional<std::string> extra;

    void setLocation(QXLocationCoordinate2D value) { location = value; }
    void setLocationName(std::optional<std::string> value) { locationName = std::move(value); }
    void setThumbnailImage(QXContentImagePtr value) { thumbnailImage = std::move(value); }
    void setExtra(std::optional<std::string> value) { extra = std::move(value); }
};

// A title, a digest and an image address.
class QXRichContentMessage : public QXMessageContent {
public:
    static std::string className() { return "QXRichContentMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:ImgTextMsg"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXRichContentMessage>();
    }
    // Four arguments of one type: swapping two of them compiles without a warning, so keep to the
    // order title, digest, address, extra.
    static std::shared_ptr<QXRichContentMessage>
    messageWithTitle(std::optional<std::string> title, std::optional<std::string> digest,
                     std::optional<std::string> imageURL, std::optional<std::string> extra);

    std::optional<QXData> encode() const override;
    void decodeWithData(std::optional<std::string_view> data) override;

    std::optional<std::string> title;
    // Travels under the key "content", not under its own name.
    std::optional<std::string> digest;
    std::optional<std::string> imageURL;
    std::optional<std::string> extra;

    void setTitle(std::optional<std::string> value) { title = std::move(value); }
    void setDigest(std::optional<std::string> value) { digest = std::move(value); }
    // Clearing the address also keeps digest and title out of the next encode.
    void setImageURL(std::optional<std::string> value) { imageURL = std::move(value); }
    void setExtra(std::optional<std::string> value) { extra = std::move(value); }
};
