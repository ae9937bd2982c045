// The kit's chat screen over a real store file holding one private conversation of 10,000
// texts (mixed lengths, emoji, links and numbers, every third after a pause that opens a time
// band). Prints one "name value" line per figure:
//   - opening: from pushing the screen to the first painted frame with the newest ten rows,
//     median of many opens, against the same screen opened on a store of ten messages;
//   - paging: 50 pulls (a drag to -16, let go, the 0.5 s stepped on the manual clock), each
//     timed until its rows are painted; the mean of the last ten against the first ten, and
//     the heap held per row after 500;
//   - the raw reads: the store's own paging call for the same 51 pages on the same file;
//   - a peer text received into the open chat: the longest stall of the main thread from the
//     server's send until the row is shown and painted, for a text of 100,000 characters
//     against one of 100.
#include "../BenchFigures.h"
#include "Allocator.h"
#include "Dispatch.h"
#include "Driver.h"
#include "HeldWallClock.h"
#include "KitBench.h"
#include "KitClient.h"
#include "MessagingServer.h"
#include "NavigationController.h"
#include "Paths.h"
#include "QXChatViewController.h"
#include "QXConversionDataSource.h"
#include "QXIM.h"
#include "QXIMClient.h"
#include "QXMediaMessages.h"
#include "QexonClient.h"
#include "QmtpWork.h"
#include "QxEnv.h"
#include "QxHelpers.h"
#include "QxSdk.h"
#include "TableView.h"
#include "Timing.h"
#include "Window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <numeric>
#include <string>
#include <vector>

using namespace kitbench;

namespace {

constexpr int BigConversation = 10000;
constexpr int SmallConversation = 10;
constexpr int Pulls = 50;
constexpr int Passes = 7;
constexpr int Opens = 45;
const char* const Partner = "wang";

double mean(const std::vector<double>& values, size_t from, size_t count) {
    return std::accumulate(values.begin() + long(from), values.begin() + long(from + count), 0.0) /
           double(count);
}

size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

testbed::HeldWallClock seedClock;

// The i-th text: short replies, sentences, long paragraphs, emoji, links and numbers.
std::string textOf(int i) {
    const std::string n = std::to_string(i);
    switch (i % 8) {
    case 0:
        return "好的 " + n;
    case 1:
        return "明天早上七点半小区东门见，记得带伞，路上可能有点堵 " + n;
    case 2:
        return "☀ 今天天气不错 😊👍 第" + n + "条";
    case 3:
        return "拼车须知在这里：www.example.com/carpool/" + n + " 看完告诉我";
    case 4:
        return "我的电话是13912345678，到了打给我，或者打座机0571-88886666转" + n;
    case 5: {
        std::string s = "长消息" + n + "：";
        for (int k = 0; k < 12; ++k)
            s += "今天下班可能要晚一点，公司临时有个会，你要是先到了就在停车场等我一下。";
        return s;
    }
    case 6:
        return "☝ 看到你的车了 🚗 https://example.com/p?id=" + n;
    default:
        return "收到 " + n + " 🙏";
    }
}

struct Connected : QXConnectDelegate {
    std::atomic<int> state{0};
    void responseConnectSuccess(const std::string&) override { state = 1; }
    void responseConnectError(int64_t) override { state = 2; }
};

bool connectAs(testbed::MessagingServer& server, const std::string& user) {
    auto connected = std::make_shared<Connected>();
    QXIMClient::connect(server.IssueToken(user), connected);
    return spinUntil([&] { return connected->state.load() != 0; }, kLoginMs) &&
           connected->state.load() == 1;
}

// Writes `count` texts with the partner, every third from the user, times moving 10 s on
// and a pause of 2 min before every third. Answers the ids, oldest first (empty on failure).
std::vector<int64_t> seed(const std::string& me, int count) {
    auto& client = QXIMClient::sharedQXIMClient();
    std::vector<int64_t> ids;
    int64_t at = 1'790'000'000'000;
    for (int i = 0; i < count; ++i) {
        at += i % 3 == 0 ? 120'000 : 10'000;
        seedClock.Hold(at);
        auto message = client.insertMessage(1, Partner, i % 3 == 1 ? me : Partner,
                                            QXTextMessage::messageWithContent(textOf(i)));
        if (!message || message->messageId <= 0)
            return {};
        ids.push_back(message->messageId);
    }
    seedClock.Hold(0);
    return ids;
}

struct Screen {
    platform::Window* window;
    std::shared_ptr<platform::NavigationController> nav;

    std::shared_ptr<QXChatViewController> make() const {
        auto chat = std::make_shared<QXChatViewController>();
        chat->setCurrentTarget(Partner);
        chat->setConversationType(1);
        chat->setCurrentTargetName(QStringLiteral("顺路小王"));
        return chat;
    }
    // Pushes a new chat screen and times it to the first painted frame of its rows.
    double open(std::shared_ptr<QXChatViewController>* kept = nullptr) const {
        auto chat = make();
        settle();
        PaintCounter counter(window);
        qApp->installEventFilter(&counter);
        QElapsedTimer timer;
        timer.start();
        nav->push(chat, false);
        QApplication::processEvents();
        platform::TableView* table = chat->chatListTableView();
        if (table && counter.paints == 0)
            window->repaint();
        const double ms = timer.nsecsElapsed() / 1e6;
        qApp->removeEventFilter(&counter);
        if (!table || counter.paints == 0 ||
            chat->conversionDataSource()->chatDataRepository.size() !=
                size_t(QXConversionDataSource::kPageSize))
            return -1;
        if (kept) {
            *kept = chat;
        } else {
            nav->pop(false);
            settle();
        }
        return ms;
    }
};

// The main thread's longest stall while `until` is awaited: a 1 ms heartbeat timer notes the
// gaps between its ticks; a gap is the time the loop spent on something else.
double longestStall(const std::function<bool()>& until, int afterMs) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    beat.start();
    const bool done = spinUntil(until);
    // The row's layout and paint may come after it is listed.
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < afterMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    beat.stop();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return done ? longest / 1e6 : -1;
}

// A text of `length` characters from the partner, sent by the server into the chat screen
// open on `screen`, `rounds` times: the longest stall of each round, the median answered.
double peerTextStall(testbed::MessagingServer& server, const std::string& me,
                     platform::Window& window, QXChatViewController& chat, int length, int rounds) {
    QString text;
    for (int i = 0; text.size() < length; ++i)
        text += QString::fromStdString(textOf(i));
    text.truncate(length);
    const auto encoded = QXTextMessage::messageWithContent(text.toStdString())->encode();
    if (!encoded)
        return -1;
    const std::string json(encoded->begin(), encoded->end());
    QXConversionDataSource* source = chat.conversionDataSource();
    std::vector<double> stalls;
    for (int round = 0; round < rounds; ++round) {
        settle();
        window.repaint();
        const size_t rows = source->chatDataRepository.size();
        server.Send(Partner, 1, me, "QX:TxtMsg", json, 3);
        const double stall =
            longestStall([&] { return source->chatDataRepository.size() == rows + 1; }, 300);
        if (stall < 0)
            return -1;
        stalls.push_back(stall);
    }
    return median(stalls);
}

} // namespace

int main(int argc, char** argv) {
    platform::configureAllocator(); // as the client's main does
    platform::configureEventLoop();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("KUVO_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    qx::SetClock(&seedClock);
    useLoopbackClient();

    testbed::MessagingServer server;
    useServer(server); // KUVO_BENCH_REFUSE: the server refuses the login, is silent or not there
    server.AddUser(Partner, "顺路小王", "");
    QXIMClient::init("kuvo-bench", std::nullopt);
    auto& client = QXIMClient::sharedQXIMClient();

    // Two users, each with a store file of its own: ten messages, and ten thousand.
    QElapsedTimer seeding;
    seeding.start();
    if (!connectAs(server, "small") || seed("small", SmallConversation).empty()) {
        std::fprintf(stderr, "the small store was not written\n");
        return 1;
    }
    client.disconnect();
    if (!connectAs(server, "big")) {
        std::fprintf(stderr, "no connection for the big store\n");
        return 1;
    }
    const std::vector<int64_t> ids = seed("big", BigConversation);
    if (ids.size() != size_t(BigConversation)) {
        std::fprintf(stderr, "the big store was not written\n");
        return 1;
    }
    bench::figure("stored_messages", double(ids.size()), "-", 0);
    bench::figure("seed_s", seeding.elapsed() / 1000.0, "-", 1);

    platform::Window window;
    auto root = std::make_shared<platform::ViewController>();
    auto nav = std::make_shared<platform::NavigationController>(root);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    settle();
    waitExposed(&window);
    Screen screen{&window, nav};

    // The raw reads: the store's own paging call for the 51 pages the screen reads (the
    // newest ten, then 50 older pages, each below the oldest id of the one before).
    std::vector<double> rawMs;
    for (int round = 0; round < 5; ++round) {
        int64_t begin = -1;
        for (int page = 0; page <= Pulls; ++page) {
            QElapsedTimer timer;
            timer.start();
            CDataBuffer out;
            GetPagedMessage(Partner, 1, begin, QXConversionDataSource::kPageSize, &out);
            rawMs.push_back(timer.nsecsElapsed() / 1e6);
            if (out.GetLength() == 0) {
                std::fprintf(stderr, "the store read nothing\n");
                return 1;
            }
            begin = ids[ids.size() - size_t((page + 1) * QXConversionDataSource::kPageSize)];
        }
    }
    const double rawPage = median(rawMs);

    // Figure 1: the big store and the small one open by open, the one that goes first
    // alternating, each after its user's connect has settled (the sync that follows a connect
    // runs beside whatever comes next), and after one untimed open of each, which pays the
    // first screen's one-time costs. A slow phase of the machine then lands on both sides of
    // the rounds it meets, and the ratio is the median of the rounds' own ratios.
    const auto switchTo = [&](const char* user) {
        client.disconnect();
        if (!connectAs(server, user)) {
            std::fprintf(stderr, "no connection for the %s store\n", user);
            return false;
        }
        spinUntil([] {
            QexonClient* core = QexonClient::Instance();
            return core == nullptr || !core->Syncing();
        });
        settle();
        return true;
    };
    std::vector<double> bigOpens, smallOpens, openRatios;
    screen.open();
    if (!switchTo("small"))
        return 1;
    screen.open();
    for (int round = 0; round < Opens; ++round) {
        // The small store is connected at the start of an even round, the big one at an odd.
        const bool bigFirst = round % 2 != 0;
        double first = screen.open();
        if (!switchTo(bigFirst ? "small" : "big"))
            return 1;
        double second = screen.open();
        const double big = bigFirst ? first : second, small = bigFirst ? second : first;
        bigOpens.push_back(big);
        smallOpens.push_back(small);
        openRatios.push_back(big / small);
    }
    if (!switchTo("big"))
        return 1;
    if (*std::min_element(bigOpens.begin(), bigOpens.end()) < 0 ||
        *std::min_element(smallOpens.begin(), smallOpens.end()) < 0) {
        std::fprintf(stderr, "an opened screen did not paint its ten rows\n");
        return 1;
    }
    const double openBig = median(bigOpens), openSmall = median(smallOpens);
    bench::figure("open_10000_ms", openBig, "-", 3);
    bench::figure("open_10_ms", openSmall, "-", 3);
    bench::figure("open_10000_to_10", median(openRatios), "<=1.2");
    bench::figure("raw_page_ms", rawPage, "-", 3);
    bench::figure("open_10000_to_raw_page", openBig / rawPage, "info", 1);

    // Figure 2: 50 pulls, in a few passes on fresh screens; per pull the median of the passes.
    platform::testing::Driver driver(&window);
    std::vector<std::vector<double>> passes;
    double bytesPerRow = 0;
    platform::Timers::setManual(true);
    for (int pass = 0; pass < Passes; ++pass) {
        std::shared_ptr<QXChatViewController> chat;
        if (screen.open(&chat) < 0) {
            std::fprintf(stderr, "the screen did not open\n");
            return 1;
        }
        QXConversionDataSource* source = chat->conversionDataSource();
        platform::TableView* table = chat->chatListTableView();
        PaintCounter counter(table->viewport());
        app.installEventFilter(&counter);
        settle();
        const size_t heapBefore = heapInUse();
        const size_t rowsBefore = source->chatDataRepository.size();
        std::vector<double> pulls;
        for (int pull = 0; pull < Pulls; ++pull) {
            const size_t rows = source->chatDataRepository.size();
            table->setContentOffset({0, 0});
            settle();
            window.repaint();
            const int painted = counter.paints;
            QElapsedTimer timer;
            timer.start();
            driver.drag(table->viewport(), QPoint(200, 100), QPoint(200, 116));
            platform::Timers::advance(500);
            // The rows came in above the first: scrolled to, as the finger goes on pulling,
            // and painted.
            table->setContentOffset({0, 0});
            QApplication::processEvents();
            if (counter.paints == painted)
                window.repaint();
            pulls.push_back(timer.nsecsElapsed() / 1e6);
            if (source->chatDataRepository.size() !=
                    rows + size_t(QXConversionDataSource::kPageSize) ||
                counter.paints == painted) {
                std::fprintf(stderr, "pull %d loaded %zu rows\n", pull,
                             source->chatDataRepository.size() - rows);
                return 1;
            }
            platform::Timers::advance(1000); // at rest before the next pull
        }
        settle();
        const size_t rowsAfter = source->chatDataRepository.size();
        if (pass == 0)
            bytesPerRow =
                (double(heapInUse()) - double(heapBefore)) / double(rowsAfter - rowsBefore);
        app.removeEventFilter(&counter);
        passes.push_back(pulls);
        nav->pop(false);
        platform::Timers::advance(1000);
        settle();
    }
    platform::Timers::setManual(false);
    std::vector<double> pullMs;
    for (int pull = 0; pull < Pulls; ++pull) {
        std::vector<double> of;
        for (const auto& pass : passes)
            of.push_back(pass[size_t(pull)]);
        pullMs.push_back(median(of));
    }
    const double first10 = mean(pullMs, 0, 10), last10 = mean(pullMs, Pulls - 10, 10);
    bench::figure("pull_first10_ms", first10, "-", 3);
    bench::figure("pull_last10_ms", last10, "-", 3);
    bench::figure("pull_last10_to_first10", last10 / first10, "<=1.25");
    bench::figure("pull_first10_to_raw_page", first10 / rawPage, "info", 1);
    bench::figure("pull_last10_to_raw_page", last10 / rawPage, "info", 1);
    // 500 rows that took no heap were not measured: their records and cells take some.
    if (bytesPerRow <= 0)
        bench::failed("the rows pulled took " + std::to_string(bytesPerRow) +
                      " bytes of heap each: not measured");
    bench::figure("heap_bytes_per_row", bytesPerRow, "<=51200", 0);

    // Figure 3: a peer text received into the open chat, 100,000 characters against 100. The
    // kit's facade hands received messages to the screens, as it does once initialised.
    client.setReceiveMessageDelegate(&QXIM::sharedQXIM(), {});
    {
        std::shared_ptr<QXChatViewController> chat;
        if (screen.open(&chat) < 0) {
            std::fprintf(stderr, "the screen did not open\n");
            return 1;
        }
        const double small = peerTextStall(server, "big", window, *chat, 100, 9);
        const double large = peerTextStall(server, "big", window, *chat, 100000, 9);
        if (small < 0 || large < 0) {
            std::fprintf(stderr, "a peer text did not reach the open chat\n");
            return 1;
        }
        bench::figure("peer_text_100_stall_ms", small, "<50", 1);
        bench::figure("peer_text_100000_stall_ms", large, "<50", 1);
        bench::figure("peer_text_100000_to_100", large / small, "info");
        nav->pop(false);
        settle();
    }

    window.setRootViewController(nullptr);
    nav.reset();
    root.reset();
    settle();
    client.disconnect();
    QmtpShutdown(2, 10000);
    qx::SetClock(nullptr);
    return bench::status();
}
