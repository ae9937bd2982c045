#include "MessageJson.h"

namespace kuvo::messages {

std::optional<rapidjson::Document> parseObject(std::string_view bytes) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(bytes.data(),
                                                                                      bytes.size());
    if (doc.HasParseError() || !doc.IsObject())
        return std::nullopt;
    return doc;
}

} // namespace kuvo::messages
