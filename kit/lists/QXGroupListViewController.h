#pragma once

#include "QXConversationListBase.h"

#include <memory>
#include <vector>

// The kit's list of group conversations ("我的群组"), pushed from the conversation list's
// folded group row. The newest one made is the client facade's connection-status receiver,
// also once popped, so its banner and kick alert follow the connection wherever it is.
class QXGroupListViewController : public QXConversationListBase {
public:
    // Makes a group list and registers it for connection states.
    static std::shared_ptr<QXGroupListViewController> create();
    ~QXGroupListViewController() override;

    void viewDidLoad() override;
    void configureNavigationBar() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    std::vector<std::shared_ptr<QXConversation>> groupStore;
    std::vector<std::shared_ptr<QXConversation>>& rows() override { return groupStore; }
    QString formatPhraseByRules(const QXConversation& conversation) override;

    void refreshGroupList();
    void fetchGroupListData(const std::vector<std::shared_ptr<QXConversation>>& list);
    void onSelectedTableRow(const std::shared_ptr<QXConversation>& conversation);
    void startGroupChat(const std::vector<QXUserInfo>& users) { startDiscussionChat(users); }
    void togglePin(const std::shared_ptr<QXConversation>& conversation) override;
    bool emptyViewAsksCustom() const override { return false; }

    platform::TableViewCell* cellForRow(platform::TableView* table,
                                        platform::IndexPath ip) override;
    void didSelectRow(platform::TableView* table, platform::IndexPath ip) override;

protected:
    QXGroupListViewController();
};
