/*
 * Fills Storyboard with the app's navigation map: the factory behind each set and identifier, and
 * the segues that lead from screen to screen. Registration hands over factories, not finished
 * screens, so a screen comes into being when its factory is called. Plain strings are the only
 * link between a segue and its two ends, so a renamed identifier has to change in the screen, its
 * stack and its segues together. Some segues are registered before the screen they lead to, so the
 * map is complete only once registerScreenSets has returned.
 */
#include "AdPageViewController.h"
#include "AddressViewController.h"
#include "AppDelegate.h"
#include "BlackListViewController.h"
#include "CarScreens.h"
#include "CommunityScreens.h"
#include "EditCommenStrokeController.h"
#include "FindFriendViewController.h"
#include "HometownEditor.h"
#include "KuvoChatListController.h"
#include "KuvoCommentController.h"
#include "KuvoContactsViewController.h"
#include "KuvoCreatePostViewController.h"
#include "KuvoHomeViewController.h"
#include "KuvoPersonalViewController.h"
#include "KuvoPostViewController.h"
#include "LoginViewController.h"
#include "NavigationController.h"
#include "NewPsdViewController.h"
#include "NewRegDetailController.h"
#include "NewRegisterViewController.h"
#include "OptionViewController.h"
#include "PersonCarIdentify.h"
#include "PersonalCommonStrokeController.h"
#include "PersonalCreditController.h"
#include "PersonalDetailViewController.h"
#include "PersonalHonorController.h"
#include "PersonalInfoController.h"
#include "PersonalStrokeControllers.h"
#include "ProfileEditors.h"
#include "PublishRouteViewController.h"
#include "RouteDetail.h"
#include "SettingScreens.h"
#include "StartViewController.h"
#include "Storyboard.h"
#include "SuperTabController.h"

using namespace platform;

namespace {

// Wraps the construction of one screen class as a factory. The class needs a constructor that
// takes no arguments; what a screen has to know must be set on it after it is built. Every call
// makes a new object, so two instances share no state through the factory.
template <class Screen> Storyboard::Factory screen() {
    return [] { return std::make_shared<Screen>(); };
}

// Builds a navigation stack around a screen that is looked up by name, not by class. The lookup
// happens inside the lambda, so the root is made together with its stack and goes through its own
// registered factory. Both names are captured by value because the factory outlives this call.
Storyboard::Factory stackOf(const QString& set, const QString& identifier) {
    return [set, identifier] {
        return std::make_shared<NavigationController>(Storyboard::instantiate(set, identifier));
    };
}

// Search options, address search, route publishing and the car of a route.
void registerRideScreens() {
    Storyboard::registerScreen("Home", "addressVC", screen<AddressViewController>());
    Storyboard::registerScreen("Home", "selectCar", screen<SelectCarViewController>());
    Storyboard::registerScreen("Home", "optionVC", screen<OptionViewController>());
    Storyboard::registerScreen("Home", "publishVC", screen<PublishRouteViewController>());
    // The options and the publishing screen both open the same address search, once for each end
    // of the ride. The two segues differ in nothing but their identifier, so that is what tells
    // the start from the destination.
    for (const char* source : {"optionVC", "publishVC"}) {
        Storyboard::registerSegue("Home", source, "startingAddress", Storyboard::SegueKind::Push,
                                  "Home", "addressVC");
        Storyboard::registerSegue("Home", source, "destinationAddress", Storyboard::SegueKind::Push,
                                  "Home", "addressVC");
    }
    // Of the two screens above, only "publishVC" leads on to the choice of a car.
    Storyboard::registerSegue("Home", "publishVC", "selectCar", Storyboard::SegueKind::Push, "Home",
                              "selectCar");
    // Common routes, their editor, and the current and past strokes.
    Storyboard::registerScreen("Personal", "commenRoute", screen<PersonalCommonStrokeController>());
    Storyboard::registerScreen("Personal", "editRoute", screen<EditCommenStrokeController>());
    // The segue and the screen it leads to are both called "editRoute". They are registered by
    // separate calls and in separate roles: the third argument names the segue, the last one the
    // screen.
    Storyboard::registerSegue("Personal", "commenRoute", "editRoute", Storyboard::SegueKind::Push,
                              "Personal", "editRoute");
    // The segues to this screen, to "oldStroke" and to "PersonCarIdentify" start at the root of
    // the Personal tab and are registered in registerPersonalScreens; the identifiers here must
    // match the targets given there.
    Storyboard::registerScreen("Personal", "currentStroke",
                               screen<PersonalCurrentStrokeController>());
    Storyboard::registerScreen("Personal", "oldStroke", screen<PersonalOldStrokeController>());
    Storyboard::registerScreen("Personal", "routeDetail", screen<RouteDetail>());
    Storyboard::registerScreen("Personal", "PersonCarIdentify", screen<PersonCarIdentify>());
}

// The Personal tab and the user's own pages it leads to: the profile with its editors and
// the settings. The rides' lists, the verification, credit and honours pages are registered
// with their own screens; the tab's entries reach them by these segues.
void registerPersonalScreens() {
    using Kind = Storyboard::SegueKind;
    Storyboard::registerScreen("Personal", "root", screen<KuvoPersonalViewController>());
    // The stack is a second entry beside its root: "KuvoPersonalNav" gives the page inside a
    // navigation controller, "root" gives the bare page. The segues below name "root" as their
    // source, since the page performs them and not the stack.
    Storyboard::registerScreen("Personal", "KuvoPersonalNav", stackOf("Personal", "root"));
    Storyboard::registerScreen("Personal", "personalInfo", screen<PersonalInfoController>());
    Storyboard::registerScreen("Personal", "setting", screen<PersonalSettingController>());
    Storyboard::registerScreen("Personal", "privacy", screen<SettingPrivacyController>());
    Storyboard::registerScreen("Personal", "settingInfo", screen<SettingInfoViewController>());
    // For these three the segue is named like its target, so one string serves as both. The segues
    // after the loop are written out one by one.
    for (const char* segue : {"personalInfo", "setting", "commenRoute"})
        Storyboard::registerSegue("Personal", "root", segue, Kind::Push, "Personal", segue);
    // Segue and target differ in name here: "credit" opens "personalCredit", as "honor" opens
    // "personalHonor" and "identify" opens "PersonCarIdentify". Code that performs the segue needs
    // the first name, code that instantiates the screen the second.
    Storyboard::registerSegue("Personal", "root", "credit", Kind::Push, "Personal",
                              "personalCredit");
    Storyboard::registerSegue("Personal", "root", "honor", Kind::Push, "Personal", "personalHonor");
    Storyboard::registerSegue("Personal", "root", "currentStroke", Kind::Push, "Personal",
                              "currentStroke");
    Storyboard::registerSegue("Personal", "root", "oldStroke", Kind::Push, "Personal", "oldStroke");
    Storyboard::registerSegue("Personal", "root", "identify", Kind::Push, "Personal",
                              "PersonCarIdentify");
    // Privacy and the settings' info page start from "setting", not from the tab's root, so they
    // are pushed one level deeper and going back returns to the settings.
    Storyboard::registerSegue("Personal", "setting", "privacy", Kind::Push, "Personal", "privacy");
    Storyboard::registerSegue("Personal", "setting", "settingInfo", Kind::Push, "Personal",
                              "settingInfo");

    // One profile editor: the identifier it is registered under, the factory that builds it, and
    // the segues of "personalInfo" that open it.
    struct Editor {
        const char* identifier;
        Storyboard::Factory factory;
        // A list, because one editor can serve several rows of the profile.
        std::vector<const char*> segues;
    };
    // Adding an editor takes one row here. "changeCompany" has three segues, "company", "fav" and
    // "fre", which all open the same screen class; the other rows have one each, so the seven rows
    // yield seven screens and nine segues.
    const Editor editors[] = {
        {"changeNickName", screen<ChangeNickName>(), {"nickName"}},
        {"changeSign", screen<ChangeSign>(), {"sign"}},
        {"changeCompany", screen<ChangeCompany>(), {"company", "fav", "fre"}},
        {"changeEmotion", screen<ChangeEmotion>(), {"emotion"}},
        {"changeProfessional", screen<ChangeProfessional>(), {"profession"}},
        {"changeBirthDay", screen<ChangeBirthDay>(), {"birthday"}},
        {"changeHometown", screen<ChangHometwon>(), {"hometown"}},
    };
    // The screen is registered once per row, outside the inner loop, however many segues lead to
    // it.
    for (const Editor& editor : editors) {
        Storyboard::registerScreen("Personal", editor.identifier, editor.factory);
        for (const char* segue : editor.segues)
            Storyboard::registerSegue("Personal", "personalInfo", segue, Kind::Push, "Personal",
                                      editor.identifier);
    }
}

// The Community tab: the boards and posts, a board's list, a post and the post editor (those
// two registered with their own screens).
void registerCommunityScreens() {
    using Kind = Storyboard::SegueKind;
    Storyboard::registerScreen("Community", "root", screen<KuvoCommunityController>());
    Storyboard::registerScreen("Community", "KuvoCommunityNav", stackOf("Community", "root"));
    Storyboard::registerScreen("Community", "placard", screen<KuvoPlacardViewController>());
    // The segue is called "placardDetail", but the screen it opens is registered as "placard".
    Storyboard::registerSegue("Community", "root", "placardDetail", Kind::Push, "Community",
                              "placard");
    // A post can be opened from the boards' page and from a single board, so "postDetail" is
    // registered for both sources. Its target "post" is registered in registerScreenSets.
    for (const char* source : {"root", "placard"})
        Storyboard::registerSegue("Community", source, "postDetail", Kind::Push, "Community",
                                  "post");
    // A new post starts from a board only: "root" has no "createPost" segue.
    Storyboard::registerSegue("Community", "placard", "createPost", Kind::Push, "Community",
                              "createPost");
}

} // namespace

// Has to run before AppDelegate::didFinishLaunching asks Storyboard for the initial screen of
// "Main", which is set here. An identifier needs to be unique within its set only: "root" appears
// in four sets, each time for a different screen.
void registerScreenSets() {
    Storyboard::registerScreen("Main", "startView", screen<StartViewController>());
    Storyboard::registerScreen("Main", "choice", screen<ChoiceViewController>());
    Storyboard::registerScreen("Main", "supTab", screen<SuperTabController>());
    // This screen becomes the root of the window at launch; login and the tabs come after it.
    Storyboard::setInitialScreen("Main", "startView");

    Storyboard::registerScreen("Login", "login", screen<LoginViewController>());
    Storyboard::registerScreen("Login", "loginNav", stackOf("Login", "login"));
    Storyboard::registerScreen("Login", "register", screen<NewRegisterViewController>());
    Storyboard::registerScreen("Login", "registerNav", stackOf("Login", "register"));
    Storyboard::registerScreen("Login", "detail", screen<NewRegDetailController>());
    Storyboard::registerScreen("Login", "newPsd", screen<NewPsdViewController>());
    // The forgotten password is pushed onto the stack that holds the login page, so going back
    // returns to the login.
    Storyboard::registerSegue("Login", "login", "forget", Storyboard::SegueKind::Push, "Login",
                              "newPsd");
    // The only segue here that presents instead of pushing. Its target is therefore the stack
    // "registerNav" and not the bare "register" page: registration brings its own navigation
    // controller, whereas the pushed screens use the one they are pushed onto.
    Storyboard::registerSegue("Login", "login", "register", Storyboard::SegueKind::Present, "Login",
                              "registerNav");

    // The Messages tab: the kit's conversation list.
    Storyboard::registerScreen("Infomation", "root", screen<KuvoChatListController>());
    Storyboard::registerScreen("Infomation", "KuvoInfoNav", stackOf("Infomation", "root"));
    // The evaluation of a booking's partner, opened from the booking chat.
    Storyboard::registerScreen("Infomation", "comment", screen<KuvoCommentController>());

    // The Contacts tab: friends, followers and followed users; its bar's items push the
    // blacklist and the friend search.
    Storyboard::registerScreen("Contacts", "root", screen<KuvoContactsViewController>());
    // Wraps the Contacts "root"; stackOf is given the set as well, so the equally named roots of
    // the other tabs are not mixed up with it.
    Storyboard::registerScreen("Contacts", "KuvoContactsNav", stackOf("Contacts", "root"));
    Storyboard::registerScreen("Contacts", "blackList", screen<BlackListViewController>());
    Storyboard::registerScreen("Contacts", "findFriend", screen<FindFriendViewController>());

    // The home list and what it opens; the options and publishing screens ("optionVC",
    // "publishVC") are registered with their own screens.
    Storyboard::registerScreen("Home", "home", screen<KuvoHomeViewController>());
    // This tab's first page is registered as "home", not "root" as in the other tabs, so the stack
    // and the segues below use that name.
    Storyboard::registerScreen("Home", "KuvoHomeNav", stackOf("Home", "home"));
    Storyboard::registerScreen("Home", "adPage", screen<AdPageViewController>());
    Storyboard::registerScreen("Home", "personalDetail", screen<PersonalDetailViewController>());
    // "optionVC" and, for the next segue, "publishVC" are registered further down by
    // registerRideScreens; the segue holds their names until then.
    Storyboard::registerSegue("Home", "home", "selectOption", Storyboard::SegueKind::Push, "Home",
                              "optionVC");
    Storyboard::registerSegue("Home", "home", "publishRoute", Storyboard::SegueKind::Push, "Home",
                              "publishVC");
    Storyboard::registerSegue("Home", "home", "personalDetail", Storyboard::SegueKind::Push, "Home",
                              "personalDetail");
    Storyboard::registerSegue("Home", "home", "adPage", Storyboard::SegueKind::Push, "Home",
                              "adPage");

    // A post with its comments, and a new post on a board.
    Storyboard::registerScreen("Community", "post", screen<KuvoPostViewController>());
    Storyboard::registerScreen("Community", "createPost", screen<KuvoCreatePostViewController>());

    // These three groups complete the map: they supply targets named above and add segues to
    // screens registered above, such as "post" and "createPost".
    registerRideScreens();
    registerPersonalScreens();
    registerCommunityScreens();

    // The credit and honours pages of a user, and a medal's detail.
    Storyboard::registerScreen("Personal", "personalCredit", screen<PersonalCreditController>());
    Storyboard::registerScreen("Personal", "personalHonor", screen<PersonalHonorController>());
    Storyboard::registerScreen("Personal", "medalDetail", screen<HonorDetailViewController>());
    // A medal's detail is opened from the honours page, which is itself pushed from the Personal
    // root by "honor".
    Storyboard::registerSegue("Personal", "personalHonor", "medalDetail",
                              Storyboard::SegueKind::Push, "Personal", "medalDetail");
}
