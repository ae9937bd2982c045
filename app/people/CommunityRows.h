#pragma once
// The community's rows, shared by the Community tab and a board's post list: the board row,
// the post row in its two layouts, and the test that tells which layout a post takes.

#include "ImageView.h"
#include "Records.h"
#include "TableView.h"

#include <QLabel>

namespace kuvo::community {

// A post shows a picture when its address ends in ".jpg" or ".png", exactly so: other
// endings, upper-case ones included, and a missing or empty address show none.
bool hasImage(const KuvoPosts& post);

constexpr int kPlacardRowHeight = 56;
constexpr int kImagePostRowHeight = 156;
constexpr int kPostRowHeight = 115;

inline int postRowHeight(const KuvoPosts& post) {
    return hasImage(post) ? kImagePostRowHeight : kPostRowHeight;
}
// "postImageCell" for a post with a picture, "postCell" otherwise.
QString postCellIdentifier(const KuvoPosts& post);

// A label on a rounded ground of its own colour (counts and badges).
class RoundedLabel : public QLabel {
public:
    RoundedLabel(QWidget* parent, const QColor& ground, qreal radius);
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor ground_;
    qreal radius_;
};

} // namespace kuvo::community

// A board: its icon, name, topic count and unread badge. Filled by the screen.
class PlacardTableViewCell : public platform::TableViewCell {
public:
    explicit PlacardTableViewCell(QWidget* parent = nullptr);

    platform::ImageView* icon;
    QLabel* titleLabel;
    kuvo::community::RoundedLabel* countLabel;
    kuvo::community::RoundedLabel* unReadLabel;
};

// A post: title, text, author, time, comment count and, in the "postImageCell" layout, its
// picture ("postCell" has no image view).
class PostTableViewCell : public platform::TableViewCell {
public:
    explicit PostTableViewCell(const QString& reuseIdentifier, QWidget* parent = nullptr);

    platform::ImageView* image = nullptr;
    QLabel* titleLabel;
    QLabel* contentLabel;
    QLabel* nameLabel;
    QLabel* timeLabel;
    QLabel* commentLabel;
};

namespace kuvo::community {

// Fills a board row: icon (placeholder "defaultImg.png"), name, "<count>主题", and the
// unread badge, shown only for a positive count.
void fillPlacardCell(PlacardTableViewCell* cell, const KuvoPlacard& placard);
// Fills a post row.
void complateCell(PostTableViewCell* cell, const KuvoPosts& post);
// A filled board or post row of the table, reused when one is free.
PlacardTableViewCell* placardCell(platform::TableView* table, const KuvoPlacard& placard);
PostTableViewCell* postCell(platform::TableView* table, const KuvoPosts& post);

} // namespace kuvo::community
