#include "QXListenerBridges.h"

#include "QexonClient.h"
#include "QxSdk.h"

namespace {

// The channel's answer to a send over a channel that is no more ("channel was freed!").
constexpr int32_t kChannelGone = 100;

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

std::string text(const char* value) {
    return value ? value : "";
}

QXIMClient& client() {
    return QXIMClient::sharedQXIMClient();
}

} // namespace

void QXStatusOnlyListener::OnAck(int32_t status) {
    if (status == 0) {
        if (completion_)
            completion_();
    } else if (error_) {
        error_(status);
    }
    delete this;
}

void QXSetInviteStatusListener::OnAck(int32_t status) {
    // Without a completion a success stays silent, but a failure still reaches the
    // error block: the settings screen flips its switch back on it.
    if (status == 0) {
        if (completion_) {
            client().setRefreshDiscussion(true);
            client().refreshDiscussionFromServer(discussionId_, nullptr, nullptr);
            completion_();
        }
    } else if (error_) {
        error_(status);
    }
    delete this;
}

void QXOperateDiscussionListener::OnAck(int32_t status) {
    if (status != 0) {
        if (error_)
            error_(status);
        delete this;
        return;
    }
    client().setRefreshDiscussion(true);
    if (tag_ && *tag_ == "quit") {
        if (completion_)
            completion_(nullptr);
        delete this;
        return;
    }
    // The refresh's blocks carry what the answer needs; this bridge is done.
    auto completion = std::move(completion_);
    auto error = std::move(error_);
    std::string id = discussionId_;
    delete this;
    client().refreshDiscussionFromServer(
        id,
        [completion](std::shared_ptr<QXDiscussion> discussion) {
            if (completion)
                completion(std::move(discussion));
        },
        [error](int64_t code) {
            if (error)
                error(code);
        });
}

void QXStatusAckListener::OnAck(int32_t status, int32_t value) {
    if (status != 0) {
        if (error_)
            error_(status);
    } else if (completion_) {
        completion_(value == 0 ? 1 : 0);
    }
    delete this;
}

void QXBlackListStatusListener::OnAck(int32_t status, int32_t value) {
    if (status != 0) {
        if (error_)
            error_(status);
    } else if (completion_) {
        completion_(value);
    }
    delete this;
}

void QXBlacklistInfoListener::OnResponse(const char* userIds) {
    if (completion_)
        completion_(userIds ? std::optional(splitLines(userIds)) : std::nullopt);
    delete this;
}

void QXBlacklistInfoListener::OnError(int32_t status) {
    if (error_)
        error_(status);
    delete this;
}

void QXSendMessageListener::OnAck(int32_t status) {
    // 100: the channel is gone (it gave up, or went with a disconnect or a login elsewhere,
    // after which nothing reconnects anyway). A send is the user asking for the connection:
    // it is made at once.
    if (status == QXConnectErrorNetworkUnavailable || status == kChannelGone)
        client().reconnectAutomatically([](int64_t) {});
    if (delegate_)
        delegate_->responseSendMessageStatus(status, message_ ? message_->messageId : 0, object_);
    delete this;
}

QXUploadFileListener::QXUploadFileListener(std::shared_ptr<QXSendMessageDelegate> delegate,
                                           const std::shared_ptr<QXMessage>& message,
                                           std::any userInfo, int32_t conversationType)
    : delegate_(std::move(delegate)),
      message_(message ? std::make_shared<QXMessage>(*message) : std::make_shared<QXMessage>()),
      userInfo_(std::move(userInfo)), conversationType_(conversationType) {
    const QXMessageContent* content = message_->content.get();
    if (isExactly<QXImageMessage>(content))
        message_->content =
            std::make_shared<QXImageMessage>(static_cast<const QXImageMessage&>(*content));
}

void QXUploadFileListener::OnProgress(int32_t percent) {
    if (delegate_)
        delegate_->responseProgress(percent, message_->messageId, userInfo_);
}

void QXUploadFileListener::OnComplete(int32_t status, const char* remote) {
    if (status != 0) {
        // Marked failed at once, not left "sending" until the connection ends.
        message_->sentStatus = QXSentStatusFailed;
        if (message_->messageId > 0)
            SetSendStatus(message_->messageId, QXSentStatusFailed);
        if (delegate_)
            delegate_->responseError(status, message_->messageId, userInfo_);
        delete this;
        return;
    }
    auto image = std::dynamic_pointer_cast<QXImageMessage>(message_->content);
    std::string json;
    if (image) {
        image->imageUrl = text(remote);
        if (auto data = image->encode())
            json.assign(data->begin(), data->end());
    }
    UpdateContent(message_->messageId, json.c_str());
    std::optional<std::string> push =
        message_->content ? message_->content->pushContent : std::nullopt;
    auto* send = new QXSendMessageListener(delegate_, userInfo_, message_);
    std::string targetId = message_->targetId;
    std::string objectName = message_->objectName;
    int64_t messageId = message_->messageId;
    int32_t type = conversationType_;
    delete this;
    SendMessage(targetId.c_str(), type, 3, objectName.c_str(), json.c_str(),
                push ? push->c_str() : nullptr, messageId, send);
}

void QXDownFileListener::OnProgress(int32_t percent) {
    if (delegate_)
        delegate_->responseProgress(percent, object_);
}

void QXDownFileListener::OnComplete(int32_t status, const char* path) {
    if (delegate_) {
        if (status != 0)
            delegate_->responseError(status, object_);
        else
            delegate_->responseSuccess(text(path));
    }
    delete this;
}

void QXUserInfoOutputListener::OnResponse(const char* userId, const char* name,
                                          const char* portrait) {
    auto user = std::make_shared<QXUserInfo>(
        text(userId), name ? std::optional<std::string>(name) : std::nullopt, text(portrait));
    if (delegate_)
        delegate_->responseGetUserInfoSuccess(user);
    if (completion_)
        completion_(user);
    delete this;
}

void QXUserInfoOutputListener::OnError(int32_t status) {
    if (status != 0) {
        if (delegate_)
            delegate_->responseGetUserInfoError(status);
        if (error_)
            error_(status);
    }
    delete this;
}

std::shared_ptr<QXDiscussion>
QXDiscussionInfoListener::discussionFromInfo(const CDiscussionInfo& info) {
    std::vector<std::string> members;
    if (info.memberIds.GetLength() > 0)
        members = splitLines(info.memberIds.ToString());
    return std::make_shared<QXDiscussion>(info.id.ToString(), info.name.ToString(),
                                          info.creatorId.ToString(), info.conversationType,
                                          std::move(members), info.inviteStatus, info.blockPush);
}

void QXDiscussionInfoListener::OnResponse(const CDiscussionInfo* info) {
    auto discussion = info ? discussionFromInfo(*info) : std::make_shared<QXDiscussion>();
    if (delegate_)
        delegate_->responseDiscussionInfoSuccess(discussion, object_);
    if (completion_)
        completion_(discussion);
    delete this;
}

void QXDiscussionInfoListener::OnError(int32_t status) {
    if (delegate_)
        delegate_->responseDiscussionInfoError(status, object_);
    if (error_)
        error_(status);
    delete this;
}

void QXCreateDiscussionListener::OnResponse(const char* discussionId) {
    discussionId_ = text(discussionId);
    client().setRefreshDiscussion(true);
    // The refresh answers for this bridge, which is done once it has started it.
    auto delegate = delegate_;
    auto completion = completion_;
    auto error = error_;
    auto object = object_;
    std::string id = discussionId_;
    delete this;
    client().refreshDiscussionFromServer(
        id,
        [delegate, completion, object](std::shared_ptr<QXDiscussion> discussion) {
            if (delegate)
                delegate->responseCreateDiscussionSuccess(discussion, object);
            if (completion)
                completion(discussion);
        },
        [delegate, error](int64_t code) {
            if (delegate)
                delegate->responseCreateDiscussionError(code);
            if (error)
                error(code);
        });
}

void QXCreateDiscussionListener::OnError(int32_t status) {
    if (delegate_)
        delegate_->responseCreateDiscussionError(status);
    if (error_)
        error_(status);
    delete this;
}

QXConnectAckListener::QXConnectAckListener(std::shared_ptr<QXConnectDelegate> delegate,
                                           QXReconnectBlock block)
    : request_(block ? nullptr : client().beginConnect(std::move(delegate))),
      block_(std::move(block)) {}

QXConnectAckListener*
QXConnectAckListener::answering(std::shared_ptr<QXIMClient::ConnectRequest> request,
                                QXReconnectBlock block) {
    return new QXConnectAckListener(Answering{}, std::move(request), std::move(block));
}

void QXConnectAckListener::OnResponse(int32_t code, const char* userId) {
    client().setLastStatusCode(code != 0 ? 101 : 0);
    bool ended = false;
    if (code == 0)
        client().connectionMade();
    else
        ended = client().connectionFailed(code);
    if (block_)
        block_(code);
    if (code != 0) {
        // An automatic attempt's refusal is a change of the connection's status too, told
        // once: by the attempt that ended automatic reconnection.
        client().answerConnect(request_, code, {}, ended);
        delete this;
        return;
    }
    userId_ = text(userId);
    client().setCurrentUserId(userId_);
    client().ensureImageCacheDirectory(userId_);
    if (userId_.empty()) {
        // Nothing to look up: the connect still answers once.
        reportSuccess(userId_);
        delete this;
        return;
    }
    // The lookup answers through this bridge's other side, which frees it; a
    // refused lookup frees it unanswered, and the destructor answers.
    awaitingUser_ = true;
    client().loginMade(request_, userId_);
    GetUserInfo(userId_.c_str(), static_cast<UserInfoListener*>(this), 0);
}

QXConnectAckListener::~QXConnectAckListener() {
    if (awaitingUser_)
        reportSuccess(userId_);
}

void QXConnectAckListener::OnResponse(const char* userId, const char* name, const char* portrait) {
    client().setCurrentUserDetails(userId_, name ? std::optional<std::string>(name) : std::nullopt,
                                   text(portrait));
    reportSuccess(userId ? userId : userId_);
    delete this;
}

void QXConnectAckListener::OnError(int32_t) {
    // The connect itself succeeded: it answers once, with the name left empty.
    client().setCurrentUserDetails(userId_, std::string(), std::nullopt);
    reportSuccess(userId_);
    delete this;
}

void QXConnectAckListener::reportSuccess(const std::string& userId) {
    awaitingUser_ = false;
    client().answerConnect(request_, 0, userId);
}

void QXReceiveMessageListener::set(QXReceiveMessageDelegate* delegate, std::any object) {
    std::lock_guard<std::mutex> hold(delegateLock_);
    delegate_ = delegate;
    object_ = std::move(object);
}

std::shared_ptr<QXMessage> QXReceiveMessageListener::messageFromInfo(const CMessageInfo& info) {
    auto message = std::make_shared<QXMessage>();
    message->conversationType = static_cast<uint64_t>(info.conversationType);
    message->targetId = info.targetId.ToString();
    message->messageId = info.messageId;
    message->messageDirection = info.direction ? QXMessageDirectionReceive : QXMessageDirectionSend;
    message->senderUserId = info.senderId.ToString();
    message->receivedStatus = static_cast<uint64_t>(info.receivedStatus);
    message->sentStatus = static_cast<uint64_t>(info.sentStatus);
    message->receivedTime = info.receivedTime;
    message->sentTime = info.sentTime;
    message->objectName = info.objectName.ToString();
    std::string_view data(info.content.GetData() ? info.content.GetData() : "",
                          static_cast<size_t>(info.content.GetLength()));
    if (!message->objectName.empty()) {
        message->content = QXMessageMapper::sharedMapper().messageContentWithTypeIdentifier(
            message->objectName, data);
    } else {
        auto content = std::make_shared<QXMessageContent>();
        content->decodeWithData(data);
        message->content = content;
    }
    message->extra = info.extra.ToString();
    return message;
}

void QXReceiveMessageListener::OnReceived(const CMessageInfo* info, int32_t left) {
    if (!info)
        return;
    auto message = messageFromInfo(*info);
    const QXMessageContent* content = message->content.get();
    if (isExactly<QXDiscussionNotification>(content)) {
        client().setRefreshDiscussion(true);
        client().refreshDiscussionFromServer(message->targetId, nullptr, nullptr);
    }
    QXReceiveMessageDelegate* delegate;
    std::any object;
    {
        std::lock_guard<std::mutex> hold(delegateLock_);
        delegate = delegate_;
        object = object_;
    }
    if (delegate)
        delegate->responseOnReceived(message, left, object);
}

void QXExceptionListener::OnException(int32_t code, const char*) {
    // After the channel's own reconnection (10004) the facade is connected again.
    client().setLastStatusCode(code == 10004 ? 0 : code);
    // A connection just lost is taken up again at once. A 3001 that comes while the server
    // is still out of reach (a channel giving up) leaves the next attempt to the back-off,
    // or a server that stays away would be tried again every minute for good.
    const bool retrying = client().retryPending();
    // A login still reading her information was a connection, now ended: she hears of it
    // before the status that ended it.
    const QXConnectOutcome outcome = QXConnectOutcomeForCode(code);
    if (outcome == QXConnectOutcome::NoServer || outcome == QXConnectOutcome::Refused)
        client().connectionEnded();
    bool ended = false;
    if (code == 10004)
        client().connectionMade();
    else
        ended = client().connectionFailed(code);
    if ((code == 3001 && !retrying) || code == 3006)
        client().reconnectAutomatically(
            [](int64_t outcome) { client().setLastStatusCode(outcome != 0 ? 101 : 0); });
    client().tellConnectionStatus(QXConnectionStatusForCode(code));
    if (code == 10004 && client().userAwaitsConnection()) {
        // The channel connected by itself after the user's connect found no server: she hears
        // of it as of the facade's own reconnection, with her id and name.
        const QexonClient* core = QexonClient::Instance();
        QXConnectAckListener::answering(client().waitingConnect(), nullptr)
            ->OnResponse(0, core ? core->UserId().c_str() : "");
    } else if (ended) {
        // The channel's own attempt was refused for good, or the user logged in elsewhere:
        // the status above told it, and the user's connect hears what the rule says, once (her
        // own connect still waiting, the refusal that ended it).
        client().answerConnect(client().waitingConnect(), code, {});
    }
}

void QXEnvironmentChangeNotifyListener::set(QXEnvironmentBlock block) {
    std::lock_guard<std::mutex> hold(blockLock_);
    block_ = std::move(block);
}

void QXEnvironmentChangeNotifyListener::OnResponse(int32_t status, const char* text) {
    QXEnvironmentBlock block;
    {
        std::lock_guard<std::mutex> hold(blockLock_);
        block = block_;
    }
    if (block)
        block(status, text ? std::optional<std::string>(text) : std::nullopt);
}
