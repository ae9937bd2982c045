#pragma once

#include "AppDelegate.h"
#include "Driver.h"
#include "FakeAppServer.h"
#include "JsonHttpClient.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "QXIMRecorder.h"
#include "Sandbox.h"
#include "Services.h"
#include "SuperTabController.h"
#include "Timing.h"
#include "Window.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// The client launched as on a phone, against the sandbox on loopback, with a fresh data
// folder and the kit's stand-in.
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("KUVO_HOME", home.path().toUtf8());
        ASSERT_TRUE(server.start());
        qputenv("KUVO_BASE_URL", server.baseUrl().toString().toUtf8());
        platform::JsonHttpClient::setStallTimeout(3000);
        QXIMRecorder::install(kit);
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
        QXIM::sharedQXIM().setReceiveMessageDelegate(nullptr);
    }

    // Launch, with the user file as it is (write it first with KuvoGlobal::saveUserInfo).
    void launch() {
        KuvoUserModles::sharedUseInfo() = KuvoUserModles();
        ASSERT_TRUE(AppDelegate::shared()->didFinishLaunching());
        driver = std::make_unique<platform::testing::Driver>(AppDelegate::shared()->window());
        driver->settle();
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
    template <class Screen> bool waitForScreen(int ms = 5000) {
        return ui().waitFor([&] { return shown<Screen>() != nullptr; }, ms);
    }
    bool waitForRequest(const QString& path, int ms = 5000) {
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
    void screenshot(const QString& name) {
        ui().grab(QStringLiteral(KUVO_SCREENSHOT_DIR "/") + name + ".png");
    }

    QTemporaryDir home;
    testbed::FakeAppServer server;
    QStringList said;
    testbed::Sandbox sandbox{server, [this](const QString& line) { said << line; }};
    std::shared_ptr<QXIMRecorder> kit = std::make_shared<QXIMRecorder>();
    std::unique_ptr<platform::testing::Driver> driver;
};
