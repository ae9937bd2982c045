#pragma once

#include "CallVoipViewController.h"
#include "ImagePicker.h"
#include "NotificationCenter.h"
#include "QXBasicViewController.h"
#include "QXConversionDataSource.h"
#include "QXEmojiView.h"
#include "QXLocationPickerViewController.h"
#include "QXMediaMessages.h"
#include "QXMessageBubbleTipView.h"
#include "QXMessageCell.h"
#include "QXVoiceCaptureControl.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QXChatSessionInputBarView;
class QXMultiActionView;
class QXDiscussion;
class QXMessage;
class QXMessageContent;
class QXUserInfo;

// The kit's chat screen: one conversation (a type and a target id). It is configured through
// properties read while its view loads (openers and subclasses set them first), keeps its
// observers for its whole life (a cached screen is pushed again and repeats every appearance
// step), shows a back button with the unread badge and, where allowed, a settings button,
// stores the input as the conversation's draft when it leaves, marks what it showed read (as
// it appears, as it leaves, and as the app goes to the background: what comes while the app
// is in the background, unseen, stays unread), and leaves chat rooms and customer service as
// they ask. Every hook is virtual: the app's booking chat derives from it.
//
// Its source is split by concern: the screen (here), the bottom area, sending and receiving.
class QXChatViewController : public QXBasicViewController,
                             public MessageCellDelegate,
                             public platform::ImagePickerDelegate,
                             public CallVoIPDelegate,
                             public QXEmojiViewDelegate,
                             public QXLocationPickerViewControllerDelegate,
                             public VoiceCaptureControlDelegate {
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
    // its "message" key.
    virtual void resendMessage(const platform::Notification& notification);
    virtual void setChatSessionInputBarViewHidden(bool hidden);
    virtual void setChatSessionInputBarViewHiden() { setChatSessionInputBarViewHidden(true); }
    virtual void handleCurrentUserDidRemoveFromDiscussion();

    // --- bottom area ---
    // The state of the bottom area: 0 at rest, 1 keyboard, 2 "+" panel, 3 emoji board,
    // 4 just switched between text view and press-to-talk.
    int currentBottomBarStatus() const { return currentBottomBarStatus_; }
    QXChatSessionInputBarView* chatSessionInputBarView() const;
    QXEmojiView* emojiView() const;
    QXMultiActionView* multiActionView() const;
    // Places the panels, the bar and the table for a status, at once or in the "Move_bar"
    // animation (ease-in, 0.2 s).
    virtual void layoutBottomBarWithStatus(int status);
    virtual void animationLayoutBottomBarWithStatus(int status);
    // The keyboard's will-show and will-hide.
    virtual void onKeyboard_show(const platform::Notification& notification);
    virtual void onKeyboard_hide(const platform::Notification& notification);
    // The input bar's voice, emoji and "+" buttons.
    virtual void on_SwitchAudio();
    virtual void on_SwitchEmoji();
    virtual void on_SwitchMultiAction();
    // A tap on the table, or the start of a drag of it: the keyboard and panels fold away.
    virtual void tap4ResetDefaultBottomBarStatus();
    virtual void drag4ResetDefaultBottomBarStatus();
    // QXEmojiViewDelegate: an emoji appended to the input, or its last character deleted;
    // the board's Send.
    void didTouchEmojiView(QXEmojiView* view, const std::optional<QString>& emoji) override;
    void didSendButtonEvent(QXEmojiView* view, platform::Button* sendBtn) override;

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
    // Whether the user sees this screen: shown in its window and appearing, at the top of its
    // navigation stack, presenting nothing. Of all the chat screens alive (the kit keeps a
    // cache of them), only this one answers portrait taps, previews and the keyboard.
    bool isScreenInView() const;

    platform::TableView* chatListTableView() const { return chatListTableView_; }
    QXConversionDataSource* conversionDataSource() const { return conversionDataSource_.get(); }
    QXConversationTableHeaderView* tableHeaderView() const { return tableHeaderView_; }
    // Rows of a sender laid out before the sender's name and portrait were known take them
    // when they come: from another row's lookup, or from the lookup at each appearance (a
    // subclass may register the user-information provider only as the screen appears).
    void senderInfoArrived(const std::string& senderId, const std::shared_ptr<QXUserInfo>& user);
    void lookUpUnknownSenders();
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
    // Sends `msgContent` as a text message: nothing when it is empty or only spaces (other
    // white space counts as text); the input is emptied.
    virtual void sendTextMessage();
    // A picture as an image message (the client library uploads it first). Nothing for a
    // null picture or one too large to encode.
    virtual void sendImageMessage(const QImage& image);
    virtual void sendVoiceMessage(std::shared_ptr<QXVoiceMessage> voice);
    virtual void sendLBSMessage(const QImage& mapImage, QXLocationCoordinate2D location,
                                const QString& locationName);
    virtual void sendRichContentMessage(std::shared_ptr<QXRichContentMessage> content);
    virtual void reSendLocationMessage(std::shared_ptr<QXLocationMessage> content);
    // The results of the screen's sends, on the main thread.
    virtual void responseSendMessageStatus(int64_t status, int64_t messageId,
                                           const std::any& object);
    virtual void responseProgress(int32_t progress, int64_t messageId, const std::any& object);
    virtual void responseError(int32_t code, int64_t messageId, const std::any& object);
    // Press to talk: the talk button's touch down, touch up inside (the stop runs 0.3 s
    // later, as voiceRecordButtonTouchUpInside, unless a later release replaces it), drag
    // exit and enter, and touch up outside (also the app going to the background).
    virtual void voiceRecordButtonTouchDown();
    virtual void voiceRecordBtnStop();
    virtual void voiceRecordButtonTouchUpInside();
    virtual void voiceRecordButtonTouchDragExit();
    virtual void voiceRecordButtonTouchDragEnter();
    virtual void voiceRecordButtonTouchUpOutside();
    // The capture control at the limit: sends what it recorded with its duration; nothing
    // recorded, or a duration under a second, is too short, as at the release.
    void autoStopRecord(const QByteArray& data, int duration) override;
    // Cancels a recording under way or waiting for its stop (the screen going, a call).
    void cancelRunningRecording();
    // The shared capture control, once a recording has started here.
    QXVoiceCaptureControl* voiceCaptureControl() const;
    // The "+" panel's buttons.
    virtual void openSystemAlbum(QWidget* sender = nullptr);
    virtual void openSystemCamera(QWidget* sender = nullptr);
    virtual void openLocationPicker(QWidget* sender = nullptr);
    virtual void openVoipCall(QWidget* sender = nullptr);
    // The picker the album or camera button presented (until it answers).
    platform::ImagePickerController* curPicker() const { return curPicker_.get(); }
    void imagePickerDidFinishPicking(platform::ImagePickerController* picker,
                                     const QVariantMap& info) override;
    void imagePickerDidCancel(platform::ImagePickerController* picker) override;
    void callVoIPInterrupt(int64_t code, std::shared_ptr<QXMessage> message) override;
    // The ids of the messages this screen sent whose result has not come (tests).
    const std::set<int64_t>& sendingIds() const { return sending_; }
    // kQXDidSendMessageNotification: a message sent for this conversation by any caller
    // joins the rows at the bottom (once).
    virtual void onSentMessageNotification(const platform::Notification& notification);
    // kQXSendMessageResultNotification: a result for a message of this conversation, whoever
    // sent it, settles its row here; the blacklist notice stays with the screen that sent it.
    virtual void onSendResultNotification(const platform::Notification& notification);

    // --- receiving ---
    // "QXDidReceiveMessageNotification": the conversation is compared on the posting thread,
    // the rest runs on the main thread.
    virtual void onReceivedMessageNotification(const platform::Notification& notification);
    // The table shows its end (within 20 points), or its content is shorter than it.
    bool isAtTheBottomOfTableView() const;
    // Whether the bottom area rests (input bar down, no keyboard or panel); a received
    // message is scrolled to when it does not.
    virtual bool isBottomAreaAtRest() const;
    // The message menu for a long-pressed row of this screen: "复制" and "删除" for text,
    // "删除" for the others.
    virtual void showPopupMenu(const platform::Notification& notification);
    virtual void copyMessage();
    virtual void deleteMessage();
    // The long-pressed row while its menu is up (not kept alive).
    QXMessageCell* menuCell() const { return menuCell_.data(); }
    // Whether the input offers no menu of its own (a message menu is up).
    bool inputBlocksActionMenu() const { return blockActionMenu_; }
    virtual void didTapUserPortait(const platform::Notification& notification);
    void didTapMessageCell(const std::shared_ptr<QXMessage>& message) override;
    // A tapped link or number (clickedType 2) or location picture (3). Links: "http",
    // "https" and "mailto" are opened, one without a scheme as "http://" (an e-mail address as
    // "mailto:"), "tel" offers the call; any other scheme is refused with a log line.
    void messageCellOnGestureEvent(QXMessageCell* cell, platform::GestureRecognizer* gesture,
                                   int clickedType, QWidget* inView,
                                   const QVariant& extraInfo) override;
    // Opens an address outside the app.
    virtual void openURL(const QUrl& url);
    // Offers a call to the number in a sheet ("呼叫" opens its "tel://" address).
    virtual void handleTelString(const QString& text);
    virtual void actionSheetDidDismissWithButtonIndex(int index, int destructiveIndex);
    QString currentPhoneNumber() const { return currentPhoneNumber_; }
    // Pushes the place on a map; a place that is no place on Earth (not finite, or beyond
    // ±90 and ±180) opens nothing.
    virtual void openLocation(QXLocationCoordinate2D location, const QString& locationName);
    // The picker's choice: sent as a location message, and the picker popped.
    void locationPickerDidSelectLocation(QXLocationPickerViewController* picker,
                                         QXLocationCoordinate2D location,
                                         const QString& locationName,
                                         const QImage& mapScreenShot) override;
    // The data source of the picker the location button opened last.
    std::shared_ptr<QXLocationPickerMKMapViewDataSource> locationPickerDataSource;
    // "KNotificaitonDidPreviewPiecture": the preview of the notified image message, only for
    // a message of this conversation while this screen is shown (every cached chat screen
    // observes it).
    virtual void doPreviewPicture(const platform::Notification& notification);
    // Presents the picture's preview in a navigation stack of its own, modally.
    virtual void showPreviewPictureController(const std::shared_ptr<QXMessage>& message);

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
    // The conversation read as the chat appears or leaves. Not in the background: the user
    // sees nothing then, and what the chat had shown was marked read as the app went there.
    void markShownMessagesRead();
    // The one way work reaches the screen from another thread, or later: it runs on the
    // main thread, and only while the screen lives. The static form is for callers that keep
    // the screen's life rather than the screen (a send's outcome, a client callback).
    void onMain(std::function<void(QXChatViewController*)> work);
    static void onMain(QXChatViewController* self, std::weak_ptr<int> life,
                       std::function<void(QXChatViewController*)> work);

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
    // The usable height: the screen's height less the bars over it, when they show.
    int usableHeight() const;
    QPointer<QXChatSessionInputBarView> chatSessionInputBarView_;
    QPointer<QXEmojiView> emojiView_;
    QPointer<QXMultiActionView> multiActionView_;
    int currentBottomBarStatus_ = 0;
    bool layoutAnimated_ = false;

    // --- sending ---
    // A sent picture's row takes the address its picture was uploaded to from the store.
    void takeUploadedAddress(QXMessage& message);
    class SendOutcome;
    // The send pipeline for every kind: the hook, the client library, the row, BEGIN.
    std::shared_ptr<QXMessage> sendContent(std::shared_ptr<QXMessageContent> content,
                                           bool fromInput);
    void sendImage(std::shared_ptr<const QXImage> image);
    // A picture already uploaded goes again as it stands (no second upload).
    std::shared_ptr<QXMessage> sendContent(std::shared_ptr<QXMessageContent> content,
                                           bool fromInput, bool uploaded);
    // How a failed message goes again: the content to send (a picture read back from its
    // local copy, or the uploaded one), or none when it cannot.
    struct Resend {
        std::shared_ptr<QXMessageContent> content;
        bool fromInput = false;
        bool uploaded = false;
    };
    std::optional<Resend> resendOf(const QXMessage& message,
                                   const std::shared_ptr<QXMessage>& stored) const;
    // The store's copy of a message of this conversation, or none.
    std::shared_ptr<QXMessage> storedMessage(const QXMessage& message) const;
    // One result for a message: its rows take the status, the rows' status notification
    // follows a change, the blacklist notice and the end of the sending state belong to a
    // screen that sent the message (`own`).
    void settleResult(std::optional<int64_t> status, int32_t errorCode, int64_t messageId,
                      bool own);
    // Sets the status of this screen's rows of the message; whether one changed, and whether
    // one is listed.
    std::pair<bool, bool> markRows(int64_t messageId, uint64_t sentStatus);
    void endSending(int64_t messageId);
    std::set<int64_t> sending_;
    // The refused messages whose blacklist notice went out: a result heard twice sends one.
    std::set<int64_t> noticed_;
    std::shared_ptr<platform::ImagePickerController> curPicker_;

    // --- press to talk ---
    void setSwipeEnabled(bool enabled);
    QPointer<QXVoiceCaptureControl> voiceCaptureControl_;
    // The context of the stop waiting after a release; replacing it drops that stop.
    std::unique_ptr<QObject> pendingStop_;
    // The limit stopped this press's recording and reported its end: the finger's release
    // only gives the swipe back.
    bool stoppedAtLimit_ = false;

    // --- receiving ---
    void received(const std::shared_ptr<QXMessage>& message);
    void setBlockActionMenu(bool block);
    // The index of a row in the data source, or -1.
    int indexOfCell(const QXMessageCell* cell) const;
    // Where the message the menu was shown for is listed now, or -1 when it went.
    int indexOfMenuMessage() const;
    QPointer<QXMessageCell> menuCell_;
    // The message the menu acts on: the rows may be laid out or replaced while it is up.
    std::shared_ptr<QXMessage> menuMessage_;
    bool blockActionMenu_ = false;
    QString currentPhoneNumber_;
};
