#include "ImageLoader.h"

#include "Paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QBuffer>
#include <QImageReader>
#include <QSaveFile>

namespace platform {

namespace {
constexpr int kMemoryBytes = 32 * 1024 * 1024;
constexpr int kTimeoutMilliseconds = 30000;

int costOf(const QPixmap& image) {
    return std::max(1, int(qint64(image.width()) * image.height() * 4 / 1024)); // in KiB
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

ImageLoader::ImageLoader(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {
    memory_.setMaxCost(kMemoryBytes / 1024);
}

ImageLoader::~ImageLoader() {
    for (QNetworkReply* reply : std::as_const(inFlight_)) {
        reply->disconnect(this);
        reply->abort();
    }
}

bool ImageLoader::isFetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("qrc"));
}

QImage ImageLoader::decode(const QByteArray& data) {
    if (data.size() > kMaxImageBytes)
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size(); // from the header, nothing decoded yet
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxImagePixels)
        return {};
    return reader.read();
}

QString ImageLoader::cacheDirectory() {
    const QString dir = Paths::cacheDirectory() + QStringLiteral("/images");
    QDir().mkpath(dir);
    return dir;
}

QString ImageLoader::cachePath(const QUrl& url) {
    const QByteArray key =
        QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha1).toHex();
    return cacheDirectory() + QLatin1Char('/') + QString::fromLatin1(key);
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
    const QPixmap cached = fromCaches(url);
    if (!cached.isNull()) {
        view->setPixmap(cached);
        return;
    }
    view->setPixmap(placeholder);
    fetch(url);
}

void ImageLoader::clearAndSetImage(QLabel* view, const QUrl& url, const QPixmap& placeholder) {
    if (!view)
        return;
    cancel(view);
    view->clear();
    setImage(view, url, placeholder);
}

QPixmap ImageLoader::fromCaches(const QUrl& url) {
    if (const QPixmap* hit = memory_.object(url))
        return *hit;
    QFile file(cachePath(url));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QPixmap image = QPixmap::fromImage(decode(file.read(kMaxImageBytes + 1)));
    if (image.isNull()) {
        file.remove(); // a damaged entry is fetched again
        return {};
    }
    memory_.insert(url, new QPixmap(image), costOf(image));
    return image;
}

void ImageLoader::fetch(const QUrl& url) {
    if (inFlight_.contains(url))
        return;
    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMilliseconds);
    // Each redirect is looked at: only to another fetchable address, never from https down.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply* reply = network_->get(request);
    ++fetches_;
    inFlight_.insert(url, reply);
    connect(reply, &QNetworkReply::redirected, reply, [reply, url](const QUrl& next) {
        const bool downgrade = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) ==
                                   0 &&
                               next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive);
        if (isFetchable(next) && next.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) &&
            !downgrade)
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    // More than the cap, announced or arriving, ends the fetch before it is all in memory.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kMaxImageBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxImageBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { finished(reply, url); });
}

void ImageLoader::finished(QNetworkReply* reply, const QUrl& url) {
    inFlight_.remove(url);
    reply->deleteLater();
    const QByteArray data = reply->read(kMaxImageBytes + 1);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool fetched = reply->error() == QNetworkReply::NoError && (status == 0 || status == 200);
    const QPixmap image = fetched ? QPixmap::fromImage(decode(data)) : QPixmap();
    if (image.isNull()) {
        emit failed(url);
        return;
    }
    QSaveFile file(cachePath(url));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(data);
        file.commit();
    }
    memory_.insert(url, new QPixmap(image), costOf(image));
    deliver(url, image);
    emit loaded(url);
}

void ImageLoader::deliver(const QUrl& url, const QPixmap& image) {
    for (auto it = wanted_.cbegin(); it != wanted_.cend(); ++it)
        if (it.value() == url)
            it.key()->setPixmap(image);
}

} // namespace platform
