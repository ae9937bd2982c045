#pragma once

// Pictures a hostile peer or server may send, made by the test that sends them, the peak of
// the memory the process held meanwhile, and the CPU a thread spent.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <atomic>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

namespace kuvotest {

// `head`, then `count` bytes of `fill`, then `tail`, gzipped as they are fed, a mebibyte at a
// time: a few hundred megabytes pack into a thousandth of that without ever being held whole.
inline QByteArray gzipped(const QByteArray& head, char fill, qint64 count, const QByteArray& tail,
                          int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 9, strategy); // a gzip wrapper
    QByteArray out;
    QByteArray chunk(1 << 16, '\0');
    const auto feed = [&](const QByteArray& in, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        stream.avail_in = uInt(in.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, flush);
            out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    const QByteArray block(1 << 20, fill);
    for (qint64 left = count; left > 0; left -= block.size())
        feed(left >= block.size() ? block : block.left(left), Z_NO_FLUSH);
    feed(tail, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A compressed drawing (SVGZ): an "<svg>" head and then `spaces` spaces, gzipped, a thousandth
// of that in bytes. Qt's SVG reader inflates and parses all of it merely to tell the drawing's
// size, holding about three times the spaces while it does.
inline QByteArray inflatingDrawing(qint64 spaces = qint64(128) << 20) {
    return gzipped(QByteArrayLiteral("<?xml version=\"1.0\"?><svg "
                                     "xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" "
                                     "height=\"256\">"),
                   ' ', spaces, QByteArrayLiteral("</svg>"));
}

// A progressive JPEG of a flat picture of `side` x `side` whose last scan (the luma's last
// refinement, over every block of the picture) comes `repeats` more times before its end:
// thousands of scans of a few bytes each, which a decoder goes through block by block.
inline QByteArray manyScanJpeg(int side, int repeats) {
    QImage flat(side, side, QImage::Format_RGB32);
    flat.fill(QColor(90, 120, 150));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(flat);
    // The last start-of-scan marker: none follows it in the coded data, which ends at the
    // end-of-image marker.
    const qsizetype last = bytes.lastIndexOf(QByteArrayLiteral("\xFF\xDA"));
    const QByteArray scan = bytes.mid(last, bytes.size() - 2 - last);
    QByteArray out = bytes.left(bytes.size() - 2);
    for (int i = 0; i < repeats; ++i)
        out += scan;
    return out + QByteArrayLiteral("\xFF\xD9");
}

// The CPU time the calling thread has used, in seconds; or another thread's, by its clock
// (pthread_getcpuclockid).
inline double threadCpuSeconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The resident memory of this process in bytes.
inline qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The most resident memory the process held above what it held when this was made, looked at
// every millisecond by a thread of its own until it goes.
class PeakMemory {
public:
    PeakMemory() : m_before(residentBytes()), m_most(m_before) {
        m_watch = std::thread([this] {
            while (!m_done.load()) {
                const qint64 now = residentBytes();
                m_most.store(std::max(m_most.load(), now));
                usleep(1000);
            }
        });
    }
    ~PeakMemory() { stop(); }
    PeakMemory(const PeakMemory&) = delete;
    PeakMemory& operator=(const PeakMemory&) = delete;
    // The growth at its peak, in bytes.
    qint64 grown() {
        stop();
        m_most.store(std::max(m_most.load(), residentBytes()));
        return m_most.load() - m_before;
    }

private:
    void stop() {
        m_done.store(true);
        if (m_watch.joinable())
            m_watch.join();
    }
    const qint64 m_before;
    std::atomic<qint64> m_most;
    std::atomic<bool> m_done{false};
    std::thread m_watch;
};

} // namespace kuvotest
