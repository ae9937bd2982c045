// Opening another user's page: from the push to the page filled and painted, with the
// sandbox answering its four requests on loopback and the user's eight photos already in
// the image loader's disk cache (the memory cache emptied before each opening). The
// baseline, in the same run: the same four requests sent one after another through
// SignedRequestManager, then one paint of an empty screen of the same size. Prints one
// "name value" line per figure; the times are medians over the rounds. A second case
// serves eight camera photos (4032 x 3024 JPEG) instead: from the push to every photo shown,
// their decoding included, against baseline rounds taken in turns with its rounds; and, in
// watched rounds of its own, the longest the main thread was kept from its event loop: the
// CPU time it ran the app's work without returning there (held), and the wall time of that
// turn (information: on a machine shared with other work it also holds the time the thread
// waited for a CPU). A request of either side that fails fails the run, which ends there; with
// KUVO_BENCH_REFUSE set the sandbox refuses the page's four requests or never answers them, or
// nothing listens where they are sent.
//
// Both sides wait the way the app's main thread does: asleep in the event loop until an event
// comes. A loop turning without waiting would keep the main thread running the whole time,
// and on one or two CPUs the server, network and decoding threads the page wakes would queue
// behind it for the rest of its time slice: the figures would measure the scheduler.
#include "../BenchFigures.h"
#include "Allocator.h"
#include "AppDelegate.h"
#include "Dispatch.h"
#include "FakeAppServer.h"
#include "ImageLoader.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "PersonalDetailViewController.h"
#include "QXIMRecorder.h"
#include "ReplyEnvelope.h"
#include "Sandbox.h"
#include "Signature.h"
#include "SignedRequestManager.h"
#include "Storyboard.h"
#include "Window.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

using namespace platform;

namespace {

constexpr int Rounds = 30;
const QString User = "20002"; // eight photos and an owner route

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The calling thread's CPU time, in milliseconds.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The longest the main thread was kept from its event loop since it was reset, over the spans
// watched (each turn of the loop, the push, the paint): its own CPU time, held to the target,
// since sleeping in the loop costs none; and the wall time from the first event the turn
// handled to its end, shown for information.
struct Stalls {
    double longestCpuMs = 0;
    double longestWallMs = 0;
    void add(double cpuMs, double wallMs) {
        longestCpuMs = std::max(longestCpuMs, cpuMs);
        longestWallMs = std::max(longestWallMs, wallMs);
    }
    void reset() { *this = Stalls(); }
};
Stalls stalls;

// Marks when the current turn of the loop handled its first event, that is when the thread
// woke from its wait and went to work; a turn that handled none was asleep throughout.
class TurnWatch : public QObject {
public:
    void startTurn() { firstEventNs_ = -1; }
    qint64 firstEventNs() const { return firstEventNs_; }
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject*, QEvent*) override {
        if (firstEventNs_ < 0)
            firstEventNs_ = clock.nsecsElapsed();
        return false;
    }

private:
    qint64 firstEventNs_ = -1;
};
// Installed on the application while the stalls are watched: only in camera rounds of their
// own, so that the ratio's rounds pay for no watching on either side.
TurnWatch* turnWatch = nullptr;

void watchStalls(bool on) {
    static TurnWatch watch;
    if (on) {
        watch.clock.start();
        QCoreApplication::instance()->installEventFilter(&watch);
        turnWatch = &watch;
    } else {
        QCoreApplication::instance()->removeEventFilter(&watch);
        turnWatch = nullptr;
    }
    stalls.reset();
}

// Waits for the condition asleep in the event loop, one turn at a time, each turn's cost
// going into `stalls` while they are watched. A timer bounds the wait.
bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QTimer bound; // wakes the loop once the time is up
    bound.setSingleShot(true);
    bound.start(ms);
    while (!done() && bound.isActive()) {
        if (!turnWatch) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            continue;
        }
        turnWatch->startTurn();
        const double cpu = threadCpuMs();
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 first = turnWatch->firstEventNs();
        stalls.add(threadCpuMs() - cpu,
                   first < 0 ? 0 : (turnWatch->clock.nsecsElapsed() - first) / 1e6);
    }
    return done();
}

// Runs work outside the event loop (a push, a paint) as one span of `stalls`.
void watched(const std::function<void()>& work) {
    const double cpu = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    work();
    stalls.add(threadCpuMs() - cpu, wall.nsecsElapsed() / 1e6);
}

// A camera's photo: 4032 x 3024, as JPEG, with enough detail to be a fair decode.
QByteArray cameraPhoto(int seed) {
    QImage image(4032, 3024, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 255 / 4032 + seed * 40) & 255, (y * 255 / 3024) & 255,
                           ((x ^ y) + seed * 17) & 255);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Lets what the last step left behind (widgets to delete, posted events) go before the
// next step is timed.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// The page filled and each of the eight photos showing. The photos' views are looked up once
// they all exist: a lookup on every turn of the loop would be timed as the page's work.
class PhotosShown {
public:
    explicit PhotosShown(PersonalDetailViewController* page) : page_(page) {}
    bool operator()() {
        if (!page_->contentView->isVisible() || page_->messageCount != 8)
            return false;
        if (photos_.isEmpty()) {
            for (int i = 0; i < 8; ++i)
                photos_ << page_->messageScroll->findChild<QLabel*>(
                    QStringLiteral("photo%1").arg(i));
            if (photos_.contains(nullptr)) {
                photos_.clear();
                return false;
            }
        }
        for (const QPointer<QLabel>& photo : std::as_const(photos_))
            if (!photo || photo->pixmap().isNull())
                return false;
        return true;
    }

private:
    PersonalDetailViewController* page_;
    QList<QPointer<QLabel>> photos_;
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

    // The server runs on a thread of its own, as a real one runs in its own process: on the
    // main thread its work would be counted into the page's turns and the page's into its.
    QThread serverThread;
    serverThread.start();
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    const auto onServer = [&](const std::function<void()>& work) {
        QMetaObject::invokeMethod(&serverContext, work, Qt::BlockingQueuedConnection);
    };
    std::unique_ptr<testbed::FakeAppServer> server;
    std::unique_ptr<testbed::Sandbox> sandbox;
    bool started = false;
    QVariantMap signedIn;
    QList<QVariantMap> routes;
    onServer([&] {
        server = std::make_unique<testbed::FakeAppServer>();
        sandbox = std::make_unique<testbed::Sandbox>(*server, [](const QString&) {});
        started = server->start();
        signedIn = sandbox->signIn(testbed::Sandbox::DemoPhone);
        routes = sandbox->routes();
        if (bench::refusing() || bench::refusal() == bench::Refusal::Answers)
            for (const char* path :
                 {"user_info/get", "route/get", "user_img/getAll", "comment/getLast"})
                server->setDefault(path, bench::refusing() ? testbed::Reply::envelope(403)
                                                           : testbed::Reply::silence());
    });
    // Whatever way main leaves, the server goes on its own thread, then the thread.
    struct ServerStop {
        std::function<void()> stop;
        ~ServerStop() { stop(); }
    } serverStop{[&] {
        onServer([&] {
            sandbox.reset();
            server.reset();
        });
        serverThread.quit();
        serverThread.wait();
    }};
    if (!started)
        return 1;
    const QUrl baseUrl = bench::refusal() == bench::Refusal::Connection
                          ? QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(bench::closedPort()))
                          : server->baseUrl();
    qputenv("KUVO_BASE_URL", baseUrl.toString().toUtf8());
    KuvoUserModles::sharedUseInfo().setValuesForKeysWithDictionary(signedIn);
    registerScreenSets();

    // The opening route, as the home list hands it over.
    KuvoCurrentRoute route;
    for (const QVariantMap& r : routes)
        if (r.value("publisher_id").toString() == User) {
            route.setValuesForKeysWithDictionary(r);
            break;
        }

    Window window;
    auto root = std::make_shared<ViewController>();
    auto stack = std::make_shared<NavigationController>(root);
    window.setRootViewController(stack);
    window.makeKeyAndVisible();
    waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });

    // One opening, untimed: it puts the photos into the disk cache.
    const auto openPage = [&]() -> PersonalDetailViewController* {
        auto page = std::dynamic_pointer_cast<PersonalDetailViewController>(
            Storyboard::instantiate("Home", "personalDetail"));
        KuvoUserModles user;
        user.user_id = User;
        page->setUserInfo(user);
        page->setRoute(route);
        stack->push(page, false);
        return page.get();
    };
    {
        PersonalDetailViewController* page = openPage();
        if (!waitUntil(PhotosShown(page))) {
            std::fprintf(stderr, "the page never filled with its eight photos\n");
            return 1;
        }
        stack->pop(false);
        QApplication::processEvents();
    }

    // The baseline: the four requests in a row, then one paint of an empty screen. A request
    // that fails or does not answer is noted, ends the round and fails the run.
    int baselineFailures = 0;
    const auto baselineRound = [&] {
        QElapsedTimer timer;
        timer.start();
        const QVariant token = KuvoUserModles::sharedUseInfo().token;
        const QList<QPair<QString, QVariantMap>> requests{{"user_info/get", {{"id", User}}},
                                                          {"route/get", {{"id", route.ID}}},
                                                          {"user_img/getAll", {{"user_id", User}}},
                                                          {"comment/getLast", {{"user_id", User}}}};
        for (const auto& [path, parameters] : requests) {
            bool done = false;
            auto operation = SignedRequestManager::POST(
                SignedRequestManager::urlForPath(path), kuvo::requestSignature(parameters), token,
                parameters,
                [&](const auto&, const QVariant& reply) {
                    done = true;
                    baselineFailures += !kuvo::ReplyEnvelope(reply).isSuccess();
                },
                [&](const auto&, const HttpError&) {
                    done = true;
                    ++baselineFailures;
                });
            baselineFailures += !waitUntil([&] { return done; });
            if (baselineFailures)
                return -1.0;
        }
        window.repaint();
        return timer.nsecsElapsed() / 1e6;
    };

    std::vector<double> pageMs, pushMs, userMs, filledMs, photosMs;
    std::vector<double> baseMs;
    const int fetchesBefore = ImageLoader::shared().fetchCount();
    for (int round = 0; round < Rounds; ++round) {
        // The page: push, four replies, filled, painted.
        ImageLoader::shared().clearMemoryCache();
        QElapsedTimer timer;
        timer.start();
        PersonalDetailViewController* page = openPage();
        pushMs.push_back(timer.nsecsElapsed() / 1e6);
        if (!waitUntil([&] { return page->personalSuccess; })) {
            std::fprintf(stderr, "the user request did not answer\n");
            return 1;
        }
        userMs.push_back(timer.nsecsElapsed() / 1e6);
        if (!waitUntil([&] { return page->contentView->isVisible(); })) {
            std::fprintf(stderr, "the page did not fill\n");
            return 1;
        }
        filledMs.push_back(timer.nsecsElapsed() / 1e6);
        window.repaint();
        pageMs.push_back(timer.nsecsElapsed() / 1e6);
        // The photos decode from the disk cache after that first paint; they finish before
        // anything else is timed.
        if (!waitUntil(PhotosShown(page))) {
            std::fprintf(stderr, "the photos did not show\n");
            return 1;
        }
        window.repaint();
        photosMs.push_back(timer.nsecsElapsed() / 1e6);
        stack->pop(false);
        settle();

        baseMs.push_back(baselineRound());
        if (baselineFailures) {
            bench::failed("a baseline request failed or did not answer");
            return bench::status();
        }
        settle();
    }
    const int fetchesDuringRounds = ImageLoader::shared().fetchCount() - fetchesBefore;
    double firstOpenMs = 0;
    Stalls firstOpenStalls;
    // The same page with eight camera photos (4032 x 3024) in the disk cache: from the push
    // to every photo shown and painted, decoding included, and the longest the main thread
    // was kept from its event loop meanwhile.
    {
        QVariantList album;
        bool listed = false, albumFailed = false;
        const QVariantMap parameters{{"user_id", User}};
        auto operation = SignedRequestManager::POST(
            SignedRequestManager::urlForPath("user_img/getAll"), kuvo::requestSignature(parameters),
            KuvoUserModles::sharedUseInfo().token, parameters,
            [&](const auto&, const QVariant& reply) {
                album = reply.toMap().value("info").toList();
                listed = true;
            },
            [&](const auto&, const HttpError&) {
                listed = true;
                albumFailed = true;
            });
        // Without the album the camera rounds would show the small photos.
        if (!waitUntil([&] { return listed; }) || albumFailed || album.size() != 8) {
            std::fprintf(stderr, "the album did not list eight photos\n");
            return 1;
        }
        int seed = 0;
        for (const QVariant& photo : album) {
            const QByteArray jpeg = cameraPhoto(seed++);
            for (const char* key : {"img", "thumb_img"}) {
                const QUrl url(photo.toMap().value(key).toString());
                ImageLoader::removeCached(url);
                onServer([&, url] {
                    server->setDefault(url.path().mid(1),
                                       testbed::Reply::json(jpeg, 200, "image/jpeg"));
                });
            }
        }
        ImageLoader::shared().clearMemoryCache();
        // The first opening fetches and decodes each whole photo (not in the ratio).
        watchStalls(true);
        QElapsedTimer timer;
        timer.start();
        PersonalDetailViewController* first = nullptr;
        watched([&] { first = openPage(); }); // into the disk cache
        if (!waitUntil(PhotosShown(first), 60000)) {
            std::fprintf(stderr, "the camera photos never showed\n");
            return 1;
        }
        firstOpenMs = timer.nsecsElapsed() / 1e6;
        firstOpenStalls = stalls;
        watchStalls(false);
        stack->pop(false);
        settle();
    }
    // Each camera round is timed against a baseline round taken right after it, as the page
    // rounds are: against the baseline of the page rounds, measured a second or more
    // earlier, the ratio moved with whatever the machine did in between (the same camera
    // time gave 1.6 one run and 2.2 the next). The stalls are watched in rounds of their own
    // after those two: the watching (a filter on every event, two clock reads a turn) is paid
    // by the page, which handles many more events than the baseline, so it stays out of the
    // ratio's rounds.
    // Returns the round's time, or -1 when the photos did not show; given `watchedOut`, the
    // round is watched and its stalls go there.
    const auto cameraRound = [&](Stalls* watchedOut) -> double {
        ImageLoader::shared().clearMemoryCache();
        BackgroundQueue::waitForDone();
        settle();
        watchStalls(watchedOut != nullptr);
        QElapsedTimer timer;
        timer.start();
        PersonalDetailViewController* page = nullptr;
        watched([&] { page = openPage(); });
        if (!waitUntil(PhotosShown(page), 60000))
            return -1;
        watched([&] { window.repaint(); });
        const double ms = timer.nsecsElapsed() / 1e6;
        if (watchedOut)
            *watchedOut = stalls;
        watchStalls(false);
        stack->pop(false);
        settle();
        return ms;
    };
    std::vector<double> cameraMs, cameraBaseMs, cameraStallMs, cameraGapMs;
    for (int round = 0; round < Rounds; ++round) {
        const double ms = cameraRound(nullptr);
        if (ms < 0) {
            std::fprintf(stderr, "the camera photos did not show\n");
            return 1;
        }
        cameraMs.push_back(ms);
        cameraBaseMs.push_back(baselineRound());
        if (baselineFailures) {
            bench::failed("a baseline request failed or did not answer");
            return bench::status();
        }
        settle();
        Stalls watchedStalls;
        if (cameraRound(&watchedStalls) < 0) {
            std::fprintf(stderr, "the camera photos did not show\n");
            return 1;
        }
        cameraStallMs.push_back(watchedStalls.longestCpuMs);
        cameraGapMs.push_back(watchedStalls.longestWallMs);
    }

    const double pageMedian = median(pageMs);
    const double baseMedian = median(baseMs);
    const double ratio = pageMedian / baseMedian;
    bench::figure("rounds", Rounds, "-", 0);
    bench::figure("photo_fetches_during_rounds", fetchesDuringRounds, "-", 0);
    bench::figure("baseline_requests_and_paint_ms", baseMedian, "-", 2);
    bench::figure("user_page_pushed_ms", median(pushMs));
    bench::figure("user_page_user_reply_ms", median(userMs));
    bench::figure("user_page_filled_ms", median(filledMs), "-", 2);
    bench::figure("user_page_open_ms", pageMedian, "-", 2);
    bench::figure("user_page_photos_shown_ms", median(photosMs), "info");
    bench::figure("user_page_ratio", ratio, "<=2");
    const double cameraMedian = median(cameraMs);
    const double cameraBaseMedian = median(cameraBaseMs);
    const double cameraRatio = cameraMedian / cameraBaseMedian;
    const double stall = *std::max_element(cameraStallMs.begin(), cameraStallMs.end());
    bench::figure("camera_baseline_requests_and_paint_ms", cameraBaseMedian, "-", 2);
    bench::figure("camera_photos_page_shown_ms", cameraMedian, "-", 2);
    bench::figure("camera_photos_longest_event_loop_gap_ms",
                  *std::max_element(cameraGapMs.begin(), cameraGapMs.end()), "info");
    bench::figure("camera_photos_longest_main_thread_stall_ms", stall, "<50");
    bench::figure("camera_photos_ratio", cameraRatio, "<=2");
    // The first opening fetches and decodes the whole photo: not in the ratio.
    bench::figure("camera_photos_first_open_ms", firstOpenMs, "info");
    bench::figure("camera_photos_first_open_longest_event_loop_gap_ms",
                  firstOpenStalls.longestWallMs, "info");
    bench::figure("camera_photos_first_open_longest_main_thread_stall_ms",
                  firstOpenStalls.longestCpuMs, "<50");
    return bench::status();
}
