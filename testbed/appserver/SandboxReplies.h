#pragma once
// Helpers the sandbox's endpoint files share: a form field of a request, and a refusal in the
// app server's envelope.

#include "FakeAppServer.h"

#include <QString>

namespace testbed {

inline QString field(const RecordedRequest& request, const char* key) {
    return request.form.value(QLatin1String(key)).toString();
}

// A refusal carrying its message under both keys the client reads.
inline Reply refused(int code, const QString& message) {
    return Reply::envelope(code, {}, {{"error_msg", message}, {"errors", message}});
}

} // namespace testbed
