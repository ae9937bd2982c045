#pragma once

#include "BaseViewController.h"
#include "KuvoViews.h"
#include "Records.h"
#include "RideDelegates.h"
#include "TableView.h"

#include <QLabel>
#include <QSet>
#include <memory>
#include <optional>

class AddressViewController;

// Creates or edits one common route of the current user: name, role, places, start time,
// the car for an owner and a message, saved with "common_route/save". The form also offers
// a choice of weekdays, shown but never sent. Opened without a model it creates a route.
class EditCommenStrokeController : public BaseViewController,
                                   public AddressDelegate,
                                   public ChangeBrandDelegate,
                                   public CarModelReceiver,
                                   public platform::TableViewDataSource,
                                   public platform::TableViewDelegate {
    KUVO_SCREEN_NAME(EditCommenStrokeController)
public:
    static constexpr int kTimeCancelTag = 2800;
    static constexpr int kTimeConfirmTag = 2801;
    static constexpr int kRepeatCancelTag = 3000;
    static constexpr int kRepeatConfirmTag = 3101;
    static constexpr int kOwnerMessageGap = 42;

    EditCommenStrokeController();
    ~EditCommenStrokeController() override;

    void setModel(const CommenRouteModel& model) { model_ = model; }
    const std::optional<CommenRouteModel>& model() const { return model_; }

    // The route's role, "owner" or "passenger"; empty until chosen for a new route.
    QString type;
    std::optional<QString> startLat, startLng, endLat, endLng;
    QString repeatStr;
    const QStringList dateArr{"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
    std::shared_ptr<AddressViewController> addressVc;
    // The gap before the message box: the car row's height for an owner, none otherwise.
    int messageY = 0;

    KuvoScrollView* scrollView = nullptr;
    platform::TextField* routeName = nullptr;
    QLabel* identify = nullptr;
    QLabel* startLab = nullptr;
    QLabel* endLab = nullptr;
    QLabel* goTime = nullptr;
    QLabel* repeatDate = nullptr;
    QLabel* carType() const override { return carType_; }
    platform::TextView* leaveMessage = nullptr;
    QWidget* pickView = nullptr;
    platform::DatePicker* datePicker = nullptr;
    QWidget* repeatView = nullptr;
    platform::TableView* repeatTable = nullptr;

    // The car brand id (unset until chosen or taken from the model).
    std::optional<QString> ID() const { return ID_; }

    void chooseIdentify();
    void selectStart();
    void selectEnd();
    void selectTime();
    void choosDate(int tag);
    void setRepeat();
    void selected(int tag);
    void selectCar();
    void saveCommenRoute();
    void refreshView();

    // Answers.
    void showAddress(const KuvoAddress& address) override;
    void changeBrand(const QString& brand, const QString& brandId) override;
    void setCarM(const KuvoCarbrandModel&) override {}
    void setID(const QString& id) override { ID_ = id; }
    void actionSheetClickedButtonAtIndex(platform::ActionSheet* sheet, int index) override;

    // Hooks.
    void loadView() override;
    void viewDidLoad() override;
    void setNavigationBarView() override;
    void keyboardDidShow(const platform::Notification& notification) override;
    void keyboardDidHide(const platform::Notification& notification) override;
    void touchesBegan() override;

    int numberOfRows(platform::TableView*, int) override { return int(dateArr.size()); }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override;
    void didSelectRow(platform::TableView*, platform::IndexPath) override;

private:
    void buildRepeatPanel(QWidget* root);
    void buildTimePanel(QWidget* root);
    void setRole(const QString& role);
    void layoutForRole();
    void saved();

    std::optional<CommenRouteModel> model_;
    std::optional<QString> ID_;
    QLabel* carType_ = nullptr;
    QWidget* carRow_ = nullptr;
    QWidget* messageBox_ = nullptr;
    QWidget* saveButton_ = nullptr;
    QSet<int> checked_;
    std::unique_ptr<platform::ActionSheet> roleSheet_;
};
