#include "ImageLoader.h"

#include "Paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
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

QString ImageLoader::cacheDirectory() {
    const QString dir = Paths::cacheDirectory() + QStringLiteral("/images");
    Paths::makePrivateFolder(dir);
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
    if (url.isEmpty() || !url.isValid()) {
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
    QPixmap image;
    if (!image.loadFromData(file.readAll())) {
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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    ++fetches_;
    inFlight_.insert(url, reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { finished(reply, url); });
}

void ImageLoader::finished(QNetworkReply* reply, const QUrl& url) {
    inFlight_.remove(url);
    reply->deleteLater();
    const QByteArray data = reply->readAll();
    QPixmap image;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || (status != 0 && status != 200) ||
        !image.loadFromData(data)) {
        emit failed(url);
        return;
    }
    Paths::writePrivateFile(cachePath(url), data);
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
