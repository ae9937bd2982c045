/*
 * Drives two screens of the Contacts tab, the blacklist and the friend search, through the real
 * app interface against a scripted server. The fixture signs in, lets the tab's own list load, and
 * hands each test a navigation stack to push a screen onto. A test then sets a reply, acts by tap,
 * key or direct call, waits for the request to be recorded and the overlay to go, and checks
 * sections, results and hint. That order matters: a request is recorded before its reply has been
 * handled, so request counts alone do not prove that the screen has changed. The request log also
 * runs on through a whole test, so counts are totals since launch.
 */
#include "AppFixture.h"
#include "BlackListViewController.h"
#include "FindFriendViewController.h"
#include "KuvoContactsViewController.h"
#include "LoginViewController.h"
#include "Overlays.h"
#include "PersonalDetailViewController.h"
#include "SearchBar.h"

using testbed::Reply;
using testbed::Sandbox;
using namespace platform;

namespace {

// hintShown() recognises a hint by comparing its labels with these two texts, so they must match
// what the screens show character for character.
const QString kNoData = QStringLiteral("sorry，您查看的信息不存在");
const QString kBadNetwork = QStringLiteral("网络无法连接，请检查你的网络");
// The sandbox's users with "小" in their names, but the demo account: 长沙小李, 范小西, 王小明,
// 曾小贤, 顺路小王 and 西溪小陈.
constexpr qsizetype kSmall = 6;

// A contact record as the server sends it. An invalid letter, the default, leaves "first_charter"
// out altogether instead of sending an empty value.
QVariantMap person(const QString& id, const QString& name, const QVariant& letter = {}) {
    QVariantMap record{{"user_id", id}, {"nick_name", name}, {"thumb_avatar_img", ""}};
    if (letter.isValid())
        record.insert("first_charter", letter);
    return record;
}

} // namespace

// The blacklist and the friend search, pushed on the Contacts tab's stack of the logged-in
// demo account as its bar items push them.
class ContactScreens : public AppFixture {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use the stack
    // without checking it again.
    void SetUp() override {
        AppFixture::SetUp();
        stack = launchSignedInOnTab(1, profile);
        ASSERT_TRUE(stack);
        // The tab's own list loads first; a reply scripted later is for these screens.
        ASSERT_TRUE(ui().waitFor([&] {
            // Looks at the path alone. sent() would not do, since for this path it counts
            // blacklist requests and the tab's own request has another type.
            for (const auto& r : server.requests())
                if (r.path == QLatin1String("friend/getList"))
                    return true;
            return false;
        }));
        // The wait above ends once the request is recorded; settling gives its reply time to be
        // handled before a test changes what the server answers.
        ui().settle();
    }

    // Loads a screen from the storyboard and pushes it without animation. ASSERT macros cannot be
    // used in a function that returns a value, so a wrong type or identifier is reported with
    // EXPECT and gives null, which the callers assert on. The raw pointer owns nothing: it is good
    // only while the stack holds the screen.
    template <class Screen> Screen* open(const char* identifier) {
        auto screen = std::dynamic_pointer_cast<Screen>(
            KuvoGlobal::obtainVcFromStoryBoard("Contacts", identifier));
        EXPECT_TRUE(screen) << identifier;
        if (!screen)
            return nullptr;
        stack->push(screen, false);
        ui().settle();
        return screen.get();
    }
    // The requests to a path, oldest first; the blacklist's only with its type.
    QList<testbed::RecordedRequest> sent(const QString& path) const {
        // The tab and the blacklist share "friend/getList". Right after SetUp the server has
        // recorded at least one such request, yet this returns an empty list, so a blacklist's
        // first load counts as 1.
        QList<testbed::RecordedRequest> found;
        for (const auto& r : server.requests())
            if (r.path == path && (path != QLatin1String("friend/getList") ||
                                   r.form.value("type") == QLatin1String("blacklist")))
                found << r;
        return found;
    }
    // n is the total since launch, not an increment. Waiting for at least n and then demanding
    // exactly n makes a duplicate request that has already been recorded fail the check.
    bool waitForSent(const QString& path, qsizetype n) {
        return ui().waitFor([&] { return sent(path).size() >= n; }) && sent(path).size() == n;
    }
    // Also true at once when the overlay has not come up yet, so wait for the request or its
    // result as well when the reply matters.
    bool overlayGone(SuperViewController* screen) {
        return ui().waitFor(
            [&] { return !screen->progressHUD() || !screen->progressHUD()->isVisible(); });
    }
    // The hint's text when it shows, in that container; empty when hidden.
    static QString hintShown(SuperViewController* screen, QWidget* container) {
        // Three outcomes: empty when the hint is hidden or lies in another container, the text
        // when it is one of the two known ones, and "?" for a visible hint with any other wording,
        // so that it cannot pass for a hidden one.
        HintView* hint = screen->hintView();
        if (!hint || !hint->isVisible() || hint->parentWidget() != container)
            return {};
        for (const QLabel* label : hint->findChildren<QLabel*>())
            if (label->text() == kNoData || label->text() == kBadNetwork)
                return label->text();
        return QStringLiteral("?");
    }
    static QStringList names(TableView* table, int section) {
        QStringList shown;
        for (int row = 0; row < table->numberOfRows(section); ++row) {
            table->scrollToRow({section, row});
            auto* cell = dynamic_cast<ContactTableViewCell*>(table->cellForRow({section, row}));
            shown << (cell ? cell->contactName->text() : QStringLiteral("<none>"));
        }
        return shown;
    }
    // Every row in view shows its avatar, not the placeholder (before a screenshot).
    bool avatarsShown(TableView* table) {
        // Copies of a QPixmap share a cache key until one is modified, so a fresh cell's key
        // identifies the placeholder as long as cells share that picture. With no visible rows the
        // check below passes at once; wait for the rows first.
        const qint64 placeholder = ContactTableViewCell().photoImg->pixmap().cacheKey();
        return ui().waitFor([&] {
            for (const IndexPath& row : table->indexPathsForVisibleRows()) {
                auto* cell = dynamic_cast<ContactTableViewCell*>(table->cellForRow(row));
                if (!cell || cell->photoImg->pixmap().cacheKey() == placeholder)
                    return false;
            }
            return true;
        });
    }
    // EXPECT rather than ASSERT lets one run report a missing signature, a wrong one and a wrong
    // token together; the trace names the request they belong to.
    void expectSignedWithToken(const testbed::RecordedRequest& request) {
        SCOPED_TRACE(request.path.toStdString());
        EXPECT_TRUE(request.signPresent);
        EXPECT_TRUE(request.signMatched);
        EXPECT_EQ(request.header("TOKEN"), profile.value("token").toByteArray());
    }

    // The signed-in account's record; its token is what signed requests are compared with.
    QVariantMap profile;
    NavigationController* stack = nullptr;
};

// ---- The blacklist

TEST_F(ContactScreens, TheBlacklistGroupsTheServersLetters) {
    // Scripted before the screen opens, because opening it sends the request. Two contacts share
    // B, so the grouping has something to join.
    server.script("friend/getList", Reply::envelope(200, QVariantList{person("1", "白露", "B"),
                                                                      person("2", "鲍勃", "B"),
                                                                      person("3", "戴维", "D")}));
    auto* list = open<BlackListViewController>("blackList");
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitForSent("friend/getList", 1));
    const auto request = sent("friend/getList").front();
    // Compares the whole form, so an extra field fails as well as a missing one.
    EXPECT_EQ(request.form, (QVariantMap{{"type", "blacklist"}}));
    expectSignedWithToken(request);
    ASSERT_TRUE(overlayGone(list));
    ui().settle();
    EXPECT_EQ(list->sectionArray, (QStringList{"B", "D"}));
    ASSERT_EQ(list->table->numberOfSections(), 2);
    EXPECT_EQ(names(list->table, 0), (QStringList{"白露", "鲍勃"}));
    EXPECT_EQ(names(list->table, 1), QStringList{"戴维"});
    EXPECT_EQ(hintShown(list, list->table), QString());

    // Grey letter bands as tall as their row, and the Contacts tab's index and mapping.
    TableView* table = list->table;
    // The first row starts below its section's 28 high band and is 55 high.
    EXPECT_EQ(table->rectForRow({0, 0}), QRect(0, 28, table->viewport()->width(), 55));
    auto* header = dynamic_cast<ContactSectionHeader*>(table->headerViewForSection(1));
    ASSERT_TRUE(header);
    // The band spans the table's width, under the letter index, as the rows do.
    EXPECT_EQ(header->geometry(), QRect(0, 28 + 2 * 55, table->viewport()->width(), 28));
    // Grabbed from the viewport, not from the header, so the picture includes what is drawn over
    // the band, such as the letter index. With a height of 28, y = 27 is the bottom row of pixels.
    const QImage shown = table->viewport()->grab(header->geometry()).toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() - 1, 27), QColor(246, 246, 246));
    EXPECT_EQ(shown.pixelColor(330, 1), QColor(246, 246, 246));
    EXPECT_EQ(header->letter(), "D");
    const QImage band = header->grab().toImage();
    EXPECT_EQ(band.pixelColor(2, 2), QColor(246, 246, 246));
    // Smoothing blends the edges of a glyph with the ground, so one pixel of the exact letter
    // colour within the letter's area is enough.
    bool lettered = false;
    for (int y = 5; y < 23; ++y)
        for (int x = 20; x < 40; ++x)
            lettered |= band.pixelColor(x, y) == QColor(65, 85, 125);
    EXPECT_TRUE(lettered);
    const QStringList titles = list->sectionIndexTitles(table);
    // The search mark, 全 and the 26 letters make 28.
    ASSERT_EQ(titles.size(), 28);
    EXPECT_EQ(titles.first(), TableView::kIndexSearch);
    // The last argument is the title's place in the index, the result a section of the table. With
    // sections B and D, title B at place 3 gives section 0, and C, which has no section, goes on
    // to D's section 1.
    EXPECT_EQ(list->sectionForSectionIndexTitle(table, "B", 3), 0);
    EXPECT_EQ(list->sectionForSectionIndexTitle(table, "C", 4), 1);
    EXPECT_EQ(list->sectionForSectionIndexTitle(table, "D", 5), 1);
    EXPECT_EQ(list->sectionForSectionIndexTitle(table, "A", 2), 0);
    EXPECT_EQ(list->sectionForSectionIndexTitle(table, "全", 1), 0);

    // A tap does nothing.
    list->table->scrollToRow({0, 0});
    ASSERT_TRUE(ui().tap(list->table->cellForRow({0, 0})));
    ui().settle();
    EXPECT_EQ(stack->topViewController(), list);
}

// Every reply of the list as a table: what stays, which hint shows, what is said. The list
// starts as the sandbox's seeded blacklist.
TEST_F(ContactScreens, BlacklistRepliesAndTheRetry) {
    auto* list = open<BlackListViewController>("blackList");
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitForSent("friend/getList", 1));
    ASSERT_TRUE(overlayGone(list));
    // The overlay's going does not show that the sections are filled, so the baseline is taken
    // only once all three are there.
    ASSERT_TRUE(ui().waitFor([&] { return list->sectionArray.size() == 3; }));
    const QStringList seeded = list->sectionArray;
    EXPECT_EQ(seeded, (QStringList{"D", "H", "V"}));
    EXPECT_TRUE(avatarsShown(list->table));
    ui().settle();
    screenshot("blacklist");

    // An empty toast means that none is checked for, not that none may appear.
    struct Case {
        const char* name;
        Reply reply;
        QString hint;  // the hint over the table afterwards
        QString toast; // what is said
    } cases[] = {
        {"empty", Reply::envelope(200, QVariantList{}), kNoData, {}},
        {"no list", Reply::envelope(200, QVariantMap{{"a", 1}}), kNoData, {}},
        {"no objects", Reply::envelope(200, QVariantList{1, "x"}), kNoData, {}},
        {"refused", Reply::envelope(500, {}, {{"errors", "黑名单出错"}}), kBadNetwork,
         QStringLiteral("黑名单出错")},
        {"network", Reply::reset(), kBadNetwork, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A default reply stays in force until it is replaced, unlike a scripted one, which
        // answers a single request.
        server.setDefault("friend/getList", c.reply);
        const qsizetype before = sent("friend/getList").size();
        list->obtainContacts();
        ASSERT_TRUE(ui().waitFor([&] { return sent("friend/getList").size() > before; }));
        ASSERT_TRUE(overlayGone(list));
        // Any hint ends the wait; comparing afterwards makes a wrong one show up as a text
        // mismatch instead of a timeout.
        ASSERT_TRUE(ui().waitFor([&] { return !hintShown(list, list->table).isEmpty(); }));
        EXPECT_EQ(hintShown(list, list->table), c.hint);
        EXPECT_EQ(list->sectionArray, seeded); // beneath the hint
        if (!c.toast.isEmpty()) {
            EXPECT_TRUE(ui().isShown(c.toast));
        }
        if (c.hint == kBadNetwork) {
            // The retry hides the hint and loads again.
            server.setDefault("friend/getList",
                              Reply::envelope(200, QVariantList{person("9", "艾米", "A")}));
            // Counted after the failed load, so the retry has to account for exactly one more
            // request. Its reply has the single section A, which the seeded list lacks, so seeing
            // A proves that the retry really loaded.
            const qsizetype asked = sent("friend/getList").size();
            ASSERT_TRUE(ui().tap(list->hintView()->retryButton()));
            // Checked without waiting: the hint has to go with the tap, not with the reply.
            EXPECT_EQ(hintShown(list, list->table), QString());
            ASSERT_TRUE(waitForSent("friend/getList", asked + 1));
            ASSERT_TRUE(ui().waitFor([&] { return list->sectionArray == QStringList{"A"}; }));
            // Back to the seeded list for the next case.
            server.setDefault("friend/getList",
                              Reply::envelope(200, QVariantList{person("1", "戴维", "D"),
                                                                person("2", "黄蕾", "H"),
                                                                person("3", "Vivian", "V")}));
            // The next case expects the seeded letters beneath its hint, so D, H and V are brought
            // back; the people behind them need not be the same.
            list->obtainContacts();
            ASSERT_TRUE(ui().waitFor([&] { return list->sectionArray == seeded; }));
        }
        // A list that arrives does not take the hint away: only the retry does.
        list->hiddenNotiView();
        // The hint was hidden just above so that the next case's wait cannot be met by an old one.
        // Here it is put up by hand, to see whether a successful load leaves it alone.
        if (c.hint == kNoData) {
            list->showNotiView(list->table, false, nullptr);
            server.setDefault("friend/getList",
                              Reply::envelope(200, QVariantList{person("1", "戴维", "D"),
                                                                person("2", "黄蕾", "H"),
                                                                person("3", "Vivian", "V")}));
            list->obtainContacts();
            ASSERT_TRUE(overlayGone(list));
            ui().settle();
            EXPECT_EQ(hintShown(list, list->table), kNoData);
            list->hiddenNotiView();
        }
    }

    // An expired login logs in again.
    server.setDefault("friend/getList", Reply::envelope(410, {}, {{"errors", "登录信息失效"}}));
    // Comes last because the login screen then covers the list on the same stack.
    list->obtainContacts();
    ASSERT_TRUE(ui().waitFor(
        [&] { return dynamic_cast<LoginViewController*>(stack->topViewController()) != nullptr; }));
}

// ---- The friend search

TEST_F(ContactScreens, FriendSearchOpensWithTheKeyboardInTheBar) {
    auto* search = open<FindFriendViewController>("findFriend");
    ASSERT_TRUE(search);
    SearchBar* bar = search->searchBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(search->navigationItem().titleView(), bar);
    EXPECT_EQ(bar->size(), QSize(Window::kWidth - 120, 40));
    EXPECT_EQ(bar->barTintColor(), QColor(129, 216, 208));
    EXPECT_EQ(bar->tintColor(), QColor(151, 151, 151));
    // The keyboard is up without a tap on the field.
    EXPECT_TRUE(bar->isEditing());
    EXPECT_TRUE(search->resultArray.isEmpty());
    // Opening the screen sends no search.
    EXPECT_TRUE(server.requests().isEmpty() || sent("user_info/getList").isEmpty());
}

// One letter typed and deleted sends one request; the results for it stay.
TEST_F(ContactScreens, TypingSearchesAndAnEmptyTextSendsNothing) {
    auto* search = open<FindFriendViewController>("findFriend");
    ASSERT_TRUE(search);
    ASSERT_TRUE(ui().type(search->searchBar()->textField(), QStringLiteral("小")));
    ASSERT_TRUE(waitForSent("user_info/getList", 1));
    const auto request = sent("user_info/getList").front();
    EXPECT_EQ(request.form, (QVariantMap{{"key", QStringLiteral("小")}}));
    expectSignedWithToken(request);
    ASSERT_TRUE(ui().waitFor([&] { return search->resultArray.size() == kSmall; }));
    ui().pressKey(Qt::Key_Backspace);
    // Gives a wrongly sent request time to be recorded; without it the count below could pass too
    // early.
    ui().settle();
    EXPECT_EQ(search->searchBar()->text(), QString());
    EXPECT_EQ(sent("user_info/getList").size(), 1);
    EXPECT_EQ(search->resultArray.size(), kSmall);

    // Cancel closes the keyboard and keeps text and results.
    ASSERT_TRUE(ui().type(search->searchBar()->textField(), "vivi"));
    // One result instead of six shows that the list now belongs to "vivi".
    ASSERT_TRUE(ui().waitFor([&] { return search->resultArray.size() == 1; }));
    ASSERT_TRUE(search->searchBar()->showsCancelButton());
    ASSERT_TRUE(ui().tap(search->searchBar()->cancelButton()));
    ui().settle();
    EXPECT_FALSE(search->searchBar()->isEditing());
    // Differs from the Contacts tab, where cancel empties the field and reloads the unfiltered
    // list.
    EXPECT_EQ(search->searchBar()->text(), "vivi");
    EXPECT_EQ(search->resultArray.size(), 1);

    // The search key searches the text again.
    const qsizetype before = sent("user_info/getList").size();
    // Cancel ended the editing, so the field needs the focus back before Return can reach it.
    ASSERT_TRUE(ui().tap(search->searchBar()->textField()));
    ui().pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitForSent("user_info/getList", before + 1));
    EXPECT_EQ(sent("user_info/getList").back().form.value("key"), "vivi");
    EXPECT_FALSE(search->searchBar()->isEditing());
}

// While the field is searching (being edited) its cancel button shows in the bar, before,
// during and after the searches that typing sends.
TEST_F(ContactScreens, TheCancelButtonStaysWhileTheFieldSearches) {
    auto* search = open<FindFriendViewController>("findFriend");
    ASSERT_TRUE(search);
    SearchBar* bar = search->searchBar();
    QWidget* cancel = bar->cancelButton();
    // A Qt widget can count as visible while it lies outside its parent's area, so the button's
    // place within the bar is checked too.
    auto cancelShown = [&] {
        return bar->isEditing() && cancel->isVisible() && bar->rect().contains(cancel->geometry());
    };
    EXPECT_TRUE(cancelShown());
    ASSERT_TRUE(ui().type(bar->textField(), QStringLiteral("小")));
    ASSERT_TRUE(ui().waitFor([&] { return search->resultArray.size() == kSmall; }));
    ASSERT_TRUE(overlayGone(search));
    ui().settle();
    EXPECT_TRUE(cancelShown());
    screenshot("find_friend_searching");

    // The search key ends the search and takes the button away; the field searching again
    // brings it back, and a search from there keeps it.
    ui().pressKey(Qt::Key_Return);
    // One request for the typed letter and one for the search key; the letter typed further down
    // makes the third.
    ASSERT_TRUE(waitForSent("user_info/getList", 2));
    ASSERT_TRUE(ui().waitFor([&] { return overlayGone(search); }));
    ui().settle();
    EXPECT_FALSE(bar->isEditing());
    EXPECT_FALSE(cancel->isVisible());
    ASSERT_TRUE(ui().tap(bar->textField()));
    ui().settle();
    EXPECT_TRUE(cancelShown());
    ASSERT_TRUE(ui().type(bar->textField(), QStringLiteral("李")));
    ASSERT_TRUE(waitForSent("user_info/getList", 3));
    ASSERT_TRUE(ui().waitFor([&] { return overlayGone(search); }));
    ui().settle();
    EXPECT_TRUE(cancelShown());
    screenshot("find_friend_searching_again");
}

// Nobody found: the hint over the earlier results; the next search hides it as it leaves.
TEST_F(ContactScreens, ANewSearchHidesTheNoDataHintFirst) {
    auto* search = open<FindFriendViewController>("findFriend");
    ASSERT_TRUE(search);
    ASSERT_TRUE(ui().type(search->searchBar()->textField(), QStringLiteral("小")));
    ASSERT_TRUE(ui().waitFor([&] { return search->resultArray.size() == kSmall; }));
    ASSERT_TRUE(overlayGone(search));
    EXPECT_TRUE(avatarsShown(search->table));
    ui().settle();
    screenshot("find_friend");

    // Nobody: the sandbox's empty list, "info" of another kind, a list without objects.
    const QString noUser = QStringLiteral("没有这个人");
    // No value leaves the answer to the sandbox, which knows nobody by that name; the other two
    // replace the reply for one request.
    const std::optional<Reply> nobody[] = {std::nullopt,
                                           Reply::envelope(200, QVariantMap{{"a", 1}}),
                                           Reply::envelope(200, QVariantList{1, "x"})};
    for (const auto& reply : nobody) {
        // Removes the previous round's hint, so the wait below has to see a new one.
        search->hiddenNotiView();
        if (reply)
            server.script("user_info/getList", *reply);
        search->findFriend(noUser);
        ASSERT_TRUE(ui().waitFor([&] { return hintShown(search, search->tView) == kNoData; }));
        ASSERT_TRUE(overlayGone(search));
        // The array and the table are checked separately: the earlier six results must be both
        // kept and still listed.
        EXPECT_EQ(search->resultArray.size(), kSmall);
        EXPECT_EQ(search->table->numberOfRows(0), kSmall);
    }

    // The delay leaves a gap between request and reply in which the hint can be seen to be gone
    // already.
    server.script("user_info/getList",
                  Reply::envelope(200, QVariantList{person("20036", "长沙小李")}).after(300));
    search->findFriend("changsha");
    EXPECT_EQ(hintShown(search, search->tView), QString()); // before the reply
    ASSERT_TRUE(ui().waitFor([&] { return search->resultArray.size() == 1; }));
    EXPECT_EQ(search->resultArray.front().nick_name, QVariant(QStringLiteral("长沙小李")));
}

// A refusal and a failure: the network hint, whose retry only hides it; 410 logs in again.
TEST_F(ContactScreens, FriendSearchRefusalsAndTheRetry) {
    auto* search = open<FindFriendViewController>("findFriend");
    ASSERT_TRUE(search);
    // Six results to start from, so the cases can show that a failed search leaves them in place.
    search->findFriend(QStringLiteral("小"));
    ASSERT_TRUE(ui().waitFor([&] { return search->resultArray.size() == kSmall; }));
    struct Case {
        const char* name;
        Reply reply;
        QString toast;
    } cases[] = {
        {"refused", Reply::envelope(500, {}, {{"errors", "搜索出错"}}), QStringLiteral("搜索出错")},
        {"network", Reply::reset(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays in force through the retry, so a retry that searched again would bring the hint
        // back as well as raise the count.
        server.setDefault("user_info/getList", c.reply);
        search->findFriend("x");
        ASSERT_TRUE(ui().waitFor([&] { return hintShown(search, search->tView) == kBadNetwork; }));
        ASSERT_TRUE(overlayGone(search));
        if (!c.toast.isEmpty()) {
            EXPECT_TRUE(ui().isShown(c.toast));
        }
        EXPECT_EQ(search->resultArray.size(), kSmall);
        const qsizetype asked = sent("user_info/getList").size();
        ASSERT_TRUE(ui().tap(search->hintView()->retryButton()));
        // Lets a request that should not be sent show up before the count is compared. The
        // blacklist's retry, by contrast, does load again.
        ui().settle();
        EXPECT_EQ(hintShown(search, search->tView), QString());
        EXPECT_EQ(sent("user_info/getList").size(), asked);
    }
    server.setDefault("user_info/getList", Reply::envelope(410, {}, {{"errors", "登录信息失效"}}));
    search->findFriend("x");
    ASSERT_TRUE(ui().waitFor(
        [&] { return dynamic_cast<LoginViewController*>(stack->topViewController()) != nullptr; }));
}

// A tap opens the user's page with the result's record; a drag of the results closes the
// keyboard.
TEST_F(ContactScreens, AResultOpensThatUsersPage) {
    auto* search = open<FindFriendViewController>("findFriend");
    ASSERT_TRUE(search);
    ASSERT_TRUE(ui().type(search->searchBar()->textField(), QStringLiteral("小")));
    ASSERT_TRUE(ui().waitFor([&] { return search->resultArray.size() == kSmall; }));
    ASSERT_TRUE(overlayGone(search));
    ui().settle();
    // Establishes that the drag, and not something earlier, ends the editing.
    EXPECT_TRUE(search->searchBar()->isEditing());
    ASSERT_TRUE(ui().drag(search->table, 40));
    ui().settle();
    EXPECT_FALSE(search->searchBar()->isEditing());

    // Row 5 is the last of the six results; it is scrolled into view so that it can be tapped.
    search->table->scrollToRow({0, 5});
    ui().settle();
    const QString id = search->resultArray.at(5).user_id.toString();
    // Two empty ids would also compare equal below, so the id must hold something.
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(ui().tap(search->table->cellForRow({0, 5})));
    ASSERT_TRUE(waitForScreen<PersonalDetailViewController>());
    auto* page = shown<PersonalDetailViewController>();
    EXPECT_EQ(page->userInfo.user_id.toString(), id);
    // The page opens with the record from the search and then asks the server for the same user;
    // both must carry the tapped id.
    ASSERT_TRUE(waitForRequest("user_info/get"));
    EXPECT_EQ(requestTo("user_info/get").form.value("id").toString(), id);
}
