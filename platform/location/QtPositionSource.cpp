/*
 * Connects the LocationSource interface to a backend that a separately loaded module creates. The
 * first start resolves the module and makes the backend; later starts and stops are passed on to
 * it. Fixes and errors come back through two callbacks into deliver() and `failed`.
 */
#include "QtPositionSource.h"

#include "Module.h"
#include "PositionBackend.h"

#include <atomic>

namespace platform {

namespace {

// Kept apart from the static entry below so that moduleLoaded() can answer without causing a load.
std::atomic<bool> loaded{false};

positioning::CreatePositionBackend createBackend(QString* error) {
    // Resolved once per process, and a failure is remembered as well: later sources get the same
    // entry and error.
    static const ModuleEntry entry = [] {
        ModuleEntry found = resolveModule(QStringLiteral(KUVO_POSITIONING_MODULE_NAME),
                                          QStringLiteral(KUVO_POSITIONING_MODULE_PATH),
                                          positioning::kCreatePositionBackendSymbol);
        loaded = found.function != nullptr;
        return found;
    }();
    *error = entry.error;
    return reinterpret_cast<positioning::CreatePositionBackend>(entry.function);
}

} // namespace

QtPositionSource::QtPositionSource(QObject* parent) : LocationSource(parent) {}

QtPositionSource::~QtPositionSource() = default;

bool QtPositionSource::moduleLoaded() {
    return loaded;
}

void QtPositionSource::startUpdatingLocation() {
    if (m_updating)
        return;
    m_updating = true;
    if (!m_tried) {
        // One attempt per source: after a failure, stopping and starting again does not look for a
        // backend anew.
        m_tried = true;
        QString error;
        if (positioning::CreatePositionBackend create = createBackend(&error)) {
            // The backend is this source's own and goes with it: the events never outlive it.
            positioning::PositionEvents events;
            events.fix = [this](const LocationFix& fix) { deliver(fix); };
            events.failed = [this](const QString& reason) { emit failed(reason); };
            m_backend.reset(create(std::move(events)));
        } else {
            qWarning("location: %s", qPrintable(error));
        }
    }
    if (!m_backend) {
        // m_updating stays true, so `failed` is not repeated until a stop and another start.
        emit failed(QStringLiteral("no positioning source on this machine"));
        return;
    }
    m_backend->startUpdates();
}

void QtPositionSource::stopUpdatingLocation() {
    if (!m_updating)
        return;
    m_updating = false;
    if (m_backend)
        m_backend->stopUpdates();
}

} // namespace platform
