#pragma once

#include "QXMessage.h"

#include <memory>
#include <mutex>

// Holds the current user; reads and writes of mainUser are atomic.
class QXUserManager {
public:
    static QXUserManager& shareMainUser();

    std::shared_ptr<QXUserInfo> mainUser() const;
    void setMainUser(std::shared_ptr<QXUserInfo> user);

private:
    QXUserManager() = default;
    mutable std::mutex mainUserLock_;
    std::shared_ptr<QXUserInfo> mainUser_;
};
