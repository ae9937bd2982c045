/*
 * Shows the kit's conversations in a table and fills in the partners' names and avatars from the
 * app server. Both routes, a direct read on the main thread and a background read after a received
 * message, number the read and pass through layConversations, which turns down a list older than
 * the one shown. An accepted list replaces the rows and hides the table until the names request
 * has ended, whether it succeeded or not; an empty list brings up the empty view instead. Rows and
 * the views are touched on the main thread, so background work hands its result over before laying
 * it.
 */
#include "KuvoChatListController.h"

#include "ChatViewController.h"
#include "Dispatch.h"
#include "ImageLoader.h"
#include "KuvoGlobal.h"
#include "KuvoMessage.h"
#include "KuvoMessageCell.h"
#include "MessagingSession.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "Overlays.h"
#include "QXMessageUtility.h"
#include "RecordFields.h"
#include "Request.h"
#include "Style.h"
#include "TimeLabel.h"
#include "Window.h"

#include <QPushButton>
#include <QUrl>
#include <typeinfo>

using namespace platform;

namespace {

// Only these two types can be deleted from the table. Rows of type kSystem also stay out of the
// names request and take their title and icon from kSystemConversations.
constexpr int kPrivate = 1;
constexpr int kSystem = 6;
const QColor kSummaryGrey = rgb(151, 151, 151);

using kuvo::field::textOf;

void postChangeBadge() {
    NotificationCenter::defaultCenter().post(QStringLiteral("changeBadge"));
}

// An empty, bordered, white bar item that takes no taps.
QPushButton* disabledBarItem(const char* name) {
    auto* item = new QPushButton;
    item->setObjectName(name);
    item->setFlat(true);
    item->setEnabled(false);
    item->setFixedSize(44, 30);
    item->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; "
                                       "border: none; }"));
    return item;
}

// The app's two system conversations.
struct SystemConversation {
    const char* target;
    const char* title;
    const char* icon;
};
constexpr SystemConversation kSystemConversations[] = {{"kuvo", "柯沃消息", "kuvo_icon"},
                                                       {"system", "系统消息", "kuvo_system"}};

// The match is exact, so "Kuvo" finds nothing. The pointer leads into a constant array and stays
// valid for the whole run; null means another target.
const SystemConversation* systemConversation(const std::string& targetId) {
    for (const SystemConversation& system : kSystemConversations)
        if (targetId == system.target)
            return &system;
    return nullptr;
}

} // namespace

QString KuvoChatListController::systemTitle(const std::string& targetId) {
    const SystemConversation* system = systemConversation(targetId);
    // The titles hold Chinese text in UTF-8, so they need fromUtf8; the icon names are plain
    // ASCII, for which fromLatin1 is enough.
    return system ? QString::fromUtf8(system->title) : QString();
}

QString KuvoChatListController::systemIcon(const std::string& targetId) {
    const SystemConversation* system = systemConversation(targetId);
    return system ? QString::fromLatin1(system->icon) : QString();
}

void KuvoChatListController::viewDidLoad() {
    QXChatListViewController::viewDidLoad();
    QXIM::registerMessageType<KuvoMessage>();

    // The kit's table leaves the screen: it answers to nobody and sits in a hidden holder,
    // so the kit's own showing of it shows nothing.
    if (TableView* kitTable = conversationListView()) {
        kitTable->setDataSource(nullptr);
        kitTable->setTableDelegate(nullptr);
        auto* holder = new QWidget(view());
        holder->setObjectName(QStringLiteral("kitTableHolder"));
        holder->hide();
        kitTable->setParent(holder);
    }
    chatListView = new TableView(view());
    chatListView->setObjectName(QStringLiteral("chatListView"));
    // Must follow the creation of chatListView: the override skips the screen's own table while
    // that pointer is null.
    layoutTable(tableTop());
    chatListView->setDataSource(this);
    chatListView->setTableDelegate(this);
    chatListView->setSeparatorColor(Qt::transparent);
    chatListView->setTableFooterView(new QWidget);
    setBackgroundColor(chatListView->viewport(), Qt::white);
    chatListView->show();

    noChatView = new QWidget(view());
    noChatView->setObjectName(QStringLiteral("noChatView"));
    noChatView->setGeometry(0, 0, Window::kWidth, Window::kHeight);
    setBackgroundColor(noChatView, Qt::white);
    noChatView->setAutoFillBackground(true);
    // Equal margins left and right centre the image: in a window 320 wide, x would be (320 - 98) /
    // 2 = 111.
    makeImageView(noChatView, QStringLiteral("tip_no_info.png"),
                  QRect((Window::kWidth - 98) / 2, 30, 98, 159))
        ->setObjectName(QStringLiteral("noChatImage"));
    QLabel* tip = platform::makeLabel(noChatView, QStringLiteral("sorry，您暂时还没有会话哦"),
                                      Fonts::named(QStringLiteral("STHeitiSC-Light"), 15),
                                      kSummaryGrey, Qt::AlignCenter);
    tip->setObjectName(QStringLiteral("noChatLabel"));
    const int tipWidth = tip->fontMetrics().horizontalAdvance(tip->text());
    tip->setGeometry((Window::kWidth - tipWidth) / 2, 210, tipWidth, 15);
    noChatView->hide();

    KuvoGlobal::setNavItemWithVc(this, false, {}, {}, QStringLiteral("消息"));
    navigationItem().setLeftItem(disabledBarItem("leftBarItem"));
    navigationItem().setRightItem(disabledBarItem("rightBarItem"));

    // Logout closed the account's messages: its rows go, and the empty view shows.
    observations_.push_back(NotificationCenter::defaultCenter().addObserver(
        kuvo::messaging::kAccountClosedNotification, [this](const Notification&) {
            // onMain passes the screen as its base type; the downcast holds because this observer
            // is registered by a KuvoChatListController.
            onMain([](QXConversationListBase* list) {
                static_cast<KuvoChatListController*>(list)->getChatList(false);
            });
        }));

    // Comes last because showChatList uses chatListView and noChatView without a null check, so
    // both must be built by now.
    getChatList(true);
}

void KuvoChatListController::viewWillAppear(bool animated) {
    QXChatListViewController::viewWillAppear(animated);
    KuvoGlobal::showTabBarOfVc(this);
    // The pointer shares ownership with the screen but points at its delegate base, which the
    // pointer from shared_from_this() does not convert to by itself. Registering at each
    // appearance makes this screen the receiver again after another one has taken the role.
    QXIM::sharedQXIM().setReceiveMessageDelegate(
        std::shared_ptr<QXIMReceiveMessageDelegate>(shared_from_this(), this));
    getChatList(false);
    postChangeBadge();
}

void KuvoChatListController::layoutTable(int top) {
    QXChatListViewController::layoutTable(top);
    // The bottom stays where it is: the last row can still be scrolled into sight.
    if (chatListView)
        chatListView->setGeometry(0, top, Window::kWidth, Window::kHeight - 108 - top);
}

// Runs on the main thread and on the background pool, so it must not touch the screen's state;
// being static, it has no screen at hand.
std::vector<std::shared_ptr<QXConversation>> KuvoChatListController::readConversations() {
    auto list = QXIM::sharedQXIM().getConversationList(kuvo::messaging::kListedTypes);
    // Later code dereferences the rows without checking them, so null entries have to go here.
    std::erase(list, nullptr);
    return list;
}

void KuvoChatListController::getChatList(bool showOverlay) {
    if (showOverlay)
        ProgressHUD::showHUDAddedTo(view(), true);
    // The number is taken in a statement of its own: as an argument next to readConversations() it
    // could be evaluated after the read, and the order of reads would no longer be known.
    const uint64_t read = askConversationRead();
    layConversations(read, readConversations());
}

bool KuvoChatListController::layConversations(uint64_t read,
                                              std::vector<std::shared_ptr<QXConversation>> list) {
    // If read 5 is laid first, conversationReadLaid_ is 5 and read 4, finishing later, is refused
    // since 4 < 5. The caller learns from false that the rows did not change.
    if (read < conversationReadLaid_)
        return false;
    conversationReadLaid_ = read;
    showChatList(std::move(list));
    return true;
}

void KuvoChatListController::showChatList(std::vector<std::shared_ptr<QXConversation>> list) {
    // Stays hidden until showTable, so the rows do not appear before their names have been asked
    // for. With an empty list it stays hidden.
    chatListView->hide();
    chatListArray = std::move(list);
    if (chatListArray.empty()) {
        // No names request follows an empty list, so the overlay that showTable would otherwise
        // remove has to go here.
        ProgressHUD::hideAllHUDsForView(view(), true);
        showNoChatView();
        return;
    }
    hideNoChatView();
    // Ids are never dropped: a deleted conversation's partner stays in later requests.
    for (const auto& conversation : chatListArray) {
        const QString id = QString::fromStdString(conversation->targetId);
        // With useIdArr holding A, a list of "kuvo", B and A leaves it as A, B: the system
        // conversation is skipped and A is not added twice.
        if (conversation->conversationType != kSystem && !useIdArr.contains(id))
            useIdArr << id;
    }
    getSimpleUserInfo();
}

void KuvoChatListController::getSimpleUserInfo() {
    // Happens when only system conversations have been seen: their names are local, so the table
    // can show without a request.
    if (useIdArr.isEmpty()) {
        showTable();
        return;
    }
    kuvo::Request request;
    request.path = QStringLiteral("user_info/getAvatarImgs");
    request.parameters.insert(QStringLiteral("user_id"), QVariant(useIdArr).toList());
    // The list says nothing of a refused or failed request; it shows the names it has.
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.refusal = kuvo::Notice::Nothing;
    request.failure = kuvo::Notice::Nothing;
    // The reply handlers hold the screen weakly, so a pending request does not keep it alive, and
    // a reply that comes after it is gone does nothing here.
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto shown = [weak] {
        if (auto screen = weak.lock())
            static_cast<KuvoChatListController*>(screen.get())->showTable();
    };
    request.onSuccess = [shown](const kuvo::ReplyEnvelope& reply) {
        QList<SimpleUserInfoModel> users;
        // A successful reply without the list still goes on to show the table, with no new names.
        if (reply.hasInfoList()) {
            for (const QVariant& element : reply.infoList()) {
                if (element.typeId() != QMetaType::QVariantMap)
                    continue; // not a user
                const QVariantMap fields = element.toMap();
                SimpleUserInfoModel user;
                user.user_id = fields.value(QStringLiteral("user_id"));
                user.nick_name = fields.value(QStringLiteral("nick_name"));
                user.avatar_img = fields.value(QStringLiteral("avatar_img"));
                users << user;
            }
        }
        // The cache is filled before shown(), because the reload there looks the names up through
        // lastCachedUser.
        KuvoGlobal::appendCachedUsers(users);
        shown();
    };
    // Refusal and failure must end in shown() too; otherwise the table would stay hidden and the
    // overlay up.
    request.onRefusal = [shown](const kuvo::ReplyEnvelope&) { shown(); };
    request.onFailure = [shown](const HttpError&) { shown(); };
    kuvo::requestFor(*this, std::move(request));
}

void KuvoChatListController::showTable() {
    ProgressHUD::hideAllHUDsForView(view(), true);
    // A names reply can arrive after the list has become empty. The table then shows without rows,
    // beneath the raised, opaque empty view.
    chatListView->show();
    chatListView->reloadData();
}

void KuvoChatListController::showNoChatView() {
    noChatView->show();
    noChatView->raise();
}

void KuvoChatListController::hideNoChatView() {
    noChatView->hide();
    noChatView->lower();
}

void KuvoChatListController::didReceivedMessage(const std::shared_ptr<QXMessage>&, int) {
    // Only the weak reference crosses threads: the screen is never let go off the main thread.
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Numbered on arrival, before the work is queued, so that the order follows the messages and
    // not the moment the pool gets to each read.
    const uint64_t read = askConversationRead();
    BackgroundQueue::async([weak, read] {
        auto list = readConversations();
        MainQueue::async([weak, read, list = std::move(list)]() mutable {
            auto screen = weak.lock();
            if (!screen)
                return;
            auto* self = static_cast<KuvoChatListController*>(screen.get());
            // Reloads at once with the names already cached; when the names reply is in, showTable
            // reloads once more.
            if (self->layConversations(read, std::move(list)))
                self->chatListView->reloadData();
            // Posted even if the list was turned down as older, but not when the screen is gone.
            postChangeBadge();
        });
    });
}

int KuvoChatListController::numberOfRows(TableView* table, int) {
    return table == chatListView ? int(chatListArray.size()) : 0;
}

int KuvoChatListController::heightForRow(TableView* table, IndexPath ip) {
    // The table's default row height.
    return TableViewDelegate::heightForRow(table, ip);
}

TableViewCell* KuvoChatListController::cellForRow(TableView* table, IndexPath ip) {
    // The cast relies on kIdentifier being used for KuvoMessageCell alone.
    auto* cell = static_cast<KuvoMessageCell*>(
        table->dequeueReusableCell(QString::fromLatin1(KuvoMessageCell::kIdentifier)));
    if (!cell)
        cell = new KuvoMessageCell;
    // A dequeued cell still carries its former row, so configureCell has to set every part again,
    // including those that end up empty.
    configureCell(cell, ip);
    return cell;
}

void KuvoChatListController::configureCell(KuvoMessageCell* cell, IndexPath ip) {
    if (ip.row < 0 || size_t(ip.row) >= chatListArray.size())
        return;
    const QXConversation& conversation = *chatListArray[size_t(ip.row)];
    // A draft takes precedence over the last message, whatever type that message has.
    if (!conversation.draft.empty())
        cell->setSummary(QStringLiteral("[草 稿]"), Qt::red);
    else
        judgeMessageType(conversation.lastestMessage, cell);
    cell->setUnreadCount(conversation.unreadMessageCount);

    if (conversation.conversationType == kSystem) {
        const QString title = systemTitle(conversation.targetId);
        // A reused cell may still be waiting for a partner's avatar; without the cancel it could
        // land on the system row's icon.
        ImageLoader::shared().cancel(cell->iconImageView);
        if (title.isEmpty()) {
            // Neither of the app's: its own title and no icon, never another row's.
            cell->userNameLab->setText(QString::fromStdString(conversation.conversationTitle));
            cell->iconImageView->clear();
        } else {
            cell->userNameLab->setText(title);
            cell->iconImageView->setPixmap(Images::named(systemIcon(conversation.targetId)));
        }
    } else {
        // A partner not in the cache gets an empty name and an empty URL, so nothing of the cell's
        // former partner remains.
        const auto user = KuvoGlobal::lastCachedUser(QString::fromStdString(conversation.targetId));
        cell->userNameLab->setText(user ? textOf(user->nick_name) : QString());
        ImageLoader::shared().clearAndSetImage(cell->iconImageView,
                                               user ? QUrl(textOf(user->avatar_img)) : QUrl());
    }
    cell->timeLab->setText(kuvo::formattedTimeFromTimeInterval(conversation.sentTime));
    cell->stateLab->setText(QString());
}

void KuvoChatListController::judgeMessageType(const std::shared_ptr<QXMessageContent>& content,
                                              KuvoMessageCell* cell) {
    if (!content) {
        cell->setSummary(QString(), kSummaryGrey);
        return;
    }
    // The text test accepts subclasses of QXTextMessage too, while the voice and image tests take
    // only the exact type; a subclass of those falls through to the kit's description.
    if (const auto* text = dynamic_cast<const QXTextMessage*>(content.get())) {
        cell->setSummary(QString::fromStdString(text->content.value_or(std::string())),
                         kSummaryGrey);
        return;
    }
    if (isExactly<QXVoiceMessage>(content))
        cell->setSummary(QStringLiteral("[语 音]"), Qt::red);
    else if (isExactly<QXImageMessage>(content))
        cell->setSummary(QStringLiteral("[图 片]"), Qt::red);
    else
        cell->setSummary(QXMessageUtility::localizedDescription(content).value_or(QString()),
                         kSummaryGrey);
}

void KuvoChatListController::didSelectRow(TableView* table, IndexPath ip) {
    if (table != chatListView || ip.row < 0 || size_t(ip.row) >= chatListArray.size())
        return;
    onSelectedTableRow(chatListArray[size_t(ip.row)]);
}

void KuvoChatListController::onSelectedTableRow(const std::shared_ptr<QXConversation>& c) {
    if (!c)
        return;
    const QString targetId = QString::fromStdString(c->targetId);
    // Writes the cached name into the shared conversation object, from which the chat title is
    // taken below. Without a cached user the conversation keeps its own title.
    if (const auto user = KuvoGlobal::lastCachedUser(targetId))
        c->conversationTitle = textOf(user->nick_name).toStdString();
    const int type = int(c->conversationType);
    auto chat = getChatController(targetId, type);
    if (!chat) {
        chat = std::make_shared<ChatViewController>();
        addChatController(chat);
    }
    // For a system conversation with an unknown target systemTitle is empty, and the
    // conversation's own title is used, as in its row.
    const QString title = type == kSystem ? systemTitle(c->targetId) : QString();
    chat->setCurrentTargetName(title.isEmpty() ? QString::fromStdString(c->conversationTitle)
                                               : title);
    chat->setCurrentTarget(targetId);
    chat->setConversationType(type);
    // targerId_ is kept apart from the kit's current target, so both are set. The cast is checked
    // because the kit's cache holds chats by their base type.
    if (auto* mine = dynamic_cast<ChatViewController*>(chat.get()))
        mine->setTargerId(targetId);
    // The one screen of the conversation comes here, wherever it is shown now.
    if (auto mine = std::dynamic_pointer_cast<ChatViewController>(chat))
        ChatViewController::showChat(mine, navigationController(), true);
    else if (NavigationController* nav = navigationController())
        if (chat->parentViewController() == nullptr)
            nav->push(chat, true);
}

void KuvoChatListController::commitEditingStyle(TableView* table, TableViewCellEditingStyle style,
                                                IndexPath ip) {
    if (table != chatListView || style != TableViewCellEditingStyle::Delete || ip.row < 0 ||
        size_t(ip.row) >= chatListArray.size())
        return;
    // This reference is good only until getChatList replaces chatListArray, which may free the
    // conversation; do not use it after that call.
    const QXConversation& c = *chatListArray[size_t(ip.row)];
    if (c.conversationType == kPrivate || c.conversationType == kSystem)
        QXIM::sharedQXIM().removeConversation(int(c.conversationType),
                                              QString::fromStdString(c.targetId));
    // The rows are read again from the kit instead of being erased here, so a conversation that
    // was not removed, such as one of another type, comes back.
    getChatList(false);
}
