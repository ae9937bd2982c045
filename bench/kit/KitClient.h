// What the kit's benches over the messaging client share: once the application exists, the
// client's platform, the kit bundle beside the program, lookups answered on loopback only and
// deliveries handed over without spacing; and the messaging server the client is sent to,
// refusing what KUVO_BENCH_REFUSE asks of it.
#pragma once

#include "../BenchFigures.h"
#include "MessagingServer.h"
#include "Paths.h"
#include "QXIM.h"
#include "QexonClient.h"
#include "QxEnv.h"

#include <QCoreApplication>
#include <cstdlib>
#include <string>

namespace kitbench {

inline void useLoopbackClient() {
    QXIM::installClientPlatform();
    platform::Paths::setResourcePath(QCoreApplication::applicationDirPath());
    qx::SetResolver(qx::ResolveLoopbackOnly);
    QexonClient::SetDeliverySpacingMs(0);
}

// Sends the client's lookup to the server, which refuses the login (KUVO_BENCH_REFUSE "login",
// or any refusal of requests: the login is what the kit's benches ask of it), answers nothing
// ("answers"), or is not there ("connection": nothing listens at the lookup's address).
inline void useServer(testbed::MessagingServer& server) {
    const bench::Refusal refusal = bench::refusal();
    if (refusal == bench::Refusal::Requests || refusal == bench::Refusal::Login)
        server.Script("CONNECT", {testbed::Failure::Status, testbed::kStatusRefused, ""});
    if (refusal == bench::Refusal::Answers)
        server.Stop();
    const std::string lookup =
        refusal == bench::Refusal::Connection
            ? "http://127.0.0.1:" + std::to_string(bench::closedPort()) + "/navi.xml"
            : server.LookupUrl();
    setenv("KUVO_QX_NAV_URL", lookup.c_str(), 1);
}

// How long a login on loopback may take before the server is taken for hung.
constexpr int kLoginMs = 20000;

} // namespace kitbench
