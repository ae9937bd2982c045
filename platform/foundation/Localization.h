#pragma once

#include <QHash>
#include <QString>

namespace platform {

// The app's localisation table: key to text. A key without a text shows the key itself.
class Localization {
public:
    // Loads a JSON object of key to text (e.g. from a Qt resource); false when unreadable.
    static bool load(const QString& path);
    static void set(const QString& key, const QString& text);
    static QString text(const QString& key);
};

inline QString localized(const QString& key) {
    return Localization::text(key);
}

} // namespace platform
