#pragma once

#include "CellHeight.h"
#include "Controls.h"
#include "TableView.h"

#include <QLabel>

// A row of the common routes and of the stroke lists: a title, the start and end places,
// a select button (common routes) and a status tag (current strokes). The screens fill the
// labels; the cell adds no behaviour of its own.
class CommonStrokeCell : public platform::TableViewCell, public CommonStrokeCellTexts {
    Q_OBJECT
public:
    static constexpr int kHeight = 83;

    explicit CommonStrokeCell(const QString& reuseIdentifier, QWidget* parent = nullptr);

    QLabel* titleLab;
    QLabel* startLocation;
    QLabel* endLocation;
    platform::Button* selectBtn;
    QLabel* btnImageView;
    QLabel* stateLab;

    QString titleText() const override { return titleLab->text(); }
    QString startText() const override { return startLocation->text(); }
    QString endText() const override { return endLocation->text(); }

    // Whether the select button is offered (the common routes list) or not (strokes).
    void setShowsSelectButton(bool shows);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutParts();
    QLabel* startMark_;
    QLabel* endMark_;
};
