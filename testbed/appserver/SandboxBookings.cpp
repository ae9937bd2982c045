// The sandbox's bookings: one ride record per booked route (its id the route's) moved on by
// the two people in it, step by step, under one state rule; the ride record that links two
// users; the blacklist; and the bot (the replier, 顺路小王), which plays its side of every
// booking it is in with the automatic texts the app sends after the same steps.
//
// The rule, with P the route's publisher, A the user who booked it, and the driver the
// publisher of an owner route or the booker of a passenger route:
//   answer       anyone but P who is not on P's blacklist and has not put P on its own,
//                while no booking is answered or agreed: "answered" (a new booking, or one
//                renewed after a refusal, a cancellation or the end)
//   agree/refuse P, from "answered": "bespeak" with "agreed" or "refused"
//   cancel       P or A, from "answered" or bespeak/agreed: bespeak/cancelled
//   getOn        the passenger from bespeak/agreed to geton; the driver from geton to driving
//   cancelGetOn  the driver, from geton back to bespeak
//   getOff       from driving to publisher_getoff or answer_getoff by who asks; then the
//                other side to to_evaluate
//   location     whoever is still on the ride (driving, or the other side got off first)
//   comment      from to_evaluate to publisher_evaluated or answer_evaluated by who asks;
//                then the other side to finished
// Any other step, or a step by someone outside the ride, is refused with the reason.
#include "Sandbox.h"
#include "SandboxReplies.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <utility>

namespace testbed {

namespace {

// The automatic texts the app sends after each successful step; the bot sends the same.
const char* const kAgreedText = "[系统自动]我接受了您的预约，要准时来哦";
const char* const kDriverGetOnText = "[系统自动]我已确认你上车，让我们开启愉快的行程吧";
const char* const kPassengerGetOnText = "[系统自动]上车啦，旅途愉快";
const char* const kDriverGetOffText = "[系统自动]谢谢您的搭乘！";
const char* const kPassengerGetOffText = "[系统自动]我已下车，谢谢您的搭乘！";

QString actionName(Sandbox::RideStep step) {
    using Step = Sandbox::RideStep;
    switch (step) {
    case Step::Answer:
        return QStringLiteral("预约");
    case Step::Agree:
        return QStringLiteral("接受预约");
    case Step::Refuse:
        return QStringLiteral("拒绝预约");
    case Step::Cancel:
        return QStringLiteral("取消预订");
    case Step::GetOn:
        return QStringLiteral("确认上车");
    case Step::CancelGetOn:
        return QStringLiteral("确认未上车");
    case Step::GetOff:
        return QStringLiteral("下车");
    case Step::Location:
        return QStringLiteral("上传位置");
    case Step::Comment:
        return QStringLiteral("评价");
    }
    return {};
}

QString jsonText(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A booking that is under way: a new one must wait until it is refused, cancelled or over.
bool isLive(const Sandbox::Ride& ride) {
    if (ride.status == QLatin1String("answered"))
        return true;
    return ride.answerStatus == QLatin1String("agreed") &&
           ride.status != QLatin1String("finished") && ride.status != QLatin1String("invalid");
}

// The next state of the ride for a step by P (publisher) or A; false when the step is not
// allowed now.
bool advance(Sandbox::Ride& ride, Sandbox::RideStep step, bool publisher) {
    using Step = Sandbox::RideStep;
    const bool driver = publisher == (ride.type == QLatin1String("owner"));
    const QString s = ride.status;
    const bool agreed = ride.answerStatus == QLatin1String("agreed");
    // The other side has got off, or evaluated, and the caller has not yet.
    const bool otherFirst = s == QLatin1String(publisher ? "answer_getoff" : "publisher_getoff");
    const bool otherEvaluated =
        s == QLatin1String(publisher ? "answer_evaluated" : "publisher_evaluated");
    const auto to = [&](const char* status, const char* answerStatus = nullptr) {
        ride.status = QLatin1String(status);
        if (answerStatus)
            ride.answerStatus = QLatin1String(answerStatus);
        return true;
    };
    switch (step) {
    case Step::Answer:
        return false; // not a step of a ride's people
    case Step::Agree:
        return publisher && s == QLatin1String("answered") && to("bespeak", "agreed");
    case Step::Refuse:
        return publisher && s == QLatin1String("answered") && to("bespeak", "refused");
    case Step::Cancel:
        return (s == QLatin1String("answered") || (s == QLatin1String("bespeak") && agreed)) &&
               to("bespeak", "cancelled");
    case Step::GetOn:
        if (!driver && s == QLatin1String("bespeak") && agreed)
            return to("geton");
        return driver && s == QLatin1String("geton") && agreed && to("driving");
    case Step::CancelGetOn:
        return driver && s == QLatin1String("geton") && agreed && to("bespeak");
    case Step::GetOff:
        if (s == QLatin1String("driving"))
            return to(publisher ? "publisher_getoff" : "answer_getoff");
        return otherFirst && to("to_evaluate");
    case Step::Location:
        return s == QLatin1String("driving") || otherFirst;
    case Step::Comment:
        if (s == QLatin1String("to_evaluate"))
            return to(publisher ? "publisher_evaluated" : "answer_evaluated");
        return otherEvaluated && to("finished");
    }
    return false;
}

} // namespace

QString Sandbox::routeMarker(const QString& routeId, const QString& targetId) {
    return QStringLiteral("{\"mmg_type\":\"route\",\"mmg_content\":{\"route_id\":%1,"
                          "\"target_id\":%2}}")
        .arg(jsonText(routeId), jsonText(targetId));
}

std::string Sandbox::markedTextContent(const QString& text, const QString& extra) {
    return QJsonDocument(QJsonObject{{"content", text}, {"extra", extra}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

QVariantMap Sandbox::rideRecord(const QString& routeId) const {
    const auto it = m_rides.find(routeId);
    if (it == m_rides.end())
        return {};
    return {{"id", it->routeId},
            {"publisher_id", it->publisherId},
            {"answer_id", it->answerId},
            {"status", it->status},
            {"answer_status", it->answerStatus},
            {"type", it->type},
            {"start_time", it->startTime}};
}

void Sandbox::setRide(const QString& routeId, const QString& answerId, const QString& status,
                      const QString& answerStatus) {
    for (const QVariantMap& route : std::as_const(m_routes)) {
        if (route.value("id").toString() != routeId)
            continue;
        m_rides.insert(routeId, Ride{routeId, route.value("publisher_id").toString(), answerId,
                                     status, answerStatus, route.value("type").toString(),
                                     route.value("start_time").toString(), ++m_rideSerial});
    }
}

QVariantMap Sandbox::withRide(QVariantMap row) const {
    const auto it = m_rides.find(row.value("id").toString());
    if (it == m_rides.end())
        return row;
    row.insert("status", it->status);
    row.insert("answer_status", it->answerStatus);
    row.insert("answer_id", it->answerId);
    // The stroke list's chat reads the booker here.
    row.insert("bespeak_user_id", it->answerId);
    return row;
}

Sandbox::StepResult Sandbox::rideStep(const QString& callerId, RideStep step,
                                      const QString& routeId, const QVariantMap& form) {
    const QVariantMap* route = nullptr;
    for (const QVariantMap& r : std::as_const(m_routes))
        if (r.value("id").toString() == routeId)
            route = &r;
    if (!route || routeId.isEmpty())
        return {QStringLiteral("行程不存在"), {}};
    const QString publisherId = route->value("publisher_id").toString();

    if (step == RideStep::Answer) {
        if (callerId == publisherId)
            return {QStringLiteral("不能应答自己"), {}};
        // A blacklist parts the two users both ways.
        if (m_blacklists.value(publisherId).contains(callerId))
            return {QStringLiteral("对方已将您拉黑，不能预约"), {}};
        if (m_blacklists.value(callerId).contains(publisherId))
            return {QStringLiteral("您已将对方拉黑，不能预约"), {}};
        const auto it = m_rides.constFind(routeId);
        if (it != m_rides.constEnd() && isLive(*it))
            return {it->answerId == callerId ? QStringLiteral("您已预约该行程")
                                             : QStringLiteral("该行程已被预约"),
                    {}};
        m_rides.insert(routeId, Ride{routeId, publisherId, callerId, "answered", "",
                                     route->value("type").toString(),
                                     route->value("start_time").toString(), ++m_rideSerial});
        return {{}, rideRecord(routeId)};
    }

    const auto it = m_rides.find(routeId);
    if (it == m_rides.end())
        return {QStringLiteral("该行程还没有人预约，不能%1").arg(actionName(step)), {}};
    Ride& ride = *it;
    const bool publisher = callerId == ride.publisherId;
    if (!publisher && callerId != ride.answerId)
        return {QStringLiteral("您不在该行程中，不能%1").arg(actionName(step)), {}};
    if (step == RideStep::Comment) {
        for (const char* key : {"punctuality", "really", "comfortable"})
            if (!QStringList{"50", "80", "100"}.contains(form.value(QLatin1String(key)).toString()))
                return {QStringLiteral("评价内容不完整"), {}};
    }
    const QString before = ride.status;
    if (!advance(ride, step, publisher))
        return {QStringLiteral("行程当前状态为%1，不能%2").arg(before, actionName(step)), {}};

    const QString partner = publisher ? ride.answerId : ride.publisherId;
    if (step == RideStep::Location || step == RideStep::GetOn || step == RideStep::GetOff) {
        // Kept beside the ride: where each side was, and the distance each reported.
        QVariantMap position;
        for (const char* key : {"lng", "lat", "distance", "address", "province_id"})
            if (form.contains(QLatin1String(key)))
                position.insert(QLatin1String(key), form.value(QLatin1String(key)));
        m_ridePositions[routeId + '/' + callerId].append(position);
    }
    if (step == RideStep::Comment)
        addEvaluation(partner, callerId, form);
    return {{}, rideRecord(routeId)};
}

void Sandbox::addBookingEndpoints() {
    m_botContext = std::make_unique<QObject>();
    add(
        "route/answer",
        [this](const RecordedRequest& r) {
            const QString caller = userId(*accountForToken(r.header("TOKEN")));
            const QStringList ids = idsOf(r.form.value("route_id"));
            if (ids.isEmpty())
                return refused(400, QStringLiteral("缺少路线"));
            QVariantList records;
            for (const QString& id : ids) {
                const StepResult result = rideStep(caller, RideStep::Answer, id, r.form);
                if (!result.error.isEmpty())
                    return refused(400, result.error);
                m_answers.append({caller, id});
                records << result.record;
                if (caller != m_botId && m_rides.value(id).publisherId == m_botId)
                    scheduleBot(id);
            }
            return Reply::envelope(200, records.size() == 1 ? records.first() : records);
        },
        true);
    const std::pair<const char*, RideStep> steps[] = {{"route/agree", RideStep::Agree},
                                                      {"route/refuse", RideStep::Refuse},
                                                      {"route/cancel", RideStep::Cancel},
                                                      {"route/getOn", RideStep::GetOn},
                                                      {"route/cancelGetOn", RideStep::CancelGetOn},
                                                      {"route/getOff", RideStep::GetOff},
                                                      {"route/location", RideStep::Location},
                                                      {"comment/create", RideStep::Comment}};
    for (const auto& [path, step] : steps) {
        add(
            path,
            [this, step = step](const RecordedRequest& r) {
                const QString caller = userId(*accountForToken(r.header("TOKEN")));
                const QString routeId = field(r, "route_id");
                const StepResult result = rideStep(caller, step, routeId, r.form);
                if (!result.error.isEmpty())
                    return refused(400, result.error);
                const Ride ride = m_rides.value(routeId);
                if (caller != m_botId && (ride.publisherId == m_botId || ride.answerId == m_botId))
                    scheduleBot(routeId);
                return Reply::envelope(200, result.record);
            },
            true);
    }
    add(
        "route/getRelatedRouteByUserId",
        [this](const RecordedRequest& r) {
            const QString caller = userId(*accountForToken(r.header("TOKEN")));
            const QString other = field(r, "user_id");
            const Ride* newest = nullptr;
            for (const Ride& ride : std::as_const(m_rides)) {
                const bool links = (ride.publisherId == caller && ride.answerId == other) ||
                                   (ride.publisherId == other && ride.answerId == caller);
                if (links && !other.isEmpty() && (!newest || ride.serial > newest->serial))
                    newest = &ride;
            }
            return Reply::envelope(200, newest ? QVariant(rideRecord(newest->routeId))
                                               : QVariant(QString()));
        },
        true);
    add(
        "friend/pullBlack",
        [this](const RecordedRequest& r) {
            const QString caller = userId(*accountForToken(r.header("TOKEN")));
            const QString user = field(r, "user_id");
            if (user.isEmpty() || user == caller)
                return refused(400, QStringLiteral("不能拉黑自己"));
            m_blacklists[caller].insert(user);
            // A blacklisted user is no contact any more: neither a friend nor a follow, from
            // either side.
            follows().remove({caller, user});
            follows().remove({user, caller});
            return Reply::envelope(200);
        },
        true);
}

// ---- The bot

void Sandbox::seedBot(const QString& botId, const QString& friendId) {
    m_botId = botId;
    const QString base = m_server.baseUrl().toString();
    Account& bot = m_accounts[QLatin1String(ReplierPhone)];
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, QVariant>>{
             {"birthday", "1993-03-12"},
             {"age", "33"},
             {"role", "owner"},
             {"has_car", "1"},
             {"car_authenticated", "1"},
             {"user_authenticated", "1"},
             {"company", QStringLiteral("星河科技")},
             {"profession", QStringLiteral("软件工程师")},
             {"signature", QStringLiteral("每天西溪到滨江，顺路的一起走")},
             {"favorite", QStringLiteral("跑步 音乐")},
             {"hometown", QStringLiteral("浙江 杭州")},
             {"constellation", QStringLiteral("双鱼座")},
             {"emotion", QStringLiteral("单身")},
             {"kuvo_no", "880002"},
             {"level", "860"},
             {"owner_num", "26"},
             {"passenger_num", "9"},
             {"total_mileage", "680000"},
             {"thumb_avatar_img", bot.profile.value("avatar_img")}})
        bot.profile.insert(QLatin1String(key), value);
    Account& friendAccount = m_accounts[QLatin1String(FriendPhone)];
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, QVariant>>{
             {"role", "owner"},
             {"has_car", "1"},
             {"car_authenticated", "1"},
             {"user_authenticated", "1"},
             {"signature", QStringLiteral("周末常跑千岛湖")},
             {"thumb_avatar_img", friendAccount.profile.value("avatar_img")}})
        friendAccount.profile.insert(QLatin1String(key), value);
    // Each owner drives one reviewed car.
    for (const auto& [user, carId, model, plate] :
         {std::tuple{botId, "601", "1002", "浙A·X5216"},
          std::tuple{friendId, "602", "1032", "浙A·M0522"}}) {
        m_cars[user] = {seededCar(user, carId, model, QString::fromUtf8(plate), "approved",
                                  base + m_modelLogos.value(model))};
    }

    // Routes a few hundred metres from the track's start, leaving tomorrow.
    const QDateTime tomorrow(QDate::currentDate().addDays(1), QTime(7, 40));
    const auto route = [&](const char* id, const Account& who, const char* type, double north,
                           double east, int minutes, const char* from, const char* to,
                           const char* model) {
        const QVariantMap& p = who.profile;
        QVariantMap row{{"id", id},
                        {"type", type},
                        {"publisher_id", userId(who)},
                        {"nick_name", p.value("nick_name")},
                        {"gender", p.value("gender")},
                        {"age", p.value("age").toString()},
                        {"level", p.value("level").toString()},
                        {"star", p.value("star").toString()},
                        {"signature", p.value("signature")},
                        {"user_authenticated", p.value("user_authenticated").toString()},
                        {"car_authenticated", p.value("car_authenticated").toString()},
                        {"thumb_avatar_img", p.value("thumb_avatar_img").toString().isEmpty()
                                                 ? p.value("avatar_img")
                                                 : p.value("thumb_avatar_img")},
                        {"from_lat", QString::asprintf("%f", DemoLatitude + north / 111320.0)},
                        {"from_lng", QString::asprintf("%f", DemoLongitude + east / 85390.0)},
                        {"from_addr", QString::fromUtf8(from)},
                        {"to_addr", QString::fromUtf8(to)},
                        {"to_lat", "39.908000"},
                        {"to_lng", "116.460000"},
                        {"start_time", tomorrow.addSecs(minutes * 60).toString("yyyy-MM-dd HH:mm")},
                        {"message", QStringLiteral("准时出发，车内禁烟")},
                        {"status", "init"},
                        {"is_valid", "1"}};
        if (model) {
            row.insert("car_type", "1");
            row.insert("car_brand_name", m_modelNames.value(QLatin1String(model)));
            row.insert("car_brand_img", base + m_modelLogos.value(QLatin1String(model)));
        }
        m_routes << row;
    };
    const Account& demo = m_accounts[QLatin1String(DemoPhone)];
    route(DemoOwnerRouteId, demo, "owner", -520, 300, 20, "天安门东", "国贸", "1002");
    route(BotPassengerRouteId, bot, "passenger", 380, -260, 600, "国贸", "天安门西", nullptr);
    route(BotOwnerRouteId, bot, "owner", 260, 420, 10, "王府井", "国贸", "1002");
    route(FriendOwnerRouteId, friendAccount, "owner", -300, -450, 40, "西单", "金融街", "1032");
    // The bot has booked the demo's owner route: the request waits for the demo's answer.
    rideStep(botId, RideStep::Answer, QLatin1String(DemoOwnerRouteId), {});
    shareWithMessaging(bot);
    shareWithMessaging(friendAccount);
}

void Sandbox::sendMarked(const QString& from, const QString& to, const QString& routeId,
                         const QString& text) {
    if (!m_messaging)
        return;
    m_messaging->Send(from.toStdString(), 1, to.toStdString(), "QX:TxtMsg",
                      markedTextContent(text, routeMarker(routeId, to)), 3);
}

void Sandbox::scheduleBot(const QString& routeId) {
    if (m_botId.isEmpty() || !m_botContext)
        return;
    if (m_botDelayMs < 0) {
        // One step at a time: the bot's next step of a ride is one, however often asked.
        if (!m_heldBotRoutes.contains(routeId))
            m_heldBotRoutes << routeId;
        return;
    }
    QTimer::singleShot(m_botDelayMs, m_botContext.get(), [this, routeId] { botMove(routeId); });
}

void Sandbox::playBot() {
    if (!m_botContext)
        return;
    for (const QString& routeId : std::exchange(m_heldBotRoutes, {}))
        QTimer::singleShot(0, m_botContext.get(), [this, routeId] { botMove(routeId); });
}

void Sandbox::botMove(const QString& routeId) {
    const auto it = m_rides.constFind(routeId);
    if (it == m_rides.constEnd())
        return;
    const Ride ride = *it;
    const bool publisher = ride.publisherId == m_botId;
    if (!publisher && ride.answerId != m_botId)
        return;
    const bool driver = publisher == (ride.type == QLatin1String("owner"));
    const bool agreed = ride.answerStatus == QLatin1String("agreed");
    const QString& s = ride.status;
    RideStep step;
    const char* text = nullptr;
    if (publisher && s == QLatin1String("answered")) {
        step = RideStep::Agree;
        text = kAgreedText;
    } else if (agreed && s == QLatin1String(driver ? "geton" : "bespeak")) {
        // The passenger gets on at once; the driver confirms once the passenger has.
        step = RideStep::GetOn;
        text = driver ? kDriverGetOnText : kPassengerGetOnText;
    } else if (s == QLatin1String(publisher ? "answer_getoff" : "publisher_getoff")) {
        // The bot gets off after the user.
        step = RideStep::GetOff;
        text = driver ? kDriverGetOffText : kPassengerGetOffText;
    } else if (s == QLatin1String("to_evaluate") ||
               s == QLatin1String(publisher ? "answer_evaluated" : "publisher_evaluated")) {
        step = RideStep::Comment;
    } else {
        return; // the user's turn, or the ride is over
    }
    const QVariantMap form{
        {"route_id", routeId}, {"punctuality", "100"},
        {"really", "100"},     {"comfortable", "100"},
        {"star", "100"},       {"content", QStringLiteral("很顺利的一次拼车，谢谢！")}};
    if (!rideStep(m_botId, step, routeId, form).error.isEmpty())
        return;
    const QString partner = publisher ? ride.answerId : ride.publisherId;
    if (text)
        sendMarked(m_botId, partner, routeId, QString::fromUtf8(text));
    if (step == RideStep::GetOff)
        scheduleBot(routeId); // then evaluates
}

QString Sandbox::rebook() {
    if (m_botId.isEmpty())
        return QStringLiteral("no bot: the sandbox runs without its messaging server");
    const QString demoId = userId(m_accounts[QLatin1String(DemoPhone)]);
    if (m_blacklists.value(demoId).contains(m_botId))
        return QStringLiteral("顺路小王 is on the demo account's blacklist: no booking");
    // The demo's newest owner route that is free; a new one when none is.
    QString routeId;
    const QVariantMap* seed = nullptr;
    for (auto r = m_routes.crbegin(); r != m_routes.crend() && routeId.isEmpty(); ++r) {
        if (r->value("publisher_id").toString() != demoId ||
            r->value("type").toString() != QLatin1String("owner") ||
            r->value("from_addr").toString().isEmpty())
            continue;
        seed = seed ? seed : &*r;
        const auto ride = m_rides.constFind(r->value("id").toString());
        if (ride == m_rides.constEnd() || !isLive(*ride))
            routeId = r->value("id").toString();
    }
    if (routeId.isEmpty() && seed) {
        QVariantMap route = *seed;
        routeId = QString::number(3300 + m_nextDemoRoute);
        route.insert("id", routeId);
        route.insert("start_time", QDateTime(QDate::currentDate().addDays(1), QTime(8, 0))
                                       .addSecs(m_nextDemoRoute++ * 1800)
                                       .toString("yyyy-MM-dd HH:mm"));
        m_routes << route;
    }
    if (routeId.isEmpty())
        return QStringLiteral("the demo account has no owner route to book");
    const StepResult result = rideStep(m_botId, RideStep::Answer, routeId, {});
    if (!result.error.isEmpty())
        return QStringLiteral("顺路小王 could not book route %1: %2").arg(routeId, result.error);
    sendMarked(m_botId, demoId, routeId, QString::fromUtf8(BookingRequestText));
    return QStringLiteral("顺路小王 booked the demo account's route %1").arg(routeId);
}

} // namespace testbed
