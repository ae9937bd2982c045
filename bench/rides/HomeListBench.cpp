// The home list holding 1,000 routes from the sandbox's list endpoint (load, then scrolling
// through every cell, and the memory it grows by) against the table view alone holding
// 1,000 plain cells, scrolled the same way in the same run. Prints one "name value target"
// line per figure. A list that did not arrive whole, or a side that grew by nothing (no memory
// measured), fails the run; with KUVO_BENCH_REFUSE set the server refuses the list, never
// answers, or is not there.
#include "../BenchFigures.h"
#include "Allocator.h"
#include "Dispatch.h"
#include "FakeAppServer.h"
#include "HttpTransport.h"
#include "KuvoGlobal.h"
#include "KuvoHomeViewController.h"
#include "QXIMRecorder.h"
#include "Storyboard.h"
#include "TableView.h"
#include "Timing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace platform;

namespace {

constexpr int Rows = 1000;

long residentKb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Gives the heap's free pages back before a side is measured. Building the sandbox's reply
// of 1,000 routes leaves megabytes of freed but resident heap behind; whichever side came
// first would fill that before its growth showed, and the plain table (measured first)
// looked 3 MB smaller than what it allocates. Each side now starts from the same state.
void releaseFreeHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

QVariantList routes() {
    QVariantList list;
    for (int i = 0; i < Rows; ++i)
        list << QVariantMap{{"id", QString::number(5000 + i)},
                            {"publisher_id", QString::number(20000 + i)},
                            {"nick_name", QStringLiteral("乘客%1").arg(i)},
                            {"gender", i % 2 ? "male" : "female"},
                            {"age", "28"},
                            {"level", QString::number(i * 37)},
                            {"star", "90"},
                            {"user_authenticated", i % 3 ? "1" : "0"},
                            {"car_authenticated", "0"},
                            {"signature", QStringLiteral("上班路上，顺道同行")},
                            {"dis", QString::number(40 + i * 30)},
                            {"from_addr", i % 10 == 9 ? QString("") : QStringLiteral("国贸")},
                            {"to_addr", QStringLiteral("中关村")},
                            {"start_time", "2026-12-13 08:30"},
                            {"message", i % 4 ? QStringLiteral("准时出发") : QString()}};
    return list;
}

class PlainSource : public TableViewDataSource {
public:
    int numberOfRows(TableView*, int) override { return Rows; }
    TableViewCell* cellForRow(TableView* table, IndexPath indexPath) override {
        TableViewCell* cell = table->dequeueReusableCell("plain");
        if (!cell)
            cell = new TableViewCell("plain");
        cell->textLabel()->setText(QStringLiteral("第%1行").arg(indexPath.row));
        return cell;
    }
};

// Lets the window system show the window: until then a repaint draws nothing, and a side
// scrolled before it would be timed without any drawing.
bool waitExposed(QWidget* widget) {
    QElapsedTimer timer;
    timer.start();
    QWindow* window = widget->window()->windowHandle();
    while ((!window || !window->isExposed()) && timer.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        window = widget->window()->windowHandle();
    }
    return window && window->isExposed();
}

// Scrolls row by row to the end, drawing each step as the screen would.
double scrollThrough(TableView* table) {
    QElapsedTimer timer;
    timer.start();
    for (int row = 0; row < Rows; ++row) {
        table->scrollToRow({0, row});
        table->viewport()->repaint();
    }
    return timer.nsecsElapsed() / 1e6;
}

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
    testbed::FakeAppServer server;
    server.setFallback(testbed::Reply::envelope(500));
    const bench::Refusal refusal = bench::refusal();
    if (refusal == bench::Refusal::Answers)
        server.setDefault("route/getList", testbed::Reply::silence());
    else if (refusal != bench::Refusal::Requests)
        server.setDefault("route/getList", testbed::Reply::envelope(200, routes()));
    if (!server.start())
        return 1;
    const QUrl baseUrl = refusal == bench::Refusal::Connection
                          ? QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(bench::closedPort()))
                          : server.baseUrl();
    qputenv("KUVO_BASE_URL", baseUrl.toString().toUtf8());
    KuvoGlobal::sharedKuvo().kuvoLat = "39.908692";
    KuvoGlobal::sharedKuvo().kuvoLng = "116.397477";

    // Baseline: the table alone.
    releaseFreeHeap();
    const long plainBefore = residentKb();
    PlainSource source;
    QElapsedTimer timer;
    timer.start();
    auto* plain = new TableView;
    plain->resize(390, 666);
    plain->setDataSource(&source);
    plain->show();
    plain->reloadData();
    const double plainLoad = timer.nsecsElapsed() / 1e6;
    if (!waitExposed(plain)) {
        std::fprintf(stderr, "the plain table never showed\n");
        return 1;
    }
    const double plainScroll = scrollThrough(plain);
    const long plainGrowth = residentKb() - plainBefore;

    // The home list: the request, the records, the cells.
    releaseFreeHeap();
    const long homeBefore = residentKb();
    auto screen = std::make_shared<KuvoHomeViewController>();
    screen->view()->show();
    timer.start();
    screen->obtainRoute(false, false);
    while (screen->routeArray.size() < Rows && timer.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double homeLoad = timer.nsecsElapsed() / 1e6;
    if (screen->routeArray.size() != Rows) {
        bench::failed("the home list holds " + std::to_string(screen->routeArray.size()) + " of " +
                      std::to_string(Rows) + " routes");
        delete plain;
        return bench::status();
    }
    if (!waitExposed(screen->table) || screen->table->size() != plain->size()) {
        std::fprintf(stderr,
                     "the home list did not show at the plain table's size (%dx%d, %dx%d)\n",
                     screen->table->viewport()->width(), screen->table->viewport()->height(),
                     plain->viewport()->width(), plain->viewport()->height());
        return 1;
    }
    const double homeScroll = scrollThrough(screen->table);
    const long homeGrowth = residentKb() - homeBefore;

    const double timeRatio = (homeLoad + homeScroll) / (plainLoad + plainScroll);
    // A baseline that grew by nothing leaves no ratio: the figure is printed as not computed.
    // Nor is a home list that grew by nothing measured: its 1,000 routes and their cells take
    // memory, and a ratio of 0 (or below, after the heap gave pages back) is no figure.
    if (homeGrowth <= 0)
        bench::failed("the home list grew by " + std::to_string(homeGrowth) +
                      " kB: its memory was not measured");
    const double memoryRatio =
        plainGrowth > 0 ? double(homeGrowth) / double(plainGrowth) : std::nan("");
    bench::figure("rows", double(screen->routeArray.size()), "-", 0);
    bench::figure("plain_load_ms", plainLoad, "-", 1);
    bench::figure("plain_scroll_ms", plainScroll, "-", 1);
    bench::figure("plain_growth_kb", double(plainGrowth), "-", 0);
    bench::figure("home_load_ms", homeLoad, "-", 1);
    bench::figure("home_scroll_ms", homeScroll, "-", 1);
    bench::figure("home_growth_kb", double(homeGrowth), "-", 0);
    bench::figure("home_time_ratio", timeRatio, "<=2");
    bench::figure("home_memory_ratio", memoryRatio, "<=1.5");
    delete plain;
    return bench::status();
}
