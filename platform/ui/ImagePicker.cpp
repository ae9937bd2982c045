/*
 * Lets the user choose a picture and answers the picker's delegate with it or with a cancel. When
 * a chooser function is installed, the request goes to it once the view has appeared; otherwise
 * the view is filled with an album of thumbnails read from up to three folders. A tapped picture
 * is read again at full size and, when editing is allowed, passes through a crop step laid over
 * the album. These paths meet in finish(), where answered_ lets one answer through. The crop view
 * holds a scale and an origin that map picture points to widget points, and cropping reverses that
 * mapping.
 */
#include "ImagePicker.h"

#include "Controls.h"
#include "ImageLoader.h"
#include "Log.h"
#include "Style.h"
#include "Window.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QStandardPaths>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// The album's own colours: dark ink and a deep accent on white, both well above 4.5:1.
const QColor kInk(51, 51, 51);
const QColor kAccent(16, 118, 110);
// The status bar's strip is part of this height, so the title gets only what remains below it.
constexpr int kBarHeight = 64;
constexpr int kColumns = 4;
constexpr int kGap = 2;
// A multiple of the scale at which the picture just covers the crop frame, not of its pixel size.
constexpr qreal kMaximumZoom = 4;

// One chooser shared by all pickers; while it is empty, pickers show the album.
ImagePickerController::Chooser& chooser() {
    static ImagePickerController::Chooser current;
    return current;
}

// The saved folder starts empty, and picturesIn() lists nothing for an empty path, so it adds no
// pictures until it is set.
struct AlbumFolders {
    QString saved;
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QString samples = QStringLiteral(":/samples");
};

AlbumFolders& albumFolders() {
    static AlbumFolders folders;
    return folders;
}

// The app's own sample pictures (drawings among them), as against the user's folder, where any
// program may have put any file.
bool isOwnResource(const QString& path) {
    return path.startsWith(QLatin1String(":/"));
}

// Lists one folder without its subfolders, newest files first, and stops at the album's limit. The
// name patterns ignore case, so "A.JPG" matches as well.
QStringList picturesIn(const QString& folder) {
    if (folder.isEmpty())
        return {};
    // The user's pictures only in the formats the app shows, decoded as a peer's are.
    QStringList patterns = {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                            QStringLiteral("*.png")};
    if (isOwnResource(folder)) {
        patterns.clear();
        for (const QByteArray& format : QImageReader::supportedImageFormats())
            patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    }
    QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(patterns, QDir::Files | QDir::Readable, QDir::Time | QDir::Name);
    QStringList files;
    for (const QFileInfo& entry : entries) {
        if (files.size() >= ImagePickerController::kAlbumLimit)
            break;
        files << entry.filePath();
    }
    return files;
}

// Reads a picture at its full size, or, when a cover size is given, no larger than needed to fill
// it. Files outside the app's resources go through the loader with its caps; resources may use any
// format Qt has a reader for.
QImage readPicture(const QString& file, const QSize& cover = {}) {
    if (!isOwnResource(file))
        return ImageLoader::decodeFile(file, ImageLoader::kOwnPictureLimits, cover);
    QImageReader reader(file);
    reader.setAutoTransform(true);
    if (cover.isValid()) {
        // The size comes from the header, before any pixels are decoded. When the reader cannot
        // tell it, no scaled size is set and the picture is decoded whole.
        const QSize size = reader.size();
        if (size.isValid() && !size.isEmpty())
            reader.setScaledSize(ImageLoader::decodedSize(size, cover));
    }
    return reader.read();
}

// One thumbnail of the album: the picture cropped to its centred square.
class AlbumTile : public QAbstractButton {
public:
    AlbumTile(const QImage& thumbnail, QWidget* parent) : QAbstractButton(parent) {
        // An unreadable picture leaves picture_ null: the tile then shows plain grey but keeps its
        // place in the grid and can still be clicked.
        if (!thumbnail.isNull())
            picture_ = QPixmap::fromImage(ImagePickerController::squareCrop(thumbnail));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(rect(), QColor(230, 233, 233));
        if (!picture_.isNull())
            p.drawPixmap(rect(), picture_);
        if (isDown())
            p.fillRect(rect(), QColor(255, 255, 255, 90));
    }

private:
    QPixmap picture_;
};

Button* textButton(QWidget* parent, const QString& name, const QString& title, const QColor& ink,
                   const QRect& frame) {
    auto* button = new Button(title, parent);
    button->setObjectName(name);
    button->setGeometry(frame);
    button->setTitleColor(ink);
    button->setTitleColor(ink.lighter(140), Button::Highlighted);
    button->setTitleFont(Fonts::system(16));
    return button;
}

} // namespace

// The default answer to a cancel closes the picker; a delegate that overrides this has to dismiss
// it itself.
void ImagePickerDelegate::imagePickerDidCancel(ImagePickerController* picker) {
    picker->dismiss(true);
}

// Set this before a picker loads its view: viewDidLoad() chooses between the label and the album
// by it, and viewDidAppear() looks at it again.
void ImagePickerController::setChooser(Chooser newChooser) {
    chooser() = std::move(newChooser);
}

void ImagePickerController::setAlbumFolders(const QString& pictures, const QString& samples) {
    albumFolders().pictures = pictures;
    albumFolders().samples = samples;
}

void ImagePickerController::setSavedPhotosFolder(const QString& saved) {
    albumFolders().saved = saved;
}

QStringList ImagePickerController::albumFiles() {
    // The saved photos join the user's pictures rather than take their place, and the samples
    // stay after both: saving a photo must not take away the pictures there were to choose
    // from. One folder may be named twice (the saved photos kept in the pictures folder), or
    // reach another's files through a link: a file is shown once, where it is first found.
    const AlbumFolders& folders = albumFolders();
    QStringList files;
    QSet<QString> shown;
    for (const QString& folder : {folders.saved, folders.pictures, folders.samples}) {
        for (const QString& file : picturesIn(folder)) {
            // The limit covers the three folders together, so saved photos that reach it leave no
            // room for the later folders.
            if (files.size() >= kAlbumLimit)
                return files;
            const QFileInfo info(file);
            const QString canonical = info.canonicalFilePath();
            // The canonical path is empty for a file that has vanished since the listing. The
            // absolute path then stands in, so that several such files do not count as one under
            // an empty key.
            const QString key = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
            if (shown.contains(key))
                continue;
            shown.insert(key);
            files << file;
        }
    }
    return files;
}

// Takes the largest centred square: 4000 x 3000 gives a side of 3000 starting at x 500, y 0.
QImage ImagePickerController::squareCrop(const QImage& image) {
    const int side = std::min(image.width(), image.height());
    return image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

void ImagePickerController::viewDidLoad() {
    QWidget* v = view();
    setBackgroundColor(v, Qt::white);
    // With a chooser the view only shows a waiting label; the request itself is made in
    // viewDidAppear().
    if (chooser()) {
        auto* label =
            makeLabel(v, QStringLiteral("选择照片…"), Fonts::system(17), kInk, Qt::AlignCenter);
        label->setGeometry(v->rect());
        return;
    }
    showAlbum();
}

// Builds the whole album in one go. Each thumbnail is decoded within the loop, so the time this
// takes grows with the number of files.
void ImagePickerController::showAlbum() {
    QWidget* v = view();
    album_ = new QWidget(v);
    album_->setObjectName(QStringLiteral("album"));
    album_->setGeometry(v->rect());
    setBackgroundColor(album_, Qt::white);
    album_->setAutoFillBackground(true);

    auto* bar = new QWidget(album_);
    bar->setGeometry(0, 0, v->width(), kBarHeight);
    auto* title = makeLabel(bar, QStringLiteral("相册"), Fonts::named("STHeitiSC-Medium", 17), kInk,
                            Qt::AlignCenter);
    title->setGeometry(80, Window::kStatusBarHeight, v->width() - 160,
                       kBarHeight - Window::kStatusBarHeight);
    Button* cancelButton =
        textButton(bar, QStringLiteral("albumCancel"), QStringLiteral("取消"), kAccent,
                   QRect(v->width() - 70, Window::kStatusBarHeight, 62, 44));
    // The handlers hold the controller weakly: its own widgets must not keep it alive, and a late
    // click finds nothing to call. The lock keeps it alive while the call runs. This needs a
    // controller owned by a shared_ptr.
    std::weak_ptr<ViewController> weak = weak_from_this();
    QObject::connect(cancelButton, &Button::clicked, album_, [weak] {
        if (auto self = weak.lock())
            static_cast<ImagePickerController*>(self.get())->cancel();
    });
    auto* hairline = new QWidget(bar);
    hairline->setGeometry(0, kBarHeight - 1, v->width(), 1);
    hairline->setAutoFillBackground(true);
    setBackgroundColor(hairline, QColor(220, 223, 223));

    const QStringList files = albumFiles();
    auto* scroll = new ScrollView(album_);
    scroll->setGeometry(0, kBarHeight, v->width(), v->height() - kBarHeight);
    // Whole pixels only: a width of 375 gives (375 - 6) / 4 = 92, and the one pixel left over
    // stays empty at the right.
    const int side = (v->width() - (kColumns - 1) * kGap) / kColumns;
    // Rounded up, so 9 files take (9 + 3) / 4 = 3 rows.
    const int rows = int((files.size() + kColumns - 1) / kColumns);
    // The last row has no gap below it: 3 rows of 92 need 3 * 94 - 2 = 280. Without files the sum
    // is -2, which the max turns into 0.
    scroll->setContentSize(QSize(v->width(), std::max(0, rows * (side + kGap) - kGap)));
    for (int i = 0; i < files.size(); ++i) {
        const QString file = files[i];
        // Decoded to cover twice the tile's side, so the tile stays sharp on a screen with two
        // device pixels per point. For a side of 92, a 4000 x 3000 photo becomes about 245 x 184
        // before the square crop.
        auto* tile =
            new AlbumTile(readPicture(file, QSize(2 * side, 2 * side)), scroll->contentView());
        tile->setObjectName(QStringLiteral("albumPhoto%1").arg(i));
        tile->setGeometry((i % kColumns) * (side + kGap), (i / kColumns) * (side + kGap), side,
                          side);
        QObject::connect(tile, &QAbstractButton::clicked, tile, [weak, file] {
            if (auto self = weak.lock())
                static_cast<ImagePickerController*>(self.get())->pick(file);
        });
    }
    if (files.isEmpty()) {
        auto* none = makeLabel(album_, QStringLiteral("没有照片"), Fonts::system(16),
                               QColor(110, 110, 110), Qt::AlignCenter);
        none->setGeometry(0, kBarHeight + 120, v->width(), 30);
    }
}

// Keeps the last window found in shownIn_, so the bar can still be changed when window() returns
// null.
void ImagePickerController::setStatusBarLight(bool light) {
    if (Window* shown = window())
        shownIn_ = shown;
    if (shownIn_)
        shownIn_->setStatusBarLightContent(light);
}

void ImagePickerController::viewWillAppear(bool) {
    setStatusBarLight(cropStep_ != nullptr); // dark text over the album
}

// Leaves the window with light text, whichever step was showing.
void ImagePickerController::viewWillDisappear(bool) {
    setStatusBarLight(true);
}

void ImagePickerController::viewDidAppear(bool) {
    if (asked_ || !chooser())
        return;
    // Set before the chooser is called, so that appearing again, even during that call, does not
    // ask twice.
    asked_ = true;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The answer may come after the picker is gone and is then dropped. No image, or a null one,
    // counts as a cancel in finish().
    Reply reply = [weak](std::optional<QImage> image) {
        if (auto self = weak.lock())
            static_cast<ImagePickerController*>(self.get())->finish(std::move(image));
    };
    // There is no camera: both sources use the same chooser.
    chooser()(sourceType, std::move(reply));
}

// Ignores clicks while a crop step is open or once an answer has been given. An unreadable file is
// logged and the album stays open for another choice.
void ImagePickerController::pick(const QString& file) {
    if (cropStep_ || answered_)
        return;
    const QImage image = readPicture(file);
    if (image.isNull()) {
        Log::line(QStringLiteral("image picker: cannot read %1").arg(file));
        return;
    }
    if (allowsEditing)
        openCrop(image);
    else
        finish(image);
}

void ImagePickerController::openCrop(const QImage& image) {
    QWidget* v = view();
    cropStep_ = new QWidget(v);
    cropStep_->setObjectName(QStringLiteral("cropStep"));
    cropStep_->setGeometry(v->rect());
    // Created before the title and buttons, because later siblings are stacked above earlier ones.
    crop_ = new CropView(image, cropStep_);
    crop_->setObjectName(QStringLiteral("cropView"));
    crop_->setGeometry(cropStep_->rect());

    auto* title = makeLabel(cropStep_, QStringLiteral("移动和缩放"), Fonts::system(17), Qt::white,
                            Qt::AlignCenter);
    title->setGeometry(0, Window::kStatusBarHeight + 20, v->width(), 30);
    // Lets a drag that begins on the title reach the crop view beneath it.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    std::weak_ptr<ViewController> weak = weak_from_this();
    const int barTop = v->height() - 80;
    Button* cancelButton = textButton(cropStep_, QStringLiteral("cropCancel"),
                                      QStringLiteral("取消"), Qt::white, QRect(12, barTop, 80, 48));
    QObject::connect(cancelButton, &Button::clicked, cropStep_, [weak] {
        if (auto self = weak.lock())
            static_cast<ImagePickerController*>(self.get())->closeCrop();
    });
    Button* chooseButton =
        textButton(cropStep_, QStringLiteral("cropChoose"), QStringLiteral("选取"), Qt::white,
                   QRect(v->width() - 92, barTop, 80, 48));
    // The lambda keeps the full picture, so the answer can carry both the original and the crop.
    // crop_ is null once the step has been closed, and the click then does nothing.
    QObject::connect(chooseButton, &Button::clicked, cropStep_, [weak, image] {
        if (auto self = weak.lock()) {
            auto* picker = static_cast<ImagePickerController*>(self.get());
            if (picker->crop_)
                picker->finish(image, picker->crop_->croppedImage());
        }
    });
    // A child added to a parent already on screen stays hidden until it is shown.
    cropStep_->show();
    cropStep_->raise();
    setStatusBarLight(true); // light text over the black crop step
}

// Returns to the album; clearing cropStep_ is what lets pick() accept another picture.
void ImagePickerController::closeCrop() {
    if (!cropStep_)
        return;
    crop_ = nullptr;
    cropStep_->hide();
    // Deleted later because this runs inside a click of the step's own cancel button, which must
    // outlive its signal.
    cropStep_->deleteLater();
    cropStep_ = nullptr;
    setStatusBarLight(false);
}

void ImagePickerController::cancel() {
    finish(std::nullopt);
}

// Gives the picker's one answer. With a delegate, closing the picker is left to it; without one,
// the picker closes itself.
void ImagePickerController::finish(std::optional<QImage> image, std::optional<QImage> edited) {
    if (answered_)
        return;
    // Set before the delegate is called, so a call back into finish() from there has no effect.
    answered_ = true;
    if (!delegate_) {
        dismiss(true);
        return;
    }
    if (!image || image->isNull()) {
        delegate_->imagePickerDidCancel(this);
        return;
    }
    QVariantMap info;
    info.insert(ImagePickerInfo::mediaType, QStringLiteral("public.image"));
    info.insert(ImagePickerInfo::originalImage, *image);
    // A chooser's reply brings no crop, so the centred square serves as the edited image.
    if (allowsEditing)
        info.insert(ImagePickerInfo::editedImage, edited ? *edited : squareCrop(*image));
    delegate_->imagePickerDidFinishPicking(this, info);
}

// A picture point p is drawn at origin_ + p * scale_. The image must not be null by the time it is
// cropped; pick() turns such pictures away.
CropView::CropView(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {
    setCursor(Qt::OpenHandCursor);
}

// A square as wide as the view, centred in its height: 375 x 667 gives a side of 375 with its top
// at 146.
QRect CropView::frameRect() const {
    const int side = width();
    return QRect(0, (height() - side) / 2, side, side);
}

// The larger ratio makes both sides cover the frame: 4000 x 3000 in a frame of 375 gives
// max(0.094, 0.125) = 0.125.
qreal CropView::minimumScale() const {
    if (image_.isNull())
        return 1;
    const qreal side = frameRect().width();
    return std::max(side / image_.width(), side / image_.height());
}

// The frame in picture pixels. With the 4000 x 3000 picture just placed, origin x is -62.5 and the
// scale 0.125, so it starts at 62.5 / 0.125 = 500 and is 375 / 0.125 = 3000 wide.
QRectF CropView::cropRect() const {
    const QRect frame = frameRect();
    return QRectF((frame.left() - origin_.x()) / scale_, (frame.top() - origin_.y()) / scale_,
                  frame.width() / scale_, frame.height() / scale_);
}

QImage CropView::croppedImage() const {
    const QRectF area = cropRect();
    // Rounding could reach a pixel past the picture, so the side is capped by the picture's own
    // sides and the corner is then held inside. The crop keeps the picture's pixels unscaled.
    const int side =
        std::max(1, std::min({int(std::lround(area.width())), image_.width(), image_.height()}));
    const int x = std::clamp(int(std::lround(area.left())), 0, image_.width() - side);
    const int y = std::clamp(int(std::lround(area.top())), 0, image_.height() - side);
    return image_.copy(x, y, side, side);
}

void CropView::zoom(qreal factor) {
    const qreal least = minimumScale();
    const qreal next = std::clamp(scale_ * factor, least, least * kMaximumZoom);
    const QPointF centre = QRectF(frameRect()).center();
    // Must be worked out with the old scale and origin, before either changes; putting this point
    // back under the centre makes the zoom hold still there.
    const QPointF at = (centre - origin_) / scale_; // the picture point under the centre
    scale_ = next;
    origin_ = centre - at * scale_;
    clamp();
    update();
}

void CropView::clamp() {
    // As a QRectF its right and bottom are the true edges; those of a QRect lie one pixel short.
    const QRectF frame = frameRect();
    const qreal w = image_.width() * scale_;
    const qreal h = image_.height() * scale_;
    // Keeps the frame covered: a drawn width of 500 in a frame of 375 lets x run from -125 to 0.
    // The bounds are in order only while the picture is at least as large as the frame, hence the
    // lower limit on the scale.
    origin_.setX(std::clamp(origin_.x(), frame.right() - w, frame.left()));
    origin_.setY(std::clamp(origin_.y(), frame.bottom() - h, frame.top()));
}

void CropView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize without a width does not count as the placing, and later resizes leave the user's
    // zoom and position alone.
    if (placed_ || image_.isNull() || width() <= 0)
        return;
    // First placed: the whole frame covered, the picture centred on it.
    placed_ = true;
    scale_ = minimumScale();
    const QPointF centre = QRectF(frameRect()).center();
    origin_ = centre - QPointF(image_.width() * scale_, image_.height() * scale_) / 2;
    clamp();
}

void CropView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), Qt::black);
    p.drawImage(QRectF(origin_, QSizeF(image_.size()) * scale_), image_);
    const QRect frame = frameRect();
    const QColor dim(0, 0, 0, 150);
    p.fillRect(QRect(0, 0, width(), frame.top()), dim);
    // QRect::bottom() is the last row inside the frame, so the lower strip starts one below it.
    p.fillRect(QRect(0, frame.bottom() + 1, width(), height() - frame.bottom() - 1), dim);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1));
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height; the
    // adjustment keeps it inside the frame.
    p.drawRect(frame.adjusted(0, 0, -1, -1));
}

void CropView::mousePressEvent(QMouseEvent* event) {
    lastPos_ = event->position();
    event->accept();
}

void CropView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    origin_ += event->position() - lastPos_;
    // Moves on even when clamp() holds the picture back, so a drag past the edge builds up no
    // slack and turning round moves the picture at once.
    lastPos_ = event->position();
    clamp();
    update();
}

void CropView::wheelEvent(QWheelEvent* event) {
    // A wheel notch is 120 units: one up zooms by 1.25, one down by 0.8, and finer devices give
    // fractions of a step.
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        zoom(std::pow(1.25, steps));
    event->accept();
}

} // namespace platform
