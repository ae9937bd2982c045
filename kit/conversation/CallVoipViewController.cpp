/*
 * Shows the outgoing-call screen and plays out a refusal when the test switch is on. The switch is
 * checked on appearance, after the view has been built; a refusal then sends a notice, informs the
 * delegate and dismisses the screen, at most once per instance.
 */
#include "CallVoipViewController.h"

#include "AcceptVoipViewController.h"
#include "QXChatViewController.h"
#include "QXIM.h"
#include "QXNotificationMessages.h"
#include "Style.h"
#include "Window.h"

#include <atomic>

namespace {
// Shared by all instances and not cleared by a refusal: it holds until a test sets it back.
std::atomic<bool> refusedForTesting{false};
}

void CallVoipViewController::setRefusedByBlacklistForTesting(bool refused) {
    refusedForTesting = refused;
}

void CallVoipViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("callVoipView"));
    platform::setBackgroundColor(root, QColor(30, 30, 30));
    root->resize(platform::Window::kWidth, platform::Window::kHeight);
    setView(root);
}

void CallVoipViewController::viewDidLoad() {
    buildCallStandInView(this, view(), targetId_, QStringLiteral("calleeId"),
                         QStringLiteral("正在呼叫中…"));
}

void CallVoipViewController::viewDidAppear(bool animated) {
    platform::ViewController::viewDidAppear(animated);
    if (refusedForTesting && !ended_)
        callRefusedByBlacklist();
}

void CallVoipViewController::callRefusedByBlacklist() {
    if (ended_)
        return;
    // Set before sending, so a repeated appearance or a nested call cannot send a second notice.
    ended_ = true;
    auto notice = QXInfomationNotificationMessage::notificationWithMessage(
        "您的消息已发出，但是被对方拒收。", std::nullopt);
    auto sent = QXIM::sharedQXIM().sendMessage(1, targetId_, notice, nullptr);
    // The delegate may be gone by now; the notice is still sent and the screen still closes.
    if (auto delegate = delegate_.lock())
        delegate->callVoIPInterrupt(405, sent);
    dismiss(true);
}
