#pragma once

#include "HttpTransport.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QUrl>
#include <memory>

namespace platform {

// Loads images by address into image views, with a memory cache and a disk cache under the
// app's data folder ("Caches/images"). Main thread only; the pictures are read from the disk
// and decoded on the background queue, each at the size its views show it (a camera photo
// shown as a thumbnail is decoded as a thumbnail), and shown from the main thread.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    // The app's loader (owned by the application object).
    static ImageLoader& shared();
    explicit ImageLoader(QObject* parent = nullptr);
    ~ImageLoader() override;

    // Shows the placeholder in the view at once, then the image at the address when it
    // arrives: from memory, from the disk cache, or from the network (one fetch per address,
    // however many views wait for it). A later call for the same view replaces this one, so
    // an image that arrives late for an earlier address never shows there: a reused cell
    // shows only its current row's image, as long as filling a cell sets the address of each
    // of its image views (an empty one for a row without a picture). An empty address, a
    // failed fetch or data that is no image leave the placeholder (and nothing is cached).
    void setImage(QLabel* view, const QUrl& url, const QPixmap& placeholder = {});
    // Clears what the view shows first (a picture of its previous address included), then
    // loads as setImage does.
    void clearAndSetImage(QLabel* view, const QUrl& url, const QPixmap& placeholder = {});
    // Reads the picture at the address into the memory cache at `shown` (in device pixels,
    // as a view of that size on this screen shows it), from the disk cache or else the
    // network, without a view to show it yet: a screen that knows its pictures before it has
    // made their views lets them decode meanwhile, and the views it makes later show them at
    // once. Nothing happens for an address already in memory at that size or on its way.
    void prefetch(const QUrl& url, const QSize& shown);
    // The same for several pictures at once, read in one background job per core, each
    // job's share one after another (the first pictures of the list first), each shown as
    // soon as it is read.
    void prefetch(const QList<QUrl>& urls, const QSize& shown);
    // Whether the picture at the address is in memory at `shown` (device pixels).
    bool isInMemory(const QUrl& url, const QSize& shown) const {
        return memory_.contains(keyFor(url, shown));
    }
    // The view waits for nothing any more; its picture stays as it is.
    void cancel(QLabel* view);
    // The address the view waits for or shows, empty when none.
    QUrl addressOf(const QLabel* view) const;

    // What a fetched image may be: its bytes, and its pixels (read from its header before it
    // is decoded). Bigger ones fail like data that is no image.
    static constexpr qint64 kMaxImageBytes = 10 * 1024 * 1024;
    static constexpr qint64 kMaxImagePixels = 6000LL * 4000;
    // Caps on a picture: its bytes, its pixels, and (when not 0) the longest of its sides.
    struct Limits {
        qint64 bytes = kMaxImageBytes;
        qint64 pixels = kMaxImagePixels;
        int side = 0;
    };
    // What a picture of the user's own may be (an album's, or the full-size copy kept of one
    // the user sent): a camera's photo, within what Qt itself would allocate.
    static const Limits kOwnPictureLimits;
    // The addresses the loader fetches: http, https and the app's own resources ("qrc").
    static bool isFetchable(const QUrl& url);
    // The size a picture of `size` is decoded at to be shown at `shown`: covering it, the
    // proportions kept, and never larger than the picture on either side (one thinner than
    // the view keeps its own size, and the view scales it as it paints). The picture's own
    // size when no size is shown.
    static QSize decodedSize(const QSize& size, const QSize& shown);
    // Decodes within the caps above, at `decodedSize` when a size shown is given; a null
    // image for anything else. Any thread. Every picture from a
    // peer or a server is decoded here (or by decodeFile): only as a format the app shows,
    // told by its first bytes, and only as that format (Qt's other readers, SVG among them,
    // serve the app's own resources); a JPEG of more scans, or larger progressive buffers,
    // than cameras and encoders write is refused before it is decoded; and nothing once the
    // background queue has ended.
    static QImage decode(const QByteArray& data, const QSize& shown = {});
    // The same within other caps, the size read from the header before anything is decoded.
    static QImage decode(const QByteArray& data, const Limits& limits, const QSize& shown = {});
    // The picture in the file, read within the caps' bytes and decoded as above, turned the
    // way its camera says it was held.
    static QImage decodeFile(const QString& path, const QSize& shown = {});
    static QImage decodeFile(const QString& path, const Limits& limits, const QSize& shown = {});
    // A fetch of a picture as the loader makes its own: a redirect only to http or https and
    // never from https down, and the reply ended once more than `maxBytes` are announced or
    // arrive.
    static HttpRequest fetchRequest(const QUrl& url, int timeoutMilliseconds, qint64 maxBytes);

    static QString cacheDirectory();
    static QString cachePath(const QUrl& url);
    // The disk's copy of the picture decoded at a size below its own (a camera photo shown
    // as a thumbnail), its pixels as they are: the next time that size is asked for they are
    // read in place of decoding the original, so a large picture is decoded once, not on
    // every opening.
    static QString scaledCachePath(const QUrl& url, const QSize& size);
    // Removes every copy of the address from the disk cache, the scaled ones included.
    static void removeCached(const QUrl& url);
    void clearMemoryCache();
    // Network fetches started so far (tests look at how often the network was asked).
    int fetchCount() const { return fetches_; }

signals:
    // An image arrived from the network (and is in the caches now), or its fetch failed.
    void loaded(const QUrl& url);
    void failed(const QUrl& url);

private:
    // The memory cache's key: the address and the size the picture is decoded at.
    static QString keyFor(const QUrl& url, const QSize& size);
    static QSize shownSize(const QLabel* view);
    // The sizes the views waiting for the address show it at.
    QList<QSize> sizesWanted(const QUrl& url) const;
    // Reads the disk cache's copy and decodes it on the background queue; a copy that is
    // no image is removed and fetched again.
    void loadFromDisk(const QUrl& url, const QList<QSize>& sizes);
    // One background job of a prefetch: reads the pictures in order, each at `shown`, and
    // hands each back as soon as it is read.
    void readInBackground(const QList<QUrl>& reads, const QSize& shown);
    void fetch(const QUrl& url);
    void finished(const HttpResult& reply, const QUrl& url);
    // Back on the main thread with the pictures decoded at each size.
    void decoded(const QUrl& url, const QList<QSize>& sizes, QList<QImage> images);

    QCache<QString, QPixmap> memory_;
    QHash<QLabel*, QUrl> wanted_;                         // each view's current address
    QSet<QLabel*> watched_;                               // views whose destruction we follow
    QHash<QUrl, std::shared_ptr<HttpTransfer>> inFlight_; // one fetch per address
    QSet<QUrl> decoding_;          // one read and decode per address at a time
    QHash<QUrl, QSize> askedSize_; // the size of the last view that asked, per fetch
    int fetches_ = 0;
};

} // namespace platform
