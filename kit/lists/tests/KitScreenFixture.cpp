/*
 * Builds and dismantles the environment each list-screen case runs in: a client limited to
 * loopback, a server of its own and a window under a driver. SetUp prepares platform, environment
 * and user-info provider; a case then calls Connect to log in and wait for synced conversations,
 * and ShowList to put the list on screen. Row, RowOf and Grab read what ShowList made, so they
 * need it first. TearDown releases the screens before it disconnects and resets the client state
 * shared by the process.
 */
#include "KitScreenFixture.h"

#include "Dispatch.h"
#include "Paths.h"
#include "QXIM.h"
#include "QexonClient.h"
#include "QmtpWork.h"
#include "QxClock.h"
#include "QxEnv.h"
#include "QxSdk.h"
#include "Storage.h"
#include "Timing.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace kittest {

testbed::payload::Down Text(const std::string& from, int type, const std::string& channel,
                            const std::string& text, int64_t sendTime) {
    testbed::payload::Down m;
    m.senderId = from;
    m.type = type;
    // An empty channel leaves channelId unset, as for the private and system messages the cases
    // seed.
    if (!channel.empty())
        m.channelId = channel;
    m.objectName = "QX:TxtMsg";
    m.content = testbed::TextContent(text);
    m.sendTime = sendTime;
    m.flags = 0x1 | 0x10 | 0x20;
    return m;
}

void UseLoopbackClient() {
    QXIM::installClientPlatform();
    platform::Paths::setResourcePath(QCoreApplication::applicationDirPath());
    qx::SetResolver(qx::ResolveLoopbackOnly);
    qx::SetLoopTurnMs(50);
    // A test ends its channel without the second a phone gives its DISCONNECT.
    qx::SetDisconnectLingerMs(20);
    QexonClient::SetDeliverySpacingMs(0);
    QexonClient::SetTickPeriodMs(20);
    kitscreens::setNetWorkAvailableForTesting(true);
}

void KitScreens::SetUp() {
    ASSERT_TRUE(home.isValid());
    qputenv("KUVO_HOME", home.path().toUtf8());
    UseLoopbackClient();
    // The overwrite flag of 1 matters: each case has its own server, so an address left by an
    // earlier case must be replaced.
    setenv("KUVO_QX_NAV_URL", server.LookupUrl().c_str(), 1);
    server.AddUser("me", "我", "");
    QXKitDataCenter::setUserInfoProvider(std::make_shared<UserInfoProvider>(
        [this](const std::string& id, std::function<void(std::shared_ptr<QXUserInfo>)> done) {
            // The map is read at each lookup, so a case may fill names after SetUp. An unknown id
            // answers null, while an id mapped to "" answers a record with an empty name.
            auto it = names.find(id);
            done(it == names.end() ? nullptr
                                   : std::make_shared<QXUserInfo>(id, it->second, std::string()));
        }));
}

void KitScreens::TearDown() {
    // The driver was built on the window's raw pointer, so it goes before the window.
    driver.reset();
    if (window)
        window->setRootViewController(nullptr);
    list.reset();
    nav.reset();
    window.reset();
    QXKitDataCenter::shareData().reset();
    kitscreens::setNetWorkAvailableForTesting(std::nullopt);
    client().setConnectionStatusDelegate(nullptr);
    client().disconnect();
    EXPECT_TRUE(QmtpShutdown(2, 10000));
    QxResetClient();
    CStorage::ResetInstance();
    EXPECT_TRUE(QmtpResetProcessState());
    qx::SetClock(nullptr); // a case's own, once no thread of the stack reads it
    QCoreApplication::processEvents();
}

void KitScreens::Connect(size_t conversations) {
    QXIMClient::init("kuvo-test", std::nullopt);
    struct Recorder : QXConnectDelegate {
        // 0 is pending, 1 success, 2 error; an error also ends the wait below, so the case fails
        // at once instead of after 15 seconds.
        std::atomic<int> done{0};
        void responseConnectSuccess(const std::string&) override { done = 1; }
        void responseConnectError(int64_t) override { done = 2; }
    };
    auto recorder = std::make_shared<Recorder>();
    QXIMClient::connect(server.IssueToken("me"), recorder);
    ASSERT_TRUE(server.WaitFor([&] { return recorder->done.load() != 0; }, 15000));
    ASSERT_EQ(recorder->done.load(), 1);
    ASSERT_TRUE(server.WaitFor(
        [&] {
            auto all = client().getConversationList({1, 2, 3, 6});
            // With the default of 0, any list that is not null is enough.
            return all && all->size() >= conversations;
        },
        15000));
}

void KitScreens::ShowList() {
    window = std::make_unique<platform::Window>();
    list = std::make_shared<QXChatListViewController>();
    nav = std::make_shared<platform::NavigationController>(list);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver = std::make_unique<platform::testing::Driver>(window.get());
    driver->settle();
}

ConversationListItemCell* KitScreens::Row(int row) {
    return static_cast<ConversationListItemCell*>(
        list->conversationListView()->cellForRow(platform::IndexPath{0, row}));
}

int KitScreens::RowOf(uint64_t type, const std::string& targetId) const {
    int found = -1;
    for (int i = 0; i < int(list->conversationStore.size()); ++i) {
        const auto& c = *list->conversationStore[size_t(i)];
        // An empty targetId matches on type alone, so RowOf(3) finds the folded group row. The
        // loop runs on after a match, so the last of several wins.
        if (c.conversationType == type && (targetId.empty() || c.targetId == targetId))
            found = i;
    }
    return found;
}

bool KitScreens::Grab(const QString& name) {
    QDir().mkpath(QStringLiteral(KUVO_SCREENSHOT_DIR));
    return driver->grab(QStringLiteral(KUVO_SCREENSHOT_DIR) + QLatin1Char('/') + name);
}

} // namespace kittest
