#pragma once
// The user's identity verification and the review state of each of the user's cars: send an
// identity photo, add a car through the brand list, send a car's photo, resubmit a refused
// car, delete a car.

#include "BaseViewController.h"
#include "Records.h"
#include "RideDelegates.h"
#include "TableView.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <optional>

class QLabel;
class QPushButton;

class PersonCarIdentify : public BaseViewController,
                          public platform::TableViewDataSource,
                          public platform::TableViewDelegate,
                          public CarVerificationReceiver {
    KUVO_SCREEN_NAME(PersonCarIdentify)
public:
    static constexpr int kBackTableTag = 2700;
    static constexpr int kCarTableTag = 2701;
    static constexpr int kCarRowHeight = 44;
    static constexpr int kAddCarRowHeight = 42;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The brand list's answer: 1 when a model was chosen there, and that model's id.
    void setBackFlag(int backFlag) override { backFlag_ = backFlag; }
    void setCarBrandId(const QString& carBrandId) override { carBrandId_ = carBrandId; }
    int backFlag() const { return backFlag_; }
    QString carBrandId() const { return carBrandId_; }

    // Actions.
    void identifyAuth();
    void addNewCar();
    // The hint's retry: the identity alone loads again.
    void refreshView();

    void getIdentify();
    void carAuthGet();
    void authIdentify();
    // Sends the car with the chosen model; a resubmission carries the entry's id, and a photo
    // picked for a car row goes along.
    void authCar(const std::optional<QImage>& photo = std::nullopt);

    int numberOfRows(platform::TableView* table, int section) override;
    platform::TableViewCell* cellForRow(platform::TableView* table,
                                        platform::IndexPath indexPath) override;
    bool canEditRow(platform::TableView* table, platform::IndexPath indexPath) override;
    void commitEditingStyle(platform::TableView* table, platform::TableViewCellEditingStyle style,
                            platform::IndexPath indexPath) override;
    int heightForRow(platform::TableView* table, platform::IndexPath indexPath) override;
    void didSelectRow(platform::TableView* table, platform::IndexPath indexPath) override;
    void alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) override;
    void imagePickerDidFinishPicking(platform::ImagePickerController* picker,
                                     const QVariantMap& info) override;

    QLabel* identifyLabel = nullptr;
    QPushButton* identifyBtn = nullptr;
    platform::TableView* carAuthTableView = nullptr;
    const QList<AuthModel>& carModelArr() const { return carModelArr_; }
    int carAuthTableViewH() const { return carAuthTableViewH_; }
    int addCarAuthH() const { return addCarAuthH_; }
    QString failReason() const { return failReason_; }
    QWidget* cover() const { return cover_; }

private:
    void showIdentify(const QVariant& info);
    void showCars(const QVariant& info);
    // The list's and the add-car row's heights for that many cars, and the layout they give.
    void setHeightsFor(qsizetype count);
    void hideCover();

    platform::TableView* backTable_ = nullptr;
    QWidget* carSection_ = nullptr;
    QWidget* addCarRow_ = nullptr;
    QPointer<QWidget> cover_;
    std::unique_ptr<platform::AlertView> failAlert_;

    QList<AuthModel> carModelArr_;
    int carAuthTableViewH_ = 0;
    int addCarAuthH_ = kAddCarRowHeight;
    QImage identifyImg_;
    QString failReason_;
    QString reId_;
    int backFlag_ = 0;
    QString carBrandId_;
    // What the next picked photo and the next car request are for. They belong to this screen
    // and are cleared once used: a photo goes only with the request it was picked for.
    bool carPhotoFlag_ = false;
    bool rowResubmitFlag_ = false;
    bool alertResubmitFlag_ = false;
};
