// The sandbox's community: boards, their posts and the posts' comments.
//
// Seeds: four boards, the last one the operators' own and not writeable; the first holds 23
// posts, some with pictures (".jpg" and ".png" addresses the sandbox serves, and one ".JPG"
// that the client treats as having none); one post has 14 comments; three posts are on top
// and listed beside the boards. Authors are the home publishers and the accounts.
//
// A board's unread count is per user: the posts that arrived since that user last listed the
// board's first page. The demo account starts with a few unread on two boards.
#include "Sandbox.h"
#include "SandboxReplies.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <algorithm>

namespace testbed {

namespace {

// A board's icon: a rounded square of its colour with the board's first character.
QImage boardIcon(const QString& name, const QColor& colour) {
    // The format has alpha so that the corners outside the rounded square stay see-through. A new
    // QImage holds undefined pixels, so the transparent fill has to come before any painting.
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(0, 0, 96, 96), 18, 18);
    QFont font = painter.font();
    // Pixel size, not point size, ties the letter to the 96-pixel square whatever the screen's
    // resolution. Drawing text also needs a running QGuiApplication, since that supplies the
    // fonts.
    font.setPixelSize(46);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, 96, 96), Qt::AlignCenter, name.left(1));
    return image;
}

// A post's picture: a road into the distance under a sky of the seed's colour, with a car.
QImage roadPicture(int seed) {
    // Both colour tables have five entries and are indexed by seed % 5, so the seed must not be
    // negative. Changing the length of a table means changing that modulus too.
    const QColor skies[] = {QColor(150, 200, 235), QColor(250, 205, 150), QColor(190, 170, 230),
                            QColor(160, 220, 200), QColor(240, 180, 180)};
    const QColor cars[] = {QColor(220, 60, 60), QColor(40, 120, 200), QColor(250, 190, 40),
                           QColor(60, 170, 110), QColor(90, 90, 90)};
    const int w = 320, h = 200;
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(skies[seed % 5]);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(110, 170, 90));
    // The ground starts at 55% of the height, y = 110 of 200, and fills the rest. The road's far
    // end uses the same height, so the two meet at the horizon.
    painter.drawRect(QRectF(0, h * 0.55, w, h * 0.45));
    painter.setBrush(QColor(80, 80, 88));
    // The vanishing point moves with seed % 4, from 112 (seed 0) to 208 (seed 3) of the 320
    // pixels; seed 1 gives 144. The near edge of the road stays at 48 to 272.
    const qreal vanish = w * (0.35 + 0.1 * (seed % 4));
    painter.drawPolygon(QPolygonF{QPointF(vanish - 6, h * 0.55), QPointF(vanish + 6, h * 0.55),
                                  QPointF(w * 0.85, h), QPointF(w * 0.15, h)});
    painter.setPen(QPen(QColor(250, 250, 240), 3, Qt::DashLine));
    painter.drawLine(QPointF(vanish, h * 0.56), QPointF(w * 0.5, h));
    // The dashed pen is for the centre line alone; left in place it would outline the car and its
    // wheels.
    painter.setPen(Qt::NoPen);
    painter.setBrush(cars[seed % 5]);
    const QRectF body(w * 0.42, h * 0.74, w * 0.22, h * 0.1);
    painter.drawRoundedRect(body, 6, 6);
    // The cab starts 14 pixels above the 20-pixel body and is 16 high, so it overlaps the body by
    // 2 pixels and no gap shows between them.
    painter.drawRoundedRect(QRectF(body.left() + body.width() * 0.2,
                                   body.top() - body.height() * 0.7, body.width() * 0.55,
                                   body.height() * 0.8),
                            5, 5);
    painter.setBrush(QColor(30, 30, 30));
    painter.drawEllipse(QPointF(body.left() + body.width() * 0.22, body.bottom()), 6, 6);
    painter.drawEllipse(QPointF(body.right() - body.width() * 0.22, body.bottom()), 6, 6);
    return image;
}

// Writes the image through a buffer that stores straight into the byte array, so the bytes are
// complete when save returns. A format that Qt has no writer for gives an empty array.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// What one board is built from; posts is how many posts to generate, not a limit on later ones.
struct BoardSeed {
    const char* name;
    QColor colour;
    bool writeable;
    int posts;
};

// The order matters. A board's index gives its id (101 onwards), index 0 gets the pictures and the
// listed titles, indexes 0 and 1 start with unread posts, and indexes 0, 1 and 3 supply the posts
// on top. Each of those three needs at least one post.
const BoardSeed kBoardSeeds[] = {
    {"拼车心得", QColor(29, 150, 140), true, 23},
    {"路况分享", QColor(240, 140, 50), true, 6},
    {"失物招领", QColor(90, 120, 200), true, 4},
    {"官方公告", QColor(220, 80, 90), false, 3},
};

// There are 23 titles for the first board's 23 posts, so each is used once; with more posts they
// would start again from the top.
const char* const kPostTitles[] = {
    "第一次拼车的感受", "早高峰怎么约到车", "分享一个顺路的好方法", "车主们都几点出发？",
    "拼车礼仪小贴士",   "周末去郊外有人吗", "长途拼车注意事项",     "夸夸今天的车主",
    "新手乘客求指教",   "雨天出行提醒",     "关于分摊油费",         "回龙观到中关村",
    "下班路上的晚霞",   "车里放什么音乐好", "第一次当车主",         "推荐几条不堵的路",
    "拼车一年的总结",   "孩子上学顺路拼",   "机场拼车经验",         "大家怎么确认上车点",
    "今天遇到的暖心事", "通勤省下的时间",   "欢迎新朋友",
};
const char* const kPostTexts[] = {
    "提前五分钟到约定地点，车主和乘客都轻松。",
    "大家有什么好经验，欢迎在下面分享。",
    "今天路上很顺，一路聊得很开心，推荐大家多试试。",
    "出发前在聊天里确认一下上车点，能省不少时间。",
    "守时、守信、互相体谅，拼车就会越来越顺。",
};
const char* const kReplies[] = {"说得对！", "学到了，谢谢分享。", "我也遇到过类似的情况。",
                                "顶一个",   "下次一起拼车吧",     "很实用的经验"};

} // namespace

// The state behind all the community endpoints. Boards hold only serials and the post itself is
// stored once in posts, so a change such as a new comment count shows in each list that reads it.
struct Sandbox::Community {
    struct Board {
        QVariantMap record; // id, name, img, is_writeable
        QList<int> posts;   // post serials, oldest first
    };
    QList<Board> boards;
    QHash<int, QVariantMap> posts;           // by serial (the post's id)
    QHash<int, QList<QVariantMap>> comments; // post serial to its comments, oldest first
    // (user id, board id) to the newest post serial the user saw when last listing the board.
    QHash<QPair<QString, QString>, int> seen;
    // Serials are shared by all boards and only grow. The unread count relies on this, as it takes
    // a higher serial to mean a later post.
    int nextPostId = 5001;
    int nextCommentId = 70001;
    int nextPicture = 1;

    // Returns null for an unknown id. The pointer leads into the boards list so that callers can
    // append posts, and it holds only until that list itself changes.
    Board* board(const QString& id) {
        for (Board& b : boards)
            if (b.record.value("id").toString() == id)
                return &b;
        return nullptr;
    }
    int unread(const QString& userId, const Board& b) const {
        // A user who has not listed the board has no entry and gets 0, which is below the first
        // serial, 5001, so all the board's posts count as unread.
        const int last = seen.value({userId, b.record.value("id").toString()}, 0);
        int count = 0;
        for (int serial : b.posts)
            count += serial > last;
        return count;
    }
};

void Sandbox::addCommunityEndpoints() {
    m_community = std::make_shared<Community>();
    Community& community = *m_community;
    // Pictures are served at paths; replies carry whole addresses on the server's own.
    const auto address = [this](const QString& path) {
        // An empty path stays empty; otherwise a post without a picture would carry the bare
        // server address as its picture.
        return path.isEmpty() ? path : m_server.baseUrl().toString() + path;
    };
    const auto serve = [this](const QString& path, const QByteArray& bytes, const char* type) {
        // The handler keeps its own copy of the bytes but only the pointer to the type, so type
        // must outlive the handler, as a string literal does.
        m_server.setHandler(
            path, [bytes, type](const RecordedRequest&) { return Reply::json(bytes, 200, type); });
    };

    // Authors: the home publishers, and the demo account.
    struct Author {
        QString id, name, avatar;
    };
    // Publishers are taken once per id, and the first route with an id gives the name and
    // portrait. Routes without an id are passed over.
    QList<Author> authors;
    QSet<QString> known;
    for (const QVariantMap& route : std::as_const(m_routes)) {
        const QString id = route.value("publisher_id").toString();
        if (id.isEmpty() || known.contains(id))
            continue;
        known.insert(id);
        authors.append(
            {id, route.value("nick_name").toString(), route.value("thumb_avatar_img").toString()});
    }
    const Account& demo = m_accounts[QLatin1String(DemoPhone)];
    const QString demoId = userId(demo);
    // The demo account becomes an author only when no route names a publisher. The list must not
    // be empty, because authors are picked below by a remainder of its size.
    if (authors.isEmpty())
        authors.append({demoId, demo.profile.value("nick_name").toString(), QString()});

    // One moment is used for all seeded dates, so the gaps between posts and comments come out
    // exact.
    const QDateTime now = QDateTime::currentDateTime();
    for (qsizetype b = 0; b < qsizetype(std::size(kBoardSeeds)); ++b) {
        const BoardSeed& seed = kBoardSeeds[b];
        const QString id = QString::number(101 + b);
        const QString icon = QStringLiteral("placard/%1.png").arg(id);
        serve(icon, png(boardIcon(QString::fromUtf8(seed.name), seed.colour)), "image/png");
        Community::Board board;
        // The icon is stored as a relative path and gets the server's address in each reply. The
        // flag is the string "1" or "0", and "posts/create" compares it as such.
        board.record = {{"id", id},
                        {"name", QString::fromUtf8(seed.name)},
                        {"img", icon},
                        {"is_writeable", seed.writeable ? "1" : "0"}};
        for (int p = 0; p < seed.posts; ++p) {
            const int serial = community.nextPostId++;
            // Steps seven places through the authors from one post to the next, so that neighbours
            // tend to differ. With 10 authors, serial 5001 gives 35007 % 10 = 7 and serial 5002
            // gives 4.
            const Author& author = authors.at((serial * 7) % authors.size());
            // Pictures on some posts of the first board: ".jpg", ".png", and one ".JPG".
            QString img;
            // Picks p = 1, 4, 7 and so on up to 22, eight posts in all. Post 4 gets "JPG", the odd
            // ones "jpg" and the other even ones "png"; serial 5002 thus has "posts_img/5002.jpg".
            if (b == 0 && p % 3 == 1) {
                const char* ending = p == 4 ? "JPG" : (p % 2 ? "jpg" : "png");
                img = QStringLiteral("posts_img/%1.%2").arg(serial).arg(QLatin1String(ending));
                // Anything but "png" is encoded as JPEG, so the upper-case ending still serves
                // real JPEG data with the matching type.
                const bool jpeg = QLatin1String(ending).compare(QLatin1String("png")) != 0;
                serve(img, encoded(roadPicture(p), jpeg ? "JPG" : "PNG"),
                      jpeg ? "image/jpeg" : "image/png");
            }
            const QString title =
                b == 0 ? QString::fromUtf8(kPostTitles[p % std::size(kPostTitles)])
                       : QStringLiteral("%1 · 第%2帖").arg(QString::fromUtf8(seed.name)).arg(p + 1);
            // Dates run an hour apart with the newest last: on the first board post 0 is 23 hours
            // old and post 22 one hour. Each further board is shifted back ten minutes, so that
            // posts of different boards do not share a time.
            community.posts.insert(
                serial,
                {{"id", QString::number(serial)},
                 {"placard_id", id},
                 {"user_id", author.id},
                 {"nick_name", author.name},
                 {"title", title},
                 {"content", QString::fromUtf8(kPostTexts[(p + b) % std::size(kPostTexts)])},
                 {"img", img},
                 {"is_valid", "1"},
                 {"top", "0"},
                 {"comment_num", "0"},
                 {"date_recorded", now.addSecs(-3600 * (seed.posts - p) - 600 * b)
                                       .toString("yyyy-MM-dd HH:mm:ss")}});
            board.posts.append(serial);
        }
        // The demo account has seen all but the newest few of the first two boards.
        const int unseen = b == 0 ? 3 : (b == 1 ? 1 : 0);
        // Marks as seen the post just before the unseen ones. With 23 posts and 3 unseen that is
        // index 19, serial 5020, leaving 5021 to 5023 unread. The size check keeps the index from
        // going below zero.
        if (board.posts.size() > unseen)
            community.seen.insert({demoId, id}, board.posts.at(board.posts.size() - 1 - unseen));
        community.boards.append(board);
    }

    // Comments: the first board's newest post has 14, a few others some.
    const auto addComment = [this](int serial, const QString& userId, const QString& name,
                                   const QString& avatar, const QString& text,
                                   const QDateTime& when) {
        // Reached through m_community rather than the local reference above, because this lambda
        // is copied into the "posts_comment/create" handler and runs long after this function has
        // returned.
        Community& community = *m_community;
        QList<QVariantMap>& list = community.comments[serial];
        list.append({{"id", QString::number(community.nextCommentId++)},
                     {"posts_id", QString::number(serial)},
                     {"user_id", userId},
                     {"nick_name", name},
                     {"avatar_img", avatar},
                     {"content", text},
                     {"date_recorded", when.toString("yyyy-MM-dd HH:mm:ss")}});
        // The count is taken from the list each time, so it cannot drift from the comments. The
        // serial must belong to an existing post, since the lookup would otherwise create an empty
        // one.
        community.posts[serial].insert("comment_num", QString::number(list.size()));
    };
    const QList<int> first = community.boards.at(0).posts;
    const int busiest = first.last();
    // The times run from 50 minutes ago to 11 minutes ago in steps of three minutes, all after the
    // post itself, which is an hour old.
    for (int c = 0; c < 14; ++c) {
        const Author& author = authors.at((c * 5 + 3) % authors.size());
        addComment(busiest, author.id, author.name, author.avatar,
                   QString::fromUtf8(kReplies[c % std::size(kReplies)]),
                   now.addSecs(-3000 + c * 180));
    }
    for (int k = 0; k < 5 && k + 2 < first.size(); ++k) {
        // Takes indexes 21, 18, 15, 12 and 9 of the first board, with 1, 2, 3, 1 and 2 comments.
        // The last step goes 14 back from the end, so the board needs at least 14 posts.
        const int serial = first.at(first.size() - 2 - k * 3);
        for (int c = 0; c <= k % 3; ++c) {
            const Author& author = authors.at((k + c * 11) % authors.size());
            addComment(serial, author.id, author.name, author.avatar,
                       QString::fromUtf8(kReplies[(k + c) % std::size(kReplies)]),
                       now.addSecs(-7200 + c * 300));
        }
    }
    // On top, listed beside the boards: the busiest post and one post of two other boards.
    for (int serial :
         {busiest, community.boards.at(1).posts.last(), community.boards.at(3).posts.last()})
        community.posts[serial].insert("top", "1");

    // A post as the replies give it: pictures at whole addresses.
    const auto shown = [address](QVariantMap post) {
        // The post is passed by value, so the stored one keeps its relative path and the address
        // is not added twice.
        post.insert("img", address(post.value("img").toString()));
        return post;
    };
    const auto pageOf = [](const RecordedRequest& r, qsizetype size, qsizetype& from,
                           qsizetype& to) {
        // Pages count from zero. With 23 entries and 10 per page, page 2 gives 20 to 23, and page
        // 3 gives 23 to 23, an empty page rather than an error. A per_page that is no number reads
        // as 0 and becomes 1.
        const int page = std::max(0, field(r, "page").toInt());
        const int perPage = std::clamp(field(r, "per_page").toInt(), 1, 50);
        from = std::min<qsizetype>(size, qsizetype(page) * perPage);
        to = std::min<qsizetype>(size, from + perPage);
    };

    add(
        "placard/getList",
        [this, shown](const RecordedRequest& r) {
            const QString caller = userId(*accountForToken(r.header("TOKEN")));
            const QString base = m_server.baseUrl().toString();
            QVariantList placards;
            QVariantList top;
            for (const Community::Board& board : std::as_const(m_community->boards)) {
                QVariantMap record = board.record;
                record.insert("img", base + record.value("img").toString());
                record.insert("count", QString::number(board.posts.size()));
                // Only reads the marker: listing the boards leaves the counts as they are, and
                // "posts/getList" is what resets them.
                record.insert("unread_count", QString::number(m_community->unread(caller, board)));
                placards << record;
                // Top posts come board by board and newest first within a board, not sorted by
                // date across boards. The seeds give 5023, 5029, 5036.
                for (auto it = board.posts.crbegin(); it != board.posts.crend(); ++it) {
                    const QVariantMap& post = m_community->posts[*it];
                    if (post.value("top") == QLatin1String("1"))
                        top << shown(post);
                }
            }
            return Reply::envelope(200, QVariantMap{{"placards", placards}, {"posts", top}});
        },
        true);

    add(
        "posts/getList",
        [this, shown, pageOf](const RecordedRequest& r) {
            const QString caller = userId(*accountForToken(r.header("TOKEN")));
            Community::Board* board = m_community->board(field(r, "placard_id"));
            if (!board)
                return refused(400, QStringLiteral("版块不存在"));
            // Newest first.
            QList<int> order(board->posts.crbegin(), board->posts.crend());
            qsizetype from = 0, to = 0;
            pageOf(r, order.size(), from, to);
            // The first page marks the whole board as seen, even when per_page is smaller than the
            // number of unread posts. Later pages leave the marker alone.
            if (from == 0 && !order.isEmpty())
                m_community->seen.insert({caller, board->record.value("id").toString()},
                                         order.first());
            QVariantList info;
            for (qsizetype i = from; i < to; ++i)
                info << shown(m_community->posts.value(order.at(i)));
            return Reply::envelope(200, info);
        },
        true);

    add(
        "posts/get",
        [this, shown](const RecordedRequest& r) {
            // Text that is no number becomes 0, which is no post's serial, so it is refused like
            // any unknown id.
            const int serial = field(r, "id").toInt();
            if (!m_community->posts.contains(serial))
                return refused(400, QStringLiteral("帖子不存在"));
            const QVariantMap post = m_community->posts.value(serial);
            return Reply::envelope(
                200, QVariantMap{{"posts", shown(post)},
                                 {"user", publicUser(post.value("user_id").toString())}});
        },
        true);

    add(
        "posts_comment/getList",
        [this, pageOf](const RecordedRequest& r) {
            const int serial = field(r, "posts_id").toInt();
            if (!m_community->posts.contains(serial))
                return refused(400, QStringLiteral("帖子不存在"));
            // Comments keep their stored order, so page 0 holds the oldest, unlike the posts,
            // which come newest first. A post without comments gives an empty list, not a refusal.
            const QList<QVariantMap> all = m_community->comments.value(serial);
            qsizetype from = 0, to = 0;
            pageOf(r, all.size(), from, to);
            const QString base = m_server.baseUrl().toString();
            QVariantList info;
            for (qsizetype i = from; i < to; ++i) {
                QVariantMap comment = all.at(i);
                // A portrait may be a path on this server or already a whole address; only a path
                // gets the base in front, and an empty one stays empty.
                const QString avatar = comment.value("avatar_img").toString();
                if (!avatar.isEmpty() && !avatar.startsWith(QLatin1String("http")))
                    comment.insert("avatar_img", base + avatar);
                info << comment;
            }
            return Reply::envelope(200, info);
        },
        true);

    add(
        "posts_comment/create",
        [this, addComment](const RecordedRequest& r) {
            const Account& caller = *accountForToken(r.header("TOKEN"));
            const int serial = field(r, "posts_id").toInt();
            if (!m_community->posts.contains(serial))
                return refused(400, QStringLiteral("帖子不存在"));
            const QString content = field(r, "content");
            if (content.isEmpty())
                return refused(400, QStringLiteral("回复内容不可以为空"));
            // Goes through the same helper as the seeds, so the post's comment_num rises too. The
            // helper appends, which is why the last entry is the one to reply with.
            addComment(serial, userId(caller), caller.profile.value("nick_name").toString(),
                       caller.profile.value("avatar_img").toString(), content,
                       QDateTime::currentDateTime());
            return Reply::envelope(200, m_community->comments.value(serial).last());
        },
        true);

    add(
        "posts/create",
        [this, shown, serve](const RecordedRequest& r) {
            const Account& caller = *accountForToken(r.header("TOKEN"));
            Community::Board* board = m_community->board(field(r, "placard_id"));
            if (!board)
                return refused(400, QStringLiteral("版块不存在"));
            // Checked here as well as reported in the board list, so the operators' board refuses
            // posts whatever the client shows.
            if (board->record.value("is_writeable") != QLatin1String("1"))
                return refused(400, QStringLiteral("该版块不能发帖"));
            const QString title = field(r, "title");
            const QString content = field(r, "content");
            if (title.isEmpty() || content.isEmpty())
                return refused(400, QStringLiteral("标题和内容不可以为空"));
            // The photo, when it is a picture, is kept and served back as PNG.
            QString img;
            // Runs after all the refusals, so a refused post leaves no picture behind. Parts of
            // another field or that do not decode are skipped, and the post is still made without
            // a picture. If several decode, the last one is the post's.
            for (const FilePart& part : r.files) {
                QImage image;
                if (part.field != QLatin1String("img") || !image.loadFromData(part.data))
                    continue;
                // The "new_" prefix and a counter of its own keep these paths apart from the
                // seeded ones, which are named by serial.
                img = QStringLiteral("posts_img/new_%1.png").arg(m_community->nextPicture++);
                serve(img, png(image), "image/png");
            }
            const int serial = m_community->nextPostId++;
            const QVariantMap post{
                {"id", QString::number(serial)},
                {"placard_id", board->record.value("id")},
                {"user_id", userId(caller)},
                {"nick_name", caller.profile.value("nick_name")},
                {"title", title},
                {"content", content},
                {"img", img},
                {"is_valid", "1"},
                {"top", "0"},
                {"comment_num", "0"},
                {"date_recorded", QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss")}};
            m_community->posts.insert(serial, post);
            // Appending keeps the serials in rising order, which the newest-first listing depends
            // on. The seen markers are not touched, so the new post is unread for its author too
            // until the board is listed.
            board->posts.append(serial);
            return Reply::envelope(200, shown(post));
        },
        true);
}

// The public face of a user (a post's author): id, name and portrait at a whole address.
QVariantMap Sandbox::publicUser(const QString& id) const {
    QVariantMap user;
    // Accounts are searched first and routes only if none matched, so a user who is both is shown
    // with the account's data.
    for (const Account& account : std::as_const(m_accounts)) {
        if (userId(account) == id)
            user = {{"nick_name", account.profile.value("nick_name")},
                    {"gender", account.profile.value("gender")},
                    {"avatar_img", account.profile.value("avatar_img")}};
    }
    for (const QVariantMap& route : m_routes) {
        if (!user.isEmpty())
            break;
        if (route.value("publisher_id").toString() == id)
            user = {{"nick_name", route.value("nick_name")},
                    {"gender", route.value("gender")},
                    {"avatar_img", route.value("thumb_avatar_img")}};
    }
    // An unknown id gives an empty map, without even the id, so a caller can tell that nobody was
    // found.
    if (user.isEmpty())
        return user;
    // The id is given under both names, and only now, because the search above uses an empty map
    // to mean not found.
    user.insert("id", id);
    user.insert("user_id", id);
    const QString avatar = user.value("avatar_img").toString();
    if (!avatar.isEmpty() && !avatar.startsWith(QLatin1String("http")))
        user.insert("avatar_img", m_server.baseUrl().toString() + avatar);
    return user;
}

} // namespace testbed
