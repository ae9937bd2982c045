#pragma once

#include "Controls.h"
#include "RefreshView.h"

#include <QHash>
#include <QLabel>
#include <QList>
#include <QMap>

namespace platform {

struct IndexPath {
    int section = 0;
    int row = 0;
    friend bool operator==(const IndexPath&, const IndexPath&) = default;
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

// A table row. Subclass it for custom cells, or use the label and image views.
// Its size is set by the table (the table's width, the row's height).
class TableViewCell : public QWidget {
    Q_OBJECT
public:
    explicit TableViewCell(const QString& reuseIdentifier, QWidget* parent = nullptr);
    QString reuseIdentifier() const { return reuseIdentifier_; }
    QLabel* textLabel();
    QLabel* detailTextLabel();
    QLabel* imageView();
    // Called before the table hands the cell out again.
    virtual void prepareForReuse() {}
    void setSelectedBackground(bool selected);
    // Whether a pressed row greys (Default) or stays as it is (None).
    enum class SelectionStyle { Default, None };
    void setSelectionStyle(SelectionStyle style) { selectionStyle_ = style; }
    SelectionStyle selectionStyle() const { return selectionStyle_; }
    // A mark at the trailing edge: a checkmark shows the row as chosen. Any number of rows
    // may carry one; the data source sets it for each row it hands out.
    enum class AccessoryType { None, Checkmark };
    void setAccessoryType(AccessoryType type);
    AccessoryType accessoryType() const { return accessory_; }
    void setShowsSeparator(bool shows) {
        separator_ = shows;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutLabels();
    QString reuseIdentifier_;
    QLabel* text_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* image_ = nullptr;
    bool selected_ = false;
    bool separator_ = true;
    SelectionStyle selectionStyle_ = SelectionStyle::Default;
    AccessoryType accessory_ = AccessoryType::None;
};

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView*) { return 1; }
    virtual int numberOfRows(TableView*, int section) = 0;
    // Usually: dequeueReusableCell(identifier), or a new cell when that gives none.
    // The table takes ownership of the returned cell.
    virtual TableViewCell* cellForRow(TableView*, IndexPath indexPath) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual int heightForRow(TableView*, IndexPath) { return 44; }
    virtual void didSelectRow(TableView*, IndexPath) {}
};

// A scrolling list of rows in sections. Only the rows in view have cells; a cell that
// scrolls out goes to the reuse pool under its identifier, where cellForRow finds it
// again through dequeueReusableCell. A pull-to-refresh header sits above the first row and
// a load-more footer below the last one (at the table's own height when the rows are
// fewer); the table tracks the pulls and lets them start their loads.
class TableView : public ScrollView {
    Q_OBJECT
public:
    explicit TableView(QWidget* parent = nullptr);

    void setDataSource(TableViewDataSource* source) { dataSource_ = source; }
    void setTableDelegate(TableViewDelegate* delegate) { delegate_ = delegate; }

    // Asks the data source again for everything; every cell goes back to the pool first.
    void reloadData();
    TableViewCell* dequeueReusableCell(const QString& identifier);

    int numberOfSections() const { return int(rowCounts_.size()); }
    int numberOfRows(int section) const;
    // The cell of a row in view, or null.
    TableViewCell* cellForRow(IndexPath indexPath) const;
    QList<IndexPath> indexPathsForVisibleRows() const;
    QRect rectForRow(IndexPath indexPath) const;
    void scrollToRow(IndexPath indexPath);
    void deselectRow(IndexPath indexPath);
    // How many cells wait in the reuse pools (tests).
    int reusePoolSize() const;

    void setSeparatorColor(const QColor& color) { separator_ = color; }
    QColor separatorColor() const { return separator_; }

    // The table takes ownership; null removes (and deletes) the present one.
    void setRefreshHeader(RefreshView* header);
    RefreshView* refreshHeader() const { return header_; }
    void setLoadMoreFooter(RefreshView* footer);
    RefreshView* loadMoreFooter() const { return footer_; }

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void overscrollChanged() override;
    void draggingEnded() override;

private:
    void layoutVisibleRows();
    void layoutRefreshViews();
    void attachRefreshView(RefreshView* view);
    void enqueue(TableViewCell* cell);
    IndexPath indexPathAt(int contentY) const;

    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    QList<int> rowCounts_;
    QList<IndexPath> rows_; // every row in order
    QList<int> rowTops_;    // top of each row in content coordinates
    QList<int> rowHeights_;
    QMap<IndexPath, TableViewCell*> visible_;
    QHash<QString, QList<TableViewCell*>> pool_;
    QColor separator_ = QColor(224, 224, 224);
    bool pressedOnRow_ = false;
    QPointer<RefreshView> header_;
    QPointer<RefreshView> footer_;
};

} // namespace platform
