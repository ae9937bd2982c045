/*
 * Creates folders and files with owner-only modes and repairs the mode of those already there. The
 * stream opener and the atomic writer both get their descriptor from OpenPrivateFile, so the mode
 * is enforced in one place. Failures come back as false, -1 or null.
 */
#include "QxPrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

bool MakePrivateFolder(const std::string& path) {
    if (path.empty())
        return false;
    // Every prefix ending before a "/" (and the whole path) in turn, from the top.
    for (size_t end = 1; end <= path.size(); ++end) {
        // For "/a/b" the prefixes tried are "/a" and "/a/b"; a prefix ending in "/" (a doubled or
        // trailing slash) is skipped below.
        if (end < path.size() && path[end] != '/')
            continue;
        std::string part = path.substr(0, end);
        if (part.empty() || part.back() == '/')
            continue;
        if (mkdir(part.c_str(), kPrivateFolderMode) == 0) {
            // mkdir applies the umask; the mode is set again without it.
            chmod(part.c_str(), kPrivateFolderMode);
            continue;
        }
        // EEXIST is also given for a plain file of that name; the stat after the loop rejects one
        // at the path itself.
        if (errno != EEXIST)
            return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 07777) != kPrivateFolderMode)
        return chmod(path.c_str(), kPrivateFolderMode) == 0;
    return true;
}

int OpenPrivateFile(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0)
        return -1;
    // The mode given to open counts only at creation and is cut by the umask, hence this second
    // step.
    if (fchmod(fd, kPrivateFileMode) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

FILE* OpenPrivateStream(const std::string& path, const char* mode) {
    if (mode == nullptr)
        return nullptr;
    int flags;
    switch (mode[0]) {
    case 'w':
        // fdopen does not truncate, so "w" has to do it here.
        flags = O_TRUNC;
        break;
    case 'a':
        flags = O_APPEND;
        break;
    case 'r':
        flags = 0;
        break;
    default:
        return nullptr;
    }
    flags |= std::strchr(mode, '+') ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    int fd = OpenPrivateFile(path, flags);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, mode);
    if (file == nullptr)
        close(fd);
    return file;
}

bool WritePrivateFileAtomically(const std::string& path, const void* bytes, size_t length) {
    std::string temporary = path + ".part";
    int fd = OpenPrivateFile(temporary, O_WRONLY | O_TRUNC);
    if (fd < 0)
        return false;
    const auto* p = static_cast<const char*>(bytes);
    bool ok = true;
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    // close runs first in the expression, so the descriptor is released even after a failed write,
    // and an error reported only at close still prevents the rename.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool MakePrivate(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    unsigned mode = S_ISDIR(st.st_mode) ? kPrivateFolderMode : kPrivateFileMode;
    return (st.st_mode & 07777) == mode || chmod(path.c_str(), mode) == 0;
}

} // namespace qx
