#include "ImageView.h"
#include "PagedScrollView.h"
#include "Style.h"
#include "UiTestSupport.h"

#include <QPainter>
#include <QScrollBar>
#include <QTest>

using namespace platform;

namespace {

struct ScrollRecorder : ScrollViewDelegate {
    void scrollViewDidScroll(ScrollView* view) override { offsets << view->contentOffset().x(); }
    void scrollViewDidEndDecelerating(ScrollView* view) override {
        rests << view->contentOffset().x();
    }
    QList<int> offsets;
    QList<int> rests; // the offsets at each end of deceleration
};

} // namespace

class PagedViews : public UiTest {
protected:
    // Three pages of 390 points under a screen, each covered by a button that counts taps.
    PagedScrollView* threePages() {
        root = screen("pages");
        window->setRootViewController(root);
        auto* pages = new PagedScrollView(root->view());
        pages->setGeometry(0, 0, 390, 208);
        pages->setContentSize(QSize(3 * 390, 208));
        pages->setDelegate(&recorder);
        for (int i = 0; i < 3; ++i) {
            auto* button = new Button(pages->contentView());
            button->setGeometry(390 * i, 0, 390, 208);
            button->setObjectName(QStringLiteral("page%1").arg(i));
            button->show();
            QObject::connect(button, &QAbstractButton::clicked, button, [this, i] { taps << i; });
        }
        pages->show();
        driver->settle();
        return pages;
    }
    void swipe(PagedScrollView* pages, int fromX, int toX) {
        QWindow* handle = window->windowHandle();
        const QPoint origin = pages->mapTo(window.get(), QPoint(0, 100));
        QTest::mousePress(handle, Qt::LeftButton, {}, origin + QPoint(fromX, 0));
        for (int i = 1; i <= 8; ++i)
            QTest::mouseMove(handle, origin + QPoint(fromX + (toX - fromX) * i / 8, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, origin + QPoint(toX, 0));
        driver->settle();
    }

    std::shared_ptr<Recorder> root;
    ScrollRecorder recorder;
    QList<int> taps;
};

TEST_F(PagedViews, ASwipeSettlesOnAWholePageAndTapsNothing) {
    PagedScrollView* pages = threePages();
    EXPECT_EQ(pages->pageCount(), 3);
    EXPECT_EQ(pages->currentPage(), 0);
    EXPECT_FALSE(pages->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(pages->verticalScrollBar()->isVisible());

    struct Case {
        int from, to;
        int page;
    } cases[] = {
        {300, 100, 1},               // past half a page: the next page
        {300, 250, 1},               // a short pull: back where it was
        {350, 20, 2},                // the next one
        {350, 10, 2},                // no page after the last
        {20, 370, 1},                // back again
        {10, 380, 0},  {10, 380, 0}, // none before the first
    };
    for (const Case& c : cases) {
        swipe(pages, c.from, c.to);
        EXPECT_EQ(pages->currentPage(), c.page) << c.from << "->" << c.to;
        EXPECT_EQ(pages->contentOffset(), QPoint(390 * c.page, 0));
    }
    EXPECT_TRUE(taps.isEmpty());
    EXPECT_FALSE(recorder.offsets.isEmpty());

    // A tap is the page button's.
    pages->scrollToPage(1);
    ASSERT_TRUE(driver->tap("page1"));
    EXPECT_EQ(taps, QList<int>{1});
}

TEST_F(PagedViews, TheOffsetIsReadAndSetAndToldToTheDelegate) {
    PagedScrollView* pages = threePages();
    pages->setContentOffset(QPoint(780, 0));
    EXPECT_EQ(pages->contentOffset(), QPoint(780, 0));
    EXPECT_EQ(pages->currentPage(), 2);
    ASSERT_FALSE(recorder.offsets.isEmpty());
    EXPECT_EQ(recorder.offsets.last(), 780);
    pages->scrollToPage(9);
    EXPECT_EQ(pages->currentPage(), 2);
    pages->scrollToPage(-1);
    EXPECT_EQ(pages->contentOffset(), QPoint(0, 0));
}

// The end of deceleration comes once per swipe, when the content rests on its page, never
// while the finger still holds it; an animated scroll to a rectangle reports none.
TEST_F(PagedViews, TheEndOfDecelerationComesOnceAtRest) {
    PagedScrollView* pages = threePages();
    QWindow* handle = window->windowHandle();
    const QPoint origin = pages->mapTo(window.get(), QPoint(0, 100));
    QTest::mousePress(handle, Qt::LeftButton, {}, origin + QPoint(350, 0));
    for (int i = 1; i <= 8; ++i)
        QTest::mouseMove(handle, origin + QPoint(350 - 300 * i / 8, 0));
    EXPECT_EQ(pages->contentOffset().x(), 300); // held past half a page
    EXPECT_TRUE(recorder.rests.isEmpty());
    QTest::mouseRelease(handle, Qt::LeftButton, {}, origin + QPoint(50, 0));
    driver->settle();
    EXPECT_EQ(recorder.rests, QList<int>{390});

    swipe(pages, 300, 250); // a short pull glides back, and still comes to rest once
    EXPECT_EQ(recorder.rests, (QList<int>{390, 390}));

    struct Case {
        QRect rect;
        int x;
    } cases[] = {
        {QRect(780, 0, 390, 208), 780}, // a page to the right
        {QRect(0, 0, 390, 208), 0},     // back to the first
        {QRect(100, 0, 50, 50), 0},     // already in view: stays
        {QRect(700, 0, 100, 50), 410},  // its right edge at the right edge of the view
    };
    for (const Case& c : cases) {
        pages->scrollRectToVisible(c.rect, true);
        driver->settle();
        EXPECT_EQ(pages->contentOffset().x(), c.x) << c.rect.x();
    }
    EXPECT_EQ(recorder.rests.size(), 2);
}

TEST_F(PagedViews, APageControlThatTakesTapsMovesOnePageAndDrawsItsImages) {
    auto root = screen("dots");
    window->setRootViewController(root);
    auto* dots = new PageControl(root->view());
    dots->setGeometry(0, 100, 390, 20);
    QPixmap red(8, 8), blue(8, 8);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    dots->setDotImages(red, blue);
    dots->setNumberOfPages(3);
    dots->setTakesTaps(true);
    dots->show();
    QList<int> changes;
    dots->onValueChanged = [&](int page) { changes << page; };

    struct Case {
        int x;
        int page;
    } cases[] = {{300, 1}, {300, 2}, {300, 2}, {50, 1}, {50, 0}, {50, 0}};
    for (const Case& c : cases) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          dots->mapTo(window.get(), QPoint(c.x, 10)));
        EXPECT_EQ(dots->currentPage(), c.page) << c.x;
    }
    EXPECT_EQ(changes, (QList<int>{1, 2, 1, 0})); // only real changes, by taps
    dots->setCurrentPage(2);
    EXPECT_EQ(changes.size(), 4);

    // Three dots of 8 with gaps of 9 centred: the current one red, the others blue.
    const QImage image = dots->grab().toImage();
    const int left = (390 - (3 * 8 + 2 * 9)) / 2;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(image.pixelColor(left + i * 17 + 4, 10),
                  i == 2 ? QColor(Qt::red) : QColor(Qt::blue))
            << i;
}

TEST_F(PagedViews, APageControlShowsItsPageAndTakesNoTouches) {
    auto root = screen("dots");
    window->setRootViewController(root);
    QWidget* view = root->view();
    auto* behind = new Button(view);
    behind->setGeometry(0, 0, 390, 40);
    int pressed = 0;
    QObject::connect(behind, &QAbstractButton::clicked, behind, [&] { ++pressed; });
    auto* dots = new PageControl(view);
    dots->setGeometry(0, 0, 390, 40);
    setBackgroundColor(view, QColor(60, 60, 60));
    behind->show();
    dots->show();

    dots->setNumberOfPages(4);
    dots->setCurrentPage(2);
    EXPECT_EQ(dots->currentPage(), 2);
    dots->setCurrentPage(7);
    EXPECT_EQ(dots->currentPage(), 3);
    dots->setNumberOfPages(2);
    EXPECT_EQ(dots->currentPage(), 1);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(195, 20));
    EXPECT_EQ(pressed, 1);

    // The current dot is the bright one: the second of two, right of the centre.
    const QImage image = dots->grab().toImage();
    const auto brightest = [&](int fromX, int toX) {
        int best = 0;
        for (int x = fromX; x < toX; ++x)
            best = std::max(best, qGray(image.pixel(x * image.width() / 390, image.height() / 2)));
        return best;
    };
    EXPECT_GT(brightest(195, 215), brightest(175, 195) + 40);
}

TEST_F(PagedViews, ImageViewsFillOrFitTheirFrameInsideRoundedCorners) {
    QPixmap wide(200, 100);
    wide.fill(QColor(255, 0, 0));
    struct Case {
        ImageView::ContentMode mode;
        QRectF rect;
        bool redAtTop; // fit leaves bands above and below
    } cases[] = {
        {ImageView::ContentMode::AspectFill, QRectF(-50, 0, 200, 100), true},
        {ImageView::ContentMode::AspectFit, QRectF(0, 25, 100, 50), false},
        {ImageView::ContentMode::ScaleToFill, QRectF(0, 0, 100, 100), true},
    };
    for (const Case& c : cases) {
        ImageView view(nullptr, c.mode);
        view.resize(100, 100);
        view.setPixmap(wide);
        EXPECT_EQ(view.imageRect(wide.size()), c.rect);
        const QImage shown = view.grab().toImage();
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, 2) == QColor(255, 0, 0), c.redAtTop);
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(255, 0, 0));
    }

    // Rounded corners: the corner stays clear, the middle of an edge is painted.
    ImageView round(nullptr, ImageView::ContentMode::AspectFill);
    round.setAttribute(Qt::WA_TranslucentBackground);
    round.resize(100, 100);
    round.setCornerRadius(20);
    round.setPixmap(wide);
    QImage canvas(100, 100, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    round.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(canvas.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(canvas.pixelColor(50, 1), QColor(255, 0, 0));
}
