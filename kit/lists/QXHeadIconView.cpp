/*
 * Draws one member tile: a portrait with a name below it and a delete badge that can be switched
 * on and off. A tile made with a user id shows the given name and icon at first, then asks the
 * app's provider and, failing that, the client library for the user. Either answer reaches
 * layoutUserInfoUI on the main queue, and taps go to the delegate.
 */
#include "QXHeadIconView.h"

#include "Dispatch.h"
#include "Gestures.h"
#include "ImageLoader.h"
#include "ImageView.h"
#include "KitScreenSupport.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "Style.h"

#include <QUrl>

// Creates no portrait, badge or name label, which is why the methods below check for those parts
// before using them.
QXHeadIconView::QXHeadIconView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
}

QXHeadIconView::QXHeadIconView(const QRect& frame, const QString& name, const QPixmap& fileIcon,
                               const std::optional<QString>& userId, QWidget* parent)
    : QWidget(parent), icon(fileIcon), name(name), userId(userId) {
    // Only the position of the frame is used; the size is fixed by kWidth and kHeight, to which
    // the child positions belong.
    setGeometry(frame.x(), frame.y(), kWidth, kHeight);
    headImageView_ = new platform::ImageView(this, platform::ImageView::ContentMode::AspectFill);
    headImageView_->setObjectName(QStringLiteral("headImageView"));
    headImageView_->setGeometry(9, 9, 57, 57);
    headImageView_->setPixmap(icon);
    headImageView_->setCornerRadius(4);
    headImageViewCover_ = new QWidget(this);
    headImageViewCover_->setGeometry(headImageView_->geometry());
    headImageViewCover_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The badge is centred on the cover's (4, 4), overlapping the portrait's corner; a Qt
    // child would be clipped to the cover's bounds, so it sits on the tile above the cover.
    deleteTip_ = new QLabel(this);
    deleteTip_->setObjectName(QStringLiteral("deleteTip"));
    deleteTip_->setScaledContents(true);
    deleteTip_->setPixmap(kitscreens::kitImage(QStringLiteral("delete_member_tip")));
    // 9 + 4 - 10 is 3, so the 20 by 20 badge runs from 3 to 23 and its centre is at 13, which is
    // the cover's origin 9 plus 4.
    deleteTip_->setGeometry(9 + 4 - 10, 9 + 4 - 10, 20, 20);
    deleteTip_->setAttribute(Qt::WA_TransparentForMouseEvents);
    deleteTip_->hide();
    nameLabel_ = platform::makeLabel(this, name, platform::Fonts::system(12), Qt::black);
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    nameLabel_->setGeometry(10, 65, 57, 16);
    nameLabel_->setAlignment(Qt::AlignCenter);
    auto* tap = new platform::TapGestureRecognizer(this);
    tap->action = [this](platform::GestureRecognizer*) { singleTap(); };
    // Asked last, once the widgets that the answer fills have been made.
    if (this->userId)
        getUserInfoFormDevloper();
}

void QXHeadIconView::setPortraitStyle(long long style) {
    portraitStyle_ = style;
    if (!headImageView_)
        return;
    if (style == 0)
        headImageView_->setCornerRadius(4);
    else if (style == 1)
        headImageView_->setCornerRadius(28.5);
}

void QXHeadIconView::changeDeleteTipVisiable() {
    // isHidden tells the badge's own setting, whereas isVisible would also be false while the tile
    // or a parent is off screen, and the toggle would then go wrong.
    if (deleteTip_)
        deleteTip_->setVisible(deleteTip_->isHidden());
}

bool QXHeadIconView::deleteTipShown() const {
    return deleteTip_ && !deleteTip_->isHidden();
}

void QXHeadIconView::singleTap() {
    if (delegate)
        delegate->headIconClicked(this);
}

void QXHeadIconView::getUserInfoFormDevloper() {
    if (!userId)
        return;
    // The tile is a widget the grid may throw away at any time: answers find it through a
    // guarded pointer on the main thread and do nothing once it has gone.
    QPointer<QXHeadIconView> tile(this);
    // Copied out of the tile, since the provider may answer after the tile has gone and the second
    // request still needs the id.
    const std::string id = userId->toStdString();
    QXKitDataCenter::getUserInfoFromProviderWithUserId(
        *userId, [tile, id](std::shared_ptr<QXUserInfo> user) {
            if (user) {
                platform::MainQueue::async([tile, user] {
                    if (tile)
                        tile->layoutUserInfoUI(user);
                });
                return;
            }
            // Reached only when the provider has no user. A failure here is ignored, and the tile
            // keeps the name and icon it was made with.
            QXIMClient::sharedQXIMClient().getUserInfo(
                id,
                [tile](std::shared_ptr<QXUserInfo> found) {
                    platform::MainQueue::async([tile, found] {
                        if (tile && found)
                            tile->layoutUserInfoUI(found);
                    });
                },
                [](int64_t) {});
        });
}

void QXHeadIconView::layoutUserInfoUI(const std::shared_ptr<QXUserInfo>& user) {
    if (!user || !headImageView_)
        return;
    userInfo = user;
    // With an empty portraitUri the picture already shown stays, and only the name is replaced.
    if (!user->portraitUri.empty())
        platform::ImageLoader::shared().setImage(
            headImageView_, QUrl(QString::fromStdString(user->portraitUri)), icon);
    nameLabel_->setText(QString::fromStdString(user->name()));
}
