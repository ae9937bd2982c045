#pragma once
// What a screen hands to another user's page ("Home"/"personalDetail") when it opens it.
// Screens of any layer open that page through KuvoGlobal::obtainVcFromStoryBoard and this
// interface, so they need not link the layer that owns the page.

#include "Records.h"

class UserInfoTarget {
public:
    virtual ~UserInfoTarget() = default;
    // The user whose page it is; the page loads the rest by the record's `user_id`.
    virtual void setUserInfo(const KuvoUserModles& user) = 0;
};
