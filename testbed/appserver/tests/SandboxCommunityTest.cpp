/*
 * Sends real HTTP requests to the sandbox's board, post and comment endpoints and checks the
 * answers and the pictures they point to. A test usually asks for the boards, passes a board's
 * "id" to the page and create helpers, then loads the "img" addresses that come back. The setup
 * has to start the server and sign in first, since the helpers need its address and the token.
 * gtest builds a new fixture for each test, but within one test the order of calls matters:
 * listing a board's first page changes its unread count.
 */
#include "Sandbox.h"
#include "SandboxForms.h"

#include <QBuffer>
#include <QHttpMultiPart>
#include <QImage>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using testbed::FakeAppServer;
using testbed::Sandbox;

namespace {

using Fields = QList<QPair<QString, QString>>;

// The community endpoints of the sandbox, reached over loopback as the client reaches them.
class SandboxCommunity : public testing::Test {
protected:
    // A failed start ends the test before its body runs. The sign-in is a direct call on the
    // sandbox, not a request.
    void SetUp() override {
        ASSERT_TRUE(server.start());
        demoToken = sandbox.signIn(Sandbox::DemoPhone).value("token").toByteArray();
    }

    QVariantMap post(const QString& path, const Fields& fields, const QByteArray& token) {
        return testbed::postForm(nam, server.baseUrl().resolved(QUrl(path)), fields, token);
    }
    QVariantMap post(const QString& path, const Fields& fields = {}) {
        return post(path, fields, demoToken);
    }
    // A newly registered account's token.
    QByteArray newcomer(const QString& phone) {
        // The empty third argument selects the overload with a token and passes a null one, so no
        // "TOKEN" header is sent. The call returns only after the answer, so the passcode is asked
        // for before it is looked up below.
        post("passcode/send", {{"phone_number", phone}}, {});
        return post("user/register",
                    {{"phone_number", phone},
                     {"password", "p"},
                     {"passcode", sandbox.passcodeFor(phone)}},
                    {})
            .value("info")
            .toMap()
            .value("token")
            .toByteArray();
    }
    QVariantList boards(const QByteArray& token) {
        return post("placard/getList", {}, token).value("info").toMap().value("placards").toList();
    }
    // The first board of that name, or an empty map, whose "id" then reads as an empty string.
    QVariantMap board(const QVariantList& boards, const QString& name) {
        for (const QVariant& b : boards)
            if (b.toMap().value("name").toString() == name)
                return b.toMap();
        return {};
    }
    // Pages count from 0. An empty token here means the demo account, whereas a null one given to
    // post means no token at all. Asking for page 0 also marks the board as read for the token's
    // user.
    QVariantList page(const QString& placard, int page, const QByteArray& token = {}) {
        return post("posts/getList",
                    {{"placard_id", placard}, {"page", QString::number(page)}, {"per_page", "10"}},
                    token.isEmpty() ? demoToken : token)
            .value("info")
            .toList();
    }
    // The image is null when the request fails, takes over 10 s or brings bytes that Qt can't
    // decode, so one isNull check covers all three. The format is found from the bytes, not from
    // the address's ending.
    QImage served(const QString& address) {
        QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(address)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        QImage image;
        image.loadFromData(reply->readAll());
        reply->deleteLater();
        return image;
    }
    // "posts/create" as a multipart form, with a PNG of that size when it is not empty.
    QVariantMap create(const Fields& fields, QSize photo = {}) {
        // Built without a parent, because the reply that will own it does not exist yet.
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto& [key, value] : fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(key));
            part.setBody(value.toUtf8());
            multi->append(part);
        }
        // The default QSize is -1 by -1, which counts as empty, so leaving the argument out sends
        // no "img" part.
        if (!photo.isEmpty()) {
            QImage image(photo, QImage::Format_RGB32);
            image.fill(Qt::magenta);
            QHttpPart file;
            file.setHeader(QNetworkRequest::ContentTypeHeader, "image/png");
            file.setHeader(QNetworkRequest::ContentDispositionHeader,
                           "form-data; name=\"img\"; filename=\"photo\"");
            file.setBody(Sandbox::png(image));
            multi->append(file);
        }
        QNetworkRequest request(server.baseUrl().resolved(QUrl("posts/create")));
        request.setRawHeader("TOKEN", demoToken);
        QNetworkReply* reply = nam.post(request, multi);
        // The form has to outlive the upload. As the reply's child it is freed with it, once
        // answerOf has read the answer.
        multi->setParent(reply);
        return testbed::answerOf(reply);
    }
    // An answer without the field, such as the empty map after a timeout, gives 0 and so matches
    // neither 200 nor 400.
    static int code(const QVariantMap& answer) { return answer.value("result_code").toInt(); }

    // Declared before the sandbox, which is constructed with it: members are destroyed in reverse
    // order, so the server outlasts the sandbox.
    FakeAppServer server;
    Sandbox sandbox{server, [](const QString&) {}};
    QNetworkAccessManager nam;
    QByteArray demoToken;
};

} // namespace

// Four boards, one closed to writing, each with its topic count and icon; the posts beside
// them are the ones on top.
TEST_F(SandboxCommunity, BoardsComeWithCountsIconsAndTheTopPosts) {
    const QVariantMap info = post("placard/getList").value("info").toMap();
    const QVariantList placards = info.value("placards").toList();
    ASSERT_EQ(placards.size(), 4);
    int writeable = 0;
    for (const QVariant& p : placards) {
        const QVariantMap b = p.toMap();
        writeable += b.value("is_writeable") == "1";
        EXPECT_FALSE(served(b.value("img").toString()).isNull())
            << b.value("name").toString().toStdString();
        const int count = b.value("count").toInt();
        EXPECT_GT(count, 0);
        // Every topic the count promises can be listed.
        int listed = 0;
        // Runs one page past the end, so that surplus topics show up too. With a count of 23 it
        // asks for pages 0 to 3, which give 10, 10, 3 and 0.
        for (int n = 0; n * 10 < count + 10; ++n)
            listed += page(b.value("id").toString(), n).size();
        EXPECT_EQ(listed, count);
    }
    EXPECT_EQ(writeable, 3);
    const QVariantList top = info.value("posts").toList();
    ASSERT_EQ(top.size(), 3);
    for (const QVariant& p : top)
        EXPECT_EQ(p.toMap().value("top"), "1");
}

// Unread counts belong to each user: listing a board's first page reads it for that user
// only, and a new post shows as unread to the others.
TEST_F(SandboxCommunity, UnreadCountsArePerUserAndClearedByListingTheBoard) {
    const QVariantMap first = boards(demoToken).value(0).toMap();
    const QString id = first.value("id").toString();
    EXPECT_EQ(first.value("unread_count"), "3");
    const QByteArray other = newcomer("13912340001");
    ASSERT_FALSE(other.isEmpty());
    // The newcomer has listed nothing yet, so the whole board is unread.
    EXPECT_EQ(boards(other).value(0).toMap().value("unread_count"), first.value("count"));

    page(id, 1); // a further page reads nothing
    EXPECT_EQ(boards(demoToken).value(0).toMap().value("unread_count"), "3");
    page(id, 0);
    EXPECT_EQ(boards(demoToken).value(0).toMap().value("unread_count"), "0");
    // Brings the newcomer's count to 0 first, so that the 1 expected below can only be the new
    // post.
    page(id, 0, other);
    ASSERT_EQ(code(create({{"placard_id", id}, {"title", "t"}, {"content", "c"}})), 200);
    EXPECT_EQ(boards(other).value(0).toMap().value("unread_count"), "1");
    // The author's own post counts as unread for the author too, until the board is listed again.
    EXPECT_EQ(boards(demoToken).value(0).toMap().value("unread_count"), "1");
    EXPECT_EQ(boards(demoToken).value(0).toMap().value("count").toInt(),
              first.value("count").toInt() + 1);
}

// The big board pages 10, 10 and 3, newest first, and its pictures are served: ".jpg" and
// ".png" ones, and one ".JPG".
TEST_F(SandboxCommunity, TheBigBoardPagesItsPostsAndServesTheirPictures) {
    const QString id = board(boards(demoToken), QStringLiteral("拼车心得")).value("id").toString();
    QVariantList all;
    for (int n = 0; n < 4; ++n) {
        const QVariantList one = page(id, n);
        // Page 3 lies past the end and answers an empty list, not an error. The parentheses keep
        // the macro from splitting the list at its commas.
        EXPECT_EQ(one.size(), (QList<int>{10, 10, 3, 0}.at(n)));
        all += one;
    }
    ASSERT_EQ(all.size(), 23);
    QSet<QString> endings;
    // Runs over the joined pages, so the order is also checked across page borders: at 10, page
    // 1's first post is compared with page 0's last. Equal times pass.
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QVariantMap p = all.at(i).toMap();
        if (i > 0) { // newest first
            EXPECT_GE(all.at(i - 1).toMap().value("date_recorded").toString(),
                      p.value("date_recorded").toString());
        }
        const QString img = p.value("img").toString();
        if (img.isEmpty())
            continue;
        // Takes what follows the last dot with its case kept, so "JPG" and "jpg" are two entries
        // in the set.
        endings.insert(img.section('.', -1));
        EXPECT_FALSE(served(img).isNull()) << img.toStdString();
    }
    EXPECT_EQ(endings, (QSet<QString>{"jpg", "png", "JPG"}));
    EXPECT_EQ(code(post("posts/getList", {{"placard_id", "nope"}, {"page", "0"}})), 400);
}

// A post comes with its author; its comments page 10 and 4, and a new one is appended and
// counted.
TEST_F(SandboxCommunity, APostHasItsAuthorAndItsCommentsTakeANewOne) {
    // Picks the top post with 14 comments, enough to fill one page of ten and start a second.
    QVariantMap busy;
    for (const QVariant& p : post("placard/getList").value("info").toMap().value("posts").toList())
        if (p.toMap().value("comment_num") == "14")
            busy = p.toMap();
    ASSERT_FALSE(busy.isEmpty());
    const QString id = busy.value("id").toString();
    const QVariantMap got = post("posts/get", {{"id", id}}).value("info").toMap();
    EXPECT_EQ(got.value("posts").toMap().value("title"), busy.value("title"));
    const QVariantMap author = got.value("user").toMap();
    EXPECT_EQ(author.value("nick_name"), busy.value("nick_name"));
    EXPECT_FALSE(served(author.value("avatar_img").toString()).isNull());

    const auto comments = [&](int n) {
        return post("posts_comment/getList",
                    {{"posts_id", id}, {"page", QString::number(n)}, {"per_page", "10"}})
            .value("info")
            .toList();
    };
    EXPECT_EQ(comments(0).size(), 10);
    EXPECT_EQ(comments(1).size(), 4);
    // Only an empty content is refused; two blanks are accepted and kept as they are. The refused
    // one leaves nothing behind, or the second page would hold 6 comments instead of 5.
    EXPECT_EQ(code(post("posts_comment/create", {{"posts_id", id}, {"content", ""}})), 400);
    ASSERT_EQ(code(post("posts_comment/create", {{"posts_id", id}, {"content", "  "}})), 200);
    const QVariantList second = comments(1);
    ASSERT_EQ(second.size(), 5);
    EXPECT_EQ(second.last().toMap().value("content"), "  ");
    EXPECT_EQ(second.last().toMap().value("nick_name"), QStringLiteral("柯沃小助手"));
    // Fetched again, since the map found at the start still holds the old number.
    EXPECT_EQ(post("posts/get", {{"id", id}})
                  .value("info")
                  .toMap()
                  .value("posts")
                  .toMap()
                  .value("comment_num"),
              "15");
    EXPECT_EQ(code(post("posts/get", {{"id", "1"}})), 400);
}

// Posting: refused with "errors" on the board closed to writing; on another, the photo is
// kept and served back, and the post leads its board's first page.
TEST_F(SandboxCommunity, APostWithAPhotoGoesOnAWriteableBoardOnly) {
    const QVariantList all = boards(demoToken);
    const QString closed = board(all, QStringLiteral("官方公告")).value("id").toString();
    const QString open = board(all, QStringLiteral("路况分享")).value("id").toString();
    const QVariantMap refusal = create({{"placard_id", closed}, {"title", "t"}, {"content", "c"}});
    EXPECT_EQ(code(refusal), 400);
    EXPECT_FALSE(refusal.value("errors").toString().isEmpty());

    // The sides differ, so a picture that was scaled or turned would not match the size below.
    const QVariantMap made =
        create({{"placard_id", open}, {"title", "雨天"}, {"content", "慢行"}}, QSize(39, 84));
    ASSERT_EQ(code(made), 200);
    const QVariantMap newest = page(open, 0).value(0).toMap();
    EXPECT_EQ(newest.value("title"), QStringLiteral("雨天"));
    const QImage photo = served(newest.value("img").toString());
    EXPECT_EQ(photo.size(), QSize(39, 84));
    EXPECT_EQ(photo.pixelColor(1, 1), QColor(Qt::magenta));
    // Without a photo the post has no picture.
    ASSERT_EQ(code(create({{"placard_id", open}, {"title", "a"}, {"content", "b"}})), 200);
    // The post just made now leads the page, ahead of the one with the photo.
    EXPECT_EQ(page(open, 0).value(0).toMap().value("img"), "");
}
