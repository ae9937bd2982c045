// A kept HTTP/1.1 connection of one thread (see KeptConnection in HttpTransport.h), on Qt
// Network's sockets. Part of the network module, never linked into a program.
#include "NetworkBackend.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>

namespace platform::network {

namespace {

constexpr int MaxRedirects = 5;
// A reply's status line and headers; a tile server's are a few hundred bytes.
constexpr qsizetype MaxHeadBytes = 32 * 1024;
constexpr qsizetype MaxChunkLineBytes = 1024;
// What the socket reads ahead of us at most, so a server sending fast never fills memory
// between two looks at the cap.
constexpr qint64 ReadAheadBytes = 64 * 1024;
// How often a wait looks whether the reply is still wanted.
constexpr int WaitSliceMs = 100;

using Request = KeptRequest;

bool isScheme(const QUrl& url, QLatin1String scheme) {
    return url.scheme().compare(scheme, Qt::CaseInsensitive) == 0;
}

bool isWeb(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (isScheme(url, QLatin1String("http")) || isScheme(url, QLatin1String("https")));
}

enum class Got { Bytes, Closed, Failed };

// One request and its reply on a connection, the reply read into `buffer`.
class Exchange {
public:
    Exchange(QTcpSocket& socket, const Request& request) : m_socket(socket), m_request(request) {}

    QByteArray buffer;

    // Waits for more of the reply: Closed when the server ended the connection, Failed when it
    // went quiet too long or the tile is no longer wanted.
    Got more() {
        QElapsedTimer quiet;
        quiet.start();
        for (;;) {
            if (m_request.cancelled && m_request.cancelled->load())
                return Got::Failed;
            if (m_socket.bytesAvailable() > 0) {
                buffer += m_socket.read(ReadAheadBytes);
                return Got::Bytes;
            }
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return Got::Closed;
            const qint64 left = m_request.timeoutMs - quiet.elapsed();
            if (left <= 0)
                return Got::Failed;
            // Whatever ended the wait (bytes, the connection's end, a slice gone by) is
            // looked at above.
            m_socket.waitForReadyRead(int(std::min<qint64>(left, WaitSliceMs)));
        }
    }

    bool send(const QByteArray& bytes) {
        if (m_socket.write(bytes) != bytes.size())
            return false;
        QElapsedTimer quiet;
        quiet.start();
        while (m_socket.bytesToWrite() > 0) {
            if (m_request.cancelled && m_request.cancelled->load())
                return false;
            const qint64 left = m_request.timeoutMs - quiet.elapsed();
            if (left <= 0 || m_socket.state() != QAbstractSocket::ConnectedState)
                return false;
            m_socket.waitForBytesWritten(int(std::min<qint64>(left, WaitSliceMs)));
        }
        return true;
    }

private:
    QTcpSocket& m_socket;
    const Request& m_request;
};

struct Head {
    int status = 0;
    bool http11 = false;
    bool close = false;
    bool chunked = false;
    qint64 length = -1; // none announced
    QByteArray location;
};

// The status line and headers; false for anything that is not an HTTP/1.x reply we can read.
bool parseHead(const QByteArray& text, Head& head) {
    const QList<QByteArray> lines = text.split('\n');
    const QByteArray status = lines.value(0).trimmed();
    if (!status.startsWith("HTTP/1.") || status.size() < 12 || status.at(8) != ' ')
        return false;
    head.http11 = status.at(7) == '1';
    bool ok = false;
    head.status = status.mid(9, 3).toInt(&ok);
    if (!ok || head.status < 100 || head.status > 599)
        return false;
    head.close = !head.http11;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            const qint64 length = value.toLongLong(&ok);
            if (!ok || length < 0 || (head.length >= 0 && head.length != length))
                return false;
            head.length = length;
        } else if (name == "transfer-encoding") {
            // Only the framing is understood: a tile sent compressed is no tile to us.
            if (value.toLower() != "chunked")
                return false;
            head.chunked = true;
        } else if (name == "connection") {
            const QByteArray options = value.toLower();
            if (options.contains("close"))
                head.close = true;
            else if (options.contains("keep-alive"))
                head.close = false;
        } else if (name == "location") {
            head.location = value;
        }
    }
    if (head.chunked)
        head.length = -1;
    return true;
}

enum class Outcome { Tile, Redirect, Refused, Stale };

struct Reply {
    Outcome outcome = Outcome::Refused;
    QByteArray body;
    QUrl next;
    bool keepConnection = false;
};

// Reads a chunked body into `body` from what follows the head.
bool readChunked(Exchange& exchange, qint64 maxBytes, QByteArray& body) {
    QByteArray& in = exchange.buffer;
    qsizetype at = 0;
    const auto need = [&](qsizetype bytes) {
        while (in.size() - at < bytes)
            if (exchange.more() != Got::Bytes)
                return false;
        return true;
    };
    for (;;) {
        qsizetype end;
        while ((end = in.indexOf("\r\n", at)) < 0) {
            if (in.size() - at > MaxChunkLineBytes || exchange.more() != Got::Bytes)
                return false;
        }
        const QByteArray line = in.mid(at, end - at);
        at = end + 2;
        bool ok = false;
        const qsizetype extension = line.indexOf(';'); // "size;name=value"
        const qint64 size =
            (extension < 0 ? line : line.first(extension)).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || size > maxBytes - body.size())
            return false;
        if (size == 0)
            break;
        if (!need(size + 2))
            return false;
        body += in.mid(at, size);
        if (in.mid(at + size, 2) != "\r\n")
            return false;
        at += size + 2;
        in.remove(0, at); // what is read goes, so the buffer never holds a tile twice
        at = 0;
    }
    // Trailers, if any, up to an empty line.
    for (;;) {
        qsizetype end;
        while ((end = in.indexOf("\r\n", at)) < 0) {
            if (in.size() - at > MaxHeadBytes || exchange.more() != Got::Bytes)
                return false;
        }
        const bool last = end == at;
        at = end + 2;
        if (last)
            break;
    }
    in.remove(0, at);
    return true;
}

Reply exchange(QTcpSocket& socket, const QUrl& url, const Request& request, bool reused) {
    Reply reply;
    Exchange exchange(socket, request);
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = isScheme(url, QLatin1String("https")) ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    const QByteArray message = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                               "\r\nUser-Agent: " + request.userAgent +
                               "\r\nAccept: " + request.accept + "\r\n\r\n";
    if (!exchange.send(message)) {
        reply.outcome = reused ? Outcome::Stale : Outcome::Refused;
        return reply;
    }
    Head head;
    for (;;) { // past any interim reply
        qsizetype end;
        while ((end = exchange.buffer.indexOf("\r\n\r\n")) < 0) {
            if (exchange.buffer.size() > MaxHeadBytes)
                return reply;
            const Got got = exchange.more();
            if (got == Got::Bytes)
                continue;
            // A kept connection the server had closed meanwhile: asked again on a new one.
            if (got == Got::Closed && reused && exchange.buffer.isEmpty())
                reply.outcome = Outcome::Stale;
            return reply;
        }
        head = Head{};
        if (!parseHead(exchange.buffer.left(end), head))
            return reply;
        exchange.buffer.remove(0, end + 4);
        if (head.status >= 200)
            break;
    }
    switch (head.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308: {
        const QUrl next = url.resolved(QUrl::fromEncoded(head.location, QUrl::TolerantMode));
        const bool downgrade =
            isScheme(url, QLatin1String("https")) && !isScheme(next, QLatin1String("https"));
        if (head.location.isEmpty() || !isWeb(next) || downgrade)
            return reply;
        reply.outcome = Outcome::Redirect;
        reply.next = next;
        return reply; // its body is not read: the connection goes with it
    }
    case 200:
        break;
    default:
        return reply;
    }
    QByteArray body;
    if (head.chunked) {
        if (!readChunked(exchange, request.maxBytes, body))
            return reply;
    } else if (head.length >= 0) {
        // An announced length past the cap ends the fetch before the body is read.
        if (head.length > request.maxBytes)
            return reply;
        while (exchange.buffer.size() < head.length)
            if (exchange.more() != Got::Bytes)
                return reply;
        body = exchange.buffer.left(head.length);
        exchange.buffer.remove(0, head.length);
    } else {
        // No length: the connection's end ends the body.
        for (;;) {
            if (exchange.buffer.size() > request.maxBytes)
                return reply;
            const Got got = exchange.more();
            if (got == Got::Closed)
                break;
            if (got == Got::Failed)
                return reply;
        }
        body = std::move(exchange.buffer);
        exchange.buffer.clear();
        head.close = true;
    }
    reply.outcome = Outcome::Tile;
    reply.body = std::move(body);
    // Bytes past the reply are no answer to anything we asked: the connection is not trusted.
    reply.keepConnection = !head.close && exchange.buffer.isEmpty() && socket.bytesAvailable() == 0;
    return reply;
}

// This thread's connection to the address's server, made when it has none open.

class KeptHttpConnection : public KeptConnection {
public:
    ~KeptHttpConnection() override { close(); }

    void close() override {
        if (socket_) {
            socket_->abort();
            socket_.reset();
        }
        port_ = -1;
    }

    QByteArray get(const Request& request) override {
        QUrl url = request.url;
        for (int hop = 0; hop <= MaxRedirects; ++hop) {
            if (!isWeb(url))
                return {};
            Reply reply;
            for (int attempt = 0; attempt < 2; ++attempt) {
                if (request.cancelled && request.cancelled->load())
                    return {};
                bool reused = false;
                QTcpSocket* socket = connectionFor(url, request, reused);
                if (!socket)
                    return {};
                reply = exchange(*socket, url, request, reused);
                if (!reply.keepConnection)
                    close();
                if (reply.outcome != Outcome::Stale)
                    break;
            }
            switch (reply.outcome) {
            case Outcome::Tile:
                return reply.body;
            case Outcome::Redirect:
                url = reply.next;
                continue;
            case Outcome::Refused:
            case Outcome::Stale:
                return {};
            }
        }
        return {}; // too many redirects
    }

private:
    // The connection to the address's server, made when none is open.
    QTcpSocket* connectionFor(const QUrl& url, const Request& request, bool& reused) {
        const bool https = isScheme(url, QLatin1String("https"));
        const QString scheme = https ? QStringLiteral("https") : QStringLiteral("http");
        const QString host = url.host(QUrl::FullyEncoded);
        const int port = url.port(https ? 443 : 80);
        if (socket_ && socket_->state() == QAbstractSocket::ConnectedState && scheme_ == scheme &&
            host_ == host && port_ == port && socket_->bytesAvailable() == 0) {
            reused = true;
            return socket_.get();
        }
        reused = false;
        close();
        std::unique_ptr<QTcpSocket> socket;
        bool connected = false;
        if (https) {
            if (!QSslSocket::supportsSsl())
                return nullptr;
            auto secure = std::make_unique<QSslSocket>();
            secure->setReadBufferSize(ReadAheadBytes);
            secure->connectToHostEncrypted(host, quint16(port));
            connected = secure->waitForEncrypted(request.timeoutMs);
            socket = std::move(secure);
        } else {
            socket = std::make_unique<QTcpSocket>();
            socket->setReadBufferSize(ReadAheadBytes);
            socket->connectToHost(host, quint16(port));
            connected = socket->waitForConnected(request.timeoutMs);
        }
        if (!connected)
            return nullptr;
        socket_ = std::move(socket);
        scheme_ = scheme;
        host_ = host;
        port_ = port;
        return socket_.get();
    }

    std::unique_ptr<QTcpSocket> socket_;
    QString scheme_;
    QString host_;
    int port_ = -1;
};

} // namespace

std::unique_ptr<KeptConnection> newKeptConnection() {
    return std::make_unique<KeptHttpConnection>();
}

} // namespace platform::network
