/*
 * Declares a screen that is also the delegate of its own text fields and scroll view, so their
 * events arrive in the overrides here. Controls are held as plain pointers and the user's choices
 * as booleans beside them, all public. The choice buttons share one private helper, which changes
 * the flags through references.
 */
#pragma once

#include "Controls.h"
#include "KuvoViews.h"
#include "SuperViewController.h"

#include <QImage>
#include <QLabel>

// Completes a new account's profile: avatar, nickname (checked to be free), birthday,
// gender, role and an optional inviter number; saves it and opens the tab bar shell.
class NewRegDetailController : public SuperViewController,
                               public platform::TextFieldDelegate,
                               public platform::ScrollViewDelegate {
    KUVO_SCREEN_NAME(NewRegDetailController)
public:
    // The four values are distinct, so a tag alone tells one choice button from another. The enum
    // is unscoped and converts to int by itself, which lets a value go straight into the
    // partnerTag argument of choose().
    enum Tags { ManTag = 2100, WomanTag = 2200, OwnerTag = 2300, PassengerTag = 2400 };

    void loadView() override;
    void viewDidLoad() override;
    void keyboardDidShow(const platform::Notification& notification) override;
    void keyboardDidHide(const platform::Notification& notification) override;
    void touchesBegan() override;
    void textFieldDidBeginEditing(platform::TextField* field) override;
    void textFieldDidEndEditing(platform::TextField* field) override;
    bool textFieldShouldReturn(platform::TextField* field) override;
    void scrollViewWillBeginDragging(platform::ScrollView* scrollView) override;
    void imagePickerDidFinishPicking(platform::ImagePickerController* picker,
                                     const QVariantMap& info) override;

    void selectMan(platform::Button* sender);
    void selectWoman(platform::Button* sender);
    void selectCarowner(platform::Button* sender);
    void selectPassenger(platform::Button* sender);
    void selectBirth();
    void cancelDate();
    void confirmDate();
    void selectImage();
    void next();
    void goBack();
    void initDatePick();
    void judgeNickName();

    // The control pointers start null, so a handler must not use one before it has been assigned.
    QLabel* userIcon = nullptr;
    platform::TextField* nickNameTF = nullptr;
    QLabel* birthDate = nullptr;
    platform::TextField* kuvoNumTF = nullptr;
    KuvoScrollView* scrollView = nullptr;
    QLabel* isAccountView = nullptr;
    QLabel* rightView = nullptr;
    platform::ActivityIndicator* activityView = nullptr;
    QWidget* pickView = nullptr;
    platform::DatePicker* datePicker = nullptr;

    // Nothing counts as chosen at the start. choose() takes flags like these by reference, so one
    // tap can update a button, its partner and the pair together.
    bool isSelectMan = false;
    bool isSelectWoman = false;
    bool isSelectOwner = false;
    bool isSelectLender = false;
    bool isGender = false;
    bool isIdentifier = false;
    QImage userImage;

private:
    // One of a pair of choice buttons: tapping the selected one clears the choice.
    void choose(platform::Button* sender, int partnerTag, bool& mine, bool& partners, bool& chosen);
};
