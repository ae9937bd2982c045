/*
 * Builds the board row and the post row and copies a record's fields into them. placardCell and
 * postCell are the entry points: each asks the table for a free cell under an identifier,
 * constructs one when there is none, then fills it. For posts, hasImage decides the identifier,
 * the identifier decides the layout in the constructor, and the row height comes from the same
 * test. Cells are reused, so a fill has to overwrite what the previous record left behind.
 */
#include "CommunityRows.h"

#include "ImageLoader.h"
#include "Style.h"
#include "Values.h"

#include <QPainter>
#include <QUrl>

using namespace platform;

namespace {

const QColor kInk(51, 51, 51);
const QColor kGrey(140, 140, 140);
const QColor kTeal(29, 150, 140);

// The weight is set twice, through the font family and through the bold flag, and the text stays
// empty until a fill function sets it.
QLabel* text(QWidget* parent, const char* name, qreal size, const QColor& colour,
             bool bold = false) {
    QFont font = Fonts::named(bold ? "STHeitiSC-Medium" : "STHeitiSC-Light", size);
    font.setBold(bold);
    QLabel* label = makeLabel(parent, QString(), font, colour);
    label->setObjectName(QLatin1String(name));
    return label;
}

} // namespace

namespace kuvo::community {

bool hasImage(const KuvoPosts& post) {
    const QString img = textForm(post.img);
    // The ending is tested on the whole address, so "a.jpg?w=100" counts as a post without a
    // picture.
    return !img.isEmpty() && (img.endsWith(QLatin1String(".jpg"), Qt::CaseSensitive) ||
                              img.endsWith(QLatin1String(".png"), Qt::CaseSensitive));
}

// This must rest on the same test as postRowHeight. An image layout puts its bottom line at y 126,
// which would fall outside a 115-high text row.
QString postCellIdentifier(const KuvoPosts& post) {
    return hasImage(post) ? QStringLiteral("postImageCell") : QStringLiteral("postCell");
}

RoundedLabel::RoundedLabel(QWidget* parent, const QColor& ground, qreal radius)
    : QLabel(parent), ground_(ground), radius_(radius) {
    setTextFormat(Qt::PlainText); // counts as the server sends them
    setAlignment(Qt::AlignCenter);
}

void RoundedLabel::setCornerRadius(qreal radius) {
    radius_ = radius;
    // The radius is read only while painting, so a change needs a repaint to show.
    update();
}

// The inner block ends the painter before QLabel paints, because a widget takes only one active
// painter at a time. The ground goes first so that the text lands on top of it.
void RoundedLabel::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ground_);
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }
    QLabel::paintEvent(event);
}

} // namespace kuvo::community

using kuvo::community::RoundedLabel;

// The geometry is fixed for a 390-wide row of kPlacardRowHeight: the icon has 8 above and below
// its 40, which makes 56. Both rounded labels start with radius 0 and get their real one in
// fillPlacardCell.
PlacardTableViewCell::PlacardTableViewCell(QWidget* parent)
    : TableViewCell(QStringLiteral("placardCell"), parent) {
    icon = new ImageView(this);
    icon->setObjectName("icon");
    icon->setGeometry(12, 8, 40, 40);
    titleLabel = text(this, "titleLabel", 16, kInk, true);
    titleLabel->setGeometry(64, 8, 250, 22);
    countLabel = new RoundedLabel(this, QColor(223, 245, 243), 0);
    countLabel->setObjectName("countLabel");
    countLabel->setFont(Fonts::named("STHeitiSC-Light", 11));
    setTextColor(countLabel, kTeal);
    countLabel->setGeometry(64, 32, 64, 16);
    unReadLabel = new RoundedLabel(this, QColor(235, 80, 70), 0);
    unReadLabel->setObjectName("unReadLabel");
    unReadLabel->setFont(Fonts::system(12, true));
    setTextColor(unReadLabel, Qt::white);
    // The left edge is 328, so the badge ends at 350 and leaves 40 for the disclosure indicator. A
    // top of 17 centres 22 in the 56-high row.
    unReadLabel->setGeometry(390 - 40 - 22, 17, 22, 22);
    setAccessoryType(AccessoryType::DisclosureIndicator);
}

// The identifier alone picks the layout, and any value other than "postImageCell" gives the text
// layout with image left null.
PostTableViewCell::PostTableViewCell(const QString& reuseIdentifier, QWidget* parent)
    : TableViewCell(reuseIdentifier, parent) {
    const bool withImage = reuseIdentifier == QLatin1String("postImageCell");
    titleLabel = text(this, "titleLabel", 16, kInk, true);
    titleLabel->setGeometry(12, 10, 366, 22);
    contentLabel = text(this, "contentLabel", 14, QColor(90, 90, 90));
    contentLabel->setWordWrap(true);
    contentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (withImage) {
        image = new ImageView(this);
        image->setObjectName("image");
        image->setGeometry(12, 40, 104, 76);
        // The text starts 10 right of the picture (12 + 104 + 10) and ends at 378, the right edge
        // the title has too.
        contentLabel->setGeometry(126, 40, 252, 76);
    } else {
        contentLabel->setGeometry(12, 38, 366, 40);
    }
    // The bottom line starts at 126 or at 85 and is 20 high, so it ends 10 above the row's lower
    // edge in both layouts.
    const int bottom =
        (withImage ? kuvo::community::kImagePostRowHeight : kuvo::community::kPostRowHeight) - 30;
    nameLabel = text(this, "nameLabel", 12, kTeal);
    nameLabel->setGeometry(12, bottom, 150, 20);
    timeLabel = text(this, "timeLabel", 12, kGrey);
    timeLabel->setGeometry(168, bottom, 130, 20);
    commentLabel = text(this, "commentLabel", 12, kGrey);
    commentLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    commentLabel->setGeometry(298, bottom, 80, 20);
}

namespace kuvo::community {

void fillPlacardCell(PlacardTableViewCell* cell, const KuvoPlacard& placard) {
    cell->icon->setCornerRadius(4);
    ImageLoader::shared().setImage(cell->icon, QUrl(textForm(placard.img)),
                                   Images::named("defaultImg.png"));
    cell->titleLabel->setText(textForm(placard.name));
    cell->countLabel->setText(QStringLiteral("%1主题").arg(textForm(placard.count)));
    // Half of the label's height of 16, which gives it fully round ends.
    cell->countLabel->setCornerRadius(8);
    // Nothing unread (a missing count included): the badge is fully transparent.
    const int unread = intValue(placard.unread_count);
    if (unread <= 0) {
        cell->unReadLabel->hide();
        return;
    }
    cell->unReadLabel->setText(QString::number(unread));
    cell->unReadLabel->setCornerRadius(11);
    // A reused cell may have been hidden by the branch above, so the badge has to be shown again
    // explicitly.
    cell->unReadLabel->show();
}

void complateCell(PostTableViewCell* cell, const KuvoPosts& post) {
    // The test is on the cell's layout, not on the post. postCell keeps the two in step by
    // choosing the cell through the post's identifier.
    if (cell->image) {
        cell->image->setCornerRadius(4);
        ImageLoader::shared().setImage(cell->image, QUrl(textForm(post.img)),
                                       Images::named("defaultImg.png"));
    }
    cell->titleLabel->setText(textForm(post.title));
    cell->contentLabel->setText(textForm(post.content));
    cell->nameLabel->setText(textForm(post.nick_name));
    cell->timeLabel->setText(textForm(post.dateRecorded));
    cell->commentLabel->setText(QStringLiteral("%1回复").arg(textForm(post.comment_num)));
}

PlacardTableViewCell* placardCell(TableView* table, const KuvoPlacard& placard) {
    // The cast is unchecked. It holds as long as cells queued under "placardCell" are of this
    // class, so the name must not be shared with another cell type.
    auto* cell = static_cast<PlacardTableViewCell*>(
        table->dequeueReusableCell(QStringLiteral("placardCell")));
    if (!cell)
        cell = new PlacardTableViewCell;
    fillPlacardCell(cell, placard);
    return cell;
}

PostTableViewCell* postCell(TableView* table, const KuvoPosts& post) {
    // One identifier serves both the lookup and the constructor, so a new cell is later found
    // again under the layout it was built with.
    const QString identifier = postCellIdentifier(post);
    auto* cell = static_cast<PostTableViewCell*>(table->dequeueReusableCell(identifier));
    if (!cell)
        cell = new PostTableViewCell(identifier);
    complateCell(cell, post);
    return cell;
}

} // namespace kuvo::community
