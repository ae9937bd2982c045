#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class QXMessageContent;

// The route marker: the extra of an automatic text, naming the route a booking is about and
// the text's recipient. Its arrival makes an open booking chat reload the booking.
namespace kuvo::messages {

// Longest extra read as a marker. A marker holds two ids; anything far larger is not one and
// is not parsed.
inline constexpr std::size_t kMaxMarkerBytes = 4096;

// Compact UTF-8 JSON {"mmg_type":"route","mmg_content":{"route_id":...,"target_id":...}},
// both ids as strings.
std::string routeMarker(std::string_view routeId, std::string_view targetId);

// Whether the content is exactly a text message (no subclass) whose extra is a JSON object
// with "mmg_type" the string "route". "mmg_content" is not read.
bool isRouteMarked(const QXMessageContent* content);

} // namespace kuvo::messages
