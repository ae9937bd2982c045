// The sandbox's common routes and the users' own strokes: saving, listing and publishing
// common routes, the routes of one user (another user's, or the caller's current and past
// strokes), deleting a stroke, and bookings that turn into the booker's current strokes.
#include "Sandbox.h"
#include "SandboxReplies.h"

#include <QDateTime>
#include <algorithm>

namespace testbed {

namespace {

// Pages count from 0. A missing, negative or unreadable page becomes 0, and a page size that is
// missing or not positive becomes 10. With 12 rows and the default size, page 1 holds the rows at
// index 10 and 11, and page 2 is empty.
QVariantList page(const QList<QVariantMap>& rows, const RecordedRequest& request) {
    const int pageIndex = std::max(0, field(request, "page").toInt());
    int perPage = field(request, "per_page").toInt();
    if (perPage <= 0)
        perPage = 10;
    QVariantList info;
    for (qsizetype i = qsizetype(pageIndex) * perPage;
         i < rows.size() && i < qsizetype(pageIndex + 1) * perPage; ++i)
        info << rows.at(i);
    return info;
}

// A seeded stroke's status follows its time: booked ("answered", "bespeak") until it starts,
// on its way ("geton", "driving") for two hours from the start, then waiting for its
// evaluation ("to_evaluate") until it is evaluated ("finished"). A route nobody booked waits
// ("init") whatever its time.
constexpr qint64 kRideSecs = 2 * 3600;
// For a start at 08:00, a booked stroke is "answered" at 07:59, "driving" from 08:00 and
// "to_evaluate" from 10:00 on. "bespeak" survives until the start and "geton" during the ride,
// since they are finer forms of the same stage. Final statuses, "init" and strokes without a
// readable start come back unchanged.
QString statusAt(const QString& status, const QDateTime& start, const QDateTime& now) {
    if (status == QLatin1String("init") || status == QLatin1String("finished") ||
        status == QLatin1String("canceled") || !start.isValid())
        return status;
    const qint64 since = start.secsTo(now);
    if (since < 0)
        return status == QLatin1String("bespeak") ? status : QStringLiteral("answered");
    if (since < kRideSecs)
        return status == QLatin1String("geton") ? status : QStringLiteral("driving");
    return QStringLiteral("to_evaluate");
}

// Tries the stored form with seconds first and then the one without. If neither fits, the result
// is invalid, and statusAt then leaves the status as it is.
QDateTime startOf(const QVariantMap& route) {
    const QString text = route.value("start_time").toString();
    const QDateTime start = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
    return start.isValid() ? start : QDateTime::fromString(text, "yyyy-MM-dd HH:mm");
}

struct Place {
    const char* name;
    double lat;
    double lng;
};
// The seeded routes pick places by index, so reordering or adding entries changes their addresses.
// The count below follows the array by itself.
const Place kPlaces[] = {
    {"国贸", 39.908, 116.460},   {"中关村", 39.983, 116.316},       {"望京", 39.996, 116.470},
    {"西单", 39.907, 116.374},   {"北京西站", 39.894, 116.321},     {"五道口", 39.992, 116.338},
    {"亚运村", 40.000, 116.409}, {"金融街", 39.915, 116.357},       {"东直门", 39.941, 116.434},
    {"三里屯", 39.936, 116.455}, {"奥林匹克公园", 40.000, 116.390}, {"首都机场", 40.080, 116.603}};
constexpr int kPlaceCount = int(sizeof(kPlaces) / sizeof(kPlaces[0]));

} // namespace

// Seeding runs right here and reads m_modelNames and m_routes, so both must be filled before this
// call. Otherwise the owner routes have no car name and the strokes no other party.
void Sandbox::addCommonRouteEndpoints() {
    add(
        "common_route/save", [this](const RecordedRequest& r) { return saveCommonRoute(r); }, true);
    add(
        "common_route/getList", [this](const RecordedRequest& r) { return commonRouteList(r); },
        true);
    add(
        "common_route/publish", [this](const RecordedRequest& r) { return publishCommonRoutes(r); },
        true);
    add(
        "route/getListByUserId", [this](const RecordedRequest& r) { return routesByUser(r); },
        true);
    add(
        "route/delete", [this](const RecordedRequest& r) { return deleteRoute(r); }, true);
    seedCommonRoutes(userId(m_accounts[QLatin1String(DemoPhone)]));
}

// Fills three stores in turn: the demo's common routes, the demo's strokes, and some extra entries
// in m_routes. The strokes take their other party from m_routes, so they are built before the
// extra entries join it.
void Sandbox::seedCommonRoutes(const QString& demoId) {
    const QVariantMap& demo = m_accounts[QLatin1String(DemoPhone)].profile;
    // The index wraps around the table: with 12 places, index 73 gives entry 1.
    auto place = [](int i) { return kPlaces[i % kPlaceCount]; };
    // Twelve passenger routes (two pages) and three owner routes.
    const char* const names[] = {"上班",     "回家", "周末健身", "接孩子", "见客户", "去机场",
                                 "看望父母", "夜跑", "周末郊游", "学车",   "图书馆", "买菜"};
    QList<QVariantMap>& common = m_commonRoutes[demoId];
    for (int i = 0; i < 15; ++i) {
        // Indexes 0 to 11 are passenger routes and 12 to 14 owner routes. With the default page
        // size, the passenger list shows 10 rows and then 2.
        const bool owner = i >= 12;
        const Place from = place(i);
        // Start and end differ for every i: they would meet only if 4i + 3 were a multiple of 12,
        // and it is odd. For i = 0 the route runs from entry 0 to entry 3, 国贸 to 西单. Changing the
        // factors or the number of places can break this.
        const Place to = place(i * 5 + 3);
        // Ids run from 7001 to 7015. Start times are times of day without a date, 20 minutes
        // apart, from 07:00 to 11:40. The owner routes reuse the first three names behind a
        // prefix, and their car "1002" must exist in the brand table.
        QVariantMap route{
            {"id", QString::number(7001 + i)},
            {"user_id", demoId},
            {"name", owner ? QStringLiteral("开车%1").arg(QString::fromUtf8(names[i - 12]))
                           : QString::fromUtf8(names[i])},
            {"type", owner ? "owner" : "passenger"},
            {"from_addr", QString::fromUtf8(from.name)},
            {"from_lat", QString::asprintf("%f", from.lat)},
            {"from_lng", QString::asprintf("%f", from.lng)},
            {"to_addr", QString::fromUtf8(to.name)},
            {"to_lat", QString::asprintf("%f", to.lat)},
            {"to_lng", QString::asprintf("%f", to.lng)},
            {"start_time", QTime(7, 0).addSecs(i * 1200).toString("HH:mm")},
            {"message",
             owner ? QStringLiteral("车内禁烟，准时出发") : QStringLiteral("顺路即可，谢谢")},
            {"car_brand_id", owner ? "1002" : ""},
            {"car_brand_name", owner ? m_modelNames.value("1002") : QString()}};
        common << route;
    }

    // The demo's own strokes: one in each tagged status and one other, each at a time that
    // fits its status (the rule of statusAt): the waiting and booked ones tomorrow, the ones
    // on their way started within the last hour, the one to evaluate and the finished one
    // earlier; and past ones.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime tomorrow(QDate::currentDate().addDays(1), QTime(7, 30));
    // These times are fixed when the sandbox is seeded, while routesByUser works out the status at
    // each request. The "geton" stroke, begun 10 minutes earlier, therefore turns into
    // "to_evaluate" 1 hour 50 minutes after seeding.
    const QList<QPair<QString, QDateTime>> current{{"init", tomorrow},
                                                   {"answered", tomorrow.addSecs(1800)},
                                                   {"bespeak", tomorrow.addSecs(3600)},
                                                   {"geton", now.addSecs(-10 * 60)},
                                                   {"driving", now.addSecs(-40 * 60)},
                                                   {"to_evaluate", now.addSecs(-5 * 3600)},
                                                   {"finished", now.addSecs(-8 * 3600)}};
    QList<QVariantMap>& strokes = m_strokes[demoId];
    int next = 0;
    // Appends one stroke to the demo's list. The counter is captured by reference and runs on
    // through both roles: 11 strokes for each give the ids 8001 to 8011 for the passenger and 8012
    // to 8022 for the owner.
    auto stroke = [&](const QString& role, const QString& status, const QDateTime& start,
                      bool current, bool published) {
        const int i = next++;
        const Place from = place(i + 2);
        // Here too the ends differ: they would meet only if 2i + 5 were a multiple of 12, and it
        // is odd. The first stroke runs from entry 2 to entry 7.
        const Place to = place(i * 3 + 7);
        // The other party: the seeded publishers of the home list.
        const QVariantMap other = m_routes.value(i % std::max<qsizetype>(1, m_routes.size()));
        QVariantMap row{{"id", QString::number(8001 + i)},
                        {"type", role},
                        {"status", status},
                        {"is_current", current ? "1" : "-1"},
                        {"from_addr", QString::fromUtf8(from.name)},
                        {"from_lat", QString::asprintf("%f", from.lat)},
                        {"from_lng", QString::asprintf("%f", from.lng)},
                        {"to_addr", QString::fromUtf8(to.name)},
                        {"to_lat", QString::asprintf("%f", to.lat)},
                        {"to_lng", QString::asprintf("%f", to.lng)},
                        {"start_time", start.toString("yyyy-MM-dd HH:mm:ss")},
                        {"message", QStringLiteral("准时出发")}};
        // The demo is either the publisher, with the other party as booker, or the booker of the
        // other party's stroke. nick_name is the other party's in both cases.
        if (published) {
            row.insert("publisher_id", demoId);
            row.insert("nick_name", other.value("nick_name"));
            row.insert("bespeak_user_id", other.value("publisher_id"));
        } else {
            row.insert("publisher_id", other.value("publisher_id"));
            row.insert("nick_name", other.value("nick_name"));
            row.insert("bespeak_user_id", demoId);
        }
        row.insert("gender", demo.value("gender"));
        strokes << row;
    };
    for (const QString& role : {QStringLiteral("passenger"), QStringLiteral("owner")}) {
        // Even positions are strokes the demo published: "init", "bespeak", "driving" and
        // "finished". The odd ones are strokes it booked. "init" has to stay at an even position,
        // since a stroke nobody booked can't have the demo as its booker.
        for (int s = 0; s < current.size(); ++s)
            stroke(role, current.at(s).first, current.at(s).second, true, s % 2 == 0);
        // Past strokes lie one to four days before today at 07:30: d = 1 gives yesterday, because
        // tomorrow minus two days is meant.
        for (int d = 1; d <= 4; ++d)
            stroke(role, "finished", tomorrow.addDays(-1 - d), false, d % 2 == 0);
    }

    // One seeded publisher has several routes, for another user's list.
    if (!m_routes.isEmpty()) {
        // Taken as a copy, because appending to m_routes below can move its elements and would
        // leave a reference dangling.
        const QVariantMap first = m_routes.first();
        for (int i = 1; i <= 3; ++i) {
            QVariantMap more = first;
            more.insert("id", QString::number(3900 + i));
            // The first route's time must be in the form without seconds to be parsed here. The
            // copies leave one, two and three hours after it and keep its publisher_id, which puts
            // them all in the same user's list.
            more.insert("start_time", QDateTime::fromString(first.value("start_time").toString(),
                                                            "yyyy-MM-dd HH:mm")
                                          .addSecs(i * 3600)
                                          .toString("yyyy-MM-dd HH:mm"));
            more.insert("to_addr", QString::fromUtf8(place(i + 4).name));
            m_routes << more;
        }
    }
}

// Creates a common route when no id is sent and overwrites the caller's own route when one is. All
// field checks come first, so a refused request changes nothing.
Reply Sandbox::saveCommonRoute(const RecordedRequest& request) {
    const Account* account = accountForToken(request.header("TOKEN"));
    const QString user = userId(*account);
    const QString type = field(request, "type");
    if (type != QLatin1String("owner") && type != QLatin1String("passenger"))
        return refused(400, QStringLiteral("请选择身份"));
    for (const char* key : {"name", "from_addr", "from_lat", "from_lng", "to_addr", "to_lat",
                            "to_lng", "start_time"}) {
        if (field(request, key).isEmpty())
            return refused(400, QStringLiteral("请填写完整信息"));
    }
    // A common route has a time of day only, such as "07:30"; publishCommonRoutes adds the date.
    if (!QTime::fromString(field(request, "start_time"), "HH:mm").isValid())
        return refused(400, QStringLiteral("出发时间格式错误"));
    const QString model = field(request, "car_brand_id");
    if (type == QLatin1String("owner") && !m_modelNames.contains(model))
        return refused(400, QStringLiteral("请选择座驾"));

    QList<QVariantMap>& routes = m_commonRoutes[user];
    // Points into the list itself, so the inserts below change the stored route. Nothing may be
    // added to or removed from the list between setting it and its last use.
    QVariantMap* route = nullptr;
    const QString id = field(request, "id");
    if (!id.isEmpty()) {
        for (QVariantMap& r : routes)
            if (r.value("id").toString() == id)
                route = &r;
        // The search covers the caller's routes alone, so another user's id is answered like one
        // that doesn't exist.
        if (!route)
            return refused(404, QStringLiteral("常用行程不存在"));
    } else {
        // The new route goes to the front and so is listed first. Its id comes from the counter
        // that published routes use too, raised by 70000: a counter at 10 gives "70010". The
        // pointer is taken after the prepend, which can move the elements.
        routes.prepend(
            QVariantMap{{"id", QString::number(m_nextRouteId++ + 70000)}, {"user_id", user}});
        route = &routes.first();
    }
    // id and user_id are not in this list, so they survive an edit. The other fields are replaced
    // as a whole: a message or distance left out of the request is stored empty, not kept.
    for (const char* key : {"name", "type", "from_addr", "from_lat", "from_lng", "to_addr",
                            "to_lat", "to_lng", "start_time", "message", "distance"})
        route->insert(QLatin1String(key), field(request, key));
    route->insert("car_brand_id", model);
    // A passenger's model is not checked above, so an unknown or missing one simply gives an empty
    // name.
    route->insert("car_brand_name", m_modelNames.value(model));
    return Reply::envelope(200);
}

// Filters by type before paging, so page numbers count rows of that type alone. A request without
// a type matches no saved route and gets an empty list.
Reply Sandbox::commonRouteList(const RecordedRequest& request) {
    const Account* account = accountForToken(request.header("TOKEN"));
    const QString type = field(request, "type");
    QList<QVariantMap> rows;
    for (const QVariantMap& route : m_commonRoutes.value(userId(*account)))
        if (route.value("type").toString() == type)
            rows << route;
    return Reply::envelope(200, page(rows, request));
}

// Each chosen common route goes out as a route leaving tomorrow at its time.
Reply Sandbox::publishCommonRoutes(const RecordedRequest& request) {
    const Account* account = accountForToken(request.header("TOKEN"));
    const QString user = userId(*account);
    const QStringList ids = idsOf(request.form.value("id"));
    if (ids.isEmpty())
        return refused(400, QStringLiteral("请选择行程"));
    const QVariantMap& profile = account->profile;
    int published = 0;
    // Goes through the saved routes and not the ids sent, so an id given twice is published once,
    // and the new routes follow the order of the saved list.
    for (const QVariantMap& common : m_commonRoutes.value(user)) {
        if (!ids.contains(common.value("id").toString()))
            continue;
        const QDateTime start(QDate::currentDate().addDays(1),
                              QTime::fromString(common.value("start_time").toString(), "HH:mm"));
        QVariantMap route;
        // The published route is a copy with an id of its own; later edits of the common route
        // don't reach it.
        route.insert("id", QString::number(m_nextRouteId++));
        for (const char* key : {"type", "from_addr", "from_lat", "from_lng", "to_addr", "to_lat",
                                "to_lng", "message", "car_brand_id", "car_brand_name"})
            route.insert(QLatin1String(key), common.value(QLatin1String(key)));
        // Stored with seconds, as createRoute does: a common route at "07:20" leaves tomorrow at
        // 07:20:00.
        route.insert("start_time", start.toString("yyyy-MM-dd HH:mm:ss"));
        route.insert("publisher_id", user);
        for (const char* key : {"nick_name", "gender", "age", "level", "star", "signature",
                                "car_authenticated", "user_authenticated"})
            route.insert(QLatin1String(key), profile.value(QLatin1String(key)).toString());
        route.insert("thumb_avatar_img", profile.value("avatar_img").toString());
        route.insert("status", "init");
        route.insert("is_valid", "1");
        m_routes << route;
        ++published;
    }
    // Ids that match nothing are skipped without notice as long as one other matches; the request
    // is refused only when none did.
    if (published == 0)
        return refused(404, QStringLiteral("常用行程不存在"));
    return Reply::envelope(200);
}

// Answers three kinds of request: a user's published routes when user_id is sent or is_current is
// "2", the caller's current strokes for "1", and the past ones for "-1". A user_id takes
// precedence over is_current.
Reply Sandbox::routesByUser(const RecordedRequest& request) {
    const Account* account = accountForToken(request.header("TOKEN"));
    const QString type = field(request, "type");
    const QString current = field(request, "is_current");
    QList<QVariantMap> rows;
    if (request.form.contains("user_id") || current == QLatin1String("2")) {
        // Another user's published routes.
        const QString user =
            request.form.contains("user_id") ? field(request, "user_id") : userId(*account);
        for (const QVariantMap& route : m_routes)
            if (route.value("publisher_id").toString() == user &&
                route.value("type").toString() == type &&
                !route.value("from_addr").toString().isEmpty())
                rows << withOwner(route);
        return Reply::envelope(200, page(rows, request));
    }
    if (current != QLatin1String("1") && current != QLatin1String("-1"))
        return refused(400, QStringLiteral("参数错误"));
    const QString user = userId(*account);
    // Routes the user published or booked are current; then the seeded strokes.
    if (current == QLatin1String("1")) {
        for (const QVariantMap& route : m_routes) {
            const QString id = route.value("id").toString();
            const bool published = route.value("publisher_id").toString() == user;
            // answerId is the user who took the route, so a ride shows up in the current list of
            // both its publisher and its booker.
            const bool booked = m_rides.contains(id) && m_rides.value(id).answerId == user;
            if ((!published && !booked) || route.value("type").toString() != type)
                continue;
            // A booked route is where its ride is; one nobody booked waits.
            QVariantMap row = withRide(withOwner(route));
            // Published routes are stored with different statuses, "1" from createRoute and "init"
            // from publishCommonRoutes; without a ride both are shown as "init".
            if (!m_rides.contains(id))
                row.insert("status", "init");
            rows.prepend(row); // newest first
        }
    }
    // Works on copies, so the status worked out from the clock goes into the reply alone and the
    // stored one stays the basis for the next request. These rows follow the published and booked
    // routes, and paging runs over the joined list.
    for (QVariantMap stroke : m_strokes.value(user)) {
        if (stroke.value("is_current").toString() != current ||
            stroke.value("type").toString() != type)
            continue;
        stroke.insert("status", statusAt(stroke.value("status").toString(), startOf(stroke),
                                         QDateTime::currentDateTime()));
        rows << stroke;
    }
    return Reply::envelope(200, page(rows, request));
}

// Looks among the caller's strokes first, then among the published routes. Both loops return right
// after removing, so they don't run on over shifted indexes.
Reply Sandbox::deleteRoute(const RecordedRequest& request) {
    const Account* account = accountForToken(request.header("TOKEN"));
    const QString user = userId(*account);
    const QString id = field(request, "route_id");
    QList<QVariantMap>& strokes = m_strokes[user];
    for (qsizetype i = 0; i < strokes.size(); ++i) {
        if (strokes.at(i).value("id").toString() == id) {
            strokes.removeAt(i);
            return Reply::envelope(200);
        }
    }
    for (qsizetype i = 0; i < m_routes.size(); ++i) {
        // m_routes holds the routes of all users, so the publisher has to match as well. Someone
        // who merely booked the route gets the same 404 as for an unknown id.
        if (m_routes.at(i).value("id").toString() == id &&
            m_routes.at(i).value("publisher_id").toString() == user) {
            m_routes.removeAt(i);
            return Reply::envelope(200);
        }
    }
    return refused(404, QStringLiteral("行程不存在"));
}

} // namespace testbed
