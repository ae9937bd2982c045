#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Opens one of the program's own modules (a shared library built beside it that carries a
// heavy Qt module: multimedia, positioning) and finds its entry point. The module is looked
// for next to the program first, then at the path the build put it; it is never unloaded, as
// what it makes may live as long as the program. Any thread may call; a caller loads each
// module once and keeps the answer.
struct ModuleEntry {
    void* function = nullptr; // null when no candidate could be loaded
    QString path;             // the file it came from
    QString error;            // why nothing was found
};

ModuleEntry resolveModule(const QString& fileName, const QString& buildPath, const char* symbol);

} // namespace platform
