// Files the client writes are the user's alone: every file 0600 and every folder
// 0700, whatever the process's umask, also when an earlier run left one open.
// The stack and the client library make their folders and files through these.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace qx {

constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kPrivateFolderMode = 0700;

// Makes the folder and every missing folder above it, each 0700; an existing
// folder at `path` itself is brought back to 0700 (folders above it that were
// already there are left as they are). True when the folder is there.
bool MakePrivateFolder(const std::string& path);

// open(2) of a file the client writes: created 0600, and brought back to 0600 when
// it was there already. -1 on failure (errno set).
int OpenPrivateFile(const std::string& path, int flags);

// fopen(3) for writing ("wb", "ab", "r+b" ...) with the file made 0600; null on failure.
FILE* OpenPrivateStream(const std::string& path, const char* mode);

// Writes the bytes beside the path and renames them over it, so a reader never sees
// half a file; the file is 0600. False (and nothing left beside it) on failure.
bool WritePrivateFileAtomically(const std::string& path, const void* bytes, size_t length);

// Brings a file the client made through another library (SQLite, a decoder) to
// 0600, or a folder to 0700. False when it is missing.
bool MakePrivate(const std::string& path);

} // namespace qx
