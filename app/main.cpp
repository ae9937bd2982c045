#include "AppDelegate.h"
#include "Style.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("kuvo");
    platform::Fonts::applyDefault();
    registerScreenSets();
    try {
        AppDelegate::shared()->didFinishLaunching();
    } catch (const LaunchError& error) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(error.name), qPrintable(error.reason));
        return 1;
    }
    const int status = application.exec();
    AppDelegate::shared()->closeWindow();
    return status;
}
