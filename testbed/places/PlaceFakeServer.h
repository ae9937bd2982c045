#pragma once

// A loopback stand-in for the map services: Nominatim's /search and /reverse over a gazetteer
// of 北京, OSRM's /route/v1/driving along a street grid, and XYZ tiles drawn from that grid
// (/tiles/{z}/{x}/{y}.png).
//
// Routes run from the origin to the nearest east-west street, along it to the north-south
// street nearest the destination, along that, and across to the destination. In gap mode each
// step starts a little away from where the one before ended, as real route services sometimes
// give them.
//
// Each service can be set to fail in a named way: silence, late (a right answer after a
// delay), 500, 429, a body that is not JSON, an empty body, or cut (the connection closes
// halfway through the right answer). A test can also give a service a canned reply.

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

class QTcpServer;
class QTcpSocket;

namespace testbed {

struct PlaceRequest {
    QString path; // "search", "reverse", "route/v1/driving/...", "tiles/12/3372/1552.png"
    QUrlQuery query;
    QByteArray userAgent;
};

class PlaceFakeServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    enum class Service { Search, Reverse, Route, Tiles };
    enum class Failure { None, Silence, Late, Http500, Http429, NotJson, Empty, Cut };

    explicit PlaceFakeServer(QObject* parent = nullptr);
    ~PlaceFakeServer() override;

    bool start(quint16 port = 0);
    quint16 port() const;
    QUrl baseUrl() const;         // "http://127.0.0.1:<port>/": KUVO_PLACE_URL and KUVO_ROUTE_URL
    QString tileTemplate() const; // KUVO_TILE_URL

    void setFailure(Service service, Failure failure);
    void setFailureForAll(Failure failure);
    void setLateDelay(int milliseconds) { m_lateMs = milliseconds; }
    void setGapMode(bool gaps) { m_gaps = gaps; }
    // Every request to the service gets this status and JSON body (as a real service's
    // recorded reply); an empty body with status 0 goes back to the computed answers.
    void setCannedReply(Service service, int status, const QByteArray& body);
    // Failure names as the command line takes them: none, silence, late, 500, 429, notjson,
    // empty, cut.
    static bool failureFromName(const QString& name, Failure* failure);
    static bool serviceFromName(const QString& name, Service* service);

    QList<PlaceRequest> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    bool waitForRequests(int count, int timeoutMs);

    // The answers themselves, open to tests and to the command line's checks.
    QByteArray searchAnswer(const QUrlQuery& query) const;
    QByteArray reverseAnswer(const QUrlQuery& query) const;
    // Status and body: "NoRoute" comes with 400 as OSRM gives it.
    QPair<int, QByteArray> routeAnswer(const QString& coordinates) const;
    static QImage drawTile(int z, int x, int y);

signals:
    void requestRecorded(const testbed::PlaceRequest& request);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void answer(QTcpSocket* socket, int status, const QByteArray& contentType,
                const QByteArray& body, int delayMs, bool cut = false);

    QTcpServer* m_tcp = nullptr;
    QHash<int, Failure> m_failures;
    QHash<int, QPair<int, QByteArray>> m_canned;
    int m_lateMs = 3000;
    bool m_gaps = false;
    QList<PlaceRequest> m_requests;
};

} // namespace testbed
