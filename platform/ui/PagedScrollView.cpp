/*
 * Scrolls content sideways in pages as wide as the view, and draws a row of dots that marks the
 * current page. An event filter on the content and the widgets in it sees presses first; past a
 * short distance a press becomes a drag that moves the horizontal scroll bar, and its release goes
 * to settleOnPage, which glides to the nearest page and then tells the scroll delegate.
 * PageControl keeps its own page number within range and reports changes made by a tap.
 */
#include "PagedScrollView.h"

#include "Timing.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

namespace platform {

namespace {
// A move must exceed this: 6 points still count as a tap, 7 as a drag.
constexpr int kDragThreshold = 6;
} // namespace

PagedScrollView::PagedScrollView(QWidget* parent) : ScrollView(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    watch(contentView());
}

// Every widget put into the content passes its presses by here first, so a drag that
// starts on a page's button moves the pages.
void PagedScrollView::watch(QObject* object) {
    // A widget added later sends ChildAdded to a parent already watched, and eventFilter brings it
    // here too. Installing the filter again on the same object does not double it.
    object->installEventFilter(this);
    for (QObject* child : object->children())
        if (child->isWidgetType())
            watch(child);
}

int PagedScrollView::currentPage() const {
    // Rounds down: at width 390, an offset of 389 is still page 0. Without a width there is no
    // page size, hence 0.
    return width() > 0 ? contentOffset().x() / width() : 0;
}

int PagedScrollView::pageCount() const {
    // Rounds up: 1000 points of content at width 390 give 1389 / 390 = 3 pages, the last one
    // partly filled.
    return width() > 0 ? (contentSize().width() + width() - 1) / width() : 0;
}

void PagedScrollView::scrollToPage(int page) {
    const int last = std::max(0, pageCount() - 1);
    setContentOffset(QPoint(std::clamp(page, 0, last) * width(), 0));
}

void PagedScrollView::glideTo(int x, std::function<void()> atRest) {
    QScrollBar* bar = horizontalScrollBar();
    Animation::stop(bar, "value");
    Animation::run(bar, "value", std::clamp(x, bar->minimum(), bar->maximum()),
                   Animation::Transition{QStringLiteral("page"), Animation::Curve::EaseOut, 0.25},
                   std::move(atRest));
}

void PagedScrollView::scrollRectToVisible(const QRect& rect, bool animated) {
    if (width() <= 0)
        return;
    // Moves as little as needed. From offset 0 at width 390, a rect covering 400 to 499 needs 500
    // - 390 = 110; one already in sight leaves x as it is.
    int x = contentOffset().x();
    if (rect.left() < x)
        x = rect.left();
    else if (rect.right() + 1 > x + width())
        x = rect.right() + 1 - width();
    if (animated)
        glideTo(x, {});
    else
        setContentOffset(QPoint(x, 0));
}

void PagedScrollView::settleOnPage() {
    if (width() <= 0)
        return;
    const int last = std::max(0, pageCount() - 1);
    // Adding half a width rounds to the nearest page: at 390, offset 194 gives 389 / 390 = 0 and
    // 195 gives 1.
    const int page = std::clamp((contentOffset().x() + width() / 2) / width(), 0, last);
    QPointer<PagedScrollView> self(this);
    glideTo(page * width(), [self] {
        if (self && self->scrollDelegate())
            self->scrollDelegate()->scrollViewDidEndDecelerating(self);
    });
}

bool PagedScrollView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType())
            watch(child);
        return false;
    }
    const bool ours =
        watched == viewport() ||
        (watched->isWidgetType() && contentView()->isAncestorOf(static_cast<QWidget*>(watched))) ||
        watched == contentView();
    if (!ours)
        return QScrollArea::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        pressed_ = true;
        dragging_ = false;
        // Global positions, because the pressed widget moves with the content during a drag and
        // its local ones would shift with it.
        pressPos_ = e->globalPosition().toPoint();
        pressOffset_ = contentOffset().x();
        // A press on a control is the control's until it becomes a drag.
        return watched == viewport();
    }
    case QEvent::MouseMove: {
        if (!pressed_)
            return false;
        auto* e = static_cast<QMouseEvent*>(event);
        const int dx = e->globalPosition().toPoint().x() - pressPos_.x();
        if (!dragging_ && std::abs(dx) > kDragThreshold) {
            dragging_ = true;
            // The button has had the press but will not get the release, which is consumed below,
            // so it is let up here and does not click.
            if (auto* button = qobject_cast<QAbstractButton*>(watched))
                button->setDown(false);
        }
        if (!dragging_)
            return watched == viewport();
        // Counted from the offset at the press: a finger 100 points to the left gives pressOffset_
        // + 100. The scroll bar keeps the value within its range.
        horizontalScrollBar()->setValue(pressOffset_ - dx);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!pressed_)
            return false;
        pressed_ = false;
        if (!dragging_)
            return watched == viewport();
        dragging_ = false;
        settleOnPage();
        return true;
    }
    default:
        return false;
    }
}

PageControl::PageControl(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PageControl::setTakesTaps(bool takes) {
    setAttribute(Qt::WA_TransparentForMouseEvents, !takes);
}

void PageControl::setDotImages(const QPixmap& current, const QPixmap& other) {
    currentImage_ = current;
    otherImage_ = other;
    update();
}

void PageControl::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void PageControl::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!rect().contains(event->position().toPoint()) || pages_ <= 0)
        return;
    const int before = current_;
    // The right half steps forward, the left half back. setCurrentPage clamps, so a tap past
    // either end changes nothing and is not reported.
    setCurrentPage(current_ + (event->position().x() >= width() / 2.0 ? 1 : -1));
    if (current_ != before && onValueChanged)
        onValueChanged(current_);
}

void PageControl::setNumberOfPages(int pages) {
    pages_ = std::max(0, pages);
    current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
    update();
}

void PageControl::setCurrentPage(int page) {
    current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
    update();
}

void PageControl::setPageIndicatorTintColor(const QColor& color) {
    tint_ = color;
    update();
}

void PageControl::setCurrentPageIndicatorTintColor(const QColor& color) {
    currentTint_ = color;
    update();
}

void PageControl::paintEvent(QPaintEvent*) {
    if (pages_ <= 0)
        return;
    constexpr qreal kDot = 7;
    constexpr qreal kGap = 9;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!currentImage_.isNull() && !otherImage_.isNull()) {
        // Each dot its image at its own size, centred on the row.
        const QSizeF dot =
            currentImage_.deviceIndependentSize().expandedTo(otherImage_.deviceIndependentSize());
        // Both kinds of dot get a cell of the larger size, so the row does not shift when the
        // current page changes.
        const qreal total = pages_ * dot.width() + (pages_ - 1) * kGap;
        qreal x = (width() - total) / 2;
        for (int i = 0; i < pages_; ++i) {
            const QPixmap& image = i == current_ ? currentImage_ : otherImage_;
            const QSizeF size = image.deviceIndependentSize();
            painter.drawPixmap(QRectF(QPointF(x + (dot.width() - size.width()) / 2,
                                              (height() - size.height()) / 2),
                                      size),
                               image, QRectF(image.rect()));
            x += dot.width() + kGap;
        }
        return;
    }
    painter.setPen(Qt::NoPen);
    // Three pages take 3 * 7 + 2 * 9 = 39; in a width of 100 the dots start at 30.5, 46.5 and
    // 62.5.
    const qreal total = pages_ * kDot + (pages_ - 1) * kGap;
    qreal x = (width() - total) / 2;
    const qreal y = (height() - kDot) / 2;
    for (int i = 0; i < pages_; ++i) {
        painter.setBrush(i == current_ ? currentTint_ : tint_);
        painter.drawEllipse(QRectF(x, y, kDot, kDot));
        x += kDot + kGap;
    }
}

} // namespace platform
