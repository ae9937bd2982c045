#include "AppFixture.h"
#include "CommunityLinks.h"
#include "CommunityRows.h"
#include "CommunityScreens.h"
#include "Dispatch.h"
#include "ImagePicker.h"
#include "KuvoCreatePostViewController.h"
#include "KuvoPostViewController.h"
#include "Localization.h"
#include "LoginViewController.h"
#include "Overlays.h"
#include "Storyboard.h"

#include <QPainter>
#include <QSemaphore>
#include <QTest>
#include <QThread>

using testbed::Reply;
using testbed::Sandbox;
using namespace platform;

namespace {

QVariantList someComments(int first, int count) {
    QVariantList list;
    for (int i = first; i < first + count; ++i)
        list << QVariantMap{{"id", QString::number(i)},
                            {"nick_name", QStringLiteral("网友%1").arg(i)},
                            {"content", QStringLiteral("第%1条跟帖").arg(i)},
                            {"avatar_img", ""},
                            {"date_recorded", "2026-12-01 08:30:00"}};
    return list;
}

Reply late(Reply reply, int ms) {
    reply.after(ms);
    return reply;
}

// Keeps every worker of the background queue busy until released, so that work posted
// meanwhile waits in its queue.
class HeldBackgroundQueue {
public:
    HeldBackgroundQueue() : count_(QThread::idealThreadCount()) {
        for (int i = 0; i < count_; ++i)
            BackgroundQueue::async([this] { gate_.acquire(); });
    }
    ~HeldBackgroundQueue() { release(); }
    void release() {
        if (!released_)
            gate_.release(count_);
        released_ = true;
    }

private:
    int count_;
    QSemaphore gate_;
    bool released_ = false;
};

} // namespace

// The post page and the post editor, pushed on the Community tab's stack of the logged-in
// demo account; the server's community answers are scripted here.
class CommunityPost : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        stack = launchSignedInOnTab(3, profile);
        ASSERT_TRUE(stack);
        ImagePickerController::setChooser(
            [this](ImagePickerController::SourceType, ImagePickerController::Reply reply) {
                reply(nextPicture);
            });
        BackgroundQueue::setRunsInPlace(false);
    }
    void TearDown() override {
        ImagePickerController::setChooser({});
        BackgroundQueue::waitForDone();
        AppFixture::TearDown();
    }

    static Reply postReply(const QVariantMap& posts, const QVariantMap& user = {}) {
        return Reply::envelope(200, QVariantMap{{"posts", posts}, {"user", user}});
    }
    static Reply refusal(const QString& text) {
        return Reply::envelope(500, {}, {{"errors", text}});
    }

    // Opens a community screen as its opener does: the record handed over, then pushed.
    template <class Screen, class Receiver, class Record>
    Screen* open(const char* identifier, void (Receiver::*hand)(const Record&),
                 const QVariantMap& fields) {
        auto screen = Storyboard::instantiate("Community", identifier);
        auto* receiver = dynamic_cast<Receiver*>(screen.get());
        EXPECT_TRUE(receiver);
        if (!receiver)
            return nullptr;
        Record record;
        record.setValuesForKeysWithDictionary(fields);
        (receiver->*hand)(record);
        stack->push(screen, false);
        ui().settle();
        return dynamic_cast<Screen*>(screen.get());
    }
    KuvoPostViewController* openPost(const QVariantMap& handed) {
        return open<KuvoPostViewController>("post", &PostReceiver::setPost, handed);
    }
    // A post whose server copy says it has comments, with the first page of them.
    KuvoPostViewController* openPostWithComments(int comments, const QString& id = "p1") {
        server.script("posts/get", postReply({{"id", id},
                                              {"title", "周末拼车去怀柔"},
                                              {"content", "有没有一起的？"},
                                              {"nick_name", "老王"},
                                              {"comment_num", QString::number(comments + 1)}}));
        server.script("posts_comment/getList", Reply::envelope(200, someComments(1, comments)));
        KuvoPostViewController* page = openPost({{"id", id}});
        EXPECT_TRUE(page && ui().waitFor([&] { return page->commentArray.size() == comments; }));
        ui().settle();
        return page;
    }
    KuvoCreatePostViewController* openEditor(const QVariantMap& board = {{"id", "b1"}}) {
        return open<KuvoCreatePostViewController>("createPost", &PlacardReceiver::setPlacard,
                                                  board);
    }
    void leave() {
        stack->popToRoot(false);
        ui().settle();
        server.clearRequests();
    }

    int count(const QString& path) const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }
    bool waitForCount(const QString& path, int n) {
        return ui().waitFor([&] { return count(path) >= n; }) && count(path) == n;
    }
    void expectSignedWithToken(const testbed::RecordedRequest& request) {
        SCOPED_TRACE(request.path.toStdString());
        EXPECT_TRUE(request.signPresent);
        EXPECT_TRUE(request.signMatched);
        EXPECT_EQ(request.header("TOKEN"), profile.value("token").toByteArray());
    }
    // What the hint over the container says, with or without its retry; empty when none.
    QString hintIn(SuperViewController* screen, QWidget* container) const {
        HintView* hint = screen->hintView();
        if (!hint || hint->isHidden() || hint->parentWidget() != container)
            return {};
        QStringList texts;
        for (QLabel* label : hint->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
        if (!hint->retryButton()->isHidden())
            texts << "retry";
        return texts.join('|');
    }
    static bool overlayGone(SuperViewController* screen) {
        return !screen->progressHUD() || screen->progressHUD()->isHidden();
    }
    QString floorOf(KuvoPostViewController* page, int row) {
        page->table->scrollToRow({0, row});
        ui().settle();
        auto* cell = dynamic_cast<CommentTableViewCell*>(page->table->cellForRow({0, row}));
        return cell ? cell->floorLabel->text() + "|" + cell->commentLabel->text() : QString();
    }

    QVariantMap profile;
    NavigationController* stack = nullptr;
    std::optional<QImage> nextPicture;
};

const QString kNoInfo = QStringLiteral("sorry，您查看的信息不存在");
const QString kPostBadNetwork = QStringLiteral("网络无法连接，请检查你的网络|retry");

// ---- The post ------------------------------------------------------------------------------

// The post as handed over fills the page: the picture only for an address ending in ".jpg" or
// ".png" as written, the comment table only from one comment on; a refused post request only
// says so.
TEST_F(CommunityPost, ThePostAsHandedOverShowsItsPictureAndCommentsByItsFields) {
    server.setDefault("posts/get", refusal("帖子不存在"));
    struct Case {
        QVariant commentNum;
        QVariant img;
        const char* count;
        bool tableShown;
        int imageHeight;
    };
    const Case cases[] = {
        {"0", "", "跟帖(0)", false, 0},
        {"1", "http://127.0.0.1:9/a.png", "跟帖(1)", true, KuvoPostViewController::kImageHeight},
        {qlonglong(3), "http://127.0.0.1:9/a.jpg", "跟帖(3)", true,
         KuvoPostViewController::kImageHeight},
        {QVariant(), "http://127.0.0.1:9/a.JPG", "跟帖()", false, 0},
        {"-2", "http://127.0.0.1:9/a.png.gif", "跟帖(-2)", false, 0},
        {"12楼", qlonglong(7), "跟帖(12楼)", true, 0},
        {QVariantList{1}, QVariant(), "跟帖()", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        QVariantMap handed{{"id", "p9"}, {"title", "标题"}, {"nick_name", "老王"}, {"img", c.img}};
        if (c.commentNum.isValid())
            handed.insert("comment_num", c.commentNum);
        KuvoPostViewController* page = openPost(handed);
        ASSERT_TRUE(page);
        ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("帖子不存在"); }));
        EXPECT_EQ(page->countLabel->text(), QString::fromUtf8(c.count));
        EXPECT_EQ(!page->table->isHidden(), c.tableShown);
        EXPECT_EQ(page->imageH, c.imageHeight);
        EXPECT_EQ(page->image->height(), c.imageHeight);
        EXPECT_EQ(page->titleLabel->text(), "标题");
        EXPECT_EQ(page->nameLabel->text(), "老王");
        // A refusal of the post asks for no comments and shows no hint.
        EXPECT_EQ(count("posts_comment/getList"), 0);
        EXPECT_EQ(hintIn(page, page->view()), "");
        leave();
    }
}

// The server's copy overwrites the fields it has (the others stay), names the author, and
// brings the first page of comments: ten give a footer whose pull asks for the next page; four
// more end the list. Floors count across pages.
TEST_F(CommunityPost, TheServersCopyThenCommentsPagedWithFloorsAcrossPages) {
    server.script("posts/get", late(postReply({{"id", "p7"},
                                               {"title", "周末拼车去怀柔"},
                                               {"content", "有没有一起的？周六早上八点出发。"},
                                               {"comment_num", "14"},
                                               {"date_recorded", "2026-12-01 08:00:00"}},
                                              {{"avatar_img", ""}, {"nick_name", "王师傅"}}),
                                    300));
    server.script("posts_comment/getList", Reply::envelope(200, someComments(1, 10)));
    KuvoPostViewController* page = openPost(
        {{"id", "p7"}, {"title", "旧标题"}, {"nick_name", "王师傅"}, {"comment_num", "0"}});
    ASSERT_TRUE(page);
    // At once, as handed over.
    EXPECT_EQ(page->titleLabel->text(), "旧标题");
    EXPECT_TRUE(page->table->isHidden());
    EXPECT_FALSE(page->user.has_value());

    ASSERT_TRUE(ui().waitFor([&] { return page->commentArray.size() == 10; }));
    ui().settle();
    EXPECT_EQ(page->titleLabel->text(), "周末拼车去怀柔");
    EXPECT_EQ(page->nameLabel->text(), "王师傅");
    EXPECT_EQ(page->timeLabel->text(), "2026年12月01日 08:00");
    EXPECT_EQ(page->countLabel->text(), "跟帖(14)");
    EXPECT_FALSE(page->table->isHidden());
    ASSERT_TRUE(page->user.has_value());
    EXPECT_EQ(page->user->nick_name.toString(), "王师傅");

    const testbed::RecordedRequest post = requestTo("posts/get");
    EXPECT_EQ(post.form, (QVariantMap{{"id", "p7"}}));
    expectSignedWithToken(post);
    const testbed::RecordedRequest first = requestTo("posts_comment/getList");
    EXPECT_EQ(first.form, (QVariantMap{{"posts_id", "p7"}, {"page", "0"}, {"per_page", "10"}}));
    expectSignedWithToken(first);
    EXPECT_EQ(floorOf(page, 0), "1楼|第1条跟帖");
    ASSERT_TRUE(page->table->loadMoreFooter());

    // What is not a comment is skipped.
    server.script("posts_comment/getList",
                  Reply::envelope(200, someComments(11, 4) << "坏数据" << 7 << QVariantList{}));
    ASSERT_TRUE(ui().pullUp(page->table));
    ASSERT_TRUE(ui().waitFor([&] { return page->commentArray.size() == 14; }));
    ui().settle();
    EXPECT_EQ(requestTo("posts_comment/getList").form.value("page"), "1");
    EXPECT_EQ(floorOf(page, 10), "11楼|第11条跟帖");
    EXPECT_FALSE(page->table->loadMoreFooter());
}

// A further page that does not arrive is asked for again by the next pull; one that comes
// back empty keeps the list and its footer and still moves on.
TEST_F(CommunityPost, AFailedFurtherPageIsAskedAgainAndAnEmptyOneStillMovesOn) {
    KuvoPostViewController* page = openPostWithComments(10);
    ASSERT_TRUE(page && page->table->loadMoreFooter());
    auto pull = [&](const Reply& reply) {
        const int before = count("posts_comment/getList");
        server.script("posts_comment/getList", reply);
        EXPECT_TRUE(ui().pullUp(page->table));
        EXPECT_TRUE(waitForCount("posts_comment/getList", before + 1));
        ui().waitFor(
            [&] { return !page->isReloading() && !page->table->loadMoreFooter()->isLoading(); });
        ui().settle();
        return requestTo("posts_comment/getList").form.value("page").toString();
    };
    // An expired login says nothing here.
    EXPECT_EQ(pull(Reply::envelope(410)), "1");
    EXPECT_EQ(hintIn(page, page->table), "");
    EXPECT_FALSE(ui().isShown("登录信息失效"));
    EXPECT_EQ(stack->topViewController(), page);
    EXPECT_EQ(pull(Reply::envelope(200, QVariantList{})), "1");
    EXPECT_EQ(page->commentArray.size(), 10);
    EXPECT_TRUE(page->table->loadMoreFooter());
    EXPECT_EQ(hintIn(page, page->table), "");
    EXPECT_EQ(pull(refusal("稍后再试")), "2");
    // Refused with comments shown: the toast and the hint over them, the rows kept.
    EXPECT_TRUE(ui().waitFor([&] { return ui().isShown("稍后再试"); }));
    EXPECT_EQ(hintIn(page, page->table), kPostBadNetwork);
    EXPECT_EQ(page->commentArray.size(), 10);
}

// Comment pages go on from the rows shown: a reload of the comments that does not come (the
// hint's retry, refused) leaves them and their pages; a further page that a reload overtakes
// is dropped, whichever answer comes first.
TEST_F(CommunityPost, CommentPagesGoOnFromTheRowsShown) {
    KuvoPostViewController* page = openPostWithComments(10);
    ASSERT_TRUE(page && page->table->loadMoreFooter());
    server.setDefault("posts/get", postReply({{"id", "p1"}, {"comment_num", "40"}}));
    int sent = count("posts_comment/getList");
    const auto pull = [&](const Reply& reply) {
        server.script("posts_comment/getList", reply);
        EXPECT_TRUE(ui().pullUp(page->table));
        EXPECT_TRUE(waitForCount("posts_comment/getList", ++sent));
        ui().waitFor([&] {
            RefreshView* footer = page->table->loadMoreFooter();
            return !footer || !footer->isLoading();
        });
        ui().settle();
        return requestTo("posts_comment/getList").form.value("page").toString();
    };
    EXPECT_EQ(pull(Reply::envelope(200, someComments(11, 10))), "1");
    ASSERT_EQ(page->commentArray.size(), 20);

    server.script("posts_comment/getList", refusal("稍后再试"));
    page->showView();
    ASSERT_TRUE(waitForCount("posts_comment/getList", ++sent));
    ASSERT_TRUE(ui().waitFor([&] { return hintIn(page, page->table) == kPostBadNetwork; }));
    EXPECT_EQ(requestTo("posts_comment/getList").form.value("page"), "0");
    EXPECT_EQ(page->commentArray.size(), 20);
    page->hiddenNotiView();
    EXPECT_EQ(pull(Reply::envelope(200, someComments(21, 10))), "2");
    ASSERT_EQ(page->commentArray.size(), 30);
    EXPECT_EQ(floorOf(page, 20), "21楼|第21条跟帖");
    EXPECT_EQ(floorOf(page, 29), "30楼|第30条跟帖");

    // A pull answered late, overtaken by the reload of the retry.
    const long idle = page->sharedFromThis().use_count();
    server.script("posts_comment/getList", late(Reply::envelope(200, someComments(100, 10)), 1500));
    server.script("posts_comment/getList", Reply::envelope(200, someComments(50, 10)));
    ASSERT_TRUE(ui().pullUp(page->table));
    // The first reaches the server before the second leaves: each takes its own answer.
    ASSERT_TRUE(waitForCount("posts_comment/getList", ++sent));
    page->showView();
    ASSERT_TRUE(waitForCount("posts_comment/getList", ++sent));
    ASSERT_TRUE(ui().waitFor([&] { return page->sharedFromThis().use_count() == idle; }));
    ui().settle();
    ASSERT_EQ(page->commentArray.size(), 10);
    EXPECT_EQ(floorOf(page, 0), "1楼|第50条跟帖");
    EXPECT_EQ(pull(Reply::envelope(200, someComments(60, 4))), "1");
    EXPECT_EQ(page->commentArray.size(), 14);
}

// The first page's outcomes: refusals and failures put the network hint over the table, whose
// retry loads the post and its comments again; a reply without a list, or an empty one with
// no comment shown, the no-data hint; an expired login nothing.
TEST_F(CommunityPost, TheFirstCommentPageAnswersAndTheRetry) {
    server.setDefault("posts/get", postReply({{"id", "p3"}, {"comment_num", "5"}}));
    struct Case {
        const char* name;
        Reply reply;
        const char* toast;
        QString hint;
    };
    const Case cases[] = {
        {"refused", refusal("列表出错"), "列表出错", kPostBadNetwork},
        {"reset", Reply::json("bad gateway", 502, "text/plain"), nullptr, kPostBadNetwork},
        {"not a list", Reply::envelope(200, "none"), nullptr, kNoInfo},
        {"empty", Reply::envelope(200, QVariantList{}), nullptr, kNoInfo},
        {"expired", Reply::envelope(410), nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("posts_comment/getList", c.reply);
        KuvoPostViewController* page = openPost({{"id", "p3"}});
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitForCount("posts_comment/getList", 1));
        ASSERT_TRUE(ui().waitFor([&] { return !page->isReloading(); }));
        if (c.toast) {
            EXPECT_TRUE(ui().waitFor([&] { return ui().isShown(QString::fromUtf8(c.toast)); }));
        }
        EXPECT_TRUE(ui().waitFor([&] { return hintIn(page, page->table) == c.hint; }))
            << hintIn(page, page->table).toStdString();
        ui().settle();
        EXPECT_EQ(hintIn(page, page->table), c.hint);
        EXPECT_EQ(stack->topViewController(), page);
        if (c.hint == kPostBadNetwork) {
            server.setDefault("posts_comment/getList", Reply::envelope(200, someComments(1, 5)));
            ASSERT_TRUE(ui().tap(page->hintView()->retryButton()));
            EXPECT_TRUE(page->hintView()->isHidden());
            ASSERT_TRUE(ui().waitFor([&] { return page->commentArray.size() == 5; }));
            EXPECT_EQ(count("posts/get"), 2);
            EXPECT_EQ(requestTo("posts_comment/getList").form.value("page"), "0");
        }
        server.setDefault("posts_comment/getList", Reply::envelope(404));
        leave();
    }
}

// ---- Commenting ----------------------------------------------------------------------------

// Only the empty text is refused; blanks go. A success empties the field and closes the
// keyboard without reloading the list; an expired login says nothing; a refusal and a
// failure put the network hint over the page.
TEST_F(CommunityPost, ACommentIsSentUnlessEmptyAndEachAnswerTold) {
    KuvoPostViewController* page = openPostWithComments(3, "p5");
    ASSERT_TRUE(page);
    const int lists = count("posts_comment/getList");
    ASSERT_TRUE(ui().tap(page->sendBtn));
    EXPECT_TRUE(ui().isShown("回复内容不可以为空！"));
    EXPECT_EQ(count("posts_comment/create"), 0);

    server.script("posts_comment/create", Reply::envelope(200));
    ASSERT_TRUE(ui().tap(page->commentField));
    ASSERT_TRUE(ui().type(page->commentField, "  "));
    ASSERT_TRUE(ui().tap(page->sendBtn));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("回复成功！"); }));
    const testbed::RecordedRequest sent = requestTo("posts_comment/create");
    EXPECT_EQ(sent.form, (QVariantMap{{"posts_id", "p5"}, {"content", "  "}}));
    expectSignedWithToken(sent);
    EXPECT_EQ(page->commentField->text(), "");
    EXPECT_FALSE(page->commentField->hasFocus());
    EXPECT_EQ(page->commentArray.size(), 3);
    EXPECT_EQ(count("posts_comment/getList"), lists);

    struct Case {
        const char* name;
        Reply reply;
        const char* toast;
        QString hint;
    };
    const Case cases[] = {
        {"expired", Reply::envelope(410), nullptr, ""},
        {"refused", refusal("发言太快"), "发言太快", kPostBadNetwork},
        {"reset", Reply::json("bad gateway", 502, "text/plain"), nullptr, kPostBadNetwork},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->hiddenNotiView();
        server.setDefault("posts_comment/create", c.reply);
        const int before = count("posts_comment/create");
        ASSERT_TRUE(ui().type(page->commentField, "好"));
        ASSERT_TRUE(ui().tap(page->sendBtn));
        ASSERT_TRUE(waitForCount("posts_comment/create", before + 1));
        ASSERT_TRUE(ui().waitFor([&] { return overlayGone(page); }));
        if (c.toast) {
            EXPECT_TRUE(ui().waitFor([&] { return ui().isShown(QString::fromUtf8(c.toast)); }));
        }
        EXPECT_TRUE(ui().waitFor([&] { return hintIn(page, page->view()) == c.hint; }));
        ui().settle();
        EXPECT_EQ(hintIn(page, page->view()), c.hint);
        EXPECT_FALSE(ui().isShown("登录信息失效"));
        EXPECT_EQ(stack->topViewController(), page);
        page->commentField->clear();
    }
}

// Return in the comment field sends as the send control does; once the comment is in, the
// post's count says so, and a post that had none shows its comment table.
TEST_F(CommunityPost, ReturnSendsAndTheCountFollowsWhatWasPosted) {
    const struct {
        const char* count;
        int comments;
        const char* after;
    } cases[] = {{"14", 10, "跟帖(15)"}, {"0", 0, "跟帖(1)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        server.script("posts/get", postReply({{"id", "p8"}, {"comment_num", c.count}}));
        server.script("posts_comment/getList", Reply::envelope(200, someComments(1, c.comments)));
        KuvoPostViewController* page = openPost({{"id", "p8"}});
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitForCount("posts_comment/getList", 1));
        ASSERT_TRUE(ui().waitFor([&] { return page->commentArray.size() == c.comments; }));
        EXPECT_EQ(page->countLabel->text(), QStringLiteral("跟帖(%1)").arg(c.count));

        server.script("posts_comment/create", Reply::envelope(200));
        ASSERT_TRUE(ui().tap(page->commentField));
        ASSERT_TRUE(ui().type(page->commentField, "同去"));
        QTest::keyClick(page->commentField, Qt::Key_Return);
        ASSERT_TRUE(waitForCount("posts_comment/create", 1));
        EXPECT_EQ(requestTo("posts_comment/create").form,
                  (QVariantMap{{"posts_id", "p8"}, {"content", "同去"}}));
        ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("回复成功！"); }));
        EXPECT_EQ(page->countLabel->text(), QString::fromUtf8(c.after));
        EXPECT_FALSE(page->table->isHidden());
        EXPECT_FALSE(page->commentField->hasFocus());
        EXPECT_EQ(page->commentField->text(), "");
        if (c.comments)
            screenshot("community_post_commented");
        leave();
    }
}

// The comment bar sits on the keyboard and goes back to the bottom edge with it, over the
// keyboard's own animation; dragging the comments closes the keyboard.
TEST_F(CommunityPost, TheCommentBarRidesOnTheKeyboard) {
    struct Case {
        int screen, keyboard, top;
    };
    for (const Case& c :
         {Case{568, 216, 308}, Case{568, 0, 524}, Case{844, 291, 509}, Case{844, 0, 800}})
        EXPECT_EQ(KuvoPostViewController::commentBarTop(c.screen, c.keyboard), c.top)
            << c.screen << " " << c.keyboard;

    KuvoPostViewController* page = openPostWithComments(10);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->view()->height(), Window::kHeight);
    EXPECT_EQ(page->commentView->geometry(), QRect(0, 800, 390, 44));
    ASSERT_TRUE(ui().tap(page->replyBtn));
    EXPECT_TRUE(page->commentField->hasFocus());
    EXPECT_EQ(page->commentView->geometry(), QRect(0, 509, 390, 44));
    EXPECT_EQ(page->view()->height() - page->commentView->geometry().bottom() - 1,
              Keyboard::kHeight);
    const Animation::Transition moved = Animation::lastTransition();
    EXPECT_EQ(moved.seconds, Keyboard::kDuration);
    EXPECT_EQ(moved.curve, Animation::Curve::Keyboard);
    screenshot("community_post_commenting");

    ASSERT_TRUE(ui().drag(page->table->viewport(), QPoint(195, 120), QPoint(195, 20)));
    EXPECT_FALSE(page->commentField->hasFocus());
    EXPECT_EQ(page->commentView->geometry(), QRect(0, 800, 390, 44));
}

// ---- A new post ----------------------------------------------------------------------------

// The title is judged first, then the text, then the board; blanks pass. A post without a
// photo has no file part. After a success the publish control is gone for good and the
// editor leaves a second later.
TEST_F(CommunityPost, ANewPostIsCheckedInOrderSentOnceAndLeavesASecondLater) {
    struct Case {
        const char* title;
        const char* content;
        QVariantMap board;
        const char* toast;
    };
    const Case refused[] = {
        {"", "", {{"id", "b1"}}, "标题不可以为空！"},
        {"", "正文", {{"id", "b1"}}, "标题不可以为空！"},
        {"标题", "", {{"id", "b1"}}, "内容不可以为空！"},
        {"标题", "正文", {{"name", "无编号"}}, "发帖失败!"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.toast);
        KuvoCreatePostViewController* editor = openEditor(c.board);
        ASSERT_TRUE(editor);
        if (*c.title) {
            ASSERT_TRUE(ui().type(editor->titleField, QString::fromUtf8(c.title)));
        }
        if (*c.content) {
            ASSERT_TRUE(ui().type(editor->contentText, QString::fromUtf8(c.content)));
        }
        ASSERT_TRUE(ui().tap(editor->publishBtn));
        EXPECT_TRUE(ui().isShown(QString::fromUtf8(c.toast)));
        EXPECT_TRUE(editor->publishBtn->isEnabled());
        ui().settle();
        EXPECT_EQ(count("posts/create"), 0);
        leave();
    }

    KuvoCreatePostViewController* editor = openEditor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(ui().type(editor->titleField, "  "));
    ASSERT_TRUE(ui().type(editor->contentText, " 周六早上八点出发"));
    server.script("posts/create", Reply::envelope(200));
    Timers::setManual(true);
    ASSERT_TRUE(ui().tap(editor->publishBtn));
    EXPECT_FALSE(editor->publishBtn->isEnabled());
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("发帖成功！"); }));
    const testbed::RecordedRequest sent = requestTo("posts/create");
    EXPECT_TRUE(sent.contentType.startsWith("multipart/form-data"));
    EXPECT_EQ(
        sent.form,
        (QVariantMap{{"placard_id", "b1"}, {"title", "  "}, {"content", " 周六早上八点出发"}}));
    EXPECT_TRUE(sent.files.isEmpty());
    expectSignedWithToken(sent);

    // Within the second: no second post.
    EXPECT_FALSE(editor->publishBtn->isEnabled());
    ui().tap(editor->publishBtn);
    editor->publish();
    ui().settle();
    EXPECT_EQ(count("posts/create"), 1);
    Timers::advance(999);
    EXPECT_EQ(stack->topViewController(), editor);
    Timers::advance(1);
    ui().settle();
    EXPECT_NE(stack->topViewController(), editor);
}

// While the post is out a second tap sends nothing; a refusal, a failure and an expired login
// keep the input and let the user send again.
TEST_F(CommunityPost, WhileAPostIsOutNothingMoreIsSentAndAnyAnswerLetsTheUserTryAgain) {
    KuvoCreatePostViewController* editor = openEditor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(ui().type(editor->titleField, "标题"));
    ASSERT_TRUE(ui().type(editor->contentText, "正文"));
    struct Case {
        const char* name;
        Reply reply;
        const char* toast;
    };
    const Case cases[] = {
        {"refused", late(refusal("板块已关闭"), 1000), "板块已关闭"},
        {"failed", late(Reply::json("bad gateway", 502, "text/plain"), 1000), "发帖失败!"},
        {"expired", late(Reply::envelope(410), 1000), nullptr},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setDefault("posts/create", c.reply);
        ASSERT_TRUE(ui().tap(editor->publishBtn));
        EXPECT_FALSE(editor->publishBtn->isEnabled());
        EXPECT_TRUE(ui().isShown(localized("requestWaiting")));
        // Asked again before the event loop turns, so that the answer cannot have come yet.
        editor->publish();
        ui().tap(editor->publishBtn);
        // An expired login goes to the login screen.
        ASSERT_TRUE(ui().waitFor([&] {
            return c.toast
                       ? ui().isShown(QString::fromUtf8(c.toast))
                       : dynamic_cast<LoginViewController*>(stack->topViewController()) != nullptr;
        }));
        ui().settle();
        EXPECT_EQ(count("posts/create"), ++sent);
        EXPECT_TRUE(editor->publishBtn->isEnabled());
        EXPECT_EQ(editor->titleField->text(), "标题");
        EXPECT_EQ(editor->contentText->text(), "正文");
    }
}

// The photo sheet, which ends the typing under it; the album's picture, whatever its size,
// goes up as one PNG part of the screen's size in points.
TEST_F(CommunityPost, AChosenPhotoGoesUpAsOnePngOfTheScreensSize) {
    KuvoCreatePostViewController* editor = openEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->imageBtn->borderColor(), QColor(170, 170, 170));
    EXPECT_EQ(editor->imageBtn->borderWidth(), 0.5);
    EXPECT_EQ(editor->imageBtn->cornerRadius(), 4);
    QImage picture(1600, 900, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    nextPicture = picture;

    // Typing in the title first: the sheet comes up with the keyboard gone.
    ASSERT_TRUE(ui().tap(editor->titleField));
    ASSERT_TRUE(Keyboard::isShown());
    ASSERT_TRUE(ui().tap(editor->imageBtn));
    ASSERT_TRUE(ui().isAlertShown());
    EXPECT_FALSE(Keyboard::isShown());
    EXPECT_FALSE(editor->titleField->hasFocus());
    screenshot("community_new_post_sheet");
    EXPECT_EQ(ui().alertTitle(), localized("addPic"));
    EXPECT_EQ(ui().alertButtons(),
              (QStringList{localized("choosePic"), localized("takePic"), localized("cancel")}));
    ASSERT_TRUE(ui().answerAlert(0));
    ASSERT_TRUE(ui().waitFor([&] { return !editor->image->pixmap().isNull(); }));
    EXPECT_EQ(editor->image->pixmap().size(), QSize(Window::kWidth, Window::kHeight));
    EXPECT_EQ(editor->imageBtn->title(), "");
    ASSERT_TRUE(ui().waitFor([&] { return !editor->isEncoding(); }));
    ASSERT_TRUE(ui().type(editor->titleField, "怀柔的山"));
    ASSERT_TRUE(ui().type(editor->contentText, "上周末拍的"));

    server.script("posts/create", Reply::envelope(200));
    ASSERT_TRUE(ui().tap(editor->publishBtn));
    ASSERT_TRUE(waitForCount("posts/create", 1));
    const testbed::RecordedRequest sent = requestTo("posts/create");
    ASSERT_EQ(sent.files.size(), 1);
    EXPECT_EQ(sent.files.at(0).field, "img");
    EXPECT_EQ(sent.files.at(0).fileName, "photo");
    EXPECT_EQ(sent.files.at(0).mimeType, "image/png");
    const QImage up = QImage::fromData(sent.files.at(0).data, "PNG");
    EXPECT_EQ(up.size(), QSize(Window::kWidth, Window::kHeight));
    EXPECT_EQ(up.pixelColor(200, 400), QColor(200, 40, 40));
    expectSignedWithToken(sent);
}

// A publish while the photo chosen last is still being made into PNG waits for it and sends
// that photo, not the one chosen before.
TEST_F(CommunityPost, PublishingDuringTheEncodingSendsThePhotoChosenLast) {
    KuvoCreatePostViewController* editor = openEditor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(ui().type(editor->titleField, "标题"));
    ASSERT_TRUE(ui().type(editor->contentText, "正文"));
    auto choose = [&](const QColor& colour) {
        QImage picture(300, 300, QImage::Format_RGB32);
        picture.fill(colour);
        nextPicture = picture;
        ASSERT_TRUE(ui().tap(editor->imageBtn));
        ASSERT_TRUE(ui().answerAlert(0));
        ASSERT_TRUE(ui().waitFor([&] {
            return !editor->image->pixmap().isNull() &&
                   editor->image->pixmap().toImage().pixelColor(10, 10) == colour;
        }));
    };
    choose(Qt::red);
    ASSERT_TRUE(ui().waitFor([&] { return !editor->isEncoding(); }));

    server.script("posts/create", Reply::envelope(200));
    {
        HeldBackgroundQueue held;
        choose(Qt::blue);
        ASSERT_TRUE(editor->isEncoding());
        ASSERT_TRUE(ui().tap(editor->publishBtn));
        ui().settle();
        EXPECT_FALSE(editor->publishBtn->isEnabled());
        EXPECT_TRUE(ui().isShown(localized("requestWaiting")));
        held.release();
        ASSERT_TRUE(waitForCount("posts/create", 1));
    }
    const testbed::RecordedRequest sent = requestTo("posts/create");
    ASSERT_EQ(sent.files.size(), 1);
    EXPECT_EQ(QImage::fromData(sent.files.at(0).data, "PNG").pixelColor(10, 10), QColor(Qt::blue));
}

// No camera here: the sheet's second button says so and opens nothing; its last does nothing.
// The placeholder goes with the first character and comes back when the text's start is
// deleted.
TEST_F(CommunityPost, NoCameraTheAlertAndThePlaceholderFollowsTheEdits) {
    KuvoCreatePostViewController* editor = openEditor();
    ASSERT_TRUE(editor);
    for (int index : {1, 2}) {
        ASSERT_TRUE(ui().tap(editor->imageBtn));
        ASSERT_TRUE(ui().answerAlert(index));
        ui().settle();
        EXPECT_FALSE(dynamic_cast<ImagePickerController*>(top()));
        EXPECT_EQ(ui().isAlertShown(), index == 1);
        if (index == 1) {
            EXPECT_EQ(ui().alertTitle(), "");
            EXPECT_EQ(ui().alertMessage(), localized("takePicFaild"));
            ASSERT_TRUE(ui().answerAlert(0));
        }
    }

    // A picked file that is no picture changes nothing.
    nextPicture = QImage();
    ASSERT_TRUE(ui().tap(editor->imageBtn));
    ASSERT_TRUE(ui().answerAlert(0));
    ASSERT_TRUE(ui().waitFor([&] { return !dynamic_cast<ImagePickerController*>(top()); }));
    ui().settle();
    EXPECT_TRUE(editor->image->pixmap().isNull());
    EXPECT_FALSE(editor->isEncoding());
    EXPECT_EQ(editor->imageBtn->title(), "添加图片");

    EXPECT_FALSE(editor->contentLabel->isHidden());
    ASSERT_TRUE(ui().type(editor->contentText, "ab"));
    EXPECT_TRUE(editor->contentLabel->isHidden());
    ui().pressKey(Qt::Key_Backspace);
    EXPECT_TRUE(editor->contentLabel->isHidden());
    ui().pressKey(Qt::Key_Backspace);
    EXPECT_FALSE(editor->contentLabel->isHidden());
    EXPECT_EQ(editor->contentText->text(), "");
}

// ---- Against the sandbox -------------------------------------------------------------------

// From the Community tab as a user goes: the busiest post shows its fourteen comments over two
// pages and takes a new one, which shows as the fifteenth floor when the post is opened again.
TEST_F(CommunityPost, TheSandboxsBusiestPostPagesItsCommentsAndTakesANewOne) {
    auto* tab = shown<KuvoCommunityController>();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(ui().waitFor([&] { return tab->table->numberOfRows(0) == 7; }));
    auto openBusiest = [&] {
        const int row = int(tab->placards.size());
        EXPECT_TRUE(ui().tap(tab->table->cellForRow({0, row})));
        EXPECT_TRUE(waitForScreen<KuvoPostViewController>());
        auto* page = shown<KuvoPostViewController>();
        EXPECT_TRUE(page && ui().waitFor([&] { return page->commentArray.size() == 10; }));
        return page;
    };
    ASSERT_EQ(tab->posts.value(0).comment_num, "14"); // the busiest post is listed first
    KuvoPostViewController* page = openBusiest();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->user.has_value());
    EXPECT_FALSE(page->table->isHidden());
    EXPECT_TRUE(page->table->loadMoreFooter());
    // Let the avatars arrive before the picture is taken.
    ui().waitFor([] { return false; }, 800);
    screenshot("community_post_with_comments");
    ASSERT_TRUE(ui().pullUp(page->table));
    ASSERT_TRUE(ui().waitFor([&] { return page->commentArray.size() == 14; }));
    ui().settle();
    EXPECT_FALSE(page->table->loadMoreFooter());

    ASSERT_TRUE(ui().tap(page->replyBtn));
    ASSERT_TRUE(ui().type(page->commentField, "同去！算我一个"));
    ASSERT_TRUE(ui().tap(page->sendBtn));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("回复成功！"); }));
    EXPECT_EQ(page->commentArray.size(), 14);

    stack->pop(false);
    ASSERT_TRUE(ui().waitFor([&] { return tab->posts.value(0).comment_num == "15"; }));
    ui().settle();
    page = openBusiest();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->countLabel->text(), "跟帖(15)");
    ASSERT_TRUE(ui().pullUp(page->table));
    ASSERT_TRUE(ui().waitFor([&] { return page->commentArray.size() == 15; }));
    EXPECT_EQ(floorOf(page, 14), "15楼|同去！算我一个");
}

// A post with a photo on a writeable board: the board shows it first, with its picture, once
// the editor has gone back a second later.
TEST_F(CommunityPost, APostWithAPhotoGoesOntoAWriteableBoardOfTheSandbox) {
    auto* tab = shown<KuvoCommunityController>();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(ui().waitFor([&] { return tab->table->numberOfRows(0) == 7; }));
    ASSERT_TRUE(tab->placards.value(0).isWriteable());
    ASSERT_TRUE(ui().tap(tab->table->cellForRow({0, 0})));
    ASSERT_TRUE(waitForScreen<KuvoPlacardViewController>());
    auto* list = shown<KuvoPlacardViewController>();
    ASSERT_TRUE(ui().waitFor([&] { return list->table->numberOfRows(0) == 10; }));
    ASSERT_TRUE(ui().tap(list->createButton));
    ASSERT_TRUE(waitForScreen<KuvoCreatePostViewController>());
    auto* editor = shown<KuvoCreatePostViewController>();
    EXPECT_EQ(editor->placard.ID, list->placard.ID);

    QImage picture(1200, 900, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 900);
    sky.setColorAt(0, QColor(120, 190, 235));
    sky.setColorAt(0.6, QColor(230, 240, 250));
    sky.setColorAt(0.61, QColor(90, 150, 90));
    sky.setColorAt(1, QColor(60, 110, 60));
    painter.fillRect(picture.rect(), sky);
    painter.end();
    nextPicture = picture;
    ASSERT_TRUE(ui().tap(editor->imageBtn));
    ASSERT_TRUE(ui().answerAlert(0));
    ASSERT_TRUE(ui().waitFor([&] { return !editor->image->pixmap().isNull(); }));
    ASSERT_TRUE(ui().type(editor->titleField, "怀柔的山"));
    ASSERT_TRUE(ui().type(editor->contentText, "上周末拼车去怀柔拍的，天很蓝。"));
    ASSERT_TRUE(ui().waitFor([&] { return !editor->isEncoding(); }));
    screenshot("community_create_post_with_photo");

    Timers::setManual(true);
    const int lists = count("posts/getList");
    ASSERT_TRUE(ui().tap(editor->publishBtn));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("发帖成功！"); }));
    EXPECT_EQ(requestTo("posts/create").files.size(), 1);
    Timers::advance(1000);
    ASSERT_TRUE(waitForScreen<KuvoPlacardViewController>());
    ASSERT_TRUE(ui().waitFor([&] { return count("posts/getList") > lists; }));
    ASSERT_TRUE(ui().waitFor([&] { return list->postArray.value(0).title == "怀柔的山"; }));
    EXPECT_TRUE(kuvo::community::hasImage(list->postArray.at(0)));
}
