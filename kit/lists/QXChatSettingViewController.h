#pragma once

#include "Controls.h"
#include "Dialogs.h"
#include "QXBasicViewController.h"
#include "QXHeadIconView.h"
#include "QXIMClient.h"
#include "QXRenameViewController.h"
#include "QXSelectPersonViewController.h"
#include "TableView.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

// A conversation's settings: pin it, switch its notifications, clear its history, and for a
// discussion rename it, open or close invitations and leave it. Private conversations and
// discussions show a grid of member portraits above the rows, from which the creator removes
// members and people are invited (a private chat's invitation makes a new discussion).
// Clearing posts "KNotificationClearConversationMessage" with this screen as its object; the
// chat screens read its target id and conversation type.
class QXChatSettingViewController : public QXBasicViewController,
                                    public platform::TableViewDataSource,
                                    public platform::TableViewDelegate,
                                    public platform::ActionSheetDelegate,
                                    public QXHeadIconViewDelegate,
                                    public QXSelectPersonViewControllerDelegate,
                                    public RenameViewControllerDelegate,
                                    public QXGetDiscussionDelegate,
                                    public QXCreateDiscussionDelegate {
public:
    enum Tag {
        kTopTag = 1000,
        kClearTag = 1001,
        kQuitTag = 1002,
        kNameTag = 1003,
        kNotifyTag = 1004,
        kInviteTag = 1005,
        kAddTileTag = 100,
        kDeleteTileTag = 101,
    };

    QXChatSettingViewController();
    ~QXChatSettingViewController() override;

    void setTargetId(const QString& targetId) { targetId_ = targetId; }
    void setConversationType(int type) { conversationType_ = type; }
    QString targetId() const { return targetId_; }
    int conversationType() const { return conversationType_; }
    long long portraitStyle = 0;
    QString currentUserId() const;
    std::shared_ptr<QXDiscussion> discussionInfo() const { return discussionInfo_; }

    platform::TableView* tableView() const { return tableView_; }
    QWidget* HeadsPadView() const { return headsPad_; }
    QWidget* OuterHeadPadView() const { return outerHeadPad_; }
    const std::vector<QPointer<QXHeadIconView>>& iconArray() const { return iconArray_; }
    const std::vector<QPointer<platform::TableViewCell>>& cellArray() const { return cellArray_; }
    QLabel* discussionNameLabel() const { return discussionNameLabel_; }
    platform::Switch* TopControl() const { return topControl_; }
    platform::Switch* messageControl() const { return messageControl_; }
    platform::Switch* inviteControl() const { return inviteControl_; }
    platform::ActionSheet* shownSheet() const { return sheet_.get(); }

    void viewDidLoad() override;
    void configureNavigationBar() override;
    void leftBarButtonItemPressed();
    void createCellArray();
    void getSettingInfo();
    void refreshNotificationSwitch();
    void switchAction(platform::Switch* sender);
    void buttonAction(QWidget* sender);
    void renameDiscussionName(int conversationType, const QString& targetId,
                              const QString& oldName);

    // The member grid's geometry on a screen W points wide: n = (W - 20) / 75 tiles a row
    // (cut), the rows rounded up, a pad of (W - 20) by 90 per row at (10, 10) in a header
    // 20 points higher, and the tiles centred in columns of (W - 20) / n points.
    struct GridLayout {
        int perRow = 0;
        int rows = 0;
        QRect pad;
        QSize header;
        std::vector<QRect> tiles; // in the pad's coordinates
    };
    static GridLayout gridLayout(int width, int tileCount);

    // The member grid.
    void initViewData(const std::vector<QString>& userIds);
    void onAddButtonClicked(int conversationType);
    void needUpdateDiscussionInfo(std::shared_ptr<QXDiscussion> discussion);
    void didInviteMembers(std::shared_ptr<QXDiscussion> discussion);
    void didCreateDiscussion(std::shared_ptr<QXDiscussion> discussion);
    // What the app's user-info provider delivered before the call returned; none otherwise.
    std::shared_ptr<QXUserInfo> getUserInfoWithUserId(const QString& userId);

    int numberOfRows(platform::TableView*, int) override { return int(cellArray_.size()); }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    void didSelectRow(platform::TableView*, platform::IndexPath) override;
    void actionSheetClickedButtonAtIndex(platform::ActionSheet* sheet, int index) override;
    void headIconClicked(QXHeadIconView* tile) override;
    void didSelectedPersons(const std::vector<QXUserInfo>& persons,
                            QXSelectPersonViewController* picker) override;
    void didRenameDiscussonName(const QString& name) override;
    void responseDiscussionInfoSuccess(const std::shared_ptr<QXDiscussion>& discussion,
                                       const std::any& object) override;
    void responseDiscussionInfoError(int64_t, const std::any&) override {}
    void responseCreateDiscussionSuccess(const std::shared_ptr<QXDiscussion>& discussion,
                                         const std::any& object) override;
    void responseCreateDiscussionError(int64_t code) override;

private:
    enum class Variant { Initial, Changed };
    void applyDiscussion(std::shared_ptr<QXDiscussion> discussion, Variant variant);
    void setInviteFromStatus(int32_t status);
    std::shared_ptr<QXChatSettingViewController> self();
    std::weak_ptr<QXChatSettingViewController> weakSelf();
    void clearMessages();
    void quitDiscussion();
    void showSheet(const QString& title, int tag);
    platform::TableViewCell* makeRow(const QString& text);
    platform::Switch* makeSwitch(platform::TableViewCell* cell, int tag);
    void fitTable();

    QString targetId_;
    int conversationType_ = 1;
    std::shared_ptr<QXDiscussion> discussionInfo_;
    QPointer<platform::TableView> tableView_;
    QPointer<QWidget> headsPad_;
    QPointer<QWidget> outerHeadPad_;
    std::vector<QPointer<QXHeadIconView>> iconArray_;
    std::vector<QPointer<platform::TableViewCell>> cellArray_;
    QPointer<QLabel> discussionNameLabel_;
    QPointer<platform::Switch> topControl_;
    QPointer<platform::Switch> messageControl_;
    QPointer<platform::Switch> inviteControl_;
    std::unique_ptr<platform::ActionSheet> sheet_;
};
