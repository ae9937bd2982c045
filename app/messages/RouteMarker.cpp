/*
 * Writes the route marker as JSON and recognises one in a text message's extra. Recognition goes
 * from cheap to costly: the message's type, the extra's size, and only then a parse.
 */
#include "RouteMarker.h"

#include "MessageJson.h"
#include "QXJSONConverter.h"
#include "QXMediaMessages.h"

#include <typeinfo>

namespace kuvo::messages {

namespace {

// Copies the characters into the document's allocator; the explicit length means the view needs no
// terminator.
rapidjson::Value text(std::string_view s, rapidjson::Document::AllocatorType& alloc) {
    return rapidjson::Value(s.data(), static_cast<rapidjson::SizeType>(s.size()), alloc);
}

} // namespace

std::string routeMarker(std::string_view routeId, std::string_view targetId) {
    rapidjson::Document marker(rapidjson::kObjectType);
    auto& alloc = marker.GetAllocator();
    rapidjson::Value content(rapidjson::kObjectType);
    content.AddMember("route_id", text(routeId, alloc), alloc);
    content.AddMember("target_id", text(targetId, alloc), alloc);
    marker.AddMember("mmg_type", "route", alloc);
    // AddMember moves content into the marker and leaves it null, so both ids have to be in it by
    // now.
    marker.AddMember("mmg_content", content, alloc);
    return QXJSONConverter::jsonStringWithDictionary(&marker).value_or(std::string());
}

bool isRouteMarked(const QXMessageContent* content) {
    // A subclass of the text message is another kind of message, whatever its extra says.
    if (!isExactly<QXTextMessage>(content))
        return false;
    const auto& extra = static_cast<const QXTextMessage*>(content)->extra;
    // An extra of exactly 4096 bytes is still parsed.
    if (!extra || extra->size() > kMaxMarkerBytes)
        return false;
    const auto marker = parseObject(*extra);
    if (!marker)
        return false;
    const auto type = marker->FindMember("mmg_type");
    // The order matters: the member must exist and be a string before its characters are read.
    // Comparing by length keeps a value with a NUL after "route" from matching.
    return type != marker->MemberEnd() && type->value.IsString() &&
           std::string_view(type->value.GetString(), type->value.GetStringLength()) == "route";
}

} // namespace kuvo::messages
