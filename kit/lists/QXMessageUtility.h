#pragma once

#include "QXMessageContent.h"

#include <QString>
#include <memory>
#include <optional>

// The one-line summaries of contents (lists, local notifications, notification cells), and
// which received contents count as important. Both compare exact types: a type derived from
// a listed one does not match. They keep no state and run on the caller's thread.
class QXMessageUtility {
public:
    // Nothing for an unknown type or no content. A discussion notification asks the app's
    // user-info provider for names; only answers given before the call returns are used (a
    // later answer is dropped). An unresolved name shows the user id.
    static std::optional<QString>
    localizedDescription(const std::shared_ptr<QXMessageContent>& content);
    static bool isImpTheMessage(const std::shared_ptr<QXMessageContent>& content);
};
