#pragma once
// The editors of the current user's profile fields. Each sends one "user_info/save" and, on
// its 200, writes the value into the in-memory current-user record and closes; the Personal
// tab's next profile load rewrites the user file.

#include "BaseViewController.h"
#include "Controls.h"
#include "Dialogs.h"

#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QList>
#include <QStringList>
#include <functional>

namespace kuvo::profile {

// The options of the relationship-status editor, numbered from "1".
const QStringList& emotionTexts();
// The options of the profession list, numbered from "1" (index + 1).
const QStringList& professionTexts();

// "nick_name" from the current-user record joined to the parameters; left out when the
// record has no nickname.
QVariantMap withNickName(QVariantMap parameters);

// The zodiac sign's two-character name for a month and day, or one of the error texts for a
// date that cannot exist.
QString astroName(int month, int day);
// Whole years from the birthday to now, in the local calendar.
int ageInYears(const QDate& birthday, const QDate& today);

} // namespace kuvo::profile

// The frame every field editor shares: the overlay, the save, the "保存成功" overlay, the
// record written and the pop on 200, the toast of "error_msg" otherwise, and the bad-network
// hint whose retry sends again, reading the input afresh.
class ProfileFieldEditor : public BaseViewController {
    KUVO_SCREEN_NAME(ProfileFieldEditor)
public:
    void viewDidLoad() override;
    void touchesBegan() override;
    // The hint's retry: hide it and send again.
    void refreshView();

protected:
    // The screen's title, and its save operation (reads the input and sends).
    virtual QString screenTitle() const = 0;
    virtual void modify() = 0;
    // Sends "user_info/save" with the parameters; `saved` writes the record on 200. With
    // invalidJsonToastOnly, a reply that is no JSON gives the toast "请输入合法字符" and
    // nothing more; with invalidJsonToast, the toast, then the hint.
    void save(const QVariantMap& parameters, std::function<void()> saved,
              bool invalidJsonToast = false, bool invalidJsonToastOnly = false);
    // The page below the bar and its save button.
    QWidget* makePage(const QString& saveName, std::function<void()> onSave);
    platform::Button* saveButton() const { return saveButton_; }

private:
    platform::Button* saveButton_ = nullptr;
};

// The nickname: checked with "user_info/isExistNickName" before the save.
class ChangeNickName : public ProfileFieldEditor, public platform::TextFieldDelegate {
    KUVO_SCREEN_NAME(ChangeNickName)
public:
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void saveNickName() override;
    void judgeNickName();
    platform::TextField* nickTF() const { return nickTF_; }
    bool textFieldShouldReturn(platform::TextField* field) override;

protected:
    QString screenTitle() const override { return QStringLiteral("昵称"); }
    void modify() override;

private:
    platform::TextField* nickTF_ = nullptr;
};

// The personal signature; an empty one is refused.
class ChangeSign : public ProfileFieldEditor {
    KUVO_SCREEN_NAME(ChangeSign)
public:
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void saveSign();
    platform::TextView* textView() const { return textView_; }

protected:
    QString screenTitle() const override { return QStringLiteral("个性签名"); }
    void modify() override;

private:
    platform::TextView* textView_ = nullptr;
};

// One screen for three fields, chosen by `flag`: 1 the company, 2 the hobbies, 3 the
// frequented place.
class ChangeCompany : public ProfileFieldEditor {
    KUVO_SCREEN_NAME(ChangeCompany)
public:
    int flag = 0;
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void initView();
    void saveC();
    platform::TextView* textviewC() const { return textviewC_; }
    QLabel* introLab() const { return introLab_; }
    const QVariantMap& params() const { return params_; }

protected:
    QString screenTitle() const override;
    void modify() override;

private:
    platform::TextView* textviewC_ = nullptr;
    QLabel* introLab_ = nullptr;
    QVariantMap params_;
};

// The relationship status: six buttons tagged 2501 to 2506.
class ChangeEmotion : public ProfileFieldEditor {
    KUVO_SCREEN_NAME(ChangeEmotion)
public:
    static constexpr int kFirstTag = 2501;
    void loadView() override;
    void selectE(platform::Button* sender);
    void saveE();
    // The chosen number ("1" to "6"), empty before any choice.
    QString chosen() const { return ID; }

protected:
    QString screenTitle() const override { return QStringLiteral("情感状态"); }
    void modify() override;

private:
    QList<platform::Button*> btnArr;
    QString ID;
};

// The profession, chosen in a list alert of thirteen options.
class ChangeProfessional : public ProfileFieldEditor {
    KUVO_SCREEN_NAME(ChangeProfessional)
public:
    void loadView() override;
    void viewDidLoad() override;
    void initAlterView();
    void selectP();
    void saveP();
    void alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) override;
    QLabel* professionalLab() const { return professionalLab_; }
    platform::AlertView* alterView() const { return alterView_.get(); }

protected:
    QString screenTitle() const override { return QStringLiteral("职业"); }
    void modify() override;

private:
    QLabel* professionalLab_ = nullptr;
    std::unique_ptr<platform::AlertView> alterView_;
    QString ID;
    QString pStr;
};

// The birthday on a date wheel, with the age and the zodiac sign that follow from it.
class ChangeBirthDay : public ProfileFieldEditor {
    KUVO_SCREEN_NAME(ChangeBirthDay)
public:
    // The clock Confirm reads "now" from (tests set it).
    static void setClock(std::function<QDateTime()> clock);

    void loadView() override;
    void viewDidLoad() override;
    void initDatePicker();
    void confirm();
    void cancel() {}
    void saveInfo();
    platform::DatePicker* datePicker() const { return datePicker_; }
    QLabel* ageLab() const { return ageLab_; }
    QLabel* constellationLab() const { return constellationLab_; }
    QString birthy() const { return birthy_; }

protected:
    QString screenTitle() const override { return QStringLiteral("生日"); }
    void modify() override;

private:
    platform::DatePicker* datePicker_ = nullptr;
    QLabel* ageLab_ = nullptr;
    QLabel* constellationLab_ = nullptr;
    QString birthy_;
    QString astroString_;
};
