/*
 * Drives the Personal tab, its settings pages, the photo album and the field editors by simulated
 * taps against a scripted local server. A case usually scripts a reply, taps, waits, and then
 * compares the recorded request with the shared user record or album list and with what the screen
 * shows. ProfileScreens logs the demo account in and brings up the tab; Album builds on it by
 * seeding the photo list, and Editors by opening the profile page. A reply has to be scripted
 * before the tap that asks for it, since the request can go out at once. The user record, the
 * album, the picture chooser, the clock and the hometown table are process-wide, so what a case
 * changes there must not reach the next one. The plain TEST cases check the date and table rules
 * without starting the app.
 */
#include "AppFixture.h"
#include "AppUpdate.h"
#include "Dispatch.h"
#include "HomeRows.h"
#include "HometownEditor.h"
#include "ImageLoader.h"
#include "ImagePicker.h"
#include "KuvoPersonalViewController.h"
#include "Localization.h"
#include "LoginViewController.h"
#include "Paths.h"
#include "PeopleLinks.h"
#include "PersonalInfoController.h"
#include "ProfileEditors.h"
#include "SettingScreens.h"
#include "StartViewController.h"
#include "Storyboard.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScrollArea>
#include <QUrlQuery>

using platform::NavigationController;
using platform::Storyboard;
using testbed::Reply;
using testbed::Sandbox;

namespace {

// A page that takes a user, standing in where the tab's entries lead to screens of other
// parts of the app.
class UserPage : public BaseViewController, public UserReceiver {
public:
    void setUser(const KuvoUserModles& user) override { given = user; }
    // Stays empty until a user is handed over, so a test can tell a page opened without a user
    // from one opened with an empty record.
    std::optional<KuvoUserModles> given;
};

// One flat colour makes the picture recognisable from a single pixel: the avatar case reads pixel
// (10, 10) of the shown image and compares it with the colour it picked.
QImage picture(const QColor& color) {
    QImage image(120, 120, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// One album record in the shape of the server's reply. The id goes as text and both paths are
// derived from it, so photo(8) carries the thumbnail "thumb/8.png" that the tab's case looks for.
QVariantMap photo(int id) {
    return {{"id", QString::number(id)},
            {"img", QStringLiteral("img/%1.png").arg(id)},
            {"thumb_img", QStringLiteral("thumb/%1.png").arg(id)},
            {"is_avatar", "0"}};
}

// Takes a map or a list. Any other variant, such as the bare string among the privacy cases, gives
// a null document and so an empty text, which there is just a trace label.
QByteArray json(const QVariant& value) {
    return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
}

} // namespace

// The demo account logged in, on its Personal tab.
class ProfileScreens : public AppFixture {
protected:
    // The base fixture is set up first; the two settings below are process-wide and hold for every
    // case built on this class.
    void SetUp() override {
        AppFixture::SetUp();
        // The chooser answers a pick at once with whatever nextPicture holds at that moment, not
        // at SetUp, so a case can swap the picture between two picks.
        platform::ImagePickerController::setChooser(
            [this](platform::ImagePickerController::SourceType,
                   platform::ImagePickerController::Reply reply) { reply(nextPicture); });
        // Background work is not run inside the caller here, which is one reason why the cases
        // wait with waitFor and do not read a result straight after the tap.
        platform::BackgroundQueue::setRunsInPlace(false);
    }
    // Puts back the process-wide state the cases touch, before the base class takes its own part
    // down. A new static hook used by a case needs its reset added here, or it will leak into
    // cases that run later.
    void TearDown() override {
        // The chooser holds a lambda that captured this fixture, so it has to go before the
        // fixture is destroyed.
        platform::ImagePickerController::setChooser({});
        ChangHometwon::setTableForTesting(std::nullopt);
        ChangeBirthDay::setClock({});
        qunsetenv("KUVO_STORE_URL");
        // The album list outlives the app's window. Leftover records could satisfy the next case's
        // wait for a given album size before its own reply has come.
        KuvoGlobal::sharedKuvo().imgModelArr.clear();
        AppFixture::TearDown();
    }

    // Logged in (or with the user file as given), on the Personal tab.
    void openTab(bool signIn = true) {
        // The user file is written before launch() so that the app starts logged in. With false,
        // the file a case has written itself is left alone, as in the first case, which needs to
        // read the token out of it.
        if (signIn)
            KuvoGlobal::saveUserInfo(sandbox.signIn(Sandbox::DemoPhone));
        launch();
        // An ASSERT in a helper returns from the helper alone. Callers that must not go on with a
        // null tab wrap openTab() in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        // Index 4 is the Personal tab. Its controller is a navigation stack with the tab's page as
        // root, and both pointers are kept because pushes go to the stack and checks to the page.
        shell()->setSelectedIndex(4);
        stack = dynamic_cast<NavigationController*>(shell()->selectedViewController());
        ASSERT_TRUE(stack);
        tab = dynamic_cast<KuvoPersonalViewController*>(stack->topViewController());
        ASSERT_TRUE(tab);
        ui().settle();
    }
    // A screen of the "Personal" set pushed on the tab's stack.
    template <class Screen> Screen* push(const char* identifier) {
        // The result is null when the identifier builds a screen of another class, so a wrong
        // pairing of template argument and identifier fails here and not in a later cast.
        auto screen =
            std::dynamic_pointer_cast<Screen>(Storyboard::instantiate("Personal", identifier));
        // ASSERT cannot be used in a function that returns a value, hence EXPECT followed by a
        // null return that the caller has to check.
        EXPECT_TRUE(screen);
        if (!screen)
            return nullptr;
        stack->push(screen, false);
        ui().settle();
        // The raw pointer owns nothing: the screen lives on through the share handed to the stack,
        // so the pointer must not be used once the screen has been popped.
        return screen.get();
    }
    // Counts the recorded requests whose path equals the given one exactly; the comparison adds 0
    // or 1. The number runs on from the last clearRequests(), so cases either clear first or
    // compare with a count taken earlier.
    int count(const QString& path) const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }
    // Returns copies in the order the server recorded them, so the list keeps its content while
    // further requests arrive.
    QList<testbed::RecordedRequest> all(const QString& path) const {
        QList<testbed::RecordedRequest> found;
        for (const auto& r : server.requests())
            if (r.path == path)
                found << r;
        return found;
    }
    // Waits for at least n, so a surplus request does not make the wait run out. Where the exact
    // number matters, the case compares count() as well.
    bool waitForCount(const QString& path, int n) {
        return ui().waitFor([&] { return count(path) >= n; });
    }
    bool toastShown(const QString& text) { return ui().takeToast(text, 10000); }
    // The form of a request, with its fields in wire order.
    static QStringList fieldNames(const testbed::RecordedRequest& r) {
        // Read from the list of pairs and not from the form map: a map sorts its keys and holds
        // one value per key, which would hide both the wire order and a field sent twice.
        QStringList names;
        for (const auto& pair : r.formPairs)
            names << pair.first;
        return names;
    }
    // No progress overlay left over the screen.
    static bool overlayGone(platform::ViewController* screen) {
        // Searches the whole widget tree below the screen. A hidden overlay may stay there as a
        // child, so visibility is what counts, and a screen that has no overlay at all gives true.
        for (auto* hud : screen->view()->findChildren<platform::ProgressHUD*>())
            if (hud->isVisible())
                return false;
        return true;
    }
    // Picks the next picture through the photo-source sheet's album entry.
    bool pickFromAlbum() { return ui().answerAlert("相册"); }

    // Both pointers are null until openTab() has succeeded. They are set anew by each call, so
    // after closeWindow() they must not be used before the tab is opened again.
    NavigationController* stack = nullptr;
    KuvoPersonalViewController* tab = nullptr;
    // What the next pick delivers. Red unless a case changes it; the avatar case takes blue so
    // that the picked photo can be told from what was shown before.
    std::optional<QImage> nextPicture = picture(Qt::red);
};

// ---- The Personal tab --------------------------------------------------------------------

TEST_F(ProfileScreens, TabShowsTheProfileAndWritesTheUserFile) {
    // The values are chosen for the rules they trigger: an age that already has its suffix, a
    // level to be turned into a rank, a car state other than "1", a token to be merged into the
    // file and an empty signature.
    server.script("user_info/get",
                  Reply::envelope(200, QVariantMap{{"id", 10001},
                                                   {"nick_name", QStringLiteral("柯沃小助手")},
                                                   {"age", QStringLiteral("25岁")},
                                                   {"gender", "male"},
                                                   {"level", "12345"},
                                                   {"kuvo_no", "880001"},
                                                   {"user_authenticated", "1"},
                                                   {"car_authenticated", "2"},
                                                   {"token", "kept"},
                                                   {"signature", ""}}));
    server.script("user_img/getAll", Reply::envelope(200, QVariantList{photo(7), photo(8)}));
    // A stale record put in beforehand. If the reply's two photos were appended and did not
    // replace it, the list would reach three records and the wait for two, or the check of the
    // first id, would fail.
    KuvoGlobal::sharedKuvo().imgModelArr = {ImgModel{"old", "x", "0"}};
    KuvoGlobal::saveUserInfo(sandbox.signIn(Sandbox::DemoPhone));
    // Read before the tab opens: the reply brings the token "kept", which then replaces this one
    // in the file, while the request under test was still signed in with the old one.
    const QString token = KuvoGlobal::readUserInfo().value("token").toString();
    ASSERT_NO_FATAL_FAILURE(openTab(false));
    ASSERT_TRUE(ui().waitFor([&] { return tab->scrollView()->isVisible(); }));
    EXPECT_EQ(tab->nickNameLab()->text(), QStringLiteral("柯沃小助手"));
    EXPECT_EQ(tab->ageLab()->text(), QStringLiteral("25岁"));
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().age.toString(), "25"); // the record itself changed
    EXPECT_EQ(tab->levelLabel()->text(), "13");
    EXPECT_EQ(tab->kuvoNumLab()->text(), "880001");
    EXPECT_EQ(tab->sexImageName(), "sex_male.png");
    EXPECT_FALSE(tab->identyImageView()->isHidden());
    EXPECT_TRUE(tab->carImageView()->isHidden()); // "2" is not verified
    // The wire: signed, with the login token, no parameters.
    const auto get = requestTo("user_info/get");
    EXPECT_TRUE(get.signMatched);
    EXPECT_EQ(get.header("TOKEN"), token.toUtf8());
    EXPECT_TRUE(get.form.isEmpty());
    // The user file holds the reply merged in; empty values are left out.
    const QVariantMap file = KuvoGlobal::readUserInfo();
    EXPECT_EQ(file.value("nick_name").toString(), QStringLiteral("柯沃小助手"));
    EXPECT_EQ(file.value("token").toString(), "kept");
    EXPECT_FALSE(file.contains("signature"));
    // The album is emptied and refilled in order.
    ASSERT_TRUE(ui().waitFor([&] { return KuvoGlobal::sharedKuvo().imgModelArr.size() == 2; }));
    EXPECT_EQ(KuvoGlobal::sharedKuvo().imgModelArr.at(0).Id.toString(), "7");
    EXPECT_EQ(KuvoGlobal::sharedKuvo().imgModelArr.at(1).thumb_img.toString(), "thumb/8.png");
    screenshot("personal_tab");
}

TEST_F(ProfileScreens, TabSummaryRules) {
    struct Case {
        QVariant level;
        const char* shown;
    };
    // The rank is the number of whole thousands plus one, held between 1 and 40. So "999" gives 0
    // + 1 = 1, "1000" gives 2, "38999" gives 39, and "99999" would give 100 but is cut to 40. A
    // negative number, an unset value and a list all end at 1, and a plain number works like a
    // text.
    const Case levels[] = {{QVariant(), "1"},     {"0", "1"},      {"999", "1"},    {"1000", "2"},
                           {"38999", "39"},       {"39000", "40"}, {"99999", "40"}, {"-999", "1"},
                           {QVariantList{}, "1"}, {12345, "13"}};
    // A single photo makes the album's size a signal: once the list holds one record, the album's
    // reply has been handled.
    server.script("user_img/getAll", Reply::envelope(200, QVariantList{photo(7)}));
    ASSERT_NO_FATAL_FAILURE(openTab());
    // The tab's own exchanges are over before the rules are looked at, and before the case
    // ends: a late album reply would fill the next case's album.
    ASSERT_TRUE(ui().waitFor([&] {
        return tab->scrollView()->isVisible() && KuvoGlobal::sharedKuvo().imgModelArr.size() == 1;
    }));
    // setModelInfo() is called directly with a fresh record each time, so nothing from the case
    // before can explain a label, and no request is involved.
    for (const Case& c : levels) {
        SCOPED_TRACE(c.shown);
        KuvoUserModles user;
        user.level = c.level;
        tab->setModelInfo(user);
        EXPECT_EQ(tab->levelLabel()->text(), c.shown);
    }
    // Pairs what the label shows with what stays in the record. setModelInfo() works on the
    // caller's record: "25岁" is cut down to "25" there, and the label adds the suffix back, so a
    // plain "25" and a suffixed one look the same on screen.
    struct Age {
        QVariant age;
        const char* shown;
        const char* record;
    };
    for (const Age& c : {Age{QStringLiteral("25岁"), "25岁", "25"}, Age{"25", "25岁", "25"}}) {
        KuvoUserModles user;
        user.age = c.age;
        tab->setModelInfo(user);
        EXPECT_EQ(tab->ageLab()->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(user.age.toString(), c.record);
    }
    // The explicit "female", an empty text and an unset value all lead to the same picture, so a
    // missing gender needs no image of its own.
    for (const QVariant& gender : {QVariant("female"), QVariant(""), QVariant()}) {
        KuvoUserModles user;
        user.gender = gender;
        tab->setModelInfo(user);
        EXPECT_EQ(tab->sexImageName(), "sex_female.png");
    }
}

// Each step starts once every answer of the step before has been handled: the profile's
// answer carries the login token back into the record, and on a busy machine a request or an
// answer of one step can come while the next is under way.
TEST_F(ProfileScreens, TabTokenRulesAndAlbumRefusal) {
    // An album answered 410 is a toast only: no login. The profile is answered after the
    // album, as a busy machine can order them.
    server.script("user_img/getAll",
                  Reply::envelope(410, {}, {{"error_msg", QStringLiteral("相册登录失效")}}));
    // Holding has to be set up before the tab opens, because opening it sends the request at once.
    server.holdNext("user_info/get");
    // One record is put in so that a refused album can be seen to leave the list as it was; an
    // empty list would look the same whether or not the refusal had cleared it.
    KuvoGlobal::sharedKuvo().imgModelArr = {ImgModel{"kept", "x", "0"}};
    ASSERT_NO_FATAL_FAILURE(openTab());
    EXPECT_TRUE(toastShown(QStringLiteral("相册登录失效")));
    EXPECT_EQ(KuvoGlobal::sharedKuvo().imgModelArr.size(), 1);
    // Makes sure that the profile request has really reached the server and is parked there.
    // Releasing before that would find nothing to release.
    ASSERT_TRUE(ui().waitFor([&] { return server.heldCount() == 1; }));
    server.releaseHeld();
    ASSERT_TRUE(ui().waitFor([&] { return tab->scrollView()->isVisible(); }));
    EXPECT_EQ(shown<LoginViewController>(), nullptr);

    // No token at all: the login instead of the profile; the album request still goes, and
    // its answer is handled.
    KuvoUserModles::sharedUseInfo().token = QVariant();
    // From here the records belong to this step alone, which is what lets the check for zero
    // profile requests further down mean something.
    server.clearRequests();
    server.script("user_img/getAll", Reply::envelope(200, QVariantList{photo(9)}));
    // Leaving for another tab and coming back makes the Personal tab appear again, and appearing
    // is what starts its requests.
    shell()->setSelectedIndex(2);
    shell()->setSelectedIndex(4);
    ASSERT_TRUE(ui().waitFor([&] { return shown<LoginViewController>() != nullptr; }));
    ASSERT_TRUE(ui().waitFor([&] {
        const QList<ImgModel>& album = KuvoGlobal::sharedKuvo().imgModelArr;
        return album.size() == 1 && album.at(0).Id.toString() == "9";
    }));
    EXPECT_EQ(count("user_info/get"), 0);

    // An empty token (after logout) is sent as it is, when the tab shows again; the server's
    // refusal of it brings the login back.
    KuvoUserModles::sharedUseInfo().token = QString("");
    server.clearRequests();
    // Going back to the root brings the tab into view again, and with it a new round of requests,
    // this time with the empty token.
    stack->popToRoot(false);
    ASSERT_TRUE(waitForRequest("user_info/get"));
    const auto gets = all("user_info/get");
    ASSERT_EQ(gets.size(), 1);
    // Presence is checked apart from the value, since an absent header could also read as empty.
    // An unset token stops the request, as the step before showed, while an empty one travels.
    EXPECT_TRUE(gets.at(0).hasHeader("TOKEN"));
    EXPECT_TRUE(gets.at(0).header("TOKEN").isEmpty());
    EXPECT_TRUE(ui().waitFor([&] { return shown<LoginViewController>() != nullptr; }));
}

// Logout closes the account's messages: the kit disconnects without pushes for it, and its
// messaging token leaves memory.
TEST_F(ProfileScreens, LogoutAsksFirstAndClosesTheAccountsMessages) {
    // Recording starts before the app does, so the list of kit calls covers the start-up as well.
    recordKitCalls();
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(ui().waitFor([&] { return tab->scrollView()->isVisible(); }));
    ASSERT_TRUE(ui().tap("logout"));
    ASSERT_TRUE(ui().isAlertShown());
    EXPECT_EQ(ui().alertTitle(), platform::localized("logoutTip"));
    EXPECT_EQ(ui().alertMessage(), platform::localized("logoutConfirm"));
    EXPECT_EQ(ui().alertButtons(),
              (QStringList{platform::localized("cancel"), platform::localized("sure")}));
    EXPECT_EQ(tab->logoutAlert()->tag, 100);
    screenshot("personal_logout_alert");
    // Button 0 is the cancel button: the token has to survive it.
    ASSERT_TRUE(ui().answerAlert(0));
    EXPECT_FALSE(KuvoUserModles::sharedUseInfo().token.toString().isEmpty());
    // Not logged out. (The home's messaging connection may still be starting again, which
    // disconnects the same account keeping its pushes.)
    EXPECT_FALSE(kit->calls().contains("disconnect:noPush"));
    // Marks where the list of kit calls stands. The check after the logout looks at the calls from
    // this point on, so the traffic of the start-up does not disturb the exact comparison.
    const int kitCalls = int(kit->calls().size());
    // Set by hand so that its disappearance can be seen; without a value here, the last check
    // would pass even if the logout left the messaging token alone.
    KuvoUserModles::sharedUseInfo().qxToken = QString("qx-of-the-account");

    ASSERT_TRUE(ui().tap("logout"));
    ASSERT_TRUE(ui().answerAlert(1));
    ASSERT_TRUE(ui().waitFor([&] { return dynamic_cast<StartViewController*>(top()) != nullptr; }));
    // The token must end up as an empty text and not as an unset value. The tab treats the two
    // differently: an unset token opens the login without asking for the profile, an empty one is
    // sent to the server.
    EXPECT_TRUE(KuvoUserModles::sharedUseInfo().token.toString().isEmpty());
    EXPECT_FALSE(KuvoUserModles::sharedUseInfo().token.isNull());
    // The whole file is compared, so no other field of the account may be left in it after the
    // logout.
    EXPECT_EQ(KuvoGlobal::readUserInfo(), (QVariantMap{{"token", ""}}));
    EXPECT_EQ(kit->calls().mid(kitCalls), QStringList{"disconnect:noPush"});
    EXPECT_FALSE(KuvoUserModles::sharedUseInfo().qxToken.isValid());
}

// Walks the tab's own table of entries, so an entry added there is tried here too: either its
// segue gets a branch below, or it must open one of the pages registered at the start.
TEST_F(ProfileScreens, EveryEntryReachesItsScreen) {
    // The pages other parts of the app bring, stood in for here.
    std::vector<std::shared_ptr<UserPage>> made;
    // The factories append to made as they build a page. Its size therefore tells whether a tap
    // has built one of these pages, and its last element is the page just opened.
    for (const char* identifier :
         {"personalCredit", "personalHonor", "currentStroke", "oldStroke", "PersonCarIdentify"})
        Storyboard::registerScreen("Personal", identifier, [&made] {
            made.push_back(std::make_shared<UserPage>());
            return made.back();
        });
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(ui().waitFor([&] { return tab->scrollView()->isVisible(); }));
    for (const auto& entry : KuvoPersonalViewController::entries()) {
        SCOPED_TRACE(entry.title);
        const size_t before = made.size();
        ASSERT_TRUE(ui().tap(QString::fromUtf8(entry.title)));
        ui().settle();
        // Exactly two: the tab as root and one page above it. A tap that pushed its page twice, or
        // a page left over from the entry before, would show here.
        ASSERT_EQ(stack->viewControllers().size(), 2u);
        platform::ViewController* opened = stack->topViewController();
        const QString segue = QString::fromUtf8(entry.segue);
        if (segue == "personalInfo")
            EXPECT_TRUE(dynamic_cast<PersonalInfoController*>(opened));
        else if (segue == "setting")
            EXPECT_TRUE(dynamic_cast<PersonalSettingController*>(opened));
        else if (segue == "commenRoute")
            EXPECT_EQ(opened->storyboardIdentifier(), "commenRoute");
        else
            ASSERT_EQ(made.size(), before + 1);
        // The honor entry hands the current user to its page. Segue names and storyboard
        // identifiers are different things: this one is "honor", while the page is registered as
        // "personalHonor".
        if (segue == "honor") {
            ASSERT_TRUE(made.back()->given);
            EXPECT_EQ(made.back()->given->nick_name.toString(), QStringLiteral("柯沃小助手"));
        } else if (made.size() > before) {
            // For the other entries that open such a page the optional must still be empty.
            EXPECT_FALSE(made.back()->given); // nothing handed over
        }
        // Back to the tab, so that the next entry starts from a stack of one and can be found and
        // tapped.
        stack->pop(false);
        ui().settle();
    }
}

// ---- Settings, privacy, information -----------------------------------------------------

TEST_F(ProfileScreens, ClearingWalksOnlyTheAppsCacheFolder) {
    ASSERT_NO_FATAL_FAILURE(openTab());
    // The tab's avatar (the demo account has one) lands in the image cache; let it, so that
    // nothing arrives there while the folder is counted below.
    ASSERT_TRUE(ui().waitFor(
        [] {
            // The address may still be empty or relative while the profile's answer is on its way.
            // An absolute one is looked up under its cache path, and the file's presence means the
            // download is over.
            const QUrl avatar(KuvoUserModles::sharedUseInfo().thumb_avatar_img.toString());
            return !avatar.isRelative() && QFile::exists(platform::ImageLoader::cachePath(avatar));
        },
        15000));
    auto* settings = push<PersonalSettingController>("setting");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->versionLabel()->text(),
              QStringLiteral("柯沃顺风车 %1").arg(platform::Application::version()));
    screenshot("settings");
    const QString caches = platform::Paths::cacheDirectory();
    // Emptied by hand and created again, so the first tap meets a folder that exists but holds
    // nothing. That gives a short toast and a count of 0, where the second run below gives an
    // alert.
    QDir(caches).removeRecursively();
    QDir().mkpath(caches);
    ASSERT_TRUE(ui().tap("clearCache"));
    EXPECT_TRUE(toastShown("清理成功"));
    EXPECT_EQ(settings->filesCount(), 0);

    // One folder holding two files: three entries. What lies outside survives.
    QDir().mkpath(caches + "/images");
    for (const QString& path :
         {caches + "/images/a.png", caches + "/images/b.png", home.path() + "/outside.txt",
          platform::Paths::documentsDirectory() + "/store.db"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // Checked before the clearing too: if the user file were missing from the start, the check
    // after it would blame the clearing.
    ASSERT_TRUE(QFile::exists(KuvoGlobal::getPath("UserInfo")));
    ASSERT_TRUE(ui().tap("clearCache"));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
    EXPECT_EQ(ui().alertTitle(), "清除成功");
    EXPECT_EQ(ui().alertMessage(), "成功清除3个文件");
    // The folder "images" counts as an entry beside its two files, 1 + 2 = 3, and the same number
    // appears in the alert's text.
    EXPECT_EQ(settings->filesCount(), 3);
    ASSERT_TRUE(ui().answerAlert("确定"));
    // What was there is gone (a screen may fetch its pictures into the folder again).
    EXPECT_FALSE(QFile::exists(caches + "/images/a.png"));
    EXPECT_FALSE(QFile::exists(caches + "/images/b.png"));
    EXPECT_TRUE(QFile::exists(home.path() + "/outside.txt"));
    EXPECT_TRUE(QFile::exists(platform::Paths::documentsDirectory() + "/store.db"));
    EXPECT_TRUE(QFile::exists(KuvoGlobal::getPath("UserInfo")));
}

// Plays the store with a second local server and goes through replies that offer a newer, an equal
// and an older version, and through malformed ones. The lookup goes to another host than the app's
// own, so it must carry neither the login token nor the signature.
TEST_F(ProfileScreens, UpdateCheckComparesNumbersAndKeepsTheTokenAtHome) {
    testbed::FakeAppServer store;
    ASSERT_TRUE(store.start());
    // Points the lookup at the local store server through the environment; TearDown removes the
    // variable.
    qputenv("KUVO_STORE_URL", store.baseUrl().toString().toUtf8());
    ASSERT_NO_FATAL_FAILURE(openTab());
    auto* settings = push<PersonalSettingController>("setting");
    ASSERT_TRUE(settings);
    struct Case {
        const char* own;
        QByteArray body;
        const char* title; // empty: no alert
    };
    // Versions are compared part by part as numbers. Own 1.10 against 1.9 is the newer one because
    // 10 > 9, and own 1.9 against 1.10 is the older, while a comparison as text would turn both
    // round. The last four bodies are an empty list, an object in place of the list, a list with
    // an entry that is no object, and no JSON at all; none of them brings an alert, even where a
    // 1.3 stands in it.
    const Case cases[] = {
        {"1.2",
         R"({"results":[{"version":"1.3","releaseNotes":"新功能","trackViewUrl":"http://127.0.0.1/x"}]})",
         "检测到可用的新版本1.3"},
        {"1.2", R"({"results":[{"version":"1.2"}]})", "更新信息"},
        {"1.10", R"({"results":[{"version":"1.9"}]})", "更新信息"},
        {"1.9", R"({"results":[{"version":"1.10"}]})", "检测到可用的新版本1.10"},
        {"1.2", R"({"results":[]})", ""},
        {"1.2", R"({"results":{"version":"1.3"}})", ""},
        {"1.2", R"({"results":[{"version":"1.3"}, 5]})", ""},
        {"1.2", "<html>not json</html>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        // Set before the screen is built, so that the screen and its lookup work with the same own
        // version.
        platform::Application::setVersion(c.own);
        // Each case gets a new settings screen, so that lastAlert() below cannot return an alert
        // of the case before.
        stack->pop(false);
        settings = push<PersonalSettingController>("setting");
        // Cleared so that waiting for one request, and then taking the last one, both refer to
        // this case's lookup.
        store.clearRequests();
        store.script("lookup", Reply::json(c.body, 200, "text/javascript"));
        ASSERT_TRUE(ui().tap("checkNewVerson"));
        ASSERT_TRUE(store.waitForRequests(1, platform::testing::Driver::kWaitMilliseconds));
        const auto lookup = store.lastRequest();
        EXPECT_FALSE(lookup.hasHeader("TOKEN"));
        EXPECT_FALSE(lookup.hasHeader("sign"));
        // The body is parsed as a query string behind a dummy address. No items means that the
        // lookup sent no form fields.
        EXPECT_EQ(QUrlQuery(QUrl("http://h/?" + QString::fromUtf8(lookup.body)).query()).isEmpty(),
                  true);
        // The overlay going away is the sign that the reply has been handled. Without this wait,
        // the check for no alert could pass simply because it came too early.
        ASSERT_TRUE(ui().waitFor([&] { return !settings->progressHUD()->isVisible(); }));
        ui().settle();
        if (QString::fromUtf8(c.title).isEmpty()) {
            EXPECT_FALSE(ui().isAlertShown());
            continue;
        }
        ASSERT_TRUE(ui().isAlertShown());
        EXPECT_EQ(ui().alertTitle(), QString::fromUtf8(c.title));
        // Tag 100 marks the alert that offers the upgrade; the plain information alert has other
        // buttons, which are not compared here.
        if (settings->lastAlert()->tag == 100) {
            EXPECT_EQ(ui().alertButtons(), (QStringList{"稍后再说", "马上升级"}));
        }
        // Button 0 of the upgrade alert is the one for later, which is why no address may have
        // been opened by the end of the loop.
        ui().answerAlert(0);
    }
    EXPECT_TRUE(platform::Application::openedURLs().isEmpty());
    // The version is process-wide, so it is put back for the cases that follow.
    platform::Application::setVersion("1.0.0");
}

TEST_F(ProfileScreens, UpgradeOpensOnlyWebAndStoreAddresses) {
    ASSERT_NO_FATAL_FAILURE(openTab());
    struct Case {
        const char* address;
        bool opens;
    };
    // Web addresses and the store's own scheme may be opened; a local file, a script and an empty
    // address may not. The address with a space is included because tolerant parsing encodes the
    // space and gives a valid address.
    for (const Case& c :
         {Case{"http://127.0.0.1/app", true}, Case{"https://example.org/a b", true},
          Case{"itms-apps://itunes.apple.com/app/id1", true}, Case{"file:///etc/passwd", false},
          Case{"javascript:alert(1)", false}, Case{"", false}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(kuvo::update::isOpenableUpdateAddress(QUrl(c.address, QUrl::TolerantMode)),
                  c.opens);
    }
    // Through the screen: the upgrade button of the tag-100 alert.
    testbed::FakeAppServer store;
    ASSERT_TRUE(store.start());
    qputenv("KUVO_STORE_URL", store.baseUrl().toString().toUtf8());
    platform::Application::setVersion("1.0");
    // Both replies offer 2.0 against the own 1.0, so both bring the upgrade alert. The address is
    // judged after the button is tapped: the file address leads nowhere, the web address is handed
    // to the system.
    for (const char* address : {"file:///tmp/x", "http://127.0.0.1/update"}) {
        auto* settings = push<PersonalSettingController>("setting");
        store.script("lookup",
                     Reply::json(json(QVariantMap{
                         {"results", QVariantList{QVariantMap{{"version", "2.0"},
                                                              {"trackViewUrl", address}}}}})));
        ASSERT_TRUE(ui().tap("checkNewVerson"));
        ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
        ASSERT_EQ(settings->lastAlert()->tag, 100);
        ASSERT_TRUE(ui().answerAlert("马上升级"));
        stack->pop(false);
    }
    // Two taps on the upgrade button, one opened address: the first round left nothing behind.
    ASSERT_EQ(platform::Application::openedURLs().size(), 1);
    EXPECT_EQ(platform::Application::openedURLs().at(0).toString(), "http://127.0.0.1/update");
    platform::Application::setVersion("1.0.0");

    // Rating opens the store's review page; the announced entry only tells.
    push<PersonalSettingController>("setting");
    ASSERT_TRUE(ui().tap("rating"));
    ASSERT_EQ(platform::Application::openedURLs().size(), 2);
    // The list of opened addresses goes on growing, so the review page stands at index 1, behind
    // the update page.
    const QUrl review = platform::Application::openedURLs().at(1);
    EXPECT_EQ(review.scheme(), "itms-apps");
    EXPECT_EQ(review.path(), "/MZStore.woa/wa/viewContentsUserReviews");
    // The plus sign stays as it is even in a fully decoded query, because QUrl does not read it as
    // a space.
    EXPECT_EQ(review.query(QUrl::FullyDecoded), "type=Purple+Software&id=1027438115");
    ASSERT_TRUE(ui().tap("pushInfoSetting"));
    EXPECT_TRUE(toastShown("稍后推出，敬请期待！"));
}

TEST_F(ProfileScreens, PrivacyReadsAndSavesTheSwitch) {
    ASSERT_NO_FATAL_FAILURE(openTab());
    struct Case {
        QVariant info;
        bool on;
    };
    // The switch is on for the text "1" alone. The number 1, a missing field, an empty list and a
    // bare "1" outside a map all leave it off. A list with "0" and then "1" turns it on, so the
    // first entry does not decide by itself.
    const Case cases[] = {
        {QVariantMap{{"is_privacy", "1"}}, true},
        {QVariantMap{{"is_privacy", "0"}}, false},
        {QVariantMap{}, false},
        {QVariantMap{{"is_privacy", 1}}, false},
        {QVariantList{QVariantMap{{"is_privacy", "0"}}, QVariantMap{{"is_privacy", "1"}}}, true},
        {QVariantList{}, false},
        {QString("1"), false},
    };
    // The loop variable refers into the array, so its address equals the array's start for the
    // first case alone; only that reply is delayed, by 3500.
    for (const Case& c : cases) {
        SCOPED_TRACE(json(c.info).toStdString());
        // The first read comes late, as on a loaded machine: it is still taken.
        server.script("setting/get", Reply::envelope(200, c.info).after(&c == cases ? 3500 : 0));
        auto* privacy = push<SettingPrivacyController>("privacy");
        // The overlay goes once the answer has been handled. The limit of 20000 leaves ample room
        // for the delayed first reply.
        ASSERT_TRUE(ui().waitFor([&] { return !privacy->progressHUD()->isVisible(); }, 20000));
        EXPECT_EQ(privacy->settingSwitch()->isOn(), c.on);
        if (c.on)
            screenshot("settings_privacy");
        stack->pop(false);
    }
    // Two changes send "1" then "0", signed; each 200 says so.
    server.script("setting/get", Reply::envelope(200, QVariantMap{{"is_privacy", "0"}}));
    auto* privacy = push<SettingPrivacyController>("privacy");
    ASSERT_TRUE(ui().waitFor([&] { return !privacy->progressHUD()->isVisible(); }));
    // Removes the loads from the records, so that the two saves counted below are those of the two
    // taps.
    server.clearRequests();
    // The overlay covers the screen while a save is out: the second change follows the first.
    ASSERT_TRUE(ui().tap("settingSwitch"));
    ASSERT_TRUE(ui().waitFor([&] { return !privacy->progressHUD()->isVisible(); }));
    ASSERT_TRUE(ui().tap("settingSwitch"));
    ASSERT_TRUE(waitForCount("setting/save", 2));
    // Asked for once per save, because a single toast would satisfy a single question even if the
    // second save had stayed silent.
    EXPECT_TRUE(toastShown("设置成功"));
    EXPECT_TRUE(toastShown("设置成功"));
    ASSERT_TRUE(ui().waitFor([&] { return !privacy->progressHUD()->isVisible(); }));
    const auto saves = all("setting/save");
    // The load said "0", so the first tap turns the switch on and sends "1", and the second turns
    // it off and sends "0".
    EXPECT_EQ(saves.at(0).form, (QVariantMap{{"is_privacy", "1"}}));
    EXPECT_EQ(saves.at(1).form, (QVariantMap{{"is_privacy", "0"}}));
    EXPECT_TRUE(saves.at(0).signMatched);

    // A save answered 410 changes nothing more, and the switch stays where the user put it.
    server.script("setting/save", Reply::envelope(410, {}, {{"errors", "登录失效"}}));
    ASSERT_TRUE(ui().tap("settingSwitch"));
    ASSERT_TRUE(waitForCount("setting/save", 3));
    ui().waitFor([&] { return !privacy->progressHUD()->isVisible(); });
    // After the two earlier changes the switch was off, and this tap turned it on. Still being on
    // shows that a refused save does not turn it back, and the next line shows that no login page
    // opened, unlike after a refused load.
    EXPECT_TRUE(privacy->settingSwitch()->isOn());
    EXPECT_EQ(stack->topViewController(), privacy);
    // Another code: the toast of "errors".
    server.script("setting/save",
                  Reply::envelope(500, {}, {{"errors", QStringLiteral("保存失败")}}));
    ASSERT_TRUE(ui().tap("settingSwitch"));
    EXPECT_TRUE(toastShown(QStringLiteral("保存失败")));
    // A load answered 410 logs in again.
    stack->pop(false);
    server.script("setting/get", Reply::envelope(410));
    push<SettingPrivacyController>("privacy");
    EXPECT_TRUE(ui().waitFor([&] { return shown<LoginViewController>() != nullptr; }));
}

TEST_F(ProfileScreens, InformationPageGoesBack) {
    ASSERT_NO_FATAL_FAILURE(openTab());
    push<PersonalSettingController>("setting");
    ASSERT_TRUE(ui().tap("about"));
    ui().settle();
    ASSERT_TRUE(dynamic_cast<SettingInfoViewController*>(stack->topViewController()));
    screenshot("settings_information");
    // Uses the page's own button and not a pop by the test, since that button is what is under
    // test.
    ASSERT_TRUE(ui().tap("goBack"));
    ui().settle();
    EXPECT_TRUE(dynamic_cast<PersonalSettingController*>(stack->topViewController()));
    // Another entry is opened from the settings screen the user came back to, to show that it
    // still responds.
    ASSERT_TRUE(ui().tap("privacy"));
    ui().settle();
    EXPECT_TRUE(dynamic_cast<SettingPrivacyController*>(stack->topViewController()));
}

// ---- The profile and album -----------------------------------------------------------------

class Album : public ProfileScreens {
protected:
    // The profile with an album of n photos.
    PersonalInfoController* openProfile(int n) {
        // Ids start at 100, so slot i holds id 100 + i. The album cases rely on this: with two
        // photos, slot 1 is "101".
        QVariantList photos;
        for (int i = 0; i < n; ++i)
            photos << photo(100 + i);
        // A default and not a one-time script, because the album can be asked for more than once
        // while the tab and the profile are opened.
        server.setDefault("user_img/getAll", Reply::envelope(200, photos));
        openTab();
        // For n = 0 this holds at once if the list is still empty; for larger n it shows that the
        // reply has been taken over, which must happen before the profile page lays out its slots.
        if (!ui().waitFor([&] { return KuvoGlobal::sharedKuvo().imgModelArr.size() == n; }))
            return nullptr;
        return push<PersonalInfoController>("personalInfo");
    }
    // isHidden() reads the slot's own flag. isVisible() would also depend on the slot's parents
    // and on the window.
    static QList<bool> shownSlots(PersonalInfoController* p) {
        QList<bool> list;
        for (int i = 0; i < PersonalInfoController::kSlots; ++i)
            list << !p->slotView(i)->isHidden();
        return list;
    }
    // Adds a photo through the add button; waits for its upload to be asked for.
    bool add(PersonalInfoController* profile) {
        // Returns once the upload has been requested and not once it has been answered. That lets
        // a case act while the photo is still in flight; a case that needs the result has to wait
        // for the album itself.
        const int before = count("user_img/upload");
        if (!ui().tap(profile->addButton()) || !pickFromAlbum())
            return false;
        return waitForCount("user_img/upload", before + 1);
    }
    // Gives the ids in list order, which is the order in which the replies arrived and can differ
    // from the order of the slots.
    QStringList albumIds() const {
        QStringList ids;
        for (const ImgModel& m : KuvoGlobal::sharedKuvo().imgModelArr)
            ids << m.Id.toString();
        return ids;
    }
};

TEST_F(Album, LayoutsByCount) {
    struct Case {
        int n;
        int addSlot;
        int rowHeight;
        QList<bool> shown;
    };
    // The add button takes the slot after the last photo, so with n photos it stands in slot n.
    // Three photos and the button fill the first row of four; a fourth photo moves the button to
    // slot 4 and opens the second row at height 73. With eight photos there is no slot left and
    // the index is -1. The counts differ from one case to the next, so the wait for the album's
    // size cannot be met by the case before.
    const Case cases[] = {
        {0, 0, 0, {true, false, false, false, false, false, false, false}},
        {3, 3, 0, {true, true, true, true, false, false, false, false}},
        {4, 4, 73, {true, true, true, true, true, false, false, false}},
        {8, -1, 73, {true, true, true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        PersonalInfoController* profile = openProfile(c.n);
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->addButtonSlot(), c.addSlot);
        EXPECT_EQ(profile->secondRowHeight(), c.rowHeight);
        EXPECT_EQ(shownSlots(profile), c.shown);
        for (int i = 0; i < c.n; ++i)
            EXPECT_EQ(profile->slotRecord(i)->Id.toString(), QString::number(100 + i));
        if (c.n != 4)
            screenshot(QStringLiteral("profile_%1_photos").arg(c.n));
        // Closes this round's window, because openProfile() launches the app again for the next
        // count.
        AppDelegate::shared()->closeWindow();
    }
}

TEST_F(Album, AddingOpensTheSecondRowAndUploadsAPng) {
    PersonalInfoController* profile = openProfile(3);
    ASSERT_TRUE(profile);
    // The counter lives in the mutable lambda and goes up with each upload, so the new photos get
    // the ids 200, 201 and so on.
    server.setHandler("user_img/upload", [n = 200](const testbed::RecordedRequest&) mutable {
        return Reply::envelope(200, photo(n++));
    });
    ASSERT_TRUE(add(profile));
    const auto upload = requestTo("user_img/upload");
    EXPECT_TRUE(upload.form.isEmpty());
    EXPECT_TRUE(upload.signMatched);
    ASSERT_EQ(upload.files.size(), 1);
    EXPECT_EQ(upload.files.at(0).field, "img");
    EXPECT_EQ(upload.files.at(0).fileName, "img");
    EXPECT_EQ(upload.files.at(0).mimeType, "image/png");
    // A PNG begins with the byte 0x89 followed by the letters PNG. Looking at the data shows that
    // the picture was really encoded that way, which the declared type alone would not.
    EXPECT_TRUE(upload.files.at(0).data.startsWith("\x89PNG"));
    ASSERT_TRUE(ui().waitFor([&] { return albumIds().size() == 4; }));
    ui().settle();
    // Going from three photos to four pushes the add button out of the first row, and so the
    // second row opens.
    EXPECT_EQ(profile->secondRowHeight(), 73);
    EXPECT_EQ(profile->addButtonSlot(), 4);
    EXPECT_EQ(shownSlots(profile),
              (QList<bool>{true, true, true, true, true, false, false, false}));
    EXPECT_EQ(profile->slotRecord(3)->Id.toString(), "200");
    // Three uploads here and one more after the loop, on top of the first one: 3 + 1 + 3 + 1 = 8,
    // the full album.
    for (int k = 5; k < 8; ++k)
        ASSERT_TRUE(add(profile));
    ASSERT_TRUE(add(profile));
    ASSERT_TRUE(ui().waitFor([&] { return albumIds().size() == 8; }));
    EXPECT_EQ(profile->addButtonSlot(), -1);
    screenshot("profile_8_photos_added");
}

TEST_F(Album, ReplaceAndDeleteActOnTheSlotsOwnRecord) {
    PersonalInfoController* profile = openProfile(2);
    ASSERT_TRUE(profile);
    // Replace slot 1: the upload carries its id; the reply takes its place in the list.
    server.script("user_img/upload", Reply::envelope(200, photo(301)));
    // Slot buttons are found by 2800 plus the slot's index, so "2801" is slot 1, which holds photo
    // "101".
    ASSERT_TRUE(ui().tap(QStringLiteral("2801")));
    ASSERT_TRUE(ui().isAlertShown());
    EXPECT_TRUE(ui().alertTitle().isEmpty());
    EXPECT_EQ(ui().alertButtons(), (QStringList{"替换", "删除", "取消"}));
    ASSERT_TRUE(ui().answerAlert("替换"));
    ASSERT_TRUE(pickFromAlbum());
    ASSERT_TRUE(waitForRequest("user_img/upload"));
    EXPECT_EQ(requestTo("user_img/upload").form, (QVariantMap{{"id", "101"}}));
    // The new id stands where the old one was. Appending it at the end after a removal would look
    // the same for the last slot, so the slot's own record is checked as well.
    ASSERT_TRUE(ui().waitFor([&] { return albumIds() == QStringList({"100", "301"}); }));
    EXPECT_EQ(profile->slotRecord(1)->Id.toString(), "301");

    // Delete: the first match goes, then the album is laid out again.
    server.setDefault("user_img/delete", Reply::envelope(200));
    ASSERT_TRUE(ui().tap(QStringLiteral("2800")));
    ASSERT_TRUE(ui().answerAlert("删除"));
    ASSERT_TRUE(waitForRequest("user_img/delete"));
    EXPECT_EQ(requestTo("user_img/delete").form, (QVariantMap{{"id", "100"}}));
    ASSERT_TRUE(ui().waitFor([&] { return albumIds() == QStringList({"301"}); }));
    // One photo is left, so the add button moves back from slot 2 to slot 1.
    EXPECT_EQ(profile->addButtonSlot(), 1);
    // A 200 for an id no longer listed changes nothing but the layout.
    KuvoGlobal::sharedKuvo().imgModelArr.append(ImgModel{"301", "t", "0"});
    // Prepares a slot whose record is no longer in the list. A second "301" is appended and laid
    // out, which gives slot 1 that record; then it is taken off the list and the remaining record
    // is renamed to "999", with no new layout. Slot 1 now asks to delete "301", which the list
    // does not contain.
    profile->configeImg();
    KuvoGlobal::sharedKuvo().imgModelArr.removeLast();
    KuvoGlobal::sharedKuvo().imgModelArr.first().Id = "999";
    ASSERT_TRUE(ui().tap(QStringLiteral("2801")));
    ASSERT_TRUE(ui().answerAlert("删除"));
    ASSERT_TRUE(waitForCount("user_img/delete", 2));
    // The list does not change in this case, so there is nothing else to wait for: the overlay
    // going away marks the reply as handled.
    ASSERT_TRUE(ui().waitFor([&] { return overlayGone(profile); }));
    EXPECT_EQ(albumIds(), QStringList{"999"});
    // 取消 sends nothing.
    const int sent = int(server.requests().size());
    ASSERT_TRUE(ui().tap(QStringLiteral("2800")));
    ASSERT_TRUE(ui().answerAlert("取消"));
    ui().settle();
    EXPECT_EQ(int(server.requests().size()), sent);
}

TEST_F(Album, AFailedAddLeavesASlotThatSendsNothing) {
    PersonalInfoController* profile = openProfile(1);
    ASSERT_TRUE(profile);
    server.script("user_img/upload",
                  Reply::envelope(500, {}, {{"error_msg", QStringLiteral("上传失败")}}));
    // Returns when the upload has been asked for; the toast in the next line is what shows that
    // the refusal has been handled.
    ASSERT_TRUE(add(profile));
    EXPECT_TRUE(toastShown(QStringLiteral("上传失败")));
    EXPECT_EQ(albumIds(), QStringList{"100"});
    EXPECT_EQ(profile->addButtonSlot(), 2); // the picked photo stays in slot 1
    // A slot gets its record from the server's reply. Without one there is no id to replace or
    // delete, which is why both choices below must end without a request.
    EXPECT_FALSE(profile->slotRecord(1));
    const int sent = int(server.requests().size());
    for (const char* choice : {"替换", "删除"}) {
        ASSERT_TRUE(ui().tap(QStringLiteral("2801")));
        ASSERT_TRUE(ui().answerAlert(QString::fromUtf8(choice)));
        ui().settle();
        EXPECT_FALSE(ui().isAlertShown()); // no photo-source sheet either
    }
    EXPECT_EQ(int(server.requests().size()), sent);
}

TEST_F(Album, RepliesOutOfOrderStayWithTheirSlots) {
    PersonalInfoController* profile = openProfile(0);
    ASSERT_TRUE(profile);
    // The first upload is answered after the second.
    server.script("user_img/upload", Reply::envelope(200, photo(501)).held());
    server.script("user_img/upload", Reply::envelope(200, photo(502)));
    // The scripted replies are used up in order, so the first photo, in slot 0, is given the held
    // 501, and the second, in slot 1, gets 502 straight away.
    ASSERT_TRUE(add(profile));
    ASSERT_TRUE(add(profile));
    ASSERT_TRUE(ui().waitFor([&] { return albumIds() == QStringList{"502"}; }));
    ASSERT_EQ(server.heldCount(), 1);
    server.releaseHeld();
    ASSERT_TRUE(ui().waitFor([&] { return albumIds().size() == 2; }));
    // The list follows the order of arrival, while each slot takes the record of its own upload.
    // List and slots are therefore in opposite order here, and a slot's index must not be used as
    // an index into the list.
    EXPECT_EQ(albumIds(), (QStringList{"502", "501"}));
    EXPECT_EQ(profile->slotRecord(0)->Id.toString(), "501");
    EXPECT_EQ(profile->slotRecord(1)->Id.toString(), "502");
    // Slot 0 shows 501 although the list begins with 502, so the id sent tells whether the slot's
    // own record was used.
    ASSERT_TRUE(ui().tap(QStringLiteral("2800")));
    ASSERT_TRUE(ui().answerAlert("删除"));
    ASSERT_TRUE(waitForRequest("user_img/delete"));
    EXPECT_EQ(requestTo("user_img/delete").form, (QVariantMap{{"id", "501"}}));
}

// A delete while a new photo is uploading lays the album out again: the photo in flight keeps
// a slot of its own (never under the add button), takes its record there, and counts against
// the eight slots.
TEST_F(Album, ADeleteDuringAnUploadKeepsItsSlotAndTheLimit) {
    PersonalInfoController* profile = openProfile(2);
    ASSERT_TRUE(profile);
    // The delay keeps the upload in flight while the delete is asked for, answered and laid out.
    server.script("user_img/upload", Reply::envelope(200, photo(600)).after(800));
    server.setDefault("user_img/delete", Reply::envelope(200));
    ASSERT_TRUE(add(profile));
    // Two photos and the one in flight take slots 0 to 2, so the button is in slot 3 even before
    // the upload is answered.
    EXPECT_EQ(profile->addButtonSlot(), 3);
    ASSERT_TRUE(ui().tap(QStringLiteral("2800")));
    ASSERT_TRUE(ui().answerAlert("删除"));
    ASSERT_TRUE(ui().waitFor([&] { return albumIds() == QStringList{"101"}; }));
    // The photo in flight follows the remaining one; the add button comes after it.
    EXPECT_EQ(profile->addButtonSlot(), 2);
    // The circle shows that the upload is still running. The picked picture has to move along with
    // its slot, or the user would see an empty frame until the answer came.
    EXPECT_TRUE(profile->slotCircle(1)->isVisible());
    EXPECT_FALSE(profile->slotImage(1)->pixmap().isNull());
    ASSERT_TRUE(ui().waitFor([&] { return albumIds().size() == 2; }));
    EXPECT_EQ(albumIds(), (QStringList{"101", "600"}));
    EXPECT_EQ(profile->slotRecord(1)->Id.toString(), "600");
    EXPECT_FALSE(profile->slotCircle(1)->isVisible());
    EXPECT_EQ(profile->addButtonSlot(), 2);
    EXPECT_EQ(shownSlots(profile),
              (QList<bool>{true, true, true, false, false, false, false, false}));
    // The second half starts from a new launch with another album, so the first window is closed
    // here.
    AppDelegate::shared()->closeWindow();

    // Seven photos, the eighth in flight, one deleted, one more added: eight, no ninth.
    profile = openProfile(7);
    ASSERT_TRUE(profile);
    server.setHandler("user_img/upload", [n = 700](const testbed::RecordedRequest&) mutable {
        return Reply::envelope(200, photo(n++)).after(800);
    });
    ASSERT_TRUE(add(profile));
    // Seven records and one photo in flight make eight, so there is no add button although the
    // list has just seven entries.
    EXPECT_EQ(profile->addButtonSlot(), -1);
    ASSERT_TRUE(ui().tap(QStringLiteral("2800")));
    ASSERT_TRUE(ui().answerAlert("删除"));
    ASSERT_TRUE(ui().waitFor([&] { return albumIds().size() == 6; }));
    // The delete leaves six records and the photo in flight, which fill slots 0 to 6 and free slot
    // 7. The next photo takes it, and the limit is reached again before either upload has been
    // answered.
    EXPECT_EQ(profile->addButtonSlot(), 7);
    ASSERT_TRUE(add(profile));
    EXPECT_EQ(profile->addButtonSlot(), -1);
    ASSERT_TRUE(ui().waitFor([&] { return albumIds().size() == 8; }));
    ui().settle();
    EXPECT_EQ(profile->addButtonSlot(), -1);
    // Every slot must have a record of its own in the end; two uploads that landed in the same
    // slot would leave another one empty.
    for (int i = 0; i < PersonalInfoController::kSlots; ++i)
        EXPECT_TRUE(profile->slotRecord(i)) << i;
    // The two uploads keep the order in which they were picked: 700 in the slot behind the six old
    // photos, 701 in the last one.
    EXPECT_EQ(profile->slotRecord(6)->Id.toString(), "700");
    EXPECT_EQ(profile->slotRecord(7)->Id.toString(), "701");
}

TEST_F(Album, AvatarGoesWithTheNicknameAlone) {
    PersonalInfoController* profile = openProfile(0);
    ASSERT_TRUE(profile);
    nextPicture = picture(Qt::blue);
    const QString before = KuvoUserModles::sharedUseInfo().thumb_avatar_img.toString();
    ASSERT_TRUE(ui().tap("changeIcon"));
    ASSERT_TRUE(pickFromAlbum());
    ASSERT_TRUE(waitForRequest("user_info/save"));
    const auto save = requestTo("user_info/save");
    // The picture travels as a file part, so the nickname is the single form field. Any other
    // profile field turning up here would be saved along with the avatar.
    EXPECT_EQ(fieldNames(save), QStringList{"nick_name"});
    EXPECT_EQ(save.form.value("nick_name").toString(), QStringLiteral("柯沃小助手"));
    ASSERT_EQ(save.files.size(), 1);
    EXPECT_EQ(save.files.at(0).field, "avatar_img");
    EXPECT_EQ(save.files.at(0).fileName, "avatar");
    EXPECT_EQ(save.files.at(0).mimeType, "image/png");
    EXPECT_TRUE(save.signMatched);
    // The demo account has an avatar already: the save's answer shows the picked photo and
    // gives the record the address the sandbox stored it under.
    ASSERT_TRUE(ui().waitFor([&] {
        // The picture is one flat colour, so one pixel away from the edge is enough to recognise
        // the picked photo in the view.
        return profile->iconImgView()->pixmap().toImage().pixelColor(10, 10) == QColor(Qt::blue);
    }));
    const QString now = KuvoUserModles::sharedUseInfo().thumb_avatar_img.toString();
    EXPECT_NE(now, before);
    EXPECT_TRUE(now.contains("avatar/"));
}

// ---- The field editors ------------------------------------------------------------------

class Editors : public ProfileScreens {
protected:
    void SetUp() override {
        ProfileScreens::SetUp();
        ASSERT_NO_FATAL_FAILURE(openTab());
        // Waits until the profile's answer has filled the record. Arriving later, it could
        // overwrite what an editor has just saved.
        ASSERT_TRUE(ui().waitFor([&] { return tab->scrollView()->isVisible(); }));
        profile = push<PersonalInfoController>("personalInfo");
        ASSERT_TRUE(profile);
    }
    // Opens an editor from its profile row.
    template <class Screen> Screen* open(const char* row) {
        // Returns null when the row is missing, cannot be tapped or opens another class of screen,
        // so callers check the result before they use it.
        QWidget* button = ui().find(QString::fromUtf8(row));
        if (!button)
            return nullptr;
        // The lower rows are scrolled into view first, as a user would.
        for (QWidget* w = button; w; w = w->parentWidget())
            if (auto* scroll = qobject_cast<platform::ScrollView*>(w)) {
                // The row's position is taken inside the scrolled content, and the offset leaves
                // 200 above it. A row at 500 scrolls to 300; a row at 150 would give -50 and is
                // held at 0.
                const int y = button->mapTo(scroll->contentView(), QPoint(0, 0)).y();
                scroll->setContentOffset(QPoint(0, std::max(0, y - 200)));
                break;
            }
        ui().settle();
        if (!ui().tap(button))
            return nullptr;
        ui().settle();
        return dynamic_cast<Screen*>(stack->topViewController());
    }
    // Compares with the very instance that SetUp pushed, so a new profile page pushed on top of
    // the editor would not count as coming back.
    bool backOnProfile() {
        return ui().waitFor([&] { return stack->topViewController() == profile; });
    }
    PersonalInfoController* profile = nullptr;
};

TEST_F(Editors, NicknameCheckedThenSavedAndShownOnReturn) {
    auto* editor = open<ChangeNickName>("row_nickNameLab");
    ASSERT_TRUE(editor);
    EXPECT_TRUE(ui().waitFor([&] { return editor->nickTF()->hasFocus(); }));
    // Taken (the seeded replier's name is 201 at the sandbox).
    server.script("user_info/isExistNickName", Reply::envelope(201));
    ui().type(editor->nickTF(), QStringLiteral("小明"));
    ASSERT_TRUE(ui().tap("saveNickName"));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
    EXPECT_EQ(ui().alertMessage(), "该昵称已被占用，请输入其他昵称");
    ui().answerAlert(0);
    // The name was reported as taken, so the check must stop the save.
    EXPECT_EQ(count("user_info/save"), 0);
    // Another code: its message; a failure: "请检查网络".
    server.script("user_info/isExistNickName", Reply::envelope(500, {}, {{"error_msg", "忙"}}));
    ASSERT_TRUE(ui().tap("saveNickName"));
    EXPECT_TRUE(toastShown(QStringLiteral("忙")));
    server.script("user_info/isExistNickName", Reply::json("{}", 502));
    ASSERT_TRUE(ui().tap("saveNickName"));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
    EXPECT_EQ(ui().alertMessage(), "请检查网络");
    ui().answerAlert(0);
    EXPECT_EQ(count("user_info/save"), 0);
    screenshot("editor_nickname");

    // Free, but the save fails: the record keeps the old name (no unsaved name leaks).
    server.script("user_info/save", Reply::json("not json", 200, "text/html"));
    // No answer is scripted for the check this time, so the sandbox answers it itself and the name
    // goes through to the save, which then fails.
    ASSERT_TRUE(ui().tap("saveNickName"));
    ASSERT_TRUE(waitForCount("user_info/save", 1));
    EXPECT_TRUE(toastShown("请输入合法字符"));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("重新加载"); }));
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().nick_name.toString(), QStringLiteral("柯沃小助手"));
    EXPECT_EQ(fieldNames(requestTo("user_info/save")), QStringList{"nick_name"});
    // The retry reads the field afresh and skips the check.
    const int checks = count("user_info/isExistNickName");
    // The text is changed while the retry hint is up. The request must then carry this text and
    // not the one whose save failed.
    editor->nickTF()->setText(QStringLiteral("新名字"));
    ASSERT_TRUE(ui().tap("重新加载"));
    ASSERT_TRUE(backOnProfile());
    EXPECT_EQ(count("user_info/isExistNickName"), checks);
    // The complete form is compared, so the retry may send nothing beside the nickname.
    EXPECT_EQ(requestTo("user_info/save").form,
              (QVariantMap{{"nick_name", QStringLiteral("新名字")}}));
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().nick_name.toString(), QStringLiteral("新名字"));
    EXPECT_EQ(ui().find<QLabel>("nickNameLab")->text(), QStringLiteral("新名字"));
}

TEST_F(Editors, SignatureAndTheThreeWayEditor) {
    auto* sign = open<ChangeSign>("row_signatureLab");
    ASSERT_TRUE(sign);
    // Nothing has been typed yet, so the tap ends in the alert and no request goes out.
    ASSERT_TRUE(ui().tap("saveSign"));
    ASSERT_TRUE(ui().isAlertShown());
    EXPECT_EQ(ui().alertMessage(), "请输入个人签名");
    ui().answerAlert(0);
    EXPECT_EQ(count("user_info/save"), 0);
    ui().type(sign->textView(), QStringLiteral("早出晚归"));
    screenshot("editor_signature");
    ASSERT_TRUE(ui().tap("saveSign"));
    ASSERT_TRUE(backOnProfile());
    // Editors of other fields send the nickname along with their own value, where the nickname
    // editor sends the nickname alone.
    EXPECT_EQ(requestTo("user_info/save").form,
              (QVariantMap{{"signature", QStringLiteral("早出晚归")},
                           {"nick_name", QStringLiteral("柯沃小助手")}}));
    EXPECT_EQ(ui().find<QLabel>("signatureLab")->text(), QStringLiteral("早出晚归"));

    struct Case {
        const char* row;
        int flag;
        const char* title;
        const char* prompt;
        const char* key;
        const char* label;
    };
    // One editor class serves three rows, and its flag decides the title, the prompt and the field
    // on the wire. Key and label are listed apart because they differ: the label is "favouriteLab"
    // while the field is "favorite".
    const Case cases[] = {
        {"row_companyLab", 1, "公司", "请输入公司名称", "company", "companyLab"},
        {"row_favouriteLab", 2, "兴趣爱好", "请输入您的兴趣爱好", "favorite", "favouriteLab"},
        {"row_frequentedPlaceLab", 3, "常出没地", "请输入常出没地", "frequented_place",
         "frequentedPlaceLab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto* editor = open<ChangeCompany>(c.row);
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->flag, c.flag);
        EXPECT_TRUE(ui().isShown(QString::fromUtf8(c.title)));
        EXPECT_EQ(editor->introLab()->text(), QString::fromUtf8(c.prompt));
        // The count goes on across the three rounds, so the empty save is compared with the state
        // just before it and not with zero.
        const int saves = count("user_info/save");
        ASSERT_TRUE(ui().tap("saveC")); // empty: the prompt for a second, nothing sent
        EXPECT_TRUE(editor->progressHUD()->isVisible());
        EXPECT_EQ(count("user_info/save"), saves);
        // The overlay of the prompt lies over the screen, so typing has to wait until it has gone.
        ASSERT_TRUE(ui().waitFor([&] { return !editor->progressHUD()->isVisible(); }));
        // A reply that is no JSON: only the toast, no hint.
        server.script("user_info/save", Reply::json("oops", 200, "text/plain"));
        // The text contains the flag, so a value that ended up in another row's field would be
        // noticed.
        ui().type(editor->textviewC(), QStringLiteral("值%1").arg(c.flag));
        ASSERT_TRUE(ui().tap("saveC"));
        EXPECT_TRUE(toastShown("请输入合法字符"));
        ui().settle();
        // This editor differs from the nickname's, which offers the retry hint after the same kind
        // of reply; here the user has to tap save again.
        EXPECT_FALSE(ui().isShown("重新加载"));
        if (c.flag == 1)
            screenshot("editor_company");
        // The typed text is still there, and the scripted reply is used up, so the second save is
        // answered by the sandbox.
        ASSERT_TRUE(ui().tap("saveC"));
        ASSERT_TRUE(backOnProfile());
        EXPECT_EQ(requestTo("user_info/save").form,
                  (QVariantMap{{QString::fromUtf8(c.key), QStringLiteral("值%1").arg(c.flag)},
                               {"nick_name", QStringLiteral("柯沃小助手")}}));
        EXPECT_EQ(ui().find<QLabel>(c.label)->text(), QStringLiteral("值%1").arg(c.flag));
    }
}

TEST_F(Editors, ChoicesLastTapDecidesAndNothingBeforeAChoice) {
    auto* emotion = open<ChangeEmotion>("row_emotionLab");
    ASSERT_TRUE(emotion);
    ASSERT_TRUE(ui().tap("saveE"));
    ui().settle();
    EXPECT_EQ(count("user_info/save"), 0);
    // The buttons are numbered 2500 plus the id that is sent, so "2502" stands for emotion_id "2".
    // Tapping it twice shows that a second tap keeps the choice and does not clear it.
    ASSERT_TRUE(ui().tap("2503"));
    ASSERT_TRUE(ui().tap("2502"));
    ASSERT_TRUE(ui().tap("2502"));
    EXPECT_TRUE(ui().find<platform::Button>("2502")->isSelected());
    EXPECT_FALSE(ui().find<platform::Button>("2503")->isSelected());
    screenshot("editor_emotion");
    ASSERT_TRUE(ui().tap("saveE"));
    ASSERT_TRUE(backOnProfile());
    EXPECT_EQ(requestTo("user_info/save").form,
              (QVariantMap{{"emotion_id", "2"}, {"nick_name", QStringLiteral("柯沃小助手")}}));
    EXPECT_EQ(ui().find<QLabel>("emotionLab")->text(), QStringLiteral("单身"));

    auto* profession = open<ChangeProfessional>("row_professionLab");
    ASSERT_TRUE(profession);
    ASSERT_TRUE(ui().tap("saveP"));
    ui().settle();
    // The one save is that of the emotion editor above; the empty profession save has added none.
    EXPECT_EQ(count("user_info/save"), 1);
    ASSERT_TRUE(ui().tap("selectP"));
    ASSERT_TRUE(ui().isAlertShown());
    EXPECT_EQ(ui().alertTitle(), "请选择职业");
    EXPECT_EQ(ui().alertButtons(), kuvo::profile::professionTexts());
    screenshot("editor_profession_list");
    ASSERT_TRUE(ui().answerAlert(0));
    // The list is opened a second time, so the later choice has to replace the first. Row 12
    // becomes profession_id "13", because the rows count from 0 and the ids from 1.
    ASSERT_TRUE(ui().tap("selectP"));
    ASSERT_TRUE(ui().answerAlert(12));
    EXPECT_EQ(profession->professionalLab()->text(), QStringLiteral("其他"));
    screenshot("editor_profession");
    ASSERT_TRUE(ui().tap("saveP"));
    ASSERT_TRUE(backOnProfile());
    EXPECT_EQ(requestTo("user_info/save").form,
              (QVariantMap{{"profession_id", "13"}, {"nick_name", QStringLiteral("柯沃小助手")}}));
    EXPECT_EQ(ui().find<QLabel>("professionLab")->text(), QStringLiteral("其他"));
    // The sandbox keeps the texts.
    EXPECT_EQ(sandbox.accounts().value(Sandbox::DemoPhone).profile.value("profession").toString(),
              QStringLiteral("其他"));
}

TEST_F(Editors, FailureHintRetriesWithTheCurrentInput) {
    auto* sign = open<ChangeSign>("row_signatureLab");
    ASSERT_TRUE(sign);
    server.script("user_info/save", Reply::json("{}", 502));
    ui().type(sign->textView(), QStringLiteral("第一次"));
    ASSERT_TRUE(ui().tap("saveSign"));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("重新加载"); }));
    // The failed save has left the record's signature as it was; the new text is taken over only
    // once a save succeeds.
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().signature.toString(), QStringLiteral("顺路，一起走"));
    // Changed before the retry, so the form tells whether the field was read again or the first
    // request was simply repeated.
    sign->textView()->setPlainText(QStringLiteral("第二次"));
    ASSERT_TRUE(ui().tap("重新加载"));
    ASSERT_TRUE(backOnProfile());
    EXPECT_EQ(requestTo("user_info/save").form.value("signature").toString(),
              QStringLiteral("第二次"));
    // A refusal (410 included) is a toast; the screen and the record stay.
    sign = open<ChangeSign>("row_signatureLab");
    server.script("user_info/save", Reply::envelope(410, {}, {{"error_msg", "请重新登录"}}));
    ui().type(sign->textView(), QStringLiteral("第三次"));
    ASSERT_TRUE(ui().tap("saveSign"));
    EXPECT_TRUE(toastShown(QStringLiteral("请重新登录")));
    EXPECT_EQ(stack->topViewController(), sign);
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().signature.toString(), QStringLiteral("第二次"));
}

TEST_F(Editors, NicknameLeftOutWhenTheRecordHasNone) {
    // Cleared after SetUp, because the profile's answer would have filled the name in again. The
    // save must then leave the field out and not send an empty one.
    KuvoUserModles::sharedUseInfo().nick_name = QVariant();
    auto* emotion = open<ChangeEmotion>("row_emotionLab");
    ASSERT_TRUE(emotion);
    ASSERT_TRUE(ui().tap("2501"));
    ASSERT_TRUE(ui().tap("saveE"));
    ASSERT_TRUE(waitForRequest("user_info/save"));
    EXPECT_EQ(requestTo("user_info/save").form, (QVariantMap{{"emotion_id", "1"}}));
}

// ---- Birthday -------------------------------------------------------------------------------

TEST(BirthdayRules, ZodiacBoundaries) {
    struct Case {
        int month, day;
        const char* sign;
    };
    // The pairs stand on both sides of the boundaries, such as 19 January for 魔羯 and 20 January
    // for 水瓶; 魔羯 runs over the turn of the year. 29 February is accepted, as no year is known
    // here. The error texts differ in their exclamation marks: one for a month outside 1 to 12 or
    // a day above 31, two for 30 February, three for a 31st in a month of 30 days.
    const Case cases[] = {
        {1, 19, "魔羯"},
        {1, 20, "水瓶"},
        {2, 18, "水瓶"},
        {2, 19, "双鱼"},
        {2, 29, "双鱼"},
        {3, 20, "双鱼"},
        {3, 21, "白羊"},
        {4, 19, "白羊"},
        {4, 20, "金牛"},
        {5, 20, "金牛"},
        {5, 21, "双子"},
        {6, 21, "双子"},
        {6, 22, "巨蟹"},
        {7, 22, "巨蟹"},
        {7, 23, "狮子"},
        {8, 22, "狮子"},
        {8, 23, "处女"},
        {9, 22, "处女"},
        {9, 23, "天秤"},
        {10, 23, "天秤"},
        {10, 24, "天蝎"},
        {11, 22, "天蝎"},
        {11, 23, "射手"},
        {12, 21, "射手"},
        {12, 22, "魔羯"},
        {12, 31, "魔羯"},
        {0, 5, "错误日期格式!"},
        {13, 5, "错误日期格式!"},
        {5, 32, "错误日期格式!"},
        {2, 30, "错误日期格式!!"},
        {4, 31, "错误日期格式!!!"},
        {11, 31, "错误日期格式!!!"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kuvo::profile::astroName(c.month, c.day), QString::fromUtf8(c.sign))
            << c.month << "/" << c.day;
    // The age counts birthdays already reached: the day before the birthday still gives 24, the
    // day itself gives 25.
    EXPECT_EQ(kuvo::profile::ageInYears(QDate(2000, 6, 18), QDate(2025, 6, 17)), 24);
    EXPECT_EQ(kuvo::profile::ageInYears(QDate(2000, 6, 18), QDate(2025, 6, 18)), 25);
}

TEST_F(Editors, BirthdayConfirmedThenSaved) {
    // A fixed today keeps the ages below the same on whatever day the test runs. It is set before
    // the editor opens, because the picker's latest date is taken from it.
    ChangeBirthDay::setClock([] { return QDateTime(QDate(2026, 12, 30), QTime(9, 0)); });
    auto* editor = open<ChangeBirthDay>("row_birthDayLab");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->datePicker()->maximumDate(), QDate(2026, 12, 30));
    // 31 December keeps its calendar year (the week-based year would be the next one).
    editor->datePicker()->setDate(QDate(2001, 12, 31));
    ASSERT_TRUE(ui().tap("confirm"));
    EXPECT_EQ(editor->birthy(), "2001-12-31");
    // On 30 December 2026 the birthday of 31 December is one day away, so 2026 - 2001 = 25 is
    // lowered to 24.
    EXPECT_EQ(editor->ageLab()->text(), QStringLiteral("24岁"));
    EXPECT_EQ(editor->constellationLab()->text(), QStringLiteral("魔羯座"));
    editor->datePicker()->setDate(QDate(2000, 12, 30));
    ASSERT_TRUE(ui().tap("confirm"));
    // This birthday falls on the fixed today and counts as reached: 2026 - 2000 = 26.
    EXPECT_EQ(editor->ageLab()->text(), QStringLiteral("26岁"));
    screenshot("editor_birthday");
    // A refusal leaves the record as it was.
    server.script("user_info/save", Reply::envelope(400, {}, {{"error_msg", "日期错误"}}));
    ASSERT_TRUE(ui().tap("saveInfo"));
    EXPECT_TRUE(toastShown(QStringLiteral("日期错误")));
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().birthday.toString(), "1990-06-18");
    // The refusal was scripted for one save, so the same tap now succeeds, with no need to confirm
    // the date again.
    ASSERT_TRUE(ui().tap("saveInfo"));
    ASSERT_TRUE(backOnProfile());
    EXPECT_EQ(
        requestTo("user_info/save").form,
        (QVariantMap{{"birthday", "2000-12-30"}, {"nick_name", QStringLiteral("柯沃小助手")}}));
    // The form above carried neither age nor sign, yet after the save the record holds both, and
    // they agree with what the editor showed.
    const KuvoUserModles& user = KuvoUserModles::sharedUseInfo();
    EXPECT_EQ(user.age.toString(), QStringLiteral("26岁"));
    EXPECT_EQ(user.constellation.toString(), QStringLiteral("魔羯座"));
    EXPECT_EQ(ui().find<QLabel>("birthDayLab")->text(), "2000-12-30");
}

TEST_F(Editors, BirthdaySaveBeforeConfirmTakesTheWheel) {
    ChangeBirthDay::setClock([] { return QDateTime(QDate(2026, 12, 30), QTime(9, 0)); });
    // The age row leads to the same editor as the birthday row, since the age follows from the
    // date.
    auto* editor = open<ChangeBirthDay>("row_ageLab");
    ASSERT_TRUE(editor);
    editor->datePicker()->setDate(QDate(1995, 2, 19));
    // Nothing has been confirmed, so the date must come from the picker itself. 19 February is the
    // first day of 双鱼, which is what the record gets.
    ASSERT_TRUE(ui().tap("saveInfo"));
    ASSERT_TRUE(backOnProfile());
    EXPECT_EQ(requestTo("user_info/save").form.value("birthday").toString(), "1995-02-19");
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().constellation.toString(), QStringLiteral("双鱼座"));
}

// ---- Hometown -------------------------------------------------------------------------------

TEST(HometownTableParser, FieldCountsLineEndsAndOrphans) {
    // A line with two fields is a province, one with four or more is a city whose fourth field
    // names its province, and lines with one or three fields are skipped. The order of lines does
    // not matter: city 3 stands before its province 9 and is still found under it.
    const kuvo::HometownTable table = kuvo::HometownTable::parse(
        "1/北京\n"
        "2/北京/海淀区/1\n"
        "3/天津/和平区/9/extra\n" // five fields: a city (of no province here)
        "garbage\n"               // one field
        "4/x/y\n"                 // three fields
        "\n"
        "9/天津\n"
        "5/天津/南开区/9\r\n" // the CR stays in the last field
        "6/北京/朝阳区/1\n");
    ASSERT_EQ(table.provinces().size(), 2);
    EXPECT_EQ(table.provinces().at(0).state.toString(), QStringLiteral("北京"));
    EXPECT_EQ(table.provinces().at(1).theId.toString(), "9");
    // Cities 2, 3, 5 and 6. City 5 is counted although its parent matches no province, so being
    // listed does not mean that a city can be reached through the wheels.
    EXPECT_EQ(table.cities().size(), 4);
    const auto beijing = table.citiesOf("1");
    ASSERT_EQ(beijing.size(), 2);
    EXPECT_EQ(beijing.at(1).city.toString(), QStringLiteral("朝阳区"));
    const auto tianjin = table.citiesOf("9");
    ASSERT_EQ(tianjin.size(), 1); // "5/…/9\r" has the parent "9\r"; "3/…" is a city of 9
    EXPECT_EQ(tianjin.at(0).city.toString(), QStringLiteral("和平区"));
    EXPECT_EQ(table.citiesOf("7").size(), 0);
    // Takes a city's id and joins province and city with a space; the id of a province gives an
    // empty text.
    EXPECT_EQ(table.areaText("2"), QStringLiteral("北京 海淀区"));
    EXPECT_TRUE(table.areaText("1").isEmpty());
    // A trailing line feed reads the same as none.
    const auto a = kuvo::HometownTable::parse("1/北京\n2/北京/海淀区/1");
    const auto b = kuvo::HometownTable::parse("1/北京\n2/北京/海淀区/1\n");
    EXPECT_EQ(a.provinces().size(), b.provinces().size());
    EXPECT_EQ(a.cities().size(), b.cities().size());
    // The home list's province lookup reads through the same parser.
    EXPECT_EQ(kuvo::home::provinceRows("1/北京\n2/北京/海淀区/1\n9/天津\r\n").size(), 2);
    // An empty text is a valid table without provinces, which the last editor case relies on.
    EXPECT_TRUE(kuvo::HometownTable::parse(QString()).provinces().isEmpty());
    // The shipped table has the default area.
    EXPECT_EQ(kuvo::HometownTable::shipped().areaText("2"), QStringLiteral("北京 海淀区"));
}

TEST_F(Editors, HometownWithoutMovingSavesTheDefault) {
    auto* editor = open<ChangHometwon>("row_hometownLab");
    ASSERT_TRUE(editor);
    // At the bottom of the screen, the full width.
    EXPECT_EQ(editor->pickView()->geometry(),
              QRect(0, editor->view()->height() - 162, platform::Window::kWidth, 162));
    // The point at y = 162 is the picker's lower edge. Mapped to the window it must meet the
    // window's bottom, so that no gap is left even if the editor's view does not start at the top.
    EXPECT_EQ(editor->pickView()->mapTo(window(), QPoint(0, 162)).y(), window()->height());
    ASSERT_TRUE(ui().tap("confirm"));
    EXPECT_EQ(editor->hometown()->text(), QStringLiteral("北京海淀区"));
    // Cancel clears the shown text and nothing more: the save further down still sends the default
    // id "2".
    ASSERT_TRUE(ui().tap("cancel"));
    EXPECT_TRUE(editor->hometown()->text().isEmpty());
    screenshot("editor_hometown");
    ASSERT_TRUE(ui().tap("saveHometown"));
    ASSERT_TRUE(backOnProfile());
    EXPECT_EQ(requestTo("user_info/save").form,
              (QVariantMap{{"hometown_id", "2"}, {"nick_name", QStringLiteral("柯沃小助手")}}));
    // The untouched default is written without a space between province and city, unlike an area
    // chosen on the wheels.
    EXPECT_EQ(ui().find<QLabel>("hometownLab")->text(), QStringLiteral("北京海淀区"));
}

TEST_F(Editors, HometownFollowsTheWheels) {
    // A small table set before the editor opens, with 北京 and 天津 having two cities each and a third
    // province having none. TearDown removes it again.
    ChangHometwon::setTableForTesting(kuvo::HometownTable::parse(
        "1/北京\n2/北京/海淀区/1\n33/北京/朝阳区/1\n3/天津\n38/天津/和平区/3\n39/天津/南开区/3\n"
        "7/空省\n"));
    auto* editor = open<ChangHometwon>("row_hometownLab");
    ASSERT_TRUE(editor);
    // chooseRow() takes the row first and then the wheel: wheel 0 holds the provinces, wheel 1 the
    // cities of the chosen province.
    platform::PickerView* wheels = editor->pickView()->locatePicker();
    // A province takes its first city.
    ASSERT_TRUE(ui().chooseRow(wheels, 1, 0));
    EXPECT_EQ(wheels->numberOfRows(1), 2);
    EXPECT_EQ(wheels->selectedRow(1), 0);
    EXPECT_EQ(editor->areaId(), "38");
    EXPECT_EQ(editor->areaValue(), QStringLiteral("天津 和平区"));
    ASSERT_TRUE(ui().chooseRow(wheels, 1, 1));
    // Row 1 of the city wheel is 南开区 with the id 39, so the id follows the city wheel on its own,
    // with the province unchanged.
    EXPECT_EQ(editor->areaId(), "39");
    // A province without cities: nothing to save until a city is chosen.
    ASSERT_TRUE(ui().chooseRow(wheels, 2, 0));
    // The city wheel is empty, and the id of the city chosen before must not be saved under this
    // province; the unchanged number of saves shows that it is not.
    EXPECT_EQ(wheels->numberOfRows(1), 0);
    const int saves = count("user_info/save");
    ASSERT_TRUE(ui().tap("saveHometown"));
    ui().settle();
    EXPECT_EQ(count("user_info/save"), saves);
    // Back to 北京: its first city, with a space in the saved text.
    ASSERT_TRUE(ui().chooseRow(wheels, 0, 0));
    ASSERT_TRUE(ui().tap("confirm"));
    // The id is the default one again, but the text now comes from the wheels and therefore has
    // the space.
    EXPECT_EQ(editor->hometown()->text(), QStringLiteral("北京 海淀区"));
    ASSERT_TRUE(ui().tap("saveHometown"));
    ASSERT_TRUE(backOnProfile());
    EXPECT_EQ(requestTo("user_info/save").form.value("hometown_id").toString(), "2");
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().hometown.toString(), QStringLiteral("北京 海淀区"));
    // The sandbox turns the id into the area text of the same table.
    EXPECT_EQ(sandbox.accounts().value(Sandbox::DemoPhone).profile.value("hometown").toString(),
              QStringLiteral("北京 海淀区"));
}

TEST_F(Editors, HometownWithoutATableKeepsTheDefault) {
    ChangHometwon::setTableForTesting(kuvo::HometownTable::parse(QString()));
    auto* editor = open<ChangHometwon>("row_hometownLab");
    ASSERT_TRUE(editor);
    // With no rows nothing can be chosen, yet the default id does not depend on the table and is
    // saved all the same.
    EXPECT_EQ(editor->pickView()->locatePicker()->numberOfRows(0), 0);
    ASSERT_TRUE(ui().tap("saveHometown"));
    ASSERT_TRUE(backOnProfile());
    EXPECT_EQ(requestTo("user_info/save").form.value("hometown_id").toString(), "2");
}
