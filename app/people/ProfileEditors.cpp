/*
 * Holds the choice lists and date rules of the profile and the screens that edit its fields one at
 * a time. Each screen builds its page with makePage(), whose Save button leads, after that
 * screen's own checks, to modify(). That method hands the new value to ProfileFieldEditor::save(),
 * which sends it and, on success, runs a callback that writes it to the shared user record and
 * then pops the screen. After a failed request the notice view can call refreshView(), which runs
 * modify() again.
 */
#include "ProfileEditors.h"

#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "Localization.h"
#include "NavigationController.h"
#include "Style.h"
#include "Window.h"

using namespace platform;

namespace kuvo::profile {

// The order is part of the protocol: the id sent is the position plus one, so 单身 at index 1 is 2.
// Inserting or moving a text changes the meaning of the ids after it.
const QStringList& emotionTexts() {
    static const QStringList texts{"保密", "单身", "恋爱中", "已婚", "同性", "离异"};
    return texts;
}

// Also sent as position plus one, from 1 for the first text to 13 for 其他, so the order must stay
// as it is.
const QStringList& professionTexts() {
    static const QStringList texts{"计算机/互联网/通信/电子",
                                   "会计/金融/银行/保险",
                                   "贸易/消费/制造/营运",
                                   "制药/医疗",
                                   "广告/媒体",
                                   "房地产/建筑",
                                   "专业服务/教育/培训",
                                   "服务业",
                                   "物流/运输",
                                   "能源/原材料",
                                   "政府/非赢利机构",
                                   "学生",
                                   "其他"};
    return texts;
}

// Adds the stored nickname to a request, or leaves the parameters as they came when none is
// stored. insert() overwrites an existing nick_name, so this isn't for requests that carry a newly
// typed one.
QVariantMap withNickName(QVariantMap parameters) {
    const QVariant nickName = KuvoUserModles::sharedUseInfo().nick_name;
    if (!nickName.isNull() && !nickName.toString().isEmpty())
        parameters.insert("nick_name", nickName.toString());
    return parameters;
}

// Gives the two-character sign without 座. Dates that can't exist give an error text instead, with
// one to three exclamation marks telling which check failed. February 29 passes, since no year is
// known here.
QString astroName(int month, int day) {
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return QStringLiteral("错误日期格式!");
    if (month == 2 && day >= 30)
        return QStringLiteral("错误日期格式!!");
    if ((month == 4 || month == 6 || month == 9 || month == 11) && day == 31)
        return QStringLiteral("错误日期格式!!!");
    // Two characters per sign, with 魔羯 at both ends, because it covers the start of January as
    // well as the end of December.
    static const QString names =
        QStringLiteral("魔羯水瓶双鱼白羊金牛双子巨蟹狮子处女天秤天蝎射手魔羯");
    static const QString thresholds = QStringLiteral("102123444543");
    // Each digit is added to 19 to give the day on which the month's second sign begins. March has
    // 2, so the threshold is 21: March 20 starts at index 4 and gives 双鱼, March 21 starts at 6 and
    // gives 白羊. December 22 starts at 24, the last pair.
    const int threshold = 19 + thresholds.at(month - 1).digitValue();
    const int start = day < threshold ? 2 * month - 2 : 2 * month;
    return names.mid(start, 2);
}

// Counts completed years. Born on 2000-05-20, a person is 23 on 2024-05-19 and 24 a day later. A
// birthday on February 29 counts from March 1 in common years. A birthday after today can give a
// negative result, which ChangeBirthDay avoids by limiting its picker.
int ageInYears(const QDate& birthday, const QDate& today) {
    int years = today.year() - birthday.year();
    if (today.month() < birthday.month() ||
        (today.month() == birthday.month() && today.day() < birthday.day()))
        --years;
    return years;
}

} // namespace kuvo::profile

namespace {

// The grey of a prompt; alertViewClickedButtonAtIndex() changes the label to the ink colour once a
// profession is chosen.
const QColor kPrompt(151, 151, 151);

// The input card under the bar.
// The root lies below the navigation bar.
constexpr int kEditorTop = 16;

} // namespace

// --- The save frame

void ProfileFieldEditor::viewDidLoad() {
    BaseViewController::viewDidLoad();
    // The title is asked for once, while the view loads, so whatever screenTitle() depends on must
    // be set before that.
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, screenTitle());
}

void ProfileFieldEditor::touchesBegan() {
    endEditing();
}

// The retry behind the notice view. It goes straight to modify(), which reads the input again, so
// the steps of the Save handler, such as the nickname check, are not repeated.
void ProfileFieldEditor::refreshView() {
    showView();
    modify();
}

// Returns the root without installing it: the caller adds its own controls and then calls
// setView(). The height leaves out the navigation bar.
QWidget* ProfileFieldEditor::makePage(const QString& saveName, std::function<void()> onSave) {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    saveButton_ = kuvo::form::primaryButton(
        root, saveName, "保存",
        QRect(kuvo::form::kMargin, 380, Window::kWidth - 2 * kuvo::form::kMargin, 46));
    QObject::connect(saveButton_, &Button::clicked, saveButton_, std::move(onSave));
    return root;
}

// The two flags concern a reply that isn't valid JSON. invalidJsonToast shows the toast and then
// the notice view as well, while invalidJsonToastOnly stops after the toast. With neither set,
// each failure leads to the notice view.
void ProfileFieldEditor::save(const QVariantMap& parameters, std::function<void()> saved,
                              bool invalidJsonToast, bool invalidJsonToastOnly) {
    kuvo::Request request;
    request.path = "user_info/save";
    request.parameters = parameters;
    request.overlay = kuvo::Request::Overlay::Spinner;
    // 410 is shown like any other code here.
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.onSuccess = [this, saved = std::move(saved)](const kuvo::ReplyEnvelope&) {
        hideHUDAfterDelay(1, "保存成功");
        // Runs before the pop, so the profile screen finds the new value in the shared record when
        // it refills its labels on appearing. An empty callback is allowed.
        if (saved)
            saved();
        if (auto* navigation = navigationController())
            navigation->pop(true);
    };
    request.onFailure = [this, invalidJsonToast, invalidJsonToastOnly](const HttpError& error) {
        const bool invalidJson = error.code == HttpError::InvalidJson;
        if (invalidJson && (invalidJsonToast || invalidJsonToastOnly))
            toastMake(this, "请输入合法字符");
        if (invalidJson && invalidJsonToastOnly)
            return;
        showNotiView(view(), true, weakly(&ProfileFieldEditor::refreshView));
    };
    SuperViewController::request(std::move(request));
}

// --- Nickname

void ChangeNickName::loadView() {
    QWidget* root = makePage("saveNickName", [this] { saveNickName(); });
    auto* card = kuvo::form::card(root, QRect(kuvo::form::kMargin, kEditorTop,
                                              Window::kWidth - 2 * kuvo::form::kMargin,
                                              kuvo::form::kRowHeight));
    nickTF_ = kuvo::form::field(card, 0, "nickTF", "昵称", "请输入昵称");
    // Makes this controller the field's delegate, so that textFieldShouldReturn() can close the
    // keyboard.
    nickTF_->setDelegate(this);
    setView(root);
}

void ChangeNickName::viewDidAppear(bool animated) {
    ProfileFieldEditor::viewDidAppear(animated);
    nickTF_->becomeFirstResponder();
}

bool ChangeNickName::textFieldShouldReturn(TextField* field) {
    field->resignFirstResponder();
    return true;
}

void ChangeNickName::saveNickName() {
    judgeNickName();
}

// Asks the server whether the name is free before saving it: a success reply leads to modify(),
// while a refusal leaves the screen open for another name.
void ChangeNickName::judgeNickName() {
    const QString typed = nickTF_->text();
    kuvo::Request request;
    request.path = "user_info/isExistNickName";
    request.parameters = {{"nick_name", typed}};
    request.onExpiry = kuvo::Expiry::AsRefusal;
    // The request's own notice is turned off because the handler below shows the message itself;
    // otherwise a refusal could be reported twice.
    request.refusal = kuvo::Notice::Nothing;
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) { modify(); };
    request.onRefusal = [this](const kuvo::ReplyEnvelope& reply) {
        // Code 201 is the answer for a name already taken. Other codes show the server's own
        // message.
        if (reply.resultCode() == 201)
            showAlterViewWithTitle("温馨提示", "该昵称已被占用，请输入其他昵称");
        else
            toastMake(this, reply.message());
    };
    request.failure = kuvo::Notice::Alert;
    request.failureText = "请检查网络";
    SuperViewController::request(std::move(request));
}

// Sends the typed name directly and not through withNickName(), which would put the stored name
// over it. The final true adds the toast for invalid JSON to the notice view.
void ChangeNickName::modify() {
    const QString typed = nickTF_->text();
    // The name enters the record only once the server has saved it.
    save(
        {{"nick_name", typed}}, [typed] { KuvoUserModles::sharedUseInfo().nick_name = typed; },
        true);
}

// --- Signature

void ChangeSign::loadView() {
    QWidget* root = makePage("saveSign", [this] { saveSign(); });
    auto* card = kuvo::form::card(root, QRect(kuvo::form::kMargin, kEditorTop,
                                              Window::kWidth - 2 * kuvo::form::kMargin, 140));
    textView_ = new TextView(card);
    textView_->setObjectName("textView");
    textView_->setGeometry(12, 10, card->width() - 24, 120);
    textView_->setFont(Fonts::system(15));
    textView_->setFrameShape(QFrame::NoFrame);
    setView(root);
}

void ChangeSign::viewDidAppear(bool animated) {
    ProfileFieldEditor::viewDidAppear(animated);
    textView_->setFocus();
}

void ChangeSign::saveSign() {
    // Save refuses an empty text, so a signature can be changed here but not cleared. Text made of
    // spaces passes.
    if (textView_->text().isEmpty()) {
        showAlterViewWithTitle("温馨提示", "请输入个人签名");
        return;
    }
    modify();
}

void ChangeSign::modify() {
    // Copied now, because the callback runs after the reply, when the text view may hold something
    // else.
    const QString typed = textView_->text();
    save(kuvo::profile::withNickName({{"signature", typed}}),
         [typed] { KuvoUserModles::sharedUseInfo().signature = typed; });
}

// --- Company, hobbies, frequented place

namespace {

// What sets the three uses of ChangeCompany apart. The key names the request parameter, and the
// member pointer says which field of the user record takes the saved value.
struct CompanyKind {
    const char* title;
    const char* prompt;
    const char* key;
    QVariant KuvoUserModles::*field;
};

// Flags 1, 2 and 3 select entries 0, 1 and 2, in the order prepareForSegue() of the profile screen
// assigns them. Another flag gives nullptr, so each caller tests the result.
const CompanyKind* companyKind(int flag) {
    static const CompanyKind kinds[] = {
        {"公司", "请输入公司名称", "company", &KuvoUserModles::company},
        {"兴趣爱好", "请输入您的兴趣爱好", "favorite", &KuvoUserModles::favorite},
        {"常出没地", "请输入常出没地", "frequented_place", &KuvoUserModles::frequented_place},
    };
    return flag >= 1 && flag <= 3 ? &kinds[flag - 1] : nullptr;
}

} // namespace

// The prompt label stays empty here and is filled by initView() after loading, according to flag.
void ChangeCompany::loadView() {
    QWidget* root = makePage("saveC", [this] { saveC(); });
    introLab_ =
        kuvo::form::label(root, "introLab", {}, QRect(kuvo::form::kMargin + 4, kEditorTop, 300, 24),
                          14, kuvo::form::kGrey);
    auto* card = kuvo::form::card(root, QRect(kuvo::form::kMargin, kEditorTop + 32,
                                              Window::kWidth - 2 * kuvo::form::kMargin, 120));
    textviewC_ = new TextView(card);
    textviewC_->setObjectName("textviewC");
    textviewC_->setGeometry(12, 10, card->width() - 24, 100);
    textviewC_->setFont(Fonts::system(15));
    textviewC_->setFrameShape(QFrame::NoFrame);
    setView(root);
}

// Read from viewDidLoad(), so flag has to be set before the view loads; with an unknown flag the
// title is empty.
QString ChangeCompany::screenTitle() const {
    const CompanyKind* kind = companyKind(flag);
    return kind ? QString::fromUtf8(kind->title) : QString();
}

void ChangeCompany::viewDidLoad() {
    ProfileFieldEditor::viewDidLoad();
    initView();
}

void ChangeCompany::initView() {
    if (const CompanyKind* kind = companyKind(flag))
        introLab_->setText(QString::fromUtf8(kind->prompt));
}

void ChangeCompany::viewDidAppear(bool animated) {
    ProfileFieldEditor::viewDidAppear(animated);
    textviewC_->setFocus();
}

void ChangeCompany::saveC() {
    const CompanyKind* kind = companyKind(flag);
    if (textviewC_->text().isEmpty()) {
        // The prompt that stands above the input serves as the hint too, so it names the field
        // that is still empty.
        hideHUDAfterDelay(1, kind ? QString::fromUtf8(kind->prompt) : QString());
        return;
    }
    modify();
}

void ChangeCompany::modify() {
    const CompanyKind* kind = companyKind(flag);
    if (!kind)
        return;
    const QString typed = textviewC_->text();
    params_ = kuvo::profile::withNickName({{QString::fromUtf8(kind->key), typed}});
    auto field = kind->field;
    // The member pointer lets one callback serve all three fields. The last argument keeps the
    // screen as it is after an invalid JSON reply, with a toast and no notice view.
    save(
        params_, [typed, field] { KuvoUserModles::sharedUseInfo().*field = typed; }, false, true);
}

// --- Relationship status

void ChangeEmotion::loadView() {
    QWidget* root = makePage("saveE", [this] { saveE(); });
    const QStringList& texts = kuvo::profile::emotionTexts();
    // Two gaps of 12 separate the three columns. Button 4 stands in the second column of the
    // second row, at y = 16 + 20 + 64 = 100.
    const int width = (Window::kWidth - 2 * kuvo::form::kMargin - 2 * 12) / 3;
    for (int i = 0; i < texts.size(); ++i) {
        const QRect frame(kuvo::form::kMargin + (i % 3) * (width + 12),
                          kEditorTop + 20 + (i / 3) * 64, width, 44);
        Button* button = kuvo::form::choiceButton(root, {}, texts.at(i), frame);
        setTag(button, kFirstTag + i);
        QObject::connect(button, &Button::clicked, button, [this, button] { selectE(button); });
        btnArr << button;
    }
    setView(root);
}

// Keeps a single button selected by comparing each tag with the sender's, so tapping the chosen
// button again leaves it chosen.
void ChangeEmotion::selectE(Button* sender) {
    for (Button* button : btnArr)
        button->setSelected(tag(button) == tag(sender));
    // The ids fit the texts as long as kFirstTag is 2501. The third button then has tag 2503 and
    // gives ID 3, and modify() reads the text at index 2.
    ID = QString::number(tag(sender) - 2500);
}

void ChangeEmotion::saveE() {
    modify();
}

void ChangeEmotion::modify() {
    // Nothing is chosen yet: there is no value to send.
    if (ID.isEmpty())
        return;
    const QString text = kuvo::profile::emotionTexts().value(ID.toInt() - 1);
    save(kuvo::profile::withNickName({{"emotion_id", ID}}),
         [text] { KuvoUserModles::sharedUseInfo().emotion = text; });
}

// --- Profession

void ChangeProfessional::loadView() {
    QWidget* root = makePage("saveP", [this] { saveP(); });
    auto* card = kuvo::form::card(root, QRect(kuvo::form::kMargin, kEditorTop,
                                              Window::kWidth - 2 * kuvo::form::kMargin,
                                              kuvo::form::kRowHeight));
    kuvo::form::label(card, {}, "职业", QRect(14, 0, 60, kuvo::form::kRowHeight), 15);
    professionalLab_ = kuvo::form::label(card, "professionalLab", "请选择职业",
                                         QRect(80, 0, card->width() - 110, kuvo::form::kRowHeight),
                                         15, kPrompt, Qt::AlignRight | Qt::AlignVCenter);
    auto* open = new Button(card);
    open->setObjectName("selectP");
    open->setGeometry(card->rect());
    QObject::connect(open, &Button::clicked, open, [this] { selectP(); });
    setView(root);
}

void ChangeProfessional::viewDidLoad() {
    ProfileFieldEditor::viewDidLoad();
    initAlterView();
}

// Built once after loading and shown again at each tap. The title order makes the clicked index a
// position in professionTexts().
void ChangeProfessional::initAlterView() {
    alterView_ = std::make_unique<AlertView>("请选择职业", QString(), this, QString(),
                                             kuvo::profile::professionTexts());
}

void ChangeProfessional::selectP() {
    alterView_->show();
}

void ChangeProfessional::alertViewClickedButtonAtIndex(AlertView* alert, int index) {
    // The alert is compared by address, so answers from another one are ignored. The range test
    // keeps at() below within the list.
    if (alert != alterView_.get() || index < 0 || index >= kuvo::profile::professionTexts().size())
        return;
    // The id sent counts from 1 while the list counts from 0, so the first entry gives 1.
    ID = QString::number(index + 1);
    pStr = kuvo::profile::professionTexts().at(index);
    professionalLab_->setText(pStr);
    setTextColor(professionalLab_, kuvo::form::kInk);
}

void ChangeProfessional::saveP() {
    modify();
}

void ChangeProfessional::modify() {
    // ID stays empty until a profession is picked, and Save then does nothing.
    if (ID.isEmpty())
        return;
    const QString text = pStr;
    save(kuvo::profile::withNickName({{"profession_id", ID}}),
         [text] { KuvoUserModles::sharedUseInfo().profession = text; });
}

// --- Birthday

namespace {
// One clock shared by all birthday screens. Both the picker's limit and the age take today from
// it, so a replaced clock changes them together.
std::function<QDateTime()>& birthdayClock() {
    static std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    return clock;
}
} // namespace

void ChangeBirthDay::setClock(std::function<QDateTime()> clock) {
    // An empty function restores the system clock, so birthdayClock() can be called without a
    // test.
    birthdayClock() = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

void ChangeBirthDay::loadView() {
    QWidget* root = makePage("saveInfo", [this] { saveInfo(); });
    auto* card = kuvo::form::card(
        root, QRect(kuvo::form::kMargin, kEditorTop, Window::kWidth - 2 * kuvo::form::kMargin, 96));
    kuvo::form::label(card, {}, "年龄", QRect(14, 0, 60, 48), 15);
    ageLab_ = kuvo::form::label(card, "ageLab", {}, QRect(80, 0, card->width() - 94, 48), 15,
                                kuvo::form::kInk, Qt::AlignRight | Qt::AlignVCenter);
    kuvo::form::separator(card, 1);
    kuvo::form::label(card, {}, "星座", QRect(14, 48, 60, 48), 15);
    constellationLab_ =
        kuvo::form::label(card, "constellationLab", {}, QRect(80, 48, card->width() - 94, 48), 15,
                          kuvo::form::kInk, Qt::AlignRight | Qt::AlignVCenter);
    // Age and sign stay hidden until confirm() has computed them.
    ageLab_->hide();
    constellationLab_->hide();

    datePicker_ = new DatePicker(root);
    datePicker_->setObjectName("datePicker");
    datePicker_->setGeometry(0, kEditorTop + 112, Window::kWidth, 180);
    auto* cancelButton = kuvo::form::linkButton(
        root, "cancel", "取消", QRect(kuvo::form::kMargin, kEditorTop + 300, 80, 36));
    QObject::connect(cancelButton, &Button::clicked, cancelButton, [this] { cancel(); });
    auto* confirmButton = kuvo::form::linkButton(
        root, "confirm", "确定",
        QRect(Window::kWidth - kuvo::form::kMargin - 80, kEditorTop + 300, 80, 36));
    QObject::connect(confirmButton, &Button::clicked, confirmButton, [this] { confirm(); });
    // This page needs more height than the others, so the button from makePage() moves below the
    // picker and its two links, to y = 368.
    saveButton()->move(saveButton()->x(), kEditorTop + 352);
    setView(root);
}

void ChangeBirthDay::viewDidLoad() {
    ProfileFieldEditor::viewDidLoad();
    initDatePicker();
}

void ChangeBirthDay::initDatePicker() {
    const QDate today = birthdayClock()().date();
    datePicker_->setMaximumDate(today);
    // The date is also capped, so that the picker doesn't start on a day after the limit.
    datePicker_->setDate(std::min(datePicker_->date(), today));
}

// Fixes the date on the wheel as the chosen one and derives age and sign from it. For 1995-03-20
// the parts are 1995, 03 and 20, astroName(3, 20) gives 双鱼, and the label reads 双鱼座.
void ChangeBirthDay::confirm() {
    const QDate picked = datePicker_->date();
    const int age = kuvo::profile::ageInYears(picked, birthdayClock()().date());
    ageLab_->setText(QStringLiteral("%1岁").arg(age));
    ageLab_->show();
    // The calendar year ("yyyy"), never the week-based year.
    birthy_ = picked.toString(QStringLiteral("yyyy-MM-dd"));
    const QStringList parts = birthy_.split('-');
    astroString_ = kuvo::profile::astroName(parts.value(1).toInt(), parts.value(2).toInt());
    constellationLab_->setText(astroString_ + QStringLiteral("座"));
    constellationLab_->show();
}

void ChangeBirthDay::saveInfo() {
    modify();
}

// Once a date is confirmed, turning the wheel further doesn't change what is sent until Confirm is
// pressed again.
void ChangeBirthDay::modify() {
    // A Save before any Confirm confirms what the wheel shows first.
    if (birthy_.isEmpty())
        confirm();
    const QString birthday = birthy_;
    const QString constellation = constellationLab_->text();
    const QString age = ageLab_->text();
    // The request carries the birthday without the derived values. Age and sign are copied from
    // the labels into the shared record, with 岁 and 座 attached, so the profile shows them in that
    // form.
    save(kuvo::profile::withNickName({{"birthday", birthday}}), [birthday, constellation, age] {
        KuvoUserModles& user = KuvoUserModles::sharedUseInfo();
        user.birthday = birthday;
        user.constellation = constellation;
        user.age = age;
    });
}
