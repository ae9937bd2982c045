/*
 * Offers day, hour and minute rows counted from a given moment and lets the user pick one of each
 * in a sliding panel. StartTimeRows works out the rows, and StartTimePanel serves them to the
 * picker as its data source and feeds the picker's selections back as its delegate. A change in
 * one column refills the columns to its right, so the rows are updated first, then the picker is
 * reloaded, then the choice is read back. The panel's prepare has to run before the rows hold
 * anything to show.
 */
#include "StartTimePicker.h"

#include "FormStyle.h"
#include "Style.h"
#include "SuperViewController.h"
#include "Timing.h"
#include "Window.h"

using namespace platform;

namespace {

const QStringList& allHours() {
    // Built on the first call and kept, so callers can hold the returned reference.
    static const QStringList hours = [] {
        QStringList list;
        for (int h = 0; h < 24; ++h)
            list << QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0'));
        return list;
    }();
    return hours;
}

const QStringList& allMinutes() {
    static const QStringList minutes = {"00", "10", "20", "30", "40", "50"};
    return minutes;
}

// Compares as text, which agrees with the order of the numbers only because both sides are two
// digits with a leading zero. From "37" the minutes left are "40" and "50"; from "24" no hour is
// left.
QStringList notBefore(const QStringList& all, const QString& from) {
    QStringList rows;
    for (const QString& row : all) {
        if (!(row < from))
            rows << row;
    }
    return rows;
}

QString firstOf(const QStringList& rows) {
    return rows.isEmpty() ? QString() : rows.first();
}

} // namespace

QStringList StartTimeRows::hoursFrom(const QString& h) {
    return notBefore(allHours(), h);
}

QStringList StartTimeRows::minutesFrom(const QString& m) {
    return notBefore(allMinutes(), m);
}

void StartTimeRows::prepare(const QDateTime& now) {
    date = now.toString("yyyy-MM-dd");
    hour = now.toString("HH");
    minute = now.toString("mm");
    // Must be filled before dayChosen below, which takes selectDate from it.
    dayArray = SuperViewController::ontainComingDates(date, 7);
    // At 14:55 today starts at "15" and "00". At 14:50 the mark still counts, so the hour stays
    // "14". At 23:55 the next hour is "24", which no hour row reaches, and the day counts as
    // having no rows.
    if (minute > allMinutes().last()) {
        // No ten-minute mark is left in this hour: today goes on at the next full hour.
        const int next = now.time().hour() + 1;
        todayHour_ = QStringLiteral("%1").arg(next, 2, 10, QLatin1Char('0'));
        todayMinute_ = allMinutes().first();
    } else {
        todayHour_ = hour;
        todayMinute_ = minute;
    }
    dayChosen(initialDayRow());
    selectHour = firstOf(hourArray);
    selectMinute = firstOf(minuteArray);
}

void StartTimeRows::dayChosen(int row) {
    if (row == 0) {
        hourArray = hoursFrom(todayHour_);
        // Without the check for empty hours, 23:55 would leave todayMinute_ at "00" and offer all
        // six minutes beside an empty hour column.
        minuteArray = hourArray.isEmpty() ? QStringList() : minutesFrom(todayMinute_);
    } else {
        hourArray = allHours();
        minuteArray = allMinutes();
    }
    // value() gives an empty text for a row out of range, where indexing would not be allowed.
    selectDate = dayArray.value(row);
}

void StartTimeRows::hourChosen(int row) {
    minuteArray = row == 0 ? minutesFrom(todayMinute_) : allMinutes();
    selectHour = hourArray.value(row);
}

StartTimePanel::StartTimePanel(QWidget* parent) : QWidget(parent) {
    setObjectName("timePickerView");
    setAutoFillBackground(true);
    setBackgroundColor(this, Qt::white);
    auto* cancelButton = kuvo::form::linkButton(this, "cancelTimePickerView", "取消",
                                                QRect(10, 4, 60, 36), kuvo::form::kGrey);
    auto* confirmButton =
        kuvo::form::linkButton(this, "modifyTime", "确定", QRect(Window::kWidth - 70, 4, 60, 36));
    QObject::connect(cancelButton, &Button::clicked, this, [this] { cancel(); });
    QObject::connect(confirmButton, &Button::clicked, this, [this] { confirm(); });
    auto* line = new QWidget(this);
    setBackgroundColor(line, QColor(224, 224, 224));
    line->setGeometry(0, 42, Window::kWidth, 1);
    picker_ = new PickerView(this);
    picker_->setObjectName("timePicker");
    picker_->setGeometry(0, 43, Window::kWidth, kHeight - 43);
    picker_->setDataSource(this);
    picker_->setDelegate(this);
    const int parentHeight = parent ? parent->height() : Window::kHeight;
    // Starts hidden just below the parent's lower edge, the place the first slide begins from.
    setGeometry(0, parentHeight, Window::kWidth, kHeight);
    hide();
}

void StartTimePanel::prepare(const QDateTime& now) {
    rows_.prepare(now);
    // The picker has to learn the new row counts before rows are selected in it.
    picker_->reloadAllComponents();
    picker_->selectRow(rows_.initialDayRow(), 0);
    picker_->selectRow(0, 1);
    picker_->selectRow(0, 2);
}

void StartTimePanel::showPanel() {
    open_ = true;
    const int height = parentWidget()->height();
    show();
    raise();
    Animation::run(this, "geometry", QRect(0, height - kHeight, Window::kWidth, kHeight), 0.3);
}

void StartTimePanel::hidePanel() {
    open_ = false;
    const int height = parentWidget()->height();
    Animation::run(this, "geometry", QRect(0, height, Window::kWidth, kHeight), 0.3, [this] {
        // The slide takes 0.3 s and the panel may be shown again meanwhile; open_ is then true and
        // the late callback leaves it visible.
        if (!open_)
            hide();
    });
}

// Returns a reference into rows_, so it shows the current rows after each refill.
const QStringList& StartTimePanel::column(int component) const {
    switch (component) {
    case 0:
        return rows_.dayArray;
    case 1:
        return rows_.hourArray;
    default:
        return rows_.minuteArray;
    }
}

QString StartTimePanel::shownRow(int component) const {
    // An empty column reads as the empty text.
    return column(component).value(picker_->selectedRow(component));
}

int StartTimePanel::numberOfRows(PickerView*, int component) {
    return int(column(component).size());
}

QString StartTimePanel::titleForRow(PickerView*, int row, int component) {
    if (component == 0) {
        static const char* const words[] = {"今天", "明天", "后天"};
        // Only the title is a word for the first three days. The choice is read from dayArray, so
        // it stays a date.
        return row < 3 ? QString::fromUtf8(words[row]) : rows_.dayArray.value(row);
    }
    if (component == 1)
        return rows_.hourArray.value(row) + QStringLiteral("点");
    return rows_.minuteArray.value(row) + QStringLiteral("分");
}

int StartTimePanel::widthForComponent(PickerView*, int component) {
    const int third = Window::kWidth / 3;
    // The adjustments +30, -40 and +10 cancel out, so the columns together fill three thirds. With
    // a third of 130 they are 160, 90 and 140.
    return component == 0 ? third + 30 : component == 1 ? third - 40 : third + 10;
}

void StartTimePanel::didSelectRow(PickerView*, int row, int component) {
    if (component == 0) {
        rows_.dayChosen(row);
        picker_->reloadComponent(1);
        picker_->reloadComponent(2);
        // After a reload the same wheel position can stand for another text or for none, so the
        // choice is taken from what the picker now shows.
        rows_.selectHour = shownRow(1);
        rows_.selectMinute = shownRow(2);
    } else if (component == 1) {
        rows_.hourChosen(row);
        picker_->reloadComponent(2);
        rows_.selectMinute = shownRow(2);
    } else {
        rows_.selectMinute = rows_.minuteArray.value(row);
    }
}

void StartTimePanel::cancel() {
    hidePanel();
    // Emptied before the callback runs, so onCancel already finds no choice in rows().
    rows_.selectDate.clear();
    rows_.selectHour.clear();
    rows_.selectMinute.clear();
    if (onCancel)
        onCancel();
}

void StartTimePanel::confirm() {
    hidePanel();
    // The rows shown, also after a cancel emptied the choice.
    const QString day = shownRow(0);
    const QString hourRow = shownRow(1);
    const QString minuteRow = shownRow(2);
    // Happens for instance at 23:55 with today chosen, when hours and minutes are empty. The panel
    // is already closing, and neither the stored choice nor onConfirm is touched.
    if (day.isEmpty() || hourRow.isEmpty() || minuteRow.isEmpty())
        return;
    rows_.selectDate = day;
    rows_.selectHour = hourRow;
    rows_.selectMinute = minuteRow;
    if (onConfirm)
        onConfirm(day, hourRow, minuteRow);
}
