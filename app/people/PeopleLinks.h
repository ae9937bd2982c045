#pragma once
// What the people screens hand to the screens they open; those screens implement these.

#include "Records.h"

#include <QString>

// A page that shows any user (credit, honours): it takes the user's record before it shows.
class UserReceiver {
public:
    virtual ~UserReceiver() = default;
    virtual void setUser(const KuvoUserModles& user) = 0;
};

namespace kuvo::people {
// "我的" on the current user's own page, else "他的" or "她的" by the user's gender, and
// "我的" for any other gender; then the subject ("信用", "荣誉").
QString ownerTitle(const KuvoUserModles& user, const QString& subject);
} // namespace kuvo::people
