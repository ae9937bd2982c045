#pragma once

#include "QXMessage.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

namespace platform {
class ImageView;
class TapGestureRecognizer;
} // namespace platform

class QXHeadIconView;

class QXHeadIconViewDelegate {
public:
    virtual ~QXHeadIconViewDelegate() = default;
    virtual void headIconClicked(QXHeadIconView* tile) = 0;
};

// One tile of a settings screen's member grid: a portrait with the name below it, or a button
// tile (add, delete) drawn the same way. A member tile finds its user by itself (the app's
// user-info provider first, the messaging service second), shows a delete badge in the grid's
// delete mode and reports a tap to its delegate. Always 75 by 90 points.
class QXHeadIconView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 75;
    static constexpr int kHeight = 90;

    // An empty tile (no subviews).
    explicit QXHeadIconView(const QRect& frame, QWidget* parent = nullptr);
    // Takes the frame's origin only; a member tile (a user id given) looks its user up.
    QXHeadIconView(const QRect& frame, const QString& name, const QPixmap& fileIcon,
                   const std::optional<QString>& userId, QWidget* parent = nullptr);

    QXHeadIconViewDelegate* delegate = nullptr; // not owned
    QPixmap icon;
    QString name;
    long long index = -1;
    std::optional<QString> userId;
    std::shared_ptr<QXUserInfo> userInfo;
    long long type = 0; // 0 a member, 1 a button tile

    platform::ImageView* headImageView() const { return headImageView_; }
    QWidget* headImageViewCover() const { return headImageViewCover_; }
    QLabel* deleteTip() const { return deleteTip_; }
    QLabel* nameLabel() const { return nameLabel_; }
    long long portraitStyle() const { return portraitStyle_; }
    // 0 rounds the portrait's corners by 4, 1 makes it a circle; other values only kept.
    void setPortraitStyle(long long style);
    void changeDeleteTipVisiable();
    bool deleteTipShown() const;
    void singleTap();
    void getUserInfoFormDevloper();
    void layoutUserInfoUI(const std::shared_ptr<QXUserInfo>& user);

private:
    platform::ImageView* headImageView_ = nullptr;
    QWidget* headImageViewCover_ = nullptr;
    QLabel* deleteTip_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    long long portraitStyle_ = 0;
};
