/*
 * Shows the picture of one message full screen and saves it on request. viewWillAppear reads
 * qxMessage, which must be set by then, and either decodes a local file or starts a download whose
 * answers return through the Download delegate. Both ways decode in the background and finish on
 * the main thread in showLocal, showDownloaded or showFailure. Those three leave their result in
 * loaded_ and failed_, which the save button reads. Late callbacks check life_, a token that dies
 * with the screen, before they touch it.
 */
#include "QXPreviewViewController.h"

#include "Dialogs.h"
#include "Dispatch.h"
#include "ImageLoader.h"
#include "ImageView.h"
#include "KitScreenSupport.h"
#include "NavigationController.h"
#include "PhotoAlbum.h"
#include "QXIMClient.h"
#include "QXImageMessageCell.h"
#include "QXMediaMessages.h"
#include "Style.h"
#include "ZoomView.h"

#include <QPushButton>

namespace {
QPushButton* barButton(const QString& title) {
    auto* button = new QPushButton(title);
    button->setFlat(true);
    button->setFont(platform::Fonts::system(16));
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; background: transparent; color: white; padding: 0 4px; }"));
    return button;
}
} // namespace

// The client library's download answers come on its transfer thread. Each is posted to the
// main thread in order and the thread goes on at once: waiting there for the main thread
// would deadlock whenever the main thread waits for the transfers to end. A screen gone by
// then ignores them.
class QXPreviewViewController::Download : public QXDownloadMediaDelegate {
public:
    // The screen must already be owned by a shared_ptr here, so a delegate cannot be made in its
    // constructor. Only a weak pointer is kept: a running download does not keep a closed screen
    // alive.
    explicit Download(QXPreviewViewController* screen)
        : screen_(std::static_pointer_cast<QXPreviewViewController>(screen->sharedFromThis())) {}
    void responseProgress(int32_t progress, const std::any& object) override {
        post([progress, object](QXPreviewViewController* s) {
            s->responseProgress(progress, object);
        });
    }
    void responseSuccess(const std::string& localPath) override {
        // Copied before posting, since the reference is only good for the length of this call.
        const QString path = QString::fromStdString(localPath);
        post([path](QXPreviewViewController* s) { s->responseSuccess(path); });
    }
    void responseError(int32_t status, const std::any& object) override {
        post([status, object](QXPreviewViewController* s) { s->responseError(status, object); });
    }

private:
    void post(std::function<void(QXPreviewViewController*)> work) {
        platform::MainQueue::async([screen = screen_, work = std::move(work)] {
            // The locked pointer keeps the screen alive until the work has returned.
            if (auto s = screen.lock())
                work(s.get());
        });
    }
    std::weak_ptr<QXPreviewViewController> screen_;
};

QXPreviewViewController::QXPreviewViewController() = default;

std::shared_ptr<QXDownloadMediaDelegate> QXPreviewViewController::downloadDelegate() {
    return std::make_shared<Download>(this);
}
QXPreviewViewController::~QXPreviewViewController() = default;

QSizeF QXPreviewViewController::fitSize(const QSizeF& size, const QSizeF& area) {
    // Written as a negated test so that NaN is caught as well as zero; the divisions below need a
    // positive area.
    if (!(area.width() > 0) || !(area.height() > 0))
        return size;
    // The tighter side decides. A 3000 x 2000 picture in 320 x 480 gives ratios 9.375 and 4.17, so
    // it shrinks by 9.375 to 320 x 213.3 and keeps its proportions. A ratio of 1 or less leaves
    // the size alone.
    const qreal s = std::max(size.width() / area.width(), size.height() / area.height());
    return s > 1 ? size / s : size;
}

void QXPreviewViewController::viewDidLoad() {
    QXBasicViewController::viewDidLoad();
    // The button handlers capture a bare this, so each asks the token first whether the screen
    // still exists.
    std::weak_ptr<int> life = life_;
    auto* cancel = barButton(QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("previewCancel"));
    QObject::connect(cancel, &QPushButton::clicked, [this, life] {
        if (life.lock())
            leftBarButtonItemPressed();
    });
    navigationItem().setLeftItem(cancel);
    auto* save = barButton(QStringLiteral("保存"));
    save->setObjectName(QStringLiteral("previewSave"));
    QObject::connect(save, &QPushButton::clicked, [this, life] {
        if (life.lock())
            rightBarButtonItemPressed();
    });
    navigationItem().setRightItem(save);
    platform::setBackgroundColor(view(), Qt::black);
    previewImage_ = new platform::ImageView(view(), platform::ImageView::ContentMode::ScaleToFill);
    previewImage_->setObjectName(QStringLiteral("previewImage"));
    previewImage_->setGeometry(view()->rect());
    previewImage_->show();
    progress_ = new QXImageMsgProgressView(QRect(0, 0, 135, 135), view());
    progress_->hide();
}

// Runs on each appearance, so coming back to the screen starts the decoding or the download again.
// The overlay is placed here from the view's current size and raised, as a zoom view from an
// earlier appearance may lie above it.
void QXPreviewViewController::viewWillAppear(bool) {
    if (progress_) {
        progress_->setFrame(QRect(QPoint(0, 0), QSize(135, 135)));
        progress_->move(view()->width() / 2 - 135 / 2, view()->height() / 2 - 135 / 2);
        progress_->raise();
        progress_->show();
        progress_->startActive();
    }
    auto content =
        qxMessage ? std::dynamic_pointer_cast<QXImageMessage>(qxMessage->content) : nullptr;
    // Content of another type, or without an address, gives an empty string.
    const std::string url = content && content->imageUrl ? *content->imageUrl : std::string();
    // In these two states imageUrl is read as a file path on this device; otherwise it is passed
    // on as the address to download.
    if (qxMessage && (qxMessage->sentStatus == 20 || qxMessage->sentStatus == 10)) {
        // The full-size copy kept of the user's own picture, as large as the album's.
        decode(QString::fromStdString(url), platform::ImageLoader::kOwnPictureLimits,
               [](QXPreviewViewController* s, QImage image) { s->showLocal(std::move(image)); });
        return;
    }
    if (!qxMessage)
        return;
    QXIMClient::sharedQXIMClient().downloadMedia(qxMessage->conversationType, qxMessage->targetId,
                                                 1, url, downloadDelegate(), {});
}

void QXPreviewViewController::decode(const QString& path,
                                     const platform::ImageLoader::Limits& limits,
                                     std::function<void(QXPreviewViewController*, QImage)> done) {
    std::weak_ptr<int> life = life_;
    // The background part uses only its copies; this is touched on the main thread, behind the
    // token check. The check does not hold the token during done, so it relies on the screen being
    // destroyed on the main thread too.
    platform::BackgroundQueue::async([path, limits, life, done = std::move(done), this] {
        QImage image;
        // An empty path skips the file but still reaches done with a null picture, so that the
        // overlay is taken down.
        if (!path.isEmpty())
            image = platform::ImageLoader::decodeFile(path, limits);
        platform::MainQueue::async([life, done, image, this] {
            if (life.lock())
                done(this, image);
        });
    });
}

void QXPreviewViewController::endProgress() {
    if (!progress_)
        return;
    progress_->stopActive();
    progress_->hide();
}

void QXPreviewViewController::showLocal(QImage image) {
    endProgress();
    if (image.isNull())
        return; // an empty preview; "保存" does nothing
    // Kept at its decoded size: saving uses this picture, not the one shrunk for the view.
    loaded_ = image;
    const QSizeF size = fitSize(image.deviceIndependentSize(), view()->size());
    previewImage_->setPixmap(QPixmap::fromImage(image));
    // The image view stretches its picture to its frame, so the frame itself takes the fitted,
    // centred size to avoid distortion.
    previewImage_->setGeometry(QRectF(QPointF(view()->width() / 2.0 - size.width() / 2,
                                              view()->height() / 2.0 - size.height() / 2),
                                      size)
                                   .toRect());
}

void QXPreviewViewController::responseProgress(int32_t progress, const std::any&) {
    if (progress_)
        progress_->setProgress(progress);
}

// A finished download can still end as a failure, when the file does not decode to a picture.
void QXPreviewViewController::responseSuccess(const QString& path) {
    // A downloaded picture is what its sender chose: decoded as the loader decodes one.
    decode(path, platform::ImageLoader::Limits{}, [](QXPreviewViewController* s, QImage image) {
        if (image.isNull())
            s->showFailure();
        else
            s->showDownloaded(std::move(image));
    });
}

void QXPreviewViewController::responseError(int32_t, const std::any&) {
    showFailure();
}

void QXPreviewViewController::showDownloaded(QImage image) {
    endProgress();
    loaded_ = image;
    failed_ = false;
    const QPixmap picture = QPixmap::fromImage(image);
    previewImage_->setPixmap(picture);
    // A second download would otherwise stack another zoom view on the first. Deleting null is
    // harmless, and the QPointers to the view and its child image clear themselves.
    delete zoomView_.data();
    auto* zoom = new platform::ZoomView(view());
    zoom->setObjectName(QStringLiteral("previewZoomView"));
    zoom->setGeometry(view()->rect());
    platform::setBackgroundColor(zoom, Qt::black);
    zoom->setAutoFillBackground(true);
    zoom->setMaximumZoomScale(10);
    auto* imageView = new platform::ImageView(zoom, platform::ImageView::ContentMode::AspectFill);
    imageView->setObjectName(QStringLiteral("previewZoomImage"));
    imageView->setPixmap(picture);
    // The fitted size has the picture's own proportions, so AspectFill has next to nothing to
    // crop.
    const QSizeF size = fitSize(image.deviceIndependentSize(), zoom->size());
    imageView->resize(size.toSize());
    zoom->setZoomedView(imageView);
    zoom->setContentSize(view()->size());
    zoom->setMinimumZoomScale(1);
    zoom->setZoomScale(1);
    zoom->setZoomedViewCenter(QPointF(zoom->width() / 2.0, zoom->height() / 2.0));
    // Hooked up after the first scale and centre are set; until zoomView_ is assigned below,
    // recentre would return at once.
    zoom->didZoom = [this](platform::ZoomView*) { recentre(); };
    zoom->show();
    zoom->raise();
    zoomView_ = zoom;
    zoomImage_ = imageView;
}

// A picture smaller than the screen stays centred; a larger one centres in its content.
void QXPreviewViewController::recentre() {
    if (!zoomView_)
        return;
    const QSizeF picture = zoomView_->zoomedViewSize();
    const QSizeF content = zoomView_->contentSize();
    // Each axis is judged alone. In a 320 x 480 view a 320 x 213 picture zoomed to 2 measures 640
    // x 426: x becomes half the content width, while y stays at 240.
    const qreal x =
        picture.width() > zoomView_->width() ? content.width() / 2 : zoomView_->width() / 2.0;
    const qreal y =
        picture.height() > zoomView_->height() ? content.height() / 2 : zoomView_->height() / 2.0;
    zoomView_->setZoomedViewCenter(QPointF(x, y));
}

void QXPreviewViewController::showFailure() {
    endProgress();
    loaded_ = QImage();
    failed_ = true;
    // The zoom view covers the whole screen in black and would hide the failure picture set below.
    delete zoomView_.data();
    const QPixmap fail = kitscreens::kitImage(QStringLiteral("downlaod_picture_fail"));
    const QSizeF size = fail.deviceIndependentSize();
    previewImage_->setPixmap(fail);
    previewImage_->setGeometry(QRectF(QPointF(view()->width() / 2.0 - size.width() / 2,
                                              view()->height() / 2.0 - size.height() / 2),
                                      size)
                                   .toRect());
}

void QXPreviewViewController::leftBarButtonItemPressed() {
    if (platform::NavigationController* nav = navigationController())
        nav->dismiss(true);
    else
        dismiss(true);
}

// Only a picture that was loaded is saved: the failure picture is no photo of the user's.
void QXPreviewViewController::rightBarButtonItemPressed() {
    // Must come before the null test: a failure also empties loaded_, and the user would then get
    // no alert.
    if (failed_) {
        imageDidFinishSaving(false);
        return;
    }
    // Nothing has been loaded yet, so the button does nothing.
    if (loaded_.isNull())
        return;
    std::weak_ptr<int> life = life_;
    platform::PhotoAlbum::saveImage(loaded_, [this, life](bool saved) {
        if (life.lock())
            imageDidFinishSaving(saved);
    });
}

void QXPreviewViewController::imageDidFinishSaving(bool saved) {
    platform::AlertView::show(
        QString(), saved ? QStringLiteral("图片保存成功") : QStringLiteral("图片保存失败"),
        QStringLiteral("确定"));
}
