#pragma once

#include "QXConversationListBase.h"
#include "QXSelectPersonViewController.h"

#include <memory>
#include <vector>

class QXGroupListViewController;
class QXMessage;

// The kit's list of conversations: private, discussion and system conversations, all groups
// folded into one row; "+" starts a private chat or a discussion through the member picker.
// The app's Messages tab derives from it.
class QXChatListViewController : public QXConversationListBase,
                                 public QXSelectPersonViewControllerDelegate {
public:
    QXChatListViewController();
    ~QXChatListViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    std::vector<std::shared_ptr<QXConversation>> conversationStore;
    std::shared_ptr<QXGroupListViewController> currentGroupListView;

    std::vector<std::shared_ptr<QXConversation>>& rows() override { return conversationStore; }
    QString formatPhraseByRules(const QXConversation& conversation) override;

    void initNavigationBar();
    void refreshMessageList();
    void refreshChatListView() { refreshMessageList(); }
    void getAllMessageFromServer();
    void refreshGroupListData();
    // Hook for "KNotificationConversationControllerNomalStatus"; empty here.
    virtual void reloadConversationData() {}
    virtual void rightBarButtonItemPressed();
    virtual void onSelectedTableRow(const std::shared_ptr<QXConversation>& conversation);
    void didSelectedPersons(const std::vector<QXUserInfo>& persons,
                            QXSelectPersonViewController* picker) override;
    void startPrivateChat(const QXUserInfo& user);
    void onReceivedMessageNotification(const std::shared_ptr<QXMessage>& message, int left);
    void openVoipViewWithMessage(const std::shared_ptr<QXMessage>& message);
    void togglePin(const std::shared_ptr<QXConversation>& conversation) override;
    // The kit's cache of open chat screens, for a subclass that opens its own chat screens:
    // the one of that target and type (none when not open), and adding one.
    std::shared_ptr<QXChatViewController> getChatController(const QString& targetId,
                                                            int conversationType);
    void addChatController(std::shared_ptr<QXChatViewController> chat);

    // Table.
    platform::TableViewCell* cellForRow(platform::TableView* table,
                                        platform::IndexPath ip) override;
    void didSelectRow(platform::TableView* table, platform::IndexPath ip) override;

    static constexpr const char* kCellIdentifier = "com.qexon.imkit.chatlist.cell";
};
