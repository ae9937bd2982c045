// The facade's process-wide state, initialisation, connecting and the delegates.
#include "QXIMClient.h"

#include "QXIMClientDevice.h"
#include "QXListenerBridges.h"
#include "QXReachability.h"
#include "QxPrivateFiles.h"
#include "QxSdk.h"
#include "lookup/NavLookup.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

constexpr const char* kDeviceTokenKey = "Qexon_SDK_DeviceToken";

std::string hexText(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

bool isTokenBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The one-per-process bridges, made at their first use.
QXReceiveMessageListener& receiveBridge() {
    static auto* bridge = new QXReceiveMessageListener;
    return *bridge;
}
QXExceptionListener& exceptionBridge() {
    static auto* bridge = new QXExceptionListener;
    return *bridge;
}
QXEnvironmentChangeNotifyListener& environmentBridge() {
    static auto* bridge = new QXEnvironmentChangeNotifyListener;
    return *bridge;
}

// The one way a connect's delegate hears its answer. A lookup answered with an HTTP error
// (3002) is told as a refused token.
void tellConnect(const std::shared_ptr<QXConnectDelegate>& delegate, int64_t code,
                 const std::string& userId) {
    if (!delegate)
        return;
    if (code == 0)
        delegate->responseConnectSuccess(userId);
    else
        delegate->responseConnectError(code == 3002 ? int64_t{QXConnectErrorTokenIncorrect} : code);
}

} // namespace

int64_t QXConnectionStatusForCode(int64_t code) {
    switch (code) {
    case 10004:
        return QXConnectionStatusConnected;
    case 100:
    case 3001:
    case 9002:
        return QXConnectionStatusNetworkUnavailable;
    case 3:
        return QXConnectionStatusCellular2G;
    case 2:
        return QXConnectionStatusCellular3G;
    case 1:
        return QXConnectionStatusWifi;
    case 1001:
        return QXConnectionStatusKickedOffline;
    case 2003:
    case 3002:
        return QXConnectionStatusServerUnavailable;
    case 2001:
    case 2002:
    case 2004:
        return QXConnectionStatusUnconnected;
    default:
        return QXConnectionStatusUnknown;
    }
}

int64_t QXConnectionStatusForNetworkKind(int kind) {
    switch (kind) {
    case 0:
        return QXConnectionStatusNetworkUnavailable;
    case 1:
        return QXConnectionStatusWifi;
    case 2:
        return QXConnectionStatusCellular3G;
    case 3:
        return QXConnectionStatusCellular2G;
    default:
        return QXConnectionStatusUnknown;
    }
}

QXIMClient& QXIMClient::sharedQXIMClient() {
    // Made once, however many threads ask at once; lives as long as the process.
    static QXIMClient* client = [] {
        auto* made = new QXIMClient;
        made->startReachabilityWatch();
        return made;
    }();
    return *client;
}

QXIMClient::QXIMClient() = default;

void QXIMClient::init(const std::string& appKey,
                      const std::optional<std::vector<uint8_t>>& deviceToken) {
    if (appKey.empty())
        return;
    auto platform = qxplatform::current();
    std::string deviceId;
    if (deviceToken)
        deviceId = hexText(*deviceToken);
    else
        deviceId = platform.defaults->stringForKey(kDeviceTokenKey).value_or("");
    // Where the messaging servers are found: the environment may name another lookup
    // (the sandbox's, whose ports change on every run).
    if (const char* lookup = std::getenv("KUVO_QX_NAV_URL"); lookup && *lookup)
        SetDefaultNavUrl(lookup);
    std::string bundle = qxdevice::applicationIdentifier();
    const std::string& documents = platform.documentsDirectory;
    qx::MakePrivateFolder(documents);
    qxdevice::bindDocumentsDirectory(documents);
    InitClient(appKey.c_str(), bundle.c_str(), deviceId.c_str(), documents.c_str(),
               documents.c_str());
    registerMessageType(QXContentClass::of<QXTextMessage>());
    registerMessageType(QXContentClass::of<QXImageMessage>());
    registerMessageType(QXContentClass::of<QXVoiceMessage>());
    registerMessageType(QXContentClass::of<QXDiscussionNotification>());
    registerMessageType(QXContentClass::of<QXRichContentMessage>());
    registerMessageType(QXContentClass::of<QXGroupNotificationMessage>());
    registerMessageType(QXContentClass::of<QXContactNotificationMessage>());
    registerMessageType(QXContentClass::of<QXProfileNotificationMessage>());
    registerMessageType(QXContentClass::of<QXCommandNotificationMessage>());
    registerMessageType(QXContentClass::of<QXInfomationNotificationMessage>());
    registerMessageType(QXContentClass::of<QXLocationMessage>());

    static std::once_flag observing;
    std::call_once(observing, [] {
        auto& client = sharedQXIMClient();
        auto& center = qxplatform::NotificationCenter::defaultCenter();
        center.addObserver(qxplatform::kDidEnterBackground,
                           [&client](const void*) { client.handleAppSuspend(); });
        center.addObserver(qxplatform::kWillEnterForeground,
                           [&client](const void*) { client.handleAppResume(); });
    });
}

void QXIMClient::registerMessageType(const QXContentClass& type) {
    if (!type.objectName || type.objectName->empty())
        return;
    QXMessageMapper::sharedMapper().registerMessageType(type, *type.objectName);
    RegisterMessageType(type.objectName->c_str(), static_cast<int32_t>(type.persistentFlag));
}

void QXIMClient::connect(const std::string& token, std::shared_ptr<QXConnectDelegate> delegate) {
    if (token.empty() || isTokenBlank(token.front()) || isTokenBlank(token.back())) {
        if (delegate)
            delegate->responseConnectError(QXConnectErrorBadToken);
        return;
    }
    auto& client = sharedQXIMClient();
    client.setDeviceInfo();
    // The user's own connect starts clean: no retry of an earlier one comes after it, and
    // what the earlier one's delegate was owed is not told any more.
    client.stopRetrying();
    {
        std::lock_guard<std::mutex> hold(client.stateLock_);
        client.token_ = token;
        client.lastUser_.reset();
        client.lastUserFoundNoServer_ = false;
    }
    client.autoReconnect_ = true;
    // The facade hears how the connection fares whether or not a status delegate is set:
    // the reconnections after a loss (and after the channel has given up) depend on it.
    SetExceptionListener(&exceptionBridge());
    connectTo(token.c_str(), new QXConnectAckListener(std::move(delegate), nullptr));
}

void QXIMClient::reconnect(std::shared_ptr<QXConnectDelegate> delegate) {
    if (auto token = sharedQXIMClient().rememberedToken())
        connect(*token, std::move(delegate));
}

void QXIMClient::reconnect(QXReconnectBlock block) {
    auto token = rememberedToken();
    if (!token) {
        if (block)
            block(QXConnectErrorTokenIncorrect);
        return;
    }
    // The core keeps one waiting connect: this one replaces a user's connect that still waits,
    // so it answers her too.
    connectTo(token->c_str(),
              QXConnectAckListener::answering(waitingConnect(false), std::move(block)));
}

void QXIMClient::reconnectAutomatically(QXReconnectBlock block) {
    if (!autoReconnect_.load())
        return;
    auto token = rememberedToken();
    if (!token)
        return;
    // The core keeps one waiting connect: this one replaces a user's connect that still
    // waits, so it answers that user too. A login still reading her information has ended with
    // the connection this one replaces: she hears its success first.
    connectionEnded();
    connectTo(token->c_str(), QXConnectAckListener::answering(waitingConnect(), std::move(block)));
}

void QXIMClient::disconnect(bool isReceivePush) {
    std::shared_ptr<QXConnectDelegate> ended;
    // Nothing reconnects after a disconnect; the next connect starts the back-off afresh.
    stopRetrying();
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        autoReconnect_ = false;
        ++session_;
        connected_ = false;
        lastUser_.reset();
        lastUserFoundNoServer_ = false;
        // The user leaves: nothing may connect again as them, or send under their id.
        if (!isReceivePush) {
            token_.reset();
            currentUser_ = QXUserInfo();
        }
        ended = endPendingLocked();
    }
    ::disconnect(isReceivePush ? 2 : 4);
    connected_ = false;
    tellConnect(ended, QXConnectErrorDisconnected, {});
}

std::shared_ptr<QXConnectDelegate> QXIMClient::endPendingLocked() {
    std::shared_ptr<QXConnectDelegate> ended;
    if (waitingConnect_ && !waitingConnect_->answered) {
        waitingConnect_->answered = true;
        ended = waitingConnect_->delegate;
        if (ended)
            connected_ = false;
    }
    waitingConnect_.reset();
    if (loggedIn_)
        loggedIn_->answered = true;
    loggedIn_.reset();
    return ended;
}

std::shared_ptr<QXIMClient::ConnectRequest>
QXIMClient::beginConnect(std::shared_ptr<QXConnectDelegate> delegate) {
    auto request = std::make_shared<ConnectRequest>();
    request->delegate = std::move(delegate);
    std::shared_ptr<QXConnectDelegate> ended;
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        request->session = session_;
        // The core drops the connect this one replaces: the app ended it, and it hears so now.
        ended = endPendingLocked();
        lastUser_ = request->delegate;
        lastUserFoundNoServer_ = false;
        waitingConnect_ = request;
    }
    tellConnect(ended, QXConnectErrorDisconnected, {});
    return request;
}

std::shared_ptr<QXIMClient::ConnectRequest> QXIMClient::waitingConnect(bool standIn) const {
    std::lock_guard<std::mutex> hold(stateLock_);
    if (waitingConnect_ && !waitingConnect_->answered)
        return waitingConnect_;
    if (!standIn)
        return nullptr;
    auto request = std::make_shared<ConnectRequest>();
    request->delegate = lastUser_;
    request->session = session_;
    request->automatic = true;
    return request;
}

void QXIMClient::loginMade(const std::shared_ptr<ConnectRequest>& request,
                           const std::string& userId) {
    if (!request)
        return;
    std::shared_ptr<ConnectRequest> earlier;
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        if (request->answered)
            return;
        request->userId = userId;
        if (loggedIn_ != request)
            earlier = std::exchange(loggedIn_, request);
    }
    // Another login still reading her information had its connection replaced by this one.
    if (earlier)
        answerConnect(earlier, 0, earlier->userId);
}

void QXIMClient::connectionEnded() {
    std::shared_ptr<ConnectRequest> made;
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        made = std::move(loggedIn_);
    }
    if (made)
        answerConnect(made, 0, made->userId);
}

bool QXIMClient::userAwaitsConnection() const {
    std::lock_guard<std::mutex> hold(stateLock_);
    return lastUser_ && lastUserFoundNoServer_;
}

void QXIMClient::answerConnect(const std::shared_ptr<ConnectRequest>& request, int64_t code,
                               const std::string& userId, bool tellStatus) {
    if (!request)
        return;
    const QXConnectOutcome outcome = QXConnectOutcomeForCode(code);
    std::shared_ptr<QXConnectDelegate> told;
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        if (request->answered)
            return;
        if (loggedIn_ == request)
            loggedIn_.reset();
        if (request->automatic) {
            // A disconnect since, or a newer connect: the user it spoke for is gone.
            if (request->session != session_ || request->delegate != lastUser_)
                return;
            // Heard of no server: left to the back-off, and the user knows it failed.
            if (outcome != QXConnectOutcome::Connected && outcome != QXConnectOutcome::Refused)
                return;
            request->answered = true;
            connected_ = outcome == QXConnectOutcome::Connected;
            // She hears of a success only where her connect found no server, and of a
            // refusal once (none can follow it: automatic reconnection has ended), but for a
            // login elsewhere, which is a status (the kit offers to connect again).
            if (outcome == QXConnectOutcome::Refused ? code != 1001 : lastUserFoundNoServer_)
                told = lastUser_;
            lastUserFoundNoServer_ = false;
            if (outcome == QXConnectOutcome::Refused)
                lastUser_.reset();
        } else {
            // A disconnect since the connect began has answered it already; this guards a
            // request that was never the waiting one.
            if (request->session != session_)
                code = QXConnectErrorDisconnected;
            request->answered = true;
            if (waitingConnect_ == request)
                waitingConnect_.reset();
            // Set before the delegate hears, under the lock a disconnect takes, so a
            // disconnect can never be followed by a late "connected". A connect without a
            // delegate reports to nobody, and leaves the flag as it is.
            told = request->delegate;
            if (told)
                connected_ = code == 0;
            // What an automatic attempt may tell her later: a connection after a connect that
            // found no server, a refusal after a success.
            if (lastUser_ == request->delegate) {
                lastUserFoundNoServer_ = outcome == QXConnectOutcome::NoServer;
                if (code != 0 && outcome != QXConnectOutcome::NoServer)
                    lastUser_.reset();
            }
        }
    }
    if (request->automatic && outcome == QXConnectOutcome::Refused && tellStatus)
        tellConnectionStatus(QXConnectionStatusForCode(code));
    tellConnect(told, code, userId);
}

void QXIMClient::setDeviceToken(const std::optional<std::vector<uint8_t>>& deviceToken) {
    if (!deviceToken)
        return;
    std::string text = hexText(*deviceToken);
    auto defaults = qxplatform::current().defaults;
    defaults->setString(kDeviceTokenKey, text);
    defaults->synchronize();
    SetDeviceId(text.c_str());
}

void QXIMClient::setDeviceInfo() {
    auto report = qxdevice::deviceReport();
    UpdateDeviceInfo("Apple", report.model.c_str(), report.systemVersion.c_str(),
                     report.network.c_str(), report.carrier.c_str());
}

void QXIMClient::setConnectionStatusDelegate(std::shared_ptr<QXConnectionStatusDelegate> delegate) {
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        statusDelegate_ = std::move(delegate);
    }
    SetExceptionListener(&exceptionBridge());
}

void QXIMClient::setReceiveMessageDelegate(QXReceiveMessageDelegate* delegate, std::any object) {
    receiveBridge().set(delegate, std::move(object));
    SetMessageListener(&receiveBridge());
}

namespace {
std::mutex tapLock;
QXIMClient::EnvironmentTap& environmentTap() {
    static QXIMClient::EnvironmentTap tap;
    return tap;
}
} // namespace

void QXIMClient::setEnvironmentTap(EnvironmentTap tap) {
    std::lock_guard<std::mutex> hold(tapLock);
    environmentTap() = std::move(tap);
}

void QXIMClient::setEnviromentChangedListener(uint32_t code,
                                              const std::optional<std::string>& attachment,
                                              QXEnvironmentBlock completion) {
    EnvironmentTap tap;
    {
        std::lock_guard<std::mutex> hold(tapLock);
        tap = environmentTap();
    }
    if (tap)
        tap(code, attachment);
    auto& bridge = environmentBridge();
    bridge.set(std::move(completion));
    EnvironmentChangeNotify(static_cast<int32_t>(code), attachment ? attachment->c_str() : nullptr,
                            attachment ? static_cast<int32_t>(attachment->size()) : 0, &bridge);
}

QXUserInfo QXIMClient::getCurrentUserInfo() const {
    std::lock_guard<std::mutex> hold(stateLock_);
    return currentUser_;
}

uint64_t QXIMClient::getCurrentConnectionstatus() const {
    return lastStatus_.load() == 0 ? QXConnectionStatusConnected : QXConnectionStatusUnconnected;
}

std::optional<std::string> QXIMClient::rememberedToken() const {
    std::lock_guard<std::mutex> hold(stateLock_);
    return token_;
}

void QXIMClient::setCurrentUserDetails(const std::string& userId, std::optional<std::string> name,
                                       std::optional<std::string> portraitUri) {
    std::lock_guard<std::mutex> hold(stateLock_);
    if (currentUser_.userId != userId)
        return;
    currentUser_.setName(std::move(name));
    if (portraitUri)
        currentUser_.portraitUri = std::move(*portraitUri);
}

void QXIMClient::setCurrentUserId(const std::string& userId) {
    std::lock_guard<std::mutex> hold(stateLock_);
    currentUser_.userId = userId;
}

std::shared_ptr<QXConnectionStatusDelegate> QXIMClient::connectionStatusDelegate() const {
    std::lock_guard<std::mutex> hold(stateLock_);
    return statusDelegate_;
}

void QXIMClient::tellConnectionStatus(int64_t status) {
    auto delegate = connectionStatusDelegate();
    if (!delegate)
        return;
    delegate->responseConnectionStatus(status);
    // The delegate is usually a screen, and this copy may be its last reference by now (the
    // screen was replaced or let go meanwhile): it is dropped on the main queue, never here on
    // a messaging thread. Every copy of the closure shares the one box.
    auto box = std::make_shared<std::shared_ptr<QXConnectionStatusDelegate>>(std::move(delegate));
    qxplatform::current().dispatcher->dispatch(qxplatform::Queue::Main, 0, [box] { box->reset(); });
}

std::string QXIMClient::ensureImageCacheDirectory(const std::string& userId) {
    std::string directory =
        qxplatform::current().documentsDirectory + "/" + userId + "/QXImageCache";
    qx::MakePrivateFolder(directory);
    qxdevice::excludeFromBackup(directory);
    return directory;
}

std::string QXIMClient::cutToUtf16Units(const std::string& text, size_t units) {
    size_t counted = 0;
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 1;
        if (i + length > text.size())
            length = text.size() - i;
        // Four-byte sequences are a surrogate pair: two units, kept or cut together.
        size_t weight = length == 4 ? 2 : 1;
        if (counted + weight > units)
            break;
        counted += weight;
        i += length;
    }
    return text.substr(0, i);
}
