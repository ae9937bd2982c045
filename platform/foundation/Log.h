#pragma once

#include <QString>
#include <functional>

namespace platform {

// The app's plain diagnostic lines (standard error). Tests may take them instead.
class Log {
public:
    static void line(const QString& text);
    static void setSink(std::function<void(const QString&)> sink);
};

} // namespace platform
