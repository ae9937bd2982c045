/*
 * Runs the caller's side of a call, from the first request to the partner's accept. Loading sends
 * a status message and appearing sends the call request; its reply fills the session and relay
 * fields, opens the media link, sends the call message and starts the ring. Signalling answers hop
 * to the main queue before touching the screen. Send results arrive separately through the
 * delegate methods, where 405 marks the partner as refusing and ends the call.
 */
#include "CallVoipViewController.h"

#include "Log.h"
#include "NavigationController.h"
#include "Paths.h"
#include "QXAVLibCaller.h"
#include "QXIM.h"
#include "QXKitDataCenter.h"
#include "QXKitMessages.h"
#include "QXKitUtility.h"
#include "QXNotificationMessages.h"
#include "QXVoipManager.h"

#include <QDir>
#include <QStringList>

namespace {

// The leading decimal integer of a text, 0 without one (cut to 32 bits as the field is).
int32_t leadingInteger(const QString& text) {
    qint64 value = 0;
    int at = 0;
    bool negative = false;
    // One sign is accepted, but no leading space: " 12" gives 0 and "12ab" gives 12.
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
        negative = text[at++] == u'-';
    // Masking at each step keeps the value within 32 bits however long the text is, so it cannot
    // overflow: "4294967297" gives 1. The 128 test leaves out non-ASCII digits, for which the
    // subtraction would give wrong values.
    for (; at < text.size() && text[at].isDigit() && text[at].unicode() < 128; ++at)
        value = (value * 10 + (text[at].unicode() - '0')) & 0xFFFFFFFFLL;
    // Negation comes after the masking and goes through the unsigned type, so "-5" comes out as
    // -5.
    return int32_t(uint32_t(negative ? -value : value));
}

} // namespace

QString CallVoipViewController::errorText(int64_t code) {
    switch (code) {
    case 401:
        return QStringLiteral("对方不在线!");
    case 404:
        return QStringLiteral("对方正在通话!");
    case 503:
        return QStringLiteral("网络繁忙，稍后再试！");
    default:
        return QStringLiteral("当前网络不可用");
    }
}

void CallVoipViewController::viewDidLoad() {
    VoipBaseViewController::viewDidLoad();
    QXIM::registerMessageType<QXStatusMessage>();
    auto self = std::dynamic_pointer_cast<QXSendMessageDelegate>(shared_from_this());
    // Passing this screen as delegate is what brings the send result back to
    // responseSendMessageStatus and responseError.
    QXIM::sharedQXIM().sendMessage(1, targetId(), std::make_shared<QXStatusMessage>(), self);
    observeReceivedMessages();
    finishState = 0;
    ringSoundURL = QDir(platform::Paths::resourcePath())
                       .filePath(kQexonBundle + QStringLiteral("/voip/voip_calling_ring.mp3"));
}

void CallVoipViewController::viewDidAppear(bool animated) {
    VoipBaseViewController::viewDidAppear(animated);
    startVoipCall();
}

void CallVoipViewController::viewDidDisappear(bool animated) {
    VoipBaseViewController::viewDidDisappear(animated);
    stopRinging();
}

void CallVoipViewController::startVoipCall() {
    // A refusal may be known before the screen appears; then no call request is made.
    if (inBlackList || hasEnded())
        return;
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    const std::string target = targetId().toStdString();
    QXVoipManager::sharedVoipManager().startVoipWith(
        target,
        [weak, target](const std::string& data, int) {
            // The reply is copied because the queued task runs after this callback has returned,
            // when the reference may no longer be valid.
            const std::string reply = data;
            platform::MainQueue::async([weak, target, reply] {
                auto screen = std::static_pointer_cast<CallVoipViewController>(weak.lock());
                if (screen && !screen->hasEnded()) {
                    screen->callResult(reply);
                    return;
                }
                // The screen has ended: the session this late answer opened is ended too,
                // and nothing else starts.
                const QString session =
                    QString::fromStdString(reply).section(QLatin1Char('|'), 0, 0);
                // Field 0 is the session: "s1|x|y|z" gives "s1". An empty one means there is
                // nothing to end.
                if (!session.isEmpty())
                    QXVoipManager::sharedVoipManager().endVoipWith(
                        target, session.toStdString(), [](const std::string&, int) {},
                        [](int64_t, const std::string&) {});
            });
        },
        [weak](int64_t code, const std::string&) {
            platform::MainQueue::async([weak, code] {
                auto screen = std::static_pointer_cast<CallVoipViewController>(weak.lock());
                if (screen && !screen->hasEnded())
                    screen->callError(code);
            });
        });
}

void CallVoipViewController::callResult(const std::string& data) {
    if (callAnswered_ || hasEnded())
        return;
    // Set before the reply is checked, so a malformed first reply uses up the one answer too and a
    // later reply is ignored.
    callAnswered_ = true;
    const QStringList fields = QString::fromStdString(data).split(QLatin1Char('|'));
    // Five or more fields pass, with the extras unread. The -5 matches no case in errorText, so
    // the user sees the network text.
    if (fields.size() < 4 || fields[0].isEmpty() || !isDottedIPv4(fields[1])) {
        callError(-5);
        return;
    }
    sessionId = fields[0];
    remoteIP = fields[1];
    remotePort = leadingInteger(fields[2]);
    remoteControlPort = leadingInteger(fields[3]);

    QXIM::registerMessageType<QXVoipCallMessage>();
    auto call = std::make_shared<QXVoipCallMessage>();
    call->setToId(targetId().toStdString());
    call->setSessionId(sessionId.toStdString());
    call->setFromId(QXKitDataCenter::shareData().currentUserId().toStdString());
    call->setToUserName(std::string());
    call->setFromUserName(std::string());
    call->setIp(remoteIP.toStdString());
    call->setPort(remotePort);
    call->setControlPort(remoteControlPort);
    QXAVLibCaller::sharedAVLibCaller().createAvLibLinkWithUserId(
        targetId().toStdString(), sessionId.toStdString(), *call->ip, remotePort);
    auto self = std::dynamic_pointer_cast<QXSendMessageDelegate>(shared_from_this());
    QXIM::sharedQXIM().sendMessage(1, targetId(), call, self);
    // Marks that the message was handed to sendMessage, not that it was delivered.
    // partnerKnowsThisCall reports this flag.
    callMessageSent_ = true;
    startRinging();
}

void CallVoipViewController::callError(int64_t code) {
    // After a refusal the screen is already closing with its own notice, so signalling errors
    // raise no further alert.
    if (inBlackList || code == 200 || hasEnded())
        return;
    showErrorAlert(errorText(code));
}

// Only 405 matters here; other statuses leave the call running.
void CallVoipViewController::responseSendMessageStatus(int64_t status, int64_t, const std::any&) {
    if (status != 405)
        return;
    onMain<CallVoipViewController>(
        [](CallVoipViewController* self) { self->refusedByBlacklist(405); });
}

// Unlike a status, any send error ends the call, whether it concerns the status message or the
// call message, as both name this screen as delegate.
void CallVoipViewController::responseError(int32_t status, int64_t, const std::any&) {
    onMain<CallVoipViewController>([status](CallVoipViewController* self) {
        if (status == 405)
            self->refusedByBlacklist(status);
        self->endVoipAndExit();
    });
}

void CallVoipViewController::refusedByBlacklist(int64_t code) {
    if (hasEnded())
        return;
    // Set first, so that startVoipCall and callError stay quiet from here on.
    inBlackList = true;
    auto notice = QXInfomationNotificationMessage::notificationWithMessage(
        "您的消息已发出，但是被对方拒收。", std::nullopt);
    // Sent without a delegate, so the notice's own result cannot come back here and start another
    // refusal.
    auto sent = QXIM::sharedQXIM().sendMessage(1, targetId(), notice, nullptr);
    // The delegate is held weakly and may be gone; it is told before the exit and receives the
    // notice just sent.
    if (auto delegate = callVoIPDelegate_.lock())
        delegate->callVoIPInterrupt(code, sent);
    endVoipAndExit();
}

void CallVoipViewController::receivedFromPartner(const std::shared_ptr<QXMessage>&) {
    platform::Log::line(QStringLiteral("%1").arg(QLatin1String(__func__)));
}

// The caller's timer starts here, on the partner's accept; the incoming screen starts its own in
// acceptVoipCall.
void CallVoipViewController::partnerAccepted() {
    startCalculateTime();
    didAcceptVoIPCall();
}
