#include "ImagePicker.h"

#include "Style.h"

#include <QFileDialog>
#include <QLabel>
#include <QStandardPaths>

namespace platform {

namespace {

ImagePickerController::Chooser& chooser() {
    static ImagePickerController::Chooser current;
    return current;
}

void chooseWithFileDialog(QWidget* near, ImagePickerController::Reply reply) {
    auto* dialog =
        new QFileDialog(near ? near->window() : nullptr, QStringLiteral("选择照片"),
                        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                        QStringLiteral("图片 (*.png *.jpg *.jpeg *.bmp *.gif)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [reply, answered](const QString& path) {
                         *answered = true;
                         QImage image(path);
                         reply(image.isNull() ? std::nullopt : std::optional<QImage>(image));
                     });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [reply, answered](int) {
        if (!*answered)
            reply(std::nullopt);
    });
    dialog->open();
}

} // namespace

void ImagePickerDelegate::imagePickerDidCancel(ImagePickerController* picker) {
    picker->dismiss(true);
}

void ImagePickerController::setChooser(Chooser newChooser) {
    chooser() = std::move(newChooser);
}

QImage ImagePickerController::squareCrop(const QImage& image) {
    const int side = std::min(image.width(), image.height());
    return image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

void ImagePickerController::viewDidLoad() {
    QWidget* v = view();
    QPalette p = v->palette();
    p.setColor(QPalette::Window, QColor(20, 20, 20));
    v->setPalette(p);
    auto* label = new QLabel(QStringLiteral("选择照片…"), v);
    label->setFont(Fonts::system(17));
    label->setAlignment(Qt::AlignCenter);
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(lp);
    label->setGeometry(v->rect());
}

void ImagePickerController::viewDidAppear(bool) {
    if (asked_)
        return;
    asked_ = true;
    std::weak_ptr<ViewController> weak = weak_from_this();
    Reply reply = [weak](std::optional<QImage> image) {
        if (auto self = weak.lock())
            static_cast<ImagePickerController*>(self.get())->finish(std::move(image));
    };
    // There is no camera: both sources use the same chooser.
    if (chooser())
        chooser()(sourceType, std::move(reply));
    else
        chooseWithFileDialog(view(), std::move(reply));
}

void ImagePickerController::finish(std::optional<QImage> image) {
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
    if (allowsEditing)
        info.insert(ImagePickerInfo::editedImage, squareCrop(*image));
    delegate_->imagePickerDidFinishPicking(this, info);
}

} // namespace platform
