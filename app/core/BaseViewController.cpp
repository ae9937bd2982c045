/*
 * Captures the screen as a picture, asks where to send it and passes it to the WeChat delegate or
 * the Weibo client. The picture waits in image_ while the sheet is open, and the sheet's answer
 * comes back through actionSheetClickedButtonAtIndex(). Both sending paths read image_, so share()
 * has to run first.
 */
#include "BaseViewController.h"

#include "PngData.h"
#include "KuvoGlobal.h"
#include "Localization.h"
#include "Services.h"
#include "Window.h"


using namespace platform;

void BaseViewController::viewDidLoad() {
    SuperViewController::viewDidLoad();
    // Looked up when the view loads: a delegate set later is not noticed here, and WeChat sends do
    // nothing while this is null.
    weChatDelegate = KuvoApplicationDelegate::current();
}

void BaseViewController::viewWillAppear(bool animated) {
    SuperViewController::viewWillAppear(animated);
    KuvoGlobal::hiddenTabBarOfVc(this);
}

void BaseViewController::share() {
    // Taken before the sheet appears, so that the sheet is not in the picture.
    image_ = screenshot();
    shareSheet_ = std::make_unique<ActionSheet>(
        localized("share"), this, QString(), QString(),
        QStringList{localized("shareToFriend"), localized("shareToFriends"),
                    localized("shareToSina"), localized("cancel")});
    shareSheet_->tag = ShareSheetTag;
    shareSheet_->setDestructiveIndex(3);
    shareSheet_->showInView(view());
}

QImage BaseViewController::screenshot() const {
    Window* window = Window::key();
    return window ? window->snapshotTopLayer().toImage() : QImage();
}

void BaseViewController::actionSheetClickedButtonAtIndex(ActionSheet* sheet, int index) {
    if (sheet && sheet->tag == ShareSheetTag) {
        // The index follows the order of the titles in share() and doubles as the WeChat scene; 3,
        // cancel, sends nothing.
        if (index == 0 || index == 1)
            sendImageContent(index);
        else if (index == 2)
            shareToSinaWeiBo();
        return;
    }
    SuperViewController::actionSheetClickedButtonAtIndex(sheet, index);
}

void BaseViewController::sendImageContent(int scene) {
    if (weChatDelegate)
        weChatDelegate->sendImageContent(QVariant(), image_, scene);
}

QByteArray BaseViewController::messageToShare() const {
    return kuvo::pngData(image_);
}

void BaseViewController::shareToSinaWeiBo() {
    WeiboSendRequest request;
    request.imageData = messageToShare();
    request.authRequest.redirectURI = WeiboClient::kDefaultRedirectURI;
    request.authRequest.scope = "all";
    if (KuvoApplicationDelegate* app = KuvoApplicationDelegate::current())
        request.accessToken = app->wbtoken();
    request.userInfo = {{"ShareMessageFrom", "BaseViewController"}};
    WeiboClient::shared().sendRequest(request);
}
