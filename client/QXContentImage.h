#pragma once

#include "QXUtilities.h"

#include <memory>

// The picture a content carries (thumbnail, original): a decoded image, shared read-only.
using QXContentImage = QXImage;
using QXContentImagePtr = std::shared_ptr<const QXImage>;
