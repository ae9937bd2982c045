// Tile servers that misbehave on purpose: whatever one sends, or keeps from sending, a tile
// ends within its deadline, the process's memory stays put, the workers go on to the next
// tiles, and the process ends at once. And tiles over TLS: only from a server the system
// trusts, and never on to plain http.
#include "CaseInAChild.h"
#include "Dispatch.h"
#include "HostilePictures.h"
#include "HttpTransport.h"
#include "LoopbackSockets.h"
#include "TileCacheFolder.h"
#include "TileSource.h"
#include "WaitUntil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

using namespace platform;

namespace hostiletiles {

using maptest::waitUntil;

QByteArray tile() {
    QImage image(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            image.setPixel(x, y, qRgb((x * 5) & 255, (y * 3) & 255, (x ^ y) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What a connection gets, chosen by the test for each path.
enum class Mode {
    Tile,            // the tile, on a connection kept open
    EndlessTrailers, // the tile in chunks, its last chunk, then trailer lines without end
    DribbledHead,    // a status line, then a header one byte at a time, without end
    EndlessContinue, // "100 Continue" after "100 Continue", without end
    Silent,          // reads the request and says nothing
    Redirect,        // a redirect to `redirectTo`
    EndlessChunk,    // one chunk announced 80000000 (2 GiB) long, poured in 64 KiB blocks
    GzipBomb,        // "Content-Encoding: gzip" nobody asked for: 0.9 MB unpacking to 900 MB
};

// 900 MiB of spaces, packed by zlib as tightly as gzip goes: about 0.9 MB. Made once.
const QByteArray& gzipBomb() {
    static const QByteArray bomb =
        kuvotest::gzipped({}, ' ', qint64(900) << 20, {}, Z_BEST_COMPRESSION, Z_RLE);
    return bomb;
}

using kuvotest::residentBytes;

// The most memory this process has held since it was made, however briefly: the kernel's
// peak of the resident memory, started again from here (Linux 4.0 on), or the resident memory
// when it is asked where the kernel cannot start it again.
class PeakResident {
public:
    PeakResident() {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        m_kept = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
    }
    qint64 bytes() const {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!m_kept || !status.open(QIODevice::ReadOnly))
            return residentBytes();
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        return residentBytes();
    }

private:
    bool m_kept = false;
};

#ifdef __linux__
// Answers whether this process is to measure the case: a child made for it, where the address
// sanitizer keeps only a little of what was freed (by default it keeps the last 256 MB, held
// in the process's memory though the program let go of it). The parent only looks at how the
// child ended.
bool measuredHere(const char* testCase) {
    if (qEnvironmentVariableIsSet("KUVO_MEMORY_CHILD"))
        return true;
    const QByteArray sanitizer = "ASAN_OPTIONS=" + qgetenv("ASAN_OPTIONS") +
                                 ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
    EXPECT_EQ(
        kuvotest::exitOfCaseInAChild(testCase, {"KUVO_MEMORY_CHILD=1", sanitizer.constData()}), 0);
    return false;
}
#endif

// The test's own certificate for 127.0.0.1 and localhost, and its key.
QSslCertificate loopbackCertificate() {
    QFile file(QStringLiteral(KUVO_TEST_TLS_DIR "/loopback-cert.pem"));
    return file.open(QIODevice::ReadOnly) ? QSslCertificate(file.readAll(), QSsl::Pem)
                                          : QSslCertificate();
}

QSslKey loopbackKey() {
    QFile file(QStringLiteral(KUVO_TEST_TLS_DIR "/loopback-key.pem"));
    return file.open(QIODevice::ReadOnly) ? QSslKey(file.readAll(), QSsl::Ec, QSsl::Pem)
                                          : QSslKey();
}

// While it lives, the test's certificate is trusted as the system's own would be.
class TrustLoopbackCertificate {
public:
    TrustLoopbackCertificate() : m_before(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration trusting = m_before;
        trusting.addCaCertificate(loopbackCertificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustLoopbackCertificate() { QSslConfiguration::setDefaultConfiguration(m_before); }

private:
    QSslConfiguration m_before;
};

class Listener : public QTcpServer {
public:
    std::function<void(qintptr)> incoming;

protected:
    void incomingConnection(qintptr descriptor) override { incoming(descriptor); }
};

// A tile server on a thread of its own (it answers whatever the main thread does), plain or
// over TLS with the test's certificate. Every request gets what `modeFor` chooses for its path.
// Over TLS it may offer HTTP/2 before HTTP/1.1, as the servers of content networks do; a client
// that takes it up gets a body without end on every stream, as fast as the client's flow
// control lets it come.
class HostileTileServer : public QObject {
public:
    explicit HostileTileServer(bool tls = false, bool offersHttp2 = false)
        : m_tls(tls), m_offersHttp2(offersHttp2) {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_listener = new Listener;
                m_listener->setParent(this);
                m_listener->incoming = [this](qintptr descriptor) { accept(descriptor); };
                m_listener->listen(QHostAddress::LocalHost);
                m_port = m_listener->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~HostileTileServer() override {
        QMetaObject::invokeMethod(
            this,
            [this] {
                const auto children = findChildren<QObject*>(Qt::FindDirectChildrenOnly);
                qDeleteAll(children);
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString tileTemplate() const {
        return QStringLiteral("%1://127.0.0.1:%2/t/{z}/{x}/{y}.png")
            .arg(m_tls ? "https" : "http")
            .arg(m_port);
    }
    QByteArray url(const char* path) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(m_tls ? "https" : "http")
            .arg(m_port)
            .arg(path)
            .toUtf8();
    }
    int requests() const { return m_requests; }
    int connections() const { return m_connections; }

    // Over TLS: the first this many connections never get an answer to their handshake.
    std::atomic<int> silentHandshakes{0};
    // Over HTTP/2: the first this many requests get the tile (see speakHttp2).
    std::atomic<int> http2TilesFirst{0};

    // Set before the first request.
    std::function<Mode(const QByteArray& path)> modeFor = [](const QByteArray&) {
        return Mode::Tile;
    };
    QByteArray redirectTo;

private:
    void accept(qintptr descriptor) {
        const int connection = m_connections++;
        QTcpSocket* socket = nullptr;
        if (m_tls && connection < silentHandshakes) {
            (new QTcpSocket(this))->setSocketDescriptor(descriptor);
            return;
        }
        if (m_tls) {
            auto* secure = new QSslSocket(this);
            secure->setSocketDescriptor(descriptor);
            if (m_offersHttp2) {
                QSslConfiguration offers = secure->sslConfiguration();
                offers.setAllowedNextProtocols(
                    {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
                secure->setSslConfiguration(offers);
                connect(secure, &QSslSocket::encrypted, secure, [this, secure] {
                    if (secure->sslConfiguration().nextNegotiatedProtocol() ==
                        QSslConfiguration::ALPNProtocolHTTP2)
                        speakHttp2(secure);
                });
            }
            secure->setLocalCertificate(loopbackCertificate());
            secure->setPrivateKey(loopbackKey());
            secure->startServerEncryption();
            socket = secure;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        }
        auto pending = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
            *pending += socket->readAll();
            qsizetype end;
            while ((end = pending->indexOf("\r\n\r\n")) >= 0) {
                const QByteArray path = pending->left(end).split(' ').value(1);
                pending->remove(0, end + 4);
                ++m_requests;
                answer(socket, modeFor(path));
            }
        });
    }

    void answer(QTcpSocket* socket, Mode mode) {
        static const QByteArray png = tile();
        switch (mode) {
        case Mode::Tile:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                          QByteArray::number(png.size()) + "\r\n\r\n" + png);
            return;
        case Mode::Redirect:
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + redirectTo +
                          "\r\nContent-Length: 0\r\n\r\n");
            return;
        case Mode::Silent:
            return;
        case Mode::EndlessTrailers: {
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: "
                              "chunked\r\n\r\n";
            for (qsizetype at = 0; at < png.size(); at += 1000) {
                const QByteArray chunk = png.mid(at, 1000);
                head += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            }
            socket->write(head + "0\r\n");
            // As fast as the connection takes them.
            const QByteArray lines = QByteArray("X-Trailer: ").append(1000, 'a').append("\r\n");
            const QByteArray burst = lines.repeated(64);
            const auto more = [socket, burst] {
                while (socket->bytesToWrite() < 4 * burst.size())
                    if (socket->write(burst) < 0)
                        return;
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
            return;
        }
        case Mode::EndlessChunk: {
            static const QByteArray block(64 << 10, 'k');
            const QByteArray head =
                "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: "
                "chunked\r\n\r\n80000000\r\n";
            const qint64 total = head.size() + 0x80000000LL;
            pour(socket, [head, total](qint64 sent) {
                if (sent < head.size())
                    return QByteArrayView(head).sliced(sent);
                const qint64 at = (sent - head.size()) % block.size();
                return QByteArrayView(block).sliced(at, std::min(block.size() - at, total - sent));
            });
            return;
        }
        case Mode::GzipBomb: {
            const QByteArray whole =
                "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Encoding: gzip\r\n"
                "Content-Length: " +
                QByteArray::number(gzipBomb().size()) + "\r\n\r\n" + gzipBomb();
            pour(socket, [whole](qint64 sent) { return QByteArrayView(whole).sliced(sent); });
            return;
        }
        case Mode::DribbledHead:
        case Mode::EndlessContinue: {
            socket->write(mode == Mode::DribbledHead ? "HTTP/1.1 200 OK\r\nX-Slow: " : "");
            auto* every = new QTimer(socket);
            connect(every, &QTimer::timeout, socket, [socket, mode] {
                socket->write(mode == Mode::DribbledHead ? "a" : "HTTP/1.1 100 Continue\r\n\r\n");
            });
            every->start(100);
            return;
        }
        }
    }

    // What a TLS connection keeps encrypted ahead of what the kernel has taken: the server
    // keeps little more than that of what it sends, so that the memory measured is the
    // client's.
    static constexpr qint64 kTlsAhead = 64 << 10;

    // Writes what `next` gives (after `sent` bytes; empty: no more) as fast as the connection
    // takes it: a plain connection straight to the socket, a TLS one within kTlsAhead.
    void pour(QTcpSocket* socket, std::function<QByteArrayView(qint64 sent)> next) {
        if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
            auto sent = std::make_shared<qint64>(0);
            const auto more = [secure, sent, next = std::move(next)] {
                while (secure->state() == QAbstractSocket::ConnectedState &&
                       secure->bytesToWrite() + secure->encryptedBytesToWrite() < kTlsAhead) {
                    const QByteArrayView piece = next(*sent);
                    if (piece.isEmpty()) {
                        secure->disconnectFromHost();
                        return;
                    }
                    const QByteArrayView block = piece.first(std::min(piece.size(), kTlsAhead));
                    if (secure->write(block.data(), block.size()) != block.size())
                        return;
                    *sent += block.size();
                }
            };
            connect(secure, &QSslSocket::encryptedBytesWritten, secure, more);
            more();
            return;
        }
        const qintptr descriptor = socket->socketDescriptor();
        auto* writable = new QSocketNotifier(descriptor, QSocketNotifier::Write, socket);
        auto sent = std::make_shared<qint64>(0);
        connect(writable, &QSocketNotifier::activated, writable,
                [socket, writable, descriptor, sent, next = std::move(next)] {
                    // A connection the client has closed is closed here too: its descriptor
                    // may belong to another connection by now.
                    while (socket->state() == QAbstractSocket::ConnectedState) {
                        const QByteArrayView piece = next(*sent);
                        const ssize_t written =
                            piece.isEmpty() ? -1
                                            : ::send(int(descriptor), piece.data(), piece.size(),
                                                     MSG_NOSIGNAL | MSG_DONTWAIT);
                        if (written < 0) {
                            if (piece.isEmpty() || (errno != EAGAIN && errno != EWOULDBLOCK))
                                break;
                            return;
                        }
                        *sent += written;
                    }
                    writable->setEnabled(false);
                });
    }

    // HTTP/2 on a TLS connection that chose it, in place of HTTP/1.1. A request's path comes
    // packed and is not read: the first `http2TilesFirst` requests of the server get the tile,
    // every later one a 200 whose body never ends. Bodies go in frames of up to 16 KiB, as far
    // as the client's windows let them.
    void speakHttp2(QSslSocket* socket) {
        struct Stream {
            qint64 window = 0;
            qint64 sent = 0;
            bool endless = false;
        };
        struct Session {
            QByteArray in;
            bool prefaceSeen = false;
            qint64 connectionWindow = 65535;
            qint64 initialWindow = 65535;
            std::map<quint32, Stream> streams; // those whose bodies are under way
        };
        auto session = std::make_shared<Session>();
        const auto frame = [](quint8 type, quint8 flags, quint32 stream, QByteArrayView payload) {
            const auto length = quint32(payload.size());
            const char head[9] = {char(length >> 16), char(length >> 8), char(length),
                                  char(type),         char(flags),       char(stream >> 24),
                                  char(stream >> 16), char(stream >> 8), char(stream)};
            return QByteArray(head, 9) + payload.toByteArray();
        };
        const auto more = [socket, session, frame] {
            static const QByteArray png = tile();
            static const QByteArray block(16384, 'k');
            while (socket->state() == QAbstractSocket::ConnectedState &&
                   socket->bytesToWrite() + socket->encryptedBytesToWrite() < kTlsAhead) {
                bool wrote = false;
                for (auto it = session->streams.begin(); it != session->streams.end();) {
                    Stream& stream = it->second;
                    const QByteArrayView body = stream.endless
                                                    ? QByteArrayView(block)
                                                    : QByteArrayView(png).sliced(stream.sent);
                    const qint64 size = std::min(
                        {body.size(), stream.window, session->connectionWindow, qint64(16384)});
                    if (size <= 0) {
                        ++it;
                        continue;
                    }
                    const bool last = !stream.endless && size == body.size();
                    socket->write(frame(0, last ? 1 : 0, it->first, body.first(size)));
                    stream.sent += size;
                    stream.window -= size;
                    session->connectionWindow -= size;
                    wrote = true;
                    it = last ? session->streams.erase(it) : std::next(it);
                }
                if (!wrote)
                    return;
            }
        };
        disconnect(socket, &QTcpSocket::readyRead, socket, nullptr); // no HTTP/1.1 here
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, session, frame, more] {
            session->in += socket->readAll();
            if (!session->prefaceSeen) {
                if (session->in.size() < 24)
                    return;
                session->in.remove(0, 24); // "PRI * HTTP/2.0..."
                session->prefaceSeen = true;
                socket->write(frame(4, 0, 0, {})); // settings: the defaults
            }
            const auto number = [](QByteArrayView bytes, qsizetype at, int size) {
                quint32 value = 0;
                for (int i = 0; i < size; ++i)
                    value = value << 8 | quint8(bytes[at + i]);
                return value;
            };
            while (session->in.size() >= 9) {
                const qsizetype length = number(session->in, 0, 3);
                if (session->in.size() < 9 + length)
                    break;
                const quint8 type = session->in[3], flags = session->in[4];
                const quint32 stream = number(session->in, 5, 4) & 0x7FFFFFFF;
                const QByteArray payload = session->in.mid(9, length);
                session->in.remove(0, 9 + length);
                switch (type) {
                case 1: // HEADERS: answered ":status: 200", the body to follow
                    socket->write(frame(1, 4, stream, "\x88"));
                    session->streams[stream] = {session->initialWindow, 0,
                                                m_requests++ >= http2TilesFirst};
                    break;
                case 3: // RST_STREAM
                    session->streams.erase(stream);
                    break;
                case 4: // SETTINGS
                    if (flags & 1)
                        break;
                    for (qsizetype at = 0; at + 6 <= payload.size(); at += 6)
                        if (number(payload, at, 2) == 4) { // a stream's initial window
                            const qint64 window = number(payload, at + 2, 4);
                            for (auto& open : session->streams)
                                open.second.window += window - session->initialWindow;
                            session->initialWindow = window;
                        }
                    socket->write(frame(4, 1, 0, {}));
                    break;
                case 6: // PING
                    if (!(flags & 1))
                        socket->write(frame(6, 1, 0, payload));
                    break;
                case 8: { // WINDOW_UPDATE
                    const qint64 credit = number(payload, 0, 4) & 0x7FFFFFFF;
                    if (stream == 0)
                        session->connectionWindow += credit;
                    else if (session->streams.count(stream))
                        session->streams[stream].window += credit;
                    break;
                }
                default:
                    break;
                }
            }
            more();
        });
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, more);
    }

    bool m_tls;
    bool m_offersHttp2;
    QThread m_thread;
    Listener* m_listener = nullptr;
    quint16 m_port = 0;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_connections{0};
};

// The whole case at a tile deadline of its own.
class TileDeadline {
public:
    explicit TileDeadline(int milliseconds) { TileSource::setTimeout(milliseconds); }
    ~TileDeadline() { TileSource::setTimeout(15000); }
};

struct HostileCase {
    const char* what;
    Mode mode;
    bool tls;
};

// How a poured body comes.
enum class Carried {
    Plain,
    Tls,
    TlsOfferingHttp2, // by a server that would rather speak HTTP/2
};

} // namespace hostiletiles

using hostiletiles::HostileTileServer;
using hostiletiles::Mode;
using maptest::TileCacheFolder;

// Whatever a server does, every tile ends within its deadline: eight tiles that would hold
// every worker for ever end in time, a good tile asked for after them comes in, and the
// memory the process holds meanwhile grows by no more than a few tiles' worth.
TEST(TileHostileServers, EveryTileEndsWithinItsDeadline) {
    constexpr int kDeadlineMs = 1000;
    // A busy machine, a sanitizer; still well below the 15 s a tile is given by default, and a
    // tile held by a deadline that a trickle of bytes keeps putting off never ends at all.
    constexpr int kSlackMs = 8000;
    const hostiletiles::HostileCase cases[] = {
        {"the last chunk followed by trailers without end", Mode::EndlessTrailers, false},
        {"a head sent a byte at a time", Mode::DribbledHead, false},
        {"100 Continue without end", Mode::EndlessContinue, false},
        {"a server that says nothing", Mode::Silent, false},
        {"a TLS server that never answers the handshake", Mode::Tile, true},
    };
    hostiletiles::TileDeadline deadline(kDeadlineMs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        constexpr int kHeld = TileSource::kMaxFetchesAtOnce;
        std::optional<hostiletiles::TrustLoopbackCertificate> trust;
        if (c.tls)
            trust.emplace();
        HostileTileServer server(c.tls);
        server.silentHandshakes = c.tls ? kHeld : 0;
        server.modeFor = [&](const QByteArray& path) {
            return path.startsWith("/t/5/9/") ? Mode::Tile : c.mode;
        };
        TileCacheFolder cache;
        TileSource tiles(server.tileTemplate(), cache.path());
        QElapsedTimer clock;
        clock.start();
        std::map<int, qint64> endedAt; // by column
        QObject::connect(&tiles, &TileSource::tileFinished,
                         [&](int, int x, int, bool) { endedAt[x] = clock.elapsed(); });
        for (int x = 0; x < kHeld; ++x)
            tiles.tile(5, x, 3);
        // Every worker is at one of them. The memory is measured from here, the threads made.
        const bool held = waitUntil([&] { return server.connections() == kHeld; });
        const qint64 before = hostiletiles::residentBytes();
        qint64 most = before;
        const auto watching = [&](const std::function<bool()>& done) {
            return [&, done] {
                most = std::max(most, hostiletiles::residentBytes());
                return done();
            };
        };
        const qint64 goodAskedAt = clock.elapsed();
        tiles.tile(5, 9, 3);
        waitUntil(watching([&] { return endedAt.size() == kHeld + 1; }),
                  2 * kDeadlineMs + kSlackMs);
        const qint64 grown = most - before;
        EXPECT_TRUE(held) << server.connections() << " connections";
        EXPECT_LT(grown, 20 << 20) << grown / (1 << 20) << " MB more";
        for (int x = 0; x < kHeld; ++x) {
            EXPECT_TRUE(endedAt.count(x)) << "tile " << x << " never ended";
            if (endedAt.count(x)) {
                EXPECT_LE(endedAt[x], kDeadlineMs + kSlackMs) << "tile " << x;
            }
        }
        EXPECT_TRUE(endedAt.count(9)) << "the good tile never came";
        if (endedAt.count(9)) {
            EXPECT_LE(endedAt[9] - goodAskedAt, 2 * kDeadlineMs + kSlackMs);
        }
        EXPECT_EQ(tiles.state(5, 9, 3), TileSource::State::Ready);
        if (c.mode != Mode::EndlessTrailers) { // its tile is whole: taken or not, in time
            EXPECT_EQ(tiles.state(5, 0, 3), TileSource::State::Failed);
        }
    }
}

#ifdef __linux__
// A tile's body poured as fast as the connection takes it, far past the tile's cap, directly or
// after a redirect, over plain http or TLS: eight tiles at once end at their cap (their deadline
// is longer than the child may run: only the cap can end them); the process's memory grows
// meanwhile by no more than a few tiles' worth, and holds none of it afterwards.
TEST(TileHostileServers, TilesPouredPastTheirCapEndAtIt) {
    if (!hostiletiles::measuredHere("TileHostileServers.TilesPouredPastTheirCapEndAtIt"))
        return;
    using hostiletiles::Carried;
    const struct {
        const char* what;
        bool redirected;
        Carried carried;
    } cases[] = {
        {"a 2 GiB chunk", false, Carried::Plain},
        {"a redirect on to a 2 GiB chunk", true, Carried::Plain},
        {"a 2 GiB chunk over TLS", false, Carried::Tls},
        {"a redirect on to a 2 GiB chunk over TLS", true, Carried::Tls},
        {"a 2 GiB chunk from a server that would rather speak HTTP/2", false,
         Carried::TlsOfferingHttp2},
    };
    hostiletiles::TileDeadline deadline(kuvotest::kChildSeconds * 2 * 1000);
    constexpr int kTiles = TileSource::kMaxFetchesAtOnce;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<hostiletiles::TrustLoopbackCertificate> trust;
        if (c.carried != Carried::Plain)
            trust.emplace();
        HostileTileServer server(c.carried != Carried::Plain,
                                 c.carried == Carried::TlsOfferingHttp2);
        server.http2TilesFirst = kTiles;
        server.redirectTo = server.url("/poured");
        server.modeFor = [&](const QByteArray& path) {
            if (path.startsWith("/t/4/"))
                return Mode::Tile;
            return c.redirected && path != "/poured" ? Mode::Redirect : Mode::EndlessChunk;
        };
        TileCacheFolder cache;
        TileSource tiles(server.tileTemplate(), cache.path());
        int ended = 0, loaded = 0;
        QObject::connect(&tiles, &TileSource::tileFinished, [&](int, int, int, bool ok) {
            ++ended;
            loaded += ok;
        });
        // Every worker has fetched a tile: the memory is measured from there.
        for (int x = 0; x < kTiles; ++x)
            tiles.tile(4, x, 3);
        ASSERT_TRUE(waitUntil([&] { return ended == kTiles; }));
        ended = loaded = 0;
        const qint64 before = hostiletiles::residentBytes();
        const hostiletiles::PeakResident peak;
        for (int x = 0; x < kTiles; ++x)
            tiles.tile(5, x, 3);
        EXPECT_TRUE(waitUntil([&] { return ended == kTiles; }, kuvotest::kChildSeconds * 1000))
            << ended << " ended";
        const qint64 grown = peak.bytes() - before;
        EXPECT_EQ(loaded, 0);
        EXPECT_LT(grown, 20 << 20) << grown / (1 << 20) << " MB more at the most";
        QCoreApplication::processEvents();
        const qint64 held = hostiletiles::residentBytes() - before;
        EXPECT_LT(held, 20 << 20) << held / (1 << 20) << " MB still held";
    }
}

// Every transfer of the transport is held near its cap whatever the server's pace, the map's
// workers' and the main thread's requests alike: eight at once grow the process by no more than
// a few caps' worth, and it holds none of it afterwards. A body packed with gzip nobody asked
// for comes as it was sent, never unpacked, whether the request says it wants it as it is or
// says nothing of it.
TEST(HttpHostileServers, EveryTransferIsHeldNearItsCapWhateverThePace) {
    if (!hostiletiles::measuredHere(
            "HttpHostileServers.EveryTransferIsHeldNearItsCapWhateverThePace"))
        return;
    using Error = HttpResult::Error;
    const auto& bomb = hostiletiles::gzipBomb();
    const struct {
        const char* what;
        Mode mode;
        bool onWorkers;
        bool identityAsked; // or no word of an encoding
        Error error;
        HttpRequest::Method method = HttpRequest::Method::Get;
        bool redirected = false; // the body comes from where a redirect leads
        hostiletiles::Carried carried = hostiletiles::Carried::Plain;
    } cases[] = {
        {"a 2 GiB chunk, on the workers", Mode::EndlessChunk, true, true, Error::TooLarge},
        {"a 2 GiB chunk, on the main thread", Mode::EndlessChunk, false, false, Error::TooLarge},
        {"a 2 GiB chunk answering a post", Mode::EndlessChunk, false, false, Error::TooLarge,
         HttpRequest::Method::Post},
        {"a post redirected on to a 2 GiB chunk", Mode::EndlessChunk, false, false, Error::TooLarge,
         HttpRequest::Method::Post, true},
        {"gzip unasked, on the workers", Mode::GzipBomb, true, true, Error::None},
        {"gzip unasked, on the main thread", Mode::GzipBomb, false, true, Error::None},
        {"gzip, to a request naming no encoding", Mode::GzipBomb, false, false, Error::None},
        {"a 2 GiB chunk over TLS, on the workers", Mode::EndlessChunk, true, true, Error::TooLarge,
         HttpRequest::Method::Get, false, hostiletiles::Carried::Tls},
        {"a post redirected on to a 2 GiB chunk over TLS", Mode::EndlessChunk, false, false,
         Error::TooLarge, HttpRequest::Method::Post, true, hostiletiles::Carried::Tls},
        {"gzip unasked over TLS, on the main thread", Mode::GzipBomb, false, true, Error::None,
         HttpRequest::Method::Get, false, hostiletiles::Carried::Tls},
        {"a body without end from a server that would rather speak HTTP/2, on the main thread",
         Mode::EndlessChunk, false, false, Error::TooLarge, HttpRequest::Method::Get, false,
         hostiletiles::Carried::TlsOfferingHttp2},
    };
    constexpr int kAtOnce = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<hostiletiles::TrustLoopbackCertificate> trust;
        if (c.carried != hostiletiles::Carried::Plain)
            trust.emplace();
        HostileTileServer server(c.carried != hostiletiles::Carried::Plain,
                                 c.carried == hostiletiles::Carried::TlsOfferingHttp2);
        server.http2TilesFirst = kAtOnce;
        server.redirectTo = server.url("/poured");
        server.modeFor = [&](const QByteArray& path) {
            if (path == "/good")
                return Mode::Tile;
            return c.redirected && path != "/poured" ? Mode::Redirect : c.mode;
        };
        HttpRequest request;
        request.redirects = HttpRequest::Redirects::WebOnly;
        request.method = c.method;
        request.body = c.method == HttpRequest::Method::Post ? "a=1" : "";
        request.maxBytes = 1 << 20;
        request.deadlineMs = 60000; // only the cap can end them in time
        if (c.identityAsked)
            request.headers = {{"Accept-Encoding", "identity"}};
        QMutex lock;
        std::vector<HttpResult> results;
        const auto take = [&](HttpResult result) {
            QMutexLocker hold(&lock);
            results.push_back(std::move(result));
        };
        const auto ended = [&] {
            QMutexLocker hold(&lock);
            return int(results.size());
        };
        const auto sendAll = [&](const char* path) {
            request.url = QUrl(QString::fromUtf8(server.url(path)));
            for (int i = 0; i < kAtOnce; ++i) {
                if (c.onWorkers)
                    HttpTransport::startOnWorker(
                        [&, request] { take(HttpTransport::fetchOnWorker(request, nullptr)); });
                else
                    HttpTransport::send(request, take);
            }
            // The main thread as a busy screen keeps it: a turn of its event loop now and then.
            QElapsedTimer waited;
            waited.start();
            while (ended() < kAtOnce && waited.elapsed() < 30000) {
                QCoreApplication::processEvents();
                QThread::msleep(20);
            }
            return ended() == kAtOnce;
        };
        // The transport's threads and access managers are made: the memory is measured from
        // there.
        ASSERT_TRUE(sendAll("/good"));
        results.clear();
        const qint64 before = hostiletiles::residentBytes();
        const hostiletiles::PeakResident peak;
        EXPECT_TRUE(sendAll("/body")) << ended() << " ended";
        const qint64 grown = peak.bytes() - before;
        EXPECT_LT(grown, 20 << 20) << grown / (1 << 20) << " MB more at the most";
        QMutexLocker hold(&lock);
        for (const HttpResult& result : results) {
            EXPECT_EQ(result.error, c.error) << result.errorString.toStdString();
            EXPECT_TRUE(result.body == (c.mode == Mode::GzipBomb ? bomb : QByteArray()))
                << result.body.size() << " bytes";
        }
        results.clear();
        hold.unlock();
        QCoreApplication::processEvents();
        const qint64 held = hostiletiles::residentBytes() - before;
        EXPECT_LT(held, 20 << 20) << held / (1 << 20) << " MB still held";
    }
}

// Transfers let go of while a server pours their bodies end on the network side too: every
// connection they held is free at once for the next request of their pool to that server.
TEST(HttpHostileServers, TransfersLetGoOfFreeTheirConnections) {
    HostileTileServer server;
    server.modeFor = [](const QByteArray& path) {
        return path == "/good" ? Mode::Tile : Mode::EndlessChunk;
    };
    HttpRequest poured;
    poured.url = QUrl(QString::fromUtf8(server.url("/poured")));
    poured.pool = HttpRequest::Pool::Pictures;
    poured.maxBytes = qint64(1) << 30;
    std::vector<std::shared_ptr<HttpTransfer>> transfers;
    constexpr int kPoured = 8; // more than a pool opens to one server
    for (int i = 0; i < kPoured; ++i)
        transfers.push_back(HttpTransport::send(poured, [](HttpResult) {}));
    ASSERT_TRUE(waitUntil([&] { return server.requests() >= 6; }));
    for (const auto& transfer : transfers)
        transfer->cancel();
    HttpRequest good = poured;
    good.url = QUrl(QString::fromUtf8(server.url("/good")));
    std::optional<HttpResult> answer;
    HttpTransport::send(good, [&](HttpResult result) { answer = std::move(result); });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->error, HttpResult::Error::None);
    EXPECT_EQ(answer->status, 200);
}
#endif

// Tiles asked of a TLS server that never answers are let go of at once when their source
// goes, while still shaking hands: the workers are free for the next map's tiles long before
// the deadline (longer than the wait for the next tile: a worker held to it never serves it).
TEST(TileHostileServers, ASourceGoneWhileItsTilesShakeHandsFreesTheWorkers) {
    hostiletiles::TileDeadline deadline(300000);
    HostileTileServer silent;
    silent.modeFor = [](const QByteArray&) { return Mode::Silent; };
    TileCacheFolder cache;
    {
        TileSource tiles(silent.tileTemplate().replace("http://", "https://"), cache.path());
        for (int x = 0; x < TileSource::kMaxFetchesAtOnce; ++x)
            tiles.tile(5, x, 3);
        ASSERT_TRUE(
            waitUntil([&] { return silent.connections() == TileSource::kMaxFetchesAtOnce; }));
    }
    HostileTileServer good;
    TileSource next(good.tileTemplate(), cache.path());
    next.tile(5, 1, 3);
    EXPECT_TRUE(waitUntil([&] { return next.state(5, 1, 3) == TileSource::State::Ready; }));
}

// Over TLS a tile comes only from a server the system trusts, and a redirect never leads it
// on to plain http (the plain server is never asked); one on to https is followed.
TEST(TileHostileServers, TilesOverTlsOnlyFromATrustedServerAndNeverOnToHttp) {
    HostileTileServer plain;
    const struct {
        const char* what;
        bool trusted;
        Mode mode;
        QByteArray redirectTo; // "*" for the TLS server's own "/good"
        bool tile;
    } cases[] = {
        {"a trusted server", true, Mode::Tile, {}, true},
        {"a server nobody vouches for", false, Mode::Tile, {}, false},
        {"a redirect from https to http", true, Mode::Redirect, plain.url("/t/5/1/3.png"), false},
        {"a redirect from https to https", true, Mode::Redirect, "*", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<hostiletiles::TrustLoopbackCertificate> trust;
        if (c.trusted)
            trust.emplace();
        HostileTileServer secure(true);
        secure.redirectTo = c.redirectTo == "*" ? secure.url("/good") : c.redirectTo;
        secure.modeFor = [&](const QByteArray& path) {
            return path == "/good" ? Mode::Tile : c.mode;
        };
        TileCacheFolder cache;
        TileSource tiles(secure.tileTemplate(), cache.path());
        std::optional<bool> finished;
        QObject::connect(&tiles, &TileSource::tileFinished,
                         [&](int, int, int, bool ok) { finished = ok; });
        tiles.tile(5, 1, 3);
        ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
        EXPECT_EQ(*finished, c.tile);
        // Nothing is asked of a server that cannot show it is the one asked for.
        EXPECT_EQ(secure.requests() > 0, c.trusted);
        EXPECT_EQ(plain.requests(), 0);
    }
}

namespace hostiletiles {

// Writes `count` tiles of column `x0`.. into the source's cache, as if fetched before.
void cacheTiles(const TileSource& tiles, int z, int x0, int count) {
    const QByteArray bytes = tile();
    for (int x = x0; x < x0 + count; ++x) {
        QFile file(tiles.cachePath(z, x, 0));
        QDir().mkpath(QFileInfo(file).path());
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
}

// Asks for tiles x0.. of row 0 a few at a time (a source keeps only so many waiting) and
// waits for each batch to end.
bool askAndWait(TileSource& tiles, int z, int x0, int count, int& finished) {
    for (int x = x0; x < x0 + count; x += 50) {
        const int batch = std::min(50, x0 + count - x);
        const int before = finished;
        for (int i = 0; i < batch; ++i)
            tiles.tile(z, x + i, 0);
        if (!waitUntil([&] { return finished == before + batch; }, 20000))
            return false;
    }
    return true;
}

} // namespace hostiletiles

// Tiles the server refused take no room from the tiles on screen: with more refused than the
// memory keeps tiles, a still map's ten tiles load once and stay.
TEST(TileHostileServers, RefusedTilesNeverPushTheTilesOnScreenOut) {
    TileCacheFolder cache;
    // Nobody listens there: every tile not on the disk is refused.
    TileSource tiles(QStringLiteral("http://127.0.0.1:9/t/{z}/{x}/{y}.png"), cache.path());
    const int z = 12, refused = TileSource::kMaxTilesInMemory + 20, onScreen = 10;
    hostiletiles::cacheTiles(tiles, z, refused, onScreen);
    int finished = 0, loaded = 0;
    QObject::connect(&tiles, &TileSource::tileFinished, [&](int, int, int, bool ok) {
        ++finished;
        loaded += ok;
    });
    ASSERT_TRUE(hostiletiles::askAndWait(tiles, z, 0, refused, finished));
    ASSERT_EQ(loaded, 0);
    // The map stands still: every frame draws its ten tiles, asking for those not in, until
    // they are in (as long as a busy machine takes) and a second after, to see them stay.
    const auto frame = [&] {
        for (int x = refused; x < refused + onScreen; ++x)
            tiles.tile(z, x, 0);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 16);
    };
    QElapsedTimer still;
    still.start();
    while (loaded < onScreen && still.elapsed() < 30000)
        frame();
    still.restart();
    while (still.elapsed() < 1000)
        frame();
    EXPECT_EQ(loaded, onScreen);
    for (int x = refused; x < refused + onScreen; ++x)
        EXPECT_EQ(tiles.state(z, x, 0), TileSource::State::Ready) << x;
}

// Refused tiles are remembered (so that they are not asked again at once) only up to a bound:
// past it the ones refused first are forgotten.
TEST(TileHostileServers, RefusedTilesAreRememberedWithinABound) {
    TileCacheFolder cache;
    TileSource tiles(QStringLiteral("http://127.0.0.1:9/t/{z}/{x}/{y}.png"), cache.path());
    const int z = 12, refused = 2 * TileSource::kMaxTilesInMemory + 100;
    int finished = 0;
    QObject::connect(&tiles, &TileSource::tileFinished, [&](int, int, int, bool) { ++finished; });
    ASSERT_TRUE(hostiletiles::askAndWait(tiles, z, 0, refused, finished));
    EXPECT_EQ(tiles.state(z, refused - 1, 0), TileSource::State::Failed);
    EXPECT_EQ(tiles.state(z, 0, 0), TileSource::State::Missing);
}

#ifdef __linux__
namespace hostiletiles {

// Held for the life of the child process, past main.
HostileTileServer* g_keptServer = nullptr;
TileSource* g_openMap = nullptr;

void failOnQtWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "at the end: %s\n", qPrintable(message));
    _exit(9);
}

} // namespace hostiletiles

// The window closes while a map waits for a tile from an https server that never shakes
// hands, with a TLS connection kept from the tile before: the process ends with status 0
// without waiting for the tile, and the kept connection goes while Qt Network is still there
// (no warning from Qt on the way out). The case runs again in a child, which notes the moment
// its test ends (where main takes the program down, as at the window's close); the parent sees
// it gone soon after, long before the tile's deadline: that is longer than the child may run,
// so an end that waits for the tile is killed and fails, however busy the machine.
TEST(TileHostileServers, TheProcessEndsAtOnceWhileATileWaitsOnASilentTlsServer) {
    const kuvotest::EndTiming timing("kuvo-tile-exit", "KUVO_TILE_EXIT_CHILD");
    if (!timing.inChild()) {
        const double seconds = timing.secondsToEnd(
            "TileHostileServers.TheProcessEndsAtOnceWhileATileWaitsOnASilentTlsServer");
        EXPECT_GE(seconds, 0) << "the child failed or was killed";
        EXPECT_LT(seconds, kuvotest::EndTiming::kPromptEndSeconds);
        return;
    }
    static const auto* trust = new hostiletiles::TrustLoopbackCertificate; // to the end
    Q_UNUSED(trust);
    TileSource::setTimeout(kuvotest::kChildSeconds * 2 * 1000);
    // A listener whose connections nobody takes up: the TLS handshake is never answered.
    uint16_t silentPort = 0;
    ASSERT_GE(testbed::ListenOnLoopback(&silentPort, 16), 0);
    const QString silent = QStringLiteral("https://127.0.0.1:%1/t/{z}/{x}/{y}.png").arg(silentPort);

    hostiletiles::g_keptServer = new HostileTileServer(true);
    hostiletiles::g_openMap = new TileSource(hostiletiles::g_keptServer->tileTemplate(),
                                             QString::fromStdString(timing.path("kept")));
    hostiletiles::g_openMap->tile(5, 1, 3);
    ASSERT_TRUE(waitUntil(
        [&] { return hostiletiles::g_openMap->state(5, 1, 3) == TileSource::State::Ready; }));
    // The server keeps its end of the connection open to the last: its thread stops turning
    // (its connections are never closed), so that it does nothing after the application.
    QMetaObject::invokeMethod(hostiletiles::g_keptServer, [] {
        static QSemaphore never;
        never.acquire();
    });
    auto* waiting = new TileSource(silent, QString::fromStdString(timing.path("silent")));
    waiting->setParent(hostiletiles::g_openMap);
    waiting->tile(5, 2, 3);
    ASSERT_TRUE(waitUntil([&] { return waiting->requestsSent() == 1; }));
    QThread::msleep(200); // into the handshake
    qInstallMessageHandler(hostiletiles::failOnQtWarnings);
    ASSERT_TRUE(timing.stampEnd());
}
#endif
