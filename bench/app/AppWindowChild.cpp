// The client's start-up for the bench: the same calls as the client's main(), with the
// first frame and idle memory reported to the bench that started it.
#include "Allocator.h"
#include "AppDelegate.h"
#include "Dispatch.h"
#include "StartupProbe.h"
#include "Style.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    startup_probe::mark("main");
    platform::configureAllocator();
    platform::configureEventLoop();
    platform::Fonts::loadConfigurationEarly();
    QApplication application(argc, argv);
    QApplication::setApplicationName("kuvo");
    startup_probe::mark("application");
    startup_probe::FirstFrame::install();
    platform::Fonts::applyDefault();
    startup_probe::mark("fonts");
    registerScreenSets();
    startup_probe::mark("screens");
    try {
        AppDelegate::shared()->didFinishLaunching();
    } catch (const LaunchError& error) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(error.name), qPrintable(error.reason));
        return 1;
    }
    startup_probe::mark("launched");
    const int status = application.exec();
    AppDelegate::shared()->closeWindow();
    return status;
}
