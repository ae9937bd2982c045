#pragma once
// Helpers the sandbox's endpoint files share: a form field of a request, a refusal in the
// app server's envelope, and the ids of a list field.

#include "FakeAppServer.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace testbed {

inline QString field(const RecordedRequest& request, const char* key) {
    return request.form.value(QLatin1String(key)).toString();
}

// A refusal carrying its message under both keys the client reads.
inline Reply refused(int code, const QString& message) {
    return Reply::envelope(code, {}, {{"error_msg", message}, {"errors", message}});
}

// The ids of a field sent as a list ("key[]"), a dictionary or one text.
inline QStringList idsOf(const QVariant& value) {
    QStringList ids;
    if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& id : value.toList())
            ids << id.toString();
    } else if (value.typeId() == QMetaType::QVariantMap) {
        for (const QVariant& id : value.toMap())
            ids << id.toString();
    } else if (!value.toString().isEmpty()) {
        ids << value.toString();
    }
    return ids;
}

} // namespace testbed
