/*
 * Shows one row of the home list by painting it from labels that stay hidden and serve as holders
 * of text, picture, font, colour and geometry. The constructor creates the labels and registers
 * them for painting, complate fills them from a record, layoutParts places them, and paintEvent
 * draws the pictures and then the texts. Each registered label has a small cache beside it,
 * renewed when its text, width or pixmap changes, so a repaint while scrolling does little work.
 * Because hidden labels repaint nothing, new content needs layoutParts and then update, in that
 * order.
 */
#include "HomeTableViewCell.h"

#include "Controls.h"
#include "FormStyle.h"
#include "HomeRows.h"
#include "ImageLoader.h"
#include "Localization.h"
#include "Style.h"
#include "Values.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QtMath>
#include <algorithm>

using namespace platform;

namespace {

const QColor kInk(51, 51, 51);
const QColor kGrey(120, 120, 120);

QLabel* text(QWidget* parent, const char* name, int size, const QColor& color, bool bold = false,
             Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    QFont font = Fonts::named(bold ? "STHeitiSC-Medium" : "STHeitiSC-Light", size);
    font.setBold(bold);
    QLabel* label = makeLabel(parent, QString(), font, color, alignment);
    label->setObjectName(QLatin1String(name));
    return label;
}

// The 16 by 16 frame is only a start value; layoutParts gives each picture its real place and
// size.
QLabel* image(QWidget* parent, const char* name, const QString& imageName) {
    QLabel* label = makeImageView(parent, imageName, QRect(0, 0, 16, 16));
    label->setObjectName(QLatin1String(name));
    return label;
}

// The cells' pictures, drawn once at the size they are shown.
const QPixmap& picture(const char* name, int side) {
    // The key is the name alone, without the side, so a given picture must be asked for at one
    // size everywhere: 44 for the car logo, 52 for the avatar, 16 for the gender marks. The
    // reference points into the hash, so use it before the next call, which may insert and move
    // entries.
    static QHash<QString, QPixmap> drawn;
    const QString key = QString::fromLatin1(name);
    auto it = drawn.find(key);
    if (it == drawn.end())
        it = drawn.insert(key, Images::named(key).scaled(side, side, Qt::KeepAspectRatio,
                                                         Qt::SmoothTransformation));
    return *it;
}

// A plain coloured ground (style sheets would slow every repaint of a scrolling list).
void fill(QLabel* label, const QColor& colour) {
    // The hidden label never paints this ground itself: drawText reads the flag and the Window
    // colour back and fills the box.
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, colour);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
}

} // namespace

// The identifier fixes the kind of row for the cell's whole life, which fits reuse: a cell is
// handed out again under the identifier it was made with.
HomeTableViewCell::HomeTableViewCell(const QString& reuseIdentifier, QWidget* parent)
    : TableViewCell(reuseIdentifier, parent),
      personRow_(reuseIdentifier.startsWith(QLatin1String("regist"))) {
    photoImg = image(this, "photoImg", "photo_icon_small.png");
    personalImg = image(this, "personalImg", "personal_auth.png");
    carImg = image(this, "carImg", "car_auth.png");
    sexImg = image(this, "sexImg", "sex_male.png");
    carImage = image(this, "carImage", "car_logo.png");
    nameLabel = text(this, "nameLabel", 16, kInk, true);
    ageLabel = text(this, "ageLabel", 12, kGrey);
    levelLable = text(this, "levelLable", 11, Qt::white, true, Qt::AlignCenter);
    fill(levelLable, QColor(232, 163, 61));
    distanceLabel =
        text(this, "distanceLabel", 12, kGrey, false, Qt::AlignRight | Qt::AlignVCenter);
    dateLabel = text(this, "dateLabel", 14, kuvo::form::kDeepTeal, true);
    timeLabel = text(this, "timeLabel", 14, kuvo::form::kDeepTeal, true);
    startingLabel = text(this, "startingLabel", 14, kInk);
    destinationLabel = text(this, "destinationLabel", 14, kInk);
    messageLabel = text(this, "messageLabel", 13, kGrey);
    contentLabel = text(this, "contentLabel", 13, kGrey);
    starLabel =
        text(this, "starLabel", 12, QColor(232, 163, 61), false, Qt::AlignRight | Qt::AlignVCenter);
    // Static marks before the two places.
    startMark_ = text(this, "startMark", 11, Qt::white, true, Qt::AlignCenter);
    startMark_->setText(QStringLiteral("起"));
    fill(startMark_, kuvo::form::kDeepTeal);
    endMark_ = text(this, "endMark", 11, Qt::white, true, Qt::AlignCenter);
    endMark_->setText(QStringLiteral("终"));
    fill(endMark_, QColor(232, 163, 61));
    // The outlets keep their values and geometry; the cell draws them (see paintEvent).
    for (QLabel* label : {photoImg, personalImg, carImg, sexImg, carImage})
        pictures_.emplace_back().label = label;
    // nameLabel must stay first, since nameWidth takes the front entry as the name.
    for (QLabel* label : {nameLabel, ageLabel, levelLable, distanceLabel, starLabel, contentLabel})
        texts_.emplace_back().label = label;
    // A person row leaves these labels out of the list, so whatever complate writes into them is
    // not painted there.
    if (!personRow_)
        for (QLabel* label : {dateLabel, timeLabel, startMark_, startingLabel, endMark_,
                              destinationLabel, messageLabel})
            texts_.emplace_back().label = label;
    // This runs once all the labels exist; one left visible would paint itself over the cell's own
    // drawing.
    for (QObject* child : children())
        if (auto* label = qobject_cast<QLabel*>(child))
            label->hide();
    // A picture that arrives later lands in its hidden outlet: draw the cell again.
    connect(&ImageLoader::shared(), &ImageLoader::loaded, this, [this](const QUrl& url) {
        // The loader is shared, so the signal comes for other rows' pictures too; only the
        // addresses of this cell's two loaded pictures cause a repaint.
        if (url == ImageLoader::shared().addressOf(photoImg) ||
            url == ImageLoader::shared().addressOf(carImage))
            update();
    });
    layoutParts();
}

// Renews the shaped text in two steps. Equal text and width end it at once; otherwise the shown
// text is worked out again, and shaping is still skipped if that came out the same, as when a box
// grows from 100 to 120 around a text that already fitted. The font is not compared, so it must
// stay as set at creation.
void HomeTableViewCell::shape(Drawn& part) {
    const QString& source = part.label->text();
    const int width = part.label->width();
    if (part.width == width && part.source == source)
        return;
    part.source = source;
    part.width = width;
    const auto* elided = qobject_cast<const ElidedLabel*>(part.label);
    const QString shown = elided ? elided->displayedText() : source;
    if (part.text == shown)
        return;
    part.text = shown;
    part.shaped = QStaticText(part.text);
    // Plain text keeps a name such as "<b>" from being read as markup.
    part.shaped.setTextFormat(Qt::PlainText);
    // Preparing with the label's font makes size() right before the first drawing, which nameWidth
    // relies on.
    part.shaped.prepare(QTransform(), part.label->font());
}

// Rounds up, so a text 41.2 wide counts as 42 and the marks after it never touch it. The name's
// box must have its width first, because the elided text depends on it.
int HomeTableViewCell::nameWidth() {
    Drawn& name = texts_.front();
    shape(name);
    return qCeil(name.shaped.size().width());
}

void HomeTableViewCell::drawText(QPainter& painter, Drawn& part) {
    QLabel* label = part.label;
    const QRect box = label->geometry();
    // The ground comes before the check for empty text, so a coloured label keeps its box even
    // with nothing written in it.
    if (label->autoFillBackground())
        painter.fillRect(box, label->palette().color(QPalette::Window));
    shape(part);
    if (part.text.isEmpty())
        return;
    const QSizeF size = part.shaped.size();
    const Qt::Alignment align = label->alignment();
    // Elided, the text fills the box from its left, as the label draws it.
    const bool whole = part.text == label->text();
    // QRect::right() is the last column inside the box, hence the + 1. A box from 240 with width
    // 136 has right() 375, so a text 40 wide starts at 336 and ends flush with the edge.
    qreal x = box.left();
    if (whole && (align & Qt::AlignRight))
        x = box.right() + 1 - size.width();
    else if (whole && (align & Qt::AlignHCenter))
        x = box.left() + (box.width() - size.width()) / 2;
    const qreal y = box.top() + (box.height() - size.height()) / 2;
    const bool clip = size.width() > box.width() || size.height() > box.height();
    // Clipping is set only for a text larger than its box, and undone afterwards because the next
    // parts use the same painter.
    if (clip) {
        painter.save();
        painter.setClipRect(box);
    }
    painter.setFont(label->font());
    painter.setPen(label->palette().color(QPalette::WindowText));
    painter.drawStaticText(QPointF(x, y), part.shaped);
    if (clip)
        painter.restore();
}

void HomeTableViewCell::drawPicture(QPainter& painter, Drawn& part, qreal radius) {
    const QRect box = part.label->geometry();
    const QPixmap source = part.label->pixmap();
    if (source.isNull() || box.isEmpty())
        return;
    // The cache key changes when the label gets another pixmap, so a picture that arrives later is
    // scaled anew and an unchanged one is reused.
    if (part.pixmapKey != source.cacheKey() || part.pixmapSize != box.size()) {
        part.pixmapKey = source.cacheKey();
        part.pixmapSize = box.size();
        const qreal ratio = devicePixelRatioF();
        // The copy is made in device pixels: a 52 by 52 box at ratio 2 gives 104 by 104 pixels,
        // still drawn as 52 by 52.
        QPixmap scaled(box.size() * ratio);
        scaled.setDevicePixelRatio(ratio);
        // A new pixmap has undefined content; clear, it lets the row show through outside the
        // rounded corners.
        scaled.fill(Qt::transparent);
        QPainter p(&scaled);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (radius > 0) {
            QPainterPath corners;
            corners.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(box.size())), radius, radius);
            p.setClipPath(corners);
        }
        // The picture is stretched to the whole box, whatever its own proportions.
        p.drawPixmap(QRect(QPoint(0, 0), box.size()), source);
        p.end();
        part.scaled = scaled;
    }
    painter.drawPixmap(box.topLeft(), part.scaled);
}

void HomeTableViewCell::paintEvent(QPaintEvent* event) {
    TableViewCell::paintEvent(event);
    QPainter painter(this);
    for (Drawn& part : pictures_) {
        // The badges' labels are hidden like the rest and keep their pixmaps, so these flags alone
        // decide whether they are drawn.
        if ((part.label == personalImg && !identityBadge_) || (part.label == carImg && !carBadge_))
            continue;
        const bool rounded = part.label == photoImg || part.label == carImage;
        drawPicture(painter, part, rounded ? 4 : 0);
    }
    for (Drawn& part : texts_)
        drawText(painter, part);
}

void HomeTableViewCell::resizeEvent(QResizeEvent* event) {
    TableViewCell::resizeEvent(event);
    layoutParts();
}

void HomeTableViewCell::layoutParts() {
    // A cell without a width yet is laid out as if 390 wide; resizeEvent corrects it later.
    const int w = width() > 0 ? width() : 390;
    photoImg->setGeometry(14, 14, 52, 52);
    personalImg->setGeometry(76, 16, 18, 18);
    carImage->setGeometry(w - 58, 14, 44, 44);
    // The name takes at most 130 points, and gives way (elided) so the marks after it (gender,
    // age and level, then the car badge when it shows) stay whole and end a little before the
    // car logo, whatever the row's width.
    const int nameX = 76 + xLength;
    // The space taken from the end of the name: to the car badge's right edge (84 + 18 = 102), or
    // without it the level's (52 + 28 = 80). With both badges in a row 390 wide, the room is 332 -
    // 4 - 102 - 6 - 98 = 122. Without them it is 166, cut to 130.
    const int marks = carBadge_ ? 84 + 18 : 52 + 28;
    const int room = carImage->x() - 4 - marks - 6 - nameX;
    nameLabel->setGeometry(nameX, 14, std::clamp(room, 0, 130), 22);
    // Measured after the name has its box. A name 40 wide starting at 98 puts the gender mark at
    // 144, while a longer one counts only as wide as its box.
    const int afterName = nameX + std::min(nameWidth(), nameLabel->width()) + 6;
    sexImg->setGeometry(afterName, 17, 16, 16);
    ageLabel->setGeometry(afterName + 20, 14, 30, 22);
    levelLable->setGeometry(afterName + 52, 17, 28, 16);
    carImg->setGeometry(afterName + 84, 16, 18, 18);
    starLabel->setGeometry(w - 130, 42, 64, 18);
    contentLabel->setGeometry(76, 42, w - 210, 20);
    distanceLabel->setGeometry(w - 150, 70, 136, 20);
    // In a person row the distance starts under the name and reads from the left; the labels below
    // belong to route rows.
    if (personRow_) {
        distanceLabel->setGeometry(76, 70, w - 90, 20);
        distanceLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return;
    }
    dateLabel->setGeometry(14, 76, 50, 22);
    timeLabel->setGeometry(66, 76, 60, 22);
    startMark_->setGeometry(14, 103, 18, 18);
    startingLabel->setGeometry(38, 102, w - 52, 20);
    endMark_->setGeometry(14, 125, 18, 18);
    destinationLabel->setGeometry(38, 124, w - 52, 20);
    messageLabel->setGeometry(14, 146, w - 28, 18);
}

void HomeTableViewCell::complate(const KuvoCurrentRoute& route, const QDateTime& now) {
    using namespace kuvo::home;
    ImageLoader::shared().setImage(carImage, QUrl(route.car_brand_img.toString()),
                                   picture("car_logo.png", 44));
    ImageLoader::shared().setImage(photoImg, QUrl(route.thumb_avatar_img.toString()),
                                   picture("photo_icon_small.png", 52));
    nameLabel->setText(route.nick_name.toString());
    ageLabel->setText(route.age.toString());
    levelLable->setText(levelText(route.level));
    const QString gender = route.gender.toString();
    if (gender == QLatin1String("male"))
        sexImg->setPixmap(picture("sex_male.png", 16));
    else if (gender == QLatin1String("female"))
        sexImg->setPixmap(picture("sex_female.png", 16));
    const bool identity = platform::int64Value(route.user_authenticated) == 1;
    identityBadge_ = identity;
    // The badge's 18 plus a gap of 4 before the name; without the badge the name moves left into
    // its place.
    xLength = identity ? 22 : 0;
    carBadge_ = platform::int64Value(route.car_authenticated) == 1;
    distanceLabel->setText(distanceText(route.dis));
    dateLabel->setText(dayText(route.start_time, now));
    timeLabel->setText(timeText(route.start_time));
    const QString signature = route.signature.toString();
    contentLabel->setText(signature.isEmpty() ? localized("signature") : signature);
    starLabel->setText(starText(route.star));
    if (!isPersonRow(route)) {
        destinationLabel->setText(route.to_addr.toString());
        startingLabel->setText(route.from_addr.toString());
    }
    const QString message = route.message.toString();
    messageLabel->setText(message.isEmpty() ? QStringLiteral("无") : message);
    // Comes after the name and both badge flags are set, since the places of the marks follow from
    // them.
    layoutParts();
    update();
}
