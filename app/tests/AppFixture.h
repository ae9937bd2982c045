#pragma once

#include "AppDelegate.h"
#include "Dispatch.h"
#include "Driver.h"
#include "FakeAppServer.h"
#include "JsonHttpClient.h"
#include "KuvoGlobal.h"
#include "MessagingServer.h"
#include "NavigationController.h"
#include "QXIMRecorder.h"
#include "QexonClient.h"
#include "QmtpWork.h"
#include "QxEnv.h"
#include "QxSdk.h"
#include "RouteMarker.h"
#include "Sandbox.h"
#include "Services.h"
#include "Storage.h"
#include "SuperTabController.h"
#include "Timing.h"
#include "Window.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// The client launched as on a phone, against the sandbox and its messaging server on
// loopback (as `kuvo-appserver --sandbox` runs them), with a fresh data folder and the real
// messaging kit; a test that only looks at what the app asks of the kit records the calls
// instead (recordKitCalls).
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("KUVO_HOME", home.path().toUtf8());
        ASSERT_TRUE(server.start());
        qputenv("KUVO_BASE_URL", server.baseUrl().toString().toUtf8());
        // The messaging client looks its server up here, never at the built-in address, and
        // resolves no other host.
        qputenv("KUVO_QX_NAV_URL", QByteArray::fromStdString(messaging.LookupUrl()));
        qx::SetResolver(qx::ResolveLoopbackOnly);
        qx::SetLoopTurnMs(50);
        // A test ends its channel without the second a phone gives its DISCONNECT.
        qx::SetDisconnectLingerMs(20);
        QexonClient::SetDeliverySpacingMs(0);
        QexonClient::SetTickPeriodMs(20);
        // The sandbox answers on this thread: on a loaded machine a reply can take seconds,
        // and an exchange given up for a stall fails a test that only waited for its answer
        // (a switch read as off, a toast that never comes). Bounded all the same.
        platform::JsonHttpClient::setStallTimeout(60000);
        QXIM::installClientPlatform(); // in this test's data folder
        QXIMRecorder::install(nullptr);
        KuvoUserModles::sharedUseInfo() = KuvoUserModles();
        platform::Analytics::reset();
        platform::WeChatClient::shared().reset();
        platform::WeiboClient::shared().reset();
        platform::Application::reset();
        registerScreenSets();
        platform::Animation::setInstant(true);
    }
    void TearDown() override {
        platform::Timers::setManual(false);
        driver.reset();
        AppDelegate::shared()->closeWindow();
        // Pictures the screens handed to the background queue are kept in this test's home:
        // written before it goes, or a write would make its folders again.
        platform::BackgroundQueue::waitForDone();
        QXIM::sharedQXIM().setReceiveMessageDelegate(nullptr);
        // The kit's providers and portrait action may hold a screen: it goes with this
        // test's window, not at the process's exit.
        QXIM::setUserInfoFetcherWithDelegate(nullptr);
        QXIM::sharedQXIM().setUserPortraitClickEvent(nullptr);
        // The messaging client starts afresh in the next test, against its own server.
        QXIMRecorder::install(nullptr);
        QXIM::sharedQXIM().disconnect();
        EXPECT_TRUE(QmtpShutdown(2, 10000));
        QxResetClient();
        CStorage::ResetInstance();
        EXPECT_TRUE(QmtpResetProcessState());
        qx::SetResolver({});
    }

    // Whether the demo account's messaging client is logged in (waiting as the driver waits).
    bool waitUntilOnline() {
        const std::string demo =
            testbed::Sandbox::userId(sandbox.accounts().value(testbed::Sandbox::DemoPhone))
                .toStdString();
        return ui().waitFor([&] { return messaging.Online(demo); });
    }
    // What the app asks of the kit goes to the recorder `kit` from now on.
    void recordKitCalls() { QXIMRecorder::install(kit); }

    // The texts the logged-in user's client published to the messaging server, oldest first.
    struct PublishedText {
        QString topic, targetId, content;
        QJsonObject extra; // the route marker of an automatic text
    };
    std::vector<PublishedText> publishedTexts() {
        std::vector<PublishedText> texts;
        for (const testbed::FrameRecord& record : messaging.Frames(testbed::qmtp::kPublish)) {
            auto up = testbed::payload::DecodeUpStreamMessage(record.frame.payload);
            if (!up.ok || up.value.objectName != "QX:TxtMsg")
                continue;
            const QJsonObject body =
                QJsonDocument::fromJson(QByteArray::fromStdString(up.value.content)).object();
            texts.push_back(
                {QString::fromStdString(record.frame.topic),
                 QString::fromStdString(record.frame.targetId), body.value("content").toString(),
                 QJsonDocument::fromJson(body.value("extra").toString().toUtf8()).object()});
        }
        return texts;
    }
    // Whether the messaging server has n texts from the client (waiting as the driver waits).
    bool waitForPublishedTexts(size_t n) {
        return ui().waitFor([&] { return publishedTexts().size() >= n; }) &&
               publishedTexts().size() == n;
    }

    // Launch, with the user file as it is (write it first with KuvoGlobal::saveUserInfo).
    void launch() {
        KuvoUserModles::sharedUseInfo() = KuvoUserModles();
        ASSERT_TRUE(AppDelegate::shared()->didFinishLaunching());
        driver = std::make_unique<platform::testing::Driver>(AppDelegate::shared()->window());
        driver->settle();
    }

    // Signs the demo account in (its profile into `profile`), launches the app and selects
    // the tab at `tab`; that tab's navigation stack, or nullptr when it never came.
    platform::NavigationController* launchSignedInOnTab(int tab, QVariantMap& profile) {
        profile = sandbox.signIn(testbed::Sandbox::DemoPhone);
        KuvoGlobal::saveUserInfo(profile);
        launch();
        if (!ui().waitFor([&] { return shell() != nullptr; }))
            return nullptr;
        shell()->setSelectedIndex(tab);
        return dynamic_cast<platform::NavigationController*>(shell()->selectedViewController());
    }

    // The demo account's seeded history has reached the logged-in client. It ends with the
    // replier's booking request, a marked text that reloads any chat screen shown when it
    // arrives: chat tests that script the reload open their chat after it.
    bool waitForSeededHistory() {
        const std::string replier =
            testbed::Sandbox::userId(sandbox.accounts().value(testbed::Sandbox::ReplierPhone))
                .toStdString();
        const bool arrived = ui().waitFor([&] {
            for (const auto& c : QXIM::sharedQXIM().getConversationList({1}))
                if (c->targetId == replier &&
                    kuvo::messages::isRouteMarked(c->lastestMessage.get()))
                    return true;
            return false;
        });
        ui().settle();
        return arrived;
    }

    platform::testing::Driver& ui() { return *driver; }
    platform::Window* window() const { return AppDelegate::shared()->window(); }
    platform::ViewController* top() const { return window()->topPresentedViewController(); }
    SuperTabController* shell() const { return dynamic_cast<SuperTabController*>(top()); }

    // The screen shown at the top of the presented navigation stack, if any.
    template <class Screen> Screen* shown() const {
        platform::ViewController* screen = top();
        if (auto* navigation = dynamic_cast<platform::NavigationController*>(screen))
            screen = navigation->topViewController();
        if (auto* tabs = dynamic_cast<SuperTabController*>(screen)) {
            if (auto* navigation =
                    dynamic_cast<platform::NavigationController*>(tabs->selectedViewController()))
                screen = navigation->topViewController();
        }
        return dynamic_cast<Screen*>(screen);
    }
    // Generous: a sanitizer build on a loaded two-core machine can take seconds to bring up a
    // screen that loads its list, and a wait that succeeds returns at once.
    template <class Screen>
    bool waitForScreen(int ms = platform::testing::Driver::kWaitMilliseconds) {
        return ui().waitFor([&] { return shown<Screen>() != nullptr; }, ms);
    }
    bool waitForRequest(const QString& path,
                        int ms = platform::testing::Driver::kWaitMilliseconds) {
        return ui().waitFor(
            [&] {
                for (const auto& r : server.requests())
                    if (r.path == path)
                        return true;
                return false;
            },
            ms);
    }
    testbed::RecordedRequest requestTo(const QString& path) const {
        const auto all = server.requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->path == path)
                return *it;
        return {};
    }
    // The request went signed, its signature matching, with that login token.
    static void expectSignedWithToken(const testbed::RecordedRequest& request,
                                      const QByteArray& token) {
        SCOPED_TRACE(request.path.toStdString());
        EXPECT_TRUE(request.signPresent);
        EXPECT_TRUE(request.signMatched);
        EXPECT_EQ(request.header("TOKEN"), token);
    }
    void screenshot(const QString& name) {
        ui().grab(QStringLiteral(KUVO_SCREENSHOT_DIR "/") + name + ".png");
    }

    QTemporaryDir home;
    testbed::FakeAppServer server;
    QStringList said;
    // The sandbox with its messaging server, as `kuvo-appserver --sandbox` runs them.
    testbed::MessagingServer messaging;
    testbed::Sandbox sandbox{server, [this](const QString& line) { said << line; }, &messaging};
    std::shared_ptr<QXIMRecorder> kit = std::make_shared<QXIMRecorder>();
    std::unique_ptr<platform::testing::Driver> driver;
};
