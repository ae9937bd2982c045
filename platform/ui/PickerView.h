#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace platform {

class PickerView;

// Columns (components) and their row counts.
class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual int numberOfComponents(PickerView* picker) = 0;
    virtual int numberOfRows(PickerView* picker, int component) = 0;
};

// Titles, sizes and the user's choices.
class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual QString titleForRow(PickerView*, int row, int component) {
        (void)row;
        (void)component;
        return {};
    }
    // 0 or less: the width left over, shared by such columns.
    virtual int widthForComponent(PickerView*, int component) {
        (void)component;
        return 0;
    }
    virtual int rowHeight(PickerView*) { return 32; }
    // The user brought a row to rest in the selection band (not called for selectRow()).
    virtual void didSelectRow(PickerView*, int row, int component) {
        (void)row;
        (void)component;
    }
};

// Wheels of rows side by side, the selected row of each in a band across the middle. The
// user drags a column (it comes to rest on the nearest row) or taps a row in view. The
// picker asks its data source and delegate when first shown, first told to select a row, or
// told to reload.
class PickerView : public QWidget {
    Q_OBJECT
public:
    explicit PickerView(QWidget* parent = nullptr);

    void setDataSource(PickerViewDataSource* source) { dataSource_ = source; }
    void setDelegate(PickerViewDelegate* delegate) { delegate_ = delegate; }

    void reloadAllComponents();
    // Asks again for one column's rows and titles. The selection stays on its row when that
    // row still exists, else moves to the last row; an empty column selects nothing.
    void reloadComponent(int component);

    int numberOfComponents() const { return int(columns_.size()); }
    int numberOfRows(int component) const;
    // The selected row of the column, -1 when the column is empty (or does not exist).
    int selectedRow(int component) const;
    // Selects a row as the program's choice: the delegate is not told.
    void selectRow(int row, int component, bool animated = false);
    QString titleForRow(int row, int component) const;

    // Where a column lies and where a row of it is drawn now (for drivers and tests).
    QRect rectForComponent(int component) const;
    int rowHeight() const { return rowHeight_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ensureLoaded();
    struct Column {
        QStringList titles;
        int selected = -1;
        int width = 0;
        int x = 0;
    };
    void loadColumn(int component);
    void layoutColumns();
    int componentAt(int x) const;
    void choose(int component, int row);

    PickerViewDataSource* dataSource_ = nullptr;
    PickerViewDelegate* delegate_ = nullptr;
    QList<Column> columns_;
    int rowHeight_ = 32;
    bool loaded_ = false;
    // A drag under way: its column, where it started and how far it has moved the rows.
    int dragColumn_ = -1;
    int pressY_ = 0;
    int dragOffset_ = 0;
    bool dragged_ = false;
};

} // namespace platform
