#include "ChatViewController.h"

#include "BookingRules.h"
#include "Controls.h"
#include "Dispatch.h"
#include "KuvoGlobal.h"
#include "Lifecycle.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "PersonPageTarget.h"
#include "QXKitDataCenter.h"
#include "RecordFields.h"
#include "Request.h"
#include "RouteMarker.h"
#include "Style.h"
#include "SuperViewController.h"
#include "TableView.h"

#include <QLabel>
#include <QMouseEvent>
#include <algorithm>

using namespace platform;
namespace booking = kuvo::booking;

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
    return kuvo::messages::routeMarker(routeId.toStdString(), targetId.toStdString());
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

void ChatViewController::onMainThread(std::function<void(ChatViewController*)> work) {
    if (MainQueue::isMainThread()) {
        work(this);
        return;
    }
    std::weak_ptr<ViewController> weak = weak_from_this();
    MainQueue::async([weak, work = std::move(work)] {
        if (auto screen = weak.lock())
            work(static_cast<ChatViewController*>(screen.get()));
    });
}

// The kit reports the results of this screen's automatic texts on a messaging thread; the
// kit's handling of its own sends expects the main thread.
void ChatViewController::responseSendMessageStatus(int64_t status, int64_t messageId,
                                                   const std::any& object) {
    onMainThread([=](ChatViewController* screen) {
        screen->QXChatViewController::responseSendMessageStatus(status, messageId, object);
    });
}

void ChatViewController::responseProgress(int32_t progress, int64_t messageId,
                                          const std::any& object) {
    onMainThread([=](ChatViewController* screen) {
        screen->QXChatViewController::responseProgress(progress, messageId, object);
    });
}

void ChatViewController::responseError(int32_t code, int64_t messageId, const std::any& object) {
    onMainThread([=](ChatViewController* screen) {
        screen->QXChatViewController::responseError(code, messageId, object);
    });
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
    observeRideChanges();
    observePartnerTexts();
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

std::shared_ptr<ChatViewController> ChatViewController::chatWithUser(const QString& userId,
                                                                     const QString& name) {
    auto& cache = QXKitDataCenter::shareData();
    auto chat =
        std::dynamic_pointer_cast<ChatViewController>(cache.getConversationController(userId, 1));
    if (!chat) {
        chat = std::make_shared<ChatViewController>();
        cache.addConversationController(chat);
    }
    chat->setConversationType(1);
    chat->setCurrentTarget(userId);
    chat->setCurrentTargetName(name);
    chat->setTargerId(userId);
    chat->setTargetName(name);
    return chat;
}

void ChatViewController::showChat(const std::shared_ptr<ChatViewController>& chat,
                                  NavigationController* navigation, bool animated) {
    if (!chat || !navigation)
        return;
    if (chat->parentViewController() == navigation) {
        navigation->popTo(chat.get(), animated);
        return;
    }
    if (auto* elsewhere = dynamic_cast<NavigationController*>(chat->parentViewController())) {
        // Another tab's stack: it goes back to what lay under the chat.
        const auto& stack = elsewhere->viewControllers();
        const auto at = std::find_if(stack.begin(), stack.end(),
                                     [&](const auto& screen) { return screen == chat; });
        if (at != stack.begin() && at != stack.end())
            elsewhere->popTo((at - 1)->get(), false);
    }
    navigation->push(chat, animated);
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
    // Only the partner's own marked texts: another partner's booking is no news about this
    // chat's ride, and each reload it started would ask the app server for nothing.
    if (!message || message->conversationType != 1 ||
        !kuvo::messages::isRouteMarked(message->content.get()))
        return;
    const QString sender = QString::fromStdString(message->targetId);
    onMainThread([sender](ChatViewController* screen) {
        if (sender == screen->targerId())
            screen->getRelateRote();
    });
}

void ChatViewController::observePartnerTexts() {
    // The kit hands a received message to one receive delegate only: the chat that appeared
    // last. Every other chat screen of the partner (one left behind on another tab, one
    // under a screen pushed over it) follows his booking texts here, so that a ride he ended
    // ends there too and its upload stops.
    std::weak_ptr<ViewController> weak = weak_from_this();
    bookingObservations_.push_back(NotificationCenter::defaultCenter().addObserver(
        kQXDidReceiveMessageNotification, [weak](const Notification& n) {
            auto message = n.object.value<std::shared_ptr<QXMessage>>();
            if (!message || message->conversationType != 1 ||
                !kuvo::messages::isRouteMarked(message->content.get()))
                return;
            const QString sender = QString::fromStdString(message->targetId);
            MainQueue::async([weak, sender] {
                auto screen = weak.lock();
                auto* chat = static_cast<ChatViewController*>(screen.get());
                if (!chat || sender != chat->targerId())
                    return;
                // The receive delegate has reloaded already.
                if (QXIM::sharedQXIM().receiveMessageDelegate().get() ==
                    static_cast<QXIMReceiveMessageDelegate*>(chat))
                    return;
                chat->getRelateRote();
            });
        }));
}

void ChatViewController::getUserInfoWithUserId(
    const QString& userId, std::function<void(std::shared_ptr<QXUserInfo>)> completion) {
    if (!completion)
        return;
    const std::optional<SimpleUserInfoModel> user = KuvoGlobal::firstCachedUser(userId);
    if (!user) {
        completion(nullptr);
        return;
    }
    completion(std::make_shared<QXUserInfo>(userId.toStdString(),
                                            user->nick_name.toString().toStdString(),
                                            user->avatar_img.toString().toStdString()));
}

namespace {

// The bar and the strip catch every tap on them, so nothing under them reacts.
class TapSink : public QWidget {
public:
    explicit TapSink(QWidget* parent) : QWidget(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
};

QLabel* barLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // names and places from the peer and the server
    label->setObjectName(name);
    label->setFont(booking::labelFont());
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    return label;
}

void setButtonImages(Button* button, const QString& image) {
    button->setImage(Images::named(image + ".png"));
    button->setImage(Images::named(image + "_touch.png"), Button::Highlighted);
}

const char* imageOf(booking::Holder holder) {
    switch (holder) {
    case booking::Holder::PullBlack:
        return "roundBtn_black";
    case booking::Holder::Refuse:
        return "roundBtn_refuse";
    case booking::Holder::Agree:
        break;
    }
    return "roundBtn_agree";
}

} // namespace

void ChatViewController::initStatusView() {
    QWidget* root = view();
    auto* bar = new TapSink(root);
    bar->setObjectName(QStringLiteral("otherView"));
    bar->setGeometry(0, 0, root->width(), booking::kBarHeight);
    setBackgroundColor(bar, booking::barColor());
    otherView = bar;
    infoLab = barLabel(bar, QStringLiteral("infoLab"));
    std::weak_ptr<ViewController> weak = weak_from_this();
    const auto holder = [&](booking::Holder which, const QString& name, QPointer<QWidget>& view,
                            QPointer<Button>& button) {
        auto* box = new QWidget(bar);
        box->setObjectName(name + QStringLiteral("View"));
        box->setGeometry(0, booking::kHolderY, booking::kHolderSize, booking::kHolderSize);
        box->hide();
        auto* b = new Button(box);
        b->setObjectName(name + QStringLiteral("Btn"));
        b->setGeometry(0, 0, booking::kHolderSize, booking::kHolderSize);
        b->setTitleFont(booking::titleFont());
        b->setMaximumTitleWidth(booking::titleWidthInRing());
        b->setTitleColor(Qt::white);
        b->setTitleColor(booking::highlightedTitleColor(), Button::Highlighted);
        setButtonImages(b, QString::fromLatin1(imageOf(which)));
        QObject::connect(b, &Button::touchUpInside, b, [weak, b] {
            if (auto screen = weak.lock())
                static_cast<ChatViewController*>(screen.get())->reply(b);
        });
        view = box;
        button = b;
    };
    holder(booking::Holder::PullBlack, QStringLiteral("pullBlack"), pullBlackView, pullBlackBtn);
    holder(booking::Holder::Refuse, QStringLiteral("refuse"), refuseView, refuseBtn);
    holder(booking::Holder::Agree, QStringLiteral("agree"), agreeView, agreeBtn);
    pullBlackBtn->setProperty("tag", booking::kPullBlackTag);
    refuseBtn->setProperty("tag", booking::kRefuseTag);
    agreeBtn->setProperty("tag", booking::kAgreeTag);
    bar->hide();
    bar->raise();
}

void ChatViewController::configureLabView() {
    QWidget* root = view();
    auto* strip = new TapSink(root);
    strip->setObjectName(QStringLiteral("labBackView"));
    strip->setGeometry(0, 0, root->width(), booking::kStripHeight);
    setBackgroundColor(strip, booking::barColor());
    labBackView = strip;
    notiLab = barLabel(strip, QStringLiteral("notiLab"));
    strip->hide();
    strip->raise();
}

void ChatViewController::getRelateRote() {
    // The system conversations have no partner and no ride: a marked text that reaches one
    // (its kit takes any sender's) asks nothing of the app server.
    if (!isPartnerChat())
        return;
    if (otherView)
        otherView->hide();
    // Reloads overlap (the one on appearing, those that the partner's texts start) and their
    // replies may come in any order: each is numbered, so that an older one coming last
    // cannot take the bar back to a state the ride has left.
    const int asked = ++relatedAsked_;
    const QString partner = targerId_;
    kuvo::Request request;
    request.path = QStringLiteral("route/getRelatedRouteByUserId");
    request.parameters = {{QStringLiteral("user_id"), partner}};
    // 410 is told like any refusal here: the chat never logs the user in again. The refusal
    // is told below, unless a newer reply has come.
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.refusal = kuvo::Notice::Nothing;
    request.onRefusal = [this, asked, partner](const kuvo::ReplyEnvelope& reply) {
        if (takesRelatedReply(asked, partner))
            SuperViewController::toastMake(this, reply.message(QStringLiteral("error_msg")));
    };
    request.onSuccess = [this, asked, partner](const kuvo::ReplyEnvelope& reply) {
        if (!takesRelatedReply(asked, partner))
            return;
        const auto info = kuvo::field::dictionary(reply.info());
        if (!info.hasValue() || info.value().isEmpty()) {
            // No ride links the two (or nothing readable came): the bar goes, and an
            // earlier record stays.
            status = 7;
            judgeStatusViewAndTime(routeModel ? routeModel->start_time.toString() : QString());
            followRideWithUpload(false);
            return;
        }
        const QString me = kuvo::field::text(KuvoUserModles::sharedUseInfo().ID).valueOr(QString());
        if (!booking::linksUserAndPartner(info.value(), me, partner))
            return; // another ride's record: nothing of this chat's
        if (!routeModel)
            routeModel.emplace();
        routeModel->setValuesForKeysWithDictionary(info.value());
        configureChatViewWithStatus(*routeModel);
    };
    kuvo::requestFor(*this, std::move(request));
}

bool ChatViewController::takesRelatedReply(int asked, const QString& partner) {
    // The screen shows another partner since (a cached screen reused for another chat).
    if (partner != targerId_)
        return false;
    if (asked < relatedAnswered_)
        return false;
    relatedAnswered_ = asked;
    return true;
}

void ChatViewController::configureChatViewWithStatus(const ReelatedStatusModel& record) {
    booking::BarState state{status, type, infoLab ? infoLab->text() : QString(),
                            notiLab ? notiLab->text() : QString(), flags};
    const QString me = kuvo::field::text(KuvoUserModles::sharedUseInfo().ID).valueOr(QString());
    const bool driving = booking::derive(state, record, me, targerId_);
    status = state.mode;
    type = state.role;
    flags = state.flags;
    if (infoLab)
        infoLab->setText(state.info);
    if (notiLab)
        notiLab->setText(state.strip);
    judgeStatusViewAndTime(kuvo::field::text(record.start_time).valueOr(QString()));
    followRideWithUpload(driving);
}

void ChatViewController::followRideWithUpload(bool driving) {
    if (driving) {
        beginUploadLocation();
        return;
    }
    // Positions go out only while the user is on the ride: the bar's "已下车" (mode 5, also
    // once the partner got off first). Any other state stops the upload, however the ride
    // ended (on this screen, on another screen of the same chat, or at the partner).
    if (status != 5)
        stopUploadTimer();
}

void ChatViewController::judgeStatusViewAndTime(const QString&) {
    if (!otherView)
        return;
    const int width = view()->width();
    const booking::BarLayout layout = booking::layoutFor(status, width);
    otherView->setVisible(layout.barShown);
    if (layout.stripShown && labBackView)
        labBackView->setVisible(*layout.stripShown);
    if (layout.topInset) {
        if (TableView* table = chatListTableView())
            table->setContentInset(QMargins(0, *layout.topInset, 0, 0));
    }
    if (!layout.holders)
        return;
    for (QWidget* box : {pullBlackView.data(), refuseView.data(), agreeView.data()}) {
        if (box)
            box->hide();
    }
    for (const booking::HolderPlace& place : *layout.holders) {
        QWidget* box = place.holder == booking::Holder::PullBlack ? pullBlackView.data()
                       : place.holder == booking::Holder::Refuse  ? refuseView.data()
                                                                  : agreeView.data();
        Button* button = place.holder == booking::Holder::PullBlack ? pullBlackBtn.data()
                         : place.holder == booking::Holder::Refuse  ? refuseBtn.data()
                                                                    : agreeBtn.data();
        if (!box || !button)
            continue;
        box->move(place.x, booking::kHolderY);
        box->show();
        button->setTitle(place.title);
        if (layout.setsImages)
            setButtonImages(button, QString::fromLatin1(imageOf(place.holder)));
    }
    if (status >= 1 && status <= 6 && infoLab)
        infoLab->setGeometry(booking::labelFrame(infoLab->text(), width));
    if (status == 8 && notiLab)
        notiLab->setGeometry(booking::labelFrame(notiLab->text(), width));
}
