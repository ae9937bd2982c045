/*
 * Draws columns of titled rows and turns drags, taps and wheel steps into one selected row per
 * column. Loading copies counts and titles into the columns, so painting and hit testing ask the
 * data source and delegate nothing. A press picks the column, moves shift its rows by the drag
 * offset, and the release works out the row. User input ends in choose(), which tells the
 * delegate, while selectRow() changes the selection silently.
 */
#include "PickerView.h"

#include "Style.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace platform {

PickerView::PickerView(QWidget* parent) : QWidget(parent) {
    resize(390, 216);
}

int PickerView::numberOfRows(int component) const {
    return component >= 0 && component < columns_.size() ? int(columns_[component].titles.size())
                                                         : 0;
}

int PickerView::selectedRow(int component) const {
    return component >= 0 && component < columns_.size() ? columns_[component].selected : -1;
}

QString PickerView::titleForRow(int row, int component) const {
    if (component < 0 || component >= columns_.size())
        return {};
    const QStringList& titles = columns_[component].titles;
    return row >= 0 && row < titles.size() ? titles[row] : QString();
}

// Loads once. A data source set after that is not asked until a reload.
void PickerView::ensureLoaded() {
    if (!loaded_)
        reloadAllComponents();
}

void PickerView::showEvent(QShowEvent*) {
    ensureLoaded();
}

void PickerView::reloadAllComponents() {
    // Set before anything is asked: a selectRow() made from one of the answers would otherwise
    // start the load again, without end.
    loaded_ = true;
    const int count = dataSource_ ? std::max(0, dataSource_->numberOfComponents(this)) : 0;
    // At least 1, since a release divides by it.
    rowHeight_ = delegate_ ? std::max(1, delegate_->rowHeight(this)) : 32;
    // Columns that remain keep their selection across a reload.
    columns_.resize(count);
    for (int c = 0; c < count; ++c)
        loadColumn(c);
    layoutColumns();
    update();
}

// The column keeps its laid-out width; only its rows are asked for again.
void PickerView::reloadComponent(int component) {
    ensureLoaded();
    if (component < 0 || component >= columns_.size())
        return;
    loadColumn(component);
    update();
}

void PickerView::loadColumn(int component) {
    Column& column = columns_[component];
    const int rows = dataSource_ ? std::max(0, dataSource_->numberOfRows(this, component)) : 0;
    column.titles.clear();
    for (int r = 0; r < rows; ++r)
        column.titles << (delegate_ ? delegate_->titleForRow(this, r, component) : QString());
    // With 3 rows left, a selection of 5 becomes 2. The -1 of a new or formerly empty column
    // becomes row 0.
    if (rows == 0)
        column.selected = -1;
    else
        column.selected = std::clamp(column.selected, 0, rows - 1);
}

void PickerView::layoutColumns() {
    int fixed = 0;
    int flexible = 0;
    for (int c = 0; c < columns_.size(); ++c) {
        const int w = delegate_ ? delegate_->widthForComponent(this, c) : 0;
        columns_[c].width = std::max(0, w);
        if (w > 0)
            fixed += w;
        else
            ++flexible;
    }
    // A view 390 wide with 150 fixed and two flexible columns gives each of those 120.
    const int share = flexible ? std::max(0, width() - fixed) / flexible : 0;
    for (Column& column : columns_)
        if (column.width == 0)
            column.width = share;
    // The columns sit side by side, centred as a group.
    int total = 0;
    for (const Column& column : columns_)
        total += column.width;
    // Negative when the columns are wider than the view, so the group overhangs both sides.
    int x = (width() - total) / 2;
    for (Column& column : columns_) {
        column.x = x;
        x += column.width;
    }
}

void PickerView::resizeEvent(QResizeEvent*) {
    layoutColumns();
}

QRect PickerView::rectForComponent(int component) const {
    if (component < 0 || component >= columns_.size())
        return {};
    return QRect(columns_[component].x, 0, columns_[component].width, height());
}

// The right edge is excluded, so a shared border belongs to the column on its right.
int PickerView::componentAt(int x) const {
    for (int c = 0; c < columns_.size(); ++c)
        if (x >= columns_[c].x && x < columns_[c].x + columns_[c].width)
            return c;
    return -1;
}

void PickerView::selectRow(int row, int component, bool animated) {
    (void)animated; // the rows move at once
    // Without this, a selection made before the first show would find no columns and be lost.
    ensureLoaded();
    if (component < 0 || component >= columns_.size())
        return;
    Column& column = columns_[component];
    if (column.titles.isEmpty())
        return;
    column.selected = std::clamp(row, 0, int(column.titles.size()) - 1);
    update();
}

// The component must exist: callers check it, this does not.
void PickerView::choose(int component, int row) {
    Column& column = columns_[component];
    if (column.titles.isEmpty())
        return;
    // Stored before the delegate is told, so selectedRow() already gives the new row inside
    // didSelectRow().
    column.selected = std::clamp(row, 0, int(column.titles.size()) - 1);
    update();
    // Coming to rest is a choice even on the row it started from, as on the phone.
    if (delegate_)
        delegate_->didSelectRow(this, column.selected, component);
}

void PickerView::mousePressEvent(QMouseEvent* event) {
    dragColumn_ = componentAt(int(event->position().x()));
    pressY_ = int(event->position().y());
    dragOffset_ = 0;
    dragged_ = false;
}

void PickerView::mouseMoveEvent(QMouseEvent* event) {
    if (dragColumn_ < 0)
        return;
    dragOffset_ = int(event->position().y()) - pressY_;
    // Up to 4 pixels still counts as a tap. Once past that, the gesture stays a drag even if the
    // pointer comes back.
    if (std::abs(dragOffset_) > 4)
        dragged_ = true;
    update();
}

void PickerView::mouseReleaseEvent(QMouseEvent* event) {
    const int component = dragColumn_;
    // Ends the drag before the delegate is called, so painting no longer shifts the column.
    dragColumn_ = -1;
    if (component < 0 || columns_[component].titles.isEmpty()) {
        update();
        return;
    }
    const int from = columns_[component].selected;
    int row;
    // With rows 32 high, a drag of 50 down rounds 1.56 to 2 and picks two rows earlier; choose()
    // clamps the result.
    if (dragged_) {
        // Dragging down brings earlier rows into the band.
        row = from - int(std::lround(double(dragOffset_) / rowHeight_));
    } else {
        // A tap on a row in view brings that row into the band.
        const double centre = height() / 2.0;
        // The floor keeps taps above the middle right. In a view 216 high with rows of 32, a tap
        // at y 80 gives -0.375, floored to -1, the row above; cutting off the fraction would give
        // 0.
        row = from + int(std::floor((event->position().y() - centre) / rowHeight_ + 0.5));
    }
    dragOffset_ = 0;
    choose(component, row);
}

void PickerView::wheelEvent(QWheelEvent* event) {
    const int component = componentAt(int(event->position().x()));
    if (component < 0 || columns_[component].titles.isEmpty())
        return;
    // Qt reports 120 for a notch of a common wheel. A positive delta goes to earlier rows: 240 on
    // row 5 picks row 3.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        choose(component, columns_[component].selected - steps);
}

void PickerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const double centre = height() / 2.0;
    const QRectF band(0, centre - rowHeight_ / 2.0, width(), rowHeight_);
    p.setFont(Fonts::system(std::min(20, rowHeight_ * 2 / 3)));
    for (int c = 0; c < columns_.size(); ++c) {
        const Column& column = columns_[c];
        if (column.selected < 0)
            continue;
        const int offset = c == dragColumn_ ? dragOffset_ : 0;
        for (int r = 0; r < column.titles.size(); ++r) {
            // The row's middle, not its top. Only the column being dragged is shifted.
            const double y = centre + (r - column.selected) * rowHeight_ + offset;
            if (y < -rowHeight_ || y > height() + rowHeight_)
                continue;
            // Rows fade as they leave the band, like a wheel turning away.
            const double away = std::min(1.0, std::abs(y - centre) / centre);
            QColor ink(30, 30, 30);
            // Opaque at the centre, down to a quarter at the view's edges.
            ink.setAlphaF(float(1.0 - 0.75 * away));
            p.setPen(ink);
            p.drawText(QRectF(column.x, y - rowHeight_ / 2.0, column.width, rowHeight_),
                       Qt::AlignCenter, column.titles[r]);
        }
    }
    // Drawn last, so the band's lines lie over the titles.
    p.setPen(QColor(200, 200, 205));
    p.drawLine(band.topLeft(), band.topRight());
    p.drawLine(band.bottomLeft(), band.bottomRight());
}

} // namespace platform
