/*
 * Turns a press on a booking button into a request or a screen step, and a server reply into what
 * the screen does next. The two halves meet in BookingFlags: a press sets a flag before its
 * request is answered, and a later successful reply with a non-empty "info" consumes it.
 * Blacklisting takes its own path, because its refusal waits for two independent results, which a
 * small join collects under a press number.
 */
#include "BookingActions.h"

#include "BookingRules.h"
#include "ReplyEnvelope.h"

namespace kuvo::messages {

namespace {

using kuvo::booking::kAgreeTag;
using kuvo::booking::kPullBlackTag;
using kuvo::booking::kRefuseTag;

// "%f" writes six decimals and no exponent, so 121.4737 goes out as "121.473700".
QString decimal(double value) {
    return QString::asprintf("%f", value);
}

BookingAction request(QString path, QVariantMap parameters, std::optional<QString> infoStr) {
    BookingAction action;
    action.kind = BookingAction::Kind::Request;
    action.path = std::move(path);
    action.parameters = std::move(parameters);
    action.infoStr = std::move(infoStr);
    return action;
}

BookingAction only(BookingAction::Kind kind) {
    BookingAction action;
    action.kind = kind;
    return action;
}

} // namespace

// The mode picks the meaning of a tag: the refuse button cancels in modes 2 and 3 but reports "not
// on" in mode 4. A pair of mode and tag without a rule ends at the last return with Kind::Nothing.
BookingAction actionFor(int tag, const ActionContext& context, BookingFlags& flags) {
    const QVariantMap withRoute{{"route_id", context.routeId}};
    const QVariantMap withPartner{{"user_id", context.partnerId}, {"route_id", context.routeId}};
    const bool driver = context.role == 1;
    switch (context.mode) {
    case 1:
        if (tag == kAgreeTag) {
            flags.needReloadRoute = true;
            return request("route/agree", withPartner, autotext::Accepted);
        }
        if (tag == kRefuseTag)
            return request("route/refuse", withPartner, autotext::Refused);
        if (tag == kPullBlackTag) {
            BookingAction action =
                request("friend/pullBlack", {{"user_id", context.partnerId}}, std::nullopt);
            // request() has set Kind::Request, so the kind is replaced afterwards; path and
            // parameters stay those of the server's half of the blacklisting.
            action.kind = BookingAction::Kind::PullBlack;
            return action;
        }
        break;
    case 2:
    case 3:
        if (tag == kRefuseTag) {
            // Under way the ride can no longer be cancelled.
            if (flags.isOnRide)
                return {};
            // The flag is left as it is, so each press warns again; the request itself comes from
            // confirmedCancel().
            if (flags.needCancelWarning)
                return only(BookingAction::Kind::CancelWarning);
            return confirmedCancel(context);
        }
        // The agree button of mode 3 leaves the switch here and is handled below together with
        // mode 4; in mode 2 it matches nothing.
        break;
    default:
        break;
    }
    if ((context.mode == 3 || context.mode == 4) && tag == kAgreeTag) {
        QVariantMap parameters = withRoute;
        // A position is only reported when there is a fix.
        if (context.latitude != 0 && context.longitude != 0) {
            parameters.insert("lng", decimal(context.longitude));
            parameters.insert("lat", decimal(context.latitude));
            parameters.insert("address", context.address);
        }
        // Remembered until replyStep() sees a success with a non-empty "info", which then marks
        // the ride as driving.
        flags.didSendGetOn = true;
        flags.needReloadRoute = true;
        return request("route/getOn", parameters,
                       driver ? autotext::DriverGotOn : autotext::PassengerGotOn);
    }
    if (context.mode == 4 && tag == kRefuseTag) {
        flags.needReloadRoute = true;
        // Unlike the get-on request, this one carries the coordinates even without a fix, as
        // "0.000000".
        return request("route/cancelGetOn",
                       {{"route_id", context.routeId},
                        {"lng", decimal(context.longitude)},
                        {"lat", decimal(context.latitude)}},
                       autotext::NotOn);
    }
    if (context.mode == 5 && tag == kAgreeTag) {
        if (!flags.isOnRide)
            return {};
        // Cleared at the press, not at the reply: a second press finds no ride under way and gives
        // Kind::Nothing, until derive() sets the flag again.
        flags.isOnRide = false;
        flags.needReloadRoute = true;
        BookingAction action = request("route/getOff",
                                       {{"route_id", context.routeId},
                                        {"lng", decimal(context.longitude)},
                                        {"lat", decimal(context.latitude)},
                                        {"distance", decimal(context.totalDistance)},
                                        {"address", context.address},
                                        {"province_id", context.provinceId}},
                                       driver ? autotext::DriverGotOff : autotext::PassengerGotOff);
        action.stopsUpload = true;
        return action;
    }
    if (context.mode == 6 && tag == kAgreeTag)
        return only(BookingAction::Kind::Evaluate);
    return {};
}

BookingAction confirmedCancel(const ActionContext& context) {
    return request("route/cancel", {{"route_id", context.routeId}}, autotext::Cancelled);
}

BookingAction refusalAfterBlacklist(const ActionContext& context) {
    return request("route/refuse", {{"user_id", context.partnerId}, {"route_id", context.routeId}},
                   autotext::Refused);
}

// "info" is empty when it carries nothing to act on: absent, null, "", [] or {}. A number or
// a boolean is a value, whatever it is (0 and false included), and so is any other text.
bool isEmptyInfo(const QVariant& info) {
    if (!info.isValid() || info.isNull())
        return true;
    switch (info.typeId()) {
    case QMetaType::Nullptr:
        return true;
    case QMetaType::QString:
        return info.toString().isEmpty();
    case QMetaType::QVariantList:
        return info.toList().isEmpty();
    case QMetaType::QVariantMap:
        return info.toMap().isEmpty();
    default:
        return false;
    }
}

ReplyStep replyStep(const QString& path, const std::optional<ReplyEnvelope>& reply,
                    const QString& infoStr, BookingFlags& flags) {
    ReplyStep step;
    // Parameters are looked up by key below, so a reply that isn't a JSON object ends here with no
    // toast and the flags untouched.
    if (!reply || reply->reply().typeId() != QMetaType::QVariantMap)
        return step;
    if (!reply->isSuccess()) {
        step.kind = ReplyStep::Kind::Toast;
        step.toast = reply->message();
        return step;
    }
    // The blacklisting's own reply sends no text: the refusal does, once the kit agrees.
    if (path == QLatin1String("friend/pullBlack")) {
        step.kind = ReplyStep::Kind::BlacklistAccepted;
        return step;
    }
    // Returning here keeps didSendGetOn and needReloadRoute set, so they stay pending for the next
    // reply that does proceed.
    if (isEmptyInfo(reply->reply().toMap().value(QStringLiteral("info"))))
        return step;
    step.kind = ReplyStep::Kind::Proceed;
    if (flags.didSendGetOn) {
        flags.didSendGetOn = false;
        flags.isDriving = true;
    }
    // infoStr is the text the screen holds now, not one taken from the action; when it is empty
    // the step still proceeds, without a message.
    step.sendsText = !infoStr.isEmpty();
    if (flags.needReloadRoute) {
        flags.needReloadRoute = false;
        step.reloadsRecord = true;
    }
    return step;
}

// The returned number has to be handed back with each result. After a second start() returns 2, a
// late result for press 1 no longer matches press_ and is ignored.
int BlacklistJoin::start() {
    server_ = kit_ = done_ = false;
    return ++press_;
}

bool BlacklistJoin::serverAccepted(int press, BookingFlags& flags) {
    if (press != press_)
        return false;
    server_ = true;
    return complete(flags);
}

bool BlacklistJoin::kitSucceeded(int press, BookingFlags& flags) {
    if (press != press_)
        return false;
    kit_ = true;
    // Set before complete(), which clears it when the server's half is already in; otherwise it
    // stays set while the server's answer is awaited.
    flags.didPullBlack = true;
    return complete(flags);
}

bool BlacklistJoin::complete(BookingFlags& flags) {
    // With press 1, serverAccepted(1) returns false, kitSucceeded(1) then returns true, and
    // repeating either returns false because done_ is set. That keeps the refusal to one per
    // press.
    if (done_ || !server_ || !kit_)
        return false;
    done_ = true;
    flags.didPullBlack = false;
    return true;
}

} // namespace kuvo::messages
