/*
 * Tries the candidate paths in order and returns the first function found, with the path of its
 * library. Failing that, the entry has a null function and an error text.
 */
#include "Module.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

namespace platform {

ModuleEntry resolveModule(const QString& fileName, const QString& buildPath, const char* symbol) {
    ModuleEntry entry;
    QStringList candidates;
    // Before the application exists there is no program folder to ask for.
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + u'/' + fileName;
    if (!buildPath.isEmpty())
        candidates << buildPath;
    QStringList errors;
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        QLibrary library(path);
        // Keeps the library in memory even if an unload is asked for, so the function pointer
        // stays valid.
        library.setLoadHints(QLibrary::PreventUnloadHint);
        if (void* function = reinterpret_cast<void*>(library.resolve(symbol))) {
            entry.function = function;
            entry.path = path;
            return entry;
        }
        errors << library.errorString();
    }
    // The tried paths are listed only if none of the files existed; otherwise the loader's own
    // messages are joined.
    entry.error = errors.isEmpty() ? fileName + QStringLiteral(" was not found: ") +
                                         candidates.join(QStringLiteral(", "))
                                   : errors.join(QStringLiteral("; "));
    return entry;
}

} // namespace platform
