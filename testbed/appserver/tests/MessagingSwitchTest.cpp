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
    ASSERT_TRUE(spinUntil([&] { return !server.Listening(); }));
    EXPECT_TRUE(connected.Closed());
    EXPECT_FALSE(QmtpPeer(port).Connected());
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].startsWith("messaging server stopped")) << said[0].toStdString();
    EXPECT_TRUE(said[0].endsWith(MessagingSwitch::restartCommand())) << said[0].toStdString();

    std::raise(MessagingSwitch::RestartSignal);
    ASSERT_TRUE(spinUntil([&] { return server.Listening(); }));
    QmtpPeer again(port);
    auto ack = again.Login("t-demo");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->code, 0);
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[1], QStringLiteral("messaging server restarted on 127.0.0.1:%1").arg(port));
}
