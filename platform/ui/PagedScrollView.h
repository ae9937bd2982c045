#pragma once

#include "Controls.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <functional>

namespace platform {

// A horizontally paged scroll view: the content moves sideways under the finger and settles
// on a page of the view's own width when the finger lifts. No scroll indicator. Controls in
// the content (a button over a page) still take their taps; a drag that starts on one
// moves the pages instead and taps nothing. After a swipe the content glides to its page
// (at once in tests) and the delegate hears the end of deceleration once, at rest.
class PagedScrollView : public ScrollView {
    Q_OBJECT
public:
    explicit PagedScrollView(QWidget* parent = nullptr);

    // The page the content offset stands on, truncated (0 with no width).
    int currentPage() const;
    int pageCount() const;
    // Moves to the page (clamped to the content), telling the delegate.
    void scrollToPage(int page);
    // Scrolls so that the rectangle (content coordinates) is in view, gliding when animated.
    // The end of deceleration is not reported: nothing decelerates.
    void scrollRectToVisible(const QRect& rect, bool animated);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);
    void settleOnPage();
    void glideTo(int x, std::function<void()> atRest);
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressPos_;
    int pressOffset_ = 0;
};

// A row of page dots showing which page is current. It takes no touches unless told to;
// then a tap on the right half moves one page on, on the left half one page back, and
// onValueChanged hears the new page (not a page set from code). The dots are tinted circles,
// or two images: one for the current page, one for the others.
class PageControl : public QWidget {
    Q_OBJECT
public:
    explicit PageControl(QWidget* parent = nullptr);

    void setTakesTaps(bool takes);
    bool takesTaps() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }
    void setDotImages(const QPixmap& current, const QPixmap& other);
    std::function<void(int page)> onValueChanged;

    void setNumberOfPages(int pages);
    int numberOfPages() const { return pages_; }
    // Clamped to the pages there are.
    void setCurrentPage(int page);
    int currentPage() const { return current_; }
    void setPageIndicatorTintColor(const QColor& color);
    void setCurrentPageIndicatorTintColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap currentImage_;
    QPixmap otherImage_;
    int pages_ = 0;
    int current_ = 0;
    QColor tint_ = QColor(255, 255, 255, 110);
    QColor currentTint_ = Qt::white;
};

} // namespace platform
