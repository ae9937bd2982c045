// The kit's list screens in a window, against the testbed's messaging server over loopback:
// the messaging client connects as "me", syncs what the server holds for it, and the screens
// are driven as a user would through the driver.
#pragma once

#include "Driver.h"
#include "KitScreenSupport.h"
#include "MessagingServer.h"
#include "NavigationController.h"
#include "QXChatListViewController.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "Window.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kittest {

// A message the server syncs to "me" on login.
testbed::payload::Down Text(const std::string& from, int type, const std::string& channel,
                            const std::string& text, int64_t sendTime);

// The messaging client's platform and the kit bundle beside the program, lookups answered on
// loopback only, deliveries without spacing, the network reported up.
void UseLoopbackClient();

// The app's providers as the tests give them.
class UserInfoProvider : public QXIMUserInfoFetcherDelegagte {
public:
    using Fn =
        std::function<void(const std::string&, std::function<void(std::shared_ptr<QXUserInfo>)>)>;
    explicit UserInfoProvider(Fn fn) : fn_(std::move(fn)) {}
    void getUserInfoWithUserId(const QString& id,
                               std::function<void(std::shared_ptr<QXUserInfo>)> done) override {
        fn_(id.toStdString(), std::move(done));
    }

private:
    Fn fn_;
};

class FriendsProvider : public QXIMFriendsFetcherDelegate {
public:
    explicit FriendsProvider(std::vector<QXUserInfo> friends) : friends_(std::move(friends)) {}
    std::vector<std::shared_ptr<QXUserInfo>> getFriends() override {
        std::vector<std::shared_ptr<QXUserInfo>> all;
        for (const auto& f : friends_)
            all.push_back(std::make_shared<QXUserInfo>(f));
        return all;
    }

private:
    std::vector<QXUserInfo> friends_;
};

class KitScreens : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Logs "me" in and waits until the store holds at least that many conversations.
    void Connect(size_t conversations = 0);
    // Shows a conversation list as the root of a navigation stack.
    void ShowList();
    static QXIMClient& client() { return QXIMClient::sharedQXIMClient(); }
    ConversationListItemCell* Row(int row);
    // The list's row showing a conversation of that type (and target, when given); -1 if none.
    int RowOf(uint64_t type, const std::string& targetId = {}) const;
    bool Grab(const QString& name);

    testbed::MessagingServer server;
    QTemporaryDir home;
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<platform::testing::Driver> driver;
    std::shared_ptr<platform::NavigationController> nav;
    std::shared_ptr<QXChatListViewController> list;
    std::map<std::string, std::string> names; // the user-info provider's answers
};

} // namespace kittest
