#pragma once
// The start-time picker of the search options and of route publishing: day, hour and minute
// columns offering the next seven days in ten-minute steps from now on, in a panel that
// slides up from the bottom of its screen.

#include "PickerView.h"

#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <functional>

// The rows offered and the choice, apart from any widget.
//
// The current hour offers the ten-minute marks still ahead. From minute 51 none is left, so
// today's rows start at the next hour with every minute; after 23:50 today has no rows at all
// and the picker opens on tomorrow.
class StartTimeRows {
public:
    // Takes "now" once; the rows stay those of that moment.
    void prepare(const QDateTime& now);

    // Hours of "00" to "23" that do not order before h; minutes of "00" to "50" in tens that
    // do not order before m.
    static QStringList hoursFrom(const QString& h);
    static QStringList minutesFrom(const QString& m);

    // The first hour and minute today still offers ("24" when today has none left).
    QString firstHourToday() const { return todayHour_; }
    QString firstMinuteToday() const { return todayMinute_; }
    bool todayHasRows() const { return todayHour_ < QLatin1String("24"); }
    // The day row the picker opens on.
    int initialDayRow() const { return todayHasRows() ? 0 : 1; }

    // The rows after the user brought a day or an hour row to rest.
    void dayChosen(int row);
    void hourChosen(int row);

    QString date, hour, minute;
    QStringList dayArray, hourArray, minuteArray;
    QString selectDate, selectHour, selectMinute;

private:
    QString todayHour_;
    QString todayMinute_;
};

// The panel: cancel and confirm over the three-column picker. Confirming hands over the
// rows shown ("yyyy-MM-dd", "HH", "mm"); with a column empty it only hides the panel.
class StartTimePanel : public QWidget,
                       public platform::PickerViewDataSource,
                       public platform::PickerViewDelegate {
public:
    static constexpr int kHeight = 210;

    explicit StartTimePanel(QWidget* parent);

    void prepare(const QDateTime& now);
    // Slides in at the bottom of the parent, or out below it, over 0.3 s.
    void showPanel();
    void hidePanel();
    bool isOpen() const { return open_; }

    platform::PickerView* picker() const { return picker_; }
    StartTimeRows& rows() { return rows_; }

    std::function<void()> onCancel;
    std::function<void(const QString& date, const QString& hour, const QString& minute)> onConfirm;

    int numberOfComponents(platform::PickerView*) override { return 3; }
    int numberOfRows(platform::PickerView*, int component) override;
    QString titleForRow(platform::PickerView*, int row, int component) override;
    int widthForComponent(platform::PickerView*, int component) override;
    int rowHeight(platform::PickerView*) override { return 32; }
    void didSelectRow(platform::PickerView*, int row, int component) override;

    void cancel();
    void confirm();

private:
    const QStringList& column(int component) const;
    QString shownRow(int component) const;

    platform::PickerView* picker_;
    StartTimeRows rows_;
    bool open_ = false;
};
