// The sandbox's messaging switch: the two signals `make run` prints stop and restart the
// messaging server of the process, with a line for each.
#include "MessagingSwitch.h"

#include "MessagingServer.h"
#include "QmtpPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using testbed::MessagingServer;
using testbed::MessagingSwitch;
using testbed::QmtpPeer;
namespace qmtp = testbed::qmtp;

namespace {

bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

TEST(MessagingSwitchTest, SignalsStopAndRestartTheServer) {
    MessagingServer server;
    server.RegisterToken("t-demo", "demo");
    const uint16_t port = server.QmtpPort();
    QStringList said;
    auto messagingSwitch =
        std::make_unique<MessagingSwitch>(server, [&said](const QString& line) { said << line; });
    ASSERT_TRUE(messagingSwitch->armed());
    EXPECT_EQ(MessagingSwitch::stopCommand(),
              QStringLiteral("kill -USR1 %1").arg(QCoreApplication::applicationPid()));
    EXPECT_EQ(MessagingSwitch::restartCommand(),
              QStringLiteral("kill -USR2 %1").arg(QCoreApplication::applicationPid()));

    QmtpPeer connected(port);
    ASSERT_TRUE(connected.Login("t-demo"));
    std::raise(MessagingSwitch::StopSignal);
    ASSERT_TRUE(spinUntil([&] { return !server.Answering(); }));
    connected.Write(qmtp::PingReq());
    EXPECT_FALSE(connected.Next(qmtp::kPingResp, 200));
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0], QStringLiteral("messaging server stopped: it answers nothing until it is "
                                      "restarted with %1")
                           .arg(MessagingSwitch::restartCommand()));

    std::raise(MessagingSwitch::RestartSignal);
    ASSERT_TRUE(spinUntil([&] { return server.Answering(); }));
    connected.Write(qmtp::PingReq());
    EXPECT_TRUE(connected.Next(qmtp::kPingResp)) << "the same connection is answered again";
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[1], QStringLiteral("messaging server restarted: answering again"));
}
