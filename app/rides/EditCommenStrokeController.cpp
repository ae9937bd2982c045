/*
 * Edits a common route or creates a new one, depending on whether model_ is set. loadView builds
 * the form and viewDidLoad fills it from the model; after that, the address screen, the car
 * screens, the role sheet and the two panels write their results into the labels and into members
 * such as type, ID_ and the coordinates. The save button checks these in turn, sends them with the
 * computed distance, and on success returns to the nearest common routes list. Coordinates and the
 * car id are optionals, because "not chosen" has to differ from any text.
 */
#include "EditCommenStrokeController.h"

#include "AccountForms.h"
#include "AddressViewController.h"
#include "CarScreens.h"
#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "MapGeometry.h"
#include "NavigationController.h"
#include "PersonalCommonStrokeController.h"
#include "PlaceCoordinates.h"
#include "Storyboard.h"
#include "Style.h"
#include "Window.h"

using namespace platform;
namespace form = kuvo::form;

namespace {

constexpr int kRow = 42;
constexpr int kFormRows = 6; // name, role, start, end, time, weekdays; the car comes after
constexpr int kEditMessageHeight = 110;
constexpr int kCardWidth = Window::kWidth - 2 * 15;

void paint(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Black marks a chosen value; the row labels start out grey.
void setValue(QLabel* label, const QString& text) {
    label->setText(text);
    paint(label, Qt::black);
}

} // namespace

EditCommenStrokeController::EditCommenStrokeController() = default;
EditCommenStrokeController::~EditCommenStrokeController() = default;

void EditCommenStrokeController::loadView() {
    QWidget* root = nullptr;
    scrollView = form::scrollForm(root, 640);
    QWidget* content = scrollView->contentView();
    // The height of 0 is provisional: layoutForRole sets the real one once the role's rows are
    // known.
    RoundedView* card = form::card(content, QRect(15, 12, kCardWidth, 0));
    card->setObjectName("formCard");

    // Makes one row with a title and a value label, and returns the label with its holder: the
    // caller fills the label, while the holder lets it add a field or hide the row. A row without
    // an action gets neither arrow nor button.
    auto row = [&](int index, const char* name, const QString& title,
                   std::function<void()> action) -> std::pair<QLabel*, QWidget*> {
        auto* holder = new QWidget(card);
        holder->setObjectName(QLatin1String(name) + QStringLiteral("Row"));
        holder->setGeometry(0, index * kRow, kCardWidth, kRow);
        form::label(holder, QLatin1String(name) + QStringLiteral("Title"), title,
                    QRect(16, 0, 72, kRow), 15);
        QLabel* value = form::label(holder, QLatin1String(name), QString(),
                                    QRect(92, 0, kCardWidth - 92 - 30, kRow), 15, form::kGrey);
        if (action) {
            form::label(holder, QLatin1String(name) + QStringLiteral("More"), "›",
                        QRect(kCardWidth - 26, 0, 14, kRow), 20, form::kGrey, Qt::AlignCenter);
            // Made after the labels, so it lies over them and takes a tap anywhere in the row.
            auto* tap = new Button(holder);
            tap->setObjectName(QLatin1String(name) + QStringLiteral("Btn"));
            tap->setGeometry(holder->rect());
            QObject::connect(tap, &QAbstractButton::clicked, tap, std::move(action));
        }
        if (index > 0) {
            // The line belongs to the card, not to the row. The one above the car row thus stays
            // when that row is hidden, and then parts the weekdays from the message.
            auto* line = new QWidget(card);
            line->setGeometry(16, index * kRow, kCardWidth - 32, 1);
            line->setAutoFillBackground(true);
            QPalette palette = line->palette();
            palette.setColor(QPalette::Window, QColor(230, 230, 230));
            line->setPalette(palette);
            // Otherwise the line, which lies over the top of its row, would swallow taps that hit
            // it.
            line->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        return {value, holder};
    };

    auto [nameValue, nameRow] = row(0, "routeNameRow", "名称", {});
    // The name is typed rather than chosen, so a text field takes the place of the value label.
    nameValue->hide();
    routeName = new TextField(nameRow);
    routeName->setObjectName("routeName");
    routeName->setPlaceholderText("如：上班、回家");
    routeName->setFrame(false);
    routeName->setGeometry(92, 4, kCardWidth - 92 - 16, kRow - 8);
    identify = row(1, "identify", "身份", [this] { chooseIdentify(); }).first;
    startLab = row(2, "startLab", "起点", [this] { selectStart(); }).first;
    endLab = row(3, "endLab", "终点", [this] { selectEnd(); }).first;
    goTime = row(4, "goTime", "时间", [this] { selectTime(); }).first;
    // This text also stands for "no time chosen": saveCommenRoute compares against it, so both
    // places have to change together. It is set without setValue and stays grey.
    goTime->setText("出发时间");
    repeatDate = row(5, "repeatDate", "重复", [this] { setRepeat(); }).first;
    // The car row comes last so that it can be hidden for passengers without leaving a gap among
    // the others.
    auto [car, carRow] = row(kFormRows, "carType", "座驾", [this] { selectCar(); });
    carType_ = car;
    carRow_ = carRow;

    messageBox_ = new QWidget(card);
    messageBox_->setObjectName("messageBox");
    leaveMessage = new TextView(messageBox_);
    leaveMessage->setObjectName("leaveMessage");
    leaveMessage->setPlaceholderText("留言：说点什么吧，比如途经哪里、可带行李");
    leaveMessage->setFrameShape(QFrame::NoFrame);
    leaveMessage->setGeometry(12, 6, kCardWidth - 24, kEditMessageHeight - 12);

    // Kept at the foot of the screen, clear of the toasts that the checks show mid-screen.
    saveButton_ = form::primaryButton(root, "saveCommenRoute", "保存",
                                      QRect(15, root->height() - 66, kCardWidth, 46));
    // The scroll view ends 76 above the bottom and the button begins 66 above it, which leaves 10
    // between them.
    scrollView->resize(root->width(), root->height() - 76);
    QObject::connect(static_cast<Button*>(saveButton_), &QAbstractButton::clicked, saveButton_,
                     [this] { saveCommenRoute(); });
    setView(root);
    // Built after the form and the button, so the panel lies over both when it is shown.
    // layoutForRole needs the car row and the message box, so it comes last.
    buildTimePanel(root);
    layoutForRole();
}

// messageY carries the role into the layout: 0 hides the car row and moves the message up into its
// place. The message then starts at 6 * 42 = 252 and the card is 362 high. With its top at 12, the
// card's bottom() is 373, so the content height is 397.
void EditCommenStrokeController::layoutForRole() {
    carRow_->setVisible(messageY > 0);
    auto* card = static_cast<QWidget*>(messageBox_->parent());
    const int top = kFormRows * kRow + messageY;
    messageBox_->setGeometry(0, top, kCardWidth, kEditMessageHeight);
    card->resize(kCardWidth, top + kEditMessageHeight);
    scrollView->setContentSize(QSize(Window::kWidth, card->geometry().bottom() + 24));
}

void EditCommenStrokeController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr,
                                 model_ ? QStringLiteral("编辑常用行程")
                                        : QStringLiteral("新建常用行程"));
}

void EditCommenStrokeController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    if (model_) {
        const CommenRouteModel& m = *model_;
        type = m.type.toString();
        setValue(identify, type == QLatin1String("owner") ? "车主" : "乘客");
        // Mirrors what setRole does for a tap on the sheet; the layout follows once all fields are
        // filled.
        messageY = type == QLatin1String("owner") ? kOwnerMessageGap : 0;
        routeName->setText(m.name.toString());
        setValue(startLab, m.from_addr.toString());
        setValue(endLab, m.to_addr.toString());
        setValue(goTime, m.start_time.toString());
        setValue(carType_, m.car_brand_name.toString());
        leaveMessage->setText(m.message.toString());
        // A null value becomes "no value" instead of an empty string, because saveCommenRoute
        // tests whether the optionals are set.
        auto text = [](const QVariant& v) -> std::optional<QString> {
            if (v.isNull())
                return std::nullopt;
            return v.toString();
        };
        endLat = text(m.to_lat);
        endLng = text(m.to_lng);
        startLat = text(m.from_lat);
        startLng = text(m.from_lng);
        ID_ = text(m.car_brand_id);
        layoutForRole();
    }
    // One address screen serves both start and end, and is kept for the life of this form. If the
    // storyboard yields another type the pointer is null, and selectStart and selectEnd then do
    // nothing.
    addressVc = std::dynamic_pointer_cast<AddressViewController>(
        Storyboard::instantiate("Home", "addressVC"));
    if (addressVc)
        addressVc->setDelegate(this);
    buildRepeatPanel(view());
}

// ---- Role, places, time, car ---------------------------------------------------------------

void EditCommenStrokeController::chooseIdentify() {
    routeName->resignFirstResponder();
    // Held in a member so that the callback can tell this sheet from those the base class handles.
    roleSheet_ =
        std::make_unique<ActionSheet>(QStringLiteral("请选择身份"), this, QStringLiteral("取消"),
                                      QString(), QStringList{"车主", "乘客"});
    roleSheet_->showInView(view());
}

void EditCommenStrokeController::actionSheetClickedButtonAtIndex(ActionSheet* sheet, int index) {
    if (sheet != roleSheet_.get()) {
        BaseViewController::actionSheetClickedButtonAtIndex(sheet, index);
        return;
    }
    // The indexes follow the order of the titles given in chooseIdentify: 0 is the owner, 1 the
    // passenger. Another index leaves the role as it was.
    if (index == 0)
        setRole("owner");
    else if (index == 1)
        setRole("passenger");
}

// Keeps the three forms of the role in step: type for the request, the label for the user, and
// messageY for the layout.
void EditCommenStrokeController::setRole(const QString& role) {
    type = role;
    const bool owner = role == QLatin1String("owner");
    setValue(identify, owner ? "车主" : "乘客");
    messageY = owner ? kOwnerMessageGap : 0;
    layoutForRole();
}

void EditCommenStrokeController::selectStart() {
    routeName->resignFirstResponder();
    if (!addressVc || !navigationController())
        return;
    // Set before the push, since the address screen copies the type into each pick and sends it
    // back with the place.
    addressVc->setAddressType("starting");
    navigationController()->push(addressVc, true);
}

void EditCommenStrokeController::selectEnd() {
    routeName->resignFirstResponder();
    if (!addressVc || !navigationController())
        return;
    addressVc->setAddressType("destination");
    navigationController()->push(addressVc, true);
}

void EditCommenStrokeController::showAddress(const KuvoAddress& address) {
    // The kind the place was asked as travels with it: the screen may be asking for the
    // other place by the time an answer comes.
    const QString kind = address.type.toString();
    // Label and coordinates change together, so the saved name belongs to the saved point. A place
    // of another kind changes nothing.
    if (kind == QLatin1String("starting")) {
        setValue(startLab, address.address.toString());
        startLat = address.latitude.toString();
        startLng = address.longitude.toString();
    } else if (kind == QLatin1String("destination")) {
        setValue(endLab, address.address.toString());
        endLat = address.latitude.toString();
        endLng = address.longitude.toString();
    }
}

void EditCommenStrokeController::buildTimePanel(QWidget* root) {
    pickView = new QWidget(root);
    pickView->setObjectName("pickView");
    pickView->setAutoFillBackground(true);
    QPalette palette = pickView->palette();
    palette.setColor(QPalette::Window, Qt::white);
    pickView->setPalette(palette);
    const int height = 260;
    // The panel covers the lowest 260 of the screen: 44 for the buttons and 216 for the picker.
    pickView->setGeometry(0, root->height() - height, root->width(), height);
    auto button = [&](const char* name, const QString& title, int tag, int x) {
        // The button is the connection's context object, so the connection ends with it. Both
        // buttons lead to choosDate, which tells them apart by tag.
        Button* b = form::linkButton(pickView, name, title, QRect(x, 0, 80, 44));
        QObject::connect(b, &QAbstractButton::clicked, b, [this, tag] { choosDate(tag); });
    };
    button("timeCancel", "取消", kTimeCancelTag, 10);
    button("timeConfirm", "确定", kTimeConfirmTag, root->width() - 90);
    datePicker = new DatePicker(pickView);
    datePicker->setObjectName("datePicker");
    datePicker->setMode(DatePicker::Mode::Time);
    datePicker->setTime(QTime(8, 0));
    datePicker->setGeometry(0, 44, root->width(), height - 44);
    pickView->hide();
}

void EditCommenStrokeController::selectTime() {
    routeName->resignFirstResponder();
    pickView->show();
    pickView->raise();
}

// Both buttons close the panel, but only confirming writes the time. After a cancel the label
// keeps its earlier text, which may still be the "no time chosen" one.
void EditCommenStrokeController::choosDate(int tag) {
    endEditing();
    if (tag == kTimeConfirmTag)
        setValue(goTime, datePicker->timeText());
    pickView->hide();
}

void EditCommenStrokeController::selectCar() {
    routeName->resignFirstResponder();
    if (!navigationController())
        return;
    std::shared_ptr<ViewController> screen;
    // A user with cars picks from their own list; anyone else goes straight to the brands. Either
    // screen answers through changeBrand.
    if (KuvoUserModles::sharedUseInfo().has_car.toString() == QLatin1String("1")) {
        auto cars = std::dynamic_pointer_cast<SelectCarViewController>(
            Storyboard::instantiate("Home", "selectCar"));
        if (cars)
            cars->setDelegate(this);
        screen = cars;
    } else {
        auto brands = std::make_shared<CarBrandViewController>();
        brands->setDelegate(this);
        screen = brands;
    }
    // Null if the storyboard gave something other than a SelectCarViewController; nothing is
    // pushed then.
    if (screen)
        navigationController()->push(screen, true);
}

void EditCommenStrokeController::changeBrand(const QString& brand, const QString& brandId) {
    setValue(carType_, brand);
    // Setting the id is what satisfies the car check for an owner; the label's text isn't tested.
    ID_ = brandId;
}

// ---- Weekdays --------------------------------------------------------------------------------

void EditCommenStrokeController::buildRepeatPanel(QWidget* root) {
    repeatView = new QWidget(root);
    repeatView->setObjectName("repeatView");
    repeatView->setGeometry(root->rect());
    repeatView->setAutoFillBackground(true);
    QPalette dim = repeatView->palette();
    // Black at an alpha of 178 out of 255, so the form shows dimly behind the box.
    dim.setColor(QPalette::Window, QColor(0, 0, 0, int(0.7 * 255)));
    repeatView->setPalette(dim);
    auto* box = new RoundedView(repeatView);
    box->setObjectName("repeatBox");
    box->setColor(Qt::white);
    box->setCornerRadius(7);
    box->setGeometry(40, 104, root->width() - 80, root->height() - 104 - 40);
    auto* title = new QLabel("请选择重复日期", box);
    title->setObjectName("repeatTitle");
    title->setAlignment(Qt::AlignCenter);
    title->setFont(Fonts::named("STHeitiSC-Light", 15));
    title->setGeometry(0, 0, box->width(), 48);
    const int buttonHeight = 40;
    repeatTable = new TableView(box);
    repeatTable->setObjectName("repeatTable");
    // The table gets what the 48 of title, the 40 of buttons and 24 of spacing leave. The buttons
    // end 14 above the bottom of the box, so 10 remain between them and the table.
    repeatTable->setGeometry(0, 48, box->width(), box->height() - 48 - buttonHeight - 24);
    repeatTable->setDataSource(this);
    repeatTable->setTableDelegate(this);
    repeatTable->setScrollEnabled(false);
    // Three gaps of 16, left, middle and right, with the rest halved. The second button therefore
    // starts at 32 + buttonWidth.
    const int buttonWidth = (box->width() - 3 * 16) / 2;
    auto button = [&](const char* name, const QString& text, int tag, int x) {
        auto* b = new Button(text, box);
        b->setObjectName(name);
        b->setProperty("tag", tag);
        b->setBackgroundImage(Images::named("btn_bound.png"), Button::Normal);
        b->setBackgroundImage(Images::named("btn_bound_touch.png"), Button::Highlighted);
        b->setTitleColor(form::kNavy);
        b->setTitleFont(Fonts::system(15));
        b->setGeometry(x, box->height() - buttonHeight - 14, buttonWidth, buttonHeight);
        QObject::connect(b, &QAbstractButton::clicked, b, [this, tag] { selected(tag); });
    };
    button("repeatCancel", "取消", kRepeatCancelTag, 16);
    button("repeatConfirm", "确定", kRepeatConfirmTag, 32 + buttonWidth);
    repeatTable->reloadData();
    repeatView->hide();
}

int EditCommenStrokeController::heightForRow(TableView* table, IndexPath) {
    // Seven rows fill the table, whose scrolling is off. The division rounds down: a height of 300
    // gives rows of 42 and leaves 6 free at the bottom.
    return table->height() / 7;
}

TableViewCell* EditCommenStrokeController::cellForRow(TableView* table, IndexPath indexPath) {
    TableViewCell* cell = table->dequeueReusableCell("repeatCell");
    if (!cell)
        cell = new TableViewCell(QStringLiteral("repeatCell"));
    cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
    cell->textLabel()->setText(dateArr.value(indexPath.row));
    // Set both ways, since a reused cell may still carry the mark of another day.
    cell->setAccessoryType(checked_.contains(indexPath.row)
                               ? TableViewCell::AccessoryType::Checkmark
                               : TableViewCell::AccessoryType::None);
    return cell;
}

// Switches a day on or off in both checked_ and repeatStr, which have to agree. The text follows
// the order of tapping: with days A, B and C, tapping A, C, B gives "A、C、B、", and tapping C again
// leaves "A、B、".
void EditCommenStrokeController::didSelectRow(TableView* table, IndexPath indexPath) {
    const int row = indexPath.row;
    if (row < 0 || row >= dateArr.size())
        return;
    // The separator is part of the search text, so removing a day takes its separator along.
    const QString day = dateArr.at(row) + QStringLiteral("、");
    if (checked_.contains(row)) {
        checked_.remove(row);
        const int at = int(repeatStr.indexOf(day));
        if (at >= 0)
            repeatStr.remove(at, day.size());
    } else {
        checked_.insert(row);
        repeatStr += day;
    }
    // The mark is changed on the cell itself, without a reload; if the table returns no cell for
    // the row, cellForRow will set the mark later from checked_.
    if (TableViewCell* cell = table->cellForRow(indexPath))
        cell->setAccessoryType(checked_.contains(row) ? TableViewCell::AccessoryType::Checkmark
                                                      : TableViewCell::AccessoryType::None);
}

void EditCommenStrokeController::setRepeat() {
    routeName->resignFirstResponder();
    repeatView->show();
    repeatView->raise();
}

void EditCommenStrokeController::selected(int tag) {
    repeatView->hide();
    // The label takes the collected text only on confirmation; confirming with no day checked
    // leaves it empty.
    if (tag == kRepeatConfirmTag)
        setValue(repeatDate, repeatStr);
}

// ---- Keyboard ------------------------------------------------------------------------------

void EditCommenStrokeController::keyboardDidShow(const Notification& notification) {
    // The insets go first, so that the scrolling below reckons with the room the keyboard leaves.
    form::applyKeyboardInsets(scrollView, &notification);
    // The field sits inside the message box and the card, so its position is mapped to the content
    // view, whose coordinates ensureVisible expects.
    const QRect frame(leaveMessage->mapTo(scrollView->contentView(), QPoint(0, 0)),
                      leaveMessage->size());
    // Half the height as margin around the centre brings the whole field into view: for 98 high,
    // 49 above and 49 below.
    scrollView->ensureVisible(frame.center().x(), frame.center().y(), 0, frame.height() / 2);
}

void EditCommenStrokeController::keyboardDidHide(const Notification&) {
    form::applyKeyboardInsets(scrollView, nullptr);
}

void EditCommenStrokeController::touchesBegan() {
    routeName->resignFirstResponder();
    leaveMessage->clearFocus();
}

// ---- Saving --------------------------------------------------------------------------------

void EditCommenStrokeController::saveCommenRoute() {
    // The checks run from the first missing item on, and only that one is reported. They also
    // guard the code below, which dereferences all four coordinates without testing them again.
    const char* problem = nullptr;
    if (type.isEmpty())
        problem = "请选择身份！";
    else if (routeName->text().isEmpty())
        problem = "请填写行程名称！";
    else if (startLab->text().isEmpty() || !startLng || !startLat)
        problem = "请选择起点！";
    else if (endLab->text().isEmpty() || !endLng || !endLat)
        problem = "请选择终点！";
    else if (goTime->text() == QStringLiteral("出发时间"))
        problem = "请选择出发时间！";
    else if (type == QLatin1String("owner") && !ID_)
        problem = "请选择座驾！";
    else if (leaveMessage->text().isEmpty())
        problem = "请填写留言！";
    if (problem) {
        toastMake(this, QString::fromUtf8(problem));
        return;
    }
    auto point = [](const QString& lat, const QString& lng) {
        return mapPointForCoordinate(kuvo::coordinateOf(lat, lng));
    };
    // Computed from the two end points alone and sent in metres with six decimals, so 1234.5 goes
    // out as "1234.500000".
    const double meters =
        metersBetweenMapPoints(point(*startLat, *startLng), point(*endLat, *endLng));
    QVariantMap parameters{{"name", routeName->text()},
                           {"type", type},
                           {"from_addr", startLab->text()},
                           {"from_lat", *startLat},
                           {"from_lng", *startLng},
                           {"to_addr", endLab->text()},
                           {"to_lat", *endLat},
                           {"to_lng", *endLng},
                           {"start_time", goTime->text()},
                           {"message", leaveMessage->text()},
                           {"distance", QString::asprintf("%f", meters)}};
    // Present for an owner, since the check above demands it; for a passenger it is sent only if a
    // value is there.
    if (ID_)
        parameters.insert("car_brand_id", *ID_);
    // A new route has no id yet, so the key is left out.
    if (model_)
        parameters.insert("id", model_->ID);
    kuvo::Request request;
    request.path = "common_route/save";
    request.parameters = parameters;
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.hintOnFailure = true;
    request.retry = weakly(&EditCommenStrokeController::refreshView);
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) { saved(); };
    SuperViewController::request(std::move(request));
}

// The retry removes the notice and runs the whole save again, checks included, so it sends what
// the form holds now rather than the earlier parameters.
void EditCommenStrokeController::refreshView() {
    hiddenNotiView();
    saveCommenRoute();
}

void EditCommenStrokeController::saved() {
    NavigationController* navigation = navigationController();
    if (!navigation)
        return;
    auto self = shared_from_this(); // the pop lets this screen go
    // The nearest common routes list below shows the saved route's role, reloaded.
    const auto& screens = navigation->viewControllers();
    // Searches from the top of the stack down, past this screen, for the first common routes list.
    for (auto it = screens.rbegin(); it != screens.rend(); ++it) {
        auto* list = dynamic_cast<PersonalCommonStrokeController*>(it->get());
        if (!list)
            continue;
        // Set before the pop, so the list knows the role by the time it appears.
        list->setType(type);
        // A flag of 2 is left alone; any other value becomes 1.
        if (list->flag() != 2)
            list->setFlag(1);
        // The method returns right after the pop, so the iterator is not used once the stack has
        // changed.
        navigation->popTo(list, true);
        return;
    }
    // Without such a list below, the form closes and the screen it was opened from comes back.
    navigation->pop(true);
}
