#pragma once

#include "Records.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

// The app's process-wide state and the small class operations many screens share.
// Main thread only.
class KuvoGlobal {
public:
    static KuvoGlobal& sharedKuvo();

    // Last position fix as "%f" texts; null until the first fix.
    QString kuvoLat;
    QString kuvoLng;
    // City code, formatted address and home-town id of the last reverse geocoding.
    QString city;
    QString address;
    QString hometownId;
    // The current user's album photos.
    QList<ImgModel> imgModelArr;
    // Chat partners' names and avatars; absent until first set.
    std::optional<QList<SimpleUserInfoModel>> simpleUserModelArr;

    // The Documents directory joined with the file name.
    static QString getPath(const QString& fileName);

    // Merges the dictionary into the "UserInfo" file and applies it to the current user.
    static void saveUserInfo(const QVariantMap& dictionary);
    // Reduces the file and the current user's token to an empty login.
    static void clearUserInfo();
    // The dictionary the "UserInfo" file holds; empty when there is none or it is unreadable.
    static QVariantMap readUserInfo();
    // Launch: applies the whole file, when it exists, to the current user.
    static void restoreUserInfo();

    // Height in points of the text in the system font of that size, wrapped at word
    // boundaries within the width; at most 9999.
    static qreal labelHeight(const QString& text, qreal fontSize, qreal width);

private:
    KuvoGlobal() = default;
};
