/*
 * Answers HTTP requests on the loopback interface with a reply chosen by path, and keeps a decoded
 * record of each request. A request enters at handleRequest(): record() decodes it and checks its
 * signature, takeReply() picks the reply, the record joins m_requests and is announced by signal,
 * and answer() schedules the write. The reply is picked before the record is appended, so a
 * handler that calls requests() does not yet see the request it is answering. Held replies wait in
 * m_held until releaseHeld() hands them to answer() a second time.
 */
#include "FakeAppServer.h"

#include "WireDecoding.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>
#include <utility>

namespace testbed {

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 410:
        return "Gone";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

void resetConnection(QTcpSocket* socket) {
    // A zero linger time turns the close into a RST instead of a FIN.
    const struct linger noLinger { 1, 0 };
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                 sizeof noLinger);
    // The linger option has to be in place by now, since abort() closes the descriptor at once and
    // leaves nothing to set it on.
    socket->abort();
}

} // namespace

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The first match wins when a header is repeated. An absent header and one sent empty both give an
// empty array, so hasHeader() is needed to tell them apart.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// The code goes into the body only: envelope(404) still travels as HTTP 200. QJsonObject writes
// its keys in sorted order, so the order of the inserts decides which value wins, not where it
// appears in the text.
Reply Reply::envelope(int resultCode, const QVariant& info, const QVariantMap& extra) {
    QJsonObject object;
    object.insert("result_code", resultCode);
    if (info.isValid())
        object.insert("info", QJsonValue::fromVariant(info));
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return json(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

Reply Reply::json(const QByteArray& body, int status, const QByteArray& contentType) {
    Reply reply;
    reply.m_body = body;
    reply.m_status = status;
    reply.m_contentType = contentType;
    return reply;
}

Reply Reply::raw(const QByteArray& bytes) {
    Reply reply;
    reply.m_mode = Mode::Raw;
    reply.m_body = bytes;
    return reply;
}

Reply Reply::silence() {
    Reply reply;
    reply.m_mode = Mode::Silence;
    return reply;
}

Reply Reply::reset() {
    Reply reply;
    reply.m_mode = Mode::Reset;
    return reply;
}

Reply& Reply::after(int ms) {
    m_delayMs = ms;
    return *this;
}

Reply& Reply::held() {
    m_held = true;
    return *this;
}

QByteArray Reply::bytes() const {
    if (m_mode == Mode::Raw)
        return m_body;
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reasonPhrase(m_status) + "\r\n";
    if (!m_contentType.isEmpty())
        out += "Content-Type: " + m_contentType + "\r\n";
    // The length counts bytes, not characters: {"result_code":200} gives 19, and a Chinese
    // character in UTF-8 usually adds 3. An empty body still gets a length of 0, so the client can
    // end the answer without waiting for the connection to close.
    out += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    out += "\r\n" + m_body;
    return out;
}

FakeAppServer::FakeAppServer(QObject* parent)
    : QAbstractHttpServer(parent), m_fallback(Reply::json(R"({"result_code":404})", 404)) {
    // Lets requestRecorded carry its argument through a queued connection, which needs the type
    // registered at run time.
    qRegisterMetaType<testbed::RecordedRequest>();
}

FakeAppServer::~FakeAppServer() = default;

// A later call ignores its port and only reports whether the first one is still listening. After a
// failed listen m_tcp goes back to null, so start() can be tried again, with another port for
// example.
bool FakeAppServer::start(quint16 port) {
    if (m_tcp)
        return m_tcp->isListening();
    m_tcp = new QTcpServer(this);
    if (!m_tcp->listen(QHostAddress::LocalHost, port)) {
        delete m_tcp;
        m_tcp = nullptr;
        return false;
    }
    bind(m_tcp);
    return true;
}

quint16 FakeAppServer::port() const {
    return m_tcp ? m_tcp->serverPort() : 0;
}

QUrl FakeAppServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port()));
}

void FakeAppServer::script(const QString& path, const Reply& reply) {
    m_scripted[path].enqueue(reply);
}

void FakeAppServer::setDefault(const QString& path, const Reply& reply) {
    m_defaults.insert(path, reply);
}

void FakeAppServer::setFallback(const Reply& reply) {
    m_fallback = reply;
}

QList<RecordedRequest> FakeAppServer::requests() const {
    return m_requests;
}

RecordedRequest FakeAppServer::lastRequest() const {
    return m_requests.isEmpty() ? RecordedRequest() : m_requests.last();
}

void FakeAppServer::clearRequests() {
    m_requests.clear();
}

// The count is the total since the last clearRequests(), not the number of new requests: with 2
// already recorded, a count of 3 waits for one more. True does not mean that the reply has been
// written, because the signal comes before answer() schedules it.
bool FakeAppServer::waitForRequests(int count, int timeoutMs) {
    if (m_requests.size() >= count)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The loop is the context object, so the connection ends with it and the lambda cannot run
    // after the locals it refers to are gone.
    connect(this, &FakeAppServer::requestRecorded, &loop, [&] {
        if (m_requests.size() >= count)
            loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    return m_requests.size() >= count;
}

bool FakeAppServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const RecordedRequest recorded = record(request);
    const Reply reply = takeReply(recorded);
    // Appended before the signal is emitted, because waitForRequests() compares the size of this
    // list in its slot.
    m_requests.append(recorded);
    emit requestRecorded(recorded);
    answer(socket, reply);
    return true;
}

void FakeAppServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    // handleRequest() takes every request; this only guards against a change of that.
    answer(socket, Reply::json(R"({"result_code":500})", 500));
}

void FakeAppServer::setHandler(const QString& path, Handler handler) {
    m_handlers.insert(path, std::move(handler));
}

// The reply is computed when the request arrives, even if it is then held, so a handler's changes
// of state take effect before the client hears of them. remove() clears the mark as it tests it:
// one holdNext() holds one reply, and two calls for a path before its next request still hold only
// one.
Reply FakeAppServer::takeReply(const RecordedRequest& request) {
    Reply reply = computeReply(request);
    if (m_holdNext.remove(request.path))
        reply.held();
    return reply;
}

Reply FakeAppServer::computeReply(const RecordedRequest& request) {
    const QString& path = request.path;
    // A used-up queue stays in the hash, hence the isEmpty() test. With replies A and B scripted
    // and D as the default, four requests to the path get A, B, D and D.
    if (auto it = m_scripted.find(path); it != m_scripted.end() && !it->isEmpty())
        return it->dequeue();
    // A test's default for a path outranks the sandbox's handler of it: that is what it is
    // set for.
    if (auto it = m_defaults.constFind(path); it != m_defaults.cend())
        return *it;
    if (auto it = m_handlers.constFind(path); it != m_handlers.cend())
        return (*it)(request);
    return m_fallback;
}

RecordedRequest FakeAppServer::record(const QHttpServerRequest& request) {
    // Qt's parser keeps the headers in wire order, duplicates and empty values included (an
    // empty "TOKEN" after logout must show), which a test on a raw socket checks.
    RecordedRequest r;
    // The enumerator's name serves as the method's text: Post becomes "POST".
    r.method = QByteArray(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(
                              int(request.method())))
                   .toUpper();
    r.path = wire::pathOf(request.url().path(QUrl::FullyEncoded).toUtf8());
    r.headers = request.headers();
    r.body = request.body();
    r.contentType = r.header("Content-Type");

    const auto [mediaType, parameters] = wire::splitHeaderValue(r.contentType);
    if (mediaType == "application/x-www-form-urlencoded") {
        r.formPairs = wire::decodeUrlEncoded(r.body);
    } else if (mediaType == "multipart/form-data") {
        // The boundary stays empty if the header gives none, and the last one counts if it is
        // repeated. When decoding fails the request is still recorded, with its raw body but
        // without fields or files.
        QByteArray boundary;
        for (const auto& [name, value] : parameters)
            if (name == "boundary")
                boundary = value;
        if (auto multipart = wire::decodeMultipart(r.body, boundary)) {
            r.formPairs = multipart->fields;
            r.files = multipart->files;
        }
    }
    // Runs for every content type, after the pairs are decoded, because the signature is computed
    // over the folded form. A JSON body, for instance, leaves the form empty and is signed as an
    // empty map.
    r.form = wire::fold(r.formPairs);
    r.expectedSign = wire::signature(r.form);
    r.signPresent = r.hasHeader("sign");
    // False for a missing header as well as a wrong one; signPresent separates the two cases.
    r.signMatched = r.signPresent && r.header("sign") == r.expectedSign;
    return r;
}

void FakeAppServer::releaseHeld() {
    // The list is emptied before any reply goes out, so heldCount() is 0 from here on. A socket
    // deleted in the meantime shows up as a null QPointer and its reply is dropped.
    const auto held = std::exchange(m_held, {});
    for (const auto& [socket, reply] : held)
        if (socket)
            answer(socket, reply);
}

void FakeAppServer::answer(QTcpSocket* socket, const Reply& reply) {
    // Tested before the held flag, so a silent reply is never queued and never counted by
    // heldCount().
    if (reply.mode() == Reply::Mode::Silence)
        return;
    if (reply.isHeld()) {
        // The copy has its flag cleared, or releaseHeld() would only put it back in the queue. Its
        // delay is kept and starts at the release: after(50) writes 50 ms after releaseHeld().
        Reply released = reply;
        released.m_held = false;
        m_held.append({QPointer<QTcpSocket>(socket), released});
        return;
    }
    // Always from the event loop, never inside the HTTP server's own handling of the socket:
    // it must not see the connection close under it.
    QTimer::singleShot(reply.delayMs(), this, [socket = QPointer<QTcpSocket>(socket), reply] {
        // The client may have left during the delay, so the socket is checked again just before it
        // is used.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        switch (reply.mode()) {
        case Reply::Mode::Reset:
            resetConnection(socket);
            break;
        case Reply::Mode::Raw:
            socket->write(reply.bytes());
            // Closes only after the pending bytes are written, unlike abort(). An HTTP reply
            // leaves the connection open for the client's next request.
            socket->disconnectFromHost();
            break;
        default:
            socket->write(reply.bytes());
            break;
        }
    });
}

} // namespace testbed
