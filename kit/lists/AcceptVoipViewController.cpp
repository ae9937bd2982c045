/*
 * Runs the callee's side of a call, from ringing to the media link. Loading starts the ring,
 * appearing adds the answer button, and pressing it copies session, relay and ports from the
 * stored call message into inherited fields. acceptVoipCall and acceptResult read those fields, so
 * they must be filled before the request goes out. The request's answer returns through the main
 * queue and is dropped once the call has ended.
 */
#include "AcceptVoipViewController.h"

#include "Controls.h"
#include "KitScreenSupport.h"
#include "Paths.h"
#include "QXAVLibCaller.h"
#include "QXIM.h"
#include "QXKitMessages.h"
#include "QXKitUtility.h"
#include "QXVoipManager.h"
#include "Style.h"

#include <QDir>
#include <QLabel>

// 403 alone has its own text; any other code, such as the -1 passed for an unusable relay, reads
// as the network being unavailable.
QString AcceptVoipViewController::errorText(int64_t code) {
    return code == 403 ? QStringLiteral("SessionId验证不对!") : QStringLiteral("当前网络不可用");
}

// Returns a separate object or null, so callers must check. The exact type is copied, not shared;
// any other content goes through its raw JSON.
std::shared_ptr<QXVoipCallMessage>
AcceptVoipViewController::callMessageOf(const QXMessageContent& content) {
    if (isExactly<QXVoipCallMessage>(content)) {
        auto copy =
            std::make_shared<QXVoipCallMessage>(static_cast<const QXVoipCallMessage&>(content));
        return copy;
    }
    // The limit is inclusive: 65536 bytes are still parsed, 65537 give null.
    if (!content.rawJSONData || content.rawJSONData->size() > 64 * 1024)
        return nullptr;
    // The view borrows the content's bytes, so it must not outlive this call; parsing happens at
    // once.
    const std::string_view raw(reinterpret_cast<const char*>(content.rawJSONData->data()),
                               content.rawJSONData->size());
    const std::optional<QVariantMap> properties = QXKitParseJSONObject(raw);
    return properties ? QXVoipCallMessage::messageWithProperties(*properties) : nullptr;
}

QString AcceptVoipViewController::callerOf(const QXMessageContent& content) {
    auto call = callMessageOf(content);
    return call && call->fromId ? QString::fromStdString(*call->fromId) : QString();
}

void AcceptVoipViewController::viewDidLoad() {
    VoipBaseViewController::viewDidLoad();
    observeReceivedMessages();
    finishState = 1;
    ringSoundURL = QDir(platform::Paths::resourcePath())
                       .filePath(kQexonBundle + QStringLiteral("/voip/voip_call.mp3"));
    startRinging();
}

void AcceptVoipViewController::viewDidAppear(bool animated) {
    VoipBaseViewController::viewDidAppear(animated);
    layoutAcceptVoipView();
}

void AcceptVoipViewController::viewDidDisappear(bool animated) {
    VoipBaseViewController::viewDidDisappear(animated);
    stopRinging();
}

// The two tagged views are looked up on each call and may be absent, hence the null test. The
// casts give the list a single element type.
void AcceptVoipViewController::showButtons(bool shown) {
    for (QWidget* w :
         {static_cast<QWidget*>(muteButton()), static_cast<QWidget*>(speakerButton()),
          platform::viewWithTag(contentView(), 1003), platform::viewWithTag(contentView(), 1004)})
        if (w)
            w->setVisible(shown);
}

void AcceptVoipViewController::layoutAcceptVoipView() {
    // viewDidAppear can run more than once; an existing button is kept rather than doubled.
    if (accpetButton_ || hasEnded() || !contentView())
        return;
    showButtons(false);
    const int width = view()->width();
    auto* accept = new platform::Button(contentView());
    accept->setObjectName(QStringLiteral("accpetButton"));
    accept->setBackgroundImage(kitscreens::kitImage(QStringLiteral("voip/accept_btn_normal")));
    accept->setBackgroundImage(kitscreens::kitImage(QStringLiteral("voip/accept_btn_hover")),
                               platform::Button::Highlighted);
    // The top edge is the content height less 138, so a height of 568 puts it at 430; a view width
    // of 320 gives a button 295 wide.
    accept->setGeometry(
        QRectF(12.5, contentView()->height() - 15 - 64 - 15 - 44, width - 25, 44).toRect());
    accept->setTitle(QStringLiteral("应答"));
    accept->setTitleColor(Qt::white);
    accept->setTitleFont(platform::Fonts::system(18));
    QObject::connect(accept, &platform::Button::clicked, [this] { accpetButtonEvent(); });
    accept->show();
    accpetButton_ = accept;
    if (timeConsumingLabel())
        timeConsumingLabel()->setText(QStringLiteral("来电话了"));
}

void AcceptVoipViewController::accpetButtonEvent() {
    if (hasEnded())
        return;
    showButtons(true);
    delete accpetButton_.data();
    std::shared_ptr<QXVoipCallMessage> call = voipMsg() ? callMessageOf(*voipMsg()) : nullptr;
    // A missing or unreadable call message becomes a blank one, so the reads below need no null
    // test and unset strings turn empty.
    if (!call) {
        call = std::make_shared<QXVoipCallMessage>();
    }
    sessionId = QString::fromStdString(call->sessionId.value_or(""));
    remoteIP = QString::fromStdString(call->ip.value_or(""));
    remotePort = call->port;
    setTargetId(QString::fromStdString(call->fromId.value_or("")));
    remoteControlPort = call->controlPort;
    if (!isDottedIPv4(remoteIP)) {
        // No request to a relay that is no IPv4 address.
        showErrorAlert(errorText(-1));
        stopRinging();
    } else {
        acceptVoipCall();
    }
    // Set on both branches, so the 1 from viewDidLoad lasts only until the button is handled, even
    // when the relay is refused.
    finishState = 0;
}

// Does not wait for the answer: the timer starts and the ring stops as soon as the request is
// handed over. The screen is held weakly, so a late answer finds either a live screen or nothing.
void AcceptVoipViewController::acceptVoipCall() {
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    QXVoipManager::sharedVoipManager().acceptVoipWith(
        targetId().toStdString(), sessionId.toStdString(), remoteIP.toStdString(), remotePort,
        remoteControlPort, [](const std::string&, int) {},
        [weak](int64_t code, const std::string&) {
            // The weak pointer is locked inside the queued task, so the screen is checked when the
            // task runs, not when the answer arrived.
            platform::MainQueue::async([weak, code] {
                auto screen = std::static_pointer_cast<AcceptVoipViewController>(weak.lock());
                if (screen && !screen->hasEnded())
                    screen->acceptResult(code);
            });
        });
    startCalculateTime();
    stopRinging();
}

void AcceptVoipViewController::acceptResult(int64_t code) {
    if (hasEnded())
        return;
    // Success also comes through the code callback, as 200; the first callback given to
    // acceptVoipWith is empty.
    if (code == 200) {
        QXAVLibCaller::sharedAVLibCaller().createAvLibLinkWithUserId(
            targetId().toStdString(), sessionId.toStdString(), remoteIP.toStdString(), remotePort);
        auto accept = std::make_shared<QXVoipAcceptMessage>();
        accept->setToId(targetId().toStdString());
        auto self = std::dynamic_pointer_cast<QXSendMessageDelegate>(shared_from_this());
        QXIM::sharedQXIM().sendMessage(1, targetId(), accept, self);
        return;
    }
    showErrorAlert(errorText(code));
    stopRinging();
}
