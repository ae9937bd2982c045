#pragma once

#include <memory>
#include <string>

// The picture a content carries (thumbnail, original). For now the JPEG bytes and the pixel
// size; decoding and scaling belong to the utilities.
struct QXContentImage {
    int width = 0;
    int height = 0;
    std::string jpeg;
};
using QXContentImagePtr = std::shared_ptr<const QXContentImage>;
