#pragma once
// Settings, privacy and the information page, reached from the Personal tab.

#include "BaseViewController.h"
#include "Controls.h"
#include "Dialogs.h"

#include <QLabel>
#include <QUrl>
#include <QVariantMap>

namespace kuvo::settings {

// The files and folders below the folder, counted recursively, then removed; entries that
// are gone by the time they come up (inside a removed folder) are skipped and failed
// removals ignored. Returns the count found.
int clearFolder(const QString& folder);
// The store's review page for the app.
QUrl reviewPageAddress();

} // namespace kuvo::settings

class PersonalSettingController : public BaseViewController {
    KUVO_SCREEN_NAME(PersonalSettingController)
public:
    static constexpr int kUpgradeTag = 100;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void clearCache();
    void clearCacheSuccess();
    void checkNewVerson();
    void rating();
    void pushInfoSetting();
    void goBack() { back(); }
    void alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) override;

    QLabel* versionLabel() const { return versionLabel_; }
    QString currentVersion() const { return currentVersion_; }
    const QVariantMap& versionResult() const { return versionResult_; }
    int filesCount() const { return filesCount_; }
    platform::AlertView* lastAlert() const { return alert_.get(); }

private:
    QLabel* versionLabel_ = nullptr;
    QString currentVersion_;
    QVariantMap versionResult_;
    int filesCount_ = 0;
    std::unique_ptr<platform::AlertView> alert_;
};

class SettingPrivacyController : public BaseViewController {
    KUVO_SCREEN_NAME(SettingPrivacyController)
public:
    void loadView() override;
    void viewDidLoad() override;
    void settingGet();
    void changeSetting();
    platform::Switch* settingSwitch() const { return settingSwitch_; }

private:
    platform::Switch* settingSwitch_ = nullptr;
};

class SettingInfoViewController : public BaseViewController {
    KUVO_SCREEN_NAME(SettingInfoViewController)
public:
    void loadView() override;
    void viewDidLoad() override;
    void goBack() { back(); }
};
