#include "MessagingSession.h"

#include "KuvoConfig.h"
#include "NotificationCenter.h"
#include "Records.h"

#include <utility>

namespace kuvo::messaging {

namespace {

enum class State { Idle, Connecting, Connected, Failed };

// The connection as the app last asked for it. The kit reports every outcome to the blocks of
// the latest connect, so one record serves: the outcome is always the latest attempt's, or
// the answer to one this session ended itself.
struct Session {
    State state = State::Idle;
    QString token;
    QXIM::ConnectSuccessBlock success;
    QXIM::ConnectErrorBlock error;
};

Session& session() {
    static Session current;
    return current;
}

void connected(const QString& userId) {
    Session& s = session();
    if (s.state == State::Idle)
        return; // closed meanwhile
    s.state = State::Connected;
    if (auto block = s.success)
        block(userId);
}

void failed(int code) {
    Session& s = session();
    // The answer to an attempt this session ended to start another, or closed.
    if (code == QXConnectErrorDisconnected || s.state == State::Idle)
        return;
    s.state = State::Failed;
    if (auto block = s.error)
        block(code);
}

} // namespace

int listedUnreadCount() {
    return QXIM::sharedQXIM().getUnreadCount(kListedTypes);
}

void connect(const QString& token, QXIM::ConnectSuccessBlock success,
             QXIM::ConnectErrorBlock error) {
    Session& s = session();
    s.success = std::move(success);
    s.error = std::move(error);
    const bool inUse = s.state == State::Connected && s.token == token;
    if (s.state != State::Idle && !inUse)
        QXIM::sharedQXIM().disconnect(); // the pushes stay: the same account may come back
    s.state = State::Connecting;
    s.token = token;
    QXIM::initWithAppKey(kuvo::kMessagingAppKey);
    QXIM::connectWithToken(token, connected, failed);
}

void close() {
    session() = Session();
    QXIM::sharedQXIM().disconnect(false);
    KuvoUserModles::sharedUseInfo().qxToken = QVariant();
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    center.post(kAccountClosedNotification);
    center.post(QStringLiteral("changeBadge"));
}

} // namespace kuvo::messaging
