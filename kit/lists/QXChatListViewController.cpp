/*
 * Keeps the list of conversations in step with the client and opens chats, the group list, the
 * member picker and incoming calls from it. Appearing on screen, pinning and several notifications
 * all lead to refreshMessageList, which fetches the conversations, drops those that cannot be
 * listed, folds the groups into one row and then redraws. The table reads conversationStore by
 * index, so the store is rebuilt before the rows reload. Observers pass their work on the screen
 * through onMain. Some observe from construction and others from viewDidLoad, and the destructor
 * drops them together.
 */
#include "QXChatListViewController.h"

#include "AcceptVoipViewController.h"
#include "Dispatch.h"
#include "KitScreenSupport.h"
#include "NavigationController.h"
#include "QXGroupListViewController.h"
#include "QXIM.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "QXKitMessages.h"
#include "QXKitUtility.h"
#include "QXSelectPersonViewController.h"
#include "Style.h"
#include "Timing.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>

namespace {

// Whether a listed conversation may end with this content (its exact class).
bool isListed(const QXMessageContent* c) {
    // A class derived from one of these does not pass. A new kind of content has to be added here
    // before conversations ending with it can appear in the list.
    return isExactly<QXTextMessage>(c) || isExactly<QXImageMessage>(c) ||
           isExactly<QXVoiceMessage>(c) || isExactly<QXRichContentMessage>(c) ||
           isExactly<QXLocationMessage>(c) || isExactly<QXDiscussionNotification>(c) ||
           isExactly<QXInfomationNotificationMessage>(c) || isExactly<QXVoipCallMessage>(c) ||
           isExactly<QXVoipAcceptMessage>(c) || isExactly<QXVoipFinishMessage>(c);
}

} // namespace

QXChatListViewController::QXChatListViewController() {
    // Observed from creation: the return to the foreground and the kit's connection state.
    auto& center = platform::NotificationCenter::defaultCenter();
    QXChatListViewController* self = this;
    observations_.push_back(
        center.addObserver(QStringLiteral("UIApplicationWillEnterForegroundNotification"),
                           [self](const platform::Notification&) {
                               self->onMain([](QXConversationListBase* s) {
                                   static_cast<QXChatListViewController*>(s)->refreshMessageList();
                               });
                           }));
    observations_.push_back(center.addObserver(QStringLiteral("KConnectionStateChangeNotification"),
                                               [self](const platform::Notification& n) {
                                                   // A failed conversion also gives 0, so the flag is
                                                   // what tells a real status of 0 from an object that
                                                   // holds no number.
                                                   bool ok = false;
                                                   const int64_t status = n.object.toLongLong(&ok);
                                                   if (!ok)
                                                       return; // not a number: no status
                                                   self->onMain(
                                                       [status](QXConversationListBase* s) {
                                                           s->responseConnectionStatus(status);
                                                       });
                                               }));
}

QXChatListViewController::~QXChatListViewController() {
    // The observers hold a plain pointer to this screen. They are dropped here, while this class's
    // own members still exist, because the inherited list would otherwise outlive
    // conversationStore and the group list.
    observations_.clear();
}

void QXChatListViewController::viewDidLoad() {
    QXBasicViewController::viewDidLoad();
    initNavigationBar();
    installTable();
    // The list starts empty; viewWillAppear does the first fetch.
    conversationStore.clear();
    auto& center = platform::NotificationCenter::defaultCenter();
    QXChatListViewController* self = this;
    observations_.push_back(center.addObserver(
        QStringLiteral("QXDidReceiveMessageNotification"), [self](const platform::Notification& n) {
            // An object of another type gives a null pointer here, which the handler treats like
            // an ordinary message rather than a call.
            const auto message = n.object.value<std::shared_ptr<QXMessage>>();
            // "left" missing or not a number counts as 0.
            const int left = n.userInfo.value(QStringLiteral("left")).toInt();
            self->onReceivedMessageNotification(message, left);
        }));
    observations_.push_back(center.addObserver(
        QStringLiteral("KNotificationConversationControllerNomalStatus"),
        [self](const platform::Notification&) {
            self->onMain([](QXConversationListBase* s) {
                static_cast<QXChatListViewController*>(s)->reloadConversationData();
            });
        }));
    observations_.push_back(center.addObserver(
        QStringLiteral("ConverationDidClearNotification"), [self](const platform::Notification&) {
            self->onMain([](QXConversationListBase* s) {
                static_cast<QXChatListViewController*>(s)->refreshMessageList();
            });
        }));
    setNavigationTitle(QStringLiteral("会 话"), Qt::white);
}

void QXChatListViewController::initNavigationBar() {
    installBackButton();
    auto* add = new QPushButton;
    add->setObjectName(QStringLiteral("addButton"));
    add->setFixedSize(23, 23);
    add->setFocusPolicy(Qt::NoFocus);
    add->setFlat(true);
    add->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none}"));
    add->setIcon(kitscreens::kitImage(QStringLiteral("navigator_btn_add")));
    add->setIconSize(QSize(23, 23));
    QXChatListViewController* self = this;
    // This needs the screen to be owned by a shared pointer already, which is why the bar is built
    // from viewDidLoad and not from the constructor: there the weak pointer would be empty and the
    // button would do nothing.
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    QObject::connect(add, &QPushButton::clicked, [self, weak] {
        if (weak.lock())
            self->rightBarButtonItemPressed();
    });
    navigationItem().setRightItem(add);
}

void QXChatListViewController::viewWillAppear(bool) {
    if (platform::NavigationController* nav = navigationController())
        nav->setNavigationBarHidden(false, false);
    refreshMessageList();
    // Back on this screen the group list is no longer showing, so letting it go stops incoming
    // messages from refreshing it.
    currentGroupListView.reset();
}

void QXChatListViewController::viewDidAppear(bool) {
    checkReachability();
}

void QXChatListViewController::refreshMessageList() {
    // Two of the observers exist before the view does. A refresh asked for that early can be
    // skipped, since viewWillAppear fetches the list anyway.
    if (!isViewLoaded())
        return;
    getAllMessageFromServer();
    reloadRows();
}

void QXChatListViewController::getAllMessageFromServer() {
    auto list = QXIMClient::sharedQXIMClient().getConversationList({1, 2, 3, 6});
    conversationStore = list ? std::move(*list) : std::vector<std::shared_ptr<QXConversation>>{};
    // Walking from the end keeps the index valid: erasing entry 2 of 4 moves only entry 3, which
    // has been checked already. A conversation with no last message stays in the list.
    for (size_t i = conversationStore.size(); i-- > 0;) {
        const auto& c = conversationStore[i];
        if (!c) {
            conversationStore.erase(conversationStore.begin() + long(i));
            // After the erase the reference names a different entry, or none at all, so the rest
            // of the body must not use it.
            continue;
        }
        if (c->lastestMessage && !isListed(c->lastestMessage.get()))
            conversationStore.erase(conversationStore.begin() + long(i));
    }
    // Folding comes after the filter because it dereferences each entry without a null test, and
    // because a group dropped above must not add to the unread total.
    refreshGroupListData();
    if (!conversationStore.empty())
        dismissConversationStoreEmptyView();
    else
        showConversationStoreEmptyView();
}

void QXChatListViewController::refreshGroupListData() {
    if (conversationStore.empty())
        return;
    std::shared_ptr<QXConversation> folded;
    int64_t unread = 0;
    // The first group gives the folded row its place and its content, and later groups only add
    // their unread count. With types 1, 3, 2, 3 and unread counts 0, 2, 1, 5, the second entry
    // becomes the folded row, the fourth is erased, and the three rows left show 0, 7, 1. The
    // index stays put after an erase because the next entry has moved into that slot.
    for (size_t i = 0; i < conversationStore.size();) {
        const auto& c = conversationStore[i];
        if (c->conversationType != 3) {
            ++i;
            continue;
        }
        unread += c->unreadMessageCount;
        if (!folded) {
            // The folded row is a copy: the group's own record keeps its count.
            folded = std::make_shared<QXConversation>(*c);
            conversationStore[i] = folded;
            ++i;
        } else {
            conversationStore.erase(conversationStore.begin() + long(i));
        }
    }
    if (folded)
        folded->unreadMessageCount = unread;
}

QString QXChatListViewController::formatPhraseByRules(const QXConversation& c) {
    if (!c.lastestMessage)
        return {};
    // A draft takes precedence over the text of the last message.
    if (!c.draft.empty())
        return QStringLiteral("［草稿］");
    return kitscreens::localizedDescription(c.lastestMessage);
}

platform::TableViewCell* QXChatListViewController::cellForRow(platform::TableView* table,
                                                              platform::IndexPath ip) {
    const QString identifier = QString::fromLatin1(kCellIdentifier);
    // The cast is unchecked, so cells of this identifier must be ConversationListItemCell or
    // derive from it.
    auto* cell = static_cast<ConversationListItemCell*>(table->dequeueReusableCell(identifier));
    if (!cell) {
        cell = new ConversationListItemCell(identifier);
        cell->setMenuActionDelegate(this);
        cell->setPortraitStyle(int(portraitStyle));
    }
    // A row outside the store still gets a cell, but nothing is filled in.
    if (ip.row < 0 || size_t(ip.row) >= conversationStore.size())
        return cell;
    fillRow(cell, conversationStore[size_t(ip.row)], ip.row, false);
    return cell;
}

void QXChatListViewController::didSelectRow(platform::TableView*, platform::IndexPath ip) {
    if (selectionBlocked(ip.row))
        return;
    if (ip.row < 0 || size_t(ip.row) >= conversationStore.size())
        return;
    onSelectedTableRow(conversationStore[size_t(ip.row)]);
}

void QXChatListViewController::onSelectedTableRow(const std::shared_ptr<QXConversation>& c) {
    if (!c)
        return;
    // The folded row stands for every listed group while its target is only the first one's, so it
    // opens the group list instead of a chat.
    if (c->conversationType == 3) {
        currentGroupListView = QXGroupListViewController::create();
        if (platform::NavigationController* nav = navigationController())
            nav->push(currentGroupListView, true);
        return;
    }
    openChat(c->targetId, c->conversationType, c->conversationTitle);
}

std::shared_ptr<QXChatViewController>
QXChatListViewController::getChatController(const QString& targetId, int conversationType) {
    return QXKitDataCenter::shareData().getConversationController(targetId, conversationType);
}

void QXChatListViewController::addChatController(std::shared_ptr<QXChatViewController> chat) {
    QXKitDataCenter::shareData().addConversationController(std::move(chat));
}

void QXChatListViewController::rightBarButtonItemPressed() {
    auto picker = std::make_shared<QXSelectPersonViewController>();
    picker->setIsMultiSelect(true);
    auto nav = std::make_shared<platform::NavigationController>(picker);
    // The picker runs in a navigation controller of its own, so this bar's background is copied to
    // make the two look alike.
    if (platform::NavigationController* mine = navigationController())
        nav->navigationBar()->setBackgroundImage(mine->navigationBar()->backgroundImage());
    // The choice comes back through didSelectedPersons.
    picker->delegate = std::static_pointer_cast<QXChatListViewController>(sharedFromThis());
    present(nav, true);
}

void QXChatListViewController::didSelectedPersons(const std::vector<QXUserInfo>& persons,
                                                  QXSelectPersonViewController*) {
    if (persons.empty())
        return;
    // One person opens a private chat; two or more start a discussion.
    if (persons.size() == 1) {
        startPrivateChat(persons.front());
        return;
    }
    startDiscussionChat(persons);
}

void QXChatListViewController::startPrivateChat(const QXUserInfo& user) {
    openChat(user.userId, 1, user.name());
}

void QXChatListViewController::onReceivedMessageNotification(
    const std::shared_ptr<QXMessage>& message, int left) {
    // The message is examined on the notifying thread, and only the resulting screen work goes
    // through onMain. While a call is running, a further call message falls through and is handled
    // like any other.
    const bool isCall = message && isExactly<QXVoipCallMessage>(message->content);
    if (isCall && !QXKitUtility::getIsVoipRunningOrNot()) {
        if (QXIM::isFreshVoipCall(message))
            onMain([message](QXConversationListBase* s) {
                static_cast<QXChatListViewController*>(s)->openVoipViewWithMessage(message);
            });
        // With no call running, a call message ends here, fresh or not, without refreshing the
        // list.
        return;
    }
    onMain([left](QXConversationListBase* s) {
        auto* self = static_cast<QXChatListViewController*>(s);
        // Only the last message of a batch refreshes: three messages arriving with 2, 1 and 0 left
        // cause one fetch, at 0.
        if (left != 0)
            return;
        self->refreshMessageList();
        if (self->currentGroupListView)
            self->currentGroupListView->refreshGroupList();
    });
}

void QXChatListViewController::openVoipViewWithMessage(const std::shared_ptr<QXMessage>& message) {
    if (!message || !message->content)
        return;
    auto screen = std::make_shared<AcceptVoipViewController>();
    // The call message and the caller are set before the screen is presented, so it has both when
    // its view loads.
    screen->setVoipMsg(message->content);
    screen->setTargetId(AcceptVoipViewController::callerOf(*message->content));
    auto nav = std::make_shared<platform::NavigationController>(screen);
    // Without a navigation controller there is nothing to present from, and the new screen is
    // released when this returns.
    if (navigationController())
        navigationController()->present(nav, true);
}

void QXChatListViewController::togglePin(const std::shared_ptr<QXConversation>& c) {
    // The conversation must not be null. After the flip the whole list is fetched again, so no row
    // is moved by hand here.
    c->isTop = !c->isTop;
    refreshMessageList();
}
