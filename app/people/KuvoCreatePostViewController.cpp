/*
 * Lays out the form by hand and runs two flows that meet in send(). The photo flow goes from the
 * action sheet through the image picker to saveImage(), which encodes on a background queue and
 * comes back to photoEncoded() on the main thread. The publish flow checks the fields, marks the
 * post as on its way, and either sends at once or leaves publishWaiting_ set for photoEncoded() to
 * pick up. The state flags have no lock: they are changed on the main thread, while the background
 * job works on its own copies.
 */
#include "KuvoCreatePostViewController.h"

#include "Dialogs.h"
#include "Dispatch.h"
#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "Localization.h"
#include "MultipartFormData.h"
#include "NavigationController.h"
#include "PngData.h"
#include "Style.h"
#include "Timing.h"
#include "Values.h"
#include "Window.h"

#include <QPainter>

using namespace platform;

namespace {

constexpr int kCreateMargin = 15;
constexpr int kCreatePhotoSide = 100;
const QColor kPlaceholderGrey(151, 151, 151);

// The photo as it goes up: redrawn to the screen's size in points at scale 1, stretched to
// fill it, whatever the camera's resolution.
QImage screenSized(const QImage& picture) {
    QImage canvas(Window::kWidth, Window::kHeight, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(1);
    // A QImage made from a size alone holds uninitialised pixels, so without this fill the
    // transparent parts of a picture would be blended over garbage.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(canvas.rect(), picture);
    return canvas;
}

} // namespace

KuvoCreatePostViewController::KuvoCreatePostViewController() = default;
KuvoCreatePostViewController::~KuvoCreatePostViewController() = default;

void KuvoCreatePostViewController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    const int w = root->width() - 2 * kCreateMargin;

    RoundedView* titleCard =
        kuvo::form::card(root, QRect(kCreateMargin, 15, w, kuvo::form::kRowHeight));
    titleField = new TextField(titleCard);
    titleField->setObjectName("titleField");
    // The field sits 12 in from the card's left and right edges and 6 from its top and bottom,
    // hence the 24 and the 12 taken off.
    titleField->setGeometry(12, 6, w - 24, kuvo::form::kRowHeight - 12);
    titleField->setFrame(false);
    titleField->setFont(Fonts::system(16));
    titleField->setPlaceholderText(QStringLiteral("标题"));
    titleField->setPlaceholderColor(kPlaceholderGrey);

    RoundedView* textCard = kuvo::form::card(root, QRect(kCreateMargin, 82, w, 200));
    contentText = new TextView(textCard);
    contentText->setObjectName("contentText");
    contentText->setGeometry(8, 8, w - 16, 184);
    contentText->setFrameShape(QFrame::NoFrame);
    contentText->setFont(Fonts::system(15));
    // Brings each edit to shouldChangeText(), which keeps the placeholder label in step with the
    // typing.
    contentText->setDelegate(this);
    // Laid over the empty text view; edits show and hide it.
    contentLabel = kuvo::form::label(textCard, "contentLabel", QStringLiteral("说点什么吧..."),
                                     QRect(14, 12, w - 28, 22), 15, kPlaceholderGrey);
    // The label is a sibling above the text view, so without this a tap on the hint would land on
    // the label and not put the cursor into the text.
    contentLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    const QRect photoFrame(kCreateMargin, 300, kCreatePhotoSide, kCreatePhotoSide);
    image = new ImageView(root, ImageView::ContentMode::AspectFill);
    image->setObjectName("image");
    image->setCornerRadius(4);
    image->setGeometry(photoFrame);
    // Shares the photo's frame and is created after it, so it is stacked on top: the tap area
    // stays the same whether the square is empty or shows a photo.
    imageBtn = new Button(QStringLiteral("添加图片"), root);
    imageBtn->setObjectName("imageBtn");
    imageBtn->setGeometry(photoFrame);
    imageBtn->setTitleColor(kPlaceholderGrey);
    imageBtn->setTitleFont(Fonts::system(14));
    QObject::connect(imageBtn, &QAbstractButton::clicked, imageBtn, [this] { selectImage(); });
    setView(root);
}

void KuvoCreatePostViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, QStringLiteral("发帖"));
    publishBtn = new Button(QStringLiteral("发布"), nullptr);
    publishBtn->setObjectName("publishBtn");
    publishBtn->setTitleFont(Fonts::named("STHeitiSC-Medium", 15));
    publishBtn->setTitleColor(Qt::white);
    // The grey shows while publish() has the button disabled, from the accepted tap until the
    // request settles, and for good after a success.
    publishBtn->setTitleColor(kPlaceholderGrey, Button::Disabled);
    publishBtn->resize(56, 32);
    QObject::connect(publishBtn, &QAbstractButton::clicked, publishBtn, [this] { publish(); });
    navigationItem().setRightItem(publishBtn);
    imageBtn->setCornerRadius(4);
    imageBtn->setBorder(QColor(170, 170, 170), 0.5);
}

// ---- The photo -------------------------------------------------------------------------------

void KuvoCreatePostViewController::selectImage() {
    // The member keeps the sheet alive while it is on screen; opening a new one destroys the one
    // before. The order of the titles matters, because actionSheetClickedButtonAtIndex() goes by
    // position: 0 is the album, 1 the camera, and 2 does nothing there.
    photoSheet_ = std::make_unique<ActionSheet>(
        localized("addPic"), this, QString(), QString(),
        QStringList{localized("choosePic"), localized("takePic"), localized("cancel")});
    photoSheet_->tag = kPhotoSheetTag;
    photoSheet_->setDestructiveIndex(2);
    photoSheet_->showInView(view());
}

void KuvoCreatePostViewController::actionSheetClickedButtonAtIndex(ActionSheet* sheet, int index) {
    // A sheet with another tag, or none at all, belongs to the base class, so the index must not
    // be read as a photo choice here.
    if (!sheet || sheet->tag != kPhotoSheetTag) {
        BaseViewController::actionSheetClickedButtonAtIndex(sheet, index);
        return;
    }
    if (index == 0)
        choosePic();
    else if (index == 1)
        takePic();
}

void KuvoCreatePostViewController::choosePic() {
    auto picker = std::make_shared<ImagePickerController>();
    picker->sourceType = ImagePickerController::SourceType::PhotoLibrary;
    picker->allowsEditing = true;
    picker->setDelegate(this);
    present(picker, true);
}

void KuvoCreatePostViewController::takePic() {
    // Asked before a picker is made: without a camera the user gets an alert and nothing is
    // presented.
    if (!ImagePickerController::isSourceTypeAvailable(ImagePickerController::SourceType::Camera)) {
        showAlterViewWithTitle(QString(), localized("takePicFaild"));
        return;
    }
    auto picker = std::make_shared<ImagePickerController>();
    picker->sourceType = ImagePickerController::SourceType::Camera;
    picker->setDelegate(this);
    present(picker, true);
}

void KuvoCreatePostViewController::imagePickerDidFinishPicking(ImagePickerController* picker,
                                                               const QVariantMap& info) {
    // Dismissed before the picture is looked at, so the picker closes even when it brought no
    // usable image. In that case the earlier photo and its PNG stay as they were.
    picker->dismiss(true);
    // The picture as taken or stored, not the album's crop.
    const QImage picked = info.value(ImagePickerInfo::originalImage).value<QImage>();
    if (picked.isNull())
        return;
    // The preview and the upload share this one scaled picture, so the PNG encoder also works on
    // the smaller image and not on the camera's full resolution.
    const QImage picture = screenSized(picked);
    image->setPixmap(QPixmap::fromImage(picture));
    imageBtn->setTitle(QString());
    saveImage(picture);
}

// The PNG is made on the background queue and handed back to the main thread.
void KuvoCreatePostViewController::saveImage(const QImage& picture) {
    // Numbers the choice so that late results can be told apart. If photo A gets 1 and B gets 2
    // before A is done, A comes back with 1, no longer matches and is dropped, and encoding_ stays
    // true until B arrives.
    const int choice = ++photoChoice_;
    encoding_ = true;
    // Only a weak reference travels with the job, so a slow encoding does not keep a closed screen
    // alive. It is locked on the main thread, and when the screen is gone the PNG is simply
    // discarded.
    std::weak_ptr<ViewController> weak = weak_from_this();
    BackgroundQueue::async([weak, picture, choice] {
        QByteArray png = kuvo::pngData(picture);
        MainQueue::async([weak, png = std::move(png), choice] {
            if (auto self = std::static_pointer_cast<KuvoCreatePostViewController>(weak.lock()))
                self->photoEncoded(choice, png);
        });
    });
}

void KuvoCreatePostViewController::photoEncoded(int choice, const QByteArray& png) {
    // A later choice replaces this one: its own encoding brings the data.
    if (choice != photoChoice_)
        return;
    // Until this line img still holds the previous photo's PNG, which is why publish() must not
    // send while encoding_ is true. An empty result is stored as well, and the post then goes out
    // without a photo.
    img = png;
    encoding_ = false;
    // Picks up the publish that was held back. The flag is cleared first, so one tap leads to one
    // send().
    if (publishWaiting_) {
        publishWaiting_ = false;
        send();
    }
}

bool KuvoCreatePostViewController::shouldChangeText(TextView*, TextRange range,
                                                    const QString& text) {
    if (!text.isEmpty())
        contentLabel->hide();
    else if (range.location == 0)
        contentLabel->show();
    // No edit is refused; the call only serves to show or hide the placeholder.
    return true;
}

// ---- Publishing ------------------------------------------------------------------------------

void KuvoCreatePostViewController::publish() {
    // Done ahead of the checks, so both fields give up the focus even when the tap is then
    // refused.
    titleField->resignFirstResponder();
    contentText->clearFocus();
    // One post per tap: nothing more while one is out or after it went through.
    if (sending_ || published_)
        return;
    if (titleField->text().isEmpty()) {
        toastMake(this, QStringLiteral("标题不可以为空！"));
        return;
    }
    if (contentText->text().isEmpty()) {
        toastMake(this, QStringLiteral("内容不可以为空！"));
        return;
    }
    // Without the board's ID the server could not be told where the post belongs, so this ends
    // before any request is made.
    if (isAbsentOrEmpty(placard.ID)) {
        hideHUD();
        toastMake(this, QStringLiteral("发帖失败!"));
        return;
    }
    // Set before the wait for the PNG, not just before the request, so a second tap during the
    // encoding is ignored too. Only onSettled clears it.
    sending_ = true;
    publishBtn->setEnabled(false);
    showHUDwithStr(localized("requestWaiting"));
    // The photo chosen last goes with the post, also when its PNG is still being made.
    if (encoding_) {
        publishWaiting_ = true;
        return;
    }
    send();
}

// Reads title and text at this moment, not at the tap: after a wait the post carries what the
// fields hold once the PNG is ready.
void KuvoCreatePostViewController::send() {
    kuvo::Request request;
    request.path = "posts/create";
    request.parameters = {{"placard_id", placard.ID},
                          {"title", titleField->text()},
                          {"content", contentText->text()}};
    // The lambda holds its own copy of the bytes, so a later change to img cannot alter a request
    // already built. Without a photo the part is left out altogether.
    request.body = [png = img](MultipartFormData& form) {
        if (!png.isEmpty())
            form.appendPartWithFileData(png, "img", "photo", "image/png");
    };
    // publish() has already put up the waiting overlay, which has to cover the encoding as well as
    // the request.
    request.overlay = kuvo::Request::Overlay::ShownByScreen;
    request.messageKey = "errors";
    request.failure = kuvo::Notice::Toast;
    request.failureText = QStringLiteral("发帖失败!");
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) {
        published_ = true;
        toastMake(this, QStringLiteral("发帖成功！"));
        std::weak_ptr<ViewController> weak = weak_from_this();
        // In that second the user may have gone back or opened another screen. The weak reference
        // covers a screen that no longer exists, and the check for the top screen keeps back()
        // from being run when another one is in front.
        Timers::after(view(), 1000, [weak] {
            auto self = weak.lock();
            NavigationController* navigation = self ? self->navigationController() : nullptr;
            if (navigation && navigation->topViewController() == self.get())
                static_cast<KuvoCreatePostViewController*>(self.get())->back();
        });
    };
    request.onSettled = [this] {
        sending_ = false;
        // The button comes back only if the post did not go through, so a failed one can be tried
        // again with the same text.
        publishBtn->setEnabled(!published_);
    };
    SuperViewController::request(std::move(request));
}
