// The client library's platform bound to the app's.
#include "Dispatch.h"
#include "Lifecycle.h"
#include "NotificationCenter.h"
#include "Paths.h"
#include "QXIM.h"
#include "QXPlatform.h"

namespace {

// Main-queue closures go to the Qt event loop (delays are its timers); background ones to
// the library's own worker thread.
class MainQueueDispatcher : public qxplatform::Dispatcher {
public:
    void dispatch(qxplatform::Queue queue, int64_t delayMs, std::function<void()> fn) override {
        if (queue == qxplatform::Queue::Main) {
            if (delayMs > 0)
                platform::MainQueue::after(static_cast<int>(delayMs), std::move(fn));
            else
                platform::MainQueue::async(std::move(fn));
            return;
        }
        background_->dispatch(queue, delayMs, std::move(fn));
    }
    // The main queue is the event loop's, which main ends; the background worker ends here.
    void stop() override { background_->stop(); }

private:
    std::shared_ptr<qxplatform::Dispatcher> background_ = qxplatform::linuxDispatcher();
};

} // namespace

void QXIM::installClientPlatform() {
    qxplatform::Platform platform;
    platform.dispatcher = std::make_shared<MainQueueDispatcher>();
    platform.documentsDirectory = platform::Paths::documentsDirectory().toStdString();
    platform.defaults =
        qxplatform::fileUserDefaults(platform.documentsDirectory + "/qxuserdefaults");
    qxplatform::install(platform);
    // The library hears of the app's moves from the layer's lifecycle notifications.
    static platform::ObservationToken background =
        platform::NotificationCenter::defaultCenter().addObserver(
            platform::Lifecycle::kDidEnterBackground,
            [](const platform::Notification&) { qxplatform::appDidEnterBackground(); });
    static platform::ObservationToken foreground =
        platform::NotificationCenter::defaultCenter().addObserver(
            platform::Lifecycle::kWillEnterForeground,
            [](const platform::Notification&) { qxplatform::appWillEnterForeground(); });
}
