/*
 * Collects a new member's details, saves them together with a picture and then opens the tab bar
 * shell. loadView() builds a scrolling form and a date panel, and wires the buttons to the
 * handlers below. The nickname is checked with the server when its field ends editing, while
 * gender and role are pairs of buttons kept exclusive by choose(). The handlers leave their
 * results in flags, in the birthDate label and in userImage; next() checks and sends from there,
 * so these must stay in step with what the screen shows.
 */
#include "NewRegDetailController.h"

#include "PngData.h"
#include "AccountForms.h"
#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "RecordFields.h"
#include "Style.h"
#include "Window.h"

#include <QDateTime>

using namespace platform;
namespace form = kuvo::form;

namespace {

// The nickname check answers 200 when the name is free and this when it is taken.
constexpr int kNickNameTaken = 201;

} // namespace

void NewRegDetailController::loadView() {
    QWidget* root = nullptr;
    scrollView = form::scrollForm(root, 640);
    // Needed for scrollViewWillBeginDragging(): the scroll view forwards taps, not drags, so a
    // drag closes the keyboard only through the delegate.
    scrollView->setDelegate(this);
    QWidget* content = scrollView->contentView();

    auto* avatar = new Button(content);
    avatar->setObjectName("selectImage");
    avatar->setGeometry(155, 20, 80, 80);
    userIcon = makeImageView(avatar, "photo_icon_big", QRect(0, 0, 80, 80));
    userIcon->setObjectName("userIcon");
    userIcon->setScaledContents(true);
    QObject::connect(avatar, &Button::clicked, root, [this] { selectImage(); });
    form::label(content, "avatarHint", "点击设置头像", QRect(0, 104, Window::kWidth, 20), 12,
                form::kGrey, Qt::AlignCenter);

    // Five rows of equal height: nickname, birthday, gender, role and inviter. Rows are placed by
    // multiples of kRowHeight, so a new row moves those below it, the card's height and the next
    // button.
    RoundedView* card = form::card(content, QRect(form::kMargin, 136, 350, 5 * form::kRowHeight));
    nickNameTF = form::field(card, 0, "nickNameTF", "昵称", "给自己起个昵称", 40);
    // The spinner, the tick and the "taken" label share the right end of the nickname row, so they
    // overlap if shown together. The tick and the label start hidden.
    activityView = new ActivityIndicator(card, form::kGrey);
    activityView->setObjectName("activityView");
    activityView->setGeometry(310, 14, 24, 24);
    rightView = makeImageView(card, "line_select_on.png", QRect(312, 16, 20, 20));
    rightView->setObjectName("rightView");
    rightView->hide();
    isAccountView =
        form::label(card, "isAccountView", "已被占用", QRect(268, 0, 70, form::kRowHeight), 12,
                    form::kWarning, Qt::AlignRight | Qt::AlignVCenter);
    isAccountView->hide();

    form::separator(card, 1);
    form::label(card, "birthLabel", "生日", QRect(16, form::kRowHeight, 70, form::kRowHeight), 15);
    auto* birthButton = new Button(card);
    birthButton->setObjectName("selectBirth");
    birthButton->setGeometry(90, form::kRowHeight, 250, form::kRowHeight);
    birthDate =
        form::label(birthButton, "birthDate", QString(), QRect(0, 0, 250, form::kRowHeight), 15);
    // Lies over the date label inside the same button. It lets mouse events through, as otherwise
    // it would take the taps meant for the button.
    form::label(birthButton, "birthPlaceholder", "选择出生日期", QRect(0, 0, 250, form::kRowHeight),
                15, QColor(190, 190, 190))
        ->setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(birthButton, &Button::clicked, root, [this] { selectBirth(); });

    form::separator(card, 2);
    form::label(card, "genderLabel", "性别", QRect(16, 2 * form::kRowHeight, 70, form::kRowHeight),
                15);
    auto* man = form::choiceButton(card, "man", "男", QRect(90, 2 * form::kRowHeight + 11, 80, 30));
    auto* woman =
        form::choiceButton(card, "woman", "女", QRect(184, 2 * form::kRowHeight + 11, 80, 30));
    form::separator(card, 3);
    form::label(card, "roleLabel", "身份", QRect(16, 3 * form::kRowHeight, 70, form::kRowHeight),
                15);
    auto* owner =
        form::choiceButton(card, "carOwner", "车主", QRect(90, 3 * form::kRowHeight + 11, 80, 30));
    auto* passenger = form::choiceButton(card, "passenger", "乘客",
                                         QRect(184, 3 * form::kRowHeight + 11, 80, 30));
    // choose() finds the other button of a pair by these tags, so each must be unique within the
    // screen's view.
    setTag(man, ManTag);
    setTag(woman, WomanTag);
    setTag(owner, OwnerTag);
    setTag(passenger, PassengerTag);
    QObject::connect(man, &Button::clicked, root, [this, man] { selectMan(man); });
    QObject::connect(woman, &Button::clicked, root, [this, woman] { selectWoman(woman); });
    QObject::connect(owner, &Button::clicked, root, [this, owner] { selectCarowner(owner); });
    QObject::connect(passenger, &Button::clicked, root,
                     [this, passenger] { selectPassenger(passenger); });

    form::separator(card, 4);
    kuvoNumTF = form::field(card, 4, "kuvoNumTF", "邀请人", "邀请人柯沃号（选填）");
    nickNameTF->setDelegate(this);
    kuvoNumTF->setDelegate(this);

    auto* nextButton = form::primaryButton(
        content, "next", "下一步", QRect(form::kMargin, 136 + 5 * form::kRowHeight + 30, 350, 48));
    QObject::connect(nextButton, &Button::clicked, root, [this] { next(); });

    // A child of root rather than of the scrolled content, so it stays at the bottom of the screen
    // while the form scrolls. Its position comes from root's height at this moment.
    pickView = new QWidget(root);
    pickView->setObjectName("pickView");
    pickView->setAutoFillBackground(true);
    setBackgroundColor(pickView, Qt::white);
    pickView->setGeometry(0, root->height() - 260, Window::kWidth, 260);
    auto* cancel =
        form::linkButton(pickView, "cancelDate", "取消", QRect(10, 6, 60, 36), form::kGrey);
    auto* confirm = form::linkButton(pickView, "confirmDate", "确定", QRect(320, 6, 60, 36));
    QObject::connect(cancel, &Button::clicked, root, [this] { cancelDate(); });
    QObject::connect(confirm, &Button::clicked, root, [this] { confirmDate(); });
    datePicker = new DatePicker(pickView);
    datePicker->setObjectName("datePicker");
    datePicker->setGeometry(0, 48, Window::kWidth, 212);
    pickView->hide();

    auto* backButton = form::linkButton(nullptr, "goBack", "返回", QRect(0, 0, 50, 32), Qt::white);
    QObject::connect(backButton, &Button::clicked, root, [this] { goBack(); });
    navigationItem().setLeftItem(backButton);
    setView(root);
}

void NewRegDetailController::viewDidLoad() {
    SuperViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "会员注册");
    initDatePick();
}

// Sets where the picker starts. Confirming without turning it gives 1990-01-01.
void NewRegDetailController::initDatePick() {
    datePicker->setDate(QDate(1990, 1, 1));
}

// A verdict belongs to the name that was checked, so both signs go as soon as the name may change.
void NewRegDetailController::textFieldDidBeginEditing(TextField* field) {
    if (field == nickNameTF) {
        isAccountView->hide();
        rightView->hide();
    }
}

void NewRegDetailController::textFieldDidEndEditing(TextField* field) {
    if (field == nickNameTF)
        judgeNickName();
}

bool NewRegDetailController::textFieldShouldReturn(TextField* field) {
    field->resignFirstResponder();
    return true;
}

// Asks the server whether the name is free. Success shows the tick, code 201 shows the "taken"
// label, and any other refusal only stops the spinner.
void NewRegDetailController::judgeNickName() {
    if (activityView->isAnimating())
        activityView->stopAnimating();
    else
        activityView->startAnimating();
    // Copied before sending: the success handler stores the name that was checked, not whatever
    // the field holds when the reply comes.
    const QString nickName = nickNameTF->text();
    kuvo::Request request;
    request.path = "user_info/isExistNickName";
    request.parameters = {{"nick_name", nickName}};
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.refusal = kuvo::Notice::Nothing;
    request.failure = kuvo::Notice::Alert;
    request.failureText = "请检查网络";
    request.onSuccess = [this, nickName](const kuvo::ReplyEnvelope&) {
        activityView->stopAnimating();
        KuvoUserModles::sharedUseInfo().nick_name = nickName;
        rightView->show();
        isAccountView->hide();
    };
    request.onRefusal = [this](const kuvo::ReplyEnvelope& reply) {
        activityView->stopAnimating();
        if (reply.resultCode() == kNickNameTaken) {
            isAccountView->show();
            rightView->hide();
        }
    };
    // The alert comes from the failure settings above; the handler has only the spinner to stop.
    request.onFailure = [this](const HttpError&) { activityView->stopAnimating(); };
    SuperViewController::request(std::move(request));
}

// Toggles one button of a pair and keeps at most one selected. `mine` and `partners` are the two
// buttons' flags, and `chosen` tells whether the pair has a choice. With man selected, a tap on
// woman sets isSelectWoman, clears isSelectMan and leaves isGender true; a second tap on woman
// clears isSelectWoman and isGender, and next() asks for the gender again.
void NewRegDetailController::choose(Button* sender, int partnerTag, bool& mine, bool& partners,
                                    bool& chosen) {
    if (sender->isSelected()) {
        mine = false;
        sender->setSelected(false);
    } else {
        mine = true;
        sender->setSelected(true);
        if (auto* partner = qobject_cast<Button*>(viewWithTag(view(), partnerTag));
            partner && partner->isSelected()) {
            partners = false;
            partner->setSelected(false);
        }
    }
    // A button being switched off has a partner that is already off, so `mine` alone answers for
    // the pair.
    chosen = mine;
}

void NewRegDetailController::selectMan(Button* sender) {
    choose(sender, WomanTag, isSelectMan, isSelectWoman, isGender);
}
void NewRegDetailController::selectWoman(Button* sender) {
    choose(sender, ManTag, isSelectWoman, isSelectMan, isGender);
}
void NewRegDetailController::selectCarowner(Button* sender) {
    choose(sender, PassengerTag, isSelectOwner, isSelectLender, isIdentifier);
}
// The passenger's flag is isSelectLender; next() reads only isSelectOwner and takes its absence as
// passenger.
void NewRegDetailController::selectPassenger(Button* sender) {
    choose(sender, OwnerTag, isSelectLender, isSelectOwner, isIdentifier);
}

// Opens the date panel, closing the keyboard first because both use the bottom of the screen.
void NewRegDetailController::selectBirth() {
    nickNameTF->resignFirstResponder();
    kuvoNumTF->resignFirstResponder();
    const QDateTime now = QDateTime::currentDateTime();
    // 1555200000 seconds are 18000 days, so the earliest birthday is a little over 49 years back.
    // The limits are worked out at each opening and follow the current day.
    datePicker->setMinimumDate(now.addSecs(-1555200000LL).date());
    datePicker->setMaximumDate(now.date());
    pickView->show();
    // Puts the panel above its siblings in root, so that the form does not cover it.
    pickView->raise();
}

// Leaves the label as it was. The picker is not set back either, so only confirmDate() changes the
// birthday that is sent.
void NewRegDetailController::cancelDate() {
    pickView->hide();
}

void NewRegDetailController::confirmDate() {
    nickNameTF->resignFirstResponder();
    pickView->hide();
    // This text is the stored birthday: next() sends it in this format and takes an empty label to
    // mean that no date was chosen.
    birthDate->setText(datePicker->date().toString("yyyy-MM-dd"));
    if (QWidget* placeholder = view()->findChild<QWidget*>("birthPlaceholder"))
        placeholder->hide();
}

void NewRegDetailController::selectImage() {
    choosePic();
}

void NewRegDetailController::imagePickerDidFinishPicking(ImagePickerController* picker,
                                                         const QVariantMap& info) {
    // Only still pictures are taken: a type such as "public.image" passes, "public.movie" does
    // not.
    if (!info.value(ImagePickerInfo::mediaType).toString().endsWith("image"))
        return;
    userImage = info.value(ImagePickerInfo::editedImage).value<QImage>();
    userIcon->setPixmap(QPixmap::fromImage(userImage));
    picker->dismiss(true);
}

// Checks birthday, gender and role in that order and names only the first one missing, so nothing
// is sent until all three are set.
void NewRegDetailController::next() {
    if (birthDate->text().isEmpty()) {
        toastMake(this, "请选择生日！");
        return;
    }
    if (!isGender) {
        toastMake(this, "请选择性别！");
        return;
    }
    if (!isIdentifier) {
        toastMake(this, "请选择身份！");
        return;
    }
    // Without a chosen picture the placeholder icon is sent as the avatar. It is kept in
    // userImage, so a second press finds it there.
    if (userImage.isNull())
        userImage = Images::named("photo_icon_big").toImage();
    // isGender and isIdentifier are true here, so exactly one flag of each pair is set and testing
    // one of them is enough. The inviter is optional: a null text goes out as an empty string.
    const QVariantMap parameters{
        {"user_id", KuvoUserModles::sharedUseInfo().ID},
        {"nick_name", nickNameTF->text()},
        {"birthday", birthDate->text()},
        {"gender", isSelectMan ? "male" : "female"},
        {"role", isSelectOwner ? "owner" : "passenger"},
        {"inviter_id", kuvoNumTF->text().isNull() ? QStringLiteral("") : kuvoNumTF->text()}};
    // Encoded up front and captured by value, so the body block has its own bytes whenever it
    // runs. If the encoding gives nothing, the request goes without an avatar part.
    const QByteArray png = kuvo::pngData(userImage);
    kuvo::Request request;
    request.path = "user_info/save";
    request.parameters = parameters;
    request.body = [png](MultipartFormData& formData) {
        if (!png.isEmpty())
            formData.appendPartWithFileData(png, "avatar_img", "img", "image/png");
    };
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.refusal = kuvo::Notice::Nothing;
    request.hintOnFailure = true;
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        // The saved record is stored before the shell is presented, so its screens can already
        // read it.
        KuvoGlobal::saveUserInfo(reply.infoMap());
        present(KuvoGlobal::obtainVcFromStoryBoard("Main", "supTab"), true);
    };
    // A refused save says why when the server gives a reason.
    request.onRefusal = [this](const kuvo::ReplyEnvelope& reply) {
        // Read from the whole reply by key. A missing, null or empty reason shows no alert.
        const kuvo::Field<QString> reason = kuvo::field::text(reply.reply().toMap(), "error_msg");
        if (reason.hasValue() && !reason.value().isEmpty())
            showAlterViewWithTitle("温馨提示", reason.value());
    };
    SuperViewController::request(std::move(request));
}

void NewRegDetailController::goBack() {
    back();
}

void NewRegDetailController::keyboardDidShow(const Notification& notification) {
    form::applyKeyboardInsets(scrollView, &notification);
}

void NewRegDetailController::keyboardDidHide(const Notification&) {
    form::applyKeyboardInsets(scrollView, nullptr);
}

// Only these two fields can hold the keyboard on this screen. Ending the nickname's editing here
// also leads to its check.
void NewRegDetailController::touchesBegan() {
    nickNameTF->resignFirstResponder();
    kuvoNumTF->resignFirstResponder();
}

// The start of a drag is treated like a tap beside the fields.
void NewRegDetailController::scrollViewWillBeginDragging(ScrollView*) {
    touchesBegan();
}
