/*
 * Works out the app's folders and keeps what it creates open to the owner only. The data folders
 * sit under one root, which KUVO_HOME overrides, and each getter asks for its folder to be made
 * before returning the path. Private files go through the same folder step before they are
 * written.
 */
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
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
    makePrivateFolder(path);
    return path;
}

QString Paths::cacheDirectory() {
    const QString path = QDir(appDataLocation()).filePath(QStringLiteral("Caches"));
    makePrivateFolder(path);
    return path;
}

QString Paths::temporaryDirectory() {
    const QString path = QDir(appDataLocation()).filePath(QStringLiteral("tmp"));
    makePrivateFolder(path);
    return path;
}

namespace {
constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
QString& resourcePathOverride() {
    static QString path;
    return path;
}
} // namespace

QString Paths::resourcePath() {
    // An empty override counts as none, so setting an empty path brings back the program's folder.
    if (!resourcePathOverride().isEmpty())
        return resourcePathOverride();
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

void Paths::setResourcePath(const QString& path) {
    resourcePathOverride() = path;
}

bool Paths::makePrivateFolder(const QString& path) {
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // The folders that are missing, from the deepest up; made from the top down.
    QStringList missing;
    // With only /a present, /a/b/c yields /a/b, then /a/b/c. A root is its own parent, which ends
    // the walk.
    for (QString at = clean; !QFileInfo::exists(at); at = QFileInfo(at).absolutePath()) {
        missing.prepend(at);
        if (QFileInfo(at).absolutePath() == at)
            break;
    }
    for (const QString& folder : std::as_const(missing)) {
        // mkdir also fails when someone else has just made the folder, which is fine as long as it
        // is there.
        if (!QDir().mkdir(folder) && !QFileInfo(folder).isDir())
            return false;
        QFile::setPermissions(folder, kPrivateFolder);
    }
    // A target folder that already existed is narrowed too; parents that existed keep their
    // permissions.
    return QFileInfo(clean).isDir() && QFile::setPermissions(clean, kPrivateFolder);
}

bool Paths::writePrivateFile(const QString& path, const QByteArray& bytes) {
    if (!makePrivateFolder(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before any bytes are written, on the temporary file that QSaveFile renames at commit.
    file.setPermissions(kPrivateFile);
    file.write(bytes);
    // An earlier write error makes commit return false and leaves the old file as it was.
    return file.commit();
}

} // namespace platform
