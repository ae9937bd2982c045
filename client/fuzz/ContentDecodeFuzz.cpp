// Received payloads into contents, store objects into records, and pictures into pixels. The
// first byte picks the content type, the rest is the payload. Decoding must never read past the
// bytes; a content without pictures or voice must encode what it decoded back to itself.
#include "QXMessage.h"
#include "QXUtilities.h"

#include <cstdint>
#include <cstdlib>
#include <rapidjson/document.h>
#include <string_view>
#include <vector>

namespace {

const std::vector<const QXContentClass*>& Types() {
    static const std::vector<const QXContentClass*> types = {
        &QXContentClass::of<QXMessageContent>(),
        &QXContentClass::of<QXTextMessage>(),
        &QXContentClass::of<QXImageMessage>(),
        &QXContentClass::of<QXVoiceMessage>(),
        &QXContentClass::of<QXLocationMessage>(),
        &QXContentClass::of<QXRichContentMessage>(),
        &QXContentClass::of<QXDiscussionNotification>(),
        &QXContentClass::of<QXContactNotificationMessage>(),
        &QXContentClass::of<QXGroupNotificationMessage>(),
        &QXContentClass::of<QXCommandNotificationMessage>(),
        &QXContentClass::of<QXProfileNotificationMessage>(),
        &QXContentClass::of<QXInfomationNotificationMessage>(),
        &QXContentClass::of<QXStatusMessage>(),
    };
    return types;
}

const QXMessageMapper& Mapper() {
    static QXMessageMapper& mapper = []() -> QXMessageMapper& {
        auto& shared = QXMessageMapper::sharedMapper();
        for (const auto* type : Types())
            if (type->objectName)
                shared.registerMessageType(*type, *type->objectName);
        return shared;
    }();
    return mapper;
}

bool ConvertsMedia(const QXContentClass& type) {
    return type.className == "QXImageMessage" || type.className == "QXVoiceMessage" ||
           type.className == "QXLocationMessage";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QXMessageMapper& mapper = Mapper();
    if (size == 0)
        return 0;
    const QXContentClass& type = *Types()[data[0] % Types().size()];
    // An exact copy, so a read past the payload is caught.
    std::vector<char> payload(data + 1, data + size);
    std::string_view bytes(payload.data(), payload.size());

    auto content = QXMessageMapper::messageContentWithClass(&type, bytes);
    auto encoded = content->encode();
    if (encoded && !ConvertsMedia(type)) {
        std::string text(encoded->begin(), encoded->end());
        auto again = QXMessageMapper::messageContentWithClass(&type, text);
        if (again->encode() != encoded)
            std::abort();
    }

    // The same bytes as a store object, and as the store's list text.
    rapidjson::Document json;
    json.Parse(payload.data(), payload.size());
    if (!json.HasParseError()) {
        QXMessage::messageWithJSON(json, mapper);
        QXConversation::conversationWithProperties(&json, mapper);
        if (json.IsObject() && json.HasMember("result") && json["result"].IsArray())
            for (const auto& element : json["result"].GetArray())
                QXMessage::messageWithJSON(element, mapper);
    }

    // The same bytes as a picture, as a thumbnail's base64 decodes to and a picture's file is
    // read: PNG and JPEG told by their first bytes, within the caps of a picture.
    QXUtilities::imageWithData(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    return 0;
}
