/*
 * Holds the process's current user behind a lock and creates files and folders in the Documents
 * directory. Both managers are built at first use and shared from then on.
 */
#include "QXSettingManager.h"
#include "QXUserManager.h"
#include "QXUtilities.h"
#include "QxPrivateFiles.h"

#include <fcntl.h>
#include <fstream>
#include <system_error>
#include <unistd.h>

QXUserManager& QXUserManager::shareMainUser() {
    static QXUserManager manager;
    return manager;
}

// The caller gets shared ownership, so its user survives a later setMainUser.
std::shared_ptr<QXUserInfo> QXUserManager::mainUser() const {
    std::lock_guard lock(mainUserLock_);
    return mainUser_;
}

void QXUserManager::setMainUser(std::shared_ptr<QXUserInfo> user) {
    std::lock_guard lock(mainUserLock_);
    mainUser_ = std::move(user);
}

QXSettingManager& QXSettingManager::shareSettingManager() {
    // The Documents directory as the application bound it (under KUVO_HOME in tests).
    static QXSettingManager manager(QXUtilities::applicationDocumentsDirectory());
    return manager;
}

void QXSettingManager::createSettingFile() const {
    std::error_code ec;
    std::filesystem::path path = documents_ / "setting";
    // The result is dropped, so a failed creation goes unreported.
    if (!std::filesystem::exists(path, ec))
        checkFileExistAndCreate(path);
}

bool QXSettingManager::checkFileExistAndCreate(const std::filesystem::path& path) const {
    std::error_code ec;
    // The error_code overloads do not throw; an error reads as false and the next step is tried.
    if (std::filesystem::is_regular_file(path, ec))
        return true;
    if (std::filesystem::exists(path, ec))
        return false; // a directory or another object holds the name
    int fd = qx::OpenPrivateFile(path.string(), O_WRONLY | O_APPEND);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The name must be relative, since joining an absolute path discards documents_.
bool QXSettingManager::createDirectoryWithName(const std::string& name) const {
    return qx::MakePrivateFolder((documents_ / name).string());
}
