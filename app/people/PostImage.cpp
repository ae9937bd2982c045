/*
 * Decides from type and ending alone whether a post's value counts as a picture; nothing is
 * loaded.
 */
#include "PostImage.h"

namespace kuvo::community {

bool hasPostImage(const QVariant& img) {
    // Checked first because toString() would also convert other types, such as numbers.
    if (img.typeId() != QMetaType::QString)
        return false;
    const QString address = img.toString();
    return address.endsWith(QLatin1String(".jpg")) || address.endsWith(QLatin1String(".png"));
}

} // namespace kuvo::community
