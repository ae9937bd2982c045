#include "Allocator.h"
#include "AppDelegate.h"
#include "AudioRecorder.h"
#include "Dispatch.h"
#include "HttpTransport.h"
#include "Lifecycle.h"
#include "PhotoAlbum.h"
#include "QXIM.h"
#include "Services.h"
#include "Style.h"
#include "TileSource.h"
#include "WebView.h"
#include "Window.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // A close that comes while the app starts waits until the app can end in order.
    platform::Lifecycle::holdTerminationSignals();
    // First, while this is the only thread: the environment the web engine reads.
    platform::web::prepareEngineEnvironment();
    platform::configureAllocator();
    platform::configureEventLoop();
    platform::Fonts::loadConfigurationEarly();
    // The web view's engine is loaded on first use, after the application exists; it can only
    // share its drawing contexts when asked before.
    // Qt Multimedia's FFmpeg backend decodes the MP3 ring tones; the default GStreamer one
    // may lack the plugins. The environment may still choose another.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName("kuvo");
    // A real run hands outside addresses (the store, a browser) to the desktop; tests never do.
    platform::Application::setOpensURLsOnDesktop(true);
    platform::Fonts::applyDefault();
    registerScreenSets();
    // make run sets each client's place in a row of windows ("index/count"), so a second
    // client (PEER=1) opens beside the first instead of over it.
    const QStringList place = qEnvironmentVariable("KUVO_WINDOW_PLACE").split(u'/');
    if (place.size() == 2)
        platform::Window::setRowPlacement(place[0].toInt(), place[1].toInt());
    platform::PhotoAlbum::showSavedPhotosInPicker();
    // The messaging client library runs on the app's main queue, Documents and lifecycle.
    QXIM::installClientPlatform();
    platform::AudioRecorder::useToneWithoutInput([] {
        std::fprintf(stderr, "kuvo: no audio input here; voice notes record a tone instead\n");
    });
    try {
        AppDelegate::shared()->didFinishLaunching();
        platform::Lifecycle::watch(AppDelegate::shared()->window());
        platform::Lifecycle::endOnTerminationSignal();
    } catch (const LaunchError& error) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(error.name), qPrintable(error.reason));
        return 1;
    }
    const int status = application.exec();
    // The app first: its screens leave as the user leaves them, then messaging ends, then
    // the window closes.
    AppDelegate::shared()->willTerminate();
    // Requests still out end unanswered and the network threads stop while the application
    // exists; what they let go of, and anything still queued, goes before it.
    platform::HttpTransport::shutDown();
    // Decodes under way stop at their next read and what waits never starts, so the exit
    // waits for no picture and nothing in the background outlives the application.
    platform::BackgroundQueue::shutDown();
    // The map's tile writer finishes the write under way; those not begun are dropped.
    platform::TileSource::waitForCacheWrites();
    platform::MainQueue::discardPending();
    return status;
}
