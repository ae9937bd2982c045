/*
 * Holds one table of texts for the whole process behind a read-write lock: lookups share it, while
 * changes take it alone. The first lookup brings in the app's own table.
 */
#include "Localization.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QReadWriteLock>
#include <mutex>

namespace platform {

namespace {
QReadWriteLock tableLock;
QHash<QString, QString>& table() {
    static QHash<QString, QString> texts;
    return texts;
}
} // namespace

bool Localization::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    QWriteLocker lock(&tableLock);
    // Entries are merged in: a known key gets the new text, keys not in the file stay, and values
    // other than strings are skipped.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString())
            table().insert(it.key(), it.value().toString());
    }
    return true;
}

void Localization::set(const QString& key, const QString& text) {
    QWriteLocker lock(&tableLock);
    table().insert(key, text);
}

QString Localization::text(const QString& key) {
    // The app's own table ships as the resource ":/Localizable.json".
    static std::once_flag loaded;
    // Done before the read lock is taken, since load takes the same lock for writing.
    std::call_once(loaded, [] { load(QStringLiteral(":/Localizable.json")); });
    QReadLocker lock(&tableLock);
    return table().value(key, key);
}

} // namespace platform
