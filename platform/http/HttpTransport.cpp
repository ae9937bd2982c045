#include "HttpTransport.h"

#include "Dispatch.h"
#include "Module.h"
#include "NetworkBackend.h"

#include <QThreadPool>

namespace platform {

namespace {

std::atomic<bool> moduleOpened{false};
// Set by the end of main: the transport sends nothing more.
std::atomic<bool> endedByMain{false};

// The threads of fetchOnWorker; made by the first work handed to them.
std::atomic<bool> workersMade{false};
QThreadPool& workerThreads() {
    static QThreadPool* const pool = [] {
        // Never deleted: its threads are stopped by shutDown, and a program that never calls
        // it lets them go with the process.
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(HttpTransport::kWorkerThreads);
        workersMade = true;
        return threads;
    }();
    return *pool;
}

HttpResult failed(QString why) {
    HttpResult result;
    result.error = HttpResult::Error::Failed;
    result.errorString = std::move(why);
    return result;
}

struct Opened {
    network::NetworkBackend* backend = nullptr;
    QString error;
};

const Opened& opened() {
    static const Opened module = [] {
        Opened result;
        const ModuleEntry entry =
            resolveModule(QStringLiteral(KUVO_NETWORK_MODULE_NAME),
                          QStringLiteral(KUVO_NETWORK_MODULE_PATH), network::kNetworkBackendSymbol);
        if (entry.function)
            result.backend = reinterpret_cast<network::NetworkBackendEntry>(entry.function)();
        if (!result.backend)
            result.error = QStringLiteral("network module: ") + entry.error;
        moduleOpened = result.backend != nullptr;
        return result;
    }();
    return module;
}

// A request that could not be sent: it fails from the event loop, as a sent one would.
class Unsent : public HttpTransfer {
public:
    void cancel() override { *cancelled_ = true; }
    std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);
};

} // namespace

std::shared_ptr<HttpTransfer> HttpTransport::send(HttpRequest request, HttpCompletion completion) {
    const bool ended = endedByMain.load();
    const Opened* module = ended ? nullptr : &opened();
    if (module && module->backend)
        return module->backend->send(std::move(request), std::move(completion));
    QString error = module ? module->error : QStringLiteral("the program is ending");
    auto unsent = std::make_shared<Unsent>();
    MainQueue::async([cancelled = unsent->cancelled_, error = std::move(error),
                      completion = std::move(completion)] {
        if (*cancelled || !completion)
            return;
        completion(failed(error));
    });
    return unsent;
}

void HttpTransport::startOnWorker(std::function<void()> work) {
    if (!endedByMain.load())
        workerThreads().start(std::move(work));
}

HttpResult HttpTransport::fetchOnWorker(const HttpRequest& request,
                                        const std::shared_ptr<const std::atomic<bool>>& cancelled) {
    const auto stop = [&cancelled] {
        return endedByMain.load() || (cancelled && cancelled->load());
    };
    if (stop())
        return failed(QStringLiteral("the request is no longer wanted"));
    const Opened& module = opened();
    if (!module.backend)
        return failed(module.error);
    return module.backend->fetchHere(request, stop);
}

bool HttpTransport::load(QString* error) {
    const Opened& module = opened();
    if (error)
        *error = module.error;
    return module.backend != nullptr;
}

bool HttpTransport::loaded() {
    return moduleOpened;
}

void HttpTransport::shutDown() {
    if (!MainQueue::isMainThread() || endedByMain.exchange(true))
        return;
    // The workers' requests see the end at their next look and end; then their threads stop,
    // each taking its access manager (and its connections) with it, on its own thread.
    if (workersMade.load())
        workerThreads().waitForDone();
    // A module never opened has no request out and no thread to stop: it is not opened now.
    if (moduleOpened.load() && opened().backend)
        opened().backend->shutDown();
}

} // namespace platform
