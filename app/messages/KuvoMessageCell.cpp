/*
 * Lays out a conversation row by hand, with fixed offsets from the cell's edges. The constructor
 * only creates and styles the children; resizeEvent gives them their places. Whether the badge is
 * hidden and the digits in its label are the only record of the unread count, and a resize
 * rebuilds the badge from them. The summary's width depends on the badge, so layoutSummary has to
 * run after each change to it.
 */
#include "KuvoMessageCell.h"

#include "Controls.h"
#include "Style.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

using namespace platform;

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, int size, const QColor& color) {
    QLabel* label = platform::makeLabel(
        parent, {}, Fonts::named(QStringLiteral("STHeitiSC-Light"), size), color);
    label->setObjectName(name);
    return label;
}

// The summary: a line too long for it ends in "…" instead of being cut off mid-character.
QLabel* makeSummaryLabel(QWidget* parent) {
    auto* label = new ElidedLabel(parent);
    label->setObjectName(QStringLiteral("lastMessage"));
    label->setFont(Fonts::named(QStringLiteral("STHeitiSC-Light"), 13));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColor(label, rgb(151, 151, 151));
    return label;
}

constexpr int kIconSide = 36;
constexpr int kTextLeft = 55;
constexpr int kBadgeSide = 18;
constexpr int kSummaryGap = 4;

} // namespace

KuvoMessageCell::KuvoMessageCell(QWidget* parent)
    : TableViewCell(QString::fromLatin1(kIdentifier), parent) {
    setClearBackground(true);
    setShowsSeparator(false);
    setSelectionStyle(SelectionStyle::None);

    iconImageView = new QLabel(this);
    iconImageView->setObjectName("iconImageView");
    iconImageView->setScaledContents(true);
    // Clipped to rounded corners of 7 points.
    iconImageView->setStyleSheet(QStringLiteral("border-radius: 7px;"));
    iconImageView->setAttribute(Qt::WA_TranslucentBackground);
    userNameLab = makeLabel(this, "userNameLab", 15, rgb(51, 51, 51));
    lastMessage = makeSummaryLabel(this);
    timeLab = makeLabel(this, "timeLab", 11, rgb(151, 151, 151));
    timeLab->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    stateLab = makeLabel(this, "stateLab", 11, rgb(151, 151, 151));
    stateLab->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    badgeView = new QWidget(this);
    badgeView->setObjectName("badgeView");
    // Has Qt paint the style sheet's background on this bare QWidget.
    badgeView->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the red box off the label inside. A radius of 9, half the badge's
    // height, makes a circle at the smallest width and round ends when it is wider.
    badgeView->setStyleSheet(QStringLiteral("#badgeView { background: rgb(255, 59, 48); "
                                            "border-radius: %1px; }")
                                 .arg(kBadgeSide / 2));
    // A child of the badge, so it moves and hides with it.
    messageNum = new QLabel(badgeView);
    messageNum->setObjectName("messageNum");
    messageNum->setAlignment(Qt::AlignCenter);
    messageNum->setFont(Fonts::system(11, true));
    messageNum->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    badgeView->hide();
}

void KuvoMessageCell::setSummary(const QString& text, const QColor& color) {
    lastMessage->setText(text);
    setTextColor(lastMessage, color);
}

void KuvoMessageCell::setUnreadCount(long long count) {
    if (count <= 0) {
        badgeView->hide();
        // Gives the summary back the room the badge took.
        layoutSummary();
        return;
    }
    messageNum->setText(QString::asprintf("%lld", count));
    // Wide enough for any count: the badge grows to the left.
    const int width =
        std::max(kBadgeSide, messageNum->fontMetrics().horizontalAdvance(messageNum->text()) + 10);
    // The right edge stays 10 points from the cell's: in a cell 320 wide, a badge of 40 starts at
    // 270. The local width hides the method of that name, hence this->.
    badgeView->setGeometry(this->width() - 10 - width, 24, width, kBadgeSide);
    messageNum->setGeometry(0, 0, width, kBadgeSide);
    badgeView->show();
    layoutSummary();
}

void KuvoMessageCell::layoutSummary() {
    // The summary ends before the badge, however wide its count makes it.
    int right = width() - 45;
    // isHidden rather than isVisible: a shown badge counts even while the cell itself is not on
    // screen yet. In a cell 320 wide the limit is 275, and a badge starting at 270 lowers it to
    // 266.
    if (!badgeView->isHidden())
        right = std::min(right, badgeView->x() - kSummaryGap);
    // A cell too narrow for any summary gets a width of 0, not a negative one.
    lastMessage->setGeometry(kTextLeft, 23, std::max(0, right - kTextLeft), 18);
}

void KuvoMessageCell::resizeEvent(QResizeEvent* event) {
    TableViewCell::resizeEvent(event);
    const int w = width();
    const int h = height();
    iconImageView->setGeometry(10, (h - kIconSide) / 2, kIconSide, kIconSide);
    // The icon's picture clipped to its rounded corners.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, kIconSide, kIconSide), 7, 7);
    // A mask uses the label's own coordinates, so the path starts at 0, 0 and not at the icon's
    // place in the cell.
    iconImageView->setMask(QRegion(path.toFillPolygon().toPolygon()));
    userNameLab->setGeometry(kTextLeft, 3, w - kTextLeft - 95, 20);
    timeLab->setGeometry(w - 90, 4, 80, 16);
    stateLab->setGeometry(w - 90, 24, 50, 16);
    // The badge is placed from the right edge, so a new width moves it. Its label holds plain
    // digits, which read back as the count.
    if (!badgeView->isHidden())
        setUnreadCount(messageNum->text().toLongLong());
    else
        layoutSummary();
}

void KuvoMessageCell::paintEvent(QPaintEvent* event) {
    TableViewCell::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Antialiasing turns a height of a tenth of a point into a faint hairline. It starts at the
    // text's left edge and stops 5 points short of the right one.
    painter.fillRect(QRectF(55, height() - 0.1, width() - 5 - 55, 0.1), rgb(200, 200, 200, 0.7));
}
