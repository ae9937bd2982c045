#pragma once

#include "ViewController.h"

#include <QImage>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <optional>

class QScrollArea;

namespace platform {

class ImagePickerController;
class CropView;

// The info handed to the delegate when a picture was chosen.
namespace ImagePickerInfo {
inline const QString mediaType = QStringLiteral("mediaType");         // "public.image"
inline const QString originalImage = QStringLiteral("originalImage"); // QImage
inline const QString editedImage = QStringLiteral("editedImage");     // QImage (when editing)
} // namespace ImagePickerInfo

class ImagePickerDelegate {
public:
    virtual ~ImagePickerDelegate() = default;
    // The screen dismisses the picker itself.
    virtual void imagePickerDidFinishPicking(ImagePickerController* picker,
                                             const QVariantMap& info) = 0;
    // Default: dismiss the picker.
    virtual void imagePickerDidCancel(ImagePickerController* picker);
};

// A photo picker, presented modally: a phone screen of its own. It shows the album, a grid of
// thumbnails: the photos saved in the app's album, then the pictures in the user's pictures
// folder (each newest first), then the sample photos shipped with the app. A tap on a
// thumbnail picks that picture; with editing allowed a crop step follows: the picture under a
// square frame, moved with a drag and zoomed with the wheel, then "选取" takes what the frame holds
// ("取消" goes back to the album). The camera has no device here and opens the album too.
// The media type is always "public.image".
//
// Tests may inject a chooser in place of the album: it answers at once with a picture (or
// nothing, for a cancel), which is then cropped, when editing, to its largest centred square.
class ImagePickerController : public ViewController {
public:
    enum class SourceType { PhotoLibrary, Camera };
    // Answers with a picture, or nothing when the user cancelled.
    using Reply = std::function<void(std::optional<QImage>)>;
    using Chooser = std::function<void(SourceType, Reply)>;

    ImagePickerController() = default;

    static bool isSourceTypeAvailable(SourceType type) { return type == SourceType::PhotoLibrary; }
    // Replaces the album for every picker (tests); an empty one restores the album.
    static void setChooser(Chooser chooser);
    // Where the album looks, after the saved photos: the pictures folder (default: the
    // user's), then the samples folder (default ":/samples", the app's resources).
    static void setAlbumFolders(const QString& pictures, const QString& samples);
    // The saved-photos album's folder, shown before the pictures folder (default: none).
    static void setSavedPhotosFolder(const QString& saved);
    // The picture files the album shows, in order: the saved photos, then the pictures, each
    // newest first, then the samples; each file once, however many of the folders reach it;
    // at most kAlbumLimit.
    static QStringList albumFiles();
    static constexpr int kAlbumLimit = 200;

    SourceType sourceType = SourceType::PhotoLibrary;
    bool allowsEditing = false;
    void setDelegate(ImagePickerDelegate* delegate) { delegate_ = delegate; }

    // The square crop used for an injected picture when editing is allowed.
    static QImage squareCrop(const QImage& image);

    // The crop step on screen, or null (tests read its frame and zoom).
    CropView* cropView() const { return crop_; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void showAlbum();
    void openCrop(const QImage& image);
    void closeCrop();
    void pick(const QString& file);
    void cancel();
    void finish(std::optional<QImage> image, std::optional<QImage> edited = std::nullopt);
    void setStatusBarLight(bool light);
    ImagePickerDelegate* delegate_ = nullptr;
    // The window the picker appeared in: while it is dismissed it is already unlinked from
    // its presenter and window() no longer finds it, yet the status bar must be given back.
    QPointer<Window> shownIn_;
    bool asked_ = false;
    bool answered_ = false;
    QWidget* album_ = nullptr;
    QWidget* cropStep_ = nullptr;
    CropView* crop_ = nullptr;
};

// The crop step's picture: the image under a square frame the width of the view, centred
// vertically, the rest dimmed. A drag moves the picture and the wheel zooms it (from just
// covering the frame up to four times that); the frame always stays covered.
class CropView : public QWidget {
public:
    CropView(const QImage& image, QWidget* parent);

    // The frame, in this view's coordinates.
    QRect frameRect() const;
    // Screen points per picture pixel.
    qreal scale() const { return scale_; }
    qreal minimumScale() const;
    // The part of the picture inside the frame, in picture pixels.
    QRectF cropRect() const;
    // What the frame holds, as a square picture of the crop's own pixel size.
    QImage croppedImage() const;

    // Zooms by the factor around the frame's centre, kept within the allowed range.
    void zoom(qreal factor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void clamp();
    QImage image_;
    qreal scale_ = 1;
    QPointF origin_; // where the picture's top left corner lies in this view
    QPointF lastPos_;
    bool placed_ = false;
};

} // namespace platform
