#include "Paths.h"

#include <QCoreApplication>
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

namespace {
QString& resourcePathOverride() {
    static QString path;
    return path;
}
} // namespace

QString Paths::resourcePath() {
    if (!resourcePathOverride().isEmpty())
        return resourcePathOverride();
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

void Paths::setResourcePath(const QString& path) {
    resourcePathOverride() = path;
}

} // namespace platform
