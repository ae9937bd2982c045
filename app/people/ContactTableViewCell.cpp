/*
 * Lays out a contact row with a round avatar on the left and the name beside it. The constructor
 * creates both children, fill puts in one person's data, and resizeEvent places them, so their
 * positions follow the row's actual size.
 */
#include "ContactTableViewCell.h"

#include "ImageLoader.h"
#include "ImageView.h"
#include "Style.h"

#include <QUrl>

using namespace platform;

namespace {

constexpr int kAvatarSide = 40;
constexpr int kAvatarLeft = 15;
constexpr int kNameLeft = kAvatarLeft + kAvatarSide + 12;

// The placeholder, scaled once to the avatar's size.
const QPixmap& placeholder() {
    // Made on the first call and not at program start, because a QPixmap needs the running GUI
    // application.
    static const QPixmap drawn =
        Images::named("photo_icon_small.png")
            .scaled(kAvatarSide, kAvatarSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return drawn;
}

} // namespace

ContactTableViewCell::ContactTableViewCell(QWidget* parent)
    : TableViewCell(QLatin1String(kIdentifier), parent) {
    photoImg = new ImageView(this);
    photoImg->setObjectName("photoImg");
    // Half the side turns the square into a circle.
    photoImg->setCornerRadius(kAvatarSide / 2.0);
    photoImg->setPixmap(placeholder());
    contactName = makeLabel(this, QString(), Fonts::system(16), QColor(51, 51, 51),
                            Qt::AlignLeft | Qt::AlignVCenter);
    contactName->setObjectName("contactName");
}

void ContactTableViewCell::fill(const QVariant& nickName, const QVariant& avatarAddress) {
    contactName->setText(nickName.toString());
    ImageLoader::shared().setImage(photoImg, QUrl(avatarAddress.toString()), placeholder());
}

void ContactTableViewCell::resizeEvent(QResizeEvent* event) {
    TableViewCell::resizeEvent(event);
    // Centred vertically in whole pixels: a height of 55 gives a top of 7.
    photoImg->setGeometry(kAvatarLeft, (height() - kAvatarSide) / 2, kAvatarSide, kAvatarSide);
    // The name starts at 67 (15 + 40 + 12) and stops 30 short of the right edge.
    contactName->setGeometry(kNameLeft, 0, width() - kNameLeft - 30, height());
}
