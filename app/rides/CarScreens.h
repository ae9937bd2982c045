#pragma once
// The car of a route: the user's own cars, and the brand list with its models.

#include "BaseViewController.h"
#include "NavigationController.h"
#include "RideDelegates.h"
#include "TableView.h"
#include "TranslucentBar.h"

#include <QHash>
#include <QList>
#include <QPointer>

// A list of brands; a tapped brand slides in a narrow list of its models from the right, and
// a tapped model goes back to the screen that opened the list.
class CarBrandViewController : public BaseViewController,
                               public platform::TableViewDataSource,
                               public platform::TableViewDelegate {
    KUVO_SCREEN_NAME(CarBrandViewController)
public:
    static constexpr int kBrandTableTag = 3000;
    static constexpr int kModelTableTag = 4000;
    static constexpr int kModelTableWidth = 130;

    // 1: opened by the car verification screen; 0 otherwise.
    int flag = 0;
    void setDelegate(ChangeBrandDelegate* delegate) { delegate_ = delegate; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void showView() override;

    void getAllCarBrand();

    int numberOfRows(platform::TableView* table, int) override;
    platform::TableViewCell* cellForRow(platform::TableView* table, platform::IndexPath) override;
    void didSelectRow(platform::TableView* table, platform::IndexPath indexPath) override;

    platform::TableView* brandTable() const { return brandTable_; }
    platform::TableView* modelTable() const { return modelTable_; }
    const QList<KuvoCarbrandModel>& parentArr() const { return parentArr_; }

private:
    void modelChosen(const KuvoCarbrandModel& model);

    ChangeBrandDelegate* delegate_ = nullptr;
    platform::TableView* brandTable_ = nullptr;
    platform::TableView* modelTable_ = nullptr;
    QList<KuvoCarbrandModel> parentArr_;
    QHash<QString, QList<KuvoCarbrandModel>> carInfoDic_;
    QList<KuvoCarbrandModel> childArr_;
    KuvoCarbrandModel parentM_;
    TranslucentBar translucentBar_;
};

// The current user's cars, then "添加新座驾", which opens the brand list.
class SelectCarViewController : public BaseViewController,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate,
                                public ChangeBrandDelegate {
    KUVO_SCREEN_NAME(SelectCarViewController)
public:
    void setDelegate(ChangeBrandDelegate* delegate) { delegate_ = delegate; }

    void loadView() override;
    void viewDidLoad() override;
    void showView() override;

    void carGet();
    void showCarArray(const QVariant& info);

    int numberOfRows(platform::TableView*, int) override { return int(carArray_.size()); }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    void didSelectRow(platform::TableView*, platform::IndexPath indexPath) override;
    void changeBrand(const QString& brand, const QString& brandId) override;

    platform::TableView* tableView = nullptr;
    const QList<KuvoCarModel>& carArray() const { return carArray_; }

private:
    ChangeBrandDelegate* delegate_ = nullptr;
    QList<KuvoCarModel> carArray_;
};
