#pragma once

#include <optional>
#include <rapidjson/document.h>
#include <string_view>

namespace kuvo::messages {

// The JSON object the bytes hold, or nothing for anything else (not JSON, another top level,
// invalid UTF-8, bytes after the value). The parser keeps its stack on the heap, so nesting
// as deep as the bytes allow cannot exhaust the thread's stack.
std::optional<rapidjson::Document> parseObject(std::string_view bytes);

// Whether the text is well-formed UTF-8: no stray or overlong bytes, no surrogate halves.
// The parser checks the bytes it reads, but a "\uDC00" escape still decodes to a surrogate.
bool isWellFormedUtf8(std::string_view text);

} // namespace kuvo::messages
