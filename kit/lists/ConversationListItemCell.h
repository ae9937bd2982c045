#pragma once

#include "Gestures.h"
#include "ImageView.h"
#include "Overlays.h"
#include "QXMessage.h"
#include "QXMessageBubbleTipView.h"
#include "TableView.h"

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class ConversationListItemCell;

// What a row tells its list about its swipe menu.
class ConversationMenuActionDelegate {
public:
    virtual ~ConversationMenuActionDelegate() = default;
    virtual void tableMenuDidShowInCell(ConversationListItemCell* cell) = 0;
    virtual void tableMenuWillShowInCell(ConversationListItemCell*) {}
    virtual void tableMenuDidHideInCell(ConversationListItemCell* cell) = 0;
    virtual void tableMenuWillHideInCell(ConversationListItemCell*) {}
    virtual void deleteCell(ConversationListItemCell*) {}
    // A menu button (0 pin or un-pin, 1 delete) of the row showing rowIndex's conversation.
    virtual void menuChooseIndex(ConversationListItemCell* cell, int rowIndex, int buttonIndex) = 0;
};

// A row of the kit's conversation lists: portrait, name, summary, time, unread badge and a
// do-not-disturb icon on a front view that slides left over a two-button menu.
class ConversationListItemCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static constexpr int kHeight = 65;
    static constexpr int kMenuButtonWidth = 80;
    static constexpr int kOpenX = -160;
    static constexpr int kPullLimit = -180;
    static constexpr double kSeconds = 0.2;
    // The messaging service's own customer-service account, besides "kefu114".
    static constexpr const char* kServiceAccount = "kefu";

    explicit ConversationListItemCell(const QString& reuseIdentifier);
    ~ConversationListItemCell() override;

    // Fills the row's views for the row index, menu titles and frame: built the first time,
    // kept and cleared of the previous conversation when the row is reused.
    void configWithData(int rowIndex, const QStringList& menuTitles, const QRect& cellFrame);
    void configMenuButtonWithData(const QStringList& titles);
    void setPortraitStyle(int style);
    int portraitStyle() const { return portraitStyle_; }
    void setIsShowGroupName(bool shows) { isShowGroupName_ = shows; }
    bool isShowGroupName() const { return isShowGroupName_; }
    void setMenuActionDelegate(ConversationMenuActionDelegate* delegate) { delegate_ = delegate; }

    // Resolves name and portrait of the conversation (asynchronously for most types). An
    // answer that arrives once the row shows another conversation is dropped.
    void setUserNameLabelTextWithUserId(const std::string& targetId, uint64_t conversationType);
    void layoutUserInfoUI(const std::shared_ptr<QXUserInfo>& user, const std::string& userId);
    void updateConversationSentStatus(uint64_t) {}

    // The swipe.
    void handlePanGesture(platform::PanGestureRecognizer* pan);
    void cellViewMoveToX(double x);
    void cellReset(double distance);
    void initCellFrame(double x);
    bool gestureRecognizerShouldBegin(platform::GestureRecognizer* recognizer);
    // Closes an open row (animated: in 0.2 s), reports it closed, then the handler; a closed
    // row does nothing.
    void setMenuHidden(bool hidden, bool animated, std::function<void()> handler);
    void setMenuViewHidden(bool hidden);
    bool menuViewHidden() const { return menuViewHidden_; }

    std::shared_ptr<QXConversation> qxConversation;
    QPointer<QWidget> cellView;
    QPointer<QWidget> portraitBg;
    QPointer<platform::ImageView> userPortraitImg;
    QPointer<QLabel> userNameLabel;
    QPointer<QLabel> lastMsgLabel;
    QPointer<QLabel> msgCreateTime;
    QPointer<QWidget> splitLine;
    QPointer<QLabel> statusView;
    QPointer<QLabel> blockIcon;
    QPointer<QXMessageBubbleTipView> bubbleTip;
    QPointer<QWidget> menuView;
    int indexpathNum = 0;
    double startX = 0;
    double cellX = 0;
    QRect cellFrame;

    // The pinned background and the plain one.
    static QColor pinnedColor() { return QColor(244, 251, 255); }
    // Removes every view of the row (the next fill builds them again).
    void removeContentViews();
    // The placeholder the portrait shows until its picture loads.
    void setPortraitPlaceholder(const QString& kitImageName);
    QString portraitPlaceholderName() const { return placeholderName_; }

protected:
    // The table sets the row's width: the views that depend on it follow.
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitToWidth(int W);
    void layoutCellViews();
    void resetCellViews();
    void moveFrontTo(double x, bool opens);
    void askNotificationStatus();
    bool stillShows(const std::string& targetId, uint64_t type) const;
    void setName(const QString& name);
    void loadPortrait(const std::string& address);

    ConversationMenuActionDelegate* delegate_ = nullptr;
    QPointer<platform::PanGestureRecognizer> pan_;
    int portraitStyle_ = 0;
    bool isShowGroupName_ = false;
    bool menuViewHidden_ = true;
    QString placeholderName_;
};

class OverLayView;

class OverLayViewDelegate {
public:
    virtual ~OverLayViewDelegate() = default;
    // The view that takes the touch at the point (overlay coordinates): another view, the
    // overlay itself (kept), or null (let through to what lies under the overlay).
    virtual QWidget* overLayViewDidHitPoint(OverLayView* overlay, const QPoint& point) = 0;
};

// The clear layer a list lays over its screen while a row menu is open.
class OverLayView : public platform::TouchOverlay {
    Q_OBJECT
public:
    explicit OverLayView(QWidget* parent);
    void setDelegate(OverLayViewDelegate* delegate) { delegate_ = delegate; }

private:
    OverLayViewDelegate* delegate_ = nullptr;
};
