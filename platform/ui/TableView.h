#pragma once

#include "Controls.h"
#include "RefreshView.h"

#include <QHash>
#include <QLabel>
#include <QList>
#include <QMap>
#include <QPushButton>
#include <QStringList>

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
    // A disclosure indicator (a chevron) says the row opens something.
    enum class AccessoryType { None, Checkmark, DisclosureIndicator };
    void setAccessoryType(AccessoryType type);
    AccessoryType accessoryType() const { return accessory_; }
    // A control at the trailing edge in place of the accessory type's mark (a switch): the
    // cell takes it (deleting the one before) and centres it vertically 15 points from the
    // right edge, at the size the control prefers (its own size when it prefers none).
    void setAccessoryView(QWidget* view);
    QWidget* accessoryView() const { return accessoryView_.data(); }
    // A clear cell paints no background of its own: the table's shows through.
    void setClearBackground(bool clear) {
        clear_ = clear;
        update();
    }
    void setShowsSeparator(bool shows) {
        separator_ = shows;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutLabels();
    void layoutAccessoryView();
    QString reuseIdentifier_;
    QPointer<QWidget> accessoryView_;
    QLabel* text_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* image_ = nullptr;
    bool selected_ = false;
    bool separator_ = true;
    bool clear_ = false;
    SelectionStyle selectionStyle_ = SelectionStyle::Default;
    AccessoryType accessory_ = AccessoryType::None;
};

class TableView;

enum class TableViewCellEditingStyle { None, Delete, Insert };

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView*) { return 1; }
    virtual int numberOfRows(TableView*, int section) = 0;
    // Usually: dequeueReusableCell(identifier), or a new cell when that gives none.
    // The table takes ownership of the returned cell.
    virtual TableViewCell* cellForRow(TableView*, IndexPath indexPath) = 0;
    // Rows that may be swiped to show their delete button; none by default.
    virtual bool canEditRow(TableView*, IndexPath) { return false; }
    // The delete button of a swiped row was tapped (style Delete). The data source removes
    // the row from its model (now or when the server agrees) and reloads.
    virtual void commitEditingStyle(TableView*, TableViewCellEditingStyle, IndexPath) {}
    // A section's header title; a section without one has no header.
    virtual QString titleForHeaderInSection(TableView*, int) { return {}; }
    // The titles of the index down the right edge; none: no index. TableView::kIndexSearch
    // among them is drawn as a magnifier.
    virtual QStringList sectionIndexTitles(TableView*) { return {}; }
    // The section an index title (at that position of the index) scrolls to; a section the
    // table does not have (-1 among them) scrolls nowhere.
    virtual int sectionForSectionIndexTitle(TableView*, const QString&, int index) { return index; }
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual int heightForRow(TableView*, IndexPath) { return 44; }
    virtual void didSelectRow(TableView*, IndexPath) {}
    // Asked when a touch on a row turns out a tap (not when a drag or a pan starts there):
    // false leaves the row as it is (no highlight) and the tap selects nothing.
    virtual bool shouldHighlightRow(TableView*, IndexPath) { return true; }
    // The height of a section's header row: the rows start that far below the section's
    // top. Below 0 (the default): TableView::kHeaderHeight for a section with a header title,
    // none for one without.
    virtual int heightForHeaderInSection(TableView*, int) { return -1; }
    // A view of the delegate's own in place of the title label of a section whose header row
    // has a height, asked for whenever the section comes into view; the table takes it and
    // deletes it when the section leaves the view or the table reloads. It keeps the size it
    // was given: a view taller than its header row lies over the section's first row.
    virtual QWidget* viewForHeaderInSection(TableView*, int) { return nullptr; }
};

enum class TableViewRowAnimation { None, Left };

// Plain: the sections follow each other. Grouped: every section stands apart on the
// table's grey ground, with a gap above it and one below the last.
enum class TableViewStyle { Plain, Grouped };

// A scrolling list of rows in sections. Only the rows in view have cells; a cell that
// scrolls out goes to the reuse pool under its identifier, where cellForRow finds it
// again through dequeueReusableCell. A pull-to-refresh header sits above the first row and
// a load-more footer below the last one (at the table's own height when the rows are
// fewer); the table tracks the pulls and lets them start their loads.
// A row the data source lets edit can be swiped to the left: a red delete button comes over
// its right end (its text stays in view), whose tap commits the delete; any other touch on the
// table closes it.
// Buttons inside cells take their own taps and never select the row.
class TableView : public ScrollView {
    Q_OBJECT
public:
    explicit TableView(QWidget* parent = nullptr, TableViewStyle style = TableViewStyle::Plain);
    TableViewStyle style() const { return style_; }
    static constexpr int kGroupedSectionGap = 20;

    // Views above the first row and below the last one, scrolling with the rows, as wide as
    // the table and as high as they are when set (set one again after changing its height).
    // The table takes ownership and deletes the view it replaces; null removes the view.
    void setTableHeaderView(QWidget* view);
    QWidget* tableHeaderView() const { return headerView_.data(); }
    void setTableFooterView(QWidget* view);
    QWidget* tableFooterView() const { return footerView_.data(); }

    void setDataSource(TableViewDataSource* source) { dataSource_ = source; }
    void setTableDelegate(TableViewDelegate* delegate) { delegate_ = delegate; }

    // Asks the data source again for everything; every cell goes back to the pool first.
    void reloadData();
    TableViewCell* dequeueReusableCell(const QString& identifier);

    int numberOfSections() const { return int(rowCounts_.size()); }
    int numberOfRows(int section) const;
    // The cell of a row in view, or null.
    TableViewCell* cellForRow(IndexPath indexPath) const;
    // The row a cell in view shows, or {-1, -1}.
    IndexPath indexPathForCell(const TableViewCell* cell) const { return indexPathOf(cell); }
    QList<IndexPath> indexPathsForVisibleRows() const;
    QRect rectForRow(IndexPath indexPath) const;
    void scrollToRow(IndexPath indexPath);
    // Scrolls so the row's bottom meets the table's bottom (or the content's top, when the
    // rows are fewer than fill the table), sliding there when animated.
    void scrollToRowAtBottom(IndexPath indexPath, bool animated);
    // Cells that belong to the data source (a chat's rows, one per message): never pooled,
    // never deleted by the table; a row out of view only hides its cell. A reload that finds
    // rows added above the first row in view keeps that row where it was.
    void setCellsOwnedByDataSource(bool owned) { cellsOwned_ = owned; }
    bool cellsOwnedByDataSource() const { return cellsOwned_; }
    // Scrolls so the section's header (or first row) is at the top.
    void scrollToSection(int section);
    // The top of a section (its header) in content coordinates; -1 when there is none.
    int sectionTop(int section) const;
    // A selected row stays selected (greyed, unless its cell's style is None) until it is
    // deselected or the table reloads.
    void deselectRow(IndexPath indexPath);
    void deselectRow(IndexPath indexPath, bool animated) {
        (void)animated;
        deselectRow(indexPath);
    }
    IndexPath indexPathForSelectedRow() const { return selected_; }
    // The rows are already gone from the data source: the table asks it again, and the cells
    // of the deleted rows slide out to the left (0.25 s) over the new layout.
    void deleteRows(const QList<IndexPath>& rows, TableViewRowAnimation animation);
    // The header label of a section in view, or null.
    QLabel* headerForSection(int section) const { return headers_.value(section, nullptr); }
    // The delegate's header view of a section in view, or null.
    QWidget* headerViewForSection(int section) const {
        return headerViews_.value(section, nullptr);
    }
    // The height of a section's header row as laid out (0: none).
    int headerHeight(int section) const {
        return section >= 0 && section < headerHeights_.size() ? headerHeights_[section] : 0;
    }
    // The section index down the right edge (null without index titles).
    QWidget* sectionIndexView() const;
    // The index title drawn as a magnifier (a search field's place, usually first).
    static inline const QString kIndexSearch = QStringLiteral("{search}");
    // The colour of the index titles.
    void setSectionIndexColor(const QColor& color);
    QColor sectionIndexColor() const { return indexColor_; }
    static constexpr int kHeaderHeight = 22;
    // The row whose delete button shows, or {-1, -1}.
    IndexPath swipedRow() const { return swiped_; }
    // The delete button of the swiped row (null when no row is swiped).
    QPushButton* deleteButton() const;
    static constexpr int kDeleteButtonWidth = 74;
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
    void layoutSectionIndex();
    void attachRefreshView(RefreshView* view);
    void enqueue(TableViewCell* cell);
    IndexPath indexPathAt(int contentY) const;
    IndexPath indexPathOf(const TableViewCell* cell) const;
    bool canEdit(IndexPath indexPath) const;
    void showDeleteButton(IndexPath indexPath);
    void closeSwipe();
    void deleteTapped();

    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    QList<int> rowCounts_;
    QList<IndexPath> rows_; // every row in order
    QList<int> rowTops_;    // top of each row in content coordinates
    QList<int> rowHeights_;
    QList<int> sectionTops_; // header top of each section in content coordinates
    QList<QString> headerTitles_;
    QList<int> headerHeights_;
    QMap<int, QLabel*> headers_;      // header labels in view
    QMap<int, QWidget*> headerViews_; // the delegate's header views in view
    QColor indexColor_ = QColor(16, 118, 110);
    QPointer<QWidget> index_;
    IndexPath selected_{-1, -1};
    QMap<IndexPath, TableViewCell*> visible_;
    QHash<QString, QList<TableViewCell*>> pool_;
    QColor separator_ = QColor(224, 224, 224);
    bool pressedOnRow_ = false;
    // The touch under way on a cell: where it began, and whether it became a sideways swipe.
    QPoint pressAt_;
    IndexPath pressRow_{-1, -1};
    bool moveDecided_ = false;
    bool swiping_ = false;
    bool swallowRelease_ = false; // the press only closed an open swipe
    IndexPath swiped_{-1, -1};
    QPointer<QPushButton> deleteButton_;
    QPointer<RefreshView> header_;
    QPointer<RefreshView> footer_;
    bool cellsOwned_ = false;
    TableViewStyle style_ = TableViewStyle::Plain;
    QPointer<QWidget> headerView_;
    QPointer<QWidget> footerView_;
    int footerTop_ = 0;
};

} // namespace platform
