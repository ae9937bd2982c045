// The listener bridges: each implements one listener interface of the client
// core, holds the caller's delegate or blocks, turns the C arguments into records
// and answers on the thread that calls it. One-shot bridges free themselves after
// their one answer (progress calls excepted); an entry point that refuses a call
// frees the bridge unanswered. The receive, exception and environment bridges
// live as long as the process.
#pragma once

#include "QXIMClient.h"
#include "QxListeners.h"

#include <mutex>

// Status-only answers: 0 calls the completion, any other status the error block.
// Used for blacklist changes, chat rooms, groups and renaming a discussion.
class QXStatusOnlyListener : public PublishAckListener {
public:
    QXStatusOnlyListener(QXCompletionBlock completion, QXErrorBlock error)
        : completion_(std::move(completion)), error_(std::move(error)) {}
    void OnAck(int32_t status) override;

private:
    QXCompletionBlock completion_;
    QXErrorBlock error_;
};
using QXBlackListOperationListener = QXStatusOnlyListener;
using QXChatRoomOperationListener = QXStatusOnlyListener;
using QXGroupOperationListener = QXStatusOnlyListener;
using QXOperationAckListener = QXStatusOnlyListener;

class QXSetInviteStatusListener : public PublishAckListener {
public:
    QXSetInviteStatusListener(QXCompletionBlock completion, QXErrorBlock error,
                              std::string discussionId)
        : completion_(std::move(completion)), error_(std::move(error)),
          discussionId_(std::move(discussionId)) {}
    void OnAck(int32_t status) override;

private:
    QXCompletionBlock completion_;
    QXErrorBlock error_;
    std::string discussionId_;
};

class QXOperateDiscussionListener : public PublishAckListener {
public:
    QXOperateDiscussionListener(std::optional<std::string> tag, std::string discussionId,
                                QXDiscussionBlock completion, QXErrorBlock error)
        : tag_(std::move(tag)), discussionId_(std::move(discussionId)),
          completion_(std::move(completion)), error_(std::move(error)) {}
    void OnAck(int32_t status) override;

private:
    std::optional<std::string> tag_;
    std::string discussionId_;
    QXDiscussionBlock completion_;
    QXErrorBlock error_;
};

// The notification switch: status 0 answers 1 (notifications on) for block value 0.
class QXStatusAckListener : public BizAckListener {
public:
    QXStatusAckListener(QXStatusBlock completion, QXErrorBlock error)
        : completion_(std::move(completion)), error_(std::move(error)) {}
    void OnAck(int32_t status, int32_t value) override;

private:
    QXStatusBlock completion_;
    QXErrorBlock error_;
};

class QXBlackListStatusListener : public BizAckListener {
public:
    QXBlackListStatusListener(std::function<void(int32_t)> completion, QXErrorBlock error)
        : completion_(std::move(completion)), error_(std::move(error)) {}
    void OnAck(int32_t status, int32_t value) override;

private:
    std::function<void(int32_t)> completion_;
    QXErrorBlock error_;
};

class QXBlacklistInfoListener : public BlacklistInfoListener {
public:
    using Completion = std::function<void(std::optional<std::vector<std::string>>)>;
    QXBlacklistInfoListener(Completion completion, QXErrorBlock error)
        : completion_(std::move(completion)), error_(std::move(error)) {}
    void OnResponse(const char* userIds) override;
    void OnError(int32_t status) override;

private:
    Completion completion_;
    QXErrorBlock error_;
};

class QXSendMessageListener : public PublishAckListener {
public:
    QXSendMessageListener(std::shared_ptr<QXSendMessageDelegate> delegate, std::any object,
                          std::shared_ptr<QXMessage> message)
        : delegate_(std::move(delegate)), object_(std::move(object)), message_(std::move(message)) {
    }
    void OnAck(int32_t status) override;

private:
    std::shared_ptr<QXSendMessageDelegate> delegate_;
    std::any object_;
    std::shared_ptr<QXMessage> message_;
};

class QXUploadFileListener : public ImageListener {
public:
    // Keeps copies of the message and its content: the upload's thread writes the remote
    // address and the failed status into them, never into the objects the caller holds.
    QXUploadFileListener(std::shared_ptr<QXSendMessageDelegate> delegate,
                         const std::shared_ptr<QXMessage>& message, std::any userInfo,
                         int32_t conversationType);
    void OnProgress(int32_t percent) override;
    void OnComplete(int32_t status, const char* text) override;

private:
    std::shared_ptr<QXSendMessageDelegate> delegate_;
    std::shared_ptr<QXMessage> message_;
    std::any userInfo_;
    int32_t conversationType_;
};

class QXDownFileListener : public ImageListener {
public:
    QXDownFileListener(std::shared_ptr<QXDownloadMediaDelegate> delegate, std::any object,
                       int32_t mediaType)
        : delegate_(std::move(delegate)), object_(std::move(object)), mediaType_(mediaType) {}
    void OnProgress(int32_t percent) override;
    void OnComplete(int32_t status, const char* text) override;

private:
    std::shared_ptr<QXDownloadMediaDelegate> delegate_;
    std::any object_;
    int32_t mediaType_;
};

class QXUserInfoOutputListener : public UserInfoListener {
public:
    QXUserInfoOutputListener(std::shared_ptr<QXGetUserInfoDelegate> delegate, std::any object,
                             QXUserInfoBlock completion, QXErrorBlock error)
        : delegate_(std::move(delegate)), object_(std::move(object)),
          completion_(std::move(completion)), error_(std::move(error)) {}
    void OnResponse(const char* userId, const char* name, const char* portraitUri) override;
    void OnError(int32_t status) override;

private:
    std::shared_ptr<QXGetUserInfoDelegate> delegate_;
    std::any object_;
    QXUserInfoBlock completion_;
    QXErrorBlock error_;
};

class QXDiscussionInfoListener : public DiscussionInfoListener {
public:
    QXDiscussionInfoListener(std::shared_ptr<QXGetDiscussionDelegate> delegate, std::any object,
                             QXDiscussionBlock completion, QXErrorBlock error)
        : delegate_(std::move(delegate)), object_(std::move(object)),
          completion_(std::move(completion)), error_(std::move(error)) {}
    void OnResponse(const CDiscussionInfo* info) override;
    void OnError(int32_t status) override;

    static std::shared_ptr<QXDiscussion> discussionFromInfo(const CDiscussionInfo& info);

private:
    std::shared_ptr<QXGetDiscussionDelegate> delegate_;
    std::any object_;
    QXDiscussionBlock completion_;
    QXErrorBlock error_;
};

class QXCreateDiscussionListener : public CreateDiscussionListener {
public:
    QXCreateDiscussionListener(std::shared_ptr<QXCreateDiscussionDelegate> delegate,
                               QXDiscussionBlock completion, QXErrorBlock error, std::any object)
        : delegate_(std::move(delegate)), completion_(std::move(completion)),
          error_(std::move(error)), object_(std::move(object)) {}
    void OnResponse(const char* discussionId) override;
    void OnError(int32_t status) override;

private:
    std::shared_ptr<QXCreateDiscussionDelegate> delegate_;
    QXDiscussionBlock completion_;
    QXErrorBlock error_;
    std::string discussionId_;
    std::any object_;
};

class QXConnectAckListener : public ConnectAckListener, public UserInfoListener {
public:
    // A user's connect (without a block; with a delegate or without) becomes the facade's
    // waiting connect, and ends the one it replaces. With a block: a reconnection that answers
    // no user.
    QXConnectAckListener(std::shared_ptr<QXConnectDelegate> delegate, QXReconnectBlock block);
    // An automatic reconnection that also answers the user's connect it replaces.
    static QXConnectAckListener* answering(std::shared_ptr<QXIMClient::ConnectRequest> request,
                                           QXReconnectBlock block);
    // A lookup of the user that the core refused frees the bridge unanswered; the
    // connect succeeded, so it is still answered, once, here.
    ~QXConnectAckListener() override;
    void OnResponse(int32_t code, const char* userId) override;
    void OnResponse(const char* userId, const char* name, const char* portraitUri) override;
    void OnError(int32_t status) override;

private:
    struct Answering {};
    QXConnectAckListener(Answering, std::shared_ptr<QXIMClient::ConnectRequest> request,
                         QXReconnectBlock block)
        : request_(std::move(request)), block_(std::move(block)) {}
    void reportSuccess(const std::string& userId);

    std::shared_ptr<QXIMClient::ConnectRequest> request_;
    QXReconnectBlock block_;
    std::string userId_;
    bool awaitingUser_ = false;
};

// One per process: the receive delegate and its object are replaced by later
// setters, under a lock, and read as copies.
class QXReceiveMessageListener : public MessageListener {
public:
    void OnReceived(const CMessageInfo* info, int32_t left) override;
    void set(QXReceiveMessageDelegate* delegate, std::any object);
    static std::shared_ptr<QXMessage> messageFromInfo(const CMessageInfo& info);

private:
    std::mutex delegateLock_;
    QXReceiveMessageDelegate* delegate_ = nullptr;
    std::any object_;
};

class QXExceptionListener : public ExceptionListener {
public:
    void OnException(int32_t code, const char* text) override;
};

class QXEnvironmentChangeNotifyListener : public EnvironmentChangeNotifyListener {
public:
    void OnResponse(int32_t status, const char* text) override;
    void set(QXEnvironmentBlock block);

private:
    std::mutex blockLock_;
    QXEnvironmentBlock block_;
};
