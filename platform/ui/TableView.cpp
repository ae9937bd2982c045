/*
 * Lays out a table's rows, section headers and header and footer views in one scrolled content
 * view, creating cells just for the rows on screen. reloadData asks the data source and delegate
 * for counts, heights and titles and flattens them into parallel lists of rows, tops and heights.
 * layoutVisibleRows then compares those lists with the scroll position, gives back cells that left
 * the view and requests the missing ones; scrolling, resizing, overscroll and swipes end there
 * too. The table is also event filter for its cells, turning a press, move and release into a
 * selection or a swipe that uncovers the delete button.
 */
#include "TableView.h"

#include "Gestures.h"
#include "Style.h"
#include "Timing.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

namespace platform {

TableViewCell::TableViewCell(const QString& reuseIdentifier, QWidget* parent)
    : QWidget(parent), reuseIdentifier_(reuseIdentifier) {
    // A starting size, so that labels and accessory views added before the table places the cell
    // are already laid out against real dimensions.
    resize(390, 44);
}

// Made on first request, so a cell that shows no text carries no label. The cell may have had its
// last resize by then, hence the layout here and not just in resizeEvent.
QLabel* TableViewCell::textLabel() {
    if (!text_) {
        text_ = new ElidedLabel(this);
        text_->lower(); // controls the cell adds stay above it and take their taps
        text_->setFont(Fonts::system(16));
        layoutLabels();
        text_->show();
    }
    return text_;
}

QLabel* TableViewCell::detailTextLabel() {
    if (!detail_) {
        detail_ = new ElidedLabel(this);
        detail_->lower(); // controls the cell adds stay above it and take their taps
        detail_->setFont(Fonts::system(13));
        QPalette p = detail_->palette();
        p.setColor(QPalette::WindowText, QColor(140, 140, 140));
        detail_->setPalette(p);
        // Adding the second label also moves the first: the text label shrinks from the cell's
        // full height to the line above the middle.
        layoutLabels();
        detail_->show();
    }
    return detail_;
}

QLabel* TableViewCell::imageView() {
    if (!image_) {
        image_ = new QLabel(this);
        image_->lower(); // controls the cell adds stay above it and take their taps
        image_->setScaledContents(true);
        layoutLabels();
        image_->show();
    }
    return image_;
}

// Places whichever labels exist so far; it runs again whenever one is added or the cell changes
// size. In a 390 x 44 cell with an image, the image is 32 square at x 15, the text starts at 15 +
// 32 + 10 = 57 and is 390 - 57 - 15 = 318 wide. With both labels, the text takes y 2 to 24 and the
// detail 24 to 42.
void TableViewCell::layoutLabels() {
    int left = 15;
    if (image_) {
        const int side = std::max(0, height() - 12);
        image_->setGeometry(15, 6, side, side);
        left += side + 10;
    }
    const int w = std::max(0, width() - left - 15);
    if (text_ && detail_) {
        text_->setGeometry(left, height() / 2 - 20, w, 22);
        detail_->setGeometry(left, height() / 2 + 2, w, 18);
    } else if (text_) {
        text_->setGeometry(left, 0, w, height());
    }
}

void TableViewCell::resizeEvent(QResizeEvent*) {
    layoutLabels();
    layoutAccessoryView();
}

// The cell owns its accessory view: the previous one is deleted here, and null just removes it.
// Passing the current view again must return early, or it would be deleted while still in use. The
// repaint matters because a drawn chevron or checkmark gives way to the view.
void TableViewCell::setAccessoryView(QWidget* view) {
    if (accessoryView_ == view)
        return;
    delete accessoryView_.data();
    accessoryView_ = view;
    if (view) {
        view->setParent(this);
        layoutAccessoryView();
        view->show();
    }
    update();
}

void TableViewCell::layoutAccessoryView() {
    if (!accessoryView_)
        return;
    QSize size = accessoryView_->sizeHint();
    // A plain QWidget without a layout has an invalid size hint; the size its maker gave it counts
    // then. A 50 x 30 view in a 390 x 44 cell lands at x 325, y 7.
    if (!size.isValid())
        size = accessoryView_->size();
    accessoryView_->setGeometry(width() - 15 - size.width(), (height() - size.height()) / 2,
                                size.width(), size.height());
}

void TableViewCell::setSelectedBackground(bool selected) {
    selected_ = selected;
    update();
}

void TableViewCell::setAccessoryType(AccessoryType type) {
    accessory_ = type;
    update();
}

void TableViewCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Selection grey wins over a clear background, so a clear cell still shows its highlight. A
    // clear cell that is not grey paints no background and lets what lies behind it show through.
    const bool grey = selected_ && selectionStyle_ == SelectionStyle::Default;
    if (grey || !clear_)
        p.fillRect(rect(), grey ? QColor(217, 217, 217) : QColor(Qt::white));
    if (accessory_ == AccessoryType::DisclosureIndicator && !accessoryView_) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(199, 199, 204), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The chevron runs from 22 to 16 points off the right edge and the checkmark from 30 to
        // 16, so the two marks end on the same line.
        const QPointF at(width() - 22, height() / 2.0);
        p.drawPolyline(QPolygonF{at + QPointF(0, -6), at + QPointF(6, 0), at + QPointF(0, 6)});
        p.restore();
    }
    if (accessory_ == AccessoryType::Checkmark && !accessoryView_) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(16, 118, 110), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF at(width() - 30, height() / 2.0);
        p.drawPolyline(QPolygonF{at + QPointF(0, 0), at + QPointF(5, 5), at + QPointF(14, -6)});
        p.restore();
    }
    if (separator_) {
        QColor line(224, 224, 224);
        // The cell's parent is the table's content view, not the table, so the colour is found by
        // walking up the parents. Outside a table the default grey stays.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* table = qobject_cast<TableView*>(w)) {
                line = table->separatorColor();
                break;
            }
        p.fillRect(QRect(15, height() - 1, width() - 15, 1), line);
    }
}

namespace {

// The index down the right edge of a table: its titles spread evenly from top to bottom; a
// touch (and a finger moving along it) scrolls to the section of the title under the finger.
class SectionIndex : public QWidget {
public:
    // Parented to the table itself rather than to the scrolled content, so the index stays put
    // while rows pass beneath it. The callback receives the position of a title in the list, not a
    // section number.
    SectionIndex(TableView* table, std::function<void(int)> chosen)
        : QWidget(table), chosen_(std::move(chosen)) {
        setObjectName(QStringLiteral("tableSectionIndex"));
    }
    // The same titles again (a reload) leave the drawn index as it is.
    void setTitles(const QStringList& titles) {
        if (titles == titles_)
            return;
        titles_ = titles;
        // A null pixmap marks the drawing as out of date; the next paint makes it again.
        drawn_ = QPixmap();
        update();
    }
    void setColor(const QColor& color) {
        if (color == color_)
            return;
        color_ = color;
        drawn_ = QPixmap();
        update();
    }
    QStringList titles() const { return titles_; }
    static constexpr int kWidth = 20;
    static constexpr int kRowHeight = 15;

protected:
    // The strip that the titles fill, centred vertically: 26 titles need 390 points, so in a
    // height of 600 the strip starts at 105. When the titles need more than the height, the strip
    // starts at 0 so that the first ones stay visible. Drawing and touch both use it, which keeps
    // the title under the finger and the chosen one the same.
    QRect band() const {
        const int h = int(titles_.size()) * kRowHeight;
        return QRect(0, std::max(0, (height() - h) / 2), width(), h);
    }
    void paintEvent(QPaintEvent*) override {
        // Drawn once for its titles, colour and size: a long list reloads and repaints often.
        const qreal ratio = devicePixelRatioF();
        if (drawn_.isNull() || drawn_.deviceIndependentSize() != QSizeF(size()) ||
            drawn_.devicePixelRatio() != ratio) {
            // Allocated in device pixels, then given the ratio, so the painter works in the
            // widget's own points and the text stays sharp on dense screens.
            drawn_ = QPixmap(size() * ratio);
            drawn_.setDevicePixelRatio(ratio);
            drawn_.fill(Qt::transparent);
            QPainter p(&drawn_);
            drawTitles(p);
        }
        QPainter(this).drawPixmap(0, 0, drawn_);
    }
    void drawTitles(QPainter& p) {
        p.setFont(Fonts::system(11, true));
        p.setPen(color_);
        const QRect b = band();
        for (int i = 0; i < titles_.size(); ++i) {
            const QRect cell(0, b.top() + i * kRowHeight, width(), kRowHeight);
            // This title is a marker, not text: it stands for the search entry and is drawn as a
            // magnifier.
            if (titles_[i] == TableView::kIndexSearch)
                drawMagnifier(p, cell);
            else
                p.drawText(cell, Qt::AlignCenter, titles_[i]);
        }
    }
    void drawMagnifier(QPainter& p, const QRect& cell) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color_, 1.4, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = QRectF(cell).center() - QPointF(1, 1);
        p.drawEllipse(c, 3.5, 3.5);
        // The handle starts about 3.7 from the centre (2.6 across and 2.6 down), just outside the
        // lens of radius 3.5.
        p.drawLine(c + QPointF(2.6, 2.6), c + QPointF(5, 5));
        p.restore();
    }
    void choose(const QPointF& at) {
        const QRect b = band();
        if (titles_.isEmpty() || b.height() <= 0)
            return;
        // With the strip starting at 105, a touch at y 140 gives 35 / 15 = 2, the third title. The
        // clamp lets a finger that slides past either end keep choosing the first or last title.
        const int i = std::clamp(int((at.y() - b.top()) / kRowHeight), 0, int(titles_.size()) - 1);
        chosen_(i);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Accepted so that the touch belongs to the index and does not travel on to the table, its
        // parent, where it could start a scroll.
        e->accept();
        choose(e->position());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        e->accept();
        if (e->buttons() & Qt::LeftButton)
            choose(e->position());
    }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }

private:
    QStringList titles_;
    QColor color_;
    QPixmap drawn_;
    std::function<void(int)> chosen_;
};

} // namespace

TableView::TableView(QWidget* parent, TableViewStyle style) : ScrollView(parent), style_(style) {
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(239, 239, 244));
    viewport()->setPalette(p);
    viewport()->setAutoFillBackground(true);
}

// Answers from the counts taken at the last reload, without asking the data source; an unknown
// section has 0 rows.
int TableView::numberOfRows(int section) const {
    return section >= 0 && section < rowCounts_.size() ? rowCounts_[section] : 0;
}

// Rebuilds the whole layout from the data source. Cells on screen are given back before the lists
// are cleared, so cellForRow can reuse them in the layout at the end. The selection and the
// section headers do not survive a reload; the scroll position is adjusted just for the case of
// rows added above the kept one.
void TableView::reloadData() {
    // Done first, while the old row lists still stand, because closing a swipe lays out the
    // visible rows.
    closeSwipe();
    // The first row in view, to keep in place when rows come in above it.
    int keptIndex = -1, keptOffset = 0;
    TableViewCell* kept = nullptr;
    const int oldCount = int(rows_.size());
    // Worth doing just when the data source keeps a cell for its row: then the same cell pointer
    // after the reload proves that it is the same row. A pooled cell could come back for another
    // row.
    if (cellsOwned_ && !visible_.isEmpty()) {
        const int top = contentOffset().y();
        for (qsizetype i = 0; i < rows_.size(); ++i)
            if (rowTops_[i] + rowHeights_[i] > top) {
                kept = visible_.value(rows_[i], nullptr);
                keptIndex = int(i);
                keptOffset = rowTops_[i] - top;
                break;
            }
    }
    for (TableViewCell* cell : std::as_const(visible_))
        enqueue(cell);
    visible_.clear();
    rowCounts_.clear();
    rows_.clear();
    rowTops_.clear();
    rowHeights_.clear();
    sectionTops_.clear();
    headerTitles_.clear();
    headerHeights_.clear();
    selected_ = {-1, -1};
    for (QLabel* header : std::as_const(headers_))
        delete header;
    headers_.clear();
    for (QWidget* header : std::as_const(headerViews_))
        delete header;
    headerViews_.clear();
    QStringList indexTitles;
    if (dataSource_) {
        const int sections = dataSource_->numberOfSections(this);
        const int gap = style_ == TableViewStyle::Grouped ? kGroupedSectionGap : 0;
        int top = headerView_ ? headerView_->height() : 0;
        for (int s = 0; s < sections; ++s) {
            const int n = std::max(0, dataSource_->numberOfRows(this, s));
            // In the grouped style this gap comes before each section, and once more after the
            // last one below the loop.
            top += gap;
            rowCounts_ << n;
            // Taken after the gap and before the header height, so scrolling to a section brings
            // its header to the top edge.
            sectionTops_ << top;
            headerTitles_ << dataSource_->titleForHeaderInSection(this, s);
            // A negative height, or no delegate, leaves the choice to the title: no room for an
            // empty one, the standard height otherwise. A height of 0 from the delegate is kept
            // and hides the header.
            int headerHeight = delegate_ ? delegate_->heightForHeaderInSection(this, s) : -1;
            if (headerHeight < 0)
                headerHeight = headerTitles_.last().isEmpty() ? 0 : kHeaderHeight;
            headerHeights_ << headerHeight;
            top += headerHeight;
            for (int r = 0; r < n; ++r) {
                const IndexPath ip{s, r};
                const int h = delegate_ ? std::max(0, delegate_->heightForRow(this, ip)) : 44;
                // The three lists grow together and share one index. Tops come out in ascending
                // order, which lets layoutVisibleRows stop at the first row below the view.
                rows_ << ip;
                rowTops_ << top;
                rowHeights_ << h;
                top += h;
            }
        }
        if (sections > 0)
            top += gap;
        footerTop_ = top;
        setContentSize(QSize(viewport()->width(), top + (footerView_ ? footerView_->height() : 0)));
        indexTitles = dataSource_->sectionIndexTitles(this);
    } else {
        // Without a data source the header and footer views still show, one directly under the
        // other.
        footerTop_ = headerView_ ? headerView_->height() : 0;
        setContentSize(
            QSize(viewport()->width(), footerTop_ + (footerView_ ? footerView_->height() : 0)));
    }
    if (indexTitles.isEmpty()) {
        delete index_;
    } else {
        if (!index_)
            index_ = new SectionIndex(this, [this](int i) {
                auto* index = static_cast<SectionIndex*>(index_.data());
                // The titles are read at the moment of the touch, and the data source maps title
                // to section, so the two lists need not match one to one.
                if (!dataSource_ || !index || i >= index->titles().size())
                    return;
                scrollToSection(
                    dataSource_->sectionForSectionIndexTitle(this, index->titles().at(i), i));
            });
        static_cast<SectionIndex*>(index_.data())->setColor(indexColor_);
        static_cast<SectionIndex*>(index_.data())->setTitles(indexTitles);
        index_->show();
    }
    layoutSectionIndex();
    // Limited to one section, where the growth in row count tells how far a row moved. Say row 3
    // was first in view with 10 points cut off (offset -10) and 20 rows became 25: row 8 is
    // checked, and if it returns the same cell, the bar goes to that row's top plus 10. If the
    // cell differs, the rows came in elsewhere and the position is left alone.
    if (kept && dataSource_ && rowCounts_.size() == 1) {
        const int moved = int(rows_.size()) - oldCount;
        const int now = keptIndex + moved;
        if (moved > 0 && now < rows_.size() && dataSource_->cellForRow(this, rows_[now]) == kept)
            verticalScrollBar()->setValue(rowTops_[now] - keptOffset);
    }
    // Still needed after the bar was set, since a bar whose value did not change scrolls nothing
    // and so lays out nothing.
    layoutVisibleRows();
}

void TableView::scrollToRowAtBottom(IndexPath indexPath, bool animated) {
    const QRect r = rectForRow(indexPath);
    if (!r.isValid())
        return;
    QScrollBar* bar = verticalScrollBar();
    // Rows are laid out in content coordinates; the content sits below its top inset.
    const int bottom = contentView()->y() + r.bottom() + 1;
    const int value = std::clamp(bottom - viewport()->height(), bar->minimum(), bar->maximum());
    if (animated)
        Animation::run(bar, "value", value, 0.3);
    else
        bar->setValue(value);
}

QWidget* TableView::sectionIndexView() const {
    return index_;
}

void TableView::setSectionIndexColor(const QColor& color) {
    // Remembered even while there is no index, because reloadData passes it to the one it makes
    // later.
    indexColor_ = color;
    if (index_)
        static_cast<SectionIndex*>(index_.data())->setColor(color);
}

void TableView::layoutSectionIndex() {
    if (!index_)
        return;
    const QRect vp = viewport()->geometry();
    // Flush with the viewport's right edge, over the rows: QRect::right() is one short of the
    // edge, so a 390 wide viewport at 0 puts the index at x 370.
    index_->setGeometry(vp.right() + 1 - SectionIndex::kWidth, vp.top(), SectionIndex::kWidth,
                        vp.height());
    index_->raise();
}

// Gives -1 for an unknown section, since 0 is a valid top; callers must test for >= 0.
int TableView::sectionTop(int section) const {
    return section >= 0 && section < sectionTops_.size() ? sectionTops_[section] : -1;
}

void TableView::scrollToSection(int section) {
    const int top = sectionTop(section);
    if (top >= 0)
        verticalScrollBar()->setValue(top);
}

// The data source must have dropped the rows before this call: the list passed in just picks the
// cells to animate, while the new layout comes from reloadData. Rows that are off screen have no
// cell and simply vanish.
void TableView::deleteRows(const QList<IndexPath>& rows, TableViewRowAnimation animation) {
    // The leaving cells are taken out of the table's care and slide out over the new layout.
    QList<TableViewCell*> leaving;
    for (const IndexPath& ip : rows) {
        // Taken out before the reload, which would otherwise pool these cells and might show them
        // for other rows while they slide.
        TableViewCell* cell = visible_.take(ip);
        if (cell)
            leaving << cell;
    }
    reloadData();
    for (TableViewCell* cell : leaving) {
        // From here on a touch on the cell must not reach the table's row handling, as the cell no
        // longer stands for a row.
        cell->removeEventFilter(this);
        if (animation == TableViewRowAnimation::None) {
            cell->hide();
            cell->deleteLater();
            continue;
        }
        cell->show();
        cell->raise();
        // The table, and the cell with it, may be destroyed within the quarter second; the guarded
        // pointer turns null then and the end of the animation does nothing.
        QPointer<TableViewCell> gone(cell);
        Animation::run(cell, "pos", QPoint(-cell->width(), cell->y()), 0.25, [gone] {
            if (gone) {
                gone->hide();
                gone->deleteLater();
            }
        });
    }
}

// Hands out a pooled cell with its highlight off and its own reset done, or null when none is
// free, in which case the caller has to make one. The cell leaves the pool at once, so a second
// call cannot return it again.
TableViewCell* TableView::dequeueReusableCell(const QString& identifier) {
    auto it = pool_.find(identifier);
    if (it == pool_.end() || it->isEmpty())
        return nullptr;
    TableViewCell* cell = it->takeLast();
    cell->setSelectedBackground(false);
    cell->prepareForReuse();
    return cell;
}

// Takes back a cell that no row shows any more. It has one of three fates: left hidden for the
// data source that keeps it, deleted for lack of an identifier, or pooled under its identifier.
void TableView::enqueue(TableViewCell* cell) {
    cell->hide();
    if (cellsOwned_)
        return; // the data source keeps it for its row
    if (cell->reuseIdentifier().isEmpty()) {
        // A cell made without an identifier is never handed out again.
        cell->removeEventFilter(this);
        cell->deleteLater();
        return;
    }
    pool_[cell->reuseIdentifier()] << cell;
}

int TableView::reusePoolSize() const {
    int n = 0;
    for (const auto& list : pool_)
        n += int(list.size());
    return n;
}

// Null for a row that is off screen as well as for one that does not exist, since just the rows in
// view have cells.
TableViewCell* TableView::cellForRow(IndexPath indexPath) const {
    return visible_.value(indexPath, nullptr);
}

QList<IndexPath> TableView::indexPathsForVisibleRows() const {
    return visible_.keys();
}

// In content coordinates, from the last reload. An unknown row gives an invalid rectangle, and so
// does a row of height 0, so callers that test isValid() ignore both.
QRect TableView::rectForRow(IndexPath indexPath) const {
    const qsizetype i = rows_.indexOf(indexPath);
    if (i < 0)
        return {};
    return QRect(0, rowTops_[i], viewport()->width(), rowHeights_[i]);
}

void TableView::scrollToRow(IndexPath indexPath) {
    const QRect r = rectForRow(indexPath);
    if (r.isValid())
        verticalScrollBar()->setValue(r.top());
}

// The highlight goes off on the given row's cell even if another row is the selected one; the
// selection itself is cleared just when it is this row.
void TableView::deselectRow(IndexPath indexPath) {
    if (selected_ == indexPath)
        selected_ = {-1, -1};
    if (TableViewCell* cell = cellForRow(indexPath))
        cell->setSelectedBackground(false);
}

// The table owns the refresh view: the old one is deleted, and null removes it. The early return
// keeps the current view from being deleted when it is set again. The footer below follows the
// same rules.
void TableView::setRefreshHeader(RefreshView* header) {
    if (header == header_)
        return;
    delete header_;
    header_ = header;
    attachRefreshView(header);
}

void TableView::setLoadMoreFooter(RefreshView* footer) {
    if (footer == footer_)
        return;
    delete footer_;
    footer_ = footer;
    attachRefreshView(footer);
}

void TableView::attachRefreshView(RefreshView* view) {
    if (view) {
        // A child of the viewport, not of the scrolled content: it is placed by hand, above
        // or below the rows, and may lie outside the content's own area.
        view->setParent(viewport());
        // Loading starts and ends with a state change, and the room kept at the edge has to appear
        // and go with it.
        connect(view, &RefreshView::stateChanged, this, [this] { layoutRefreshViews(); });
        view->show();
    }
    layoutRefreshViews();
}

void TableView::layoutRefreshViews() {
    // While one loads, room for it is kept in view at its edge.
    setEdgeRoom(header_ && header_->isLoading() ? RefreshView::kHeight : 0,
                footer_ && footer_->isLoading() ? RefreshView::kHeight : 0);
    // Read after the edge room is set, so the views are placed against the content where it now
    // stands.
    const QPoint origin = contentView()->mapTo(viewport(), QPoint(0, 0));
    const int w = viewport()->width();
    // At least as tall as the viewport, so a long pull does not run past the end of the view. With
    // a viewport of 600 and the content at 0, the header lies from -600 to 0, just out of sight.
    const int h = std::max(RefreshView::kHeight, viewport()->height());
    if (header_) {
        header_->setGeometry(0, origin.y() - h, w, h);
        header_->raise();
    }
    if (footer_) {
        // A list shorter than the viewport keeps its footer below the viewport's edge: content of
        // 200 in a viewport of 600 puts it at 600, not in the middle of the screen.
        const int top = std::max(contentSize().height(), viewport()->height());
        footer_->setGeometry(0, origin.y() + top, w, h);
        footer_->raise();
    }
}

// Overscroll is positive when pulled past the top and negative past the bottom. Both views are
// told each time, as a distance of 0 or more: at -30 the header hears 0 and the footer 30, so a
// view whose side is no longer pulled returns to 0.
void TableView::overscrollChanged() {
    if (header_)
        header_->pullMoved(std::max(0, overscroll()));
    if (footer_)
        footer_->pullMoved(std::max(0, -overscroll()));
    layoutVisibleRows();
}

void TableView::draggingEnded() {
    const int pull = overscroll();
    if (pull > 0 && header_)
        header_->pullEnded(pull);
    else if (pull < 0 && footer_)
        footer_->pullEnded(-pull);
}

namespace {
// Qt gives a widget never sized a size of its own (640 x 480 before it has a parent); a
// phone's new view is of no size, and a bare view set only to end the separator lines must
// add no blank stretch to the table.
void adoptTableView(QWidget* view, QWidget* content) {
    // Qt sets this attribute on an explicit resize, which tells a size chosen by the maker from
    // Qt's own default.
    const bool sized = view->testAttribute(Qt::WA_Resized);
    view->setParent(content);
    if (!sized)
        view->resize(content->width(), 0);
}
} // namespace

// The table owns the view and deletes the one it replaces. Setting the same view again keeps it
// but still reloads, which is how a changed height reaches the layout: the row tops start below
// the header's height.
void TableView::setTableHeaderView(QWidget* view) {
    if (headerView_ != view)
        delete headerView_.data();
    headerView_ = view;
    if (view)
        adoptTableView(view, contentView());
    reloadData();
}

void TableView::setTableFooterView(QWidget* view) {
    if (footerView_ != view)
        delete footerView_.data();
    footerView_ = view;
    if (view)
        adoptTableView(view, contentView());
    reloadData();
}

// Brings the child widgets in line with the scroll position. It can be called at any moment and
// repeatedly: cells already in view are moved, not made again. It may call the data source and the
// delegate for rows and headers that come into view.
void TableView::layoutVisibleRows() {
    layoutRefreshViews();
    if (headerView_) {
        headerView_->setGeometry(0, 0, contentView()->width(), headerView_->height());
        headerView_->show();
    }
    if (footerView_) {
        footerView_->setGeometry(0, footerTop_, contentView()->width(), footerView_->height());
        footerView_->show();
    }
    // The visible stretch in content coordinates. Scrolled down by 100, the content's origin maps
    // to -100, so top is 100 and, with a viewport of 600, bottom is 700. A row that merely touches
    // either edge counts as out of view.
    const int top = -contentView()->mapTo(viewport(), QPoint(0, 0)).y();
    const int bottom = top + viewport()->height();
    QMap<IndexPath, TableViewCell*> still;
    // Rows that left the view give their cells back first, so new rows can reuse them.
    for (auto it = visible_.begin(); it != visible_.end(); ++it) {
        const qsizetype i = rows_.indexOf(it.key());
        if (i < 0 || rowTops_[i] + rowHeights_[i] <= top || rowTops_[i] >= bottom)
            enqueue(it.value());
        else
            still.insert(it.key(), it.value());
    }
    visible_ = still;
    if (!dataSource_)
        return;
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        if (rowTops_[i] + rowHeights_[i] <= top)
            continue;
        if (rowTops_[i] >= bottom)
            break;
        const IndexPath ip = rows_[i];
        TableViewCell* cell = visible_.value(ip, nullptr);
        if (!cell) {
            cell = dataSource_->cellForRow(this, ip);
            // A row without a cell stays blank and is asked for again at the next layout.
            if (!cell)
                continue;
            for (auto& list : pool_) // a cell made anew or taken from the pool is in use now
                list.removeAll(cell);
            cell->setParent(contentView());
            // Pooled cells may still carry the filter; Qt does not install the same filter twice
            // on an object, so this needs no check.
            cell->installEventFilter(this);
            visible_.insert(ip, cell);
        }
        // Set on each pass, for cells that were already in view too, so a new width or row top
        // reaches them. The highlight is likewise brought back to match the selection, which
        // clears the grey left by an abandoned press.
        cell->setGeometry(0, rowTops_[i], contentView()->width(), rowHeights_[i]);
        cell->setSelectedBackground(ip == selected_);
        cell->show();
    }
    for (int s = 0; s < headerTitles_.size(); ++s) {
        const int y = sectionTops_[s];
        const int height = headerHeights_[s];
        QWidget* view = headerViews_.value(s, nullptr);
        // A header view may reach below its row: it stays while any of it is in view.
        const int reach = std::max(height, view ? view->height() : 0);
        // With a row height of 30 and a view 50 tall at y 100, the header stays until top reaches
        // 150. A header height of 0 keeps the section without any header, whatever its title.
        const bool inView = height > 0 && y + reach > top && y < bottom;
        if (!inView) {
            // take() returns null when the section has no such widget, and deleting null does
            // nothing.
            delete headers_.take(s);
            delete headerViews_.take(s);
            continue;
        }
        // Asked when the section comes into view, then the view is kept until it scrolls out. If
        // the delegate returns null, the title label below is used instead.
        if (!view && delegate_) {
            view = delegate_->viewForHeaderInSection(this, s);
            if (view) {
                view->setParent(contentView());
                headerViews_.insert(s, view);
            }
        }
        if (view) {
            // The delegate's view replaces the plain label, so the two are not shown on top of
            // each other.
            delete headers_.take(s);
            // Across the table's whole width, as its rows (and under the letter index); the
            // view keeps its own height.
            view->setGeometry(0, y, contentView()->width(), view->height());
            view->show();
            view->raise();
            continue;
        }
        if (headerTitles_[s].isEmpty())
            continue;
        QLabel* header = headers_.value(s, nullptr);
        if (!header) {
            header = new QLabel(contentView());
            header->setTextFormat(Qt::PlainText);
            header->setText(QStringLiteral("  ") + headerTitles_[s]);
            header->setObjectName(QStringLiteral("tableSectionHeader"));
            header->setFont(Fonts::system(14, true));
            header->setAutoFillBackground(true);
            QPalette p = header->palette();
            p.setColor(QPalette::Window, QColor(247, 247, 247));
            p.setColor(QPalette::WindowText, QColor(60, 60, 60));
            header->setPalette(p);
            headers_.insert(s, header);
        }
        header->setGeometry(0, y, contentView()->width(), height);
        header->show();
    }
    // The button belongs to the content view, not to the cell, so it is placed over the right end
    // of the swiped row here. It is raised last because cells and headers may have been added or
    // raised above it.
    if (deleteButton_ && swiped_.row >= 0) {
        const QRect r = rectForRow(swiped_);
        deleteButton_->setGeometry(contentView()->width() - kDeleteButtonWidth, r.top(),
                                   kDeleteButtonWidth, r.height());
        deleteButton_->raise();
    }
}

// Finds the row that a cell currently shows; {-1, -1} means it shows none, for instance after a
// reload gave it back.
IndexPath TableView::indexPathOf(const TableViewCell* cell) const {
    for (auto it = visible_.cbegin(); it != visible_.cend(); ++it)
        if (it.value() == cell)
            return it.key();
    return {-1, -1};
}

bool TableView::canEdit(IndexPath indexPath) const {
    return dataSource_ && indexPath.row >= 0 &&
           dataSource_->canEditRow(const_cast<TableView*>(this), indexPath);
}

// The button object is kept hidden between swipes, so it is reported just while a row is swiped
// open.
QPushButton* TableView::deleteButton() const {
    return swiped_.row >= 0 ? deleteButton_.data() : nullptr;
}

void TableView::showDeleteButton(IndexPath indexPath) {
    // Set before the layout at the end, which places the button by this row. One button serves the
    // whole table and moves from row to row.
    swiped_ = indexPath;
    if (!deleteButton_) {
        deleteButton_ = new QPushButton(QStringLiteral("删除"), contentView());
        deleteButton_->setObjectName(QStringLiteral("tableDeleteButton"));
        deleteButton_->setFont(Fonts::system(16));
        deleteButton_->setFocusPolicy(Qt::NoFocus);
        deleteButton_->setStyleSheet(
            QStringLiteral("QPushButton{background:#ff3b30;color:white;border:none}"
                           "QPushButton:pressed{background:#d0302a}"));
        connect(deleteButton_, &QPushButton::clicked, this, [this] { deleteTapped(); });
    }
    deleteButton_->show();
    layoutVisibleRows();
}

// Does nothing when no row is open, so callers need not check. The row is cleared before the
// layout, or the layout would place the button again.
void TableView::closeSwipe() {
    if (swiped_.row < 0)
        return;
    swiped_ = {-1, -1};
    if (deleteButton_)
        deleteButton_->hide();
    layoutVisibleRows();
}

void TableView::deleteTapped() {
    // Copied first, because closeSwipe resets the swiped row.
    const IndexPath row = swiped_;
    closeSwipe();
    // The data source may reload, or close the screen: nothing of this table is touched after.
    if (dataSource_ && row.row >= 0)
        dataSource_->commitEditingStyle(this, TableViewCellEditingStyle::Delete, row);
}

void TableView::scrollContentsBy(int dx, int dy) {
    // The base class moves the content first; the layout then reads the new position to find the
    // rows in view.
    ScrollView::scrollContentsBy(dx, dy);
    layoutVisibleRows();
}

void TableView::resizeEvent(QResizeEvent* event) {
    ScrollView::resizeEvent(event);
    layoutSectionIndex();
    // Row heights stay as they were at the last reload, so just the width follows the viewport and
    // the data source is not asked again.
    if (!rows_.isEmpty() || !visible_.isEmpty())
        setContentSize(QSize(viewport()->width(), contentSize().height()));
    layoutVisibleRows();
}

IndexPath TableView::indexPathAt(int contentY) const {
    // A row covers its top but not its bottom edge: at top 44 and height 44 it holds 44 to 87, and
    // 88 belongs to what follows. Points on headers and gaps give {-1, -1}.
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (contentY >= rowTops_[i] && contentY < rowTops_[i] + rowHeights_[i])
            return rows_[i];
    return {-1, -1};
}

// Follows one touch on a cell from press to release. Returning true ends the event here; false
// lets it go on to the cell and from there to the scroll view, which needs the touch for dragging.
bool TableView::eventFilter(QObject* watched, QEvent* event) {
    auto* cell = qobject_cast<TableViewCell*>(watched);
    if (!cell) {
        // A touch on the table outside the rows closes an open swipe and does nothing else.
        if (watched == viewport() && event->type() == QEvent::MouseButtonPress &&
            swiped_.row >= 0) {
            closeSwipe();
            return true;
        }
        return ScrollView::eventFilter(watched, event);
    }
    // A press and release on the same cell, without a drag, selects its row. A sideways
    // move on an editable row swipes it instead, and the scroll view never sees that move.
    if (event->type() == QEvent::MouseButtonPress) {
        // While a row is open, a press just closes it. The matching release is swallowed too, so
        // that it does not reach the scroll view without its press.
        if (swiped_.row >= 0) {
            closeSwipe();
            swallowRelease_ = true;
            return true;
        }
        auto* e = static_cast<QMouseEvent*>(event);
        // Kept in global coordinates, since the cell itself moves under the finger when the table
        // scrolls.
        pressAt_ = e->globalPosition().toPoint();
        pressRow_ = indexPathOf(cell);
        moveDecided_ = swiping_ = false;
        pressedOnRow_ = true;
        cell->setSelectedBackground(true);
        return false;
    }
    if (event->type() == QEvent::MouseMove && pressedOnRow_) {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint d = e->globalPosition().toPoint() - pressAt_;
        // Decided once per touch, after more than 4 points of movement. A move of (3, 1) adds up
        // to 4 and is still undecided; (-5, 1) is sideways and swipes if the row can be edited;
        // (2, -6) goes to the scroll view. Either way the touch is no longer shown as a press,
        // unless the row is the selected one.
        if (!moveDecided_ && d.manhattanLength() > 4) {
            moveDecided_ = true;
            swiping_ = std::abs(d.x()) > std::abs(d.y()) && canEdit(pressRow_);
            if (indexPathOf(cell) != selected_)
                cell->setSelectedBackground(false);
        }
        if (!swiping_)
            return false;
        return true; // the row stays in place: its button comes over its right end
    }
    if (event->type() == QEvent::MouseButtonRelease && swallowRelease_) {
        swallowRelease_ = false;
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && pressedOnRow_ && swiping_) {
        pressedOnRow_ = swiping_ = false;
        auto* e = static_cast<QMouseEvent*>(event);
        const int dx = e->globalPosition().toPoint().x() - pressAt_.x();
        // Opens when the finger ended at least half the button's width to the left: 40 points for
        // a button of 80. The cell must also still show the row that was pressed. Otherwise the
        // layout brings the highlights back to the selection.
        if (dx <= -kDeleteButtonWidth / 2 && indexPathOf(cell) == pressRow_)
            showDeleteButton(pressRow_);
        else
            layoutVisibleRows();
        return false; // the scroll view below ends its touch
    }
    if (event->type() == QEvent::MouseButtonRelease && pressedOnRow_) {
        pressedOnRow_ = false;
        auto* e = static_cast<QMouseEvent*>(event);
        // A gesture inside the row (a pan that slid it) took the touch: no tap.
        const bool inside = cell->rect().contains(e->position().toPoint()) && !isDragging() &&
                            !GestureRecognizer::touchTakenWithin(cell);
        const IndexPath ip = indexPathOf(cell);
        // A row below 0 means the cell was given back during the touch, so there is nothing left
        // to select.
        if (!inside || ip.row < 0) {
            cell->setSelectedBackground(ip.row >= 0 && ip == selected_);
            return false;
        }
        // The highlight is asked for once the touch turned out a tap (a pan or a drag that
        // starts on a row never asks): refused, the row stays as it is and nothing is selected.
        QPointer<TableViewCell> alive(cell);
        if (delegate_ && !delegate_->shouldHighlightRow(this, ip)) {
            if (alive)
                cell->setSelectedBackground(ip == selected_);
            // The delegate's answer may have destroyed the cell; returning true then keeps Qt from
            // delivering the release to it.
            return alive.isNull();
        }
        if (!alive)
            return true;
        if (selected_ != ip) {
            if (TableViewCell* before = cellForRow(selected_))
                before->setSelectedBackground(false);
            // Stored before the delegate is told, so that it can call deselectRow from inside
            // didSelectRow. Tapping the row that is already selected skips this step but still
            // reaches the delegate.
            selected_ = ip;
        }
        // The delegate may close the screen, and this table and its cells with it: the
        // release then ends here rather than reaching a deleted cell.
        if (delegate_)
            delegate_->didSelectRow(this, ip);
        return alive.isNull();
    }
    return ScrollView::eventFilter(watched, event);
}

} // namespace platform
