/*
 * Gives screens their common behaviour: HUD, toast, alert and hint views, keyboard observers, page
 * logging, photo picking, renewed login and date texts. viewDidLoad builds the hint view and HUD,
 * which the show and hide methods use without a null check, so a subclass that overrides it must
 * call it before using them. viewWillAppear and viewWillDisappear form a pair: what the first
 * starts, the second ends.
 */
#include "SuperViewController.h"

#include "KuvoGlobal.h"
#include "Log.h"
#include "LoginViewController.h"
#include "NavigationController.h"
#include "Services.h"
#include "Signature.h"
#include "Storyboard.h"
#include "Window.h"

#include <QDate>
#include <QDateTime>

using namespace platform;

SuperViewController::SuperViewController() = default;
SuperViewController::~SuperViewController() {
    // Going through the setter deletes a map that has no parent to do so.
    setMapView(nullptr);
}

QString SuperViewController::sign(const QVariantMap& parameters) const {
    return kuvo::requestSignature(parameters);
}

// Replaces the map and deletes the previous one only if it has no parent, since a Qt parent
// deletes its own children. The early return is needed: setting the same parentless map again
// would otherwise delete it and then store the dangling pointer.
void SuperViewController::setMapView(platform::MapView* mapView) {
    if (mapView_ == mapView)
        return;
    if (mapView_ && !mapView_->parent())
        delete mapView_.data();
    mapView_ = mapView;
}

void SuperViewController::viewDidLoad() {
    hintView_ = new HintView(view());
    hintView_->hide();
    setNavigationBarView();
    hud_ = new ProgressHUD(view());
    hud_->setMode(ProgressHUD::Mode::Text);
}

void SuperViewController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, title());
}

void SuperViewController::viewWillAppear(bool) {
    auto& center = NotificationCenter::defaultCenter();
    // The observers hold the screen weakly, so they do not keep it alive, and a notification that
    // comes after it is gone is ignored.
    std::weak_ptr<ViewController> self = weak_from_this();
    keyboardShown_ =
        center.addObserver(Keyboard::didShowNotification, [this, self](const Notification& n) {
            if (self.lock())
                keyboardDidShow(n);
        });
    keyboardHidden_ =
        center.addObserver(Keyboard::didHideNotification, [this, self](const Notification& n) {
            if (self.lock())
                keyboardDidHide(n);
        });
    Analytics::beginLogPageView(className());
}

void SuperViewController::viewWillDisappear(bool) {
    // Keyboard events are followed only between appearing and disappearing, so a screen covered by
    // another does not react to typing there.
    keyboardShown_.reset();
    keyboardHidden_.reset();
    Analytics::endLogPageView(className());
}

void SuperViewController::showHUDwithStr(const QString& text) {
    hud_->setMode(ProgressHUD::Mode::Text);
    hud_->setLabelText(text);
    // Raised at each showing, because sibling views added since viewDidLoad would otherwise cover
    // it.
    hud_->raise();
    hud_->showHUD(true);
}

void SuperViewController::hideHUD() {
    hud_->hideHUD(true);
}

void SuperViewController::hideHUDAfterDelay(int seconds, const QString& text) {
    showHUDwithStr(text);
    hud_->hideHUD(true, seconds);
}

void SuperViewController::toastMake(ViewController* screen, const QString& text) {
    Toast::show(screen->view(), text);
}

void SuperViewController::showAlterViewWithTitle(const QString& title, const QString& content) {
    if (!isShown()) {
        // A late reply to a screen that has left: the user no longer sees what it is about.
        platform::Log::line(QStringLiteral("alert \"%1\": refused, %2 is no longer shown")
                                .arg(content, className()));
        return;
    }
    // One alert is created on first use and then reused, so title and message are assigned on
    // every call; the constructor's values serve only the first.
    if (!alert_)
        alert_ = std::make_unique<AlertView>(title, content, this, QString(), QStringList{"确定"});
    alert_->title = title;
    alert_->message = content;
    alert_->show();
}

// Picks picture, text and button wording by cause: a failed network offers a reload, missing
// information a refresh. The retry callback is handed on in both cases.
void SuperViewController::showNotiView(QWidget* view, bool isBadNet, std::function<void()> retry) {
    const HintView::Content content =
        isBadNet
            ? HintView::Content{"tip_bad_network.png", "网络无法连接，请检查你的网络", "重新加载"}
            : HintView::Content{"tip_no_info.png", "sorry，您查看的信息不存在", "刷新"};
    hintView_->showIn(view, content, std::move(retry));
}

void SuperViewController::hiddenNotiView() {
    hintView_->hideHint();
}

// Clears the stored user before the login screen is created, so the old login is gone even if no
// login screen can be pushed. loginType is set before the push so that the screen has it when it
// loads.
void SuperViewController::reLogin() {
    toastMake(this, "登录信息失效");
    KuvoGlobal::clearUserInfo();
    auto login =
        std::dynamic_pointer_cast<LoginViewController>(Storyboard::instantiate("Login", "login"));
    if (!login)
        return;
    login->loginType = "reLogin";
    if (NavigationController* navigation = navigationController())
        navigation->push(login, true);
}

void SuperViewController::choosePic() {
    // The order of these titles fixes the indexes that the click handler and openPicker rely on: 0
    // is the camera, 1 the album.
    photoSheet_ = std::make_unique<ActionSheet>(QString(), this, "取消", QString(),
                                                QStringList{"照相机", "相册"});
    photoSheet_->showInView(view());
}

// An index other than the two sources, such as one for cancelling, opens nothing.
void SuperViewController::actionSheetClickedButtonAtIndex(ActionSheet*, int index) {
    if (index == 0 || index == 1)
        openPicker(index);
}

void SuperViewController::openPicker(int sourceIndex) {
    auto picker = std::make_shared<ImagePickerController>();
    picker->sourceType = sourceIndex == 0 ? ImagePickerController::SourceType::Camera
                                          : ImagePickerController::SourceType::PhotoLibrary;
    picker->allowsEditing = true;
    picker->setDelegate(this);
    present(picker, true);
}

// Gives null for a screen whose class does not implement the delegate interface; otherwise the
// result shares ownership of the screen.
std::shared_ptr<QXSendMessageDelegate> SuperViewController::asSendDelegate() {
    return std::dynamic_pointer_cast<QXSendMessageDelegate>(sharedFromThis());
}

// Names the day of `time` relative to `now`, comparing the first 11 characters: the date and the
// space after it. A bare date has 10 characters and gives an empty text. With now on 2015-03-21,
// "2015-03-22 08:30" gives the word for tomorrow.
QString SuperViewController::compareDate(const QString& time, const QDateTime& now) {
    if (time.size() < 11)
        return QStringLiteral("");
    auto day = [](const QDateTime& t) { return t.toString("yyyy-MM-dd HH:mm").left(11); };
    const QString given = time.left(11);
    if (given == day(now))
        return "今天";
    if (given == day(now.addSecs(-86400)))
        return "昨天";
    if (given == day(now.addSecs(86400)))
        return "明天";
    if (given == day(now.addSecs(172800)))
        return "后天";
    // For other days the two dashes and the space are replaced in place, so positions do not
    // shift: "2015-03-25 " becomes "2015年03月25日", and dropping the first five characters leaves
    // "03月25日".
    QString text = given;
    text.replace(4, 1, "年").replace(7, 1, "月").replace(10, 1, "日");
    return text.mid(5);
}

// Lists `count` consecutive days beginning with `date` itself: "2015-03-30" and 3 give 03-30,
// 03-31 and 04-01 of that year. An unreadable date or a count below 1 gives an empty list.
QStringList SuperViewController::ontainComingDates(const QString& date, int count) {
    QStringList dates;
    const QDate first = QDate::fromString(date, "yyyy-MM-dd");
    if (!first.isValid())
        return dates;
    const QDateTime start = first.startOfDay();
    for (int k = 0; k < count; ++k)
        dates << start.addSecs(qint64(k) * 86400).toString("yyyy-MM-dd");
    return dates;
}

// Does nothing for a screen that is not in a navigation stack.
void SuperViewController::back() {
    if (NavigationController* navigation = navigationController())
        navigation->pop(true);
}
