#pragma once

#include <memory>
#include <optional>
#include <rapidjson/document.h>
#include <string>
#include <string_view>

// The library's small JSON helpers over RapidJSON documents.
class QXJSONConverter {
public:
    // The compact JSON text of a value, or nothing when no value is given.
    static std::optional<std::string> createJSONStringFromData(const rapidjson::Value* value);
    static std::optional<std::string> jsonStringWithDictionary(const rapidjson::Value* dictionary) {
        return createJSONStringFromData(dictionary);
    }
    static std::optional<std::string> jsonStringWithArray(const rapidjson::Value* array) {
        return createJSONStringFromData(array);
    }
    // The JSON value held by the text (an object or an array), or nullptr for nothing, a
    // parse error or a top level that is neither.
    static std::shared_ptr<rapidjson::Document>
    dictionaryWithJSONString(std::optional<std::string_view> text);
};

// The text's JSON object or array, or nullptr on a parse error.
std::shared_ptr<rapidjson::Document> jsonObject(std::string_view text);
// A value's compact JSON bytes, or nothing when it cannot be written as JSON.
std::optional<std::string> jsonString(const rapidjson::Value& value);
