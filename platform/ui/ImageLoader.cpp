#include "ImageLoader.h"

#include "Dispatch.h"
#include "JpegDecoder.h"
#include "Paths.h"
#include "PngDecoder.h"
#include "QxJpegCost.h"
#include "QxPngChunks.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QMutex>
#include <QThread>
#include <QTransform>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace platform {

namespace {
constexpr int kMemoryBytes = 32 * 1024 * 1024;
constexpr int kTimeoutMilliseconds = 30000;

int costOf(const QPixmap& image) {
    return std::max(1, int(qint64(image.width()) * image.height() * 4 / 1024)); // in KiB
}

// A picture decoded smaller than its original keeps its pixels on the disk as they are, so
// the next opening at that size reads them in place of decoding: a camera photo shown in a
// strip takes a fraction of a millisecond to read and several to decode again. The file is a
// short header (below) and the rows, 32 bits a pixel, in this machine's byte order: it never
// leaves the machine's cache.
constexpr char kDecodedMagic[8] = {'K', 'V', 'P', 'X', 'L', '3', '2', '\0'};
struct DecodedHeader {
    char magic[8];
    qint32 width;
    qint32 height;
    qint32 format; // QImage::Format_RGB32 or QImage::Format_ARGB32_Premultiplied
    qint32 reserved;
};

// Any thread.
void keepDecodedCopy(const QString& path, const QImage& picture) {
    const QImage image = picture.convertToFormat(
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    DecodedHeader header{};
    std::memcpy(header.magic, kDecodedMagic, sizeof header.magic);
    header.width = image.width();
    header.height = image.height();
    header.format = int(image.format());
    QByteArray bytes;
    bytes.reserve(qsizetype(sizeof header) + rowBytes * image.height());
    bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes);
    Paths::writePrivateFile(path, bytes);
}

// The copy at the path: its pixels when it is one of ours and whole, else what an older
// encoded copy decodes to at `shown`; a null image when there is none or it is damaged.
// Any thread.
QImage readDecodedCopy(const QString& path, const QSize& shown) {
    QFile file(path);
    // Unbuffered: the rows go from the file straight into the image, in one read, not through
    // the device's buffer and a second copy.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    DecodedHeader header{};
    const bool ours =
        file.read(reinterpret_cast<char*>(&header), sizeof header) == qint64(sizeof header) &&
        std::memcmp(header.magic, kDecodedMagic, sizeof header.magic) == 0;
    if (!ours) {
        file.seek(0);
        return ImageLoader::decode(file.read(ImageLoader::kMaxImageBytes + 1), shown);
    }
    const auto format = QImage::Format(header.format);
    if (header.width <= 0 || header.height <= 0 ||
        qint64(header.width) * header.height > ImageLoader::kMaxImagePixels ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) ||
        file.size() != qint64(sizeof header) + qint64(header.width) * header.height * 4)
        return {};
    QImage image(header.width, header.height, format);
    if (image.isNull())
        return {};
    // Rows of width x 4 bytes, as the file holds them: one block.
    const qint64 bytes = qint64(header.width) * header.height * 4;
    if (image.bytesPerLine() != qsizetype(header.width) * 4 ||
        file.read(reinterpret_cast<char*>(image.bits()), bytes) != bytes)
        return {};
    return image;
}

// A JPEG's bytes as Qt's reader reads its header from them, ended once the background
// queue has been. (The pixels are decoded apart, by decodeJpeg and decodePng, whose reads of
// the bytes end alike: the decode stops at its next read, long before a large picture is
// whole, so the end of the process never waits for one.)
class StoppableBuffer : public QBuffer {
public:
    explicit StoppableBuffer(const QByteArray& data) {
        setData(data);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char* data, qint64 most) override {
        return BackgroundQueue::isShutDown() ? -1 : QBuffer::readData(data, most);
    }
};

// The format a picture's first bytes tell, of those the app shows: "jpeg", "png", or empty
// for any other.
QByteArray formatOf(const QByteArray& head) {
    if (head.startsWith("\xFF\xD8\xFF"))
        return QByteArrayLiteral("jpeg");
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return QByteArrayLiteral("png");
    return {};
}

// A reader of the one format the first bytes tell, and of no other: Qt neither guesses from
// the content nor tries its other readers (the SVG one inflates and parses a whole drawing
// just to tell its size).
void readOnlyAs(QImageReader& reader, QIODevice* device, const QByteArray& format) {
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setFormat(format);
    reader.setDevice(device);
}

// Whether the picture costs what its size and format lead one to expect. A progressive JPEG is
// decoded through buffers of the whole picture whatever size it is shown at, and each of its
// scans goes over all of them again: a few dozen kilobytes of thousands of tiny scans take
// seconds. One of more scans, or larger buffers, than cameras and encoders write is refused
// from its markers, before the decoder is given it; the client library's decoder holds its
// pictures to the same rule. The pixels cap the picture itself here, so its buffers may be
// those of any picture within them, every colour at full resolution too: a photo program's
// progressive save of a photo within the caps is shown.
// (A PNG whose chunk claims more bytes than the picture holds is refused by its header read,
// readHeader, before anything is allocated for it.)
bool costsWhatItsSizeTells(const QByteArray& data, const QByteArray& format,
                           const ImageLoader::Limits& limits) {
    return format != "jpeg" ||
           qx::JpegCostIsOrdinary(reinterpret_cast<const uint8_t*>(data.constData()),
                                  size_t(data.size()), uint64_t(limits.pixels),
                                  qx::kFullColourBytesPerPixel);
}

// What a picture's header tells, nothing decoded: its stored size, and how its camera says it
// was held (asked only when `turn` is given).
struct Header {
    QSize size;
    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone;
};

// A PNG's header is read from its bytes here, and none is told whose chunks its bytes do not
// hold (QxPngChunks.h): Qt's reader would read, and hold, every chunk before the pixels to
// tell its size, believing each one's length. (Qt's reader turns no PNG.)
Header readHeader(const QByteArray& data, const QByteArray& format, bool turn) {
    if (format == "png") {
        uint32_t width = 0;
        uint32_t height = 0;
        if (!qx::PngSize(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()),
                         width, height) ||
            width > uint32_t(std::numeric_limits<int>::max()) ||
            height > uint32_t(std::numeric_limits<int>::max()))
            return {};
        return {QSize(int(width), int(height))};
    }
    StoppableBuffer buffer(data);
    QImageReader reader;
    readOnlyAs(reader, &buffer, format);
    // The stored size: a picture is turned after it is scaled.
    reader.setAutoTransform(false);
    Header header{reader.size()};
    if (turn)
        header.turn = reader.transformation();
    return header;
}

QSize headerSize(const QByteArray& data) {
    const QByteArray format = formatOf(data);
    return format.isEmpty() ? QSize() : readHeader(data, format, false).size;
}

// The picture turned the way its camera says it was held, as Qt's reader turns it.
QImage turnedAsTold(QImage image, QImageIOHandler::Transformations turn) {
    if (image.isNull() || turn == QImageIOHandler::TransformationNone)
        return image;
    image = image.mirrored(turn & QImageIOHandler::TransformationMirror,
                           turn & QImageIOHandler::TransformationFlip);
    if (turn & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

QImage decodeWithin(const QByteArray& data, const ImageLoader::Limits& limits, const QSize& shown,
                    bool turned) {
    const QByteArray format = formatOf(data);
    if (data.size() > limits.bytes || format.isEmpty() || BackgroundQueue::isShutDown())
        return {};
    if (!costsWhatItsSizeTells(data, format, limits))
        return {};
    const Header header = readHeader(data, format, turned);
    const QSize size = header.size;
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > limits.pixels ||
        (limits.side > 0 && std::max(size.width(), size.height()) > limits.side))
        return {};
    const QSize scaled = ImageLoader::decodedSize(size, shown);
    // A PNG is shrunk to its size as its rows come; a JPEG comes at the smallest eighth that
    // covers it.
    QImage image = format == "jpeg" ? decodeJpeg(data, scaled, BackgroundQueue::isShutDown)
                                    : decodePng(data, scaled, BackgroundQueue::isShutDown);
    // The smoothing of what was decoded down to its size is the decode's last step, and the
    // end of the queue stops it too: nothing is scaled once it has come.
    if (BackgroundQueue::isShutDown())
        return {};
    if (!image.isNull() && image.size() != scaled)
        image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (turned)
        image = turnedAsTold(std::move(image), header.turn);
    // Cut short by the end of the queue: no picture, rather than its first rows.
    return BackgroundQueue::isShutDown() ? QImage() : image;
}

// Decodes the picture at each size its views show it, no larger (covering that size, its
// proportions kept, within its own pixels): the decoder itself reads a large photo scaled
// down, so it never holds the whole bitmap (but for an interlaced PNG, whose rows are whole
// only once its last pass has come). A size with a scaled copy on the disk is read
// from it; the original (the given bytes, or read from `path` when none are given and one is
// needed) serves the others, and leaves a decoded copy where it is smaller than the original.
// Any thread.
QList<QImage> decodeAll(const QUrl& url, QByteArray original, const QString& path,
                        const QList<QSize>& sizes) {
    QList<QImage> images;
    QSize originalSize;
    for (const QSize& size : sizes) {
        const QString scaledPath = ImageLoader::scaledCachePath(url, size);
        QImage image;
        if (!scaledPath.isEmpty())
            image = readDecodedCopy(scaledPath, size);
        if (image.isNull()) {
            if (original.isEmpty() && !path.isEmpty()) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    original = file.read(ImageLoader::kMaxImageBytes + 1);
            }
            image = ImageLoader::decode(original, size);
            // Cut short by the end of the queue: nothing more is read, decoded or kept.
            if (BackgroundQueue::isShutDown())
                return QList<QImage>(sizes.size());
            if (!originalSize.isValid())
                originalSize = headerSize(original);
            if (!image.isNull() && !scaledPath.isEmpty() &&
                qint64(originalSize.width()) * originalSize.height() >
                    qint64(image.width()) * image.height())
                keepDecodedCopy(scaledPath, image);
        }
        images << image;
    }
    return images;
}
} // namespace

ImageLoader& ImageLoader::shared() {
    static QPointer<ImageLoader> loader;
    if (!loader) {
        loader = new ImageLoader(QCoreApplication::instance());
        // Gone before the application stops being the application: a fetch still running
        // would otherwise post its events from the network thread into a torn-down one.
        qAddPostRoutine([] { delete loader.data(); });
    }
    return *loader;
}

ImageLoader::ImageLoader(QObject* parent) : QObject(parent) {
    memory_.setMaxCost(kMemoryBytes / 1024);
}

ImageLoader::~ImageLoader() {
    for (const std::shared_ptr<HttpTransfer>& transfer : std::as_const(inFlight_))
        transfer->cancel();
}

bool ImageLoader::isFetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("qrc"));
}

QSize ImageLoader::decodedSize(const QSize& size, const QSize& shown) {
    if (!size.isValid() || !shown.isValid() || shown.isEmpty())
        return size;
    const QSize covering = size.scaled(shown, Qt::KeepAspectRatioByExpanding);
    return covering.width() <= size.width() && covering.height() <= size.height() ? covering : size;
}

QImage ImageLoader::decode(const QByteArray& data, const QSize& shown) {
    return decode(data, Limits{}, shown);
}

QImage ImageLoader::decode(const QByteArray& data, const Limits& limits, const QSize& shown) {
    return decodeWithin(data, limits, shown, false);
}

const ImageLoader::Limits ImageLoader::kOwnPictureLimits{64LL * 1024 * 1024, 64LL * 1024 * 1024, 0};

QImage ImageLoader::decodeFile(const QString& path, const QSize& shown) {
    return decodeFile(path, Limits{}, shown);
}

QImage ImageLoader::decodeFile(const QString& path, const Limits& limits, const QSize& shown) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limits.bytes)
        return {};
    // As much as the file held when looked at: read(n) sets n bytes aside before reading.
    return decodeWithin(file.read(file.size()), limits, shown, true);
}

QString ImageLoader::cacheDirectory() {
    // Made once for each home: every lookup asks for it, and each write into it makes its
    // folders again should they have been removed meanwhile (the settings clear the caches).
    static QMutex mutex;
    static QString home;
    static QString dir;
    const QString current = Paths::appDataLocation();
    QMutexLocker lock(&mutex);
    if (dir.isEmpty() || current != home) {
        dir = Paths::cacheDirectory() + QStringLiteral("/images");
        Paths::makePrivateFolder(dir);
        home = current;
    }
    return dir;
}

QString ImageLoader::cachePath(const QUrl& url) {
    const QByteArray key =
        QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha1).toHex();
    return cacheDirectory() + QLatin1Char('/') + QString::fromLatin1(key);
}

QString ImageLoader::scaledCachePath(const QUrl& url, const QSize& size) {
    if (!size.isValid() || size.isEmpty())
        return {};
    return cachePath(url) + QStringLiteral("@%1x%2").arg(size.width()).arg(size.height());
}

void ImageLoader::removeCached(const QUrl& url) {
    const QFileInfo original(cachePath(url));
    QDir folder = original.dir();
    for (const QString& name : folder.entryList(
             {original.fileName(), original.fileName() + QStringLiteral("@*")}, QDir::Files))
        folder.remove(name);
}

void ImageLoader::clearMemoryCache() {
    memory_.clear();
}

QUrl ImageLoader::addressOf(const QLabel* view) const {
    return wanted_.value(const_cast<QLabel*>(view));
}

void ImageLoader::cancel(QLabel* view) {
    wanted_.remove(view);
}

QString ImageLoader::keyFor(const QUrl& url, const QSize& size) {
    return QStringLiteral("%1x%2 ").arg(size.width()).arg(size.height()) +
           QString::fromLatin1(url.toEncoded());
}

QSize ImageLoader::shownSize(const QLabel* view) {
    const qreal ratio = std::max<qreal>(1, view->devicePixelRatioF());
    const QSize size = view->size() * ratio;
    return size.isEmpty() ? QSize() : size;
}

QList<QSize> ImageLoader::sizesWanted(const QUrl& url) const {
    QList<QSize> sizes;
    for (auto it = wanted_.cbegin(); it != wanted_.cend(); ++it)
        if (it.value() == url && !sizes.contains(shownSize(it.key())))
            sizes << shownSize(it.key());
    return sizes;
}

void ImageLoader::setImage(QLabel* view, const QUrl& url, const QPixmap& placeholder) {
    if (!view)
        return;
    if (!watched_.contains(view)) {
        watched_.insert(view);
        connect(view, &QObject::destroyed, this, [this, view] { // the pointer is only a key now
            wanted_.remove(view);
            watched_.remove(view);
        });
    }
    if (url.isEmpty() || !isFetchable(url)) {
        wanted_.remove(view);
        view->setPixmap(placeholder);
        return;
    }
    wanted_.insert(view, url);
    askedSize_.insert(url, shownSize(view));
    if (const QPixmap* hit = memory_.object(keyFor(url, shownSize(view)))) {
        view->setPixmap(*hit);
        return;
    }
    view->setPixmap(placeholder);
    if (inFlight_.contains(url) || decoding_.contains(url))
        return; // this view is served with the others when the picture comes
    if (QFile::exists(cachePath(url)))
        loadFromDisk(url, sizesWanted(url));
    else
        fetch(url);
}

void ImageLoader::prefetch(const QUrl& url, const QSize& shown) {
    prefetch(QList<QUrl>{url}, shown);
}

void ImageLoader::prefetch(const QList<QUrl>& urls, const QSize& shown) {
    if (!shown.isValid() || shown.isEmpty())
        return;
    QList<QUrl> reads;
    for (const QUrl& url : urls) {
        if (!isFetchable(url) || memory_.contains(keyFor(url, shown)) || inFlight_.contains(url) ||
            decoding_.contains(url) || reads.contains(url))
            continue;
        decoding_.insert(url);
        reads << url;
    }
    if (reads.isEmpty())
        return;
    // A background job per core looks its share of the pictures up on the disk and reads
    // them, in order, and hands each back as soon as it is read. Not a job per picture: a job
    // (and a wake-up of the queue) per picture, with the look-up on the main thread, held
    // that thread a millisecond for an album of eight. Not one job for all: the album's
    // pictures then came one after another from one core while the others idled. The
    // shares are dealt in turn, so the pictures first in the list come first.
    const qsizetype jobs = std::clamp<qsizetype>(QThread::idealThreadCount(), 1, reads.size());
    for (qsizetype job = 0; job < jobs; ++job) {
        QList<QUrl> share;
        for (qsizetype i = job; i < reads.size(); i += jobs)
            share << reads.at(i);
        readInBackground(share, shown);
    }
}

void ImageLoader::readInBackground(const QList<QUrl>& reads, const QSize& shown) {
    QPointer<ImageLoader> self(this);
    BackgroundQueue::async([self, reads, shown] {
        for (const QUrl& url : reads) {
            if (BackgroundQueue::isShutDown())
                return;
            const QString path = cachePath(url);
            const bool onDisk = QFile::exists(path);
            QList<QImage> images;
            if (onDisk)
                images = decodeAll(url, {}, path, {shown});
            MainQueue::async([self, url, shown, onDisk, images]() mutable {
                if (!self)
                    return;
                self->decoding_.remove(url);
                if (!onDisk) { // from the network, at the size asked for
                    if (!self->inFlight_.contains(url)) {
                        self->askedSize_.insert(url, shown);
                        self->fetch(url);
                    }
                    return;
                }
                if (images.isEmpty() || images.first().isNull()) {
                    removeCached(url); // a damaged entry is fetched again
                    if (!self->sizesWanted(url).isEmpty())
                        self->fetch(url);
                    return;
                }
                self->decoded(url, {shown}, std::move(images));
            });
        }
    });
}

void ImageLoader::clearAndSetImage(QLabel* view, const QUrl& url, const QPixmap& placeholder) {
    if (!view)
        return;
    cancel(view);
    view->clear();
    setImage(view, url, placeholder);
}

void ImageLoader::loadFromDisk(const QUrl& url, const QList<QSize>& sizes) {
    decoding_.insert(url);
    const QString path = cachePath(url);
    QPointer<ImageLoader> self(this);
    BackgroundQueue::async([self, url, path, sizes] {
        const QList<QImage> images = decodeAll(url, {}, path, sizes);
        MainQueue::async([self, url, path, sizes, images]() mutable {
            if (!self)
                return;
            self->decoding_.remove(url);
            if (images.isEmpty() || images.first().isNull()) {
                removeCached(url); // a damaged entry is fetched again
                if (!self->sizesWanted(url).isEmpty())
                    self->fetch(url);
                return;
            }
            self->decoded(url, sizes, std::move(images));
        });
    });
}

HttpRequest ImageLoader::fetchRequest(const QUrl& url, int timeoutMilliseconds, qint64 maxBytes) {
    HttpRequest request;
    request.url = url;
    request.timeoutMs = timeoutMilliseconds;
    request.redirects = HttpRequest::Redirects::WebOnly;
    request.maxRedirects = 5;
    request.maxBytes = maxBytes;
    request.pool = HttpRequest::Pool::Pictures;
    return request;
}

void ImageLoader::fetch(const QUrl& url) {
    if (inFlight_.contains(url))
        return;
    ++fetches_;
    // The transfer goes with the loader (its destructor cancels it), so `this` outlives it.
    inFlight_.insert(url,
                     HttpTransport::send(fetchRequest(url, kTimeoutMilliseconds, kMaxImageBytes),
                                         [this, url](HttpResult reply) { finished(reply, url); }));
}

void ImageLoader::finished(const HttpResult& reply, const QUrl& url) {
    inFlight_.remove(url);
    const QByteArray data = reply.body;
    const int status = reply.status;
    if (reply.error != HttpResult::Error::None || (status != 0 && status != 200) ||
        data.size() > kMaxImageBytes) {
        emit failed(url);
        return;
    }
    // Decoded, and kept on the disk only when it is a picture, off the main thread.
    decoding_.insert(url);
    QList<QSize> sizes = sizesWanted(url);
    if (sizes.isEmpty()) // nobody waits now: at the size it was asked for
        sizes << askedSize_.value(url);
    const QString path = cachePath(url);
    QPointer<ImageLoader> self(this);
    BackgroundQueue::async([self, url, data, sizes, path] {
        // A new original: no scaled copy of an earlier one may stand for it.
        removeCached(url);
        const QList<QImage> images = decodeAll(url, data, {}, sizes);
        if (BackgroundQueue::isShutDown())
            return; // cut short by the exit: not a damaged picture, and nothing to show
        const bool picture = !images.first().isNull();
        if (picture)
            Paths::writePrivateFile(path, data);
        else
            removeCached(url);
        MainQueue::async([self, url, sizes, images, picture]() mutable {
            if (!self)
                return;
            self->decoding_.remove(url);
            self->askedSize_.remove(url);
            if (!picture) {
                emit self->failed(url);
                return;
            }
            self->decoded(url, sizes, std::move(images));
            emit self->loaded(url);
        });
    });
}

void ImageLoader::decoded(const QUrl& url, const QList<QSize>& sizes, QList<QImage> images) {
    QList<QPixmap> pixmaps;
    for (qsizetype i = 0; i < sizes.size() && i < images.size(); ++i) {
        // Handed over rather than copied: the pixels become the pixmap's own.
        pixmaps << QPixmap::fromImage(std::move(images[i]));
        if (!pixmaps.last().isNull())
            memory_.insert(keyFor(url, sizes.at(i)), new QPixmap(pixmaps.last()),
                           costOf(pixmaps.last()));
    }
    // Each view waiting for the address gets the picture at its size, or at the size nearest
    // to it that was decoded; a view that came meanwhile at a size of its own is decoded anew.
    bool another = false;
    for (auto it = wanted_.cbegin(); it != wanted_.cend(); ++it) {
        if (it.value() != url)
            continue;
        const qsizetype at = sizes.indexOf(shownSize(it.key()));
        if (at < 0)
            another = true;
        else if (at < pixmaps.size() && !pixmaps.at(at).isNull())
            it.key()->setPixmap(pixmaps.at(at));
    }
    if (another && QFile::exists(cachePath(url)))
        loadFromDisk(url, sizesWanted(url));
}

} // namespace platform
