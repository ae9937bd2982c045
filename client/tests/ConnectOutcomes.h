// What each code that ends a connect or a connection leads to under the reconnection rule,
// written down once for the tests: the tables of the bridge and end-to-end tests take their
// expectations from here, never from the rule they test.
#pragma once

#include "QXIMClient.h"

#include <cstdint>

namespace clienttest {

struct ExpectedOutcome {
    int64_t code;
    QXConnectOutcome outcome;
};

using Outcome = QXConnectOutcome;

inline constexpr ExpectedOutcome kConnectOutcomes[] = {
    // Connected: a login answered, the channel's own reconnection.
    {0, Outcome::Connected},
    {10004, Outcome::Connected},
    // No server can serve now: left to the back-off.
    {100, Outcome::NoServer},  // the channel is gone
    {900, Outcome::NoServer},  // no acknowledgement in time
    {901, Outcome::NoServer},  // no complete answer
    {902, Outcome::NoServer},  // the lookup refused, or nowhere to look
    {904, Outcome::NoServer},  // the lookup did not answer
    {1002, Outcome::NoServer}, // the server ended the connection for its own sake
    {2003, Outcome::NoServer}, // a refused connection, or the server said it is unavailable
    {3001, Outcome::NoServer}, // no network, an unanswered ping, the channel gave up
    {3002, Outcome::NoServer}, // the lookup answered an HTTP error
    {3003, Outcome::NoServer}, // the lookup answered without a server
    {3004, Outcome::NoServer}, // the lookup's name did not resolve
    {3005, Outcome::NoServer}, // no socket for the lookup
    {3006, Outcome::NoServer}, // the connection broke
    {9002, Outcome::NoServer}, // the network is unavailable
    // Refused: trying again cannot mend it.
    {1001, Outcome::Refused}, // logged in elsewhere
    {2001, Outcome::Refused},
    {2002, Outcome::Refused},
    {2004, Outcome::Refused},
    {2005, Outcome::Refused},
    {2006, Outcome::Refused},
    {2007, Outcome::Refused},
    {2008, Outcome::Refused},
    {2009, Outcome::Refused},
    {10001, Outcome::Refused}, // the user's store would not open
    // Codes without a meaning of their own are refusals too.
    {2010, Outcome::Refused},
    {903, Outcome::Refused},
    {500, Outcome::Refused},
    // Not the end of a connection: network kinds, and a connect that never left the device.
    {1, Outcome::Neither},
    {2, Outcome::Neither},
    {3, Outcome::Neither},
    {10000, Outcome::Neither},
};

// The outcome written above for a code; any code not written there is a refusal.
inline Outcome ExpectedOutcomeOf(int64_t code) {
    for (const ExpectedOutcome& row : kConnectOutcomes)
        if (row.code == code)
            return row.outcome;
    return Outcome::Refused;
}

inline const char* NameOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::Connected:
        return "connected";
    case Outcome::NoServer:
        return "no server";
    case Outcome::Refused:
        return "refused";
    case Outcome::Neither:
        return "neither";
    }
    return "?";
}

} // namespace clienttest
