#pragma once

#include "NotificationCenter.h"
#include "QXBasicViewController.h"
#include "QXConversionDataSource.h"
#include "QXMessageBubbleTipView.h"
#include "QXMessageCell.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QXDiscussion;
class QXMessage;
class QXMessageContent;

// The kit's chat screen: one conversation (a type and a target id). It is configured through
// properties read while its view loads (openers and subclasses set them first), keeps its
// observers for its whole life (a cached screen is pushed again and repeats every appearance
// step), shows a back button with the unread badge and, where allowed, a settings button,
// stores the input as the conversation's draft when it leaves, and leaves chat rooms and
// customer service as they ask. Every hook is virtual: the app's booking chat derives from it.
//
// Its source is split by concern: the screen (here), the bottom area, sending and receiving.
class QXChatViewController : public QXBasicViewController, public MessageCellDelegate {
public:
    QXChatViewController();
    ~QXChatViewController() override;

    // --- properties (read while the view loads, unless said otherwise) ---
    void setConversationType(int type) { conversationType_ = type; }
    void setCurrentTarget(const QString& target) { currentTarget_ = target; }
    void setCurrentTargetName(const QString& name) { currentTargetName_ = name; }
    int conversationType() const { return conversationType_; }
    QString currentTarget() const { return currentTarget_; }
    QString currentTargetName() const { return currentTargetName_; }

    bool enableSettings = true;
    bool enableVoIP = true;
    bool enablePOI = true;
    // Read at every refresh of the back button's badge.
    bool enableUnreadBadge = true;
    int portraitStyle = 0;
    // Called when a rich-content message is tapped.
    std::function<void(const std::shared_ptr<QXMessage>&)> messageTapHandler;

    // YES while a message this screen sent waits for its result. The kit's cache of open
    // chat screens keeps such screens when it prunes.
    bool SendingCount() const { return sendingCount_; }

    // --- hooks (a subclass calls the kit's version first) ---
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    virtual void didReceiveMemoryWarning() {}
    // Back button and, when allowed, the settings button.
    void configureNavigationBar() override;
    // Leaves the conversation: quits a chat room, suspends customer service, pops.
    virtual void leftBarButtonItemPressed();
    // Pushes the conversation's settings.
    virtual void rightBarButtonItemPressed();
    // Every content the screen is about to send passes here; an override returns the content
    // to send instead.
    virtual std::shared_ptr<QXMessageContent>
    willSendMessage(std::shared_ptr<QXMessageContent> content) {
        return content;
    }
    virtual void onBeginRecordEvent() {}
    virtual void onEndRecordEvent() {}
    // "QXIMKitSendMessageNotification": a rich content carried by the notification.
    virtual void sendMessage(const platform::Notification& notification);
    // "KNotificaitonReSendMessage", or a row's resend button directly: resends the message in
    // its "message" key (the send pipeline joins with the input bar).
    virtual void resendMessage(const platform::Notification&) {}
    virtual void setChatSessionInputBarViewHidden(bool hidden);
    virtual void setChatSessionInputBarViewHiden() { setChatSessionInputBarViewHidden(true); }
    virtual void handleCurrentUserDidRemoveFromDiscussion();
    // The user started dragging the table: the keyboard and panels fold away (with the
    // bottom bar's layout).
    virtual void drag4ResetDefaultBottomBarStatus() {}

    // --- the rules, shared with the receiving side ---
    // Whether a removal notification's extension names the user: trimmed of white space and
    // line ends, split at ",", one part equal to the id.
    static bool removalNamesUser(const QString& extension, const QString& userId);
    // Whether the user is still in the discussion: its creator or one of its members.
    static bool stillInDiscussion(const QXDiscussion& discussion, const std::string& userId);
    // Applies the removal rule to a content (a discussion notification of type 4).
    void applyRemovalRule(const std::shared_ptr<QXMessageContent>& content);
    // The discussion membership check (discussions only; also run at every appearance).
    void checkIfCurrentUserHasBeenRemovedCurrentDiscussion();
    void showUnreadMessageCountOnNavigation();
    QXMessageBubbleTipView* leftBtnBubbleTip() const { return leftBtnBubbleTip_; }
    bool isInputBarHidden() const;

    platform::TableView* chatListTableView() const { return chatListTableView_; }
    QXConversionDataSource* conversionDataSource() const { return conversionDataSource_.get(); }
    QXConversationTableHeaderView* tableHeaderView() const { return tableHeaderView_; }
    // The messages shown, one line each: the sender ("我" for the user's own) and the
    // summary (tests).
    QStringList shownLines() const;
    // Reloads the table.
    void reloadMessages();
    // Scrolls to the last row, at the bottom.
    void scrollToBottom(bool animated);

    // --- sending ---
    // The text the next text send takes (the input bar sets it on Return).
    virtual void setMsgContent(const QString& text);
    // Sends `msgContent` as a text message.
    virtual void sendTextMessage();

protected:
    bool sendingCount_ = false;
    // The input's text (the draft is read from and stored to it).
    QString inputText() const;
    void setInputText(const QString& text);

private:
    void registerNotification();
    void initializedSubViews();
    void joinChatRoomIfNeeded();
    void clearCurrentConversationMessage(const platform::Notification& notification);
    void clearShown();
    // Runs work on the main thread while this screen lives.
    void onMain(std::function<void(QXChatViewController*)> work);

    int conversationType_ = 1; // private
    QString currentTarget_;
    QString currentTargetName_;
    QString msgContent_;
    std::unique_ptr<QXConversionDataSource> conversionDataSource_;
    QPointer<platform::TableView> chatListTableView_;
    QPointer<QXConversationTableHeaderView> tableHeaderView_;
    QPointer<QWidget> backButton_;
    QPointer<QXMessageBubbleTipView> leftBtnBubbleTip_;
    std::vector<platform::ObservationToken> observations_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    // --- the bottom area: input bar, panels, keyboard ---
    void initializedInputBar();
    void resignInKeyBoardEvent();
    // Places the table and the bottom area in the view.
    void layoutBottomArea();
    QPointer<QLineEdit> field_;
    QPointer<QPushButton> send_;

    // --- sending ---
    class SendOutcome;
    std::set<int64_t> sending_;
    int pendingSends_ = 0;

    // --- receiving ---
    void received(const std::shared_ptr<QXMessage>& message);
};
