#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// One local notification as the app schedules it. The fields are copied when scheduled,
// so the app may reuse one object for every posting.
struct LocalNotification {
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    // A calendar unit. Kept as given; nothing is repeated (the app asks only for the era, 2,
    // which does not repeat).
    int repeatInterval = 0;
    QString alertAction;
    QString alertBody;
    QDateTime fireDate;
    QString soundName;
    QVariantMap userInfo;
};

// The default notification sound's name.
inline const QString kLocalNotificationDefaultSoundName =
    QStringLiteral("UILocalNotificationDefaultSoundName");

// The application's scheduled local notifications. Any thread may schedule, cancel and list
// (one lock guards the list). At its fire date, on the layer's clock (platform::Clock and the
// manual timers of tests), a notification is shown as a tray message when the desktop has a
// tray, else as the log line "local notification: <body>"; then it leaves the list.
class LocalNotifications {
public:
    static void schedule(const LocalNotification& notification);
    // Cancels the first scheduled notification equal in body, fire date and user info.
    static void cancel(const LocalNotification& notification);
    // Cancels every scheduled notification the predicate accepts; answers how many.
    static int cancelIf(const std::function<bool(const LocalNotification&)>& which);
    static std::vector<LocalNotification> scheduled();

    // Test support: every notification shown so far, and a reset of the list and record.
    static std::vector<LocalNotification> fired();
    // How many cancel and cancelIf calls were made.
    static int cancelRequests();
    static void reset();
};

} // namespace platform
