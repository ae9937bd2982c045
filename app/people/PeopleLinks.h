#pragma once
// What the people screens hand to the screens they open; those screens implement these.

#include "Records.h"

// A page that shows any user (credit, honours): it takes the user's record before it shows.
class UserReceiver {
public:
    virtual ~UserReceiver() = default;
    virtual void setUser(const KuvoUserModles& user) = 0;
};
