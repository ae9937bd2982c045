#pragma once
// The current user's profile: the avatar, an album of up to eight photos, and one row per
// field, each opening its editor.

#include "BaseViewController.h"
#include "Controls.h"
#include "Dialogs.h"
#include "Records.h"

#include <QImage>
#include <QLabel>
#include <array>
#include <optional>
#include <vector>

class PersonalInfoController : public BaseViewController {
    KUVO_SCREEN_NAME(PersonalInfoController)
public:
    static constexpr int kSlots = 8;
    static constexpr int kSlotTag = 2900;
    static constexpr int kPhotoButtonTag = 2800;
    static constexpr int kSecondRowHeight = 73;
    static constexpr int kPhotoMenuTag = 300;

    enum UploadKind { Avatar = 1, NewPhoto = 2, Replacement = 3 };

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::Segue& segue) override;

    void configeImg();
    void showOnlyOneLine() { setSecondRowHeight(0); }
    void showTwoLine() { setSecondRowHeight(kSecondRowHeight); }
    void setModelInfo(const KuvoUserModles& model);
    void addPic();
    void doWithImg(int slot);
    void changeIcon();
    void alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) override;
    void imagePickerDidFinishPicking(platform::ImagePickerController* picker,
                                     const QVariantMap& info) override;

    // For drivers and tests.
    QWidget* slotView(int i) const { return viewArr_.at(i); }
    QLabel* slotImage(int i) const { return imageViewArr_.at(i); }
    platform::ActivityIndicator* slotCircle(int i) const { return circleViewArr_.at(i); }
    platform::Button* addButton() const { return addBtn_; }
    // The slot holding the add button, -1 when there is none.
    int addButtonSlot() const;
    int secondRowHeight() const { return secondRowHeight_; }
    // The album record a slot acts on: the one its upload brought or the layout gave it.
    std::optional<ImgModel> slotRecord(int i) const { return slotRecords_.at(i); }
    QLabel* iconImgView() const { return iconImgView_; }
    platform::AlertView* photoMenu() const { return photoMenu_.get(); }

private:
    void setSecondRowHeight(int height);
    void putAddButton(int slot);
    void uploadNewImg(int key, const QByteArray& png);
    // Forgets the new photo's upload; its slot (-1 when it has none), its indicator stopped.
    int takePendingUpload(int key);
    void uploadImg(int slot, const QImage& image, std::optional<QVariant> replacedId);
    void deleteImgWithId(int slot, const QVariant& id);
    void uploadIcon();
    void relayoutRows();

    std::array<QWidget*, kSlots> viewArr_{};
    std::array<QLabel*, kSlots> imageViewArr_{};
    std::array<platform::ActivityIndicator*, kSlots> circleViewArr_{};
    std::array<platform::Button*, kSlots> photoButtons_{};
    std::array<std::optional<ImgModel>, kSlots> slotRecords_{};
    // New photos whose upload is out, in the order they were added, with the slot each
    // shows in now.
    struct PendingUpload {
        int key;
        QImage image;
        int slot;
    };
    std::vector<PendingUpload> pending_;
    int nextUploadKey_ = 0;
    platform::Button* addBtn_ = nullptr;
    QWidget* album_ = nullptr;
    QWidget* fields_ = nullptr;
    platform::ScrollView* scroll_ = nullptr;
    int secondRowHeight_ = 0;

    QLabel* iconImgView_ = nullptr;
    QLabel* nickNameLab = nullptr;
    QLabel* birthDayLab = nullptr;
    QLabel* ageLab = nullptr;
    QLabel* constellationLab = nullptr;
    QLabel* signatureLab = nullptr;
    QLabel* emotionLab = nullptr;
    QLabel* professionLab = nullptr;
    QLabel* companyLab = nullptr;
    QLabel* hometownLab = nullptr;
    QLabel* inviterLab = nullptr;
    QLabel* favouriteLab = nullptr;
    QLabel* frequentedPlaceLab = nullptr;

    QImage iconImg_;
    int uploadImgType_ = 0;
    int addIndex_ = 0;
    int tappedIndex_ = 0;
    std::unique_ptr<platform::AlertView> photoMenu_;
};
