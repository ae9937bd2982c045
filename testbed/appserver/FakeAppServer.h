#pragma once

// A loopback stand-in for the car-pooling app server.
//
// Tests start it in-process on 127.0.0.1 and an ephemeral port, script what each path answers,
// and read back every request as it arrived on the wire: headers in order with empty values
// kept, the raw body, the decoded form or multipart body, and whether the "sign" header matched
// the server's own computation of the signature.
//
// A scripted reply can be an HTTP answer (a JSON envelope, any status, any content type, any
// body), raw bytes written as they are, silence, or a TCP reset, each optionally late.
//
// Note on replies that break the connection (raw bytes, reset, silence): Qt's HTTP client
// resends a request when the connection closes before an answer starts, so such a reply scripted
// once may be followed by the same request again, which then gets the default or the fallback.
// Use setDefault() for these modes when the client should see the breakage every time.

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace testbed {

struct FilePart {
    QString field;
    QString fileName;
    QString mimeType;
    QByteArray data;
};

struct RecordedRequest {
    QByteArray method;                               // "POST"
    QString path;                                    // without the leading "/", e.g. "user/login"
    QList<QPair<QByteArray, QByteArray>> headers;    // as received, in order, empty values kept
    bool hasHeader(const QByteArray& name) const;    // case-insensitive
    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    QByteArray contentType;                          // the Content-Type header
    QByteArray body;                                 // raw body bytes
    // Decoded urlencoded or multipart fields: "key[]" pairs folded back into a QVariantList
    // (order kept), "key[sub]" into a nested QVariantMap, plain keys into QString values.
    QVariantMap form;
    QList<QPair<QString, QString>> formPairs; // the decoded pairs in wire order, before folding
    QList<FilePart> files;                    // multipart parts that carry a filename
    bool signPresent = false;
    bool signMatched = false; // "sign" header equals expectedSign
    QByteArray expectedSign;  // the server's own computation over `form`
};

class Reply {
public:
    enum class Mode { Http, Raw, Silence, Reset };

    // An empty 200 answer labelled "application/json".
    Reply() = default;

    // JSON {"result_code":code,"info":info,...extra}; "info" left out when invalid. Keys of
    // `extra` override the first two, so {"result_code":"200"} gives the code as text.
    static Reply envelope(int resultCode, const QVariant& info = {}, const QVariantMap& extra = {});
    // Any body with any status; an empty content type leaves the header out.
    static Reply json(const QByteArray& body, int status = 200,
                      const QByteArray& contentType = "application/json");
    // Written to the socket as is (a whole HTTP response or garbage), then the connection closes.
    static Reply raw(const QByteArray& bytes);
    // Never answers and keeps the connection open.
    static Reply silence();
    // Closes the connection with a TCP reset (SO_LINGER 0).
    static Reply reset();

    // Answers late: waits `ms` before answering (or before resetting).
    Reply& after(int ms);
    // Answers only when the test releases it (FakeAppServer::releaseHeld): replies that must
    // come in a given order, whatever the load of the machine.
    Reply& held();
    bool isHeld() const { return m_held; }

    Mode mode() const { return m_mode; }
    int delayMs() const { return m_delayMs; }
    int status() const { return m_status; }
    QByteArray body() const { return m_body; }
    // The bytes written to the socket: the whole HTTP response, or the raw bytes.
    QByteArray bytes() const;

private:
    Mode m_mode = Mode::Http;
    int m_status = 200;
    QByteArray m_contentType = "application/json";
    QByteArray m_body;
    int m_delayMs = 0;
    bool m_held = false;
    friend class FakeAppServer; // releases a held reply
};

class FakeAppServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit FakeAppServer(QObject* parent = nullptr);
    ~FakeAppServer() override;

    // Listens on 127.0.0.1; port 0 picks an ephemeral one. Only the first call listens.
    bool start(quint16 port = 0);
    quint16 port() const;
    QUrl baseUrl() const; // "http://127.0.0.1:<port>/"

    void script(const QString& path, const Reply& reply); // used by the next request, once
    // Used when the queue is empty, before a handler of the path.
    void setDefault(const QString& path, const Reply& reply);
    void setFallback(const Reply& reply); // any path with nothing scripted; 404 {"result_code":404}
    // Computes the answer of a path from the request, when nothing is queued for it.
    using Handler = std::function<Reply(const RecordedRequest& request)>;
    void setHandler(const QString& path, Handler handler);
    // The next answer to the path is held, whatever gives it (a script, a default or the
    // sandbox's handler), until releaseHeld: a test looks at the screen before the reply.
    void holdNext(const QString& path) { m_holdNext.insert(path); }

    QList<RecordedRequest> requests() const;
    RecordedRequest lastRequest() const;
    void clearRequests();
    // Spins the event loop until `count` requests are recorded; false on time-out.
    bool waitForRequests(int count, int timeoutMs);
    // The held replies waiting for their release, and their release, oldest first.
    int heldCount() const { return int(m_held.size()); }
    void releaseHeld();

signals:
    void requestRecorded(const testbed::RecordedRequest& request);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Reply takeReply(const RecordedRequest& request);
    Reply computeReply(const RecordedRequest& request);
    RecordedRequest record(const QHttpServerRequest& request);
    void answer(QTcpSocket* socket, const Reply& reply);

    QTcpServer* m_tcp = nullptr;
    QHash<QString, QQueue<Reply>> m_scripted;
    QHash<QString, Reply> m_defaults;
    QHash<QString, Handler> m_handlers;
    QSet<QString> m_holdNext;
    Reply m_fallback;
    QList<RecordedRequest> m_requests;
    QList<QPair<QPointer<QTcpSocket>, Reply>> m_held;
};

} // namespace testbed

Q_DECLARE_METATYPE(testbed::RecordedRequest)
