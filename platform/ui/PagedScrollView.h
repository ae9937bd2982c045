#pragma once

#include "Controls.h"

#include <QColor>
#include <QWidget>

namespace platform {

// A horizontally paged scroll view: the content moves sideways under the finger and settles
// on a page of the view's own width when the finger lifts. No scroll indicator. Controls in
// the content (a button over a page) still take their taps; a drag that starts on one
// moves the pages instead and taps nothing.
class PagedScrollView : public ScrollView {
    Q_OBJECT
public:
    explicit PagedScrollView(QWidget* parent = nullptr);

    // The page the content offset stands on, truncated (0 with no width).
    int currentPage() const;
    int pageCount() const;
    // Moves to the page (clamped to the content), telling the delegate.
    void scrollToPage(int page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);
    void settleOnPage();
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressPos_;
    int pressOffset_ = 0;
};

// A row of page dots showing which page is current. It takes no touches.
class PageControl : public QWidget {
    Q_OBJECT
public:
    explicit PageControl(QWidget* parent = nullptr);

    void setNumberOfPages(int pages);
    int numberOfPages() const { return pages_; }
    // Clamped to the pages there are.
    void setCurrentPage(int page);
    int currentPage() const { return current_; }
    void setPageIndicatorTintColor(const QColor& color);
    void setCurrentPageIndicatorTintColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int pages_ = 0;
    int current_ = 0;
    QColor tint_ = QColor(255, 255, 255, 110);
    QColor currentTint_ = Qt::white;
};

} // namespace platform
