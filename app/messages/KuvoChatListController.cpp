#include "KuvoChatListController.h"

#include "ChatViewController.h"
#include "KuvoGlobal.h"
#include "KuvoMessage.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "QXIM.h"

namespace {

// The app has no names of its own for the kit: every question is answered with none, so the
// kit asks the messaging service.
class NoUserInfo : public QXIMUserInfoFetcherDelegagte {
public:
    void
    getUserInfoWithUserId(const QString&,
                          std::function<void(std::shared_ptr<QXUserInfo>)> completion) override {
        completion(nullptr);
    }
};

} // namespace

KuvoChatListController::KuvoChatListController() {
    QXIM::setUserInfoFetcherWithDelegate(std::make_shared<NoUserInfo>());
}

QString KuvoChatListController::systemTitle(const std::string& targetId) {
    if (targetId == "kuvo")
        return QStringLiteral("柯沃消息");
    if (targetId == "system")
        return QStringLiteral("系统消息");
    return {};
}

void KuvoChatListController::viewDidLoad() {
    QXChatListViewController::viewDidLoad();
    QXIM::registerMessageType<KuvoMessage>();
    // The root of a tab has nowhere to go back to.
    navigationItem().setLeftItem(nullptr);
    setNavigationTitle(QStringLiteral("消息"), Qt::white);
}

void KuvoChatListController::viewWillAppear(bool animated) {
    QXChatListViewController::viewWillAppear(animated);
    KuvoGlobal::showTabBarOfVc(this);
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("changeBadge"));
}

void KuvoChatListController::viewWillDisappear(bool animated) {
    QXChatListViewController::viewWillDisappear(animated);
    // Another tab taking over leaves the list on top of its own stack.
    platform::NavigationController* nav = navigationController();
    if (nav && nav->topViewController() != this)
        KuvoGlobal::hiddenTabBarOfVc(this);
}

void KuvoChatListController::onSelectedTableRow(const std::shared_ptr<QXConversation>& c) {
    if (!c)
        return;
    if (c->conversationType == 3) {
        QXChatListViewController::onSelectedTableRow(c);
        return;
    }
    const QString targetId = QString::fromStdString(c->targetId);
    auto chat = getChatController(targetId, int(c->conversationType));
    if (!chat) {
        chat = std::make_shared<ChatViewController>();
        addChatController(chat);
    }
    QString title = c->conversationType == 6 ? systemTitle(c->targetId) : QString();
    if (title.isEmpty())
        title = QString::fromStdString(c->conversationTitle);
    chat->setCurrentTargetName(title);
    chat->setCurrentTarget(targetId);
    chat->setConversationType(int(c->conversationType));
    if (auto* mine = dynamic_cast<ChatViewController*>(chat.get()))
        mine->setTargerId(targetId);
    if (platform::NavigationController* nav = navigationController())
        if (chat->parentViewController() == nullptr)
            nav->push(chat, true);
}
