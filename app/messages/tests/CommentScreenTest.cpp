#include "AppFixture.h"
#include "Controls.h"
#include "KuvoCommentController.h"
#include "KuvoViews.h"
#include "LoginViewController.h"
#include "Overlays.h"
#include "RouteIdTarget.h"
#include "Style.h"

using platform::Button;
using platform::NavigationController;
using platform::ProgressHUD;
using testbed::Reply;

namespace {

// The demo user on a tab, with the evaluation of ride "r7" pushed on the tab's stack.
class CommentScreen : public AppFixture {
protected:
    void open(const QString& routeId = "r7") {
        recordKitCalls();
        KuvoGlobal::saveUserInfo(sandbox.demoLogin());
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        stack = dynamic_cast<NavigationController*>(shell()->selectedViewController());
        ASSERT_TRUE(stack);
        below = stack->topViewController();
        auto made = KuvoGlobal::obtainVcFromStoryBoard("Infomation", "comment");
        auto* target = dynamic_cast<RouteIdTarget*>(made.get());
        ASSERT_TRUE(target);
        if (!routeId.isEmpty())
            target->setRoute_id(routeId);
        screen = std::dynamic_pointer_cast<KuvoCommentController>(made);
        ASSERT_TRUE(screen);
        stack->push(made, true);
        ui().settle();
        ASSERT_EQ(stack->topViewController(), screen.get());
    }
    QList<testbed::RecordedRequest> comments() const {
        QList<testbed::RecordedRequest> found;
        for (const auto& r : server.requests())
            if (r.path == "comment/create")
                found << r;
        return found;
    }
    bool waitForComments(int n) {
        return ui().waitFor([&] { return comments().size() >= n; }) && comments().size() == n;
    }
    int spinners() const {
        int shown = 0;
        for (ProgressHUD* hud : ProgressHUD::allHUDsForView(screen->view()))
            shown += hud->isShowing() && hud->mode() == ProgressHUD::Mode::Indeterminate;
        return shown;
    }
    bool onTop() const { return stack->topViewController() == screen.get(); }
    Button* button(int tag) const { return screen->btnWithTag(tag); }
    // The selected buttons' tags, in tag order.
    QList<int> selected() const {
        QList<int> tags;
        for (int tag = KuvoCommentController::kFirstTag; tag <= KuvoCommentController::kLastTag;
             ++tag)
            if (button(tag) && button(tag)->isSelected())
                tags << tag;
        return tags;
    }

    NavigationController* stack = nullptr;
    platform::ViewController* below = nullptr;
    std::shared_ptr<KuvoCommentController> screen;
};

} // namespace

// Taps, a submission refused with 410 each time (told as a toast, the screen staying, nobody
// logged out), and what reached the server.
TEST_F(CommentScreen, ChoicesGiveTheStarAndEveryRefusalKeepsTheScreen) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(screen->title(), "评价");
    EXPECT_EQ(selected(), (QList<int>{4002, 4005, 4008}));
    for (int tag = 4000; tag <= 4008; ++tag)
        EXPECT_EQ(platform::testing::Driver::textOf(button(tag)),
                  QStringList({"一般", "中等", "很赞"})[(tag - 4000) % 3]);
    screenshot("comment-screen");

    struct Case {
        const char* name;
        std::vector<int> taps;
        const char* content; // typed into the message
        QList<int> selected;
        const char *punctuality, *really, *comfortable, *star;
    };
    const Case cases[] = {
        {"defaults, empty message", {}, "", {4002, 4005, 4008}, "100", "100", "100", "100"},
        // A tap on the selected button changes nothing.
        {"tap on selected", {4002, 4005}, "", {4002, 4005, 4008}, "100", "100", "100", "100"},
        {"100, 80, 50", {4004, 4006}, "准时 车干净！", {4002, 4004, 4006}, "100", "80", "50", "76"},
        {"50, 50, 100", {4000, 4003, 4008, 4000}, "", {4000, 4003, 4008}, "50", "50", "100", "66"},
        {"80, 100, 100", {4001, 4005}, "", {4001, 4005, 4008}, "80", "100", "100", "93"},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int tag : c.taps) {
            ASSERT_TRUE(ui().tap(button(tag)));
        }
        screen->textView->clear();
        if (*c.content) {
            ASSERT_TRUE(ui().type(screen->textView, QString::fromUtf8(c.content)));
        }
        EXPECT_EQ(selected(), c.selected);
        const QString refusal = QStringLiteral("评价失败：") + c.name;
        // Held, so the spinner is seen before the refusal ends it.
        server.script("comment/create", Reply::envelope(410, {}, {{"error_msg", refusal}}).held());
        ASSERT_TRUE(ui().tap("commitComment"));
        ASSERT_TRUE(ui().waitFor([&] { return server.heldCount() == 1; }));
        EXPECT_EQ(spinners(), 1);
        server.releaseHeld();
        ASSERT_TRUE(waitForComments(++sent));
        const testbed::RecordedRequest request = comments().last();
        const QVariantMap expected{
            {"route_id", QString("r7")},   {"punctuality", QString(c.punctuality)},
            {"really", QString(c.really)}, {"comfortable", QString(c.comfortable)},
            {"star", QString(c.star)},     {"content", QString::fromUtf8(c.content)}};
        EXPECT_EQ(request.form, expected);
        EXPECT_TRUE(request.signPresent && request.signMatched);
        EXPECT_EQ(request.header("TOKEN"),
                  KuvoUserModles::sharedUseInfo().token.toString().toUtf8());
        ASSERT_TRUE(ui().waitFor([&] { return ui().isShown(refusal); }));
        EXPECT_EQ(spinners(), 0);
        EXPECT_TRUE(onTop());
        EXPECT_EQ(screen->star, c.star);
    }
    EXPECT_FALSE(shown<LoginViewController>());
    EXPECT_FALSE(KuvoUserModles::sharedUseInfo().token.toString().isEmpty());
}

// A failed exchange only ends the spinner; the next submission posts the same again, and its
// success leaves the screen at once, the word staying two seconds over the screen below.
TEST_F(CommentScreen, AfterAFailureASecondSubmitPostsAndASuccessLeaves) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(ui().tap(button(4001)));
    // The exchange fails: the server errs without an envelope.
    server.script("comment/create", Reply::json("{}", 500).held());
    ASSERT_TRUE(ui().tap("commitComment"));
    ASSERT_TRUE(ui().waitFor([&] { return server.heldCount() == 1; }));
    EXPECT_EQ(spinners(), 1);
    server.releaseHeld();
    ASSERT_TRUE(waitForComments(1));
    ASSERT_TRUE(ui().waitFor([&] { return spinners() == 0; }));
    ui().settle();
    EXPECT_TRUE(onTop());
    EXPECT_FALSE(ui().isShown("评论成功"));

    server.setDefault("comment/create", Reply::envelope(200));
    platform::Timers::setManual(true);
    ASSERT_TRUE(ui().tap("commitComment"));
    ASSERT_TRUE(ui().waitFor([&] { return !onTop(); }));
    ASSERT_EQ(comments().size(), 2);
    EXPECT_EQ(comments().first().form, comments().last().form);
    EXPECT_EQ(comments().last().form.value("punctuality"), "80");
    EXPECT_EQ(comments().last().form.value("star"), "93");
    EXPECT_EQ(stack->topViewController(), below);
    EXPECT_TRUE(ui().isShown("评论成功"));
    platform::Timers::advance(1900);
    EXPECT_TRUE(ui().isShown("评论成功"));
    platform::Timers::advance(200);
    ui().settle();
    EXPECT_FALSE(ui().isShown("评论成功"));
}

// Opened without a ride, the screen has nothing to evaluate: submitting sends nothing.
// Typing brings the keyboard and its inset; a tap elsewhere closes it.
TEST_F(CommentScreen, WithoutARideNothingIsSentAndTheKeyboardComesAndGoes) {
    ASSERT_NO_FATAL_FAILURE(open(QString()));
    ASSERT_TRUE(ui().type(screen->textView, "好"));
    EXPECT_GT(screen->scrollView->contentInset().bottom(), 0);
    EXPECT_EQ(screen->scrollView->contentInset(), screen->scrollView->scrollIndicatorInsets());
    ASSERT_TRUE(ui().tap("scoreTitle"));
    ui().settle();
    EXPECT_FALSE(screen->textView->hasFocus());
    EXPECT_EQ(screen->scrollView->contentInset(), QMargins());

    ASSERT_TRUE(ui().tap("commitComment"));
    EXPECT_EQ(spinners(), 0);
    // Nothing was sent: a request would have put the spinner up at once.
    ui().waitFor([] { return false; }, 300);
    EXPECT_TRUE(comments().isEmpty());
    EXPECT_TRUE(onTop());
}
