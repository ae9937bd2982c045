#pragma once

#include "BookingFlags.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace kuvo {
class ReplyEnvelope;
}

// What a press on a booking bar button asks for, and what a booking reply leads to. Plain
// logic without widgets: the chat screen binds it to its bar, its requests and its texts.
namespace kuvo::messages {

// The automatic texts sent to the partner after a successful booking request.
namespace autotext {
inline const QString Accepted = QStringLiteral("[系统自动]我接受了您的预约，要准时来哦");
inline const QString Refused = QStringLiteral("[系统自动]预约未成功");
inline const QString Cancelled = QStringLiteral("[系统自动]此次预订已被取消");
inline const QString DriverGotOn =
    QStringLiteral("[系统自动]我已确认你上车，让我们开启愉快的行程吧");
inline const QString PassengerGotOn = QStringLiteral("[系统自动]上车啦，旅途愉快");
inline const QString NotOn = QStringLiteral("[系统自动]您还未上车，请重新确认已上车");
inline const QString DriverGotOff = QStringLiteral("[系统自动]谢谢您的搭乘！");
inline const QString PassengerGotOff = QStringLiteral("[系统自动]我已下车，谢谢您的搭乘！");
} // namespace autotext

// What the screen knows when a button is pressed.
struct ActionContext {
    int mode = 0; // the bar mode 0 to 8
    int role = 0; // 1 drives, 2 rides
    QString partnerId;
    QString routeId; // the ride record's id
    // The last position fix; 0 and 0 without one.
    double latitude = 0, longitude = 0;
    double totalDistance = 0; // metres
    QString address;          // the last reverse-geocoded address, or the empty text
    QString provinceId;       // the home town's id, or the empty text
};

struct BookingAction {
    enum class Kind {
        Nothing,
        // The alert asking whether to cancel although it lowers the credit rating.
        CancelWarning,
        // Hide the bar and open the evaluation of the ride.
        Evaluate,
        // Blacklist the partner at the app server and in the messaging kit; the refusal
        // follows once both have succeeded.
        PullBlack,
        Request,
    };
    Kind kind = Kind::Nothing;
    QString path;
    QVariantMap parameters;
    // The automatic text to send after the request succeeds; unset keeps the screen's text.
    std::optional<QString> infoStr;
    // The position upload stops before the request leaves.
    bool stopsUpload = false;
};

// The action of the button `tag` (one of the bar's tags, kuvo::booking::kRefuseTag ...) in the
// current mode; changes the flags as the action says.
BookingAction actionFor(int tag, const ActionContext& context, BookingFlags& flags);
// "确认" on the cancel warning.
BookingAction confirmedCancel(const ActionContext& context);
// The refusal that follows a blacklisting.
BookingAction refusalAfterBlacklist(const ActionContext& context);

// Whether a reply's "info" counts as empty: absent, null, the empty text, an empty list and an
// empty object are; numbers and booleans (0 and false included) are not.
bool isEmptyInfo(const QVariant& info);

// What a booking reply leads to.
struct ReplyStep {
    enum class Kind {
        // A network failure, an unreadable reply, or 200 with an empty "info".
        Nothing,
        // Any code but 200, 410 included: the server's message as a toast.
        Toast,
        // 200 to the blacklisting: one half of the blacklist join, and no text.
        BlacklistAccepted,
        // 200 with a non-empty "info": hide the bar, zero the insets, send the automatic text
        // when there is one, reload the chat table, then reload the record when asked.
        Proceed,
    };
    Kind kind = Kind::Nothing;
    QString toast;
    bool sendsText = false;
    bool reloadsRecord = false;
};

// The step for a reply (an unset reply: the exchange failed) to the request at `path`, with
// the screen's automatic text; clears and sets the flags as the step says.
ReplyStep replyStep(const QString& path, const std::optional<ReplyEnvelope>& reply,
                    const QString& infoStr, BookingFlags& flags);

// One screen's blacklisting: the refusal of the screen's own booking goes once both the app
// server's 200 and the kit's success are in, in either order, and only once per press.
class BlacklistJoin {
public:
    // A press on "拉黑": a new join; results of an earlier press no longer count.
    int start();
    // Each returns true when this result completes the join: the refusal goes now. The kit's
    // success sets `didPullBlack`; the completed join clears it again.
    bool serverAccepted(int press, BookingFlags& flags);
    bool kitSucceeded(int press, BookingFlags& flags);

private:
    bool complete(BookingFlags& flags);
    int press_ = 0;
    bool server_ = false, kit_ = false, done_ = false;
};

} // namespace kuvo::messages
