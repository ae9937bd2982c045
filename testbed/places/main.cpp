// kuvo-placefake: the place, route and tile fake on its own, for `make run` and trying by hand.
#include "PlaceFakeServer.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    // Tiles are drawn with QPainter text: a GUI application, on the offscreen platform unless
    // told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName("kuvo-placefake");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Loopback fake of the map services: Nominatim search and reverse, OSRM route, XYZ tiles.");
    parser.addHelpOption();
    const QCommandLineOption portOption("port", "Port on 127.0.0.1 (0 picks a free one).", "port",
                                        "0");
    const QCommandLineOption gapsOption("gaps", "Leave small gaps between the steps of a route.");
    const QCommandLineOption failOption(
        "fail",
        "Make a service fail: <service>=<mode>, service one of search, reverse, route, tiles, all; "
        "mode one of none, silence, late, 500, 429, notjson, empty. May be repeated.",
        "service=mode");
    const QCommandLineOption lateOption("late-ms", "Delay of the late mode in ms.", "ms", "3000");
    parser.addOptions({portOption, gapsOption, failOption, lateOption});
    parser.process(app);

    QTextStream err(stderr);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        err << "kuvo-placefake: bad --port " << parser.value(portOption) << Qt::endl;
        return 2;
    }
    const int lateMs = parser.value(lateOption).toInt(&ok);
    if (!ok || lateMs < 0) {
        err << "kuvo-placefake: bad --late-ms " << parser.value(lateOption) << Qt::endl;
        return 2;
    }

    testbed::PlaceFakeServer server;
    server.setGapMode(parser.isSet(gapsOption));
    server.setLateDelay(lateMs);
    for (const QString& spec : parser.values(failOption)) {
        const QString service = spec.section('=', 0, 0), mode = spec.section('=', 1);
        testbed::PlaceFakeServer::Failure failure;
        testbed::PlaceFakeServer::Service which;
        if (!testbed::PlaceFakeServer::failureFromName(mode, &failure) ||
            (service != "all" && !testbed::PlaceFakeServer::serviceFromName(service, &which))) {
            err << "kuvo-placefake: bad --fail " << spec << Qt::endl;
            return 2;
        }
        if (service == "all")
            server.setFailureForAll(failure);
        else
            server.setFailure(which, failure);
    }
    if (!server.start(quint16(port))) {
        err << "kuvo-placefake: cannot listen on 127.0.0.1:" << port << Qt::endl;
        return 1;
    }
    QTextStream out(stdout);
    // Every position fix of the client asks for its address (about one a second while the
    // demo track plays): those requests would bury the rest, so only the first is printed.
    bool reverseShown = false;
    QObject::connect(&server, &testbed::PlaceFakeServer::requestRecorded,
                     [&out, &reverseShown](const testbed::PlaceRequest& request) {
                         if (request.path == QLatin1String("reverse")) {
                             if (reverseShown)
                                 return;
                             reverseShown = true;
                             out << "GET reverse (each position fix asks again; not printed)"
                                 << Qt::endl;
                             return;
                         }
                         out << "GET " << request.path << Qt::endl;
                     });
    // "listening on" last: whoever waits for it finds the tile address already there.
    out << "tiles at " << server.tileTemplate() << Qt::endl;
    out << "listening on " << server.baseUrl().toString() << Qt::endl;
    return app.exec();
}
