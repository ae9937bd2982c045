// What the kit's benches over the messaging client share: once the application exists, the
// client's platform, the kit bundle beside the program, lookups answered on loopback only and
// deliveries handed over without spacing.
#pragma once

#include "Paths.h"
#include "QXIM.h"
#include "QexonClient.h"
#include "QxEnv.h"

#include <QCoreApplication>

namespace kitbench {

inline void useLoopbackClient() {
    QXIM::installClientPlatform();
    platform::Paths::setResourcePath(QCoreApplication::applicationDirPath());
    qx::SetResolver(qx::ResolveLoopbackOnly);
    QexonClient::SetDeliverySpacingMs(0);
}

} // namespace kitbench
