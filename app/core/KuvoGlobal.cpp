#include "KuvoGlobal.h"

#include "Log.h"
#include "Paths.h"
#include "TextMetrics.h"
#include "Values.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <mutex>

namespace {

const QString kUserInfoFile = QStringLiteral("UserInfo");

// JSON round-trips every value the server sends (nested nulls and control characters
// included), so a write cannot fail on the content and leave the last user's token behind.
bool writeUserInfo(const QVariantMap& dictionary) {
    QSaveFile file(KuvoGlobal::getPath(kUserInfoFile));
    if (!file.open(QIODevice::WriteOnly)) {
        platform::Log::line(QStringLiteral("UserInfo: cannot write %1: %2")
                                .arg(file.fileName(), file.errorString()));
        return false;
    }
    // It holds the login token: the owner alone may read it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(
        QJsonDocument(QJsonObject::fromVariantMap(dictionary)).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        platform::Log::line(QStringLiteral("UserInfo: cannot write %1: %2")
                                .arg(file.fileName(), file.errorString()));
        return false;
    }
    return true;
}

bool differentUser(const QVariantMap& dictionary, const KuvoUserModles& current) {
    const auto it = dictionary.find(QStringLiteral("id"));
    if (it == dictionary.end())
        return false;
    const QString incoming = platform::textForm(it.value());
    const QString known = platform::textForm(current.ID);
    return !incoming.isEmpty() && !known.isEmpty() && incoming != known;
}

struct NameCache {
    std::mutex lock;
    QList<SimpleUserInfoModel> users;
    std::function<void()> probe; // set by tests only, before any thread looks up
};

NameCache& nameCache() {
    static NameCache cache;
    return cache;
}

// Iterators rather than a range view: clang 14 cannot use libstdc++'s views over a QList.
template <class Iterator>
std::optional<SimpleUserInfoModel> findCachedUser(Iterator first, Iterator last,
                                                  const QString& userId) {
    for (; first != last; ++first)
        if (platform::textForm(first->user_id) == userId)
            return *first;
    return std::nullopt;
}

} // namespace

std::optional<SimpleUserInfoModel> KuvoGlobal::firstCachedUser(const QString& userId) {
    NameCache& cache = nameCache();
    std::lock_guard guard(cache.lock);
    if (cache.probe)
        cache.probe();
    return findCachedUser(cache.users.cbegin(), cache.users.cend(), userId);
}

std::optional<SimpleUserInfoModel> KuvoGlobal::lastCachedUser(const QString& userId) {
    NameCache& cache = nameCache();
    std::lock_guard guard(cache.lock);
    if (cache.probe)
        cache.probe();
    return findCachedUser(cache.users.crbegin(), cache.users.crend(), userId);
}

void KuvoGlobal::setNameCacheProbe(std::function<void()> probe) {
    NameCache& cache = nameCache();
    std::lock_guard guard(cache.lock);
    cache.probe = std::move(probe);
}

void KuvoGlobal::appendCachedUsers(const QList<SimpleUserInfoModel>& users) {
    NameCache& cache = nameCache();
    std::lock_guard guard(cache.lock);
    cache.users.append(users);
}

KuvoGlobal& KuvoGlobal::sharedKuvo() {
    static KuvoGlobal shared;
    return shared;
}

QString KuvoGlobal::getPath(const QString& fileName) {
    return QDir(platform::Paths::documentsDirectory()).filePath(fileName);
}

QVariantMap KuvoGlobal::readUserInfo() {
    QFile file(getPath(kUserInfoFile));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? document.object().toVariantMap() : QVariantMap();
}

void KuvoGlobal::saveUserInfo(const QVariantMap& dictionary) {
    KuvoUserModles& user = KuvoUserModles::sharedUseInfo();
    QVariantMap merged;
    if (differentUser(dictionary, user)) {
        // Another user logged in: nothing of the previous one (nickname, role, messaging
        // token) may survive in memory or in the file.
        user = KuvoUserModles();
        merged = dictionary;
    } else {
        merged = readUserInfo();
        for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
            merged.insert(it.key(), it.value());
    }
    for (auto it = merged.begin(); it != merged.end();) {
        if (platform::isAbsentOrEmpty(it.value()))
            it = merged.erase(it);
        else
            ++it;
    }
    writeUserInfo(merged);
    // The dictionary itself reaches the record, empty texts and nulls included.
    user.setValuesForKeysWithDictionary(dictionary);
}

void KuvoGlobal::clearUserInfo() {
    const QVariantMap cleared{{QStringLiteral("token"), QStringLiteral("")}};
    writeUserInfo(cleared);
    KuvoUserModles::sharedUseInfo().setValuesForKeysWithDictionary(cleared);
}

void KuvoGlobal::restoreUserInfo() {
    if (!QFile::exists(getPath(kUserInfoFile)))
        return;
    KuvoUserModles::sharedUseInfo().setValuesForKeysWithDictionary(readUserInfo());
}

qreal KuvoGlobal::labelHeight(const QString& text, qreal fontSize, qreal width) {
    QFont font;
    font.setPixelSize(qMax(1, qRound(fontSize)));
    return kuvo::wrappedTextHeight(text, font, width, 9999);
}
