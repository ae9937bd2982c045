#pragma once

#include "ConversationListItemCell.h"
#include "Dialogs.h"
#include "NotificationCenter.h"
#include "QXBasicViewController.h"
#include "QXMessage.h"
#include "TableView.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QXChatViewController;

// What the kit's two conversation lists (the conversation list and the group list) share:
// the table of conversation rows, the swipe-menu bookkeeping with its touch catcher, the
// empty view, the offline banner and the reconnect alert.
class QXConversationListBase : public QXBasicViewController,
                               public platform::TableViewDataSource,
                               public platform::TableViewDelegate,
                               public ConversationMenuActionDelegate,
                               public OverLayViewDelegate,
                               public platform::AlertViewDelegate {
public:
    static constexpr int kEmptyViewTag = 1999;
    static constexpr int kAlertTag = 2000;
    static constexpr int kBannerTag = 3000;
    static constexpr int kBannerHeight = 33;
    static constexpr int kRowHeight = 65;

    QXConversationListBase();
    ~QXConversationListBase() override;

    platform::TableView* conversationListView() const { return table_; }
    long long isAllowScroll = 1;
    long long editingCellNum = 0;
    long long portraitStyle = 0;
    bool isEditing() const { return isEditing_; }
    ConversationListItemCell* activeCell() const { return activeCell_; }
    OverLayView* overLayView() const { return overLay_; }

    // The rows (display order).
    virtual std::vector<std::shared_ptr<QXConversation>>& rows() = 0;
    virtual QString formatPhraseByRules(const QXConversation& conversation) = 0;

    // Swipe-menu bookkeeping.
    void tableMenuDidShowInCell(ConversationListItemCell* cell) override;
    void tableMenuWillShowInCell(ConversationListItemCell* cell) override;
    void tableMenuDidHideInCell(ConversationListItemCell* cell) override;
    void tableMenuWillHideInCell(ConversationListItemCell* cell) override;
    void deleteCell(ConversationListItemCell* cell) override;
    void setIsEditing(bool editing);
    void hideMenuActive(bool);
    // Closes an open row menu at once and ends the editing with its touch catcher, whether
    // or not the row is still there to report it.
    void closeOpenMenu();
    QWidget* overLayViewDidHitPoint(OverLayView* overlay, const QPoint& point) override;
    bool shouldHighlightRow(platform::TableView* table, platform::IndexPath ip) override;
    // Whether a tap on the row is refused while a menu is open.
    bool selectionBlocked(int row) const;
    // The index of a conversation in rows() by its type and target, -1 when no longer listed.
    int indexOfConversation(uint64_t type, const std::string& targetId) const;

    // Table.
    // Every reload of the rows goes through here. A reload rebuilds or drops the rows, so an
    // open menu is closed first: its row could no longer close and report it, and the
    // touch catcher would stay up swallowing every tap.
    void reloadRows();
    int numberOfRows(platform::TableView*, int) override { return int(rows().size()); }
    int heightForRow(platform::TableView*, platform::IndexPath) override { return kRowHeight; }
    // Fills a conversation row as both lists do.
    void fillRow(ConversationListItemCell* cell, const std::shared_ptr<QXConversation>& c, int row,
                 bool showGroupName);
    static QStringList menuTitlesFor(const QXConversation& c);

    // Empty view.
    virtual bool showCustomEmptyBackView() { return false; }
    void showConversationStoreEmptyView(bool askCustom = true);
    void dismissConversationStoreEmptyView();

    // Banner and connection state. Showing slides the banner in from above (or from where
    // it is, so a shown one stays put and one sliding out turns back) and the table down by
    // its height; hiding slides a shown banner out and removes it at the end, and removes one
    // not fully in sight at once. Each stops the other's slide first, so a change of mind in
    // mid-slide ends where the last call said.
    QWidget* networkBanner() const;
    void showNetworkStatus();
    void hideNetworkStatus();
    void removeNetAlert();
    void responseConnectionStatus(int64_t status);
    void alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) override;
    platform::AlertView* reconnectAlert() const { return reconnectAlert_.get(); }
    void checkReachability();

    // A menu button of a row: 0 pins or un-pins, 1 deletes the conversation the row showed,
    // found in the rows by type and target (one no longer listed only closes the menu).
    void menuChooseIndex(ConversationListItemCell* cell, int rowIndex, int buttonIndex) override;
    // The conversation's pin state changed at the client library.
    virtual void togglePin(const std::shared_ptr<QXConversation>& conversation) = 0;
    // Whether the empty view asks showCustomEmptyBackView first.
    virtual bool emptyViewAsksCustom() const { return true; }

    // Opens (or reuses) the chat screen of a conversation.
    void openChat(const std::string& targetId, uint64_t type, const std::string& title);
    // Creates a discussion of the users and opens its chat.
    void startDiscussionChat(const std::vector<QXUserInfo>& users);
    void leftBarButtonItemPressed();

protected:
    // The table, pinned to the root view.
    void installTable();
    // A button with the back image and "返回" at the left of the navigation bar.
    void installBackButton();
    // Runs the work on the main queue while this screen lives.
    void onMain(std::function<void(QXConversationListBase*)> work);
    QWidget* makeBanner();
    // Places the list below `top`: the banner's height while the banner shows, else 0. A
    // screen that shows a list of its own in place of the kit's table places it here too, so
    // the banner never lies over its first row.
    virtual void layoutTable(int top);
    int tableTop() const { return tableTop_; }

    std::vector<platform::ObservationToken> observations_;

private:
    platform::TableView* table_ = nullptr;
    bool isEditing_ = false;
    QPointer<ConversationListItemCell> activeCell_;
    QPointer<OverLayView> overLay_;
    std::unique_ptr<platform::AlertView> reconnectAlert_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    int tableTop_ = 0;
};
