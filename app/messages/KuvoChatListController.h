#pragma once

#include "QXChatListViewController.h"
#include "QXIM.h"

#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class KuvoMessageCell;

// The Messages tab's root: the user's private conversations and the app's two system
// conversations in a table of its own (the kit's table is taken off the screen), each row
// with the partner's name and avatar from the app server, the last message's summary and
// time, and the unread badge. While it is the kit's receive delegate it reloads itself on
// every received message; each appearance asks the tab bar for the unread count.
class KuvoChatListController : public QXChatListViewController, public QXIMReceiveMessageDelegate {
public:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // The kit shows no empty view of its own: the screen has its own.
    bool showCustomEmptyBackView() override { return true; }
    void onSelectedTableRow(const std::shared_ptr<QXConversation>& conversation) override;

    // Called by the kit on a messaging thread.
    void didReceivedMessage(const std::shared_ptr<QXMessage>& message, int left) override;

    // Reads the conversations from the kit, then asks the app server for the partners'
    // names; the table shows again when the names reply is in. With the flag, under the
    // progress overlay.
    void getChatList(bool showOverlay);
    // Reads run side by side on the background pool, so a read started earlier can finish
    // later with an older list: each read takes a number before it starts, and a list is laid
    // only if no later read's list is on screen already. Any thread may ask; main lays.
    uint64_t askConversationRead() { return ++conversationReadsAsked_; }
    bool layConversations(uint64_t read, std::vector<std::shared_ptr<QXConversation>> list);
    void getSimpleUserInfo();
    void judgeMessageType(const std::shared_ptr<QXMessageContent>& content, KuvoMessageCell* cell);
    void configureCell(KuvoMessageCell* cell, platform::IndexPath indexPath);
    void showNoChatView();
    void hideNoChatView();

    // The titles and icons of the app's two system conversations ("kuvo", "system"); empty
    // for other targets.
    static QString systemTitle(const std::string& targetId);
    static QString systemIcon(const std::string& targetId);

    platform::TableView* chatListView = nullptr;
    // Main thread only: a reload read elsewhere is handed over here.
    std::vector<std::shared_ptr<QXConversation>> chatListArray;
    // Every partner id seen since the screen loaded, in the order first seen.
    QStringList useIdArr;
    QWidget* noChatView = nullptr;
    std::atomic<uint64_t> conversationReadsAsked_{0};
    uint64_t conversationReadLaid_ = 0;

    // Table (the screen's own table only; the kit's has no data source any more).
    int numberOfRows(platform::TableView* table, int section) override;
    int heightForRow(platform::TableView* table, platform::IndexPath ip) override;
    platform::TableViewCell* cellForRow(platform::TableView* table,
                                        platform::IndexPath ip) override;
    void didSelectRow(platform::TableView* table, platform::IndexPath ip) override;
    bool canEditRow(platform::TableView*, platform::IndexPath) override { return true; }
    void commitEditingStyle(platform::TableView* table, platform::TableViewCellEditingStyle style,
                            platform::IndexPath ip) override;
    bool shouldHighlightRow(platform::TableView*, platform::IndexPath) override { return true; }

protected:
    // The screen's own list moves with the kit's table: below the offline banner while it
    // shows, at the top again when it goes.
    void layoutTable(int top) override;

private:
    // Takes a list read from the kit: replaces the rows and asks for the names.
    void showChatList(std::vector<std::shared_ptr<QXConversation>> list);
    // The names reply is in (or failed): the table shows what the cache knows.
    void showTable();
    static std::vector<std::shared_ptr<QXConversation>> readConversations();
};
