// kuvo-appserver: the fake app server on its own, for trying the client by hand. With
// --sandbox it also runs the messaging server, which shares the sandbox's accounts.
#include "FakeAppServer.h"
#include "MediaTestbed.h"
#include "MessagingServer.h"
#include "MessagingSwitch.h"
#include "Sandbox.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>
#include <QVariantMap>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    // The sandbox draws the pictures it serves (avatars, car logos) with QPainter text: a GUI
    // application, on the offscreen platform unless a platform is chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName("kuvo-appserver");

    QCommandLineParser parser;
    parser.setApplicationDescription("Loopback fake of the car-pooling app server.");
    parser.addHelpOption();
    const QCommandLineOption portOption("port", "Port on 127.0.0.1 (0 picks a free one).", "port",
                                        "0");
    parser.addOption(portOption);
    const QCommandLineOption sandboxOption(
        "sandbox", "Serve the account endpoints with in-memory accounts and a demo account.");
    parser.addOption(sandboxOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    QTextStream err(stderr);
    if (!ok || port > 65535) {
        err << "kuvo-appserver: bad --port " << parser.value(portOption) << Qt::endl;
        return 2;
    }

    testbed::FakeAppServer server;
    // An unknown path is a 404, so a missing endpoint shows.
    server.setFallback(testbed::Reply::json("{\"error\":\"not found\"}", 404));
    if (!server.start(quint16(port))) {
        err << "kuvo-appserver: cannot listen on 127.0.0.1:" << port << Qt::endl;
        return 1;
    }

    QTextStream out(stdout);
    std::unique_ptr<testbed::MessagingServer> messaging;
    std::unique_ptr<testbed::MediaTestbed> media; // after the messaging server: freed first
    std::unique_ptr<testbed::Sandbox> sandbox;
    std::unique_ptr<testbed::MessagingSwitch> messagingSwitch;
    if (parser.isSet(sandboxOption)) {
        messaging = std::make_unique<testbed::MessagingServer>();
        if (messaging->QmtpPort() == 0) {
            err << "kuvo-appserver: cannot start the messaging server" << Qt::endl;
            return 1;
        }
        // Chat media and calls: the lookup reply names the file and signalling servers.
        media = std::make_unique<testbed::MediaTestbed>(*messaging);
        sandbox = std::make_unique<testbed::Sandbox>(
            server, [&out](const QString& line) { out << line << Qt::endl; }, messaging.get());
        // A check sent for review is decided a few seconds later, so every state shows.
        sandbox->setReviewDelay(testbed::Sandbox::RunReviewDelayMs);
        // The bot takes its steps of a booking a moment after the user's, as a person would.
        sandbox->setBotDelay(testbed::Sandbox::RunBotDelayMs);
        out << "demo account: phone " << testbed::Sandbox::DemoPhone << ", password "
            << testbed::Sandbox::DemoPassword << Qt::endl;
        // The account a second client uses beside the demo account's (make run PEER=1): not
        // the replier, whose answers would mix into the chat.
        out << "peer account: phone " << testbed::Sandbox::FriendPhone << ", password "
            << testbed::Sandbox::DemoPassword << Qt::endl;
        out << "messaging lookup on " << QString::fromStdString(messaging->LookupUrl()) << Qt::endl;
        // Stopping the messaging server shows how the client meets a service that hangs (a
        // send fails and is resent from its mark once the server is back); taking it down, how
        // it meets a server that restarts (dropped, it connects again by itself once the port
        // takes connections again).
        messagingSwitch = std::make_unique<testbed::MessagingSwitch>(
            *messaging, [&out](const QString& line) { out << line << Qt::endl; },
            [&sandbox] { return sandbox->rebook(); });
        if (messagingSwitch->armed())
            out << "stop the messaging server: " << testbed::MessagingSwitch::stopCommand()
                << "\ntake the messaging server down, as a restart does (connections closed, new "
                   "ones refused): "
                << testbed::MessagingSwitch::refuseCommand()
                << "\nrestart the messaging server: " << testbed::MessagingSwitch::restartCommand()
                << "\nmake 顺路小王 book a demo route again: "
                << testbed::MessagingSwitch::rebookCommand() << Qt::endl;
        // Logins arrive on the messaging thread: one whole line each, straight to stdout.
        messaging->SetLoginLog([](const std::string& userId) {
            std::printf("messaging CONNECT of user %s\n", userId.c_str());
            std::fflush(stdout);
        });
        media->files.Put(testbed::Sandbox::ReplierPictureKey,
                         testbed::Sandbox::replierPicturePng().toStdString());
        out << "replier's picture at "
            << QString::fromStdString(media->files.DownloadUrl(testbed::Sandbox::ReplierPictureKey))
            << Qt::endl;
        out << "file server on " << QString::fromStdString(media->files.HostPort())
            << ", call signalling on " << QString::fromStdString(media->signal.HostPort())
            << " (relay port " << media->signal.RelayPort() << ")" << Qt::endl;
        for (const char* phone : {testbed::Sandbox::DemoPhone, testbed::Sandbox::ReplierPhone,
                                  testbed::Sandbox::FriendPhone})
            out << "messaging token for " << phone << ": " << sandbox->messagingTokenFor(phone)
                << "\nmessaging user id for " << phone << ": "
                << testbed::Sandbox::userId(sandbox->accounts()[QLatin1String(phone)]) << Qt::endl;
    }
    QObject::connect(&server, &testbed::FakeAppServer::requestRecorded,
                     [&out](const testbed::RecordedRequest& request) {
                         const char* sign = !request.signPresent  ? "none"
                                            : request.signMatched ? "ok"
                                                                  : "MISMATCH";
                         out << request.method << ' ' << request.path << " sign=" << sign
                             << Qt::endl;
                     });
    out << "listening on " << server.baseUrl().toString() << Qt::endl;
    return app.exec();
}
