// The sandbox's people endpoints: any user's page as the caller sees it ("user_info/get"
// with an id), a route and a user's latest route, photo albums (list, upload, replace,
// delete, and the pictures served back), the latest evaluation, names and portraits by id,
// and following.
//
// Users are the accounts and the publishers of the seeded home routes. Seeds: the demo
// account complete (avatar, level 12345, two medals, evaluations, both verification marks,
// three photos); the second home publisher with eight photos and an owner route with a car
// brand; the first, a woman with a passenger route and no photos; the first publisher of a
// person row, with no route and no evaluation; and one of neither gender.
#include "Sandbox.h"
#include "SandboxReplies.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <algorithm>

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
    painter.setBrush(seed % 2 ? QColor(232, 163, 61) : QColor(74, 144, 217));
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

} // namespace

struct Sandbox::People {
    QHash<QString, QVariantMap> users;              // home publishers by id
    QHash<QString, QList<QVariantMap>> albums;      // user id to photos, in order
    QHash<QString, QList<QVariantMap>> evaluations; // user id to evaluations, newest first
    QSet<QPair<QString, QString>> follows;          // (follower, followed)
    QHash<QString, QByteArray> pictures;            // served path to PNG bytes
    int nextPhotoId = 1;
    int nextEvaluationId = 9900;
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
    for (int i = 0; i < 2; ++i)
        serve(QStringLiteral("medal/%1.png").arg(i + 1), [i] { return medal(i); });
    const QVariantList medals{
        QVariantMap{
            {"medal_id", "1"}, {"name", QStringLiteral("准时达人")}, {"img", "medal/1.png"}},
        QVariantMap{
            {"medal_id", "2"}, {"name", QStringLiteral("环保先锋")}, {"img", "medal/2.png"}}};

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
            {"star", route.value("star")},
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
            {"punctuality", QString::number(4.0 + (i % 10) / 10.0, 'f', 1)},
            {"comfortable", QString::number(4.1 + (i % 9) / 10.0, 'f', 1)},
            {"really", QString::number(4.2 + (i % 8) / 10.0, 'f', 1)},
            {"owner_num", QString::number(owner ? 5 + i : i % 3)},
            {"passenger_num", QString::number(owner ? i % 4 : 3 + i)},
        };
        if (i % 4 == 1)
            user.insert("medals", medals.mid(0, 1 + i % 2));
        people.users.insert(id, user);
        // Photos: eight for the second publisher, none for the first, a few for some others.
        const int photos = id == QLatin1String("20002")   ? 8
                           : id == QLatin1String("20001") ? 0
                                                          : (i % 5 == 3 ? 1 + i % 3 : 0);
        for (int p = 0; p < photos; ++p)
            addPhoto(id, i + p, false);
        if (id != QLatin1String("20051")) { // one who was never evaluated
            for (int c = 0; c < 2 + i % 4; ++c)
                people.evaluations[id].append(
                    {{"id", QString::number(9000 + i * 10 + c)},
                     {"nick_name", m_routes[(i + c + 1) % m_routes.size()].value("nick_name")},
                     {"thumb_avatar_img",
                      m_routes[(i + c + 1) % m_routes.size()].value("thumb_avatar_img")},
                     {"content", QString::fromUtf8(kComments[(i + c) % 4])},
                     {"date_recorded", QDateTime::currentDateTime()
                                           .addDays(-(c + 1) * 3)
                                           .toString("yyyy-MM-dd HH:mm:ss")},
                     {"star", "5"},
                     {"punctuality", "5"},
                     {"comfortable", "4"},
                     {"really", "5"}});
        }
    }

    // The demo account complete.
    Account& demo = m_accounts[QLatin1String(DemoPhone)];
    const QString demoId = userId(demo);
    serve(QStringLiteral("avatar/%1.png").arg(demoId), [] { return landscape(5, 120, 120); });
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, QVariant>>{
             {"avatar_img", QStringLiteral("avatar/%1.png").arg(demoId)},
             {"thumb_avatar_img", QStringLiteral("avatar/%1.png").arg(demoId)},
             {"level", "12345"},
             {"medals", medals},
             {"constellation", QStringLiteral("双子座")},
             {"emotion", QStringLiteral("已婚")},
             {"profession", QStringLiteral("产品经理")},
             {"punctuality", "4.9"},
             {"comfortable", "4.8"},
             {"really", "5.0"},
             {"car_authenticated", "1"},
             {"user_authenticated", "1"}})
        demo.profile.insert(QLatin1String(key), value);
    if (m_server.port() != 0) // listening already: the login reply carries whole addresses
        demo.profile = absolute(demo.profile, m_server.baseUrl().toString()).toMap();
    for (int p = 0; p < 3; ++p)
        addPhoto(demoId, 20 + p, p == 0);
    for (int c = 0; c < 3; ++c)
        people.evaluations[demoId].append(
            {{"id", QString::number(8000 + c)},
             {"nick_name", m_routes[c * 3].value("nick_name")},
             {"thumb_avatar_img", m_routes[c * 3].value("thumb_avatar_img")},
             {"content", QString::fromUtf8(kComments[c])},
             {"date_recorded",
              QDateTime::currentDateTime().addDays(-c - 1).toString("yyyy-MM-dd HH:mm:ss")},
             {"star", "5"}});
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
    for (QVariantMap& user : users)
        user = absolute(user, base).toMap();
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
}

// A route as the caller sees it: its distance from the caller's last position (the demo
// start without one), the pictures at whole addresses, and its booking.
QVariantMap Sandbox::routeAsSeen(const QVariantMap& route, const QString& callerId) const {
    QVariantMap shown = route;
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
