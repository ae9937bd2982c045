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
    // The main bundle's resource path: the folder of the running program, where the build
    // puts the shipped folders ("Qexon.bundle"). Tests may point it elsewhere (empty: back).
    static QString resourcePath();
    static void setResourcePath(const QString& path);
};

} // namespace platform
