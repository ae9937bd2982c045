#include "Module.h"
#include "MultimediaDevices.h"

#include <atomic>

namespace platform::multimedia {

namespace {

std::atomic<bool> moduleLoaded{false};

} // namespace

Devices* devices() {
    static Devices* const made = []() -> Devices* {
        const ModuleEntry entry =
            resolveModule(QStringLiteral(KUVO_MULTIMEDIA_MODULE_NAME),
                          QStringLiteral(KUVO_MULTIMEDIA_MODULE_PATH), kCreateDevicesSymbol);
        if (!entry.function) {
            qWarning("multimedia: %s", qPrintable(entry.error));
            return nullptr;
        }
        moduleLoaded = true;
        return reinterpret_cast<CreateDevices>(entry.function)();
    }();
    return made;
}

bool loaded() {
    return moduleLoaded;
}

} // namespace platform::multimedia
