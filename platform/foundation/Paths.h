#pragma once

#include <QString>

namespace platform {

// Where the app keeps its files. The app data location is the platform's writable
// application data folder, or the folder named by the environment variable KUVO_HOME
// (tests and `make run` set it, so they never touch a real user's files).
class Paths {
public:
    static QString appDataLocation();
    // <app data location>/Documents, created when missing.
    static QString documentsDirectory();
    // The app's own cache folder, <app data location>/Caches, created when missing. Only
    // the app writes there (the image loader's disk cache among others): the user's shared
    // caches folder is never walked. The message store, the user file and the settings live
    // outside it.
    static QString cacheDirectory();
    // The app's own temporary folder, <app data location>/tmp, created when missing: two
    // clients with their own homes never write one temporary file.
    static QString temporaryDirectory();

    // Every file the app writes under its home is the user's alone (0600) and every
    // folder 0700, whatever the umask. Makes the folder and each missing folder above
    // it 0700 and brings the folder itself back to 0700; true when it is there.
    static bool makePrivateFolder(const QString& path);
    // Writes the bytes beside the path and renames them over it, 0600, making its
    // folder as makePrivateFolder does. False (and the old file kept) on failure.
    static bool writePrivateFile(const QString& path, const QByteArray& bytes);
    // The main bundle's resource path: the folder of the running program, where the build
    // puts the shipped folders ("Qexon.bundle"). Tests may point it elsewhere (empty: back).
    static QString resourcePath();
    static void setResourcePath(const QString& path);
};

} // namespace platform
