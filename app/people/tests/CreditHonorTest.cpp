#include "AppFixture.h"
#include "ImageLoader.h"
#include "KuvoGlobal.h"
#include "LoginViewController.h"
#include "PersonalCreditController.h"
#include "PersonalHonorController.h"
#include "Storyboard.h"
#include "Window.h"

#include <QSignalSpy>
#include <cmath>

using testbed::Reply;
using testbed::Sandbox;
using namespace platform;

namespace {

const QString kHisId = "20002"; // a home publisher, male
const QString kHerId = "20001"; // a home publisher, female

QString shownText(const QWidget* widget) {
    return platform::testing::Driver::textOf(widget);
}

// n evaluationPage, their messages numbered from `first`.
QVariantList evaluationPage(int n, int first = 0) {
    QVariantList list;
    for (int i = 0; i < n; ++i)
        list << QVariantMap{{"id", QString::number(first + i)},
                            {"content", QStringLiteral("第%1条").arg(first + i)},
                            {"star", "5"}};
    return list;
}

} // namespace

// The credit and honours pages, pushed on a tab's stack of the logged-in demo account.
class UserPages : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        stack = launchSignedInOnTab(2, profile);
        demoId = profile.value("id").toString();
        ASSERT_TRUE(stack);
    }

    // Opens the page as another user's page does (with the user's id and gender) or, with
    // no id, as the Personal tab's "credit" does (no user at all).
    template <class Page>
    Page* open(const char* identifier, const QString& userId = {}, const QString& gender = {}) {
        auto page =
            std::dynamic_pointer_cast<Page>(Storyboard::instantiate("Personal", identifier));
        EXPECT_TRUE(page);
        if (!page)
            return nullptr;
        if (!userId.isEmpty()) {
            KuvoUserModles user;
            user.user_id = userId;
            user.gender = gender;
            page->setUser(user);
        }
        stack->push(page, false);
        ui().settle();
        return page.get();
    }
    int count(const QString& path) const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }
    // Waits for the nth request to the path and its reply's handling (the overlay gone).
    bool answered(SuperViewController* page, const QString& path, int n) {
        return ui().waitFor([&] { return count(path) >= n; }) &&
               ui().waitFor([&] { return !page->progressHUD()->isShowing(); });
    }
    // The credit page's first load: both its requests answered (they share one overlay).
    bool loaded(PersonalCreditController* page) {
        return ui().waitFor([&] {
            return page->commentArray.has_value() && !shownText(page->starLabel).isEmpty() &&
                   !page->progressHUD()->isShowing();
        });
    }
    QVariantMap lastForm(const QString& path) const { return requestTo(path).form; }
    void expectSignedWithToken(const testbed::RecordedRequest& request) {
        SCOPED_TRACE(request.path.toStdString());
        EXPECT_TRUE(request.signPresent);
        EXPECT_TRUE(request.signMatched);
        EXPECT_EQ(request.header("TOKEN"), profile.value("token").toByteArray());
    }
    PersonalCreditCell* creditCell(PersonalCreditController* page, int row) {
        page->tableView->scrollToRow({0, row});
        ui().settle();
        return dynamic_cast<PersonalCreditCell*>(page->tableView->cellForRow({0, row}));
    }

    QVariantMap profile;
    QString demoId;
    NavigationController* stack = nullptr;
};

// ---- Credit

TEST_F(UserPages, OwnCreditPagesOnAndStartsAgainWithTheUserItLearnt) {
    auto* page = open<PersonalCreditController>("personalCredit");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->navigationItem().title, QStringLiteral("我的信用"));
    ASSERT_TRUE(loaded(page));

    // Opened without a user: neither request names one; the reply became the saved user.
    EXPECT_EQ(lastForm("user_info/get"), QVariantMap{});
    EXPECT_EQ(lastForm("comment/getList"), (QVariantMap{{"per_page", "10"}, {"page", "0"}}));
    expectSignedWithToken(requestTo("user_info/get"));
    expectSignedWithToken(requestTo("comment/getList"));
    // The score on the evaluations' scale: the mean of the 23 seeded stars.
    EXPECT_EQ(shownText(page->starLabel), QStringLiteral("我的靠谱评分：79"));
    EXPECT_EQ(page->user.user_id.toString(), demoId);
    EXPECT_TRUE(KuvoUserModles::sharedUseInfo().medalArray.has_value());
    EXPECT_TRUE(KuvoGlobal::readUserInfo().contains("medals"));

    // The demo's 23: a page of ten keeps the footer; the next pages carry the user.
    EXPECT_EQ(page->tableView->numberOfRows(0), 10);
    ASSERT_TRUE(page->tableView->loadMoreFooter());
    QSignalSpy portraits(&ImageLoader::shared(), &ImageLoader::loaded);
    ASSERT_TRUE(creditCell(page, 0));
    ui().waitFor([&] { return portraits.count() >= 3; }, 3000);
    ui().settle();
    screenshot("credit_own");
    ASSERT_TRUE(ui().pullUp(page->tableView));
    ASSERT_TRUE(answered(page, "comment/getList", 2));
    EXPECT_EQ(lastForm("comment/getList"),
              (QVariantMap{{"per_page", "10"}, {"page", "1"}, {"user_id", demoId}}));
    EXPECT_EQ(page->tableView->numberOfRows(0), 20);
    ASSERT_TRUE(page->tableView->loadMoreFooter());
    ASSERT_TRUE(ui().pullUp(page->tableView));
    ASSERT_TRUE(answered(page, "comment/getList", 3));
    EXPECT_EQ(lastForm("comment/getList").value("page"), "2");
    EXPECT_EQ(page->tableView->numberOfRows(0), 23);
    EXPECT_FALSE(page->tableView->loadMoreFooter());

    // A refresh after three pages starts at page 0 and replaces every row.
    page->tableView->scrollToRow({0, 0});
    ui().settle();
    server.script("comment/getList", Reply::envelope(200, evaluationPage(10, 100)));
    ASSERT_TRUE(ui().pullDown(page->tableView));
    ASSERT_TRUE(answered(page, "comment/getList", 4));
    EXPECT_EQ(lastForm("comment/getList").value("page"), "0");
    ASSERT_EQ(page->commentArray->size(), 10);
    EXPECT_EQ(page->commentArray->front().ID, QVariant("100"));
    EXPECT_TRUE(page->tableView->loadMoreFooter());
}

// An own page whose user reply carries no record keeps the saved user: the token stays
// and the page shows the user it had.
TEST_F(UserPages, AnOwnPageAnsweredWithoutARecordKeepsTheSavedUser) {
    for (const QVariant& info : {QVariant(QVariantMap{}), QVariant(QString()), QVariant()}) {
        SCOPED_TRACE(info.typeName() ? info.typeName() : "none");
        server.script("user_info/get", Reply::envelope(200, info));
        const int before = count("user_info/get");
        auto* page = open<PersonalCreditController>("personalCredit");
        ASSERT_TRUE(page);
        ASSERT_TRUE(answered(page, "user_info/get", before + 1));
        ui().settle();
        const QVariantMap saved = KuvoGlobal::readUserInfo();
        EXPECT_EQ(saved.value("token"), profile.value("token"));
        EXPECT_EQ(saved.value("id").toString(), demoId);
        EXPECT_EQ(page->user.user_id.toString(), demoId);
        stack->pop(false);
        ui().settle();
    }
}

// The footer follows the page that came, not the whole list: a further page of none takes
// it away and keeps the rows; a first page of none shows the no-data hint, not offering a
// retry.
TEST_F(UserPages, CreditFooterAndHintFollowEachReply) {
    struct Case {
        const char* name;
        int first;
        int more; // a further page after the first; -1: none asked
        int rows;
        bool footer;
        bool noDataHint;
    } cases[] = {
        {"ten", 10, -1, 10, true, false},          {"seven", 7, -1, 7, false, false},
        {"none", 0, -1, 0, false, true},           {"ten then none", 10, 0, 10, false, false},
        {"ten then ten", 10, 10, 20, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.script("comment/getList", Reply::envelope(200, evaluationPage(c.first)));
        auto* page = open<PersonalCreditController>("personalCredit", kHisId, "male");
        ASSERT_TRUE(loaded(page));
        EXPECT_EQ(page->navigationItem().title, QStringLiteral("他的信用"));
        EXPECT_EQ(lastForm("comment/getList").value("user_id"), kHisId);
        if (c.more >= 0) {
            server.script("comment/getList", Reply::envelope(200, evaluationPage(c.more, 50)));
            ASSERT_TRUE(ui().pullUp(page->tableView));
            ASSERT_TRUE(answered(page, "comment/getList", 2));
            EXPECT_EQ(lastForm("comment/getList").value("page"), "1");
        }
        EXPECT_EQ(page->tableView->numberOfRows(0), c.rows);
        EXPECT_EQ(page->tableView->loadMoreFooter() != nullptr, c.footer);
        EXPECT_EQ(page->hintView()->isVisible(), c.noDataHint);
        if (c.noDataHint) {
            EXPECT_EQ(page->hintView()->parentWidget(), page->tableView);
            EXPECT_TRUE(ui().isShown("sorry，您查看的信息不存在"));
            EXPECT_FALSE(page->hintView()->retryButton()->isVisible());
        }
        stack->pop(false);
        ui().settle();
    }
}

// A further page that does not come is asked for again by the next pull, whatever went
// wrong; every code (410 too) and a failed exchange offer the retry from page 0 over the
// rows shown.
TEST_F(UserPages, AFailedFurtherPageIsAskedAgain) {
    server.script("comment/getList", Reply::envelope(200, evaluationPage(10)));
    auto* page = open<PersonalCreditController>("personalCredit", kHerId, "female");
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(page->navigationItem().title, QStringLiteral("她的信用"));
    int sent = 1;
    struct Case {
        const char* name;
        Reply reply;
        const char* toast;
    } cases[] = {
        {"refused", Reply::envelope(500, {}, {{"errors", "服务繁忙"}}), "服务繁忙"},
        {"expired", Reply::envelope(410, {}, {{"errors", "请重新登录"}}), "请重新登录"},
        {"network", Reply::json("busy", 502, "text/plain"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("comment/getList", c.reply);
        ASSERT_TRUE(ui().pullUp(page->tableView));
        ASSERT_TRUE(answered(page, "comment/getList", ++sent));
        EXPECT_EQ(lastForm("comment/getList").value("page"), "1");
        ASSERT_TRUE(ui().waitFor([&] { return page->hintView()->isVisible(); }));
        if (c.toast) {
            EXPECT_TRUE(ui().isShown(QString::fromUtf8(c.toast)));
        }
        EXPECT_TRUE(ui().isShown("网络无法连接，请检查你的网络"));
        EXPECT_EQ(page->hintView()->parentWidget(), page->view());
        EXPECT_EQ(page->tableView->numberOfRows(0), 10);
        EXPECT_FALSE(page->isReloading());
        page->hiddenNotiView();
    }
    // Still logged in: 410 of this list does not log in again.
    EXPECT_FALSE(shown<LoginViewController>());
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().token, profile.value("token"));

    // The page comes: the next pull asks for page 2.
    server.script("comment/getList", Reply::envelope(200, evaluationPage(10, 10)));
    ASSERT_TRUE(ui().pullUp(page->tableView));
    ASSERT_TRUE(answered(page, "comment/getList", ++sent));
    EXPECT_EQ(lastForm("comment/getList").value("page"), "1");
    EXPECT_EQ(page->tableView->numberOfRows(0), 20);
    server.script("comment/getList", Reply::envelope(500, {}, {{"errors", "服务繁忙"}}));
    ASSERT_TRUE(ui().pullUp(page->tableView));
    ASSERT_TRUE(answered(page, "comment/getList", ++sent));
    EXPECT_EQ(lastForm("comment/getList").value("page"), "2");
    // The hint's retry starts again from page 0.
    ASSERT_TRUE(ui().tap(page->hintView()->retryButton()));
    ASSERT_TRUE(answered(page, "comment/getList", ++sent));
    EXPECT_EQ(lastForm("comment/getList").value("page"), "0");
    EXPECT_FALSE(page->hintView()->isVisible());
}

// Pages go on from the rows shown: a refresh that does not come (refused or failed) leaves
// them and their pages, so the next pull asks for the page after the last that came; a
// further page that a refresh overtakes is dropped, whichever answer comes first.
TEST_F(UserPages, CreditPagesGoOnFromTheRowsShown) {
    server.script("comment/getList", Reply::envelope(200, evaluationPage(10)));
    auto* page = open<PersonalCreditController>("personalCredit", kHerId, "female");
    ASSERT_TRUE(loaded(page));
    int sent = 1;
    server.script("comment/getList", Reply::envelope(200, evaluationPage(10, 10)));
    ASSERT_TRUE(ui().pullUp(page->tableView));
    ASSERT_TRUE(answered(page, "comment/getList", ++sent));
    ASSERT_EQ(page->tableView->numberOfRows(0), 20);

    for (const Reply& failure : {Reply::envelope(500, {}, {{"errors", "服务繁忙"}}),
                                 Reply::json("busy", 502, "text/plain")}) {
        server.script("comment/getList", failure);
        ASSERT_TRUE(ui().pullDown(page->tableView));
        ASSERT_TRUE(answered(page, "comment/getList", ++sent));
        EXPECT_EQ(lastForm("comment/getList").value("page"), "0");
        ASSERT_TRUE(ui().waitFor([&] { return page->hintView()->isVisible(); }));
        EXPECT_EQ(page->tableView->numberOfRows(0), 20);
        EXPECT_EQ(page->page(), 1);
        page->hiddenNotiView();
    }
    server.script("comment/getList", Reply::envelope(200, evaluationPage(10, 20)));
    ASSERT_TRUE(ui().pullUp(page->tableView));
    ASSERT_TRUE(answered(page, "comment/getList", ++sent));
    EXPECT_EQ(lastForm("comment/getList").value("page"), "2");
    ASSERT_EQ(page->tableView->numberOfRows(0), 30);
    for (int row = 0; row < 30; ++row)
        EXPECT_EQ(page->commentArray->at(row).content, QStringLiteral("第%1条").arg(row));

    // A pull answered late, overtaken by the retry's refresh.
    const long idle = page->sharedFromThis().use_count();
    server.script("comment/getList", Reply::envelope(200, evaluationPage(10, 100)).held());
    server.script("comment/getList", Reply::envelope(200, evaluationPage(10, 50)));
    ASSERT_TRUE(ui().pullUp(page->tableView));
    // The first reaches the server before the second leaves: each takes its own answer. The
    // first is answered once the second has been handled.
    ASSERT_TRUE(ui().waitFor([&] { return count("comment/getList") == sent + 1; }));
    page->refreshView();
    ASSERT_TRUE(ui().waitFor([&] { return count("comment/getList") == sent + 2; }));
    sent += 2;
    ASSERT_TRUE(ui().waitFor([&] {
        return page->commentArray && !page->commentArray->isEmpty() &&
               page->commentArray->first().content == QStringLiteral("第50条");
    }));
    ASSERT_EQ(server.heldCount(), 1);
    server.releaseHeld();
    ASSERT_TRUE(ui().waitFor([&] { return page->sharedFromThis().use_count() == idle; }));
    ui().settle();
    ASSERT_EQ(page->tableView->numberOfRows(0), 10);
    EXPECT_EQ(page->commentArray->first().content, QStringLiteral("第50条"));
    EXPECT_FALSE(page->progressHUD()->isShowing());
    server.script("comment/getList", Reply::envelope(200, evaluationPage(10, 60)));
    ASSERT_TRUE(ui().pullUp(page->tableView));
    ASSERT_TRUE(answered(page, "comment/getList", ++sent));
    EXPECT_EQ(lastForm("comment/getList").value("page"), "1");
    EXPECT_EQ(page->tableView->numberOfRows(0), 20);
}

TEST_F(UserPages, CreditRowsTellTheEvaluation) {
    const QString longText = QStringLiteral("一路上聊得很开心，车里很干净，师傅开车很稳，"
                                            "准时到达上车点，下次还约，强烈推荐给大家！");
    server.script(
        "comment/getList",
        Reply::envelope(200, QVariantList{
                                 QVariantMap{{"star", "5"},
                                             {"date_recorded", "2015-03-21 08:30:00"},
                                             {"punctuality", "100"},
                                             {"really", "80"},
                                             {"comfortable", "50"},
                                             {"content", ""}},
                                 QVariantMap{{"star", 4}, {"punctuality", 4}, {"really", "7"}},
                                 QVariantMap{{"content", longText},
                                             {"punctuality", "5"},
                                             {"really", "3"},
                                             {"comfortable", "4.5"}},
                                 "not an evaluation",
                             }));
    auto* page = open<PersonalCreditController>("personalCredit", kHisId, "male");
    ASSERT_TRUE(loaded(page));
    // Another user's page says the same.
    EXPECT_TRUE(shownText(page->starLabel).startsWith(QStringLiteral("我的靠谱评分：")));
    ASSERT_EQ(page->tableView->numberOfRows(0), 3);

    struct Row {
        const char* score;
        const char* time;
        const char* criteria;
        const char* message;
    } rows[] = {
        {"得分：5", "2015年03月21日 08:30的行程", "准时:很赞｜真实:中等｜舒适:一般", "留言：无"},
        {"得分：4", "的行程", "准时:中等｜真实:7｜舒适:", "留言：无"},
        {"得分：", "的行程", "准时:很赞｜真实:一般｜舒适:中等", nullptr},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        PersonalCreditCell* cell = creditCell(page, i);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), "creditCell");
        EXPECT_EQ(shownText(cell->score), QString::fromUtf8(rows[i].score));
        EXPECT_EQ(shownText(cell->time), QString::fromUtf8(rows[i].time));
        EXPECT_EQ(shownText(cell->star), QString::fromUtf8(rows[i].criteria));
        EXPECT_EQ(shownText(cell->content), rows[i].message ? QString::fromUtf8(rows[i].message)
                                                            : QStringLiteral("留言：") + longText);
        // The message shows whole inside its card, also in a row of the least height.
        const QRect message = cell->content->geometry();
        EXPECT_GE(message.height(), cell->content->heightForWidth(message.width()));
        EXPECT_LE(message.y() + message.height(), cell->bgView->height());
        EXPECT_LE(cell->bgView->geometry().bottom(), cell->height());
    }
    // A row without a message is 77 high; one with a message grows with its wrapped lines.
    EXPECT_EQ(page->tableView->rectForRow({0, 0}).height(), 77);
    EXPECT_EQ(page->tableView->rectForRow({0, 1}).height(), 77);
    const qreal h = KuvoGlobal::labelHeight(longText, 15, Window::kWidth - 100);
    EXPECT_GT(h, 30);
    EXPECT_EQ(page->tableView->rectForRow({0, 2}).height(), int(std::floor(h)) - 15 + 92);
    screenshot("credit_other");
}

// The value is read as every screen reads an integer: a text's leading digits, so an
// exponent is not a number of its own ("1e2" is 1, no word).
TEST(CreditWords, ByTheValuesWholePart) {
    struct Case {
        QVariant value;
        const char* word;
    } cases[] = {{"3", "一般"},    {"50", "一般"},   {"4", "中等"},      {"80", "中等"},
                 {"5", "很赞"},    {"100", "很赞"},  {100, "很赞"},      {100.0, "很赞"},
                 {"4.5", "中等"},  {" 80 ", "中等"}, {"7", "7"},         {"", ""},
                 {QVariant(), ""}, {"abc", "abc"},   {"1e300", "1e300"}, {"1e2", "1e2"},
                 {"8e1", "8e1"},   {"5e1", "很赞"}};
    for (const Case& c : cases)
        EXPECT_EQ(PersonalCreditController::stringWithStar(c.value), QString::fromUtf8(c.word))
            << c.value.toString().toStdString();
}

// ---- Honours

TEST(HonorTotals, KilometresWithOneDecimal) {
    struct Case {
        QVariant metres, owners, passengers;
        const char* line;
    } cases[] = {
        {"12345", "3", "7", "共行驶：12.3km｜共载客：3人｜共搭车7次"},
        {12345, 3, 7, "共行驶：12.3km｜共载客：3人｜共搭车7次"},
        {QVariant(), "0", "0", "共行驶：0.0km｜共载客：0人｜共搭车0次"},
        {"many", QVariant(), QVariant(), "共行驶：0.0km｜共载客：0人｜共搭车0次"},
        {"1520000", "38", "12", "共行驶：1520.0km｜共载客：38人｜共搭车12次"},
    };
    for (const Case& c : cases) {
        KuvoUserModles user;
        user.total_mileage = c.metres;
        user.owner_num = c.owners;
        user.passenger_num = c.passengers;
        EXPECT_EQ(PersonalHonorController::totals(user), QString::fromUtf8(c.line));
    }
}

// The demo's own honours: its medals, the detail of the first, praised and unpraised.
TEST_F(UserPages, OwnHonoursAndAMedalPraisedAndTakenBack) {
    QSignalSpy pictures(&ImageLoader::shared(), &ImageLoader::loaded);
    auto* page = open<PersonalHonorController>("personalHonor", demoId);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->navigationItem().title, QStringLiteral("我的荣誉"));
    ASSERT_TRUE(answered(page, "user_info/get", 1));
    EXPECT_EQ(lastForm("user_info/get"), (QVariantMap{{"id", demoId}}));
    EXPECT_EQ(shownText(page->ownerNumLabel),
              QStringLiteral("共行驶：1520.0km｜共载客：38人｜共搭车12次"));
    ASSERT_EQ(page->tableView->numberOfRows(0), 3);
    auto* cell = dynamic_cast<HonorTableViewCell*>(page->tableView->cellForRow({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "honorCell");
    EXPECT_EQ(shownText(cell->titleLabel), QStringLiteral("准时达人"));
    const QString date = page->user.medalArray->front().dateRecorded.toString();
    ASSERT_EQ(date.size(), 17);
    EXPECT_EQ(shownText(cell->timeLabel), QStringLiteral("获得于") + date.left(12));
    EXPECT_TRUE(shownText(cell->timeLabel).endsWith(QStringLiteral("日 ")));
    EXPECT_EQ(page->tableView->rectForRow({0, 1}).height(), 66);
    ui().waitFor([&] { return pictures.count() >= 3; }, 3000);
    ui().settle();
    screenshot("honours_own");

    // The medal's reply waits until the screen is looked at without it.
    server.holdNext("user_medal/get");
    ASSERT_TRUE(ui().tap(cell));
    ASSERT_TRUE(waitForScreen<HonorDetailViewController>());
    auto* detail = shown<HonorDetailViewController>();
    ASSERT_TRUE(ui().waitFor([&] { return server.heldCount() == 1; }));
    // Until the medal's reply the toggle is away; the date is the date alone.
    EXPECT_FALSE(detail->zanBtn->isVisible());
    EXPECT_EQ(shownText(detail->timeLabel), date.left(11));
    EXPECT_EQ(shownText(detail->nameLabel), QStringLiteral("准时达人"));
    server.releaseHeld();
    ASSERT_TRUE(answered(detail, "user_medal/get", 1));
    EXPECT_EQ(lastForm("user_medal/get"), (QVariantMap{{"medal_id", "1"}, {"user_id", demoId}}));
    expectSignedWithToken(requestTo("user_medal/get"));
    EXPECT_TRUE(detail->zanBtn->isVisible());
    EXPECT_FALSE(detail->zanBtn->isSelected());
    EXPECT_TRUE(shownText(detail->descLabel).startsWith(QStringLiteral("       连续")));
    EXPECT_EQ(shownText(detail->countLabel), QStringLiteral("5赞"));
    EXPECT_EQ(detail->tiles.size(), 5);
    EXPECT_EQ(detail->photoViewH, 165);
    EXPECT_EQ(detail->tiles.at(4)->geometry(), QRect(6, 102, 91, 91));
    EXPECT_EQ(detail->viewH, detail->photoView->y() + 165 + 40);
    const QString holding = detail->medal.user_medal_id.toString();
    ASSERT_FALSE(holding.isEmpty());
    // The wall's portraits come from the sandbox.
    QSignalSpy portraits(&ImageLoader::shared(), &ImageLoader::loaded);
    ui().waitFor([&] { return portraits.count() >= 5; }, 3000);
    ui().settle();
    screenshot("medal_detail");

    // Praise: the viewer joins the wall; taking it back leaves one tile fewer.
    ASSERT_TRUE(ui().tap(detail->zanBtn));
    ASSERT_TRUE(answered(detail, "user_medal/get", 2));
    EXPECT_EQ(lastForm("user_medal/praise"), (QVariantMap{{"user_medal_id", holding}}));
    EXPECT_TRUE(detail->zanBtn->isSelected());
    EXPECT_EQ(shownText(detail->countLabel), QStringLiteral("6赞"));
    EXPECT_EQ(detail->tiles.size(), 6);
    ASSERT_TRUE(ui().tap(detail->zanBtn));
    ASSERT_TRUE(answered(detail, "user_medal/get", 3));
    EXPECT_EQ(lastForm("user_medal/cancelPraise"), (QVariantMap{{"user_medal_id", holding}}));
    EXPECT_FALSE(detail->zanBtn->isSelected());
    EXPECT_EQ(detail->tiles.size(), 5);
    EXPECT_EQ(shownText(detail->countLabel), QStringLiteral("5赞"));
}

TEST_F(UserPages, AnotherUsersHonours) {
    auto* page = open<PersonalHonorController>("personalHonor", kHerId, "female");
    ASSERT_TRUE(answered(page, "user_info/get", 1));
    EXPECT_EQ(page->navigationItem().title, QStringLiteral("她的荣誉"));
    EXPECT_EQ(lastForm("user_info/get"), (QVariantMap{{"id", kHerId}}));
    EXPECT_TRUE(
        shownText(page->ownerNumLabel).startsWith(QStringLiteral("共行驶：0.0km｜共载客：")));
    screenshot("honours_other");
}

// The wall's height by its users, the praise's parameters and the medal reply's refusals.
TEST_F(UserPages, MedalWallAndItsRefusals) {
    const QString holding = "h1";
    const auto medalReply = [](int users, const QVariantMap& more = {}) {
        QVariantList list;
        for (int i = 0; i < users; ++i)
            list << QVariantMap{{"user_id", QString::number(i)}};
        QVariantMap info{{"medal_id", "9"}, {"intro", "说明"}, {"users", list}};
        for (auto it = more.begin(); it != more.end(); ++it)
            info.insert(it.key(), it.value());
        return Reply::envelope(200, info);
    };
    server.setDefault(
        "user_info/get",
        Reply::envelope(
            200,
            QVariantMap{{"id", kHisId},
                        {"medals", QVariantList{QVariantMap{{"medal_id", "9"},
                                                            {"name", "短日期"},
                                                            {"dateRecorded", "2015年03月"}}}}}));
    server.script("user_medal/get", medalReply(0));
    auto* page = open<PersonalHonorController>("personalHonor", kHisId, "male");
    ASSERT_TRUE(answered(page, "user_info/get", 1));
    EXPECT_EQ(page->navigationItem().title, QStringLiteral("他的荣誉"));
    ASSERT_EQ(page->tableView->numberOfRows(0), 1);
    // A date shorter than its cut shows as far as it goes.
    auto* cell = dynamic_cast<HonorTableViewCell*>(page->tableView->cellForRow({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(shownText(cell->timeLabel), QStringLiteral("获得于2015年03月"));
    ASSERT_TRUE(ui().tap(cell));
    ASSERT_TRUE(waitForScreen<HonorDetailViewController>());
    auto* detail = shown<HonorDetailViewController>();
    ASSERT_TRUE(answered(detail, "user_medal/get", 1));
    EXPECT_EQ(shownText(detail->timeLabel), QStringLiteral("2015年03月"));
    // No count: no shownText; no users: no wall.
    EXPECT_EQ(shownText(detail->countLabel), QString());
    EXPECT_FALSE(detail->photoView->isVisible());
    EXPECT_EQ(detail->photoViewH, 0);

    int asked = 1;
    for (const auto& [users, height] : std::initializer_list<std::pair<int, int>>{
             {1, 85}, {3, 85}, {4, 165}, {5, 165}, {7, 165}, {0, 0}}) {
        SCOPED_TRACE(users);
        server.script(
            "user_medal/get",
            medalReply(users, {{"count", users}, {"is_praised", users == 4 ? "1" : "0"}}));
        detail->medalGet();
        ASSERT_TRUE(answered(detail, "user_medal/get", ++asked));
        EXPECT_EQ(detail->photoViewH, height);
        EXPECT_EQ(detail->tiles.size(), users);
        EXPECT_EQ(detail->photoView->isVisible(), users > 0);
        EXPECT_EQ(detail->zanBtn->isSelected(), users == 4);
        EXPECT_EQ(shownText(detail->countLabel), QStringLiteral("%1赞").arg(users));
        if (users > 4) {
            EXPECT_EQ(detail->tiles.at(4)->geometry(), QRect(6, 102, 91, 91));
        }
        if (users > 0) {
            EXPECT_EQ(detail->tiles.at(users - 1)->geometry().topLeft(),
                      QPoint(((users - 1) % 4) * 96 + 6, ((users - 1) / 4) * 96 + 6));
        }
    }

    // Without its own id the praise goes with no parameters; a refusal keeps the toggle.
    EXPECT_FALSE(detail->zanBtn->isSelected());
    server.script("user_medal/praise", Reply::envelope(500, {}, {{"error_msg", "已赞过"}}));
    ASSERT_TRUE(ui().tap(detail->zanBtn));
    ASSERT_TRUE(answered(detail, "user_medal/praise", 1));
    EXPECT_EQ(lastForm("user_medal/praise"), QVariantMap{});
    EXPECT_TRUE(ui().isShown("已赞过"));
    EXPECT_FALSE(detail->zanBtn->isSelected());
    EXPECT_EQ(count("user_medal/get"), asked);

    // The medal refused: its message and the no-data hint, whose button asks again.
    server.script("user_medal/get", Reply::envelope(500, {}, {{"error_msg", "勋章不存在"}}));
    detail->medalGet();
    ASSERT_TRUE(answered(detail, "user_medal/get", ++asked));
    EXPECT_TRUE(ui().isShown("勋章不存在"));
    ASSERT_TRUE(detail->hintView()->isVisible());
    EXPECT_TRUE(ui().isShown("sorry，您查看的信息不存在"));
    server.script("user_medal/get", medalReply(2, {{"user_medal_id", holding}}));
    ASSERT_TRUE(ui().tap(detail->hintView()->retryButton()));
    ASSERT_TRUE(answered(detail, "user_medal/get", ++asked));
    EXPECT_FALSE(detail->hintView()->isVisible());
    EXPECT_EQ(detail->tiles.size(), 2);
    // A failed exchange: the network hint.
    server.script("user_medal/get", Reply::json("busy", 502, "text/plain"));
    detail->medalGet();
    ASSERT_TRUE(answered(detail, "user_medal/get", ++asked));
    ASSERT_TRUE(ui().waitFor([&] { return detail->hintView()->isVisible(); }));
    EXPECT_TRUE(ui().isShown("网络无法连接，请检查你的网络"));
    // The praise now names the holding.
    detail->hiddenNotiView();
    ASSERT_TRUE(ui().tap(detail->zanBtn));
    ASSERT_TRUE(answered(detail, "user_medal/praise", 2));
    EXPECT_EQ(lastForm("user_medal/praise"), (QVariantMap{{"user_medal_id", holding}}));
}
