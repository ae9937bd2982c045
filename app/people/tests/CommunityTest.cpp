#include "AppFixture.h"
#include "CommunityRows.h"
#include "CommunityScreens.h"
#include "HostileTexts.h"
#include "Localization.h"
#include "Log.h"
#include "LoginViewController.h"
#include "SandboxForms.h"
#include "Storyboard.h"

#include <QNetworkAccessManager>

using testbed::Reply;
using testbed::Sandbox;
using namespace platform;

namespace {

QVariantMap board(const QString& id, const QVariant& count = "5",
                  const QVariant& unread = QVariant(), const QVariant& writeable = "1") {
    QVariantMap b{{"id", id}, {"name", "版块" + id}, {"img", ""}, {"count", count}};
    if (unread.isValid())
        b.insert("unread_count", unread);
    if (writeable.isValid())
        b.insert("is_writeable", writeable);
    return b;
}

QVariantMap postRecord(const QString& id, const QString& img = "", const QVariant& comments = "0") {
    return {{"id", id},
            {"title", "帖子" + id},
            {"content", "内容"},
            {"img", img},
            {"nick_name", "某人"},
            {"comment_num", comments},
            {"date_recorded", "2026-12-01 08:00:00"}};
}

QVariantList postPage(int from, int count) {
    QVariantList page;
    for (int i = 0; i < count; ++i)
        page << postRecord(QString::number(from + i));
    return page;
}

Reply placardReply(const QVariant& placards, const QVariant& posts) {
    QVariantMap info;
    if (placards.isValid())
        info.insert("placards", placards);
    if (posts.isValid())
        info.insert("posts", posts);
    return Reply::envelope(200, info);
}

// What a screen opened by a segue was handed.
struct Received {
    std::optional<KuvoPlacard> placard;
    std::optional<KuvoPosts> post;
};

class ReceiverStub : public SuperViewController, public PlacardReceiver, public PostReceiver {
public:
    explicit ReceiverStub(std::shared_ptr<Received> into) : into_(std::move(into)) {}
    void setPlacard(const KuvoPlacard& placard) override { into_->placard = placard; }
    void setPost(const KuvoPosts& post) override { into_->post = post; }

private:
    std::shared_ptr<Received> into_;
};

} // namespace

// The demo account logged in, on the Community tab.
class Community : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        profile = sandbox.signIn(Sandbox::DemoPhone);
        KuvoGlobal::saveUserInfo(profile);
        Log::setSink([this](const QString& line) { logLines << line; });
    }
    void TearDown() override {
        Log::setSink({});
        AppFixture::TearDown();
    }

    // Launches and opens the tab; with `loaded`, waits for its first reply.
    KuvoCommunityController* openTab(bool loaded = true) {
        launch();
        EXPECT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        if (!shell())
            return nullptr;
        shell()->setSelectedIndex(3);
        ui().settle();
        auto* tab = shown<KuvoCommunityController>();
        EXPECT_TRUE(tab);
        if (tab && loaded) {
            EXPECT_TRUE(ui().waitFor([&] { return count("placard/getList") >= 1 && !busy(tab); }));
        }
        return tab;
    }
    // Leaves the tab and comes back: a silent reload, whose reply has been handled once
    // `handled` holds.
    void comeBack(const std::function<bool()>& handled) {
        const int before = count("placard/getList");
        shell()->setSelectedIndex(2);
        ui().settle();
        shell()->setSelectedIndex(3);
        ASSERT_TRUE(ui().waitFor([&] { return count("placard/getList") > before; }));
        ASSERT_TRUE(ui().waitFor(handled));
        ui().settle();
    }
    bool failureLogged() const {
        return std::any_of(logLines.begin(), logLines.end(),
                           [](const QString& line) { return line.startsWith("Error: "); });
    }
    // A board's list pushed on the tab's stack as the tab's segue does.
    KuvoPlacardViewController* openBoard(const QVariantMap& record, bool loaded = true) {
        KuvoCommunityController* tab = shown<KuvoCommunityController>();
        if (!tab)
            tab = openTab();
        auto list = std::dynamic_pointer_cast<KuvoPlacardViewController>(
            Storyboard::instantiate("Community", "placard"));
        EXPECT_TRUE(list);
        if (!list || !tab)
            return nullptr;
        KuvoPlacard placard;
        placard.setValuesForKeysWithDictionary(record);
        list->setPlacard(placard);
        const int before = count("posts/getList");
        tab->navigationController()->push(list, false);
        ui().settle();
        if (loaded) {
            EXPECT_TRUE(waitForPosts(list.get(), before + 1));
        }
        return list.get();
    }
    bool waitForPosts(KuvoPlacardViewController* list, int requests) {
        return ui().waitFor([&] { return count("posts/getList") >= requests; }) &&
               ui().waitFor([&] { return !busy(list); });
    }
    bool busy(SuperViewController* screen) const { return screen->progressHUD()->isVisible(); }
    int count(const QString& path) const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }
    bool toastShown(const QString& text) { return ui().isShown(text); }
    // Stands in for the screens a segue opens, recording what they were handed.
    std::shared_ptr<Received> stubDestination(const char* identifier) {
        auto received = std::make_shared<Received>();
        Storyboard::registerScreen("Community", identifier,
                                   [received] { return std::make_shared<ReceiverStub>(received); });
        return received;
    }

    QVariantMap profile;
    QStringList logLines;
};

// ---- The image test

TEST(PostImageTest, OnlyLowerCaseJpgAndPngEndingsShowAPicture) {
    const struct {
        QVariant img;
        bool image;
    } cases[] = {
        {QVariant(), false},
        {"", false},
        {"http://h/a.jpg", true},
        {"http://h/a.png", true},
        {"http://h/a.JPG", false},
        {"http://h/a.PNG", false},
        {"http://h/a.jpeg", false},
        {"http://h/a.png?v=2", false},
        {".png", true},
        {QVariantList{"a.png"}, false},
        {7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.img.toString().toStdString());
        KuvoPosts post;
        post.img = c.img;
        EXPECT_EQ(kuvo::community::hasImage(post), c.image);
        EXPECT_EQ(kuvo::community::postRowHeight(post), c.image ? 156 : 115);
        EXPECT_EQ(kuvo::community::postCellIdentifier(post),
                  c.image ? "postImageCell" : "postCell");
    }
}

// ---- The Community tab

TEST_F(Community, TheSandboxsBoardsAndTopPostsShowAndOpenTheirScreens) {
    KuvoCommunityController* tab = openTab();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(ui().waitFor([&] { return tab->table->numberOfRows(0) == 7; }));
    expectSignedWithToken(requestTo("placard/getList"), profile.value("token").toByteArray());
    EXPECT_TRUE(requestTo("placard/getList").form.isEmpty());
    EXPECT_EQ(tab->navigationItem().title, "社区");
    auto* first = dynamic_cast<PlacardTableViewCell*>(tab->table->cellForRow({0, 0}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->titleLabel->text(), "拼车心得");
    EXPECT_EQ(first->countLabel->text(), "23主题");
    EXPECT_EQ(first->unReadLabel->text(), "3");
    EXPECT_TRUE(first->unReadLabel->isVisible());
    auto* top = dynamic_cast<PostTableViewCell*>(tab->table->cellForRow({0, 4}));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->commentLabel->text(), "14回复");
    // Let the pictures arrive before the picture is taken.
    ui().waitFor([] { return false; }, 800);
    screenshot("community");

    // A board opens its list with the board handed over; the list reads it, so coming back
    // shows its unread count gone.
    ASSERT_TRUE(ui().tap(tab->table->cellForRow({0, 0})));
    ASSERT_TRUE(waitForScreen<KuvoPlacardViewController>());
    auto* list = shown<KuvoPlacardViewController>();
    EXPECT_EQ(list->placard.name, "拼车心得");
    EXPECT_EQ(list->navigationItem().title, "拼车心得");
    ASSERT_TRUE(waitForPosts(list, 1));
    ASSERT_TRUE(ui().waitFor([&] { return list->table->numberOfRows(0) == 10; }));
    ui().waitFor([] { return false; }, 800);
    screenshot("community_board");
    list->navigationController()->pop(false);
    EXPECT_TRUE(ui().waitFor([&] {
        auto* cell = dynamic_cast<PlacardTableViewCell*>(tab->table->cellForRow({0, 0}));
        return cell && !cell->unReadLabel->isVisible();
    }));

    // A post opens the post's page with the post handed over.
    const auto received = stubDestination("post");
    ASSERT_TRUE(ui().tap(tab->table->cellForRow({0, 4})));
    ui().settle();
    ASSERT_TRUE(received->post);
    EXPECT_EQ(received->post->comment_num, "14");
    EXPECT_EQ(received->post->ID, tab->posts.at(0).ID);
}

TEST_F(Community, RowsCellsAndHeightsFollowTheReply) {
    server.script(
        "placard/getList",
        placardReply(QVariantList{board("1", "12", 0), board("2", "1", -3), board("3", "1"),
                                  board("4", "1", "7"), "junk"},
                     QVariantList{postRecord("p1", ""), postRecord("p2", "http://h/x.JPG"),
                                  postRecord("p3", "http://h/x.png", "3")}));
    KuvoCommunityController* tab = openTab();
    ASSERT_TRUE(tab);
    ASSERT_EQ(tab->table->numberOfRows(0), 7);
    const struct {
        bool unreadShown;
        const char* unread;
    } boards[] = {{false, ""}, {false, ""}, {false, ""}, {true, "7"}};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        auto* cell = dynamic_cast<PlacardTableViewCell*>(tab->table->cellForRow({0, row}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), "placardCell");
        EXPECT_EQ(tab->heightForRow(tab->table, {0, row}), 56);
        EXPECT_EQ(cell->unReadLabel->isVisible(), boards[row].unreadShown);
        if (boards[row].unreadShown) {
            EXPECT_EQ(cell->unReadLabel->text(), boards[row].unread);
            EXPECT_EQ(cell->unReadLabel->cornerRadius(), 11);
        }
        EXPECT_EQ(cell->countLabel->cornerRadius(), 8);
        EXPECT_EQ(cell->icon->cornerRadius(), 4);
    }
    EXPECT_EQ(
        dynamic_cast<PlacardTableViewCell*>(tab->table->cellForRow({0, 0}))->countLabel->text(),
        "12主题");
    const struct {
        const char* identifier;
        int height;
    } posts[] = {{"postCell", 115}, {"postCell", 115}, {"postImageCell", 156}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto* cell = dynamic_cast<PostTableViewCell*>(tab->table->cellForRow({0, 4 + i}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), posts[i].identifier);
        EXPECT_EQ(tab->heightForRow(tab->table, {0, 4 + i}), posts[i].height);
        EXPECT_EQ(cell->image != nullptr, posts[i].height == 156);
    }
    auto* last = dynamic_cast<PostTableViewCell*>(tab->table->cellForRow({0, 6}));
    EXPECT_EQ(last->commentLabel->text(), "3回复");
    EXPECT_EQ(last->titleLabel->text(), "帖子p3");
    EXPECT_EQ(last->image->cornerRadius(), 4);

    // No boards and two posts: two post rows.
    server.script("placard/getList",
                  placardReply(QVariantList{}, QVariantList{postRecord("a"), postRecord("b")}));
    comeBack([&] { return tab->table->numberOfRows(0) == 2; });
    EXPECT_TRUE(dynamic_cast<PostTableViewCell*>(tab->table->cellForRow({0, 0})));
    EXPECT_FALSE(tab->hintView()->isVisible());
}

// The first load runs under the progress text shown when the view loaded; every later one,
// at each appearance, runs without it.
TEST_F(Community, OnlyTheFirstLoadRunsUnderTheProgressText) {
    server.script("placard/getList",
                  placardReply(QVariantList{board("1")}, QVariantList{}).after(400));
    KuvoCommunityController* tab = openTab(false);
    ASSERT_TRUE(tab);
    EXPECT_TRUE(busy(tab));
    EXPECT_EQ(tab->progressHUD()->labelText(), localized("infoWaiting"));
    ASSERT_TRUE(ui().waitFor([&] { return tab->table->numberOfRows(0) == 1; }));
    EXPECT_FALSE(busy(tab));

    server.script("placard/getList",
                  placardReply(QVariantList{board("1"), board("2")}, QVariantList{}).after(400));
    const int before = count("placard/getList");
    shell()->setSelectedIndex(2);
    ui().settle();
    shell()->setSelectedIndex(3);
    ASSERT_TRUE(ui().waitFor([&] { return count("placard/getList") > before; }));
    EXPECT_FALSE(busy(tab));
    ASSERT_TRUE(ui().waitFor([&] { return tab->table->numberOfRows(0) == 2; }));
}

// A 200 without usable lists shows the no-data hint over the rows shown before, which stay.
TEST_F(Community, ARepliesWithoutUsableListsShowTheHintOverTheEarlierRows) {
    KuvoCommunityController* tab = openTab();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(ui().waitFor([&] { return tab->table->numberOfRows(0) == 7; }));
    const Reply replies[] = {placardReply(QVariant(), QVariantList{postRecord("a")}),
                             placardReply("text", QVariantList{postRecord("a")}),
                             placardReply(QVariantList{}, QVariantList{}),
                             Reply::envelope(200, "nothing")};
    for (const Reply& reply : replies) {
        tab->hiddenNotiView();
        server.script("placard/getList", reply);
        comeBack([&] { return tab->hintView()->isVisible(); });
        EXPECT_FALSE(tab->hintView()->retryButton()->isVisible());
        EXPECT_EQ(tab->table->numberOfRows(0), 7);
        EXPECT_EQ(tab->placards.size(), 4);
    }
}

TEST_F(Community, ARefusalToastsAndHintsOnlyWithoutRowsAndTheRetryLoadsUnderTheOverlay) {
    server.script("placard/getList", Reply::envelope(500, {}, {{"errors", "服务忙"}}));
    KuvoCommunityController* tab = openTab();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(ui().waitFor([&] { return tab->hintView()->isVisible(); }));
    EXPECT_TRUE(toastShown("服务忙"));
    ASSERT_TRUE(tab->hintView()->retryButton()->isVisible());

    // The retry shows the progress text while it loads again.
    server.script("placard/getList",
                  placardReply(QVariantList{board("1")}, QVariantList{}).after(400));
    ASSERT_TRUE(ui().tap(tab->hintView()->retryButton()));
    EXPECT_FALSE(tab->hintView()->isVisible());
    EXPECT_TRUE(busy(tab));
    EXPECT_EQ(tab->progressHUD()->labelText(), localized("infoWaiting"));
    ASSERT_TRUE(ui().waitFor([&] { return tab->table->numberOfRows(0) == 1 && !busy(tab); }));

    // With rows: the toast only; a failure of the exchange shows nothing.
    server.script("placard/getList", Reply::envelope(500, {}, {{"errors", "又忙了"}}));
    comeBack([&] { return toastShown("又忙了"); });
    EXPECT_FALSE(tab->hintView()->isVisible());
    server.script("placard/getList", Reply::json("down", 502, "text/plain"));
    comeBack([&] { return failureLogged(); });
    EXPECT_FALSE(tab->hintView()->isVisible());
    EXPECT_EQ(tab->table->numberOfRows(0), 1);

    // An expired login logs in again.
    server.script("placard/getList", Reply::envelope(410));
    comeBack([&] { return shown<LoginViewController>() != nullptr; });
}

// ---- A board's list

TEST_F(Community, TheWriteButtonIsUsableOnlyOnAWriteableBoard) {
    openTab();
    const struct {
        QVariant writeable;
        bool enabled;
    } cases[] = {{"1", true}, {"0", false}, {"", false}, {QVariant(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writeable.toString().toStdString());
        KuvoPlacardViewController* list = openBoard(board("101", "5", 0, c.writeable));
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->createButton->isVisible());
        EXPECT_EQ(list->createButton->isEnabled(), c.enabled);
        list->navigationController()->pop(false);
        ui().settle();
    }
}

// The footer is there exactly while the whole list holds a non-zero multiple of ten.
TEST_F(Community, TheFooterFollowsTheWholeList) {
    openTab();
    const struct {
        int first, second;
        bool footerAfterFirst, footerAfterSecond;
    } cases[] = {{10, 10, true, true}, {10, 3, true, false}, {9, -1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first * 100 + c.second);
        server.script("posts/getList", Reply::envelope(200, postPage(0, c.first)));
        KuvoPlacardViewController* list = openBoard(board("101"));
        ASSERT_TRUE(list);
        EXPECT_EQ(list->table->numberOfRows(0), c.first);
        EXPECT_EQ(list->table->loadMoreFooter() != nullptr, c.footerAfterFirst);
        const auto sent = requestTo("posts/getList");
        expectSignedWithToken(sent, profile.value("token").toByteArray());
        EXPECT_EQ(sent.form,
                  (QVariantMap{{"placard_id", "101"}, {"page", "0"}, {"per_page", "10"}}));
        if (c.second >= 0) {
            server.script("posts/getList", Reply::envelope(200, postPage(100, c.second)));
            const int before = count("posts/getList");
            ASSERT_TRUE(ui().pullUp(list->table));
            ASSERT_TRUE(waitForPosts(list, before + 1));
            EXPECT_EQ(requestTo("posts/getList").form.value("page"), "1");
            EXPECT_EQ(list->table->numberOfRows(0), c.first + c.second);
            EXPECT_EQ(list->table->loadMoreFooter() != nullptr, c.footerAfterSecond);
        }
        list->navigationController()->pop(false);
        ui().settle();
    }
}

// A further page with no posts keeps the list and its footer, and still counts: the next pull
// asks for the page after it. A further page that does not arrive is asked for again.
TEST_F(Community, AnEmptyFurtherPageAdvancesAndAFailedOneIsAskedAgain) {
    openTab();
    server.script("posts/getList", Reply::envelope(200, postPage(0, 10)));
    KuvoPlacardViewController* list = openBoard(board("101"));
    ASSERT_TRUE(list);
    const auto pull = [&](const Reply& reply) {
        server.script("posts/getList", reply);
        const int before = count("posts/getList");
        EXPECT_TRUE(ui().pullUp(list->table));
        EXPECT_TRUE(waitForPosts(list, before + 1));
        ui().settle();
        return requestTo("posts/getList").form.value("page").toString();
    };
    EXPECT_EQ(pull(Reply::envelope(200, QVariantList{})), "1");
    EXPECT_EQ(list->table->numberOfRows(0), 10);
    EXPECT_TRUE(list->table->loadMoreFooter());
    EXPECT_FALSE(list->hintView()->isVisible());
    EXPECT_FALSE(list->isReloading());

    EXPECT_EQ(pull(Reply::envelope(500, {}, {{"errors", "稍后再试"}})), "2");
    EXPECT_TRUE(toastShown("稍后再试"));
    EXPECT_EQ(pull(Reply::json("down", 502, "text/plain")), "2");
    EXPECT_FALSE(list->hintView()->isVisible());
    EXPECT_EQ(list->table->numberOfRows(0), 10);
    // The page that failed twice comes now, appended.
    EXPECT_EQ(pull(Reply::envelope(200, postPage(20, 10))), "2");
    EXPECT_EQ(list->table->numberOfRows(0), 20);
    EXPECT_EQ(list->postArray.at(10).ID, "20");

    // A pull of the header loads the first page again and replaces the list.
    server.script("posts/getList", Reply::envelope(200, postPage(50, 4)));
    const int before = count("posts/getList");
    ASSERT_TRUE(ui().pullDown(list->table));
    ASSERT_TRUE(waitForPosts(list, before + 1));
    EXPECT_EQ(requestTo("posts/getList").form.value("page"), "0");
    EXPECT_EQ(list->table->numberOfRows(0), 4);
    EXPECT_FALSE(list->table->loadMoreFooter());
}

// A reload that does not come (on coming back to the board, or pulled) leaves the posts and
// their pages as they were: the next pull asks for the page after the last one that came,
// and no post shows twice.
TEST_F(Community, AFailedReloadKeepsThePagesOfThePostsShown) {
    openTab();
    stubDestination("post");
    const struct {
        const char* name;
        Reply reply;
        bool pulled; // else the reload of coming back from a post
    } cases[] = {
        {"refused on coming back", Reply::envelope(500, {}, {{"errors", "稍后再试"}}), false},
        {"failed on a pull", Reply::json("down", 502, "text/plain"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("posts/getList", Reply::envelope(200, postPage(0, 10)));
        KuvoPlacardViewController* list = openBoard(board("101"));
        ASSERT_TRUE(list);
        server.script("posts/getList", Reply::envelope(200, postPage(10, 10)));
        int before = count("posts/getList");
        ASSERT_TRUE(ui().pullUp(list->table));
        ASSERT_TRUE(waitForPosts(list, before + 1));
        ASSERT_EQ(list->postArray.size(), 20);

        server.script("posts/getList", c.reply);
        before = count("posts/getList");
        if (c.pulled) {
            ASSERT_TRUE(ui().pullDown(list->table));
        } else {
            list->table->scrollToRow({0, 0});
            ASSERT_TRUE(ui().tap(list->table->cellForRow({0, 0})));
            ui().settle();
            list->navigationController()->pop(false);
        }
        ASSERT_TRUE(waitForPosts(list, before + 1));
        ui().settle();
        EXPECT_EQ(requestTo("posts/getList").form.value("page"), "0");
        EXPECT_EQ(list->postArray.size(), 20);
        EXPECT_FALSE(list->hintView()->isVisible());

        server.script("posts/getList", Reply::envelope(200, postPage(20, 10)));
        before = count("posts/getList");
        ASSERT_TRUE(ui().pullUp(list->table));
        ASSERT_TRUE(waitForPosts(list, before + 1));
        EXPECT_EQ(requestTo("posts/getList").form.value("page"), "2");
        QStringList ids;
        for (const KuvoPosts& post : list->postArray)
            ids << post.ID.toString();
        QStringList expected;
        for (int i = 0; i < 30; ++i)
            expected << QString::number(i);
        EXPECT_EQ(ids, expected);
        list->navigationController()->pop(false);
        ui().settle();
    }
}

// Two requests for the board's pages that cross: the first is answered late. Whichever
// comes first, the posts end as the newer request says, and the next pull goes on from it.
TEST_F(Community, AnAnswerOvertakenByANewerReloadIsDropped) {
    openTab();
    const struct {
        const char* name;
        bool firstIsFurtherPage; // else a reload that the second reload overtakes
    } cases[] = {{"a further page, then a reload", true}, {"two reloads", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("posts/getList", Reply::envelope(200, postPage(0, 10)));
        KuvoPlacardViewController* list = openBoard(board("101"));
        ASSERT_TRUE(list);
        const long idle = list->sharedFromThis().use_count();
        const int before = count("posts/getList");
        // The first answer is held until the second has been handled.
        server.script("posts/getList", Reply::envelope(200, postPage(100, 10)).held());
        server.script("posts/getList", Reply::envelope(200, postPage(50, 10)));
        // The first request reaches the server before the second leaves, so each takes its
        // own answer.
        if (c.firstIsFurtherPage)
            ASSERT_TRUE(ui().pullUp(list->table));
        else
            list->obtainPosts(false); // as coming back to the board does
        ASSERT_TRUE(ui().waitFor([&] { return count("posts/getList") == before + 1; }));
        list->obtainPosts(false);
        ASSERT_TRUE(ui().waitFor([&] { return count("posts/getList") == before + 2; }));
        ASSERT_TRUE(ui().waitFor(
            [&] { return !list->postArray.isEmpty() && list->postArray.first().ID == "50"; }));
        ASSERT_EQ(server.heldCount(), 1);
        server.releaseHeld();
        ASSERT_TRUE(ui().waitFor([&] { return list->sharedFromThis().use_count() == idle; }));
        ui().settle();
        ASSERT_EQ(list->postArray.size(), 10);
        EXPECT_EQ(list->postArray.first().ID, "50");
        EXPECT_EQ(list->postArray.last().ID, "59");
        EXPECT_FALSE(list->isReloading());
        EXPECT_FALSE(busy(list));
        ASSERT_TRUE(list->table->loadMoreFooter());
        EXPECT_FALSE(list->table->loadMoreFooter()->isLoading());

        server.script("posts/getList", Reply::envelope(200, postPage(60, 10)));
        ASSERT_TRUE(ui().pullUp(list->table));
        ASSERT_TRUE(waitForPosts(list, before + 3));
        EXPECT_EQ(requestTo("posts/getList").form.value("page"), "1");
        EXPECT_EQ(list->postArray.size(), 20);
        list->navigationController()->pop(false);
        ui().settle();
    }
}

TEST_F(Community, AnEmptyBoardShowsTheNoDataHintAndAFailedFirstPageTheRetry) {
    openTab();
    server.script("posts/getList", Reply::envelope(200, QVariantList{}));
    KuvoPlacardViewController* list = openBoard(board("101"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->hintView()->isVisible());
    EXPECT_FALSE(list->hintView()->retryButton()->isVisible());
    list->navigationController()->pop(false);
    ui().settle();

    server.script("posts/getList", Reply::envelope(500, {}, {{"errors", "版块维护中"}}));
    list = openBoard(board("101"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(toastShown("版块维护中"));
    ASSERT_TRUE(list->hintView()->isVisible());
    ASSERT_TRUE(list->hintView()->retryButton()->isVisible());
    // Every request shows the progress text, the retry's included.
    server.script("posts/getList", Reply::envelope(200, postPage(0, 3)).after(400));
    ASSERT_TRUE(ui().tap(list->hintView()->retryButton()));
    EXPECT_TRUE(busy(list));
    EXPECT_EQ(list->progressHUD()->labelText(), localized("infoWaiting"));
    ASSERT_TRUE(ui().waitFor([&] { return list->table->numberOfRows(0) == 3; }));
    EXPECT_FALSE(list->hintView()->isVisible());

    // An expired login logs in again.
    server.script("posts/getList", Reply::envelope(410));
    ASSERT_TRUE(ui().pullDown(list->table));
    EXPECT_TRUE(waitForScreen<LoginViewController>());
}

// The right button hands the board to the post editor; a post written there shows when the
// list comes back into view, reloaded from its first page; a row hands its post on.
TEST_F(Community, ComingBackFromTheEditorReloadsTheFirstPage) {
    openTab();
    const QVariantMap roads = board("102", "6", 0, "1");
    KuvoPlacardViewController* list = openBoard(roads);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->table->numberOfRows(0), 6);
    const auto editor = stubDestination("createPost");
    ASSERT_TRUE(ui().tap(list->createButton));
    ui().settle();
    ASSERT_TRUE(editor->placard);
    EXPECT_EQ(editor->placard->ID, "102");

    // The post goes in as the editor sends it.
    QNetworkAccessManager nam;
    const QVariantMap made =
        testbed::postForm(nam, server.baseUrl().resolved(QUrl("posts/create")),
                          {{"placard_id", "102"}, {"title", "新帖"}, {"content", "内容"}},
                          profile.value("token").toByteArray());
    ASSERT_EQ(made.value("result_code").toInt(), 200);
    const int before = count("posts/getList");
    list->navigationController()->pop(false);
    ASSERT_TRUE(waitForPosts(list, before + 1));
    EXPECT_EQ(requestTo("posts/getList").form.value("page"), "0");
    ASSERT_EQ(list->table->numberOfRows(0), 7);
    EXPECT_EQ(list->postArray.at(0).title, "新帖");

    const auto detail = stubDestination("post");
    ASSERT_TRUE(ui().tap(list->table->cellForRow({0, 0})));
    ui().settle();
    ASSERT_TRUE(detail->post);
    EXPECT_EQ(detail->post->title, "新帖");
}

// A board's name and topic count as the server sends them, however much they read as markup,
// are shown in its row as they stand: no styling, no picture loaded (a compressed drawing among
// them would inflate to hundreds of megabytes), the memory barely moved.
TEST(CommunityRowTexts, ABoardsNameAndCountThatReadAsMarkupShowAsTheyStand) {
    const kuvotest::HostileTexts hostile;
    const auto fillEach = [](const QStringList& texts) {
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            KuvoPlacard placard;
            placard.setValuesForKeysWithDictionary({{"name", text}, {"count", text}, {"img", ""}});
            PlacardTableViewCell row;
            kuvo::community::fillPlacardCell(&row, placard);
            EXPECT_EQ(kuvotest::labelsHolding(&row, text).size(), 2); // the name and the count
            EXPECT_TRUE(kuvotest::everyLabelShowsLiterally(&row, text));
        }
    };
    fillEach({QStringLiteral("三里屯 Sanlitun")}); // what any text costs: fonts, first layouts
    kuvotest::PeakMemory peak;
    fillEach(hostile.texts());
    const qint64 grown = peak.grown();
    EXPECT_LT(grown, kuvotest::kShowingTextsBound) << grown / (1 << 20) << " MB more";
}
