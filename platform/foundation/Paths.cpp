#include "Paths.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {

QString Paths::appDataLocation() {
    const QString home = qEnvironmentVariable("KUVO_HOME");
    if (!home.isEmpty())
        return home;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString Paths::documentsDirectory() {
    const QString path = QDir(appDataLocation()).filePath(QStringLiteral("Documents"));
    QDir().mkpath(path);
    return path;
}

QString Paths::cacheDirectory() {
    const QString path = QDir(appDataLocation()).filePath(QStringLiteral("Caches"));
    QDir().mkpath(path);
    return path;
}

} // namespace platform
