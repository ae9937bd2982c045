#include "AppImages.h"

#include "Style.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>
#include <gtest/gtest.h>
#include <vector>

using platform::Images;

namespace {

struct Shipped {
    const char* name; // as the screens ask for it
    QSize size;       // points, one to a pixel
};

// Every picture the screens use, with its size.
const std::vector<Shipped> kShipped = {
    {"tab_info", {30, 30}},
    {"tab_info_on", {30, 30}},
    {"tab_contacts", {30, 30}},
    {"tab_contacts_on", {30, 30}},
    {"tab_home", {30, 30}},
    {"tab_home_on", {30, 30}},
    {"tab_community", {30, 30}},
    {"tab_community_on", {30, 30}},
    {"tab_personal", {30, 30}},
    {"tab_personal_on", {30, 30}},
    {"tab_badge", {16, 17}},
    {"nav.png", {390, 64}},
    {"shadow.png", {390, 10}},
    {"tip_bad_network.png", {98, 159}},
    {"tip_no_info.png", {98, 159}},
    {"btn_bound.png", {100, 30}},
    {"btn_bound_touch.png", {100, 30}},
    {"photo_icon_big", {160, 160}},
    {"car_logo1.png", {120, 80}},
    {"car_logo4.png", {120, 80}},
    {"line_select_on.png", {20, 20}},
    {"line_select_off.png", {20, 20}},
    {"start_bg", {390, 844}},
    {"start_logo", {180, 180}},
    {"login_bg", {390, 844}},
    // The home list's cells.
    {"car_logo.png", {44, 44}},
    {"photo_icon_small.png", {52, 52}},
    {"sex_male.png", {16, 16}},
    {"sex_female.png", {16, 16}},
    {"personal_auth.png", {18, 18}},
    {"car_auth.png", {18, 18}},
    {"startPoint", {30, 40}},
    {"endPoint", {30, 40}},
    // The profile's album.
    {"add_pic", {70, 70}},
    {"add_pic_touch", {70, 70}},
    {"defaultImg.png", {80, 80}},
    {"defaultImg@2x", {160, 160}},
    // The booking chat's bar buttons (drawn on the bar's colour) and navigation icons.
    {"roundBtn_refuse.png", {80, 80}},
    {"roundBtn_refuse_touch.png", {80, 80}},
    {"roundBtn_agree.png", {80, 80}},
    {"roundBtn_agree_touch.png", {80, 80}},
    {"roundBtn_black.png", {80, 80}},
    {"roundBtn_black_touch.png", {80, 80}},
    {"nav_arrow_left", {44, 44}},
    {"nav_person", {44, 44}},
    // The Messages tab's rows of the two system conversations.
    {"kuvo_icon", {44, 44}},
    {"kuvo_system", {44, 44}},
    // The Contacts tab's kind tabs: each tab's look beside the chosen one, and chosen.
    {"tab_left_th_1", {120, 30}},
    {"tab_left_th_2", {120, 30}},
    {"tab_middle_th_1", {120, 30}},
    {"tab_middle_th_2", {120, 30}},
    {"tab_right_th_1", {120, 30}},
    {"tab_right_th_2", {120, 30}},
    {"tab_left_th_on", {120, 30}},
    {"tab_middle_th_on", {120, 30}},
    {"tab_right_th_on", {120, 30}},
};

// Pictures drawn for the bar's colour, shown on it in the sheets.
bool onBar(const char* name) {
    const QString s = QString::fromLatin1(name);
    return (s.startsWith("tab_") && s != "tab_badge" && !s.contains("_th_")) ||
           s.startsWith("nav_") || s.startsWith("roundBtn_");
}

QString stem(const char* name) {
    QString s = QString::fromLatin1(name);
    return s.endsWith(".png") ? s.chopped(4) : s;
}

QString screenshotDir() {
    const QString folder = QStringLiteral(KUVO_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return folder;
}

} // namespace

TEST(AppImages, LinkingTheLibraryBringsThePicturesAlong) {
    EXPECT_TRUE(QFile::exists(":/images/tab_home.svg"));
}

TEST(AppImages, EveryPictureTheScreensUseIsShippedAtItsSize) {
    QStringList expected;
    for (const Shipped& s : kShipped) {
        SCOPED_TRACE(s.name);
        expected << stem(s.name);
        const QPixmap pixmap = Images::named(s.name);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), s.size);
        // The other spelling of the name finds the same picture.
        const QString other =
            QString::fromLatin1(s.name).endsWith(".png") ? stem(s.name) : stem(s.name) + ".png";
        EXPECT_EQ(Images::named(other).size(), s.size);
    }
    expected.sort();
    EXPECT_EQ(app::shippedImageNames(), expected);
}

// The user page's picture for an empty album ships as a photo, found by its full name.
TEST(AppImages, TheDefaultPhotoIsABitmapOfTwiceTheStripsSize) {
    const QPixmap photo = Images::named("default_photo@2x.jpg");
    EXPECT_EQ(photo.size(), QSize(780, 416));
}

TEST(AppImages, KeyColoursMatchTheBars) {
    const QColor bar(129, 216, 208);
    const QColor selected(29, 150, 140);
    EXPECT_EQ(Images::named("nav.png").toImage().pixelColor(5, 40), bar);
    // The selected icons are filled with the selected label's colour.
    EXPECT_EQ(Images::named("tab_info_on").toImage().pixelColor(6, 10), selected);
    EXPECT_EQ(Images::named("tab_personal_on").toImage().pixelColor(15, 10), selected);
    EXPECT_EQ(Images::named("line_select_on.png").toImage().pixelColor(3, 10), selected);
    // Normal icons are white lines on a clear ground.
    const QImage home = Images::named("tab_home").toImage();
    EXPECT_EQ(home.pixelColor(0, 0).alpha(), 0);
    const QColor rim = home.pixelColor(4, 15);
    EXPECT_GT(rim.alpha(), 200);
    EXPECT_EQ(rim.red(), 255);
    EXPECT_EQ(rim.blue(), 255);
    // The shadow darkens towards its lower edge and is clear at the top.
    const QImage shadow = Images::named("shadow.png").toImage();
    EXPECT_LE(shadow.pixelColor(100, 0).alpha(), 2);
    EXPECT_GT(shadow.pixelColor(100, 9).alpha(), 25);
    EXPECT_LT(shadow.pixelColor(100, 9).alpha(), 45);
}

// The full-screen pictures are drawn straight into the window as backdrops: exactly as their
// image views show them.
TEST(AppImages, FullScreenBackdropsLookAsTheirImageViews) {
    for (const char* name : {"start_bg", "login_bg"}) {
        SCOPED_TRACE(name);
        const auto shown = [&](bool backdrop) {
            QWidget root;
            root.resize(390, 844);
            platform::setBackgroundColor(&root, QColor(129, 216, 208));
            const QRect frame(0, 0, 390, 844);
            if (backdrop)
                platform::makeBackdropView(&root, name, frame);
            else
                platform::makeImageView(&root, name, frame);
            return root.grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        const QImage expected = shown(false);
        const QImage backdrop = shown(true);
        ASSERT_EQ(backdrop.size(), expected.size());
        EXPECT_TRUE(backdrop == expected);
    }
}

// One sheet with every picture, to be looked at: icons meant for the bar on its colour,
// the rest on a light ground; the full-screen ones at half size.
TEST(AppImages, ContactSheet) {
    const int width = 900;
    QImage sheet(width, 1600, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(250, 250, 250));
    QPainter p(&sheet);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.setFont(platform::Fonts::system(11));
    int x = 16, y = 16, rowHeight = 0;
    for (const Shipped& s : kShipped) {
        const QPixmap pixmap = Images::named(s.name);
        const bool full = s.size.height() > 400;
        const QSize shown = full ? s.size / 2 : s.size;
        const QSize cell(std::max(shown.width() + 16, 110), shown.height() + 34);
        if (x + cell.width() > width) {
            x = 16;
            y += rowHeight + 12;
            rowHeight = 0;
        }
        p.fillRect(QRect(QPoint(x, y), cell),
                   onBar(s.name) ? QColor(129, 216, 208) : QColor(236, 238, 240));
        p.drawPixmap(QRect(QPoint(x + (cell.width() - shown.width()) / 2, y + 8), shown), pixmap);
        p.setPen(QColor(60, 60, 60));
        p.drawText(QRect(x, y + cell.height() - 20, cell.width(), 18), Qt::AlignCenter,
                   QString::fromLatin1(s.name));
        x += cell.width() + 12;
        rowHeight = std::max(rowHeight, cell.height());
        pixmap.save(screenshotDir() + "/assets-" + stem(s.name) + ".png");
    }
    p.end();
    const QImage used = sheet.copy(0, 0, width, std::min(sheet.height(), y + rowHeight + 16));
    EXPECT_TRUE(used.save(screenshotDir() + "/assets-sheet.png"));
}

// The small pictures again, drawn three times larger, to judge their lines.
TEST(AppImages, ZoomedContactSheet) {
    const int scale = 3, width = 1200;
    QImage sheet(width, 2400, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(250, 250, 250));
    QPainter p(&sheet);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    int x = 12, y = 12, rowHeight = 0;
    for (const Shipped& s : kShipped) {
        if (s.size.width() > 200)
            continue;
        QSvgRenderer drawing(":/images/" + stem(s.name) + ".svg");
        ASSERT_TRUE(drawing.isValid()) << s.name;
        const QSize shown = s.size * scale;
        if (x + shown.width() + 12 > width) {
            x = 12;
            y += rowHeight + 12;
            rowHeight = 0;
        }
        const QRect cell(QPoint(x, y), shown + QSize(12, 12));
        p.fillRect(cell, onBar(s.name) ? QColor(129, 216, 208) : QColor(236, 238, 240));
        drawing.render(&p, QRectF(QPointF(x + 6, y + 6), QSizeF(shown)));
        x += cell.width() + 12;
        rowHeight = std::max(rowHeight, cell.height());
    }
    p.end();
    const QImage used = sheet.copy(0, 0, width, std::min(sheet.height(), y + rowHeight + 12));
    EXPECT_TRUE(used.save(screenshotDir() + "/assets-sheet-zoom.png"));
}
