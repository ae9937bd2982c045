#include "ChatViewController.h"

#include "Controls.h"
#include "Dispatch.h"
#include "KuvoGlobal.h"
#include "Lifecycle.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "PersonPageTarget.h"
#include "Style.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

using namespace platform;

namespace {

const QString kKuvoTarget = QStringLiteral("kuvo");
const QString kSystemTarget = QStringLiteral("system");

// A navigation item: a 44 by 44 button with the image for its normal state.
Button* navButton(const QString& name, const QString& image) {
    auto* button = new Button;
    button->setObjectName(name);
    button->setFixedSize(44, 44);
    button->setImage(Images::named(image));
    return button;
}

} // namespace

ChatViewController::ChatViewController() = default;

ChatViewController::~ChatViewController() = default;

bool ChatViewController::isPartnerChat() const {
    return targerId_ != kKuvoTarget && targerId_ != kSystemTarget;
}

std::shared_ptr<ChatViewController> ChatViewController::self() {
    return std::static_pointer_cast<ChatViewController>(sharedFromThis());
}

std::string ChatViewController::routeMarker(const QString& routeId, const QString& targetId) {
    QJsonObject content{{"route_id", routeId}, {"target_id", targetId}};
    QJsonObject marker{{"mmg_type", "route"}, {"mmg_content", content}};
    return QJsonDocument(marker).toJson(QJsonDocument::Compact).toStdString();
}

std::shared_ptr<ChatViewController> ChatViewController::sendMessageWithTargetId(
    const QString& targetId, const QString& targetName, const std::optional<QString>& content,
    const QString& routeId, const std::shared_ptr<QXSendMessageDelegate>& delegate) {
    if (content) {
        auto message = QXTextMessage::messageWithContent(content->toStdString());
        message->extra = routeMarker(routeId, targetId);
        QXIM::sharedQXIM().sendTextMessage(1, targetId, message, delegate);
    }
    auto chat = std::make_shared<ChatViewController>();
    chat->setConversationType(1);
    chat->setCurrentTarget(targetId);
    chat->setCurrentTargetName(targetName);
    return chat;
}

std::shared_ptr<ChatViewController>
ChatViewController::sendMessageWithTargetId(const QString& targetId, const QString& targetName,
                                            const QString& content) {
    const QString routeId = routeModel ? routeModel->Id.toString() : QString();
    std::shared_ptr<QXSendMessageDelegate> delegate(self(), this);
    auto message = QXTextMessage::messageWithContent(content.toStdString());
    message->extra = routeMarker(routeId, targerId_);
    QXIM::sharedQXIM().sendTextMessage(1, targetId, message, delegate);
    return sendMessageWithTargetId(targetId, targetName, std::nullopt, QString(), nullptr);
}

// The kit reports the results of this screen's automatic texts on a messaging thread; the
// kit's handling of its own sends expects the main thread.
void ChatViewController::responseSendMessageStatus(int64_t status, int64_t messageId,
                                                   const std::any& object) {
    if (!MainQueue::isMainThread()) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        MainQueue::async([weak, status, messageId, object] {
            if (auto screen = weak.lock())
                static_cast<ChatViewController*>(screen.get())
                    ->responseSendMessageStatus(status, messageId, object);
        });
        return;
    }
    QXChatViewController::responseSendMessageStatus(status, messageId, object);
}

void ChatViewController::responseProgress(int32_t progress, int64_t messageId,
                                          const std::any& object) {
    if (!MainQueue::isMainThread()) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        MainQueue::async([weak, progress, messageId, object] {
            if (auto screen = weak.lock())
                static_cast<ChatViewController*>(screen.get())
                    ->responseProgress(progress, messageId, object);
        });
        return;
    }
    QXChatViewController::responseProgress(progress, messageId, object);
}

void ChatViewController::responseError(int32_t code, int64_t messageId, const std::any& object) {
    if (!MainQueue::isMainThread()) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        MainQueue::async([weak, code, messageId, object] {
            if (auto screen = weak.lock())
                static_cast<ChatViewController*>(screen.get())
                    ->responseError(code, messageId, object);
        });
        return;
    }
    QXChatViewController::responseError(code, messageId, object);
}

void ChatViewController::viewDidLoad() {
    const bool partner = isPartnerChat();
    if (partner) {
        // The location and voice-call buttons of the "+" panel are not offered to a partner.
        enablePOI = false;
        enableVoIP = false;
    }
    QXChatViewController::viewDidLoad();
    if (!partner)
        return;
    initMapView();
    initStatusView();
    configureLabView();
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    bookingObservations_.push_back(center.addObserver(
        QString::fromLatin1(Lifecycle::kDidEnterBackground), [weak](const Notification&) {
            if (auto screen = weak.lock())
                static_cast<ChatViewController*>(screen.get())->enterBackGround();
        }));
}

void ChatViewController::configureNavigationBar() {
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto* back = navButton(QStringLiteral("navigationBack"), QStringLiteral("nav_arrow_left"));
    QObject::connect(back, &Button::touchUpInside, back, [weak] {
        if (auto screen = weak.lock())
            static_cast<ChatViewController*>(screen.get())->leftBarButtonItemPressed();
    });
    navigationItem().setLeftItem(back);
    if (!isPartnerChat()) {
        navigationItem().setRightItem(nullptr);
        return;
    }
    auto* person = navButton(QStringLiteral("navPerson"), QStringLiteral("nav_person"));
    QObject::connect(person, &Button::touchUpInside, person, [weak] {
        if (auto screen = weak.lock())
            static_cast<ChatViewController*>(screen.get())->rightBarButtonItemPressed();
    });
    navigationItem().setRightItem(person);
}

void ChatViewController::rightBarButtonItemPressed() {
    showFriendDetailInfo();
}

void ChatViewController::showFriendDetailInfo() {
    NavigationController* navigation = navigationController();
    if (!navigation)
        return;
    auto page = KuvoGlobal::obtainVcFromStoryBoard("Home", "personalDetail");
    auto* target = dynamic_cast<UserInfoTarget*>(page.get());
    if (!target)
        return;
    KuvoUserModles user;
    user.user_id = targerId_;
    target->setUserInfo(user);
    navigation->push(page, true);
}

void ChatViewController::registerPortraitAction() {
    std::weak_ptr<ViewController> weak = weak_from_this();
    QXIM::sharedQXIM().setUserPortraitClickEvent(
        [weak](ViewController*, std::shared_ptr<QXUserInfo>) {
            if (auto screen = weak.lock())
                static_cast<ChatViewController*>(screen.get())->showFriendDetailInfo();
        });
}

void ChatViewController::viewWillAppear(bool animated) {
    QXChatViewController::viewWillAppear(animated);
    KuvoGlobal::hiddenTabBarOfVc(this);
    auto screen = self();
    QXIM::sharedQXIM().setReceiveMessageDelegate(
        std::shared_ptr<QXIMReceiveMessageDelegate>(screen, this));
    QXIM::setUserInfoFetcherWithDelegate(
        std::shared_ptr<QXIMUserInfoFetcherDelegagte>(screen, this), true);
    // The tab bar controller draws no bar of its own (the shell lays its own bar over the
    // view and has just hidden it), so there is no frame of its to zero here.
    if (!isPartnerChat())
        return;
    registerPortraitAction();
    getRelateRote();
}

void ChatViewController::didReceivedMessage(const std::shared_ptr<QXMessage>& message, int) {
    if (!message || !message->content)
        return;
    auto* text = dynamic_cast<const QXTextMessage*>(message->content.get());
    if (!text || text->contentClass().className != QXTextMessage::className() || !text->extra)
        return;
    const QJsonDocument extra = QJsonDocument::fromJson(QByteArray::fromStdString(*text->extra));
    if (!extra.isObject() || extra.object().value("mmg_type") != QJsonValue("route"))
        return;
    std::weak_ptr<ViewController> weak = weak_from_this();
    MainQueue::async([weak] {
        if (auto screen = weak.lock())
            static_cast<ChatViewController*>(screen.get())->getRelateRote();
    });
}

void ChatViewController::getUserInfoWithUserId(
    const QString& userId, std::function<void(std::shared_ptr<QXUserInfo>)> completion) {
    if (!completion)
        return;
    const auto& cache = KuvoGlobal::sharedKuvo().simpleUserModelArr;
    if (cache) {
        for (const SimpleUserInfoModel& user : *cache) {
            if (user.user_id.toString() == userId) {
                completion(std::make_shared<QXUserInfo>(userId.toStdString(),
                                                        user.nick_name.toString().toStdString(),
                                                        user.avatar_img.toString().toStdString()));
                return;
            }
        }
    }
    completion(nullptr);
}

void ChatViewController::initStatusView() {}

void ChatViewController::configureLabView() {}

void ChatViewController::getRelateRote() {}

void ChatViewController::configureChatViewWithStatus(const ReelatedStatusModel& record) {
    (void)record;
}

void ChatViewController::judgeStatusViewAndTime(const QString& time) {
    (void)time;
}
