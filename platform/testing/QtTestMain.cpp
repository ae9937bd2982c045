#include "Dispatch.h"
#include "HttpTransport.h"
#include "WebView.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // First, while this is the only thread, as the client's main does: the environment the
    // web engine reads.
    platform::web::prepareEngineEnvironment();
    // Tests never open a window on a real display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's default event loop, not the client's (platform::configureEventLoop): many screen
    // tests look at a screen between a tap and the server's reply without holding the reply,
    // and on the client's loop the reply can be handled within the tap. The loop's own
    // behaviour is tested in a child process that runs on it.
    // The web engine shares its GL contexts with the application's; it must be said first.
    // Qt Multimedia's FFmpeg backend decodes the MP3 ring tones; the default GStreamer one
    // may lack the plugins. The environment may still choose another.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName("kuvo-tests");
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Ends as the client's main does. No network thread may outlive the application, nor
    // deliver an event after it; then what is still queued (a closure may hold the last
    // reference to a screen) is let go of while the application exists. Background work ends
    // there too, a decode at its next read.
    platform::HttpTransport::shutDown();
    platform::BackgroundQueue::shutDown();
    platform::MainQueue::discardPending();
    return status;
}
