#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// The factory a test may put in place of a device kind's own (an empty one restores the
// device); any thread may set it or make from it.
template <typename Device> class DeviceFactory {
public:
    using Factory = std::function<std::unique_ptr<Device>()>;

    void set(Factory factory) {
        std::lock_guard hold(lock_);
        factory_ = std::move(factory);
    }

    // From the installed factory, else a device of type Own.
    template <typename Own> std::unique_ptr<Device> make() {
        return makeOr([] { return std::make_unique<Own>(); });
    }

    // From the installed factory, else what own makes.
    template <typename MakeOwn> std::unique_ptr<Device> makeOr(MakeOwn own) {
        Factory factory;
        {
            std::lock_guard hold(lock_);
            factory = factory_;
        }
        if (factory)
            return factory();
        return own();
    }

private:
    std::mutex lock_;
    Factory factory_;
};

} // namespace platform
