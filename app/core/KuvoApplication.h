#pragma once

#include <QImage>
#include <QString>
#include <QVariant>

// Sends an image to a WeChat chat (scene 0) or to WeChat moments (scene 1).
class sendMsgToWeChatViewDelegate {
public:
    virtual ~sendMsgToWeChatViewDelegate() = default;
    // The first argument is left empty by senders and ignored.
    virtual void sendImageContent(const QVariant& unused, const QImage& image, int type) = 0;
};

// What screens ask of the application delegate.
class KuvoApplicationDelegate : public sendMsgToWeChatViewDelegate {
public:
    // The Weibo access token of the last Weibo send response; empty until one came.
    virtual QString wbtoken() const = 0;

    static KuvoApplicationDelegate* current();
    static void setCurrent(KuvoApplicationDelegate* delegate);
};
