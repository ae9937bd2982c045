#include "QXChatViewController.h"

#include "AcceptVoipViewController.h"
#include "Dispatch.h"
#include "NavigationController.h"
#include "QXIM.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "QXKitMessages.h"
#include "QXKitUtility.h"
#include "QXMessageUtility.h"
#include "QXSoundPlayer.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kLatest = 20;
} // namespace

// The outcome of one send of the screen; it holds the screen weakly.
class QXChatViewController::SendOutcome : public QXSendMessageDelegate {
public:
    SendOutcome(QXChatViewController* screen, std::weak_ptr<int> life)
        : screen_(screen), life_(std::move(life)) {}
    void responseSendMessageStatus(int64_t, int64_t, const std::any&) override { done(); }
    void responseError(int32_t, int64_t, const std::any&) override { done(); }

private:
    void done() {
        QXChatViewController* screen = screen_;
        platform::MainQueue::async([screen, life = life_] {
            if (!life.lock())
                return;
            screen->pendingSends_ = std::max(0, screen->pendingSends_ - 1);
            screen->sendingCount_ = screen->pendingSends_ > 0;
            screen->reloadMessages();
        });
    }
    QXChatViewController* screen_;
    std::weak_ptr<int> life_;
};

QXChatViewController::QXChatViewController() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<int> life = life_;
    QXChatViewController* self = this;
    observations_.push_back(center.addObserver(
        QStringLiteral("KNotificationClearConversationMessage"),
        [self, life](const platform::Notification& n) {
            const QVariantMap from = n.object.toMap();
            const QString target = from.value(QStringLiteral("targetId")).toString();
            const int type = from.value(QStringLiteral("conversationType")).toInt();
            platform::MainQueue::async([self, life, target, type] {
                if (life.lock() && target == self->currentTarget_ &&
                    type == self->conversationType_)
                    self->clearShown();
            });
        }));
    observations_.push_back(
        center.addObserver(QStringLiteral("QXDidReceiveMessageNotification"),
                           [self, life](const platform::Notification& n) {
                               const auto message = n.object.value<std::shared_ptr<QXMessage>>();
                               if (!message)
                                   return;
                               platform::MainQueue::async([self, life, message] {
                                   if (life.lock())
                                       self->received(message);
                               });
                           }));
}

QXChatViewController::~QXChatViewController() {
    observations_.clear();
}

void QXChatViewController::loadView() {
    QXBasicViewController::loadView();
    QWidget* root = view();
    root->setObjectName(QStringLiteral("chatView"));
    platform::setBackgroundColor(root, QColor(235, 235, 235));
    // The partner stays in view even where no navigation bar shows the title.
    auto* partner = new QLabel(root);
    partner->setObjectName(QStringLiteral("chatPartner"));
    partner->setAlignment(Qt::AlignCenter);
    partner->setGeometry(0, 16, platform::Window::kWidth, 24);
    partner->setStyleSheet(QStringLiteral("color: #606060; font-size: 13px;"));
    lines_ = new QWidget(root);
    lines_->setObjectName(QStringLiteral("chatLines"));
    lines_->setGeometry(12, 48, platform::Window::kWidth - 24, 600);
    auto* layout = new QVBoxLayout(lines_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addStretch(1);
    field_ = new QLineEdit(root);
    field_->setObjectName(QStringLiteral("chatField"));
    field_->setGeometry(12, 680, platform::Window::kWidth - 100, 36);
    auto* send = new QPushButton(QStringLiteral("发送"), root);
    send->setObjectName(QStringLiteral("chatSend"));
    send->setGeometry(platform::Window::kWidth - 80, 680, 68, 36);
    std::weak_ptr<int> life = life_;
    QObject::connect(send, &QPushButton::clicked, [this, life] {
        if (life.lock())
            sendText();
    });
}

void QXChatViewController::viewDidLoad() {
    QXBasicViewController::viewDidLoad();
    setTitle(currentTargetName_);
    setNavigationTitle(currentTargetName_, Qt::white);
    if (auto* partner = view()->findChild<QLabel*>(QStringLiteral("chatPartner")))
        partner->setText(currentTargetName_);
    reloadMessages();
}

void QXChatViewController::viewWillAppear(bool) {
    QXIMClient::sharedQXIMClient().clearMessagesUnreadStatus(uint64_t(conversationType_),
                                                             currentTarget_.toStdString());
    QXSoundPlayer::defaultPlayer().setTargetId(currentTarget_);
    QXSoundPlayer::defaultPlayer().setConversationType(conversationType_);
    if (isViewLoaded())
        reloadMessages();
}

void QXChatViewController::viewWillDisappear(bool) {
    QXKitDataCenter::shareData().removeInactiveController();
    QXKitDataCenter::removeRegisteredNotification();
}

void QXChatViewController::viewDidDisappear(bool) {
    QXSoundPlayer::defaultPlayer().setTargetId(std::nullopt);
    QXSoundPlayer::defaultPlayer().setConversationType(-1);
}

void QXChatViewController::leftBarButtonItemPressed() {
    if (conversationType_ == 5)
        QXIMClient::sharedQXIMClient().sendMessage(
            5, currentTarget_.toStdString(), std::make_shared<QXSuspendMessage>(), nullptr, {});
    if (platform::NavigationController* nav = navigationController()) {
        auto keep = sharedFromThis();
        nav->pop(true);
    }
}

void QXChatViewController::sendText() {
    if (!field_ || field_->text().trimmed().isEmpty())
        return;
    auto text = QXTextMessage::messageWithContent(field_->text().toStdString());
    field_->clear();
    ++pendingSends_;
    sendingCount_ = true;
    QXIM::sharedQXIM().sendTextMessage(conversationType_, currentTarget_, text,
                                       std::make_shared<SendOutcome>(this, life_));
    reloadMessages();
}

void QXChatViewController::received(const std::shared_ptr<QXMessage>& message) {
    if (QString::fromStdString(message->targetId) != currentTarget_ ||
        int(message->conversationType) != conversationType_)
        return;
    const bool call =
        message->content && message->content->contentClass().className == "QXVoipCallMessage";
    if (call && isShown() && !QXKitUtility::getIsVoipRunningOrNot()) {
        const double now = double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0;
        if (now - double(message->sentTime / 1000) < 60) {
            auto screen = std::make_shared<AcceptVoipViewController>();
            screen->setVoipMsg(message->content);
            screen->setTargetId(AcceptVoipViewController::callerOf(*message->content));
            present(std::make_shared<platform::NavigationController>(screen), true);
            return;
        }
    }
    if (isViewLoaded())
        reloadMessages();
}

void QXChatViewController::clearShown() {
    if (!lines_)
        return;
    for (QLabel* line : lines_->findChildren<QLabel*>())
        delete line;
}

void QXChatViewController::reloadMessages() {
    clearShown();
    if (!lines_)
        return;
    auto latest = QXIMClient::sharedQXIMClient().getLatestMessages(
        uint64_t(conversationType_), currentTarget_.toStdString(), kLatest);
    if (!latest)
        return;
    auto* layout = static_cast<QVBoxLayout*>(lines_->layout());
    // The store answers newest first; the screen reads top to bottom, oldest first.
    for (auto it = latest->rbegin(); it != latest->rend(); ++it) {
        const auto& m = *it;
        if (!m)
            continue;
        // Sent messages show as the user's own; received ones by their sender's id.
        const QString sender = m->messageDirection == 1 || m->senderUserId.empty()
                                   ? QStringLiteral("我")
                                   : QString::fromStdString(m->senderUserId);
        const QString summary =
            QXMessageUtility::localizedDescription(m->content).value_or(QString());
        auto* line = platform::makeLabel(lines_, sender + QStringLiteral("：") + summary,
                                         platform::Fonts::system(14), QColor(60, 60, 60));
        line->setObjectName(QStringLiteral("chatLine"));
        layout->addWidget(line);
    }
}

QStringList QXChatViewController::shownLines() const {
    QStringList texts;
    if (lines_)
        for (QLabel* line : lines_->findChildren<QLabel*>(QStringLiteral("chatLine")))
            texts << line->text();
    return texts;
}
