/*
 * Builds, refills and slides the rows of a conversation list. configWithData lays the views out
 * once, or clears them on reuse, and puts a two-button menu under the front view;
 * setUserNameLabelTextWithUserId has to come after it, since a refill clears the name. Both work
 * from the row's qxConversation, which must be set first, and post their answers to the main
 * queue, where stillShows drops those for a conversation the row no longer holds. A pan moves the
 * front view through cellViewMoveToX, cellReset settles it at 0 or kOpenX, and the delegate hears
 * when a slide has ended.
 */
#include "ConversationListItemCell.h"

#include "Controls.h"
#include "Dispatch.h"
#include "ImageLoader.h"
#include "KitScreenSupport.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "Style.h"
#include "Timing.h"

#include <QPushButton>
#include <QUrl>
#include <atomic>
#include <cmath>

using platform::GestureRecognizer;
using platform::PanGestureRecognizer;

namespace {

QColor grey(int level) {
    return QColor(level, level, level);
}

// The parent owns the label, so callers keep no more than a pointer to it.
QLabel* generateUILabel(QWidget* parent, const QRect& frame, int fontSize, const QColor& color,
                        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    // A text too wide ends in "…", as on the phone, in place of being cut off.
    auto* label = new platform::ElidedLabel(parent);
    label->setGeometry(frame);
    label->setFont(platform::Fonts::system(fontSize));
    label->setAlignment(alignment);
    platform::setTextColor(label, color);
    // A child added to a parent that is already on screen stays hidden until it is shown
    // explicitly.
    label->show();
    return label;
}

// Lets only the first of several answers through (a provider may answer twice).
struct FirstAnswer {
    std::atomic<bool> taken{false};
    // exchange returns the old value in one atomic step: the first caller gets false back and so
    // true here, later ones get false, even when two answers arrive on different threads at once.
    bool take() { return !taken.exchange(true); }
};

} // namespace

ConversationListItemCell::ConversationListItemCell(const QString& reuseIdentifier)
    : platform::TableViewCell(reuseIdentifier) {
    setSelectionStyle(SelectionStyle::None);
    // The row draws its own line, splitLine, which starts at the text and not at the row's edge.
    setShowsSeparator(false);
}

ConversationListItemCell::~ConversationListItemCell() = default;

// Hides the row's child widgets, schedules their deletion and forgets them at once. The pointers
// are cleared by hand because a QPointer turns null only when its object is destroyed, which
// deleteLater puts off: until then configWithData would take the old cellView for a usable one and
// reset it in place of building a new one.
void ConversationListItemCell::removeContentViews() {
    // Direct children are enough, as a deleted widget takes along what lies inside it: the labels
    // go with cellView, the buttons with menuView.
    const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        (*it)->hide();
        (*it)->deleteLater();
    }
    // The views go at the next turn of the event loop: a fill before then builds new ones.
    cellView = nullptr;
    portraitBg = nullptr;
    userPortraitImg = nullptr;
    userNameLabel = nullptr;
    lastMsgLabel = nullptr;
    msgCreateTime = nullptr;
    splitLine = nullptr;
    statusView = nullptr;
    blockIcon = nullptr;
    bubbleTip = nullptr;
    menuView = nullptr;
}

// The order matters: index and frame are stored first because the layout and reset steps read
// cellFrame, and the menu comes last because it is placed under cellView and takes its height from
// it.
void ConversationListItemCell::configWithData(int rowIndex, const QStringList& menuTitles,
                                              const QRect& frame) {
    indexpathNum = rowIndex;
    cellFrame = frame;
    // A reused row keeps its views and forgets only what showed its previous conversation:
    // building a row's dozen widgets anew on every reload cost more than the reload's read.
    if (cellView)
        resetCellViews();
    else
        layoutCellViews();
    // Asked after the reset, which deletes the old icon, and for the conversation qxConversation
    // holds at this moment.
    askNotificationStatus();
    const int n = int(menuTitles.size());
    if (!menuView) {
        menuView = new QWidget(this);
        menuView->setObjectName(QStringLiteral("menuView"));
    }
    // The menu lies against the right edge, as wide as its titles need: two titles in a frame 375
    // wide give x = 215 and a width of 160, just what the front view uncovers at kOpenX.
    menuView->setGeometry(frame.width() - kMenuButtonWidth * n, 0, kMenuButtonWidth * n,
                          frame.height());
    // A new sibling is stacked on top, so without this a menu just made would cover the front
    // view.
    menuView->stackUnder(cellView);
    setMenuViewHidden(true);
    configMenuButtonWithData(menuTitles);
}

void ConversationListItemCell::configMenuButtonWithData(const QStringList& titles) {
    if (!menuView)
        return;
    const int h = cellView ? cellView->height() : kHeight;
    // Both buttons exist whatever the number of titles. With a single title the second button has
    // no text and starts at x = 80, where the 80 wide menu ends, so its parent clips it away.
    for (int i = 0; i < 2; ++i) {
        const QString title = i < titles.size() ? titles[i] : QString();
        const QString name = QStringLiteral("menuButton%1").arg(i);
        // The buttons stay with the menu; a refill only changes their titles.
        if (auto* kept = menuView->findChild<QPushButton*>(name, Qt::FindDirectChildrenOnly)) {
            if (kept->text() != title)
                kept->setText(title);
            kept->setGeometry(i * kMenuButtonWidth, 0, kMenuButtonWidth, h);
            continue;
        }
        auto* button = new QPushButton(title, menuView);
        button->setGeometry(i * kMenuButtonWidth, 0, kMenuButtonWidth, h);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFont(platform::Fonts::system(16));
        button->setStyleSheet(i == 0 ? QStringLiteral("QPushButton{background:rgb(240,240,240);"
                                                      "color:black;border:none}")
                                     : QStringLiteral("QPushButton{background:rgb(228,82,82);"
                                                      "color:white;border:none}"));
        platform::setTag(button, i);
        // The tag takes the object's name: the button's own name goes on after it.
        button->setObjectName(name);
        // indexpathNum is read at the click and not captured, so a button kept through a reuse
        // reports the row's current index.
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (delegate_)
                delegate_->menuChooseIndex(this, indexpathNum, i);
        });
        button->show();
    }
}

// Style 1 makes the portrait a circle, since 21 is half its side of 42; other values give slightly
// rounded corners. The style is stored as well, so it can be set before the views exist.
void ConversationListItemCell::setPortraitStyle(int style) {
    portraitStyle_ = style;
    if (userPortraitImg)
        userPortraitImg->setCornerRadius(style == 1 ? 21 : 4);
}

// Changes the picture on show only while no portrait address is recorded, so a late placeholder
// does not cover a portrait that is loaded or on its way. The name is kept in either case, for
// loadPortrait to hand to the loader.
void ConversationListItemCell::setPortraitPlaceholder(const QString& kitImageName) {
    placeholderName_ = kitImageName;
    if (userPortraitImg && userPortraitImg->property("portraitAddress").toString().isEmpty())
        userPortraitImg->setPixmap(kitscreens::kitImage(kitImageName));
}

// Creates the front view and what lies on it from cellFrame's width. The offsets from the right
// edge are repeated in fitToWidth, so a change to one has to be made in both.
void ConversationListItemCell::layoutCellViews() {
    const int W = cellFrame.width();
    cellView = new QWidget(this);
    cellView->setObjectName(QStringLiteral("cellView"));
    cellView->setGeometry(0, 0, W, kHeight);
    platform::setBackgroundColor(cellView, Qt::white);
    cellView->show();
    // The recognizer is attached to the row and not to cellView, so it outlives a rebuild of the
    // views, and the check keeps a rebuild from adding a second one.
    if (!pan_) {
        pan_ = new PanGestureRecognizer(this);
        pan_->shouldBegin = [this](GestureRecognizer* g) {
            return gestureRecognizerShouldBegin(g);
        };
        pan_->action = [this](GestureRecognizer* g) {
            handlePanGesture(static_cast<PanGestureRecognizer*>(g));
        };
    }
    portraitBg = new QWidget(cellView);
    portraitBg->setObjectName(QStringLiteral("portraitBg"));
    portraitBg->setGeometry(9, 11, 42, 42);
    userPortraitImg =
        new platform::ImageView(portraitBg, platform::ImageView::ContentMode::AspectFill);
    userPortraitImg->setObjectName(QStringLiteral("userPortraitImg"));
    userPortraitImg->setGeometry(0, 0, 42, 42);
    userPortraitImg->setCornerRadius(portraitStyle_ == 1 ? 21 : 4);
    placeholderName_ = QStringLiteral("default_portrait");
    userPortraitImg->setPixmap(kitscreens::kitImage(placeholderName_));
    portraitBg->show();

    userNameLabel = generateUILabel(cellView, QRect(67, 11, W - 140, 17), 15, grey(37));
    userNameLabel->setObjectName(QStringLiteral("userNameLabel"));
    lastMsgLabel = generateUILabel(cellView, QRect(67, 36, 172, 16), 13, grey(140));
    lastMsgLabel->setObjectName(QStringLiteral("lastMsgLabel"));
    msgCreateTime = generateUILabel(cellView, QRect(W - 152, 16, 141, 15), 12, grey(170),
                                    Qt::AlignRight | Qt::AlignVCenter);
    msgCreateTime->setObjectName(QStringLiteral("msgCreateTime"));

    // At y = 64 the line fills the last pixel row of a row 65 high.
    splitLine = new QWidget(cellView);
    splitLine->setGeometry(67, 64, W - 77, 1);
    platform::setBackgroundColor(splitLine, grey(228));
    splitLine->show();
    statusView = new QLabel(cellView);
    statusView->setGeometry(67, 36, 13, 13);
    statusView->hide();
    // The badge is not built with the other views; the row merely starts without one.
    bubbleTip = nullptr;
}

// Brings kept views back to the state layoutCellViews leaves them in, at the width of the new
// frame. It needs a live cellView, which configWithData checks.
void ConversationListItemCell::resetCellViews() {
    // A slide under way or an open row ends where a new row starts: closed.
    platform::Animation::stop(cellView, "pos");
    // Moved after the stop, as a running animation would go on setting the position.
    cellView->move(0, 0);
    platform::setBackgroundColor(cellView, Qt::white);
    // No picture of the previous conversation may land here, nor stay.
    platform::ImageLoader::shared().cancel(userPortraitImg);
    // With the address gone, setPortraitPlaceholder may change the picture again.
    userPortraitImg->setProperty("portraitAddress", QVariant());
    userPortraitImg->setCornerRadius(portraitStyle_ == 1 ? 21 : 4);
    placeholderName_ = QStringLiteral("default_portrait");
    userPortraitImg->setPixmap(kitscreens::kitImage(placeholderName_));
    userNameLabel->clear();
    lastMsgLabel->clear();
    platform::setTextColor(lastMsgLabel, grey(140));
    msgCreateTime->clear();
    statusView->hide();
    // The do-not-disturb icon is asked for again for the new conversation.
    delete blockIcon.data();
    blockIcon = nullptr;
    fitToWidth(cellFrame.width());
}

// Both id and type have to match, since a user and a group could carry the same id. The check
// reads the row's present qxConversation, so it gives the right answer only when made as the
// result lands, not when it is asked for.
bool ConversationListItemCell::stillShows(const std::string& targetId, uint64_t type) const {
    return qxConversation && qxConversation->targetId == targetId &&
           qxConversation->conversationType == type;
}

// Asks whether the conversation is muted and adds the icon when the status is 0. Nothing is asked
// while the row has no conversation or an empty target id.
void ConversationListItemCell::askNotificationStatus() {
    if (!qxConversation || qxConversation->targetId.empty())
        return;
    const std::string target = qxConversation->targetId;
    const uint64_t type = qxConversation->conversationType;
    QPointer<ConversationListItemCell> row(this);
    // Shared, because the callback may be copied and all the copies must see the same flag.
    auto once = std::make_shared<FirstAnswer>();
    QXIMClient::sharedQXIMClient().getConversationNotificationStatus(
        type, target,
        [row, target, type, once](int32_t status) {
            // The status is tested before the flag is taken, so a non-zero answer does not use it
            // up: answers of 1 and then 0 still bring the icon.
            if (status != 0 || !once->take())
                return;
            platform::MainQueue::async([row, target, type] {
                // The row may have been deleted, stripped of its views or given another
                // conversation while the answer was under way.
                if (!row || !row->cellView || !row->stillShows(target, type))
                    return;
                // Two fills for the same conversation send two requests, and both answers pass
                // stillShows; the second one finds the icon of the first and stops here.
                if (row->blockIcon && row->blockIcon->parent() == row->cellView)
                    return;
                const QRect f = row->cellView->geometry();
                auto* icon = new QLabel(row->cellView);
                icon->setObjectName(QStringLiteral("block_notification"));
                icon->setGeometry(f.x() + f.width() - 24, 36, 12, 12);
                icon->setScaledContents(true);
                icon->setPixmap(kitscreens::kitImage(QStringLiteral("block_notification")));
                icon->show();
                row->blockIcon = icon;
            });
        },
        [](int64_t) {});
}

void ConversationListItemCell::setName(const QString& name) {
    if (userNameLabel)
        userNameLabel->setText(name);
}

// An empty address leaves the placeholder in place and records nothing.
void ConversationListItemCell::loadPortrait(const std::string& address) {
    if (!userPortraitImg || address.empty())
        return;
    // Recorded before the load starts, so that setPortraitPlaceholder leaves the picture alone
    // from here on.
    userPortraitImg->setProperty("portraitAddress", QString::fromStdString(address));
    platform::ImageLoader::shared().setImage(userPortraitImg, QUrl(QString::fromStdString(address)),
                                             kitscreens::kitImage(placeholderName_));
}

// Shows the user's name and portrait, or a label made from the id when there is no user or no
// name; in that second case no portrait is loaded either.
void ConversationListItemCell::layoutUserInfoUI(const std::shared_ptr<QXUserInfo>& user,
                                                const std::string& userId) {
    const std::string name = user ? user->name() : std::string();
    if (user && user->hasName() && !name.empty()) {
        setName(QString::fromStdString(name));
        loadPortrait(user->portraitUri);
    } else {
        setName(QStringLiteral("用户 %1").arg(QString::fromStdString(userId)));
    }
    // Comes after both branches, so the service accounts get their picture whether or not a user
    // was found; a portrait whose address was just recorded stays.
    if (userId == "kefu114" || userId == kServiceAccount)
        setPortraitPlaceholder(QStringLiteral("portrait_kefu"));
}

// Picks the source of name and portrait by conversation type. The row's qxConversation must
// already hold this id and type, or stillShows drops the answers. Names found are also written to
// conversationTitle.
void ConversationListItemCell::setUserNameLabelTextWithUserId(const std::string& targetId,
                                                              uint64_t type) {
    QPointer<ConversationListItemCell> row(this);
    // Every answer lands on the main queue and only while the row still shows the
    // conversation it was asked for: a reused row never takes its old partner's name.
    auto landUser = [row, targetId, type](std::shared_ptr<QXUserInfo> user) {
        platform::MainQueue::async([row, targetId, type, user] {
            if (!row || !row->stillShows(targetId, type))
                return;
            row->layoutUserInfoUI(user, targetId);
            // stillShows has just proved that qxConversation is not null.
            if (user)
                row->qxConversation->conversationTitle = user->name();
        });
    };
    switch (type) {
    case 1:
    case 6: {
        // Without a provider nothing happens and the name stays empty.
        auto once = std::make_shared<FirstAnswer>();
        QXKitDataCenter::getUserInfoFromProviderWithUserId(
            QString::fromStdString(targetId),
            [landUser, targetId, once](std::shared_ptr<QXUserInfo> user) {
                // Taken before the user is looked at: a first answer without a user counts too,
                // and a later one from the provider is ignored while the client is asked instead.
                if (!once->take())
                    return;
                if (user) {
                    landUser(user);
                    return;
                }
                QXIMClient::sharedQXIMClient().getUserInfo(
                    targetId, [landUser](std::shared_ptr<QXUserInfo> found) { landUser(found); },
                    [](int64_t) {});
            });
        break;
    }
    case 2: {
        setPortraitPlaceholder(QStringLiteral("default_discussion_portrait"));
        // A title already known, from an earlier answer for instance, saves the request.
        if (qxConversation && !qxConversation->conversationTitle.empty()) {
            setName(QString::fromStdString(qxConversation->conversationTitle));
            break;
        }
        QXIMClient::sharedQXIMClient().getDiscussion(
            targetId,
            [row, targetId, type](std::shared_ptr<QXDiscussion> discussion) {
                platform::MainQueue::async([row, targetId, type, discussion] {
                    if (!row || !row->stillShows(targetId, type))
                        return;
                    // A missing discussion gives an empty name. As an empty title is not taken as
                    // known above, the next call asks again.
                    const std::string name = discussion ? discussion->discussionName : "";
                    row->setName(QString::fromStdString(name));
                    row->qxConversation->conversationTitle = name;
                });
            },
            [row, targetId, type](int64_t) {
                platform::MainQueue::async([row, targetId, type] {
                    if (row && row->stillShows(targetId, type))
                        row->setName(QStringLiteral("讨论组"));
                });
            });
        break;
    }
    case 3: {
        setPortraitPlaceholder(QStringLiteral("default_group_portrait"));
        // With group names switched off, as they are by default, each group gets the same fixed
        // name and the provider is not asked.
        if (!isShowGroupName_) {
            setName(QStringLiteral("我的群组"));
            break;
        }
        auto once = std::make_shared<FirstAnswer>();
        QXKitDataCenter::getGroupInfoWithGroupId(
            QString::fromStdString(targetId),
            [row, targetId, type, once](std::shared_ptr<QXGroup> group) {
                if (!once->take())
                    return;
                platform::MainQueue::async([row, targetId, type, group] {
                    if (!row || !row->stillShows(targetId, type))
                        return;
                    // The title the conversation already has is the fallback when the provider
                    // answers without a group.
                    std::string name = row->qxConversation->conversationTitle;
                    if (group) {
                        name = group->groupName;
                        row->qxConversation->conversationTitle = name;
                        if (!group->portraitUri.empty())
                            row->loadPortrait(group->portraitUri);
                    }
                    row->setName(QString::fromStdString(name));
                });
            });
        break;
    }
    // Other types start no request and leave name and placeholder as the fill left them.
    default:
        break;
    }
}

// Does nothing before the first fill, when there are no views, nor when the width is the one the
// views are already laid out for.
void ConversationListItemCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    if (cellView && width() > 0 && width() != cellFrame.width())
        fitToWidth(width());
}

// Moves or stretches what depends on the width and records it in cellFrame, which later slides
// use. At 414 the name is 274 wide, the time starts at 262, the line is 337 long and the icon sits
// at 390. cellView must exist; both callers see to that.
void ConversationListItemCell::fitToWidth(int W) {
    cellFrame.setWidth(W);
    cellView->resize(W, kHeight);
    if (userNameLabel)
        userNameLabel->resize(W - 140, 17);
    if (msgCreateTime)
        msgCreateTime->move(W - 152, 16);
    if (splitLine)
        splitLine->resize(W - 77, 1);
    if (blockIcon)
        blockIcon->move(W - 24, 36);
    // The menu keeps its width and stays against the right edge: 160 wide in a row of 414, it
    // moves to 254.
    if (menuView)
        menuView->move(W - menuView->width(), 0);
}

// --- the swipe

bool ConversationListItemCell::gestureRecognizerShouldBegin(GestureRecognizer* recognizer) {
    auto* pan = qobject_cast<PanGestureRecognizer*>(recognizer);
    if (!pan)
        return true;
    const QPointF t = pan->translationInView(this);
    return std::abs(t.x()) > std::abs(t.y());
}

void ConversationListItemCell::handlePanGesture(PanGestureRecognizer* pan) {
    if (!cellView)
        return;
    // Measured in the row, which stands still. Measured in cellView the position would shift with
    // the view that the pan is moving.
    const double L = pan->locationInView(this).x();
    switch (pan->state()) {
    case GestureRecognizer::State::Began:
        setMenuViewHidden(false);
        startX = L;
        // Where the front view stood when the finger came down. Later steps add the finger's
        // travel to it: from 0, a finger going from 300 to 220 gives 220 + 0 - 300 = -80.
        // cellReset also reads it to tell an open row from a closed one.
        cellX = cellView->x();
        cellViewMoveToX(L + cellX - startX);
        break;
    case GestureRecognizer::State::Changed:
        setMenuViewHidden(true);
        cellViewMoveToX(L + cellX - startX);
        break;
    case GestureRecognizer::State::Ended:
    case GestureRecognizer::State::Cancelled:
        // A cancelled pan settles like a finished one, so the row is not left halfway.
        cellReset(L - startX);
        break;
    default:
        cellViewMoveToX(L + cellX - startX);
        break;
    }
}

// Slides the front view to x and, when the slide is over, shows or hides the menu and tells the
// delegate. The menu changes first, so a delegate that asks menuViewHidden gets the new state.
void ConversationListItemCell::moveFrontTo(double x, bool opens) {
    if (!cellView)
        return;
    QPointer<ConversationListItemCell> row(this);
    platform::Animation::run(cellView, "pos", QPoint(int(x), cellView->y()), kSeconds,
                             [row, opens] {
                                 // The animation may finish after the row is gone.
                                 if (!row)
                                     return;
                                 row->setMenuViewHidden(!opens);
                                 if (row->delegate_) {
                                     if (opens)
                                         row->delegate_->tableMenuDidShowInCell(row);
                                     else
                                         row->delegate_->tableMenuDidHideInCell(row);
                                 }
                             });
}

// Follows the finger within kPullLimit and 0, and finishes the move by itself at either end: x =
// -200 is held at -180 and then slides back to -160, open; x = 5 becomes 0 and slides shut.
void ConversationListItemCell::cellViewMoveToX(double x) {
    if (!cellView)
        return;
    if (x >= 1)
        x = 0;
    if (x <= kPullLimit)
        x = kPullLimit;
    cellView->setGeometry(int(std::round(x)), 0, cellFrame.width(), kHeight);
    // Comparing doubles with == works here because the limits above assign these very values. A
    // pull to -179.6 is drawn at -180 after rounding but does not open the row yet.
    if (x == kPullLimit)
        moveFrontTo(kOpenX, true);
    else if (x == 0)
        moveFrontTo(0, false);
}

// Decides where the front view rests once the pan ends, d being the finger's whole travel. The
// first 20 points either way count as a slip and go back to where the row was.
void ConversationListItemCell::cellReset(double d) {
    if (cellX <= kOpenX) { // the row was open when the pan began
        if (d <= 0)
            return;
        // From open, a travel of 15 to the right returns to -160, one of 30 closes the row.
        moveFrontTo(d <= 20 ? kOpenX : 0, d <= 20);
        return;
    }
    if (d >= 0)
        return;
    // From closed, a travel of -15 returns to 0, one of -30 opens the row.
    moveFrontTo(d >= -20 ? 0 : kOpenX, d < -20);
}

// Places the front view at once; the menu's visibility and the delegate are left alone.
void ConversationListItemCell::initCellFrame(double x) {
    if (cellView)
        cellView->move(int(std::round(x)), cellView->y());
}

// Closes an open row and never opens one: with hidden false it returns at once. In that case, and
// when the row is already closed, the handler is not called, so a caller must not count on it for
// work that has to happen anyway.
void ConversationListItemCell::setMenuHidden(bool hidden, bool animated,
                                             std::function<void()> handler) {
    if (!hidden || !cellView || cellView->x() == 0)
        return;
    if (!animated) {
        // At once: a slide already under way stops where it is and never reports.
        platform::Animation::stop(cellView, "pos");
        cellView->move(0, cellView->y());
        setMenuViewHidden(true);
        if (delegate_)
            delegate_->tableMenuDidHideInCell(this);
        if (handler)
            handler();
        return;
    }
    QPointer<ConversationListItemCell> row(this);
    platform::Animation::run(cellView, "pos", QPoint(0, cellView->y()), kSeconds,
                             [row, handler = std::move(handler)] {
                                 // When the row is deleted during the slide, neither the delegate
                                 // nor the handler is called.
                                 if (!row)
                                     return;
                                 row->setMenuViewHidden(true);
                                 if (row->delegate_)
                                     row->delegate_->tableMenuDidHideInCell(row);
                                 if (handler)
                                     handler();
                             });
}

// The state is kept even while there is no menu view, so menuViewHidden can be asked at any time.
void ConversationListItemCell::setMenuViewHidden(bool hidden) {
    menuViewHidden_ = hidden;
    if (menuView)
        menuView->setVisible(!hidden);
}

// --- the overlay

OverLayView::OverLayView(QWidget* parent) : platform::TouchOverlay(parent) {
    setObjectName(QStringLiteral("overLayView"));
    // The delegate is looked up at each touch, so it may be set or changed after construction.
    // Without one the answer is null and touches pass through to what lies under the overlay.
    setDecider([this](platform::TouchOverlay*, const QPoint& at) -> QWidget* {
        return delegate_ ? delegate_->overLayViewDidHitPoint(this, at) : nullptr;
    });
}
