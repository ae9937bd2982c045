/*
 * Lets the user pick a province and a city on two wheels and save the city's id as the hometown. A
 * wheel that moves updates cityModel and tells the delegate, which copies the area into areaValue_
 * and ID. Confirm and Cancel touch the label, while Save sends ID whether or not Confirm was
 * pressed. The wheels are made in viewDidLoad, which also takes their starting area, so an
 * untouched editor already has an area to save.
 */
#include "HometownEditor.h"

#include "FormStyle.h"
#include "NavigationController.h"
#include "Style.h"
#include "Window.h"

#include <QResizeEvent>

using namespace platform;

// --- The area wheels

VXAreaPickerView::VXAreaPickerView(VXAreaPickerDelegate* delegate, QWidget* parent,
                                   std::optional<kuvo::HometownTable> table)
    : QWidget(parent), delegate(delegate),
      table_(table ? std::move(*table) : kuvo::HometownTable::shipped()) {
    setObjectName("areaPicker");
    setBackgroundColor(this, Qt::white);
    locatePicker_ = new PickerView(this);
    locatePicker_->setObjectName("locatePicker");
    locatePicker_->setDataSource(this);
    locatePicker_->setDelegate(this);
    // The starting area is fixed here and not looked up in the table, so it does not depend on
    // which province comes first there.
    if (cityModel.theId.isNull()) {
        cityModel.state = QStringLiteral("北京");
        cityModel.city = QStringLiteral("海淀区");
        cityModel.theId = QStringLiteral("2");
    }
    // No wheel has moved yet, so the city wheel is filled for the first province by hand. An empty
    // table leaves both wheels empty.
    if (!table_.provinces().isEmpty())
        comOneArr_ = table_.citiesOf(table_.provinces().first().theId.toString());
}

void VXAreaPickerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    locatePicker_->setGeometry(rect());
}

int VXAreaPickerView::numberOfRows(PickerView*, int component) {
    if (component == 0)
        return int(table_.provinces().size());
    if (component == 1)
        return int(comOneArr_.size());
    return 0;
}

QString VXAreaPickerView::titleForRow(PickerView*, int row, int component) {
    if (component == 0)
        return table_.provinces().value(row).state.toString();
    if (component == 1)
        return comOneArr_.value(row).city.toString();
    return {};
}

void VXAreaPickerView::didSelectRow(PickerView* picker, int row, int component) {
    if (component == 0 && row >= 0 && row < table_.provinces().size()) {
        const KuvoCityModel& province = table_.provinces().at(row);
        cityModel.state = province.state;
        // The new cities must be in place before the reload below, since numberOfRows and
        // titleForRow read them from this list. The province's first city becomes current at once,
        // without a move of the second wheel.
        comOneArr_ = table_.citiesOf(province.theId.toString());
        // A province without cities leaves the area without a city until one is chosen.
        cityModel.city = comOneArr_.isEmpty() ? QVariant() : comOneArr_.first().city;
        cityModel.theId = comOneArr_.isEmpty() ? QVariant() : comOneArr_.first().theId;
        picker->reloadComponent(1);
        // The city wheel goes back to row 0 to agree with the first city just put into cityModel.
        if (!comOneArr_.isEmpty())
            picker->selectRow(0, 1, true);
    } else if (component == 1 && row >= 0 && row < comOneArr_.size()) {
        cityModel.city = comOneArr_.at(row).city;
        cityModel.theId = comOneArr_.at(row).theId;
    }
    // Told last, when name, city and id belong together.
    if (delegate)
        delegate->pickerDidChangeStatus(this);
}

// --- The hometown editor

namespace {
std::optional<kuvo::HometownTable>& tableForTesting() {
    static std::optional<kuvo::HometownTable> table;
    return table;
}
} // namespace

void ChangHometwon::setTableForTesting(std::optional<kuvo::HometownTable> table) {
    // The table stays in force for every editor loaded afterwards, each getting a copy, until
    // another call replaces it; an empty optional brings back the shipped one.
    tableForTesting() = std::move(table);
}

void ChangHometwon::loadView() {
    QWidget* root = makePage("saveHometown", [this] { saveHometown(); });
    const int top = 16;
    auto* card = kuvo::form::card(root, QRect(kuvo::form::kMargin, top,
                                              Window::kWidth - 2 * kuvo::form::kMargin,
                                              kuvo::form::kRowHeight));
    kuvo::form::label(card, {}, "家乡", QRect(14, 0, 60, kuvo::form::kRowHeight), 15);
    // The value starts at 80 and is 94 narrower than the card, which leaves 14 points at the
    // right, as much as before the caption.
    hometown_ = kuvo::form::label(card, "hometown", {},
                                  QRect(80, 0, card->width() - 94, kuvo::form::kRowHeight), 15,
                                  kuvo::form::kInk, Qt::AlignRight | Qt::AlignVCenter);
    saveButton()->move(saveButton()->x(), top + 80);
    // The bar sits right on top of the wheels: in a page 500 high it runs from 294 to 338, where
    // the 162 points of the wheels begin.
    const int barTop = root->height() - kPickerHeight - 44;
    auto* bar = new QWidget(root);
    bar->setGeometry(0, barTop, Window::kWidth, 44);
    setBackgroundColor(bar, QColor(240, 243, 243));
    auto* cancelButton =
        kuvo::form::linkButton(bar, "cancel", "取消", QRect(kuvo::form::kMargin, 4, 80, 36));
    QObject::connect(cancelButton, &Button::clicked, cancelButton, [this] { cancel(); });
    auto* confirmButton = kuvo::form::linkButton(
        bar, "confirm", "确定", QRect(Window::kWidth - kuvo::form::kMargin - 80, 4, 80, 36));
    QObject::connect(confirmButton, &Button::clicked, confirmButton, [this] { confirm(); });
    setView(root);
}

void ChangHometwon::viewDidLoad() {
    ProfileFieldEditor::viewDidLoad();
    pickView_ = new VXAreaPickerView(this, view(), tableForTesting());
    // At the bottom of the screen, the full width.
    pickView_->setGeometry(0, view()->height() - kPickerHeight, Window::kWidth, kPickerHeight);
    pickView_->show();
    takeAreaAsAtLoad();
}

// Joined without a space, as 北京海淀区, whereas a moved wheel gives the two names with a space between
// them.
void ChangHometwon::takeAreaAsAtLoad() {
    const KuvoCityModel& area = pickView_->cityModel;
    ID = area.theId.toString();
    areaValue_ = area.state.toString() + area.city.toString();
}

void ChangHometwon::pickerDidChangeStatus(VXAreaPickerView* picker) {
    const KuvoCityModel& area = picker->cityModel;
    areaValue_ = area.state.toString() + QLatin1Char(' ') + area.city.toString();
    ID = area.theId.toString();
}

void ChangHometwon::confirm() {
    if (areaValue_.isEmpty())
        takeAreaAsAtLoad();
    hometown_->setText(areaValue_);
}

// Only the label is emptied. The area and its id stay, so Save still sends what the wheels show.
void ChangHometwon::cancel() {
    hometown_->clear();
}

void ChangHometwon::saveHometown() {
    modify();
}

void ChangHometwon::modify() {
    // A province without cities gives no area to send until a city is chosen.
    if (ID.isEmpty())
        return;
    // Copied for the callback, so a wheel moved before it runs cannot change the text stored with
    // the user.
    const QString area = areaValue_;
    save(kuvo::profile::withNickName({{"hometown_id", ID}}),
         [area] { KuvoUserModles::sharedUseInfo().hometown = area; });
}
