#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

class NotificationCenter;

// Holds one observation. The observation ends when the token is reset or destroyed;
// after that returns, the callback is not running on another thread and never starts again.
class ObservationToken {
public:
    ObservationToken() = default;
    ObservationToken(ObservationToken&&) noexcept = default;
    ObservationToken& operator=(ObservationToken&& other) noexcept;
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;
    ~ObservationToken();

    void reset();
    explicit operator bool() const { return observer_ != nullptr; }

private:
    friend class NotificationCenter;
    struct Observer;
    explicit ObservationToken(std::shared_ptr<Observer> observer)
        : observer_(std::move(observer)) {}
    std::shared_ptr<Observer> observer_;
};

// Posts run every matching observer synchronously on the posting thread, in the order
// the observations were taken. Any thread may post.
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    [[nodiscard]] ObservationToken addObserver(const QString& name, Callback callback);
    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});
    void post(const Notification& notification);

private:
    friend class ObservationToken;
    std::mutex observersLock_;
    std::vector<std::weak_ptr<ObservationToken::Observer>> observers_;
};

} // namespace platform
