// The kit's conversation list with 1,000 stored conversations: private, discussion, group
// (50 of them, folded into one row) and system conversations whose latest messages cover
// every listed content type (and a few that are not listed), names from a synchronous
// provider. Timed from refreshMessageList to the first painted frame of the visible rows;
// the baseline, in the same run, is the store's own read of the same list (its JSON for the
// types 1, 2, 3 and 6). Prints one "name value" line per figure; times are medians. A store
// that does not hold the 1,000 conversations, or a list that does not show the rows made of
// them, fails the run; with KUVO_BENCH_REFUSE set the messaging server refuses the login, never
// answers, or is not there.
#include "../BenchFigures.h"
#include "Allocator.h"
#include "Dispatch.h"
#include "KitBench.h"
#include "KitClient.h"
#include "MessagingServer.h"
#include "NavigationController.h"
#include "Paths.h"
#include "QXChatListViewController.h"
#include "QXIM.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "QexonClient.h"
#include "QmtpWork.h"
#include "QxEnv.h"
#include "QxHelpers.h"
#include "QxSdk.h"
#include "Storage.h"
#include "TableView.h"
#include "Window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

using namespace kitbench;

namespace {

constexpr int Conversations = 1000;
constexpr int Groups = 50;
constexpr int Rounds = 40;

// Texts joined by appending (GCC 12 warns falsely about operator+ on temporaries).
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view part : parts)
        s.append(part);
    return s;
}

class Names : public QXIMUserInfoFetcherDelegagte {
public:
    void getUserInfoWithUserId(const QString& id,
                               std::function<void(std::shared_ptr<QXUserInfo>)> done) override {
        done(std::make_shared<QXUserInfo>(id.toStdString(), cat({"用户", id.toStdString()}), ""));
    }
};

// A latest message for the i-th conversation: every listed content type in turn, and now
// and then one the list leaves out (a command notification).
std::pair<std::string, std::string> latest(int i) {
    const std::string n = std::to_string(i);
    switch (i % 11) {
    case 0:
        return {"QX:TxtMsg",
                cat({R"({"content":"明天早上七点半小区门口见，记得带伞 )", n, R"("})"})};
    case 1:
        return {"QX:ImgMsg", cat({R"({"imageUri":"http://127.0.0.1/i/)", n, R"(.jpg"})"})};
    case 2:
        return {"QX:VcMsg", cat({R"({"content":"","duration":)", std::to_string(i % 60 + 1), "}"})};
    case 3:
        return {"QX:ImgTextMsg",
                R"({"title":"拼车攻略","content":"高峰出行","imageUri":"","url":""})"};
    case 4:
        return {"QX:LBSMsg",
                R"({"latitude":30.27,"longitude":120.15,"poi":"西湖文化广场","content":""})"};
    case 5:
        return {"QX:DizNtf", R"({"type":1,"operator":"u1","extension":"u2,u3"})"};
    case 6:
        return {"QX:InfoNtf", R"({"message":"您的车辆认证已通过审核"})"};
    case 7:
        return {"QX:VoipCallMsg", cat({R"({"fromId":"u)", n, R"(","toId":"me","port":10001})"})};
    case 8:
        return {"QX:VoipAcceptMsg", cat({R"({"fromId":"u)", n, R"(","toId":"me"})"})};
    case 9:
        return {"QX:VoipFinishMsg",
                cat({R"({"fromId":"u)", n, R"(","toId":"me","finishState":1})"})};
    default:
        return {"QX:CmdNtf", R"({"name":"sync","data":""})"};
    }
}

} // namespace

int main(int argc, char** argv) {
    platform::configureAllocator(); // as the client's main does
    platform::configureEventLoop();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("KUVO_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    useLoopbackClient();

    testbed::MessagingServer server;
    useServer(server);
    server.AddUser("me", "我", "");
    QXKitDataCenter::setUserInfoProvider(std::make_shared<Names>());

    QXIM::initWithAppKey("kuvo-bench");
    struct Connected : QXConnectDelegate {
        std::atomic<int> done{0};
        void responseConnectSuccess(const std::string&) override { done = 1; }
        void responseConnectError(int64_t) override { done = 2; }
    };
    auto connected = std::make_shared<Connected>();
    QXIMClient::connect(server.IssueToken("me"), connected);
    if (!spinUntil([&] { return connected->done.load() != 0; }, kLoginMs) ||
        connected->done.load() != 1) {
        std::fprintf(stderr, "no connection to the messaging server\n");
        return 1;
    }

    // The stored conversations: groups every 20th, then private, discussion and system ones.
    auto& client = QXIMClient::sharedQXIMClient();
    auto& mapper = QXMessageMapper::sharedMapper();
    // The rows the list is to show: every conversation whose latest message is of a listed
    // type, the groups' folded into one.
    int listedRows = 0;
    bool groupListed = false;
    for (int i = 0; i < Conversations; ++i) {
        uint64_t type;
        std::string target;
        if (i % 20 == 0) {
            type = 3;
            target = cat({"group", std::to_string(i / 20)});
        } else if (i % 7 == 0) {
            type = 2;
            target = cat({"discussion", std::to_string(i)});
        } else if (i % 97 == 0) {
            type = 6;
            target = cat({"system", std::to_string(i)});
        } else {
            type = 1;
            target = cat({"u", std::to_string(i)});
        }
        const auto [objectName, json] = latest(i);
        auto content = mapper.messageContentWithTypeIdentifier(objectName, json);
        bool listed = objectName != "QX:CmdNtf"; // the one type of latest() the list leaves out
        if (!content) {
            content = QXTextMessage::messageWithContent("hello");
            listed = true;
        }
        if (listed && type == 3)
            groupListed = true;
        else if (listed)
            ++listedRows;
        // Group and discussion messages come from a member; the others from the partner.
        const std::string sender =
            type == 1 || type == 6 ? target : cat({"u", std::to_string(i + 1)});
        auto message = client.insertMessage(type, target, sender, content);
        if (!message) {
            std::fprintf(stderr, "insert %d failed\n", i);
            return 1;
        }
        if (i % 50 == 3)
            client.setConversationToTop(type, target, true);
        if (i % 40 == 5)
            client.saveTextMessageDraft(type, target, "还没写完");
    }
    const int32_t types[] = {1, 2, 3, 6};
    {
        CDataBuffer out;
        GetConversationList(types, 4, &out);
        auto all = client.getConversationList({1, 2, 3, 6});
        const size_t stored = all ? all->size() : 0;
        bench::figure("stored_conversations", double(stored), "-", 0);
        bench::figure("json_bytes", out.GetLength(), "-", 0);
        if (stored != size_t(Conversations)) {
            bench::failed("the store holds " + std::to_string(stored) + " of " +
                          std::to_string(Conversations) + " conversations");
            return bench::status();
        }
    }
    listedRows += groupListed ? 1 : 0;
    const auto rowsShown = [&](const std::shared_ptr<QXChatListViewController>& list) {
        if (list->conversationStore.size() == size_t(listedRows))
            return true;
        bench::failed("the list shows " + std::to_string(list->conversationStore.size()) +
                      " rows, not the " + std::to_string(listedRows) + " of its conversations");
        return false;
    };

    platform::Window window;
    auto list = std::make_shared<QXChatListViewController>();
    auto nav = std::make_shared<platform::NavigationController>(list);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    settle();
    if (!waitExposed(&window)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    QWidget* viewport = list->conversationListView()->viewport();
    PaintCounter counter(viewport);
    app.installEventFilter(&counter);
    settle();
    bench::figure("rows", double(list->conversationStore.size()), "-", 0);
    if (!rowsShown(list))
        return bench::status();

    std::vector<double> listMs, rawMs;
    for (int round = 0; round < Rounds; ++round) {
        settle();
        QElapsedTimer timer;
        timer.start();
        CDataBuffer out;
        GetConversationList(types, 4, &out);
        rawMs.push_back(timer.nsecsElapsed() / 1e6);
        if (out.GetLength() == 0) {
            std::fprintf(stderr, "the store read nothing\n");
            return 1;
        }

        settle();
        const int before = counter.paints;
        timer.restart();
        list->refreshMessageList();
        // What the refresh queued (the rows' names land through the main queue) runs, and
        // the window paints the rows that show.
        QApplication::processEvents();
        if (counter.paints == before)
            viewport->window()->repaint();
        if (counter.paints == before) {
            std::fprintf(stderr, "the list was not painted\n");
            return 1;
        }
        listMs.push_back(timer.nsecsElapsed() / 1e6);
        if (!rowsShown(list))
            return bench::status();
    }
    const double list50 = median(listMs), raw50 = median(rawMs);
    bench::figure("list_to_first_frame_ms", list50, "-", 3);
    bench::figure("store_json_ms", raw50, "-", 3);
    bench::figure("list_to_store", list50 / raw50, "<=2.5");

    window.setRootViewController(nullptr);
    nav.reset();
    list.reset();
    settle();
    client.disconnect();
    QmtpShutdown(2, 10000);
    return bench::status();
}
