#include "QXChatViewController.h"

#include "AcceptVoipViewController.h"
#include "Dialogs.h"
#include "Dispatch.h"
#include "ImageView.h"
#include "KitScreenSupport.h"
#include "Log.h"
#include "NavigationController.h"
#include "QXChatSettingViewController.h"
#include "QXChatViewControllerSupport.h"
#include "QXIM.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "QXKitMessages.h"
#include "QXKitUtility.h"
#include "QXMessageBubbleTipView.h"
#include "QXMessageUtility.h"
#include "QXNotificationMessages.h"
#include "QXSoundPlayer.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

namespace {
// The screen's view and its table: grey 230.
const QColor kChatGrey(230, 230, 230);
} // namespace

namespace qxchat {
QString trimSpacesAndTabs(const QString& text) {
    qsizetype from = 0, to = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(text[from]))
        ++from;
    while (to > from && blank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

void postCellStatus(int64_t messageId, const char* type) {
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KNotificationConversationCellReceiveNotification"), {},
        QVariantMap{{QStringLiteral("MessageID"), qlonglong(messageId)},
                    {QStringLiteral("NotificationType"), QString::fromLatin1(type)}});
}
} // namespace qxchat

QXChatViewController::QXChatViewController() {
    sendingCount_ = false;
    conversationType_ = 1;
    enableSettings = enableVoIP = enableUnreadBadge = enablePOI = true;
    registerNotification();
}

QXChatViewController::~QXChatViewController() {
    observations_.clear();
    if (curPicker_)
        curPicker_->setDelegate(nullptr);
    // The table may outlive its data source by a moment (the view goes last).
    if (chatListTableView_) {
        chatListTableView_->setDataSource(nullptr);
        chatListTableView_->setTableDelegate(nullptr);
        chatListTableView_->setDelegate(nullptr);
    }
}

void QXChatViewController::onMain(std::function<void(QXChatViewController*)> work) {
    onMain(this, life_, std::move(work));
}

void QXChatViewController::onMain(QXChatViewController* self, std::weak_ptr<int> life,
                                  std::function<void(QXChatViewController*)> work) {
    platform::MainQueue::async([self, life = std::move(life), work = std::move(work)] {
        if (life.lock())
            work(self);
    });
}

bool QXChatViewController::isScreenInView() const {
    if (!isViewLoaded() || !isShown() || !isAppearing() || presentedViewController())
        return false;
    platform::NavigationController* nav = navigationController();
    return !nav || nav->topViewController() == this;
}

void QXChatViewController::registerNotification() {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto observe =
        [&](const char* name,
            std::function<void(QXChatViewController*, const platform::Notification&)> handler) {
            observations_.push_back(center.addObserver(
                QString::fromLatin1(name), [this, handler](const platform::Notification& n) {
                    onMain([handler, n](QXChatViewController* self) { handler(self, n); });
                }));
        };
    // The observation stands from the start, so a cached screen keeps it all its life.
    observe("KNotificaitonDidPreviewPiecture",
            [](QXChatViewController* self, const platform::Notification& n) {
                self->doPreviewPicture(n);
            });
    observe("KNotificationConversationMessageContentLongPressed",
            [](QXChatViewController* self, const platform::Notification& n) {
                self->showPopupMenu(n);
            });
    // Compared with this conversation on the posting thread, handled on the main thread.
    observations_.push_back(center.addObserver(
        QStringLiteral("QXDidReceiveMessageNotification"),
        [this](const platform::Notification& n) { onReceivedMessageNotification(n); }));
    observe("KNotificaitonReSendMessage",
            [](QXChatViewController* self, const platform::Notification& n) {
                self->resendMessage(n);
            });
    observe("KNotificationClearConversationMessage",
            [](QXChatViewController* self, const platform::Notification& n) {
                self->clearCurrentConversationMessage(n);
            });
    observe("KNotificationChatOnClickUserPortrait",
            [](QXChatViewController* self, const platform::Notification& n) {
                self->didTapUserPortait(n);
            });
    // Going to the background cancels a recording under way.
    observe("UIApplicationDidEnterBackgroundNotification",
            [](QXChatViewController* self, auto&) { self->voiceRecordButtonTouchUpOutside(); });
    // The window hidden or minimised with the chat on screen: what it showed has been seen,
    // and is marked read now, as a leave would mark it. What comes while the window stays
    // hidden is not seen, and the chat's leave in the background (at the app's end) leaves
    // it unread. Marked as the window goes (the lifecycle posts on the main thread), not
    // later through the main queue, which would mark a message stored meanwhile too. Only
    // the screen's own state is read: at the app's end the window may hide as it is freed.
    observations_.push_back(center.addObserver(
        QStringLiteral("UIApplicationDidEnterBackgroundNotification"),
        [this](const platform::Notification&) {
            auto markIfShown = [](QXChatViewController* self) {
                if (self->isAppearing())
                    QXIMClient::sharedQXIMClient().clearMessagesUnreadStatus(
                        uint64_t(self->conversationType_), self->currentTarget_.toStdString());
            };
            if (platform::MainQueue::isMainThread())
                markIfShown(this);
            else
                onMain(markIfShown);
        }));
    observe(
        "QXIMKitSendMessageNotification",
        [](QXChatViewController* self, const platform::Notification& n) { self->sendMessage(n); });
    // Every message sent for this conversation, whoever sent it, and every result the client
    // reports for one: the rows show what the store holds, in every screen of the
    // conversation.
    observations_.push_back(
        center.addObserver(kQXDidSendMessageNotification, [this](const platform::Notification& n) {
            onSentMessageNotification(n);
        }));
    observations_.push_back(center.addObserver(
        kQXSendMessageResultNotification,
        [this](const platform::Notification& n) { onSendResultNotification(n); }));
}

void QXChatViewController::loadView() {
    QXBasicViewController::loadView();
    view()->setObjectName(QStringLiteral("chatView"));
}

void QXChatViewController::viewDidLoad() {
    QXBasicViewController::viewDidLoad(); // configureNavigationBar, the swipe
    platform::setBackgroundColor(view(), kChatGrey);
    resignInKeyBoardEvent();
    initializedSubViews();
    // The draft comes back into the input, and the stored copy is emptied.
    auto& client = QXIMClient::sharedQXIMClient();
    const std::string target = currentTarget_.toStdString();
    if (auto draft = client.getTextMessageDraft(uint64_t(conversationType_), target);
        draft && !draft->empty()) {
        setInputText(QString::fromStdString(*draft));
        client.saveTextMessageDraft(uint64_t(conversationType_), target, std::string());
    }
    if (conversationType_ == 6)
        setChatSessionInputBarViewHiden();
    if (conversationType_ != 4)
        conversionDataSource_->loadLatestHistoryMessage();
    setTitle(currentTargetName_);
    setNavigationTitle(currentTargetName_, Qt::white);
    joinChatRoomIfNeeded();
    if (auto newest = client.getLatestMessages(uint64_t(conversationType_), target, 1);
        newest && !newest->empty() && newest->front())
        applyRemovalRule(newest->front()->content);
}

void QXChatViewController::initializedSubViews() {
    QWidget* root = view();
    // The message table over the view, above the input bar.
    auto* table = new platform::TableView(root);
    table->setObjectName(QStringLiteral("chatListTableView"));
    table->setSeparatorColor(Qt::transparent);
    table->setCellsOwnedByDataSource(true);
    table->setSpringsBack(true);
    table->verticalScrollBar()->setStyleSheet(QStringLiteral("QScrollBar:vertical{width:0px}"));
    platform::setBackgroundColor(table, kChatGrey);
    platform::setBackgroundColor(table->viewport(), kChatGrey);
    chatListTableView_ = table;
    auto* header = new QXConversationTableHeaderView;
    header->setGeometry(0, -40, platform::Window::kWidth, 40);
    platform::setTag(header, 1999);
    table->addContentSubview(header);
    tableHeaderView_ = header;
    conversionDataSource_ = std::make_unique<QXConversionDataSource>();
    QXConversionDataSource* source = conversionDataSource_.get();
    source->tableView = table;
    source->currentTarget = currentTarget_;
    source->conversationType = conversationType_;
    source->chatViewController = this;
    source->portraitStyle = portraitStyle;
    table->setDataSource(source);
    table->setTableDelegate(source);
    table->setDelegate(source);
    initializedInputBar();
    std::weak_ptr<int> life = life_;
    kitscreens::onResize(root, [this, life] {
        if (life.lock())
            layoutBottomArea();
    });
    layoutBottomArea();
}

void QXChatViewController::joinChatRoomIfNeeded() {
    if (conversationType_ != 4)
        return;
    std::weak_ptr<int> life = life_;
    QXChatViewController* self = this;
    QXIMClient::sharedQXIMClient().joinChatRoom(
        currentTarget_.toStdString(), 10, [] {},
        [self, life](int64_t) {
            onMain(self, life, [](QXChatViewController*) {
                platform::AlertView::show(QString(), QStringLiteral("进入聊天室失败，请重试"),
                                          QStringLiteral("确定"));
            });
        });
}

void QXChatViewController::configureNavigationBar() {
    std::weak_ptr<int> life = life_;
    // Named as the bar's own back button: it takes that button's place.
    QWidget* back = kitscreens::backBarButton([this, life] {
        if (life.lock())
            leftBarButtonItemPressed();
    });
    backButton_ = back;
    navigationItem().setLeftItem(back);
    if (enableSettings && conversationType_ != 6) {
        auto* more = new QPushButton;
        more->setObjectName(QStringLiteral("chatSettingsButton"));
        more->setFlat(true);
        more->setFixedSize(23, 23);
        more->setIcon(QIcon(kitscreens::kitImage(QStringLiteral("navigator_btn_more"))));
        more->setIconSize(QSize(23, 23));
        more->setStyleSheet(
            QStringLiteral("QPushButton { border: none; background: transparent; }"));
        QObject::connect(more, &QPushButton::clicked, [this, life] {
            if (life.lock())
                rightBarButtonItemPressed();
        });
        navigationItem().setRightItem(more);
    }
}

void QXChatViewController::rightBarButtonItemPressed() {
    auto settings = std::make_shared<QXChatSettingViewController>();
    settings->setTargetId(currentTarget_);
    settings->setConversationType(conversationType_);
    if (platform::NavigationController* nav = navigationController())
        nav->push(settings, true);
}

void QXChatViewController::leftBarButtonItemPressed() {
    if (conversationType_ == 4)
        QXIMClient::sharedQXIMClient().quitChatRoom(
            currentTarget_.toStdString(), [] {}, [](int64_t) {});
    if (conversationType_ == 5)
        QXIM::sharedQXIM().sendMessage(5, currentTarget_, std::make_shared<QXSuspendMessage>(),
                                       nullptr);
    if (platform::NavigationController* nav = navigationController()) {
        auto keep = sharedFromThis();
        nav->pop(true);
    }
}

void QXChatViewController::showUnreadMessageCountOnNavigation() {
    if (!enableUnreadBadge || conversationType_ == 4 || conversationType_ == 5)
        return;
    const int count = QXIM::sharedQXIM().getTotalUnreadCount();
    if (leftBtnBubbleTip_)
        delete leftBtnBubbleTip_.data();
    if (!backButton_)
        return;
    leftBtnBubbleTip_ = new QXMessageBubbleTipView(backButton_, 1);
    leftBtnBubbleTip_->setObjectName(QStringLiteral("chatBackBadge"));
    leftBtnBubbleTip_->setBubbleTipNumber(count);
}

bool QXChatViewController::removalNamesUser(const QString& extension, const QString& userId) {
    // Trimmed of white space and line ends at the two ends only: an inner blank stays part
    // of its id.
    const QStringList ids = extension.trimmed().split(QLatin1Char(','));
    return !userId.isEmpty() && ids.contains(userId);
}

void QXChatViewController::applyRemovalRule(const std::shared_ptr<QXMessageContent>& content) {
    auto notice = std::dynamic_pointer_cast<QXDiscussionNotification>(content);
    if (!notice || notice->type != 4)
        return;
    const QString extension = QString::fromStdString(notice->extension.value_or(std::string()));
    if (removalNamesUser(extension, QXKitDataCenter::shareData().currentUserId()))
        handleCurrentUserDidRemoveFromDiscussion();
}

void QXChatViewController::handleCurrentUserDidRemoveFromDiscussion() {
    navigationItem().setRightItem(nullptr);
}

bool QXChatViewController::stillInDiscussion(const QXDiscussion& discussion,
                                             const std::string& userId) {
    if (userId == discussion.creatorId)
        return true;
    return std::find(discussion.memberIdList.begin(), discussion.memberIdList.end(), userId) !=
           discussion.memberIdList.end();
}

void QXChatViewController::checkIfCurrentUserHasBeenRemovedCurrentDiscussion() {
    if (conversationType_ != 2)
        return;
    std::weak_ptr<int> life = life_;
    QXChatViewController* self = this;
    QXIMClient::sharedQXIMClient().getDiscussion(
        currentTarget_.toStdString(),
        [self, life](std::shared_ptr<QXDiscussion> discussion) {
            if (!discussion ||
                stillInDiscussion(*discussion,
                                  QXIMClient::sharedQXIMClient().getCurrentUserInfo().userId))
                return;
            onMain(self, life, [](QXChatViewController* screen) {
                screen->handleCurrentUserDidRemoveFromDiscussion();
            });
        },
        [](int64_t) {});
}

void QXChatViewController::viewWillAppear(bool animated) {
    QXBasicViewController::viewWillAppear(animated);
    markShownMessagesRead();
    layoutBottomBarWithStatus(0);
    showUnreadMessageCountOnNavigation();
    QXSoundPlayer::defaultPlayer().setTargetId(currentTarget_);
    QXSoundPlayer::defaultPlayer().setConversationType(conversationType_);
    checkIfCurrentUserHasBeenRemovedCurrentDiscussion();
}

void QXChatViewController::viewDidAppear(bool animated) {
    QXBasicViewController::viewDidAppear(animated);
    reloadMessages();
    lookUpUnknownSenders();
}

void QXChatViewController::lookUpUnknownSenders() {
    if (!conversionDataSource_)
        return;
    // One lookup per sender: its answer reaches the sender's other rows.
    std::set<std::string> asked;
    for (const QPointer<QXMessageCell>& cell : conversionDataSource_->chatCellRepository)
        if (cell && cell->messageItem && !cell->userInfo && cell->portraitImageView &&
            asked.insert(cell->messageItem->senderUserId).second)
            cell->lookUpSenderAgain();
}

void QXChatViewController::senderInfoArrived(const std::string& senderId,
                                             const std::shared_ptr<QXUserInfo>& user) {
    if (!conversionDataSource_ || !user)
        return;
    for (const QPointer<QXMessageCell>& cell : conversionDataSource_->chatCellRepository)
        if (cell && cell->messageItem && !cell->userInfo && cell->portraitImageView &&
            cell->messageItem->senderUserId == senderId)
            cell->takeSenderInfo(user);
}

void QXChatViewController::viewWillDisappear(bool animated) {
    QXBasicViewController::viewWillDisappear(animated);
    msgContent_ = qxchat::trimSpacesAndTabs(inputText());
    auto& client = QXIMClient::sharedQXIMClient();
    client.saveTextMessageDraft(uint64_t(conversationType_), currentTarget_.toStdString(),
                                msgContent_.toStdString());
    markShownMessagesRead();
    QXKitDataCenter::shareData().removeInactiveController();
    QXKitDataCenter::removeRegisteredNotification();
    cancelRunningRecording();
}

void QXChatViewController::markShownMessagesRead() {
    if (!QXIM::sharedQXIM().isForeground())
        return;
    QXIMClient::sharedQXIMClient().clearMessagesUnreadStatus(uint64_t(conversationType_),
                                                             currentTarget_.toStdString());
}

void QXChatViewController::viewDidDisappear(bool animated) {
    QXBasicViewController::viewDidDisappear(animated);
    QXSoundPlayer::defaultPlayer().setTargetId(std::nullopt);
    QXSoundPlayer::defaultPlayer().setConversationType(-1);
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KNotificationConcersationCellReceiveStopPalyNotification"));
}

void QXChatViewController::clearCurrentConversationMessage(const platform::Notification& n) {
    // The settings screen posts itself; a plain map with the same two keys is read alike.
    QString target;
    int type = -1;
    if (auto settings = n.object.value<std::shared_ptr<QXChatSettingViewController>>()) {
        target = settings->targetId();
        type = settings->conversationType();
    } else {
        const QVariantMap from = n.object.toMap();
        target = from.value(QStringLiteral("targetId")).toString();
        type = from.value(QStringLiteral("conversationType"), -1).toInt();
    }
    if (target == currentTarget_ && type == conversationType_)
        clearShown();
}

void QXChatViewController::clearShown() {
    if (!conversionDataSource_)
        return;
    conversionDataSource_->removeAll();
    reloadMessages();
}

void QXChatViewController::reloadMessages() {
    if (chatListTableView_)
        chatListTableView_->reloadData();
}

void QXChatViewController::scrollToBottom(bool animated) {
    if (chatListTableView_ && conversionDataSource_ &&
        !conversionDataSource_->chatCellRepository.empty())
        chatListTableView_->scrollToRowAtBottom(
            {0, int(conversionDataSource_->chatCellRepository.size()) - 1}, animated);
}

QStringList QXChatViewController::shownLines() const {
    QStringList texts;
    if (!conversionDataSource_)
        return texts;
    for (const auto& m : conversionDataSource_->chatDataRepository) {
        const QString sender = m->messageDirection == 1 || m->senderUserId.empty()
                                   ? QStringLiteral("我")
                                   : QString::fromStdString(m->senderUserId);
        texts << sender + QStringLiteral("：") +
                     QXMessageUtility::localizedDescription(m->content).value_or(QString());
    }
    return texts;
}
