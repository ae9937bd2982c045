#include "KitScreenSupport.h"

#include "QXChatViewController.h"
#include "QXMediaMessages.h"
#include "QXMessageContent.h"
#include "QXNotificationMessages.h"
#include "QXReachability.h"
#include "Style.h"
#include "Timing.h"

#include <QDateTime>
#include <QEvent>
#include <QWidget>

#include <atomic>
#include <mutex>

namespace kitscreens {

QPixmap kitImage(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('.')))
        return {};
    return platform::Images::named(QStringLiteral("Qexon.bundle/") + name +
                                   QStringLiteral(".png"));
}

Providers& providers() {
    static Providers made;
    return made;
}

namespace {
std::vector<std::shared_ptr<QXChatViewController>>& cache() {
    static std::vector<std::shared_ptr<QXChatViewController>> screens;
    return screens;
}
std::mutex networkLock;
std::optional<bool> networkAnswer;
} // namespace

std::shared_ptr<QXChatViewController> getConversationController(const std::string& targetId,
                                                                 uint64_t conversationType) {
    for (const auto& s : cache())
        if (s->currentTarget().toStdString() == targetId &&
            uint64_t(s->conversationType()) == conversationType)
            return s;
    return nullptr;
}

void addConversationController(const std::shared_ptr<QXChatViewController>& screen) {
    if (screen)
        cache().push_back(screen);
}

void clearConversationControllers() {
    cache().clear();
}

QString localizedDescription(const QXMessageContent* content) {
    if (!content)
        return {};
    const std::string name = classNameOf(content);
    if (auto* text = dynamic_cast<const QXTextMessage*>(content); text && name == "QXTextMessage")
        return QString::fromStdString(text->content.value_or(std::string()));
    if (name == "QXImageMessage")
        return QStringLiteral("［图片］");
    if (name == "QXVoiceMessage")
        return QStringLiteral("［语音］");
    if (name == "QXVoipCallMessage" || name == "QXVoipAcceptMessage")
        return QStringLiteral("［语音通话] ");
    if (name == "QXVoipFinishMessage")
        return QStringLiteral("［语音结束] ");
    if (name == "QXRichContentMessage")
        return QStringLiteral(" [图文] ");
    if (name == "QXLocationMessage")
        return QStringLiteral(" [位置] ");
    if (auto* info = dynamic_cast<const QXInfomationNotificationMessage*>(content))
        return QString::fromStdString(info->message.value_or(std::string()));
    if (name == "QXDiscussionNotification")
        return QStringLiteral("讨论组通知");
    return {};
}

bool netWorkAvailable() {
    {
        std::lock_guard lock(networkLock);
        if (networkAnswer)
            return *networkAnswer;
    }
    return true;
}

void setNetWorkAvailableForTesting(std::optional<bool> answer) {
    std::lock_guard lock(networkLock);
    networkAnswer = answer;
}

QString convertMessageTime(long long seconds) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds);
    const QDateTime now = platform::Clock::now();
    const QString day = at.toString(QStringLiteral("yyyy-MM-dd"));
    if (day == now.toString(QStringLiteral("yyyy-MM-dd")))
        return at.toString(QStringLiteral("HH:mm"));
    if (day == now.addSecs(-86400).toString(QStringLiteral("yyyy-MM-dd")))
        return at.toString(QStringLiteral("'昨天 'HH:mm"));
    return day;
}

bool isVoipRunning() {
    return false;
}

namespace {
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QWidget* root, std::function<void()> fit) : QObject(root), fit_(std::move(fit)) {
        root->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            fit_();
        return false;
    }

private:
    std::function<void()> fit_;
};
} // namespace

void onResize(QWidget* root, std::function<void()> fit) {
    if (root)
        new ResizeWatcher(root, std::move(fit));
}

std::string classNameOf(const QXMessageContent* content) {
    return content ? content->contentClass().className : std::string();
}

} // namespace kitscreens
