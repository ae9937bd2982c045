#pragma once

#include "HometownTable.h"
#include "PickerView.h"
#include "ProfileEditors.h"

class VXAreaPickerView;

class VXAreaPickerDelegate {
public:
    virtual ~VXAreaPickerDelegate() = default;
    virtual void pickerDidChangeStatus(VXAreaPickerView*) {}
};

// Two wheels, provinces and the chosen province's cities, filled from the area table. The
// current area starts as 北京 / 海淀区 / "2" and follows the wheels once one moves.
class VXAreaPickerView : public QWidget,
                         public platform::PickerViewDataSource,
                         public platform::PickerViewDelegate {
public:
    // The table shipped with the app unless one is given (tests).
    VXAreaPickerView(VXAreaPickerDelegate* delegate, QWidget* parent = nullptr,
                     std::optional<kuvo::HometownTable> table = std::nullopt);

    VXAreaPickerDelegate* delegate = nullptr;
    platform::PickerView* locatePicker() const { return locatePicker_; }
    // The current area: province name (`state`), city name (`city`) and area id (`theId`).
    KuvoCityModel cityModel;

    const QList<KuvoCityModel>& keyModelArr() const { return table_.provinces(); }
    const QList<KuvoCityModel>& comOneArr() const { return comOneArr_; }

    int numberOfComponents(platform::PickerView*) override { return 2; }
    int numberOfRows(platform::PickerView*, int component) override;
    QString titleForRow(platform::PickerView*, int row, int component) override;
    void didSelectRow(platform::PickerView* picker, int row, int component) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    kuvo::HometownTable table_;
    QList<KuvoCityModel> comOneArr_;
    platform::PickerView* locatePicker_ = nullptr;
};

// The hometown: the area wheels at the bottom, Confirm and Cancel for the label, Save for
// the area the wheels show.
class ChangHometwon : public ProfileFieldEditor, public VXAreaPickerDelegate {
    KUVO_SCREEN_NAME(ChangHometwon)
public:
    static constexpr int kPickerHeight = 162;
    // The table the next editor reads instead of the shipped one (tests).
    static void setTableForTesting(std::optional<kuvo::HometownTable> table);

    void loadView() override;
    void viewDidLoad() override;
    void pickerDidChangeStatus(VXAreaPickerView* picker) override;
    void confirm();
    void cancel();
    void saveHometown();

    VXAreaPickerView* pickView() const { return pickView_; }
    QLabel* hometown() const { return hometown_; }
    QString areaValue() const { return areaValue_; }
    QString areaId() const { return ID; }

protected:
    QString screenTitle() const override { return QStringLiteral("家乡"); }
    void modify() override;

private:
    void takeAreaAsAtLoad();
    VXAreaPickerView* pickView_ = nullptr;
    QLabel* hometown_ = nullptr;
    QString areaValue_;
    QString ID;
};
