// The sandbox's messaging switch: the signals `make run` prints stop the messaging server of
// the process as a hung server or take it down as a restarting one, and restart it, with a
// line for each.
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
    EXPECT_EQ(MessagingSwitch::refuseCommand(),
              QStringLiteral("kill -URG %1").arg(QCoreApplication::applicationPid()));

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

// Taken down as a restarting server is: the connection made before is closed and new ones are
// refused, while the port stays the server's; restarted, it takes connections on the same
// port, and the user dropped logs in again there.
TEST(MessagingSwitchTest, ASignalTakesTheServerDownAsARestartDoesAndTheRestartBringsItBack) {
    MessagingServer server;
    server.RegisterToken("t-demo", "demo");
    const uint16_t port = server.QmtpPort();
    QStringList said;
    auto messagingSwitch =
        std::make_unique<MessagingSwitch>(server, [&said](const QString& line) { said << line; });
    ASSERT_TRUE(messagingSwitch->armed());

    QmtpPeer before(port);
    ASSERT_TRUE(before.Login("t-demo"));
    ASSERT_TRUE(server.Online("demo"));
    std::raise(MessagingSwitch::RefuseSignal);
    ASSERT_TRUE(spinUntil([&] { return !said.isEmpty(); }));
    EXPECT_EQ(said[0], QStringLiteral("messaging server down: its connections are closed and its "
                                      "port refuses new ones until it is restarted with %1")
                           .arg(MessagingSwitch::restartCommand()));
    EXPECT_TRUE(before.Closed()) << "the connection made before stays open";
    EXPECT_FALSE(QmtpPeer(port).Connected()) << "a new connection is taken";
    EXPECT_FALSE(server.Online("demo"));

    std::raise(MessagingSwitch::RestartSignal);
    ASSERT_TRUE(spinUntil([&] { return said.size() == 2; }));
    EXPECT_EQ(said[1], QStringLiteral("messaging server restarted: answering again"));
    ASSERT_EQ(server.QmtpPort(), port);
    QmtpPeer again(port);
    ASSERT_TRUE(again.Connected()) << "the same port takes connections again";
    const auto ack = again.Login("t-demo");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->code, 0);
    EXPECT_TRUE(server.Online("demo"));
    again.Write(qmtp::PingReq());
    EXPECT_TRUE(again.Next(qmtp::kPingResp));
}
