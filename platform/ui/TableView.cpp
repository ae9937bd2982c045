#include "TableView.h"

#include "Style.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

namespace platform {

TableViewCell::TableViewCell(const QString& reuseIdentifier, QWidget* parent)
    : QWidget(parent), reuseIdentifier_(reuseIdentifier) {
    resize(390, 44);
}

QLabel* TableViewCell::textLabel() {
    if (!text_) {
        text_ = new QLabel(this);
        text_->setFont(Fonts::system(16));
        layoutLabels();
        text_->show();
    }
    return text_;
}

QLabel* TableViewCell::detailTextLabel() {
    if (!detail_) {
        detail_ = new QLabel(this);
        detail_->setFont(Fonts::system(13));
        QPalette p = detail_->palette();
        p.setColor(QPalette::WindowText, QColor(140, 140, 140));
        detail_->setPalette(p);
        layoutLabels();
        detail_->show();
    }
    return detail_;
}

QLabel* TableViewCell::imageView() {
    if (!image_) {
        image_ = new QLabel(this);
        image_->setScaledContents(true);
        layoutLabels();
        image_->show();
    }
    return image_;
}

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
    const bool grey = selected_ && selectionStyle_ == SelectionStyle::Default;
    p.fillRect(rect(), grey ? QColor(217, 217, 217) : QColor(Qt::white));
    if (accessory_ == AccessoryType::Checkmark) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(16, 118, 110), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF at(width() - 30, height() / 2.0);
        p.drawPolyline(QPolygonF{at + QPointF(0, 0), at + QPointF(5, 5), at + QPointF(14, -6)});
        p.restore();
    }
    if (separator_) {
        QColor line(224, 224, 224);
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* table = qobject_cast<TableView*>(w)) {
                line = table->separatorColor();
                break;
            }
        p.fillRect(QRect(15, height() - 1, width() - 15, 1), line);
    }
}

TableView::TableView(QWidget* parent) : ScrollView(parent) {
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(239, 239, 244));
    viewport()->setPalette(p);
    viewport()->setAutoFillBackground(true);
}

int TableView::numberOfRows(int section) const {
    return section >= 0 && section < rowCounts_.size() ? rowCounts_[section] : 0;
}

void TableView::reloadData() {
    for (TableViewCell* cell : std::as_const(visible_))
        enqueue(cell);
    visible_.clear();
    rowCounts_.clear();
    rows_.clear();
    rowTops_.clear();
    rowHeights_.clear();
    if (dataSource_) {
        const int sections = dataSource_->numberOfSections(this);
        int top = 0;
        for (int s = 0; s < sections; ++s) {
            const int n = std::max(0, dataSource_->numberOfRows(this, s));
            rowCounts_ << n;
            for (int r = 0; r < n; ++r) {
                const IndexPath ip{s, r};
                const int h = delegate_ ? std::max(0, delegate_->heightForRow(this, ip)) : 44;
                rows_ << ip;
                rowTops_ << top;
                rowHeights_ << h;
                top += h;
            }
        }
        setContentSize(QSize(viewport()->width(), top));
    } else {
        setContentSize(QSize(viewport()->width(), 0));
    }
    layoutVisibleRows();
}

TableViewCell* TableView::dequeueReusableCell(const QString& identifier) {
    auto it = pool_.find(identifier);
    if (it == pool_.end() || it->isEmpty())
        return nullptr;
    TableViewCell* cell = it->takeLast();
    cell->setSelectedBackground(false);
    cell->prepareForReuse();
    return cell;
}

void TableView::enqueue(TableViewCell* cell) {
    cell->hide();
    pool_[cell->reuseIdentifier()] << cell;
}

int TableView::reusePoolSize() const {
    int n = 0;
    for (const auto& list : pool_)
        n += int(list.size());
    return n;
}

TableViewCell* TableView::cellForRow(IndexPath indexPath) const {
    return visible_.value(indexPath, nullptr);
}

QList<IndexPath> TableView::indexPathsForVisibleRows() const {
    return visible_.keys();
}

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

void TableView::deselectRow(IndexPath indexPath) {
    if (TableViewCell* cell = cellForRow(indexPath))
        cell->setSelectedBackground(false);
}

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
        connect(view, &RefreshView::stateChanged, this, [this] { layoutRefreshViews(); });
        view->show();
    }
    layoutRefreshViews();
}

void TableView::layoutRefreshViews() {
    // While one loads, room for it is kept in view at its edge.
    setEdgeRoom(header_ && header_->isLoading() ? RefreshView::kHeight : 0,
                footer_ && footer_->isLoading() ? RefreshView::kHeight : 0);
    const QPoint origin = contentView()->mapTo(viewport(), QPoint(0, 0));
    const int w = viewport()->width();
    const int h = std::max(RefreshView::kHeight, viewport()->height());
    if (header_) {
        header_->setGeometry(0, origin.y() - h, w, h);
        header_->raise();
    }
    if (footer_) {
        const int top = std::max(contentSize().height(), viewport()->height());
        footer_->setGeometry(0, origin.y() + top, w, h);
        footer_->raise();
    }
}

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

void TableView::layoutVisibleRows() {
    layoutRefreshViews();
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
            if (!cell)
                continue;
            for (auto& list : pool_) // a cell made anew or taken from the pool is in use now
                list.removeAll(cell);
            cell->setParent(contentView());
            cell->installEventFilter(this);
            visible_.insert(ip, cell);
        }
        cell->setGeometry(0, rowTops_[i], contentView()->width(), rowHeights_[i]);
        cell->show();
    }
}

void TableView::scrollContentsBy(int dx, int dy) {
    ScrollView::scrollContentsBy(dx, dy);
    layoutVisibleRows();
}

void TableView::resizeEvent(QResizeEvent* event) {
    ScrollView::resizeEvent(event);
    if (!rows_.isEmpty() || !visible_.isEmpty())
        setContentSize(QSize(viewport()->width(), contentSize().height()));
    layoutVisibleRows();
}

IndexPath TableView::indexPathAt(int contentY) const {
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (contentY >= rowTops_[i] && contentY < rowTops_[i] + rowHeights_[i])
            return rows_[i];
    return {-1, -1};
}

bool TableView::eventFilter(QObject* watched, QEvent* event) {
    auto* cell = qobject_cast<TableViewCell*>(watched);
    if (!cell)
        return ScrollView::eventFilter(watched, event);
    // A press and release on the same cell, without a drag, selects its row.
    if (event->type() == QEvent::MouseButtonPress) {
        pressedOnRow_ = true;
        cell->setSelectedBackground(true);
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease && pressedOnRow_) {
        pressedOnRow_ = false;
        auto* e = static_cast<QMouseEvent*>(event);
        const bool inside = cell->rect().contains(e->position().toPoint()) && !isDragging();
        IndexPath ip{-1, -1};
        for (auto it = visible_.cbegin(); it != visible_.cend(); ++it)
            if (it.value() == cell)
                ip = it.key();
        if (!inside || ip.row < 0) {
            cell->setSelectedBackground(false);
            return false;
        }
        // The delegate may close the screen, and this table and its cells with it: the
        // release then ends here rather than reaching a deleted cell.
        QPointer<TableViewCell> alive(cell);
        if (delegate_)
            delegate_->didSelectRow(this, ip);
        return alive.isNull();
    }
    return ScrollView::eventFilter(watched, event);
}

} // namespace platform
