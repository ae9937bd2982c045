#include "LocalNotifications.h"

#include "Dispatch.h"
#include "Log.h"
#include "Timing.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <mutex>

namespace platform {

namespace {

struct Scheduled {
    quint64 id;
    LocalNotification notification;
};

std::mutex listLock; // the scheduled list, the fired record and the id counter
std::vector<Scheduled> scheduledList;
std::vector<LocalNotification> firedList;
quint64 nextId = 1;
int cancels = 0;

bool sameNotification(const LocalNotification& a, const LocalNotification& b) {
    return a.alertBody == b.alertBody && a.fireDate == b.fireDate && a.userInfo == b.userInfo;
}

void show(const LocalNotification& notification) {
    static QSystemTrayIcon* tray = nullptr;
    if (QSystemTrayIcon::isSystemTrayAvailable() && qobject_cast<QApplication*>(qApp)) {
        if (!tray) {
            tray = new QSystemTrayIcon(qApp->windowIcon(), qApp);
            tray->show();
        }
        tray->showMessage(notification.alertAction, notification.alertBody);
        return;
    }
    Log::line(QStringLiteral("local notification: ") + notification.alertBody);
}

// On the main thread, at the fire date: shown when it is still scheduled.
void fire(quint64 id) {
    std::optional<LocalNotification> due;
    {
        std::lock_guard hold(listLock);
        for (auto it = scheduledList.begin(); it != scheduledList.end(); ++it) {
            if (it->id == id) {
                due = it->notification;
                scheduledList.erase(it);
                firedList.push_back(*due);
                break;
            }
        }
    }
    if (due)
        show(*due);
}

} // namespace

void LocalNotifications::schedule(const LocalNotification& notification) {
    quint64 id;
    {
        std::lock_guard hold(listLock);
        id = nextId++;
        scheduledList.push_back({id, notification});
    }
    const QDateTime fireDate = notification.fireDate;
    MainQueue::async([id, fireDate] {
        const qint64 wait = fireDate.isValid() ? Clock::now().msecsTo(fireDate) : 0;
        Timers::after(qApp, int(std::clamp<qint64>(wait, 0, 365LL * 24 * 3600 * 1000)),
                      [id] { fire(id); });
    });
}

void LocalNotifications::cancel(const LocalNotification& notification) {
    std::lock_guard hold(listLock);
    ++cancels;
    for (auto it = scheduledList.begin(); it != scheduledList.end(); ++it) {
        if (sameNotification(it->notification, notification)) {
            scheduledList.erase(it);
            return;
        }
    }
}

int LocalNotifications::cancelIf(const std::function<bool(const LocalNotification&)>& which) {
    std::lock_guard hold(listLock);
    ++cancels;
    const auto before = scheduledList.size();
    std::erase_if(scheduledList, [&](const Scheduled& s) { return which(s.notification); });
    return int(before - scheduledList.size());
}

std::vector<LocalNotification> LocalNotifications::scheduled() {
    std::lock_guard hold(listLock);
    std::vector<LocalNotification> all;
    for (const auto& s : scheduledList)
        all.push_back(s.notification);
    return all;
}

int LocalNotifications::cancelRequests() {
    std::lock_guard hold(listLock);
    return cancels;
}

std::vector<LocalNotification> LocalNotifications::fired() {
    std::lock_guard hold(listLock);
    return firedList;
}

void LocalNotifications::reset() {
    std::lock_guard hold(listLock);
    scheduledList.clear();
    firedList.clear();
    cancels = 0;
}

} // namespace platform
