// Sending, inserting, reading, downloading and deleting messages.
#include "QXIMClient.h"
#include "QXIMClientDevice.h"
#include "QXJSONFields.h"
#include "QXListenerBridges.h"
#include "QxPrivateFiles.h"
#include "QxSdk.h"
#include "Storage.h"

#include <cstdio>
#include <fstream>
#include <rapidjson/document.h>
#include <unistd.h>

namespace {

// The store deletes at most this many ids per call; longer lists go in parts.
constexpr size_t kDeleteBatch = 500;

// The code a send reports when its content cannot be encoded: the entry points' own code
// for arguments they refuse.
constexpr int32_t kUnencodableContent = 10002;

// A content as the core takes it: the object name and JSON text, both or neither.
struct Encoded {
    std::optional<std::string> objectName;
    // Can be missing although the object name is set, when the content fails to encode; senders
    // therefore test both.
    std::optional<std::string> json;
    // Copied whether or not the content could be encoded.
    std::optional<std::string> push;
};

// The body is encoded only when the content has an object name, so JSON never appears without one.
Encoded encode(const QXMessageContent& content) {
    Encoded out;
    out.objectName = content.objectName();
    if (out.objectName) {
        if (auto data = content.encode())
            out.json = std::string(data->begin(), data->end());
    }
    out.push = content.pushContent;
    return out;
}

// The pointer borrows from the optional and is valid only while that object lives unchanged, so
// never pass a temporary. Null stands for a missing text, which keeps it apart from an empty one.
const char* cText(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// A stored text as a record holds it: one that is not well-formed UTF-8 reads as empty, as
// it would from the store's list text.
std::string recordText(std::string&& text) {
    // The check only reads the text; it is moved out afterwards, and only if it passed.
    return qxjson::WellFormedUtf8(text) ? std::move(text) : std::string();
}

// The records of a page read as rows, field for field what the same page's list text reads
// as, without writing and parsing that text.
std::optional<QXMessageList> messagesOf(std::optional<std::vector<StoredMessage>> rows,
                                        const std::string& targetId) {
    // Rows that could not be read stay "nothing", while a page without messages becomes an empty
    // list.
    if (!rows)
        return std::nullopt;
    const auto& mapper = QXMessageMapper::sharedMapper();
    // All rows of a page share one target, so its text is checked once, outside the loop.
    const std::string target = qxjson::WellFormedUtf8(targetId) ? targetId : std::string();
    QXMessageList list;
    list.reserve(rows->size());
    for (StoredMessage& row : *rows) {
        auto m = std::make_shared<QXMessage>();
        m->conversationType = static_cast<uint64_t>(static_cast<int64_t>(row.category));
        m->targetId = target;
        m->messageId = row.id;
        m->messageDirection = row.received ? QXMessageDirectionReceive : QXMessageDirectionSend;
        // The texts are moved out of the row, which is spent after this pass; nothing further down
        // may read a moved field again.
        m->senderUserId = recordText(std::move(row.senderId));
        m->receivedStatus = static_cast<uint64_t>(row.readStatus);
        m->sentStatus = static_cast<uint64_t>(row.sendStatus);
        m->receivedTime = row.receiveTime;
        m->sentTime = row.sendTime;
        m->objectName = recordText(std::move(row.objectName));
        m->extra = recordText(std::move(row.extra));
        // Uses the record's object name, not the row's, which was moved away above. Keep this
        // after that assignment, or the mapper would get an empty type.
        m->content = mapper.messageContentWithTypeIdentifier(m->objectName, row.content);
        list.push_back(std::move(m));
    }
    return list;
}

// A page from the store the client uses; nothing while none is open.
std::optional<QXMessageList> pageOf(uint64_t type, const std::string& targetId,
                                    const char* objectName, int64_t oldestMessageId,
                                    int32_t count) {
    // Asks for the store on each call and keeps no pointer to it, so a page always comes from the
    // store that is current at that moment.
    CStorage* store = CStorage::GetInstance();
    if (!store->IsOpen())
        return std::nullopt;
    return messagesOf(store->ReadMessages(targetId.c_str(), static_cast<int32_t>(type), objectName,
                                          oldestMessageId, count),
                      targetId);
}

} // namespace

std::shared_ptr<QXMessage> QXIMClient::sendMessage(uint64_t type, const std::string& targetId,
                                                   std::shared_ptr<QXMessageContent> content,
                                                   std::shared_ptr<QXSendMessageDelegate> delegate,
                                                   std::any object) {
    if (targetId.empty() || !content)
        return nullptr;
    // Images need their picture uploaded first, so they take the upload path; everything else is
    // sent directly. The test is for the exact class, so a type derived from QXImageMessage goes
    // direct.
    if (isExactly<QXImageMessage>(content))
        return uploadMediaFile(targetId, type, std::static_pointer_cast<QXImageMessage>(content),
                               std::move(delegate), std::move(object));
    return sendDirect(type, targetId, std::move(content), std::move(delegate), std::move(object));
}

std::shared_ptr<QXMessage>
QXIMClient::sendNotification(uint64_t type, const std::string& targetId,
                             std::shared_ptr<QXMessageContent> content,
                             std::shared_ptr<QXSendMessageDelegate> delegate, std::any object) {
    if (targetId.empty() || !content)
        return nullptr;
    // There is no image branch here or in sendStatus: an image content passed to either is sent as
    // it stands, without an upload.
    return sendDirect(type, targetId, std::move(content), std::move(delegate), std::move(object));
}

std::shared_ptr<QXMessage> QXIMClient::sendStatus(uint64_t type, const std::string& targetId,
                                                  std::shared_ptr<QXMessageContent> content,
                                                  std::shared_ptr<QXSendMessageDelegate> delegate,
                                                  std::any object) {
    if (targetId.empty() || !content)
        return nullptr;
    return sendDirect(type, targetId, std::move(content), std::move(delegate), std::move(object));
}

std::shared_ptr<QXMessage> QXIMClient::sendMessage(uint64_t, const std::string&,
                                                   std::shared_ptr<QXMessageContent>,
                                                   std::function<void(int64_t)>,
                                                   std::function<void(int32_t)>, QXErrorBlock) {
    return nullptr;
}

std::shared_ptr<QXMessage> QXIMClient::sendDirect(uint64_t type, const std::string& targetId,
                                                  std::shared_ptr<QXMessageContent> content,
                                                  std::shared_ptr<QXSendMessageDelegate> delegate,
                                                  std::any object) {
    // One message object is shared by the caller, who gets it as the return value, and the
    // listener, so a change made through either is seen by both. Its id is 0 until the store gives
    // one.
    auto message = std::make_shared<QXMessage>(type, targetId, QXMessageDirectionSend, 0, content);
    std::string sender = getCurrentUserInfo().userId;
    message->senderUserId = sender;
    message->sentStatus = QXSentStatusSending;
    // Encoded before anything is stored, so that a content that cannot be encoded leaves no row
    // behind.
    Encoded encoded = encode(*content);
    message->objectName = encoded.objectName.value_or("");
    if (!encoded.objectName || !encoded.json) {
        // Nothing to deliver: the core would ignore the send, so a stored copy would
        // stay "sending" for ever. Neither stored nor sent; the delegate hears the
        // failure at once, on this thread, as an entry point refusing its arguments.
        message->sentStatus = QXSentStatusFailed;
        if (delegate)
            delegate->responseError(kUnencodableContent, 0, object);
        return message;
    }
    // Stays 0 for content without the persistent flag: such a message is sent but has no row, and
    // the setters at the end of this file refuse its id.
    int64_t messageId = 0;
    if (content->flag() & QXMessagePersistent)
        messageId =
            SaveMessage(targetId.c_str(), static_cast<int32_t>(type), cText(encoded.objectName),
                        sender.c_str(), cText(encoded.json), cText(encoded.push));
    // Set before the send, so that the listener finds the id already in place however soon it is
    // called.
    message->messageId = messageId;
    // The listener takes over the delegate and the user object; neither may be used here after
    // this call.
    SendMessage(targetId.c_str(), static_cast<int32_t>(type), 3, cText(encoded.objectName),
                cText(encoded.json), cText(encoded.push), messageId,
                new QXSendMessageListener(std::move(delegate), std::move(object), message));
    return message;
}

std::shared_ptr<QXMessage>
QXIMClient::uploadMediaFile(const std::string& targetId, uint64_t type,
                            std::shared_ptr<QXImageMessage> content,
                            std::shared_ptr<QXSendMessageDelegate> delegate, std::any userInfo) {
    // The order is fixed by the row id: the row is saved first because the id names the picture's
    // file, then the file is written, its path goes into the content, the row is updated, and only
    // then does the upload start.
    if (targetId.empty() || !content)
        return nullptr;
    auto message = std::make_shared<QXMessage>(type, targetId, QXMessageDirectionSend, 0, content);
    QXUserInfo user = getCurrentUserInfo();
    message->senderUserId = user.userId;
    message->sentStatus = QXSentStatusSending;
    Encoded encoded = encode(*content);
    message->objectName = encoded.objectName.value_or("");
    // This first save uses the content as it was passed in, before the local path is known.
    int64_t messageId =
        SaveMessage(targetId.c_str(), static_cast<int32_t>(type), cText(encoded.objectName),
                    user.userId.c_str(), cText(encoded.json), cText(encoded.push));
    message->messageId = messageId;

    // The full-size picture stays on disk; only a fitted copy travels.
    std::optional<qxdevice::ImageFiles> files;
    // Without an original image, files stays empty, no picture is written and the content keeps
    // the imageUrl it came with.
    if (content->originalImage)
        files = qxdevice::imageFiles(*content->originalImage);
    // The row id keeps names apart within the user's directory: message 42 is stored as
    // "Image_42".
    std::string path = ensureImageCacheDirectory(user.userId) + "/Image_" +
                       std::to_string(static_cast<long>(messageId));
    // The path is set only after the write has succeeded, so a failed write never leaves the
    // message pointing to a file that is not there.
    if (files &&
        qx::WritePrivateFileAtomically(path, files->fullSize.data(), files->fullSize.size()))
        content->imageUrl = path;
    // Encoded a second time because imageUrl may have changed since the first save; the row would
    // otherwise keep the earlier content. If encoding fails, the row's content becomes empty.
    Encoded stored = encode(*content);
    UpdateContent(messageId, stored.json ? stored.json->c_str() : "");

    auto* upload = new QXUploadFileListener(std::move(delegate), message, std::move(userInfo),
                                            static_cast<int32_t>(type));
    std::vector<uint8_t> copy;
    // Takes the fitted JPEG out of files without copying it; the full-size bytes are not passed
    // on.
    if (files)
        copy = std::move(files->upload);
    SendFileWithUrl(targetId.c_str(), static_cast<int32_t>(type), 1, copy.data(),
                    static_cast<int64_t>(copy.size()), upload);
    return message;
}

// Stores a message without sending it. Whether the sender is the current user decides the
// direction, the sent status and which way it is stored.
std::shared_ptr<QXMessage> QXIMClient::insertMessage(uint64_t type, const std::string& targetId,
                                                     const std::string& senderId,
                                                     std::shared_ptr<QXMessageContent> content) {
    if (targetId.empty() || senderId.empty() || !content)
        return nullptr;
    bool own = senderId == getCurrentUserInfo().userId;
    auto message = std::make_shared<QXMessage>(
        type, targetId, own ? QXMessageDirectionSend : QXMessageDirectionReceive, 0, content);
    message->senderUserId = senderId;
    // One clock reading serves the returned message and both times of a received row, so they
    // cannot differ by a few milliseconds.
    int64_t now = qxplatform::clockOf(qxplatform::current()).WallMs();
    message->receivedTime = now;
    message->sentStatus = own ? QXSentStatusSent : QXSentStatusReceived;
    Encoded encoded = encode(*content);
    // Stands before both ways of saving, so a null result here means that no row was written.
    if (!encoded.objectName || !encoded.json)
        return nullptr;
    message->objectName = *encoded.objectName;
    int64_t messageId;
    if (own) {
        messageId =
            SaveMessage(targetId.c_str(), static_cast<int32_t>(type), encoded.objectName->c_str(),
                        senderId.c_str(), encoded.json->c_str(), cText(encoded.push));
    } else {
        // Another user's message is stored as received, with its sender, and counted
        // as unread when its type asks for it.
        CStorage* store = CStorage::GetInstance();
        // Only the received branch talks to the store object directly and so has to check that it
        // is open.
        if (!store->IsOpen())
            return nullptr;
        messageId = store->SaveMessage(
            targetId.c_str(), static_cast<int32_t>(type), encoded.objectName->c_str(),
            senderId.c_str(), encoded.json->c_str(), cText(encoded.push), 1,
            // the store's mark: 0 counts as unread, 1 does not
            (content->flag() & QXMessageCounted) ? 0 : 1, QXSentStatusReceived, now, now);
    }
    message->messageId = messageId;
    message->receivedStatus = QXReceivedStatusUnread;
    // Written after the save because it needs the row id. It brings the row in line with the
    // returned object: sent for the user's own message, received for another's.
    SetSendStatus(messageId, static_cast<int32_t>(message->sentStatus));
    return message;
}

void QXIMClient::downloadMedia(uint64_t type, const std::string& targetId, uint32_t mediaType,
                               const std::optional<std::string>& imageUrl,
                               std::shared_ptr<QXDownloadMediaDelegate> delegate, std::any object) {
    // The listener also gets the media type, so it can tell which kind of file its answer
    // concerns. A missing address is passed to the core as "".
    auto* bridge = new QXDownFileListener(std::move(delegate), std::move(object),
                                          static_cast<int32_t>(mediaType));
    DownFileWithUrl(targetId.c_str(), static_cast<int32_t>(type), static_cast<int32_t>(mediaType),
                    imageUrl ? imageUrl->c_str() : "", bridge);
}

std::optional<QXMessageList> QXIMClient::getHistoryMessages(uint64_t type,
                                                            const std::string& targetId,
                                                            int64_t oldestMessageId,
                                                            int32_t count) {
    // The lowest accepted id is -1, the value getLatestMessages passes to start from the newest
    // message; anything below it is refused.
    if (targetId.empty() || count < 1 || oldestMessageId < -1)
        return std::nullopt;
    return pageOf(type, targetId, nullptr, oldestMessageId, count);
}

std::optional<QXMessageList> QXIMClient::getHistoryMessages(uint64_t type,
                                                            const std::string& targetId,
                                                            const std::string& objectName,
                                                            int64_t oldestMessageId,
                                                            int32_t count) {
    if (targetId.empty() || objectName.empty() || count < 1 || oldestMessageId < -1)
        return std::nullopt;
    // Differs from the overload above only in naming an object type, where that one passes null.
    // An empty type is refused, not treated as "any".
    return pageOf(type, targetId, objectName.c_str(), oldestMessageId, count);
}

std::optional<QXMessageList>
QXIMClient::getLatestMessages(uint64_t type, const std::string& targetId, int32_t count) {
    if (targetId.empty() || count < 1)
        return std::nullopt;
    return getHistoryMessages(type, targetId, -1, count);
}

bool QXIMClient::deleteMessages(const std::vector<int64_t>& messageIds) {
    if (messageIds.empty())
        return false;
    bool all = true;
    // Walks the list in steps of 500: 1200 ids make calls of 500, 500 and 200. The last part is
    // the smaller of the batch size and what remains, so the pointer never runs past the end.
    for (size_t start = 0; start < messageIds.size(); start += kDeleteBatch) {
        size_t n = std::min(kDeleteBatch, messageIds.size() - start);
        // The call stands left of && so that it runs even after an earlier part has failed. A
        // false result therefore means that at least one part failed, while the others may be
        // deleted.
        all = DeleteMessage(messageIds.data() + start, static_cast<int32_t>(n)) != 0 && all;
    }
    return all;
}

bool QXIMClient::clearMessages(uint64_t type, const std::string& targetId) {
    return !targetId.empty() && ClearMessages(targetId.c_str(), static_cast<int32_t>(type)) != 0;
}

bool QXIMClient::setMessageExtra(int64_t messageId, const std::string& value) {
    // Ids start at 1 here, so a message that was never stored, with id 0, is refused. An empty
    // value is refused too, so this method cannot blank an extra.
    return messageId > 0 && !value.empty() && SetTextMessageExtra(messageId, value.c_str()) != 0;
}

bool QXIMClient::setMessageReceivedStatus(int64_t messageId, uint64_t receivedStatus) {
    return messageId > 0 && SetReadStatus(messageId, static_cast<int32_t>(receivedStatus)) != 0;
}
