// A booking status change on the chat screen: what the reload's success does with a new
// ride record (the screen's one record refilled, the mode, role, texts and flags derived,
// the bar laid out) and the screen repainted, the modes alternating 1, 3, 5 and 8 so that
// the holders, the label and the table's inset all change. The baseline, in the same run:
// reloadData of the same screen's message table holding 20 text rows, and the same
// repaint. Prints one "name value" line per figure; the times are medians over the rounds.
// Target: the status change at most 1.5 times the baseline.
#include "../BenchFigures.h"
#include "Allocator.h"
#include "AppDelegate.h"
#include "ChatViewController.h"
#include "Dispatch.h"
#include "HttpTransport.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "QXConversionDataSource.h"
#include "QXIM.h"
#include "QXIMRecorder.h"
#include "TableView.h"
#include "Window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <memory>

using namespace platform;

namespace {

constexpr int Rounds = 200;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

QVariantMap record(const char* status, const char* answer, const QString& publisher,
                   const QString& answerer, const char* type) {
    return {{"status", status},
            {"answer_status", answer},
            {"publisher_id", publisher},
            {"answer_id", answerer},
            {"type", type},
            {"start_time", "2015-06-01 08:30:00"},
            {"Id", "r7"}};
}

} // namespace

int main(int argc, char** argv) {
    platform::configureAllocator(); // as the client's main does
    platform::configureEventLoop();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("KUVO_HOME", home.path().toUtf8());
    // Nothing listens there: the reload at the screen's appearance fails at once, silently.
    qputenv("KUVO_BASE_URL", "http://127.0.0.1:9/");
    QApplication app(argc, argv);
    // Ends as the client's main does, on every way out and before the application object:
    // the screens the kit still holds (a chat screen in its cache, the receive delegate)
    // go while the application exists, then the network threads and what is still queued.
    struct EndAsTheClient {
        ~EndAsTheClient() {
            QXIM::sharedQXIM().releaseAppObjects();
            platform::HttpTransport::shutDown();
            platform::MainQueue::discardPending();
        }
    } endAsTheClient;
    QXIMRecorder::install(std::make_shared<QXIMRecorder>());
    registerScreenSets();
    const QString me = "u1";
    const QString partner = "p1";
    KuvoUserModles::sharedUseInfo().ID = me;

    Window window;
    auto root = std::make_shared<ViewController>();
    auto stack = std::make_shared<NavigationController>(root);
    window.setRootViewController(stack);
    window.makeKeyAndVisible();
    QElapsedTimer wait;
    wait.start();
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && wait.elapsed() < 5000)
        QApplication::processEvents();

    auto chat = std::make_shared<ChatViewController>();
    chat->setConversationType(1);
    chat->setCurrentTarget(partner);
    chat->setCurrentTargetName("小王");
    chat->setTargerId(partner);
    stack->push(chat, false);
    settle();
    for (int i = 0; i < 20; ++i) {
        auto text = QXTextMessage::messageWithContent(
            "明早七点半小区门口见，记得带上雨伞，路上可能会堵车 " + std::to_string(i));
        auto message =
            QXMessage::initWithType(1, partner.toStdString(), i % 2 ? 1 : 2, i + 1, text);
        message->senderUserId = (i % 2 ? me : partner).toStdString();
        chat->conversionDataSource()->addMessage(message);
    }
    chat->reloadMessages();
    settle();

    // Each a new mode: the holders, the label and the inset all change.
    const QVariantMap records[] = {
        record("answered", "", me, partner, "owner"),       // 1: three holders, inset 130
        record("bespeak", "agreed", partner, me, "owner"),  // 3: two holders
        record("driving", "", me, partner, "owner"),        // 5: one holder
        record("geton", "agreed", me, partner, "passenger") // 8: the strip, inset 50
    };
    const int modes[] = {1, 3, 5, 8};
    std::vector<double> changeMs, baseMs;
    for (int round = 0; round < Rounds; ++round) {
        const int which = round % 4;
        QElapsedTimer timer;
        timer.start();
        // The reload's success: the one record refilled, then derived and laid out.
        if (!chat->routeModel)
            chat->routeModel.emplace();
        chat->routeModel->setValuesForKeysWithDictionary(records[which]);
        chat->configureChatViewWithStatus(*chat->routeModel);
        window.repaint();
        changeMs.push_back(timer.nsecsElapsed() / 1e6);
        if (chat->status != modes[which]) {
            std::fprintf(stderr, "round %d: mode %d, not %d\n", round, chat->status, modes[which]);
            return 1;
        }
        settle();

        timer.start();
        chat->chatListTableView()->reloadData();
        window.repaint();
        baseMs.push_back(timer.nsecsElapsed() / 1e6);
        settle();
    }
    const double change = median(changeMs);
    const double base = median(baseMs);
    bench::figure("status_change_ms", change, "-", 3);
    bench::figure("table_reload_ms", base, "-", 3);
    bench::figure("ratio", change / base, "<=1.5");
    stack->pop(false);
    chat.reset();
    settle();
    return bench::status();
}
