#include "KuvoMessageCell.h"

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

constexpr int kIconSide = 36;
constexpr int kTextLeft = 55;
constexpr int kBadgeSide = 18;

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
    lastMessage = makeLabel(this, "lastMessage", 13, rgb(151, 151, 151));
    timeLab = makeLabel(this, "timeLab", 11, rgb(151, 151, 151));
    timeLab->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    stateLab = makeLabel(this, "stateLab", 11, rgb(151, 151, 151));
    stateLab->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    badgeView = new QWidget(this);
    badgeView->setObjectName("badgeView");
    badgeView->setAttribute(Qt::WA_StyledBackground);
    badgeView->setStyleSheet(QStringLiteral("#badgeView { background: rgb(255, 59, 48); "
                                            "border-radius: %1px; }")
                                 .arg(kBadgeSide / 2));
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
        return;
    }
    messageNum->setText(QString::asprintf("%lld", count));
    // Wide enough for any count: the badge grows to the left.
    const int width =
        std::max(kBadgeSide, messageNum->fontMetrics().horizontalAdvance(messageNum->text()) + 10);
    badgeView->setGeometry(this->width() - 10 - width, 24, width, kBadgeSide);
    messageNum->setGeometry(0, 0, width, kBadgeSide);
    badgeView->show();
}

void KuvoMessageCell::resizeEvent(QResizeEvent* event) {
    TableViewCell::resizeEvent(event);
    const int w = width();
    const int h = height();
    iconImageView->setGeometry(10, (h - kIconSide) / 2, kIconSide, kIconSide);
    // The icon's picture clipped to its rounded corners.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, kIconSide, kIconSide), 7, 7);
    iconImageView->setMask(QRegion(path.toFillPolygon().toPolygon()));
    userNameLab->setGeometry(kTextLeft, 3, w - kTextLeft - 95, 20);
    timeLab->setGeometry(w - 90, 4, 80, 16);
    lastMessage->setGeometry(kTextLeft, 23, w - kTextLeft - 45, 18);
    stateLab->setGeometry(w - 90, 24, 50, 16);
    if (!badgeView->isHidden())
        setUnreadCount(messageNum->text().toLongLong());
}

void KuvoMessageCell::paintEvent(QPaintEvent* event) {
    TableViewCell::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(55, height() - 0.1, width() - 5 - 55, 0.1), rgb(200, 200, 200, 0.7));
}
