#pragma once

#include "KuvoApplication.h"
#include "SuperViewController.h"

#include <QImage>

// The base of secondary screens, pushed from a tab's root: hides the tab bar while shown,
// goes back, and shares a screenshot to a WeChat chat, WeChat moments or Weibo.
class BaseViewController : public SuperViewController {
    KUVO_SCREEN_NAME(BaseViewController)
public:
    static constexpr int ShareSheetTag = 200;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void actionSheetClickedButtonAtIndex(platform::ActionSheet* sheet, int index) override;

    virtual void saveNickName() {}
    void share();
    // The window's top layer as shown, overlays included.
    QImage screenshot() const;
    void sendImageContent(int scene);
    void shareToSinaWeiBo();
    // The Weibo message: the stored screenshot as PNG.
    QByteArray messageToShare() const;

    sendMsgToWeChatViewDelegate* weChatDelegate = nullptr;
    const QImage& image() const { return image_; }

private:
    QImage image_;
    std::unique_ptr<platform::ActionSheet> shareSheet_;
};
