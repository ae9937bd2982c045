#pragma once

#include "QXIM.h"

#include <QString>
#include <vector>

// The app's one road to the messaging connection: the start screen connects with the stored
// token, the home screen with the one the app server gives, and logout closes the account's
// messages. Main thread only.
namespace kuvo::messaging {

// The conversation types the Messages tab lists (private and system). Its badge counts the
// unread messages of these types and of no other.
inline const std::vector<int> kListedTypes{1, 6};

// Posted on the main thread when logout has closed the account's messages: what showed them
// reads them again (and finds none).
inline const QString kAccountClosedNotification = QStringLiteral("KuvoMessagingAccountClosed");

// The unread messages of the listed types.
int listedUnreadCount();

// Initialises the kit and connects with the token; the outcome reaches the blocks of the
// latest call, on the main thread. Unless the client is connected with this very token, the
// earlier connection or attempt ends first and this one makes a connection of its own: an
// attempt with this token may have been refused, or sent before the app server made the token
// known to the messaging server, and the client would keep its young channel.
void connect(const QString& token, QXIM::ConnectSuccessBlock success,
             QXIM::ConnectErrorBlock error);

// Logout: the connection ends without pushes for the account, the client closes its store,
// the kit lets its chat screens go, the account's messaging token leaves memory, the badge
// counts again and the Messages tab reads its (now empty) list. A later connect, as the same
// account or another, starts afresh.
void close();

} // namespace kuvo::messaging
