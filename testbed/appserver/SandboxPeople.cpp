// The sandbox's people endpoints: any user's page as the caller sees it ("user_info/get"
// with an id), a route and a user's latest route, photo albums (list, upload, replace,
// delete, and the pictures served back), the latest evaluation and the evaluations page by
// page, names and portraits by id, following, and medals with their praise.
//
// Users are the accounts and the publishers of the seeded home routes. Seeds: the demo
// account complete (avatar, level 12345, three medals, 23 evaluations, both verification
// marks, three photos); the second home publisher with eight photos and an owner route with
// a car brand; the first, a woman with a passenger route and no photos; the first publisher
// of a person row, with no route and no evaluation; and one of neither gender. A medal a
// user holds has an id of its own (`user_medal_id`) and the users who praised it: five for
// the demo's first medal, none for its third.
#include "Sandbox.h"
#include "SandboxReplies.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <algorithm>
#include <iterator>

namespace testbed {

namespace {

// A landscape photo of its own colours: sky, sun and hills.
QImage landscape(int seed, int width, int height) {
    const QColor skies[] = {QColor(143, 211, 204), QColor(246, 200, 140), QColor(160, 190, 235),
                            QColor(236, 170, 190), QColor(190, 220, 160), QColor(120, 150, 200),
                            QColor(250, 220, 170), QColor(180, 200, 210)};
    const QColor hills[] = {QColor(79, 167, 157), QColor(196, 112, 60), QColor(70, 100, 170),
                            QColor(170, 80, 120), QColor(90, 150, 70),  QColor(50, 70, 120),
                            QColor(200, 140, 70), QColor(90, 110, 120)};
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(skies[seed % 8]);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 250, 235));
    const qreal s = width / 390.0;
    painter.drawEllipse(QPointF((80 + 37 * (seed % 7)) * s, 50 * s), 22 * s, 22 * s);
    painter.setBrush(hills[seed % 8]);
    QPolygonF far;
    far << QPointF(0, height * 0.75);
    for (int i = 0; i <= 6; ++i)
        far << QPointF(width * i / 6.0, height * (0.45 + 0.12 * ((i + seed) % 3)));
    far << QPointF(width, height) << QPointF(0, height);
    painter.drawPolygon(far);
    painter.setBrush(hills[seed % 8].darker(130));
    QPolygonF near;
    near << QPointF(0, height * 0.85) << QPointF(width * 0.35, height * 0.7)
         << QPointF(width * 0.7, height * 0.82) << QPointF(width, height * 0.72)
         << QPointF(width, height) << QPointF(0, height);
    painter.drawPolygon(near);
    return image;
}

// A round medal with a star.
QImage medal(int seed) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor colours[] = {QColor(74, 144, 217), QColor(232, 163, 61), QColor(214, 92, 92)};
    painter.setBrush(colours[seed % 3]);
    painter.drawEllipse(QRectF(2, 2, 36, 36));
    painter.setBrush(Qt::white);
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? 6 : 13;
        const double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(20 + r * std::cos(a), 20 + r * std::sin(a));
    }
    painter.drawPolygon(star);
    return image;
}

const char* const kProfessions[] = {"软件工程师", "设计师", "教师", "医生", "销售", ""};
const char* const kCompanies[] = {"柯沃出行", "", "星河科技", "北方医院", "", "城市银行"};
const char* const kHometowns[] = {"北京 海淀区", "浙江 杭州", "", "四川 成都", "湖北 武汉"};
const char* const kFavorites[] = {"骑行 摄影", "", "跑步", "看电影", "旅行 美食"};
const char* const kConstellations[] = {"白羊座", "金牛座", "双子座", "巨蟹座", "狮子座", "处女座",
                                       "天秤座", "天蝎座", "射手座", "摩羯座", "水瓶座", "双鱼座"};
const char* const kEmotions[] = {"单身", "恋爱中", "已婚", ""};
const char* const kComments[] = {"准时到达，车里很干净，下次还约！", "人很好，一路聊得很开心。",
                                 "开车很稳，推荐。", "守时守信，非常靠谱。"};
// The demo account's messages, longer and shorter, some rides without one.
const char* const kDemoComments[] = {
    "准时到达，车里很干净，下次还约！",
    "",
    // One message over two lines (in parentheses, so it reads as meant, not as a lost comma).
    ("人很好，一路聊得很开心，还顺路帮我带了早餐。师傅对路况很熟，避开了高架上的拥堵，"
     "比平时早到了十分钟。"),
    "开车很稳，推荐。",
    "守时守信，非常靠谱。",
    "稍微晚了几分钟，不过提前发消息说了。",
};
// The criteria as the evaluation screen sends them (50, 80, 100) and as older clients did
// (3, 4, 5).
const char* const kCriteria[] = {"100", "80", "5", "50", "4", "100", "3", "80"};
// Ratings of the seeded evaluations of other users: punctuality, really, comfortable.
const char* const kRatings[][3] = {{"100", "100", "100"}, {"100", "80", "100"},
                                   {"80", "100", "80"},   {"100", "100", "80"},
                                   {"50", "80", "100"},   {"80", "80", "100"}};

// A criterion on the scale the evaluation screen sends: the three steps older clients sent
// as 3, 4 and 5 are 50, 80 and 100.
int criterionValue(const QString& text) {
    const int value = text.toInt();
    switch (value) {
    case 3:
        return 50;
    case 4:
        return 80;
    case 5:
        return 100;
    default:
        return value;
    }
}

// The overall score of an evaluation, as the evaluation screen computes it: the mean of the
// three criteria, the fraction dropped.
QString evaluationStar(const QString& punctuality, const QString& really,
                       const QString& comfortable) {
    return QString::number(
        (criterionValue(punctuality) + criterionValue(really) + criterionValue(comfortable)) / 3);
}

// The medals there are: id, name, picture, what earns it.
struct MedalKind {
    const char* id;
    const char* name;
    const char* intro;
};
const MedalKind kMedals[] = {
    {"1", "准时达人", "连续二十次行程准时到达上车点，从不让同行的人久等。"},
    {"2", "环保先锋", "累计拼车出行超过一千公里，少开了一辆车，也少排了一路的尾气。"},
    {"3", "爱心车主", "为同路的人免费捎过一程。"},
};

} // namespace

struct Sandbox::People {
    QHash<QString, QVariantMap> users;              // home publishers by id
    QHash<QString, QList<QVariantMap>> albums;      // user id to photos, in order
    QHash<QString, QList<QVariantMap>> evaluations; // user id to evaluations, newest first
    QSet<QPair<QString, QString>> follows;          // (follower, followed)
    QHash<QString, QByteArray> pictures;            // served path to PNG bytes
    int nextPhotoId = 1;
    int nextEvaluationId = 9900;
    // A medal a user holds, by its `user_medal_id`.
    struct Holding {
        QString userId, medalId;
        QStringList praisers; // in the order they praised
    };
    QHash<QString, Holding> holdings;
    int nextHoldingId = 501;

    // The medals of a user as its record lists them, each held under an id of its own,
    // won some days before now.
    QVariantList holdMedals(const QString& userId, int count) {
        QVariantList medals;
        for (int m = 0; m < count && m < int(std::size(kMedals)); ++m) {
            const QString holdingId = QString::number(nextHoldingId++);
            holdings.insert(holdingId, {userId, QLatin1String(kMedals[m].id), {}});
            medals << QVariantMap{{"medal_id", kMedals[m].id},
                                  {"user_id", userId},
                                  {"user_medal_id", holdingId},
                                  {"name", QString::fromUtf8(kMedals[m].name)},
                                  {"intro", QString::fromUtf8(kMedals[m].intro)},
                                  {"img", QStringLiteral("medal/%1.png").arg(kMedals[m].id)},
                                  {"date_recorded", QDateTime::currentDateTime()
                                                        .addDays(-40 * (m + 1))
                                                        .toString("yyyy-MM-dd HH:mm:ss")}};
        }
        return medals;
    }
    QString holdingOf(const QString& userId, const QString& medalId) const {
        for (auto it = holdings.cbegin(); it != holdings.cend(); ++it)
            if (it->userId == userId && it->medalId == medalId)
                return it.key();
        return QString();
    }
};

namespace {

QString relationOf(const QSet<QPair<QString, QString>>& follows, const QString& caller,
                   const QString& user) {
    const bool mine = follows.contains({caller, user});
    const bool theirs = follows.contains({user, caller});
    if (mine && theirs)
        return "friend";
    if (mine)
        return "follow";
    return theirs ? "fans" : "";
}

// Pictures are served here: the seeds hold paths, and a reply gives whole addresses on the
// server's own (its port is known only once it listens).
QVariant absolute(const QVariant& value, const QString& base) {
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant& element : value.toList())
            list << absolute(element, base);
        return list;
    }
    if (value.typeId() != QMetaType::QVariantMap)
        return value;
    QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const bool picture =
            QStringList{"img", "thumb_img", "avatar_img", "thumb_avatar_img"}.contains(it.key());
        const QString path = it.value().toString();
        if (picture && !path.isEmpty() && !path.startsWith(QLatin1String("http")))
            it.value() = base + path;
        else if (it.value().typeId() == QMetaType::QVariantList ||
                 it.value().typeId() == QMetaType::QVariantMap)
            it.value() = absolute(it.value(), base);
    }
    return map;
}

} // namespace

QByteArray Sandbox::png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void Sandbox::addPeopleEndpoints() {
    m_people = std::make_shared<People>();
    People& people = *m_people;
    // Serves a picture at a path; the bytes are drawn when first asked for.
    const auto serve = [this](const QString& path, std::function<QImage()> draw) {
        m_server.setHandler(path, [this, path, draw](const RecordedRequest&) {
            QByteArray& bytes = m_people->pictures[path];
            if (bytes.isEmpty())
                bytes = png(draw());
            return Reply::json(bytes, 200, "image/png");
        });
    };
    const auto addPhoto = [&people, serve](const QString& userId, int seed, bool avatar) {
        const int id = people.nextPhotoId++;
        const QString img = QStringLiteral("user_img/%1.png").arg(id);
        const QString thumb = QStringLiteral("user_img/%1_thumb.png").arg(id);
        serve(img, [seed] { return landscape(seed, 780, 416); });
        serve(thumb, [seed] { return landscape(seed, 195, 104); });
        people.albums[userId].append({{"id", QString::number(id)},
                                      {"img", img},
                                      {"thumb_img", thumb},
                                      {"is_avatar", avatar ? "1" : "0"}});
    };
    for (int i = 0; i < int(std::size(kMedals)); ++i)
        serve(QStringLiteral("medal/%1.png").arg(i + 1), [i] { return medal(i); });

    // The home publishers, from their routes.
    for (int i = 0; i < m_routes.size(); ++i) {
        QVariantMap& route = m_routes[i];
        const QString id = route.value("publisher_id").toString();
        const bool owner = route.value("type") == QLatin1String("owner");
        if (owner && !route.contains("car_brand_name"))
            route.insert("car_brand_name", QStringLiteral("大众 帕萨特"));
        if (id == QLatin1String("20053")) // a user who told no gender
            route.insert("gender", "");
        bool account = false;
        for (const Account& a : std::as_const(m_accounts))
            account = account || userId(a) == id;
        if (people.users.contains(id) || account) // an account answers with its own profile
            continue;
        QVariantMap user{
            {"id", id},
            {"user_id", id},
            {"nick_name", route.value("nick_name")},
            {"gender", route.value("gender")},
            {"age", route.value("age")},
            {"level", route.value("level")},
            {"signature", route.value("signature")},
            {"user_authenticated", route.value("user_authenticated")},
            {"car_authenticated", route.value("car_authenticated")},
            {"avatar_img", route.value("thumb_avatar_img")},
            {"thumb_avatar_img", route.value("thumb_avatar_img")},
            {"profession", QString::fromUtf8(kProfessions[i % 6])},
            {"company", QString::fromUtf8(kCompanies[i % 6])},
            {"hometown", QString::fromUtf8(kHometowns[i % 5])},
            {"favorite", QString::fromUtf8(kFavorites[i % 5])},
            {"constellation", QString::fromUtf8(kConstellations[i % 12])},
            {"emotion", QString::fromUtf8(kEmotions[i % 4])},
            {"owner_num", QString::number(owner ? 5 + i : i % 3)},
            {"passenger_num", QString::number(owner ? i % 4 : 3 + i)},
        };
        if (i % 4 == 1)
            user.insert("medals", people.holdMedals(id, 1 + i % 2));
        people.users.insert(id, user);
        // Photos: eight for the second publisher, none for the first, a few for some others.
        const int photos = id == QLatin1String("20002")   ? 8
                           : id == QLatin1String("20001") ? 0
                                                          : (i % 5 == 3 ? 1 + i % 3 : 0);
        for (int p = 0; p < photos; ++p)
            addPhoto(id, i + p, false);
        if (id != QLatin1String("20051")) // one who was never evaluated
            seedEvaluations(id, 2 + i % 4, i, 9000 + i * 10);
    }

    // The demo account complete.
    Account& demo = m_accounts[QLatin1String(DemoPhone)];
    const QString demoId = userId(demo);
    serve(QStringLiteral("avatar/%1.png").arg(demoId), [] { return landscape(5, 120, 120); });
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, QVariant>>{
             {"avatar_img", QStringLiteral("avatar/%1.png").arg(demoId)},
             {"thumb_avatar_img", QStringLiteral("avatar/%1.png").arg(demoId)},
             {"level", "12345"},
             {"medals", people.holdMedals(demoId, 3)},
             {"constellation", QStringLiteral("双子座")},
             {"emotion", QStringLiteral("已婚")},
             {"profession", QStringLiteral("产品经理")},
             {"car_authenticated", "1"},
             {"user_authenticated", "1"}})
        demo.profile.insert(QLatin1String(key), value);
    if (m_server.port() != 0) // listening already: the login reply carries whole addresses
        demo.profile = absolute(demo.profile, m_server.baseUrl().toString()).toMap();
    for (int p = 0; p < 3; ++p)
        addPhoto(demoId, 20 + p, p == 0);
    // 23 evaluations: two full pages and three on the third.
    for (int c = 0; c < 23; ++c) {
        const QVariantMap& author = m_routes[(c * 3) % m_routes.size()];
        const QString punctuality = QLatin1String(kCriteria[c % 8]);
        const QString really = QLatin1String(kCriteria[(c + 3) % 8]);
        const QString comfortable = QLatin1String(kCriteria[(c + 5) % 8]);
        people.evaluations[demoId].append(
            {{"id", QString::number(8000 + c)},
             {"user_id", author.value("publisher_id")},
             {"nick_name", author.value("nick_name")},
             {"thumb_avatar_img", author.value("thumb_avatar_img")},
             {"content", QString::fromUtf8(kDemoComments[c % 6])},
             {"date_recorded",
              QDateTime::currentDateTime().addDays(-2 * c - 1).toString("yyyy-MM-dd HH:mm:ss")},
             {"star", evaluationStar(punctuality, really, comfortable)},
             {"punctuality", punctuality},
             {"really", really},
             {"comfortable", comfortable}});
    }
    // Every user's score and criteria follow the evaluations it received.
    for (const QString& id : people.users.keys())
        refreshCredit(id);
    refreshCredit(demoId);
    // The demo's first medal praised by five users, its second by three.
    {
        QStringList praisers;
        for (const QVariantMap& route : std::as_const(m_routes)) {
            const QString id = route.value("publisher_id").toString();
            if (people.users.contains(id) && !praisers.contains(id))
                praisers << id;
            if (praisers.size() == 5)
                break;
        }
        people.holdings[people.holdingOf(demoId, "1")].praisers = praisers;
        people.holdings[people.holdingOf(demoId, "2")].praisers = praisers.mid(1, 3);
    }
    // One publisher follows the demo (following back makes them friends); the demo follows
    // another.
    people.follows.insert({QStringLiteral("20004"), demoId});
    people.follows.insert({demoId, QStringLiteral("20007")});

    add(
        "user_info/get",
        [this](const RecordedRequest& r) {
            Account* caller = accountForToken(r.header("TOKEN"));
            const QString callerId = userId(*caller);
            const QString base = m_server.baseUrl().toString();
            caller->profile = absolute(caller->profile, base).toMap();
            if (!r.form.contains("id"))
                return Reply::envelope(200, caller->profile);
            const QString id = field(r, "id");
            QVariantMap user;
            if (m_people->users.contains(id)) {
                user = m_people->users.value(id);
            } else {
                for (const Account& account : std::as_const(m_accounts))
                    if (userId(account) == id)
                        user = account.profile;
                user.remove("token");
                user.remove("phone_number");
                if (!user.isEmpty())
                    user.insert("user_id", id);
            }
            if (user.isEmpty())
                return refused(400, QStringLiteral("用户不存在"));
            user.insert("relation", relationOf(m_people->follows, callerId, id));
            return Reply::envelope(200, absolute(user, base));
        },
        true);

    add(
        "route/get",
        [this](const RecordedRequest& r) {
            const Account* caller = accountForToken(r.header("TOKEN"));
            const QString id = field(r, "id");
            for (const QVariantMap& route : std::as_const(m_routes)) {
                if (route.value("id").toString() != id)
                    continue;
                QVariantMap shown = routeAsSeen(route, userId(*caller));
                return Reply::envelope(200, shown);
            }
            return refused(400, QStringLiteral("路线不存在"));
        },
        true);
    add(
        "route/getLastByUserId",
        [this](const RecordedRequest& r) {
            const Account* caller = accountForToken(r.header("TOKEN"));
            const QString user = field(r, "user_id");
            for (auto it = m_routes.crbegin(); it != m_routes.crend(); ++it) {
                if (it->value("publisher_id").toString() == user &&
                    !it->value("from_addr").toString().isEmpty())
                    return Reply::envelope(200, routeAsSeen(*it, userId(*caller)));
            }
            return Reply::envelope(200, QString());
        },
        true);

    add(
        "user_img/getAll",
        [this](const RecordedRequest& r) {
            const Account* caller = accountForToken(r.header("TOKEN"));
            const QString user = r.form.contains("user_id") ? field(r, "user_id") : userId(*caller);
            QVariantList info;
            for (const QVariantMap& photo : m_people->albums.value(user))
                info.append(absolute(photo, m_server.baseUrl().toString()));
            return Reply::envelope(200, info);
        },
        true);
    add(
        "user_img/upload",
        [this](const RecordedRequest& r) {
            const Account* caller = accountForToken(r.header("TOKEN"));
            const QString owner = userId(*caller);
            QByteArray bytes;
            for (const FilePart& file : r.files)
                if (file.field == QLatin1String("img"))
                    bytes = file.data;
            QImage image;
            if (bytes.isEmpty() || !image.loadFromData(bytes))
                return refused(400, QStringLiteral("请选择图片"));
            QList<QVariantMap>& album = m_people->albums[owner];
            const QString replaced = field(r, "id");
            qsizetype at = -1;
            for (qsizetype i = 0; i < album.size(); ++i)
                if (!replaced.isEmpty() && album.at(i).value("id").toString() == replaced)
                    at = i;
            if (!replaced.isEmpty() && at < 0)
                return refused(400, QStringLiteral("照片不存在"));
            // Every upload gets addresses of its own, so no cache shows an earlier picture.
            const int serial = m_people->nextPhotoId++;
            const QString img = QStringLiteral("user_img/%1.png").arg(serial);
            const QString thumb = QStringLiteral("user_img/%1_thumb.png").arg(serial);
            const QByteArray full = png(image);
            const QByteArray small =
                png(image.scaled(image.size() / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            for (const auto& [path, data] : {std::pair{img, full}, std::pair{thumb, small}}) {
                m_people->pictures.insert(path, data);
                m_server.setHandler(path, [this, path = path](const RecordedRequest&) {
                    return Reply::json(m_people->pictures.value(path), 200, "image/png");
                });
            }
            QVariantMap photo{{"id", at >= 0 ? replaced : QString::number(serial)},
                              {"img", img},
                              {"thumb_img", thumb},
                              {"is_avatar", "0"}};
            if (at >= 0)
                album[at] = photo;
            else
                album.append(photo);
            return Reply::envelope(200, absolute(photo, m_server.baseUrl().toString()));
        },
        true);
    add(
        "user_img/delete",
        [this](const RecordedRequest& r) {
            const Account* caller = accountForToken(r.header("TOKEN"));
            QList<QVariantMap>& album = m_people->albums[userId(*caller)];
            const QString id = field(r, "id");
            for (qsizetype i = 0; i < album.size(); ++i) {
                if (album.at(i).value("id").toString() == id) {
                    album.removeAt(i);
                    return Reply::envelope(200);
                }
            }
            return refused(400, QStringLiteral("照片不存在"));
        },
        true);

    add(
        "comment/getLast",
        [this](const RecordedRequest& r) {
            const QList<QVariantMap> all = m_people->evaluations.value(field(r, "user_id"));
            QVariantMap info{{"count", QString::number(all.size())}};
            if (!all.isEmpty())
                info.insert("comment", all.first());
            return Reply::envelope(200, absolute(info, m_server.baseUrl().toString()));
        },
        true);

    // The evaluations a user received, newest first, a page at a time: {per_page, page
    // [, user_id]}, the caller's own without a user.
    add(
        "comment/getList",
        [this](const RecordedRequest& r) {
            const QString user = r.form.contains("user_id")
                                     ? field(r, "user_id")
                                     : userId(*accountForToken(r.header("TOKEN")));
            bool ok = false;
            const int page = field(r, "page").toInt(&ok);
            bool perOk = false;
            const int perPage = field(r, "per_page").toInt(&perOk);
            if (!ok || page < 0 || !perOk || perPage < 1 || perPage > 100)
                return refused(400, QStringLiteral("参数错误"));
            const QList<QVariantMap> all = m_people->evaluations.value(user);
            QVariantList info;
            for (qsizetype i = qsizetype(page) * perPage;
                 i < all.size() && i < qsizetype(page + 1) * perPage; ++i)
                info << absolute(all.at(i), m_server.baseUrl().toString());
            return Reply::envelope(200, info);
        },
        true);

    // A medal a user holds, as the caller sees it: its praise count, whether the caller
    // praised it, and who did.
    add(
        "user_medal/get",
        [this](const RecordedRequest& r) {
            const QString caller = userId(*accountForToken(r.header("TOKEN")));
            const QString holdingId =
                m_people->holdingOf(field(r, "user_id"), field(r, "medal_id"));
            if (holdingId.isEmpty())
                return refused(400, QStringLiteral("勋章不存在"));
            const People::Holding& holding = m_people->holdings.value(holdingId);
            QVariantMap info;
            for (const MedalKind& kind : kMedals)
                if (holding.medalId == QLatin1String(kind.id))
                    info = {{"medal_id", kind.id},
                            {"name", QString::fromUtf8(kind.name)},
                            {"intro", QString::fromUtf8(kind.intro)},
                            {"img", QStringLiteral("medal/%1.png").arg(kind.id)}};
            info.insert("user_id", holding.userId);
            info.insert("user_medal_id", holdingId);
            // When the holder won it, as the holder's record says.
            for (const QVariant& m : profileOf(holding.userId).value("medals").toList())
                if (m.toMap().value("user_medal_id").toString() == holdingId)
                    info.insert("date_recorded", m.toMap().value("date_recorded"));
            info.insert("count", QString::number(holding.praisers.size()));
            info.insert("is_praised", holding.praisers.contains(caller) ? "1" : "0");
            QVariantList users;
            for (const QString& id : holding.praisers) {
                const QVariantMap user = profileOf(id);
                users << QVariantMap{{"user_id", id},
                                     {"nick_name", user.value("nick_name")},
                                     {"avatar_img", user.value("avatar_img")}};
            }
            info.insert("users", users);
            return Reply::envelope(200, absolute(info, m_server.baseUrl().toString()));
        },
        true);
    for (const bool praise : {true, false}) {
        add(
            praise ? "user_medal/praise" : "user_medal/cancelPraise",
            [this, praise](const RecordedRequest& r) {
                const QString caller = userId(*accountForToken(r.header("TOKEN")));
                auto it = m_people->holdings.find(field(r, "user_medal_id"));
                if (it == m_people->holdings.end())
                    return refused(400, QStringLiteral("勋章不存在"));
                if (!praise)
                    it->praisers.removeAll(caller);
                else if (!it->praisers.contains(caller))
                    it->praisers.append(caller);
                return Reply::envelope(200);
            },
            true);
    }

    // Names and portraits of users by id, for the conversation list; unknown ids are left out.
    add(
        "user_info/getAvatarImgs",
        [this](const RecordedRequest& r) {
            const QString base = m_server.baseUrl().toString();
            QVariantList info;
            for (const QString& id : idsOf(r.form.value("user_id"))) {
                QVariantMap user = m_people->users.value(id);
                for (const Account& account : std::as_const(m_accounts))
                    if (userId(account) == id)
                        user = account.profile;
                if (user.isEmpty())
                    continue;
                info << absolute(QVariantMap{{"user_id", id},
                                             {"nick_name", user.value("nick_name")},
                                             {"avatar_img", user.value("avatar_img")}},
                                 base);
            }
            return Reply::envelope(200, info);
        },
        true);

    for (const bool follow : {true, false}) {
        add(
            follow ? "friend/follow" : "friend/cancelFollow",
            [this, follow](const RecordedRequest& r) {
                const QString me = userId(*accountForToken(r.header("TOKEN")));
                const QString user = field(r, "user_id");
                if (user.isEmpty() || user == me)
                    return refused(400, QStringLiteral("不能关注自己"));
                // A blacklist parts the two users both ways, as it does for bookings: neither
                // follows the other back into the lists.
                if (follow && m_blacklists.value(user).contains(me))
                    return refused(400, QStringLiteral("对方已将您拉黑，不能关注"));
                if (follow && m_blacklists.value(me).contains(user))
                    return refused(400, QStringLiteral("您已将对方拉黑，不能关注"));
                if (follow)
                    m_people->follows.insert({me, user});
                else
                    m_people->follows.remove({me, user});
                return Reply::envelope(
                    200, QVariantMap{{"relation", relationOf(m_people->follows, me, user)}});
            },
            true);
    }
}

QList<QVariantMap> Sandbox::knownUsers() const {
    QList<QVariantMap> users;
    QStringList ids = m_people->users.keys();
    std::sort(ids.begin(), ids.end());
    for (const QString& id : std::as_const(ids))
        users << m_people->users.value(id);
    for (const Account& account : std::as_const(m_accounts)) {
        QVariantMap user = account.profile;
        user.remove("token");
        user.remove("phone_number");
        user.insert("user_id", userId(account));
        if (user.value("thumb_avatar_img").toString().isEmpty())
            user.insert("thumb_avatar_img", user.value("avatar_img"));
        users << user;
    }
    std::stable_sort(users.begin() + ids.size(), users.end(), [](const auto& a, const auto& b) {
        return a.value("user_id").toInt() < b.value("user_id").toInt();
    });
    const QString base = m_server.baseUrl().toString();
    // Accounts made before the server listened (tests) carry addresses without its port.
    const QString unbound = QStringLiteral("http://127.0.0.1:0/");
    for (QVariantMap& user : users) {
        for (const char* key : {"avatar_img", "thumb_avatar_img"}) {
            const QString address = user.value(QLatin1String(key)).toString();
            if (address.startsWith(unbound))
                user.insert(QLatin1String(key), base + address.mid(unbound.size()));
        }
        user = absolute(user, base).toMap();
    }
    return users;
}

QSet<QPair<QString, QString>>& Sandbox::follows() {
    return m_people->follows;
}

void Sandbox::addEvaluation(const QString& userId, const QString& fromId, const QVariantMap& form) {
    QVariantMap from;
    for (const Account& account : std::as_const(m_accounts))
        if (Sandbox::userId(account) == fromId)
            from = account.profile;
    QVariantMap evaluation{
        {"id", QString::number(m_people->nextEvaluationId++)},
        {"user_id", fromId},
        {"nick_name", from.value("nick_name")},
        {"thumb_avatar_img", from.value("thumb_avatar_img").toString().isEmpty()
                                 ? from.value("avatar_img")
                                 : from.value("thumb_avatar_img")},
        {"date_recorded", QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss")}};
    for (const char* key : {"route_id", "content", "star", "punctuality", "really", "comfortable"})
        evaluation.insert(QLatin1String(key), form.value(QLatin1String(key)).toString());
    m_people->evaluations[userId].prepend(evaluation); // newest first
    refreshCredit(userId);
}

void Sandbox::seedEvaluations(const QString& id, int count, int seed, int firstId) {
    QList<QVariantMap>& evaluations = m_people->evaluations[id];
    for (int c = 0; c < count; ++c) {
        const QVariantMap& author = m_routes[(seed + c + 1) % m_routes.size()];
        const auto& rating = kRatings[(seed + c) % std::size(kRatings)];
        evaluations.append(
            {{"id", QString::number(firstId + c)},
             {"user_id", author.value("publisher_id")},
             {"nick_name", author.value("nick_name")},
             {"thumb_avatar_img", author.value("thumb_avatar_img")},
             {"content", QString::fromUtf8(kComments[(seed + c) % 4])},
             {"date_recorded",
              QDateTime::currentDateTime().addDays(-(c + 1) * 3).toString("yyyy-MM-dd HH:mm:ss")},
             {"star", evaluationStar(QLatin1String(rating[0]), QLatin1String(rating[1]),
                                     QLatin1String(rating[2]))},
             {"punctuality", rating[0]},
             {"really", rating[1]},
             {"comfortable", rating[2]}});
    }
    refreshCredit(id);
}

void Sandbox::completeChatAccounts() {
    // What each chat account's page shows beyond its name and portrait; the replier's own
    // fields come with his routes (SandboxBookings.cpp).
    struct Page {
        const char* phone;
        const char* birthday;
        const char* age;
        const char* profession;
        const char* company;
        const char* hometown;
        const char* favorite;
        const char* constellation;
        const char* emotion;
        const char* signature;
        const char* level;
        const char* ownerNum;
        const char* passengerNum;
        const char* mileage;
        const char* userAuthenticated;
        int evaluations;
    };
    const Page pages[] = {
        {ReplierPhone, "", "", "", "", "", "", "", "", "", "", "", "", "", "", 6},
        {FriendPhone, "1995-05-20", "31", "设计师", "西湖文创", "浙江 宁波", "旅行 摄影", "金牛座",
         "恋爱中", "周末常跑千岛湖", "2300", "14", "6", "310000", "1", 4},
        {"13800138003", "1999-11-08", "27", "程序员", "星河科技", "江苏 苏州", "篮球", "天蝎座",
         "单身", "西溪上班，早上八点出发", "420", "0", "18", "96000", "1", 2},
        {"13800138004", "1997-09-02", "29", "市场经理", "滨江数码", "湖南 长沙", "瑜伽 看书",
         "处女座", "已婚", "滨江下班一起走", "1500", "2", "21", "150000", "0", 3},
        {"13800138005", "1981-01-15", "45", "教师", "杭州二中", "浙江 绍兴", "钓鱼", "摩羯座",
         "已婚", "开车十五年，零事故", "5600", "40", "3", "820000", "1", 5},
    };
    int seed = 0;
    for (const Page& page : pages) {
        const auto it = m_accounts.find(QLatin1String(page.phone));
        if (it == m_accounts.end())
            continue;
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"birthday", page.birthday},
                 {"age", page.age},
                 {"profession", page.profession},
                 {"company", page.company},
                 {"hometown", page.hometown},
                 {"favorite", page.favorite},
                 {"constellation", page.constellation},
                 {"emotion", page.emotion},
                 {"signature", page.signature},
                 {"level", page.level},
                 {"owner_num", page.ownerNum},
                 {"passenger_num", page.passengerNum},
                 {"total_mileage", page.mileage},
                 {"user_authenticated", page.userAuthenticated}})
            if (*value)
                it->profile.insert(QLatin1String(key), QString::fromUtf8(value));
        seed += 7;
        seedEvaluations(userId(*it), page.evaluations, seed, 7000 + seed * 10);
    }
}

void Sandbox::refreshCredit(const QString& id) {
    QVariantMap* user = nullptr;
    for (Account& account : m_accounts)
        if (userId(account) == id)
            user = &account.profile;
    if (!user && m_people->users.contains(id))
        user = &m_people->users[id];
    if (!user)
        return;
    // The rounded mean of each figure over the evaluations received, on the scale the
    // evaluation screen sends; one never evaluated has the score the app shows for none.
    const QList<QVariantMap> evaluations = m_people->evaluations.value(id);
    for (const char* key : {"star", "punctuality", "really", "comfortable"}) {
        long long sum = 0;
        for (const QVariantMap& e : evaluations) {
            const QString value = e.value(QLatin1String(key)).toString();
            sum += qstrcmp(key, "star") == 0 ? value.toInt() : criterionValue(value);
        }
        const qsizetype n = evaluations.size();
        user->insert(QLatin1String(key),
                     n == 0 ? QStringLiteral("80") : QString::number((2 * sum + n) / (2 * n)));
    }
    // The user's routes carry the score the lists show beside the publisher.
    for (QVariantMap& route : m_routes)
        if (route.value("publisher_id").toString() == id &&
            !route.value("star").toString().isEmpty())
            route.insert("star", user->value("star"));
}

QVariantMap Sandbox::profileOf(const QString& id) const {
    for (const Account& account : std::as_const(m_accounts))
        if (userId(account) == id)
            return account.profile;
    return m_people->users.value(id);
}

// A route as the caller sees it: its publisher as now, its distance from the caller's last
// position (the demo start without one), the pictures at whole addresses, and its booking.
QVariantMap Sandbox::withOwner(QVariantMap route) const {
    const QVariantMap owner = profileOf(route.value("publisher_id").toString());
    if (owner.isEmpty())
        return route;
    for (const char* key : {"nick_name", "gender", "age", "level", "signature", "favorite",
                            "user_authenticated", "car_authenticated", "avatar_img"}) {
        if (route.contains(QLatin1String(key)))
            route.insert(QLatin1String(key), owner.value(QLatin1String(key)).toString());
    }
    if (route.contains("thumb_avatar_img")) {
        const QString thumb = owner.value("thumb_avatar_img").toString();
        route.insert("thumb_avatar_img",
                     thumb.isEmpty() ? owner.value("avatar_img").toString() : thumb);
    }
    // A route without a score shows the app's own figure for none: it stays without.
    if (!route.value("star").toString().isEmpty())
        route.insert("star", owner.value("star").toString());
    return route;
}

QVariantMap Sandbox::routeAsSeen(const QVariantMap& route, const QString& callerId) const {
    QVariantMap shown = withOwner(route);
    const auto position = m_positions.value(callerId);
    const double lat = position.second.isEmpty() ? DemoLatitude : position.second.toDouble();
    const double lng = position.first.isEmpty() ? DemoLongitude : position.first.toDouble();
    shown.insert("dis",
                 QString::number(qRound(metresBetween(lat, lng, route.value("from_lat").toDouble(),
                                                      route.value("from_lng").toDouble()))));
    const QString base = m_server.baseUrl().toString();
    for (const char* key : {"thumb_avatar_img", "car_brand_img", "avatar_img"}) {
        const QString path = shown.value(key).toString();
        if (!path.isEmpty() && !path.startsWith(QLatin1String("http")))
            shown.insert(key, base + path);
    }
    return withRide(shown);
}

} // namespace testbed
