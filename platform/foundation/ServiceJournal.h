#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace platform {

// One record, in call order, of what the stand-ins for outside services were asked
// (share clients, analytics, notifications, the icon badge, the map key, the messaging
// kit), so a test can check an order between services, not only within one. Each
// stand-in keeps its own record as well.
class ServiceJournal {
public:
    // From any thread.
    static void record(const QString& entry);
    static QStringList entries();
    // Called with each entry right after it is recorded, on the recording thread and
    // without the journal's lock held: a test looks at other state there.
    static void setObserver(std::function<void(const QString& entry)> observer);
    // Empties the record and drops the observer.
    static void reset();
};

} // namespace platform
