/*
 * Turns one optional text into a JSON object and reads it back from received bytes. Input that
 * cannot be read raises no error: content simply keeps the value it had.
 */
#include "KuvoMessage.h"

#include "MessageJson.h"
#include "QXJSONConverter.h"

std::shared_ptr<KuvoMessage> KuvoMessage::messageWithContent(std::optional<std::string> content) {
    auto message = std::make_shared<KuvoMessage>();
    message->content = std::move(content);
    return message;
}

std::optional<QXData> KuvoMessage::encode() const {
    rapidjson::Document json(rapidjson::kObjectType);
    // An unset text gives {}, while an empty one still writes the member.
    if (content)
        json.AddMember("content",
                       rapidjson::Value(content->data(),
                                        static_cast<rapidjson::SizeType>(content->size()),
                                        json.GetAllocator()),
                       json.GetAllocator());
    const std::string bytes = QXJSONConverter::jsonStringWithDictionary(&json).value_or("{}");
    return QXData(bytes.begin(), bytes.end());
}

void KuvoMessage::decodeWithData(std::optional<std::string_view> data) {
    if (!data)
        return;
    const auto json = kuvo::messages::parseObject(*data);
    if (!json)
        return;
    const auto text = json->FindMember("content");
    if (text == json->MemberEnd() || !text->value.IsString())
        return;
    std::string read(text->value.GetString(), text->value.GetStringLength());
    // The parser lets an escaped lone surrogate through, so the decoded text is checked again
    // before it replaces content.
    if (kuvo::messages::isWellFormedUtf8(read))
        content = std::move(read);
}
