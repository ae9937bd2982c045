// The Contacts tab taking a list of 5,000 contacts over the 26 letters and "#": from the
// parsed reply handed to the screen's success handling to the first painted frame of the
// grouped table, with its section header views and letter index. The baseline, in the same
// run and the same window: the layer's table view with the same 5,000 names as plain rows of
// the same height in one section, reloaded and painted. Prints one "name value" line per
// figure; the times are medians over the rounds. A first list that does not come fails the
// run; with KUVO_BENCH_REFUSE set the server refuses it, never answers, or is not there.
#include "../BenchFigures.h"
#include "Allocator.h"
#include "AppDelegate.h"
#include "Dispatch.h"
#include "FakeAppServer.h"
#include "HttpTransport.h"
#include "KuvoContactsViewController.h"
#include "NavigationController.h"
#include "QXIMRecorder.h"
#include "ReplyEnvelope.h"
#include "Storyboard.h"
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

constexpr int Rounds = 40;
constexpr int Contacts = 5000;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool spinUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents);
    return done();
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// The server's order: the "#" names first, then A to Z, each letter an equal share.
QVariantList contactList() {
    QVariantList list;
    const QString letters = QStringLiteral("#ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    for (int i = 0; i < Contacts; ++i) {
        const QString letter = letters.mid(i * int(letters.size()) / Contacts, 1);
        list << QVariantMap{
            {"user_id", QString::number(30000 + i)},
            {"nick_name", QStringLiteral("通讯录联系人%1").arg(i, 4, 10, QChar('0'))},
            {"thumb_avatar_img", ""},
            {"first_charter", letter}};
    }
    return list;
}

// The baseline's rows: the names, one section, the contact rows' height.
struct PlainRows : TableViewDataSource, TableViewDelegate {
    QStringList names;
    int numberOfRows(TableView*, int) override { return int(names.size()); }
    TableViewCell* cellForRow(TableView* table, IndexPath ip) override {
        TableViewCell* cell = table->dequeueReusableCell("row");
        if (!cell)
            cell = new TableViewCell("row");
        cell->textLabel()->setText(names[ip.row]);
        return cell;
    }
    int heightForRow(TableView*, IndexPath) override { return ContactTableViewCell::kHeight; }
};

} // namespace

int main(int argc, char** argv) {
    platform::configureAllocator(); // as the client's main does
    platform::configureEventLoop();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("KUVO_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    QXIMRecorder::install(std::make_shared<QXIMRecorder>());

    // Whatever way main leaves, a request still out ends before the application, as at the
    // client's end.
    struct EndAsTheClient {
        ~EndAsTheClient() { platform::HttpTransport::shutDown(); }
    } endAsTheClient;
    // The tab's own first load gets one contact; the timed lists are handed over directly.
    testbed::FakeAppServer server;
    if (!server.start())
        return 1;
    // KUVO_BENCH_REFUSE: the server refuses the list, never answers, or is not there, and the
    // tab never shows it.
    const bench::Refusal refusal = bench::refusal();
    server.setDefault(
        "friend/getList",
        refusal == bench::Refusal::Requests ? testbed::Reply::envelope(403)
        : refusal == bench::Refusal::Answers
            ? testbed::Reply::silence()
            : testbed::Reply::envelope(200, QVariantList{QVariantMap{{"user_id", "1"},
                                                                     {"nick_name", "起步"},
                                                                     {"first_charter", "Q"}}}));
    const QUrl baseUrl = refusal == bench::Refusal::Connection
                          ? QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(bench::closedPort()))
                          : server.baseUrl();
    qputenv("KUVO_BASE_URL", baseUrl.toString().toUtf8());
    registerScreenSets();

    Window window;
    auto stack = std::dynamic_pointer_cast<NavigationController>(
        Storyboard::instantiate("Contacts", "KuvoContactsNav"));
    if (!stack)
        return 1;
    auto* tab = dynamic_cast<KuvoContactsViewController*>(stack->topViewController());
    window.setRootViewController(stack);
    window.makeKeyAndVisible();
    spinUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    if (!tab || !spinUntil([&] { return tab->sectionArray.size() == 1; })) {
        std::fprintf(stderr, "the tab never showed its first list\n");
        return 1;
    }
    settle();

    const QVariantList list = contactList();
    const QVariant reply = QVariantMap{{"result_code", 200}, {"info", list}};
    PlainRows plain;
    for (const QVariant& c : list)
        plain.names << c.toMap().value("nick_name").toString();
    // The baseline's table stands where the tab's does, shown in its turn.
    auto* baseline = new TableView(tab->contactView);
    baseline->setGeometry(tab->table->geometry());
    baseline->setDataSource(&plain);
    baseline->setTableDelegate(&plain);
    baseline->hide();

    std::vector<double> contactsMs, baseMs;
    for (int round = 0; round < Rounds; ++round) {
        tab->table->setContentOffset({0, 0});
        settle();
        window.repaint(); // the table shown again is painted before the timing starts
        QElapsedTimer timer;
        timer.start();
        tab->contactsReplied(kuvo::ReplyEnvelope(reply));
        window.repaint();
        contactsMs.push_back(timer.nsecsElapsed() / 1e6);
        if (tab->sectionArray.size() != 27 || !tab->table->headerViewForSection(0) ||
            !tab->table->sectionIndexView()) {
            std::fprintf(stderr, "the list was not grouped into 27 sections\n");
            return 1;
        }

        tab->table->hide();
        baseline->show();
        baseline->setContentOffset({0, 0});
        settle();
        window.repaint();
        timer.start();
        baseline->reloadData();
        window.repaint();
        baseMs.push_back(timer.nsecsElapsed() / 1e6);
        baseline->hide();
        tab->table->show();
    }
    const double contacts = median(contactsMs), base = median(baseMs);
    bench::figure("contacts_5000_grouped_painted_ms", contacts);
    bench::figure("baseline_5000_plain_rows_painted_ms", base);
    bench::figure("ratio", contacts / base, "<=2");
    return bench::status();
}
