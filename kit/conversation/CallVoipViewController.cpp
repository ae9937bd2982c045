#include "CallVoipViewController.h"

#include "QXChatViewController.h"
#include "QXIM.h"
#include "QXNotificationMessages.h"
#include "Style.h"
#include "Window.h"

#include <QLabel>
#include <QPushButton>
#include <atomic>

namespace {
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
    QWidget* root = view();
    auto* callee = platform::makeLabel(root, targetId_, platform::Fonts::system(24), Qt::white,
                                       Qt::AlignCenter);
    callee->setObjectName(QStringLiteral("calleeId"));
    callee->setGeometry(0, 180, root->width(), 36);
    auto* calling =
        platform::makeLabel(root, QStringLiteral("正在呼叫中…"), platform::Fonts::system(17),
                            QColor(200, 200, 200), Qt::AlignCenter);
    calling->setGeometry(0, 230, root->width(), 26);
    auto* end = new QPushButton(QStringLiteral("结束"), root);
    end->setObjectName(QStringLiteral("endCall"));
    end->setFont(platform::Fonts::system(18));
    end->setGeometry((root->width() - 160) / 2, root->height() - 220, 160, 50);
    end->setStyleSheet(QStringLiteral(
        "QPushButton{background:rgb(228,82,82);color:white;border:none;border-radius:25px}"));
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    QObject::connect(end, &QPushButton::clicked, [weak] {
        if (auto self = weak.lock())
            self->dismiss(true);
    });
}

void CallVoipViewController::viewDidAppear(bool animated) {
    platform::ViewController::viewDidAppear(animated);
    if (refusedForTesting && !ended_)
        callRefusedByBlacklist();
}

void CallVoipViewController::callRefusedByBlacklist() {
    if (ended_)
        return;
    ended_ = true;
    auto notice = QXInfomationNotificationMessage::notificationWithMessage(
        "您的消息已发出，但是被对方拒收。", std::nullopt);
    auto sent = QXIM::sharedQXIM().sendMessage(1, targetId_, notice, nullptr);
    if (auto delegate = delegate_.lock())
        delegate->callVoIPInterrupt(405, sent);
    dismiss(true);
}
