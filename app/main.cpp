#include "AppDelegate.h"
#include "QXIMClientService.h"
#include "Services.h"
#include "Style.h"
#include "Window.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // The web view's engine is loaded on first use, after the application exists; it can only
    // share its drawing contexts when asked before.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName("kuvo");
    // A real run hands outside addresses (the store, a browser) to the desktop; tests never do.
    platform::Application::setOpensURLsOnDesktop(true);
    platform::Fonts::applyDefault();
    registerScreenSets();
    // The messaging kit talks to the servers through the client library (tests keep
    // the stand-in).
    QXIMClientService::installPlatform();
    QXIM::setService(std::make_shared<QXIMClientService>());
    try {
        AppDelegate::shared()->didFinishLaunching();
        QXIMClientService::watchLifecycle(AppDelegate::shared()->window());
    } catch (const LaunchError& error) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(error.name), qPrintable(error.reason));
        return 1;
    }
    const int status = application.exec();
    AppDelegate::shared()->closeWindow();
    return status;
}
