#pragma once

#include <QString>

namespace platform {

// The pinyin spelling of a text, as contact lists sort and group names: each Chinese
// character spelt by its reading (one reading per character), the syllables joined without
// separator, ü written "v" whatever its tone, tone marks removed, all upper case; every other
// character is kept as it is ("绿" gives "LV", "1号" gives "1HAO", "Tom" gives "TOM").
// Thread-safe; the converter is made once.
QString pinyinOf(const QString& text);

} // namespace platform
