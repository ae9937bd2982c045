/*
 * Shows the search filter form and gathers the user's choices in one map, searchOptionDic_, which
 * searchOption hands to the delegate before the screen closes. The distance, car type, address and
 * time handlers each write their own keys, so a missing key means that nothing was chosen for it.
 * Addresses arrive through showAddress, and the time through the picker's onConfirm. loadView has
 * to run before viewDidLoad, which sets the starting state of the widgets built there.
 */
#include "OptionViewController.h"

#include "AddressViewController.h"
#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "StartTimePicker.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

using namespace platform;
namespace form = kuvo::form;

namespace {

// A card row that opens a place search: the field shows the place, the row takes the tap.
TextField* placeRow(QWidget* card, int row, const char* name, const char* label,
                    const char* placeholder, std::function<void()> open) {
    TextField* field = form::field(card, row, name, label, placeholder);
    field->setReadOnly(true);
    // The button is a later child of the card than the field, so it is stacked above it and takes
    // the tap anywhere in the row. Row 1, for example, starts one kRowHeight down and spans the
    // card's width.
    auto* tapArea = new Button(card);
    tapArea->setObjectName(QStringLiteral("%1Row").arg(QLatin1String(name)));
    tapArea->setGeometry(0, row * form::kRowHeight, card->width(), form::kRowHeight);
    QObject::connect(tapArea, &Button::clicked, card, std::move(open));
    return field;
}

} // namespace

void OptionViewController::loadView() {
    QWidget* root = form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    const int width = Window::kWidth - 2 * form::kMargin;

    RoundedView* places = form::card(root, QRect(form::kMargin, 16, width, 2 * form::kRowHeight));
    // The segue name matters: prepareForSegue compares it with "startingAddress" and treats any
    // other name as the destination.
    startingField = placeRow(places, 0, "startingField", "起点", "从哪里出发",
                             [this] { performSegue("startingAddress"); });
    form::separator(places, 1);
    destinationField = placeRow(places, 1, "destinationField", "终点", "要去哪里",
                                [this] { performSegue("destinationAddress"); });

    // The top is the first card's top (16) plus its two rows and a gap of 16.
    RoundedView* choices = form::card(
        root, QRect(form::kMargin, 16 + 2 * form::kRowHeight + 16, width, 3 * form::kRowHeight));
    form::label(choices, "distanceTitle", "距离", QRect(16, 0, 70, form::kRowHeight), 15);
    decreaseBtn = form::choiceButton(choices, "decreaseBtn", "－", QRect(120, 11, 44, 30));
    distanceLabel =
        form::label(choices, "distanceLabel", QString(), QRect(170, 0, 90, form::kRowHeight), 15,
                    form::kInk, Qt::AlignCenter);
    increaseBtn = form::choiceButton(choices, "increaseBtn", "＋", QRect(266, 11, 44, 30));
    // changeDistace reads these tags to learn the direction: 1 steps down, 2 steps up.
    form::tagKeepingName(decreaseBtn, 1);
    form::tagKeepingName(increaseBtn, 2);
    for (Button* button : {decreaseBtn, increaseBtn})
        QObject::connect(button, &Button::clicked, root, [this, button] { changeDistace(button); });

    form::separator(choices, 1);
    form::label(choices, "carTypeTitle", "车型", QRect(16, form::kRowHeight, 70, form::kRowHeight),
                15);
    limousineBtn = form::choiceButton(choices, "limousineBtn", "轿车",
                                      QRect(90, form::kRowHeight + 11, 70, 30));
    sportsCarBtn = form::choiceButton(choices, "sportsCarBtn", "跑车",
                                      QRect(170, form::kRowHeight + 11, 70, 30));
    noLimitCarBtn = form::choiceButton(choices, "noLimitCarBtn", "不限",
                                       QRect(250, form::kRowHeight + 11, 70, 30));
    // selectCar sends the tag itself as "car_type", so changing a tag changes the search value.
    form::tagKeepingName(limousineBtn, kLimousine);
    form::tagKeepingName(sportsCarBtn, kSportsCar);
    form::tagKeepingName(noLimitCarBtn, kNoLimitCar);
    for (Button* button : {limousineBtn, sportsCarBtn, noLimitCarBtn})
        QObject::connect(button, &Button::clicked, root, [this, button] { selectCar(button); });

    form::separator(choices, 2);
    const int timeY = 2 * form::kRowHeight;
    form::label(choices, "timeTitle", "时间", QRect(16, timeY, 70, form::kRowHeight), 15);
    timeBtn = form::linkButton(choices, "timeBtn", "选择出发时间",
                               QRect(90, timeY, width - 106, form::kRowHeight), form::kGrey);
    QObject::connect(timeBtn, &Button::clicked, root, [this] { showTimePickerView(); });
    // The three time labels lie exactly over timeBtn. Mouse events pass through them, so a tap on
    // a chosen time still opens the picker.
    timeView = new QWidget(choices);
    timeView->setObjectName("timeView");
    timeView->setGeometry(90, timeY, width - 106, form::kRowHeight);
    timeView->setAttribute(Qt::WA_TransparentForMouseEvents);
    dayLabel = form::label(timeView, "dayLabel", QString(), QRect(0, 0, 50, form::kRowHeight), 15,
                           form::kAccent);
    dateLabel =
        form::label(timeView, "dateLabel", QString(), QRect(52, 0, 100, form::kRowHeight), 15);
    timeLabel =
        form::label(timeView, "timeLabel", QString(), QRect(156, 0, 80, form::kRowHeight), 15);

    // The cards end at 32 plus five rows and the button starts at 76 plus five rows, which leaves
    // a gap of 44.
    auto* search =
        form::primaryButton(root, "searchOption", "搜索",
                            QRect(form::kMargin, 16 + 5 * form::kRowHeight + 60, width, 48));
    QObject::connect(search, &Button::clicked, root, [this] { searchOption(); });

    timePickerView_ = new StartTimePanel(root);
    // The strings passed in are ignored: modifyTime reads the panel's rows, which must hold the
    // new choice by the time this runs.
    timePickerView_->onConfirm = [this](const QString&, const QString&, const QString&) {
        modifyTime();
    };
    setView(root);
}

void OptionViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "搜索选项");
    // distanceFlag_ indexes both lists below, so they must keep the same length and order. Entry 0
    // must stay the "no limit" one, because changeDistace leaves it out of the options.
    distanceFlag_ = 0;
    distanceArray_ = {"0", "200", "500", "1000", "2000"};
    distanceDescArray_ = {"不限", "0.2公里", "0.5公里", "1公里", "2公里"};
    distanceLabel->setText(distanceDescArray_.first());
    searchOptionDic_.clear();
    decreaseBtn->setEnabled(false);
    timeView->setVisible(false);
    timePickerView_->prepare(Clock::now());
}

void OptionViewController::prepareForSegue(Segue& segue) {
    // A null destination or another kind of screen gives null here and needs no setup.
    auto* address = dynamic_cast<AddressViewController*>(segue.destination.get());
    if (!address)
        return;
    address->setDelegate(this);
    // showAddress uses these same two words to decide which field and which keys to fill.
    address->setAddressType(segue.identifier == QLatin1String("startingAddress") ? "starting"
                                                                                 : "destination");
}

void OptionViewController::changeDistace(Button* sender) {
    // Both buttons are enabled first, then the one that has just reached its end is disabled. With
    // five entries, stepping up from 3 gives 4, the last index: "2000" is stored and increaseBtn
    // goes off. Stepping down to 3 turns it on again.
    decreaseBtn->setEnabled(true);
    increaseBtn->setEnabled(true);
    const int last = int(distanceArray_.size()) - 1;
    if (tag(sender) == 1 && distanceFlag_ > 0) {
        if (--distanceFlag_ == 0)
            sender->setEnabled(false);
    } else if (tag(sender) == 2 && distanceFlag_ < last) {
        if (++distanceFlag_ == last)
            sender->setEnabled(false);
    }
    distanceLabel->setText(distanceDescArray_.value(distanceFlag_));
    // No limit is expressed by removing the key, so a distance picked earlier does not linger in
    // the options.
    if (distanceFlag_ != 0)
        searchOptionDic_.insert("distance", distanceArray_.value(distanceFlag_));
    else
        searchOptionDic_.remove("distance");
}

void OptionViewController::selectCar(Button* sender) {
    // Clearing all three before selecting the sender makes them act as one exclusive group. Unlike
    // the distance, "no limit" is stored too, as "0"; the key is absent only until the first tap.
    for (Button* button : {limousineBtn, sportsCarBtn, noLimitCarBtn})
        button->setSelected(false);
    sender->setSelected(true);
    searchOptionDic_.insert("car_type", QString::number(tag(sender)));
}

void OptionViewController::showAddress(const KuvoAddress& address) {
    // An address of any other type changes nothing. Only the coordinates go into the options; the
    // address text is for display.
    const QString type = address.type.toString();
    if (type == QLatin1String("starting")) {
        starting_ = address;
        startingField->setText(address.address.toString());
        searchOptionDic_.insert("from_lng", address.longitude.toString());
        searchOptionDic_.insert("from_lat", address.latitude.toString());
    } else if (type == QLatin1String("destination")) {
        destination_ = address;
        destinationField->setText(address.address.toString());
        searchOptionDic_.insert("to_lng", address.longitude.toString());
        searchOptionDic_.insert("to_lat", address.latitude.toString());
    }
}

void OptionViewController::showTimePickerView() {
    timePickerView_->showPanel();
}

void OptionViewController::cancelTimePickerView() {
    timePickerView_->cancel();
}

void OptionViewController::modifyTime() {
    const StartTimeRows& rows = timePickerView_->rows();
    timeView->setVisible(true);
    // The prompt is emptied because the labels are drawn over the same area.
    timeBtn->setTitle(QString());
    timeBtn->setImage(QPixmap());
    dateLabel->setText(rows.selectDate);
    timeLabel->setText(rows.selectHour + ':' + rows.selectMinute);
    // The format is date, space, hour, colon, minute. The same string is sent and given to
    // compareDate, so the day label describes the time that is searched for.
    const QString startTime = rows.selectDate + ' ' + rows.selectHour + ':' + rows.selectMinute;
    searchOptionDic_.insert("start_time", startTime);
    dayLabel->setText(compareDate(startTime, Clock::now()));
}

void OptionViewController::searchOption() {
    // Keeps this screen alive to the end of the method, even if the delegate or back() drops the
    // last other reference to it.
    auto self = shared_from_this();
    if (delegate_)
        delegate_->changeOption(searchOptionDic_);
    back();
}

namespace {
// Hands the options to a function (the home list's answer).
class ChangeOptionFunction : public OptionDelegate {
public:
    explicit ChangeOptionFunction(std::function<void(const QVariantMap&)> changeOption)
        : changeOption_(std::move(changeOption)) {}
    void changeOption(const QVariantMap& options) override {
        // Calling an empty std::function would throw, so an empty one is skipped.
        if (changeOption_)
            changeOption_(options);
    }

private:
    std::function<void(const QVariantMap&)> changeOption_;
};
} // namespace

void OptionViewController::setChangeOption(std::function<void(const QVariantMap&)> changeOption) {
    // The screen shares ownership of the adapter, so whatever the function captures must stay
    // valid as long as the screen can call it. A delegate set earlier is replaced.
    setDelegate(std::make_shared<ChangeOptionFunction>(std::move(changeOption)));
}
