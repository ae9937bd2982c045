// The sandbox's ride endpoints: nearby routes of either role around the demo track's start,
// the position upload, the messaging token, and the outside services the client
// reaches (the store lookup, a promotional page, avatars and car logos).
#include "Sandbox.h"
#include "SandboxReplies.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QtMath>
#include <algorithm>

namespace testbed {

namespace {

QByteArray picture(int seed, bool car) {
    QImage image(96, 96, QImage::Format_ARGB32);
    const QColor colours[] = {QColor(129, 216, 208), QColor(232, 163, 61), QColor(74, 144, 217),
                              QColor(232, 106, 146), QColor(120, 170, 90)};
    image.fill(car ? QColor(238, 246, 245) : colours[seed % 5]);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (car) {
        painter.setBrush(colours[seed % 5]);
        painter.drawRoundedRect(QRectF(14, 40, 68, 26), 8, 8);
        painter.drawRoundedRect(QRectF(28, 26, 40, 22), 8, 8);
        painter.setBrush(QColor(65, 85, 125));
        painter.drawEllipse(QPointF(30, 66), 8, 8);
        painter.drawEllipse(QPointF(66, 66), 8, 8);
    } else {
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(48, 36), 18, 18);
        painter.drawEllipse(QRectF(16, 60, 64, 60));
    }
    painter.end();
    return Sandbox::png(image);
}

const char* const kNames[] = {"王小明", "李娜", "张伟", "刘洋", "陈静", "杨帆", "赵磊",
                              "黄蕾",   "周杰", "吴敏", "徐峰", "孙悦", "马超", "朱丽",
                              "胡斌",   "郭晶", "何平", "高远", "林珊", "罗宁", "梁晨",
                              "宋佳",   "郑浩", "谢婷", "韩冬", "唐颖", "冯涛", "许诺"};
// The publishers after those: names whose pinyin the contact lists must get right (surnames
// and places read otherwise, a Latin name, a digit first) and names over more letters.
const char* const kMoreNames[] = {
    "曾小贤",   "单丽",     "仇晓峰",   "区志强", "覃雪",        "翟亮",     "乐嘉",
    "长沙小李", "厦门阿杰", "重庆妹子", "Tom王",  "1号线老司机", "欧阳娜娜", "白露",
    "蔡晨",     "丁一",     "范小西",   "贾明",   "康宁",        "聂远",     "潘悦",
    "任杰",     "武斌",     "叶青",     "Amy",    "邝文",        "戴维",     "Vivian"};
const char* const kPlaceNames[] = {"天安门广场", "王府井",    "国贸",         "中关村",   "西单",
                                   "北京站",     "北京西站",  "三里屯",       "望京",     "五道口",
                                   "亚运村",     "金融街",    "崇文门",       "东直门",   "雍和宫",
                                   "北京南站",   "798艺术区", "奥林匹克公园", "首都机场", "颐和园"};
const char* const kMessages[] = {"",           "准时出发，不抽烟", "可以顺路接送",
                                 "有小件行李", "限两人",           ""};

} // namespace

// The straight distance on a local flat projection, good to well under a percent across a
// city.
double Sandbox::metresBetween(double lat1, double lng1, double lat2, double lng2) {
    const double meanLat = qDegreesToRadians((lat1 + lat2) / 2);
    const double dy = (lat2 - lat1) * 111320.0;
    const double dx = (lng2 - lng1) * 111320.0 * std::cos(meanLat);
    return std::sqrt(dx * dx + dy * dy);
}

void Sandbox::seedRides() {
    const QDateTime start(QDate::currentDate().addDays(1), QTime(8, 0));
    // Some 25 routes per role, then a few person rows (no places), all near the demo start.
    for (int i = 0; i < 56; ++i) {
        const bool person = i >= 50;
        const QString role = (i % 2 == 0) ? "passenger" : "owner";
        const double ring = 150.0 + 160.0 * i;
        const double angle = i * 2.399;
        const double lat = DemoLatitude + ring * std::sin(angle) / 111320.0;
        const double lng =
            DemoLongitude + ring * std::cos(angle) / (111320.0 * std::cos(qDegreesToRadians(39.9)));
        const int userId = 20001 + i;
        QVariantMap route{
            {"id", QString::number(3001 + i)},
            {"type", role},
            {"publisher_id", QString::number(userId)},
            {"nick_name", QString::fromUtf8(i < 28 ? kNames[i] : kMoreNames[(i - 28) % 28])},
            {"gender", i % 3 == 0 ? "female" : "male"},
            {"age", QString::number(22 + i % 17)},
            {"level", QString::number(250 * i)},
            {"star", i % 7 == 0 ? "" : QString::number(80 + i % 20)},
            {"user_authenticated", i % 4 == 0 ? "0" : "1"},
            {"car_authenticated", role == "owner" && i % 3 != 0 ? "1" : "0"},
            {"signature", i % 5 == 0 ? "" : QStringLiteral("上班路上，顺道同行")},
            {"thumb_avatar_img", QStringLiteral("avatar/%1.png").arg(userId)},
            {"car_brand_img",
             role == "owner" ? QStringLiteral("car_logo/%1.png").arg(i % 5) : QString()},
            {"car_type", QString::number(1 + i % 2)},
            {"from_lat", QString::asprintf("%f", lat)},
            {"from_lng", QString::asprintf("%f", lng)},
            {"from_addr", person ? QString("") : QString::fromUtf8(kPlaceNames[i % 20])},
            {"to_addr", person ? QString("") : QString::fromUtf8(kPlaceNames[(i * 7 + 3) % 20])},
            {"to_lat", QString::asprintf("%f", 39.90 + (i % 9) * 0.012)},
            {"to_lng", QString::asprintf("%f", 116.30 + (i % 11) * 0.018)},
            {"start_time",
             person ? QString("") : start.addSecs(i * 1500).toString("yyyy-MM-dd HH:mm")},
            {"message", QString::fromUtf8(kMessages[i % 6])},
        };
        m_routes.append(route);
    }
    // The lists answer without a login too: a guest looking around ("随便看看") sees the
    // routes near them, and logs in to go further.
    add(
        "route/getList", [this](const RecordedRequest& r) { return routeList(r); }, false);
    add(
        "location/save", [this](const RecordedRequest& r) { return saveLocation(r); }, true);
    add(
        "qexon/getQXToken", [this](const RecordedRequest& r) { return messagingToken(r); }, true);

    // Outside services, served from the same address.
    m_server.setHandler("lookup", [this](const RecordedRequest&) {
        return Reply::json(QStringLiteral(R"({"resultCount":1,"results":[{"version":"%1",)"
                                          R"("releaseNotes":"","trackViewUrl":"%2store/kuvo"}]})")
                               .arg(QLatin1String(StoreVersion), m_server.baseUrl().toString())
                               .toUtf8());
    });
    m_server.setDefault(
        "promo/index.html",
        Reply::json(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                   "<title>柯沃顺风车</title></head><body style=\"font-family:"
                                   "sans-serif;text-align:center;padding-top:80px\"><h1>上下班，"
                                   "顺路拼车</h1><p>每天一起走，省钱又环保。</p></body></html>")
                        .toUtf8(),
                    200, "text/html; charset=utf-8"));
    for (int i = 0; i < 56; ++i)
        m_server.setDefault(QStringLiteral("avatar/%1.png").arg(20001 + i),
                            Reply::json(picture(i, false), 200, "image/png"));
    for (int i = 0; i < 5; ++i)
        m_server.setDefault(QStringLiteral("car_logo/%1.png").arg(i),
                            Reply::json(picture(i, true), 200, "image/png"));
}

Reply Sandbox::routeList(const RecordedRequest& request) {
    const QString type = field(request, "type");
    const double lat = field(request, "lat").toDouble();
    const double lng = field(request, "lng").toDouble();
    const int page = std::max(0, field(request, "page").toInt());
    int perPage = field(request, "per_page").toInt();
    if (perPage <= 0)
        perPage = 10;
    const bool hasFrom = request.form.contains("from_lat") && request.form.contains("from_lng");
    const bool hasTo = request.form.contains("to_lat") && request.form.contains("to_lng");
    const double limit = field(request, "distance").toDouble();
    const QString carType = field(request, "car_type");
    const QString after = field(request, "start_time");
    // Where the list was asked from is the caller's latest position: a route's page then
    // gives the same distance as the list row it was opened from.
    if (const Account* caller = accountForToken(request.header("TOKEN")))
        m_positions.insert(userId(*caller), {field(request, "lng"), field(request, "lat")});

    // A search (any option) lists routes, as the nearby list does, each with its places and
    // time: the rows of people without a route have neither and are left out of it.
    const bool searching =
        limit > 0 || hasFrom || hasTo || carType == "1" || carType == "2" || !after.isEmpty();
    QList<QPair<double, QVariantMap>> found;
    for (const QVariantMap& route : m_routes) {
        if (route.value("type").toString() != type)
            continue;
        const double rLat = route.value("from_lat").toDouble();
        const double rLng = route.value("from_lng").toDouble();
        // The distance option is measured as the list's: from the searcher to the start.
        const double dis = metresBetween(lat, lng, rLat, rLng);
        const bool person = route.value("from_addr").toString().isEmpty();
        if (searching && person)
            continue;
        if (limit > 0 && dis > limit)
            continue;
        if (!person) {
            if (hasTo &&
                metresBetween(field(request, "to_lat").toDouble(),
                              field(request, "to_lng").toDouble(), route.value("to_lat").toDouble(),
                              route.value("to_lng").toDouble()) > 5000)
                continue;
            if ((carType == "1" || carType == "2") && route.value("car_type") != carType)
                continue;
            if (!after.isEmpty() && route.value("start_time").toString() < after)
                continue;
        }
        QVariantMap row = withOwner(route);
        row.insert("dis", QString::number(qRound(dis)));
        // Pictures are served here: their addresses follow the server's own.
        const QString base = m_server.baseUrl().toString();
        // (routes published through "route/create" carry whole addresses already).
        for (const char* key : {"thumb_avatar_img", "car_brand_img"}) {
            const QString path = row.value(key).toString();
            if (!path.isEmpty() && !path.startsWith(QLatin1String("http")))
                row.insert(key, base + path);
        }
        found.append({dis, row});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QVariantList info;
    for (qsizetype i = qsizetype(page) * perPage;
         i < found.size() && i < qsizetype(page + 1) * perPage; ++i)
        info.append(found.at(i).second);
    return Reply::envelope(200, info);
}

Reply Sandbox::saveLocation(const RecordedRequest& request) {
    const Account* account = accountForToken(request.header("TOKEN"));
    m_positions.insert(account->profile.value("id").toString(),
                       {field(request, "last_lng"), field(request, "last_lat")});
    return Reply::envelope(200);
}

// A token per account, stable for the sandbox's life.
Reply Sandbox::messagingToken(const RecordedRequest& request) {
    const Account* account = accountForToken(request.header("TOKEN"));
    const QByteArray id = account->profile.value("id").toString().toUtf8();
    const QString token =
        QString::fromLatin1(QCryptographicHash::hash("qx:" + id, QCryptographicHash::Sha1).toHex());
    // The messaging server takes this token for the account's user: the client connects
    // with it.
    if (m_messaging)
        m_messaging->RegisterToken(token.toStdString(), userId(*account).toStdString());
    return Reply::envelope(200, QVariantMap{{"token", token}, {"user_id", QString(id)}});
}

} // namespace testbed
