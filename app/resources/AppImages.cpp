/*
 * Lists the SVG pictures compiled into the resources, read from their folder at each call.
 */
#include "AppImages.h"

#include <QDir>

namespace app {

QStringList shippedImageNames() {
    QStringList names;
    const QStringList files =
        QDir(QStringLiteral(":/images")).entryList({QStringLiteral("*.svg")}, QDir::Files);
    for (const QString& file : files)
        names << file.chopped(4);
    // Case-sensitive, unlike QDir's default order: "startPoint" goes before "start_bg".
    names.sort();
    return names;
}

} // namespace app
