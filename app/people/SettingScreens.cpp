/*
 * Builds the settings, privacy and about screens, with the helpers that empty the cache folder and
 * form the review address. Each loadView lays out its widgets at fixed offsets and hands over the
 * root; viewDidLoad relies on those widgets when it sets texts or starts a request. On the
 * settings screen, slow work reports back through members that later steps read: the cache count
 * in filesCount_, the store's answer in versionResult_. The privacy screen asks the server for its
 * switch on load and sends the state back when it changes.
 */
#include "SettingScreens.h"

#include "AppUpdate.h"
#include "Dispatch.h"
#include "FormStyle.h"
#include "KuvoConfig.h"
#include "KuvoGlobal.h"
#include "Localization.h"
#include "Log.h"
#include "NavigationController.h"
#include "Paths.h"
#include "Services.h"
#include "Style.h"
#include "Window.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QUrlQuery>

using namespace platform;

namespace kuvo::settings {

// Works in two passes: the whole tree is listed first, then removed, so the iterator does not walk
// folders that are vanishing under it. The folder itself stays. The result counts what was listed,
// folders included: with a/ and a/x below the folder it is 2, although removing a already takes x
// with it.
int clearFolder(const QString& folder) {
    // An empty path must not get past here, because QDir reads it as the current working
    // directory.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    QStringList entries;
    // Hidden and System add dot files and, on Unix, broken links and special files. Without
    // FollowSymlinks, a link to a folder is listed but not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext())
        entries << root.relativeFilePath(it.next());
    for (const QString& entry : entries) {
        const QFileInfo info(root.filePath(entry));
        // exists() follows a link, so a link whose target is gone reports false; the isSymLink
        // test keeps such links in line for removal.
        if (!info.exists() && !info.isSymLink())
            continue;
        // A link to a folder also answers isDir(). It has to take the other branch, so that the
        // link goes and its target's contents stay.
        if (info.isDir() && !info.isSymLink())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
    }
    return int(entries.size());
}

QUrl reviewPageAddress() {
    return QUrl(QString::fromUtf8(kStoreReviewBase) +
                    QStringLiteral("/MZStore.woa/wa/viewContentsUserReviews") +
                    QStringLiteral("?type=Purple+Software&id=") + QString::fromUtf8(kAppStoreId),
                QUrl::TolerantMode);
}

} // namespace kuvo::settings

namespace {

// The root lies below the navigation bar.
constexpr int kSettingsTop = 16;

// A card row that acts on a tap: its title on the left and a chevron on the right.
Button* entryRow(QWidget* card, int row, const QString& name, const QString& title,
                 std::function<void()> action) {
    auto* button = new Button(card);
    button->setObjectName(name);
    button->setGeometry(0, row * kuvo::form::kRowHeight, card->width(), kuvo::form::kRowHeight);
    kuvo::form::label(button, {}, title, QRect(16, 0, card->width() - 60, kuvo::form::kRowHeight),
                      16);
    kuvo::form::label(button, {}, "›", QRect(card->width() - 30, 0, 16, kuvo::form::kRowHeight), 20,
                      kuvo::form::kGrey);
    if (row > 0)
        kuvo::form::separator(card, row);
    QObject::connect(button, &Button::clicked, button, std::move(action));
    return button;
}

} // namespace

// --- Settings

void PersonalSettingController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    const int width = Window::kWidth - 2 * kuvo::form::kMargin;
    makeImageView(root, "start_logo", QRect((Window::kWidth - 72) / 2, kSettingsTop + 8, 72, 72));
    versionLabel_ =
        kuvo::form::label(root, "versionLabel", {}, QRect(0, kSettingsTop + 88, Window::kWidth, 24),
                          15, kuvo::form::kGrey, Qt::AlignCenter);
    auto* card = kuvo::form::card(
        root, QRect(kuvo::form::kMargin, kSettingsTop + 128, width, 5 * kuvo::form::kRowHeight));
    entryRow(card, 0, "clearCache", "清除缓存", [this] { clearCache(); });
    entryRow(card, 1, "checkNewVerson", "检查更新", [this] { checkNewVerson(); });
    entryRow(card, 2, "rating", "给我们评分", [this] { rating(); });
    entryRow(card, 3, "privacy", "隐私设置", [this] { performSegue("privacy"); });
    entryRow(card, 4, "about", "关于柯沃", [this] { performSegue("settingInfo"); });
    // The first card starts at 128 and is five rows high, so 144 plus five rows leaves a gap of
    // 16. A row added above changes the 5 in both places.
    auto* later = kuvo::form::card(root, QRect(kuvo::form::kMargin,
                                               kSettingsTop + 144 + 5 * kuvo::form::kRowHeight,
                                               width, kuvo::form::kRowHeight));
    entryRow(later, 0, "pushInfoSetting", "消息推送设置", [this] { pushInfoSetting(); });
    setView(root);
}

void PersonalSettingController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "设置");
    // Kept as a member because checkNewVerson later compares the store's version with it.
    currentVersion_ = Application::version();
    versionLabel_->setText(QStringLiteral("柯沃顺风车 %1").arg(currentVersion_));
}

void PersonalSettingController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    KuvoGlobal::hiddenTabBarOfVc(this);
}

void PersonalSettingController::clearCache() {
    showHUDwithStr(localized("正在清除缓存"));
    // Only the app's own cache folder: the user's caches folder is shared by every program.
    const QString folder = Paths::cacheDirectory();
    // Only a weak reference travels with the work: if the screen is released meanwhile, the
    // removal still finishes, but the count is dropped and no view is touched.
    std::weak_ptr<ViewController> weak = weak_from_this();
    BackgroundQueue::async([weak, folder] {
        const int count = kuvo::settings::clearFolder(folder);
        // Handed over synchronously, so the count is written before the screen reads it.
        MainQueue::sync([weak, count] {
            if (auto self = std::static_pointer_cast<PersonalSettingController>(weak.lock())) {
                self->filesCount_ = count;
                self->clearCacheSuccess();
            }
        });
    });
}

void PersonalSettingController::clearCacheSuccess() {
    hideHUD();
    // clearFolder gives 0 for an empty folder and also for one that does not exist; both get the
    // toast instead of an alert about zero files.
    if (filesCount_ < 1) {
        toastMake(this, "清理成功");
        return;
    }
    alert_ = std::make_unique<AlertView>(
        "清除成功", QStringLiteral("成功清除%1个文件").arg(filesCount_), this, "确定");
    alert_->show();
}

void PersonalSettingController::checkNewVerson() {
    auto self = std::static_pointer_cast<PersonalSettingController>(sharedFromThis());
    // The callback holds a strong reference, unlike the one in clearCache, so the screen stays
    // alive until the answer has been handled, even if the user has left it.
    const bool asked = kuvo::update::lookUp([self](const std::optional<QVariantMap>& result) {
        self->hideHUD();
        if (!result)
            return;
        // Stored before the alert is shown, because the upgrade button reads it to open the store
        // page after this result has gone.
        self->versionResult_ = *result;
        if (const auto version = kuvo::update::newerVersion(*result, self->currentVersion_)) {
            self->alert_ = kuvo::update::upgradeAlert(*result, *version, self.get(), kUpgradeTag);
        } else {
            self->alert_ = std::make_unique<AlertView>(
                "更新信息", QStringLiteral("当前已经是最新版本%1").arg(self->currentVersion_),
                self.get(), "确定");
        }
        self->alert_->show();
    });
    if (!asked) {
        Log::line(QStringLiteral("update check: no store address (KUVO_STORE_URL)"));
        return;
    }
    // Raised only when a lookup was started: the callback is what takes the overlay down, so
    // without one it would stay up.
    showHUDwithStr("正在检查更新");
}

void PersonalSettingController::alertViewClickedButtonAtIndex(AlertView* alert, int index) {
    // The screen is also the delegate of the cache and up-to-date alerts. The tag singles out the
    // upgrade alert, and only its button at index 1 leads to the store.
    if (!alert || alert->tag != kUpgradeTag || index != 1)
        return;
    kuvo::update::openStorePage(versionResult_);
}

void PersonalSettingController::rating() {
    Application::openURL(kuvo::settings::reviewPageAddress());
}

void PersonalSettingController::pushInfoSetting() {
    toastMake(this, "稍后推出，敬请期待！");
}

// --- Privacy

void SettingPrivacyController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    const int width = Window::kWidth - 2 * kuvo::form::kMargin;
    auto* card = kuvo::form::card(
        root, QRect(kuvo::form::kMargin, kSettingsTop, width, kuvo::form::kRowHeight));
    kuvo::form::label(card, {}, "对陌生人隐藏我的资料",
                      QRect(16, 0, width - 90, kuvo::form::kRowHeight), 16);
    settingSwitch_ = new Switch(card);
    settingSwitch_->setObjectName("settingSwitch");
    settingSwitch_->setOnTintColor(kuvo::form::kDeepTeal);
    // Placement assumes a switch of 51 by 31: it ends 14 short of the card's right edge and sits
    // centred in the row.
    settingSwitch_->move(width - 51 - 14, (kuvo::form::kRowHeight - 31) / 2);
    settingSwitch_->onValueChanged = [this](bool) { changeSetting(); };
    kuvo::form::label(
        root, {}, "开启后，其他用户只能看到你的昵称和头像。",
        QRect(kuvo::form::kMargin + 4, kSettingsTop + kuvo::form::kRowHeight + 8, width, 22), 13,
        kuvo::form::kGrey);
    setView(root);
}

void SettingPrivacyController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "隐私设置");
    settingGet();
}

void SettingPrivacyController::settingGet() {
    kuvo::Request request;
    request.path = "setting/get";
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = localized("infoWaiting");
    request.messageKey = "errors";
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        QVariant record = reply.info();
        // The record may arrive bare or in a list. From a list the last one counts; an empty list
        // becomes a null variant, which ends as off.
        if (record.typeId() == QMetaType::QVariantList) {
            const QVariantList list = record.toList();
            record = list.isEmpty() ? QVariant() : list.last();
        }
        const QVariant privacy = record.typeId() == QMetaType::QVariantMap
                                     ? record.toMap().value("is_privacy")
                                     : QVariant();
        // Only the string "1" turns the switch on; a missing key or a numeric 1 gives off. A list
        // holding "0" and then "1" gives on, since its last record decides.
        settingSwitch_->setOn(privacy.typeId() == QMetaType::QString &&
                              privacy.toString() == QLatin1String("1"));
    };
    SuperViewController::request(std::move(request));
}

void SettingPrivacyController::changeSetting() {
    kuvo::Request request;
    request.path = "setting/save";
    // The switch already shows the new state when this runs, so isOn() is the value to store. It
    // goes out as a string, the form settingGet accepts.
    request.parameters = {{"is_privacy", settingSwitch_->isOn() ? "1" : "0"}};
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = localized("requestWaiting");
    request.messageKey = "errors";
    request.onExpiry = kuvo::Expiry::HideOverlay;
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) { toastMake(this, "设置成功"); };
    SuperViewController::request(std::move(request));
}

// --- Information

void SettingInfoViewController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    makeImageView(root, "start_logo", QRect((Window::kWidth - 72) / 2, kSettingsTop + 16, 72, 72));
    kuvo::form::label(root, "infoTitle", "柯沃顺风车",
                      QRect(0, kSettingsTop + 100, Window::kWidth, 28), 18, kuvo::form::kInk,
                      Qt::AlignCenter);
    auto* text =
        kuvo::form::label(root, "infoText",
                          "柯沃顺风车让同路的人一起出行：车主发布常走的路线，乘客找到顺路的车，"
                          "在聊天中约好时间和地点，下车后互相评价。\n\n"
                          "我们只把你的资料给你同意的人看；隐私设置可以随时更改。\n\n"
                          "意见和建议：feedback@kuvo.example",
                          QRect(kuvo::form::kMargin + 8, kSettingsTop + 144,
                                Window::kWidth - 2 * kuvo::form::kMargin - 16, 240),
                          15, kuvo::form::kInk, Qt::AlignLeft | Qt::AlignTop);
    // Without wrapping, each paragraph would stay on one line and be cut off at the label's width.
    text->setWordWrap(true);
    auto* backButton =
        kuvo::form::primaryButton(root, "goBack", "返回",
                                  QRect(kuvo::form::kMargin, kSettingsTop + 400,
                                        Window::kWidth - 2 * kuvo::form::kMargin, 46));
    QObject::connect(backButton, &Button::clicked, backButton, [this] { goBack(); });
    setView(root);
}

void SettingInfoViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "关于柯沃");
}
