#pragma once

#include "BaseViewController.h"
#include "HomeLinks.h"
#include "RideDelegates.h"

#include <QLabel>
#include <QStringList>
#include <QVariantMap>

namespace platform {
class Button;
class TextField;
} // namespace platform
class StartTimePanel;

// Narrows the home list: start and destination places, a maximum distance, a car type and
// a start time, handed back through `changeOption` by the search button.
class OptionViewController : public BaseViewController,
                             public AddressDelegate,
                             public HomeOptionsTarget {
    KUVO_SCREEN_NAME(OptionViewController)
public:
    // The car-type buttons' tags: the values "car_type" takes.
    static constexpr int kNoLimitCar = 0;
    static constexpr int kLimousine = 1;
    static constexpr int kSportsCar = 2;

    void setDelegate(std::shared_ptr<OptionDelegate> delegate) { delegate_ = std::move(delegate); }
    // The home list's way in: its answer as a function.
    void setChangeOption(std::function<void(const QVariantMap&)> changeOption) override;

    void loadView() override;
    void viewDidLoad() override;
    void prepareForSegue(platform::Segue& segue) override;

    void changeDistace(platform::Button* sender);
    void selectCar(platform::Button* sender);
    void showTimePickerView();
    void cancelTimePickerView();
    void modifyTime();
    void searchOption();
    void showAddress(const KuvoAddress& address) override;

    const QVariantMap& searchOptionDic() const { return searchOptionDic_; }
    StartTimePanel* timePickerView() const { return timePickerView_; }

    platform::TextField* startingField = nullptr;
    platform::TextField* destinationField = nullptr;
    QLabel* distanceLabel = nullptr;
    platform::Button* decreaseBtn = nullptr;
    platform::Button* increaseBtn = nullptr;
    platform::Button* limousineBtn = nullptr;
    platform::Button* sportsCarBtn = nullptr;
    platform::Button* noLimitCarBtn = nullptr;
    platform::Button* timeBtn = nullptr;
    QWidget* timeView = nullptr;
    QLabel* dayLabel = nullptr;
    QLabel* dateLabel = nullptr;
    QLabel* timeLabel = nullptr;

private:
    std::shared_ptr<OptionDelegate> delegate_;
    QVariantMap searchOptionDic_;
    int distanceFlag_ = 0;
    QStringList distanceArray_;
    QStringList distanceDescArray_;
    KuvoAddress starting_;
    KuvoAddress destination_;
    StartTimePanel* timePickerView_ = nullptr;
};
