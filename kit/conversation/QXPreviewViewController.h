#pragma once

#include "ImageLoader.h"
#include "QXBasicViewController.h"
#include "QXMessage.h"

#include <QImage>
#include <QPointer>
#include <any>
#include <memory>

class QXDownloadMediaDelegate;
class QXImageMsgProgressView;
namespace platform {
class ImageView;
class ZoomView;
} // namespace platform

// The full-size picture of an image message on black: downloaded with a percentage overlay
// and zoomable from 1 to 10, or, for a picture still sending or failed, its local file
// without zoom. "保存" puts the picture shown into the saved-photos album.
class QXPreviewViewController : public QXBasicViewController {
public:
    QXPreviewViewController();
    ~QXPreviewViewController() override;

    std::shared_ptr<QXMessage> qxMessage;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The download's answers, on the main thread.
    void responseProgress(int32_t progress, const std::any& object);
    void responseSuccess(const QString& path);
    void responseError(int32_t code, const std::any& object);

    // What the client library's download answers: each answer is posted to the main thread
    // in order, and reaches this screen while it lives.
    std::shared_ptr<QXDownloadMediaDelegate> downloadDelegate();

    // "取消" and "保存".
    void leftBarButtonItemPressed();
    void rightBarButtonItemPressed();
    // The album's answer: an alert with "图片保存失败" or "图片保存成功".
    void imageDidFinishSaving(bool saved);

    // The fit rule: the size shrunk to fit the area, never grown.
    static QSizeF fitSize(const QSizeF& size, const QSizeF& area);

    platform::ImageView* previewImage() const { return previewImage_; }
    QXImageMsgProgressView* qxImageProressView() const { return progress_; }
    platform::ZoomView* zoomView() const { return zoomView_; }
    platform::ImageView* zoomImageView() const { return zoomImage_; }
    // The picture loaded (locally or downloaded), null before and after a failure.
    QImage loadedImage() const { return loaded_; }
    bool downloadFailed() const { return failed_; }

private:
    class Download;
    void showLocal(QImage image);
    void showDownloaded(QImage image);
    void showFailure();
    void endProgress();
    void recentre();
    // Decodes a picture file within the caps off the main thread; done runs on the main thread
    // while the screen lives (a null picture when the file is none).
    void decode(const QString& path, const platform::ImageLoader::Limits& limits,
                std::function<void(QXPreviewViewController*, QImage)> done);

    QPointer<platform::ImageView> previewImage_;
    QPointer<QXImageMsgProgressView> progress_;
    QPointer<platform::ZoomView> zoomView_;
    QPointer<platform::ImageView> zoomImage_;
    QImage loaded_;
    bool failed_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
