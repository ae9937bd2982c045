#include "ImageView.h"
#include "Style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace platform;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A 24x12 drawing: left half solid red, right half left clear.
const QByteArray kHalfRed = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12"
  viewBox="0 0 48 24"><rect x="0" y="0" width="24" height="24" fill="#ff0000"/></svg>)";

} // namespace

TEST(Images, ADrawingIsRenderedAtItsDeclaredSizeWhenNoPngIsThere) {
    QTemporaryDir dir;
    write(dir.filePath("probe_svg.svg"), kHalfRed);
    Images::addSearchPath(dir.path());

    for (const QString& name : {QStringLiteral("probe_svg"), QStringLiteral("probe_svg.png")}) {
        SCOPED_TRACE(name.toStdString());
        const QPixmap pixmap = Images::named(name);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(24, 12));
        const QImage image = pixmap.toImage();
        EXPECT_EQ(image.pixelColor(3, 6), QColor(255, 0, 0));
        EXPECT_EQ(image.pixelColor(20, 6).alpha(), 0);
    }
    // Only PNG names and bare names fall back to a drawing.
    EXPECT_TRUE(Images::named("probe_svg.jpg").isNull());
    EXPECT_TRUE(Images::named("probe_missing").isNull());
}

TEST(Images, APngWinsOverADrawingOfTheSameName) {
    QTemporaryDir dir;
    write(dir.filePath("probe_both.svg"), kHalfRed);
    QImage png(5, 7, QImage::Format_ARGB32);
    png.fill(QColor(0, 0, 255));
    ASSERT_TRUE(png.save(dir.filePath("probe_both.png")));
    Images::addSearchPath(dir.path());

    const QPixmap pixmap = Images::named("probe_both");
    EXPECT_EQ(pixmap.size(), QSize(5, 7));
    EXPECT_EQ(pixmap.toImage().pixelColor(2, 2), QColor(0, 0, 255));
}

TEST(Images, AnUnreadableDrawingGivesANullImage) {
    QTemporaryDir dir;
    write(dir.filePath("probe_broken.svg"), "<svg this is not");
    Images::addSearchPath(dir.path());
    EXPECT_TRUE(Images::named("probe_broken").isNull());
}

// A backdrop draws its picture straight into the window at each paint instead of keeping a
// copy: the screen must look exactly as with the image view, for a drawing (gradient, shapes
// at fractional places, translucent fills) and for a bitmap, over a coloured ground.
TEST(ImageViews, ABackdropLooksExactlyLikeTheImageViewOfItsPicture) {
    QTemporaryDir dir;
    write(dir.filePath("probe_backdrop.svg"), R"svg(<svg xmlns="http://www.w3.org/2000/svg"
      width="60" height="90" viewBox="0 0 60 90"><defs><linearGradient id="g" x1="0" y1="0"
      x2="0" y2="1"><stop offset="0" stop-color="#81D8D0"/><stop offset="0.6"
      stop-color="#F2FBFA"/></linearGradient></defs><rect width="60" height="90" fill="url(#g)"/>
      <circle cx="40.5" cy="20.3" r="11.7" fill="#FFFFFF" opacity="0.35"/>
      <path d="M3 70q20-14 51 2" stroke="#41557D" stroke-width="2.5" fill="none"
      stroke-dasharray="7 5"/><rect x="7.5" y="33.2" width="19" height="9.4" rx="3"
      fill="#5FC4BA" opacity="0.55"/></svg>)svg");
    QImage png(60, 90, QImage::Format_ARGB32);
    png.fill(QColor(20, 120, 200, 140)); // translucent: the ground shows through
    {
        QPainter p(&png);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(250, 200, 0));
        p.drawEllipse(QRectF(10.5, 20.5, 33, 41));
    }
    ASSERT_TRUE(png.save(dir.filePath("probe_bitmap.png")));
    Images::addSearchPath(dir.path());

    const auto screen = [](const char* picture, bool backdrop) {
        QWidget root;
        root.resize(60, 90);
        setBackgroundColor(&root, QColor(29, 150, 140));
        const QRect frame(0, 0, 60, 90);
        QWidget* view = backdrop ? makeBackdropView(&root, picture, frame)
                                 : makeImageView(&root, picture, frame);
        EXPECT_EQ(view->geometry(), frame);
        return root.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    };
    for (const char* picture : {"probe_backdrop", "probe_bitmap"}) {
        SCOPED_TRACE(picture);
        const QImage expected = screen(picture, false);
        const QImage shown = screen(picture, true);
        ASSERT_EQ(shown.size(), expected.size());
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                differing += shown.pixel(x, y) != expected.pixel(x, y);
        EXPECT_EQ(differing, 0);
        // The picture is there, not only the ground.
        EXPECT_NE(shown.pixelColor(30, 80), QColor(29, 150, 140));
    }
}

// While the first screen is built it asks for fonts it does not draw in its first frame
// (the progress overlay's bold face, the size a label has before it is given its own font),
// and loading one (its file, its fallbacks, its shaping tables) costs about as much as
// drawing the whole frame. The shared fonts hold their engines only once that frame is
// drawn and the event loop has nothing else to do; then every one of them does. (Its own
// process: the early font thread starts once in a program.)
TEST(FontsOfTheFirstFrame, KeepTheirEnginesOnlyOnceTheFrameIsDrawn) {
    Fonts::loadConfigurationEarly();
    Fonts::applyDefault();
    // The installed fonts listed, from which on a font could hold its engines at once.
    QElapsedTimer waited;
    waited.start();
    while (Fonts::loadingEarly() && waited.elapsed() < 30000)
        QThread::msleep(2);
    ASSERT_FALSE(Fonts::loadingEarly());

    struct Size {
        int points;
        bool bold;
    };
    const Size drawn{19, false}, notDrawn{27, true};
    Fonts::system(notDrawn.points, notDrawn.bold);
    QLabel label(QStringLiteral("柯沃顺风车"));
    label.setFont(Fonts::system(drawn.points, drawn.bold));
    label.resize(200, 40);
    for (const Size& size : {drawn, notDrawn})
        EXPECT_FALSE(Fonts::holdsEngines(size.points, size.bold)) << size.points;

    const QImage frame = label.grab().toImage();
    EXPECT_FALSE(Fonts::holdsEngines(notDrawn.points, notDrawn.bold));
    bool inked = false;
    for (int y = 0; y < frame.height() && !inked; ++y)
        for (int x = 0; x < frame.width() && !inked; ++x)
            inked = qGray(frame.pixel(x, y)) < 128;
    EXPECT_TRUE(inked);

    waited.restart();
    const auto allHeld = [&] {
        return Fonts::holdsEngines(drawn.points, drawn.bold) &&
               Fonts::holdsEngines(notDrawn.points, notDrawn.bold);
    };
    // An event loop that waits for events, as the application's does: it goes idle between
    // the checks.
    QEventLoop loop;
    QTimer check;
    check.callOnTimeout([&] {
        if (allHeld() || waited.elapsed() > 30000)
            loop.quit();
    });
    check.start(10);
    loop.exec();
    EXPECT_TRUE(allHeld());
}

// Emoji typed into a field are drawn in colour from the emoji font after the CJK one, not
// as boxes in the pen's colour: in the application font and the CJK ones texts use.
TEST(Fonts, EmojiAreDrawnInColourAfterTheCjkFamily) {
    struct Case {
        const char* name;
        QFont font;
    } cases[] = {
        {"system", Fonts::system(24)},
        {"STHeitiSC-Light", Fonts::named("STHeitiSC-Light", 24)},
        {"STHeitiSC-Medium", Fonts::named("STHeitiSC-Medium", 24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList families = c.font.families();
        const auto cjk = families.indexOf("Noto Sans CJK SC");
        ASSERT_GE(cjk, 0);
        EXPECT_EQ(families.indexOf("Noto Color Emoji"), cjk + 1);

        QImage image(96, 48, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(c.font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8("好😀"));
        painter.end();
        int coloured = 0; // pixels far from any grey: the black pen never draws them
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (std::max({p.red(), p.green(), p.blue()}) -
                        std::min({p.red(), p.green(), p.blue()}) >
                    80)
                    ++coloured;
            }
        EXPECT_GT(coloured, 40);
    }
}

// A bubble picture keeps its caps as drawn while its middle stretches; without caps the
// whole picture stretches. A border runs inside the frame.
// The thread that reads the font configuration at start goes on to Qt's font database once
// the default font is set; a widget painted straight after is painted only once that thread
// is done with Qt, so no paint (and no end of the application) runs beside it, and the text
// is drawn in the CJK family all the same.
TEST(Fonts, TheFirstPaintWaitsForTheEarlyFontThread) {
    struct Probe : QLabel {
        bool painted = false;
        bool loadingAtPaint = false;
        void paintEvent(QPaintEvent* event) override {
            painted = true;
            loadingAtPaint = Fonts::loadingEarly();
            QLabel::paintEvent(event);
        }
    } label;
    label.setText(QStringLiteral("柯沃顺风车 Kuvo"));
    label.resize(200, 30);

    Fonts::loadConfigurationEarly();
    Fonts::applyDefault();
    label.setFont(QApplication::font());
    const QImage drawn = label.grab().toImage();

    ASSERT_TRUE(label.painted);
    EXPECT_FALSE(label.loadingAtPaint);
    EXPECT_FALSE(Fonts::loadingEarly());
    EXPECT_EQ(QFontInfo(label.font()).family(), QStringLiteral("Noto Sans CJK SC"));
    bool inked = false;
    for (int y = 0; y < drawn.height() && !inked; ++y)
        for (int x = 0; x < drawn.width() && !inked; ++x)
            inked = qGray(drawn.pixel(x, y)) < 128;
    EXPECT_TRUE(inked);
}

TEST(ImageViews, CapInsetsKeepTheEdgesAndABorderRunsInside) {
    QPixmap bubble(30, 30);
    bubble.fill(Qt::blue);
    {
        QPainter p(&bubble);
        p.fillRect(0, 0, 10, 30, Qt::red);
    }
    ImageView view;
    view.setContentMode(ImageView::ContentMode::ScaleToFill);
    view.resize(100, 60);
    view.setPixmap(bubble);
    auto pixelAt = [&](int x, int y) { return view.grab().toImage().pixelColor(x, y); };
    EXPECT_EQ(pixelAt(15, 30), QColor(Qt::red)); // stretched: the red band grows
    view.setCapInsets(QMargins(10, 10, 10, 10));
    EXPECT_EQ(view.capInsets(), QMargins(10, 10, 10, 10));
    EXPECT_EQ(pixelAt(5, 30), QColor(Qt::red));
    EXPECT_EQ(pixelAt(15, 30), QColor(Qt::blue));
    EXPECT_EQ(pixelAt(95, 55), QColor(Qt::blue));
    // Caps of half the picture each way: the middle pixel stretches, nothing is left empty.
    view.setCapInsets(QMargins(15, 15, 15, 15));
    EXPECT_EQ(pixelAt(50, 30), QColor(Qt::blue));
    EXPECT_EQ(pixelAt(5, 30), QColor(Qt::red));
    view.setBorder(1, QColor(164, 164, 164));
    EXPECT_EQ(pixelAt(50, 0), QColor(164, 164, 164));
    EXPECT_EQ(pixelAt(50, 2), QColor(Qt::blue));
}

// A picture as large as the view shows it (a photo read at the size of its page) is drawn
// pixel for pixel, at whole pixels, in every mode that keeps its size: the middle rows of a
// taller picture in aspect fill, all of it in the others.
TEST(ImageViews, APictureAtItsShownSizeShowsItsOwnPixels) {
    QImage picture(40, 50, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 6, y * 5, (x * y) % 256));
    struct Case {
        const char* name;
        ImageView::ContentMode mode;
        QSize size;
        int top; // the picture's row at the view's top
    };
    for (const Case& c :
         {Case{"aspect fill", ImageView::ContentMode::AspectFill, {40, 30}, 10},
          Case{"aspect fit", ImageView::ContentMode::AspectFit, {40, 50}, 0},
          Case{"scale to fill", ImageView::ContentMode::ScaleToFill, {40, 50}, 0}}) {
        SCOPED_TRACE(c.name);
        ImageView view(nullptr, c.mode);
        view.resize(c.size);
        view.setPixmap(QPixmap::fromImage(picture));
        const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), c.size);
        int differing = 0;
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x)
                differing += shown.pixel(x, y) != picture.pixel(x, y + c.top);
        EXPECT_EQ(differing, 0);
    }
}
