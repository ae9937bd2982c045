#pragma once

#include "Records.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Button;
class ViewController;
} // namespace platform

// The app's process-wide state and the small class operations many screens share.
// Main thread only, but for the name cache.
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
    // The name cache: chat partners' names and avatars as the server's name replies gave
    // them, in order, never emptied nor rid of duplicates. Read and appended under one lock
    // from any thread (the kit asks for names on its messaging threads).
    // The first and the last record whose "user_id" has the id's text form.
    static std::optional<SimpleUserInfoModel> firstCachedUser(const QString& userId);
    static std::optional<SimpleUserInfoModel> lastCachedUser(const QString& userId);
    static void appendCachedUsers(const QList<SimpleUserInfoModel>& users);
    // Test hook: runs inside every look-up of the name cache while the look-up holds the
    // cache, before it reads; empty for none.
    static void setNameCacheProbe(std::function<void()> probe);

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

    // ---- Screens (KuvoGlobalScreens.cpp) ----

    // A new instance of the screen with that identifier in the named screen set.
    static std::shared_ptr<platform::ViewController>
    obtainVcFromStoryBoard(const QString& storyBoard, const QString& identifier);
    // Styles every navigation bar and gives the screen the standard title view: a label of
    // 20 points per character, white "STHeitiSC-Medium" 17, centred. Callers pass no
    // button, images or action.
    static void setNavItemWithVc(platform::ViewController* vc, bool isButton,
                                 const QStringList& images, std::function<void()> selector,
                                 const QString& title);
    // The verification-code countdown on the button: "%d秒" from the given seconds down to 1,
    // one a second, the button not usable meanwhile; then "获取验证码" and usable again.
    // The countdown lets go of a button that is gone.
    static void getVerificationCodeWithBtn(platform::Button* button, int seconds);
    // Slide the tab bar shell's custom bar in or out for a screen inside the shell.
    static void showTabBarOfVc(platform::ViewController* vc);
    static void hiddenTabBarOfVc(platform::ViewController* vc);

private:
    KuvoGlobal() = default;
};
