#pragma once
// The Personal tab: the current user's summary, refreshed from the server at every
// appearance together with the album list, the entries to the user's own pages, and logout.

#include "Controls.h"
#include "Dialogs.h"
#include "Records.h"
#include "SuperViewController.h"

#include <QLabel>

class KuvoPersonalViewController : public SuperViewController {
    KUVO_SCREEN_NAME(KuvoPersonalViewController)
public:
    static constexpr int kLogoutTag = 100;

    // The entries, in order: title, object name, and the segue each runs.
    struct Entry {
        const char* title;
        const char* segue;
    };
    static const std::vector<Entry>& entries();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::Segue& segue) override;

    void getUserInfo(bool flag);
    void getAllImgs();
    void setModelInfo(KuvoUserModles& model);
    void logout();
    void alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) override;

    platform::ScrollView* scrollView() const { return scrollView_; }
    QLabel* nickNameLab() const { return nickNameLab_; }
    QLabel* ageLab() const { return ageLab_; }
    QLabel* levelLabel() const { return levelLabel_; }
    QLabel* kuvoNumLab() const { return kuvoNumLab_; }
    QLabel* identyImageView() const { return identyImageView_; }
    QLabel* carImageView() const { return carImageView_; }
    QLabel* sexImageView() const { return sexImageView_; }
    QLabel* iconImageView() const { return iconImageView_; }
    // The image name the gender icon shows.
    QString sexImageName() const { return sexImageName_; }
    platform::AlertView* logoutAlert() const { return logoutAlert_.get(); }

private:
    KuvoUserModles userModle;
    platform::ScrollView* scrollView_ = nullptr;
    QLabel* iconImageView_ = nullptr;
    QLabel* nickNameLab_ = nullptr;
    QLabel* identyImageView_ = nullptr;
    QLabel* carImageView_ = nullptr;
    QLabel* sexImageView_ = nullptr;
    QLabel* ageLab_ = nullptr;
    QLabel* kuvoNumLab_ = nullptr;
    QLabel* levelLabel_ = nullptr;
    QString sexImageName_;
    std::unique_ptr<platform::AlertView> logoutAlert_;
};
