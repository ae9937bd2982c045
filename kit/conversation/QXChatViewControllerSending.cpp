#include "CallVoipViewController.h"
#include "Dispatch.h"
#include "KitScreenSupport.h"
#include "Log.h"
#include "NavigationController.h"
#include "QXChatViewController.h"
#include "QXChatViewControllerSupport.h"
#include "QXIM.h"
#include "QXIMClient.h"
#include "QXKitMessages.h"
#include "QXNotificationMessages.h"
#include "QXUtilities.h"

#include <cstring>

// Sending: every send of the screen, the results and the resend.

namespace {
// A picture larger than this is not encoded for sending (about 40 megapixels: far beyond any
// camera picture, and the encoder would need hundreds of megabytes).
constexpr qint64 kMaxSendPixels = 40LL * 1000 * 1000;

const char* const kBlacklistNotice = "您的消息已发出，但是被对方拒收。";

// The picture's pixels as the client library takes them (RGB or RGBA rows, packed).
std::shared_ptr<const QXImage> toContentImage(const QImage& picture) {
    if (picture.isNull() || qint64(picture.width()) * picture.height() > kMaxSendPixels)
        return nullptr;
    const bool alpha = picture.hasAlphaChannel();
    const QImage packed =
        picture.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    auto image = std::make_shared<QXImage>();
    image->width = packed.width();
    image->height = packed.height();
    image->channels = alpha ? 4 : 3;
    image->scale = 1.0;
    const size_t row = size_t(packed.width()) * size_t(image->channels);
    image->pixels.resize(row * size_t(packed.height()));
    for (int y = 0; y < packed.height(); ++y)
        std::memcpy(image->pixels.data() + row * size_t(y), packed.constScanLine(y), row);
    return image;
}

// Only spaces (or nothing): not sent. Tabs, line ends and other white space count as text.
bool onlySpaces(const QString& text) {
    for (QChar c : text)
        if (c != QLatin1Char(' '))
            return false;
    return true;
}
} // namespace

// The outcome of one send of the screen: hands every report to the screen on the main
// thread, while the screen lives.
class QXChatViewController::SendOutcome : public QXSendMessageDelegate {
public:
    SendOutcome(QXChatViewController* screen, std::weak_ptr<int> life)
        : screen_(screen), life_(std::move(life)) {}
    void responseSendMessageStatus(int64_t status, int64_t messageId,
                                   const std::any& object) override {
        run([=](QXChatViewController* s) {
            s->responseSendMessageStatus(status, messageId, object);
        });
    }
    void responseProgress(int32_t progress, int64_t messageId, const std::any& object) override {
        run([=](QXChatViewController* s) { s->responseProgress(progress, messageId, object); });
    }
    void responseError(int32_t code, int64_t messageId, const std::any& object) override {
        run([=](QXChatViewController* s) { s->responseError(code, messageId, object); });
    }

private:
    void run(std::function<void(QXChatViewController*)> work) {
        QXChatViewController::onMain(screen_, life_, std::move(work));
    }
    QXChatViewController* screen_;
    std::weak_ptr<int> life_;
};

void QXChatViewController::setMsgContent(const QString& text) {
    msgContent_ = text;
}

std::shared_ptr<QXMessage>
QXChatViewController::sendContent(std::shared_ptr<QXMessageContent> content, bool fromInput) {
    return sendContent(std::move(content), fromInput, false);
}

std::shared_ptr<QXMessage>
QXChatViewController::sendContent(std::shared_ptr<QXMessageContent> content, bool fromInput,
                                  bool uploaded) {
    content = willSendMessage(std::move(content));
    if (!content)
        return nullptr;
    auto outcome = std::make_shared<SendOutcome>(this, life_);
    auto& kit = QXIM::sharedQXIM();
    auto sent = uploaded ? kit.sendNotification(conversationType_, currentTarget_, content, outcome)
                         : kit.sendMessage(conversationType_, currentTarget_, content, outcome);
    // A content the client could not encode comes back failed, its delegate told at once:
    // nothing of it is under way.
    const bool underWay = sent && sent->sentStatus == QXSentStatusSending;
    if (underWay)
        sending_.insert(sent->messageId);
    sendingCount_ = !sending_.empty();
    if (fromInput)
        setInputText(QString());
    if (!sent || !conversionDataSource_)
        return sent;
    conversionDataSource_->addMessage(sent);
    reloadMessages();
    scrollToBottom(false);
    if (underWay)
        qxchat::postCellStatus(sent->messageId, "CONVERSATION_CELL_STATUS_SEND_BEGIN");
    return sent;
}

void QXChatViewController::sendTextMessage() {
    if (onlySpaces(msgContent_))
        return;
    sendContent(QXTextMessage::messageWithContent(msgContent_.toStdString()), true);
}

void QXChatViewController::sendImageMessage(const QImage& image) {
    auto picture = toContentImage(image);
    if (!picture) {
        platform::Log::line(QStringLiteral("chat: picture not sent (none, or %1 x %2 too large)")
                                .arg(image.width())
                                .arg(image.height()));
        return;
    }
    sendImage(std::move(picture));
}

void QXChatViewController::sendImage(std::shared_ptr<const QXImage> image) {
    if (auto content = QXImageMessage::messageWithImage(std::move(image)))
        sendContent(content, false);
}

void QXChatViewController::sendVoiceMessage(std::shared_ptr<QXVoiceMessage> voice) {
    if (voice)
        sendContent(std::move(voice), false);
}

void QXChatViewController::sendLBSMessage(const QImage& mapImage, QXLocationCoordinate2D location,
                                          const QString& locationName) {
    sendContent(QXLocationMessage::messageWithLocationImage(toContentImage(mapImage), location,
                                                            locationName.toStdString()),
                false);
}

void QXChatViewController::sendRichContentMessage(std::shared_ptr<QXRichContentMessage> content) {
    if (content)
        sendContent(std::move(content), false);
}

void QXChatViewController::reSendLocationMessage(std::shared_ptr<QXLocationMessage> content) {
    if (content)
        sendContent(std::move(content), false);
}

void QXChatViewController::sendMessage(const platform::Notification& notification) {
    // Only a rich content of exactly that class; texts and anything else are ignored.
    auto content = notification.object.value<std::shared_ptr<QXMessageContent>>();
    if (!content)
        content = notification.object.value<std::shared_ptr<QXRichContentMessage>>();
    if (isExactly<QXRichContentMessage>(content))
        sendRichContentMessage(std::static_pointer_cast<QXRichContentMessage>(content));
}

// --- results

void QXChatViewController::endSending(int64_t messageId) {
    sending_.erase(messageId);
    sendingCount_ = !sending_.empty();
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KNotificationConversationControllerNomalStatus"), {},
        QVariantMap{{QStringLiteral("TargetId"), currentTarget_},
                    {QStringLiteral("ConversationType"), conversationType_},
                    {QStringLiteral("MessageId"), qlonglong(messageId)}});
}

std::pair<bool, bool> QXChatViewController::markRows(int64_t messageId, uint64_t sentStatus) {
    bool changed = false;
    bool listed = false;
    // A message without a store id (not stored, or refused before it was) has no result of
    // its own: an id shared by several such rows names none of them.
    if (!conversionDataSource_ || messageId <= 0)
        return {false, false};
    for (const auto& m : conversionDataSource_->chatDataRepository)
        if (m->messageId == messageId) {
            listed = true;
            if (m->sentStatus == sentStatus)
                continue;
            changed = true;
            m->sentStatus = sentStatus;
            if (sentStatus == QXSentStatusSent)
                takeUploadedAddress(*m);
        }
    return {changed, listed};
}

void QXChatViewController::settleResult(std::optional<int64_t> status, int32_t errorCode,
                                        int64_t messageId, bool own) {
    if (status && *status == 405 && own && noticed_.insert(messageId).second) {
        // The partner refused it: the message counts as sent, and the notice goes to the
        // partner and into the conversation.
        std::shared_ptr<QXMessageContent> notice =
            QXInfomationNotificationMessage::notificationWithMessage(kBlacklistNotice,
                                                                     std::nullopt);
        notice = willSendMessage(notice);
        if (notice) {
            auto shown = QXIM::sharedQXIM().sendMessage(1, currentTarget_, notice, nullptr);
            if (shown && conversionDataSource_) {
                conversionDataSource_->addMessage(shown);
                reloadMessages();
                scrollToBottom(false);
            }
        }
    }
    const bool sent = status && (*status == 0 || *status == 405);
    if (!status && errorCode == 0)
        return; // an upload's zero code reports nothing
    const auto [changed, listed] =
        markRows(messageId, sent ? QXSentStatusSent : QXSentStatusFailed);
    // The rows of every screen follow one posting; a screen that did not send the message
    // posts only what changed its own rows, so a result heard twice changes nothing.
    if (changed || (own && !listed && messageId > 0))
        qxchat::postCellStatus(messageId, sent ? "CONVERSATION_CELL_STATUS_SEND_FINISH"
                                               : "CONVERSATION_CELL_STATUS_SEND_FAIL");
    if (own)
        endSending(messageId);
}

void QXChatViewController::responseSendMessageStatus(int64_t status, int64_t messageId,
                                                     const std::any&) {
    settleResult(status, 0, messageId, true);
}

void QXChatViewController::takeUploadedAddress(QXMessage& message) {
    // A picture's row holds the local file it was sent from; the store holds the address it
    // was uploaded to, which the preview of a sent picture downloads.
    auto* picture = dynamic_cast<QXImageMessage*>(message.content.get());
    if (!picture)
        return;
    const auto stored = storedMessage(message);
    if (!stored)
        return;
    if (const auto* uploaded = dynamic_cast<const QXImageMessage*>(stored->content.get()))
        picture->imageUrl = uploaded->imageUrl;
}

std::shared_ptr<QXMessage> QXChatViewController::storedMessage(const QXMessage& message) const {
    if (message.messageId <= 0)
        return nullptr;
    const auto stored = QXIMClient::sharedQXIMClient().getHistoryMessages(
        message.conversationType, message.targetId, message.messageId + 1, 1);
    if (!stored || stored->empty() || stored->front()->messageId != message.messageId)
        return nullptr;
    return stored->front();
}

void QXChatViewController::responseProgress(int32_t progress, int64_t messageId, const std::any&) {
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KNotificationConversationCellReceiveNotification"), {},
        QVariantMap{{QStringLiteral("MessageID"), qlonglong(messageId)},
                    {QStringLiteral("NotificationType"),
                     QStringLiteral("CONVERSATION_CELL_STATUS_SEND_PROGRESS")},
                    {QStringLiteral("Progress"), progress}});
}

void QXChatViewController::responseError(int32_t code, int64_t messageId, const std::any&) {
    // An image whose upload failed gets no status result: this is its last report.
    settleResult(std::nullopt, code, messageId, true);
}

// --- what other senders' messages and results do here

void QXChatViewController::onSentMessageNotification(const platform::Notification& n) {
    auto message = n.object.value<std::shared_ptr<QXMessage>>();
    if (!message || int(message->conversationType) != conversationType_ ||
        QString::fromStdString(message->targetId) != currentTarget_)
        return;
    onMain([message](QXChatViewController* self) {
        QXConversionDataSource* source = self->conversionDataSource_.get();
        if (!source)
            return;
        const size_t before = source->chatDataRepository.size();
        source->addMessage(message);
        if (source->chatDataRepository.size() == before)
            return; // the screen's own send, already shown, or a kind without a row
        // The user's own message: the conversation's end is where it shows.
        self->reloadMessages();
        self->scrollToBottom(false);
    });
}

void QXChatViewController::onSendResultNotification(const platform::Notification& n) {
    const QVariantMap& info = n.userInfo;
    if (info.value(QStringLiteral("ConversationType")).toInt() != conversationType_ ||
        info.value(QStringLiteral("TargetId")).toString() != currentTarget_)
        return;
    const int64_t messageId = info.value(QStringLiteral("MessageId")).toLongLong();
    std::optional<int64_t> status;
    if (info.contains(QStringLiteral("Status")))
        status = info.value(QStringLiteral("Status")).toLongLong();
    const int32_t error = info.value(QStringLiteral("Error")).toInt();
    const bool progress = info.contains(QStringLiteral("Progress"));
    const int32_t percent = info.value(QStringLiteral("Progress")).toInt();
    onMain([=](QXChatViewController* self) {
        if (progress) {
            // Shown by the screen that sent it; another screen of the conversation passes it
            // on for its own row while that still waits (a late one follows the result).
            if (self->sending_.count(messageId) || !self->conversionDataSource_)
                return;
            for (const auto& m : self->conversionDataSource_->chatDataRepository)
                if (messageId > 0 && m->messageId == messageId &&
                    m->sentStatus == QXSentStatusSending) {
                    self->responseProgress(percent, messageId, {});
                    return;
                }
            return;
        }
        if (!status && error == 0)
            return;
        self->settleResult(status, error, messageId, self->sending_.count(messageId) > 0);
    });
}

// --- resend

std::optional<QXChatViewController::Resend>
QXChatViewController::resendOf(const QXMessage& message,
                               const std::shared_ptr<QXMessage>& stored) const {
    const std::shared_ptr<QXMessageContent>& content = message.content;
    if (isExactly<QXTextMessage>(content))
        return Resend{content, true, false};
    if (isExactly<QXVoiceMessage>(content) || isExactly<QXRichContentMessage>(content) ||
        isExactly<QXLocationMessage>(content))
        return Resend{content, false, false};
    if (!isExactly<QXImageMessage>(content))
        return std::nullopt;
    // A picture whose upload succeeded and whose publish failed: the store holds its address,
    // and it goes again from there.
    if (stored)
        if (auto uploaded = std::dynamic_pointer_cast<QXImageMessage>(stored->content)) {
            const QString address = QString::fromStdString(uploaded->imageUrl.value_or(""));
            if (address.startsWith(QLatin1String("http://")) ||
                address.startsWith(QLatin1String("https://")))
                return Resend{uploaded, false, true};
        }
    // Otherwise from the full-size copy the client library wrote at the first attempt.
    const auto& picture = static_cast<const QXImageMessage&>(*content);
    std::optional<QXImage> read;
    if (picture.imageUrl && !picture.imageUrl->empty())
        read = QXUtilities::imageWithContentsOfFile(*picture.imageUrl);
    if (!read || read->isNull())
        return std::nullopt;
    auto again =
        QXImageMessage::messageWithImage(std::make_shared<const QXImage>(std::move(*read)));
    if (!again)
        return std::nullopt;
    again->extra = picture.extra;
    return Resend{again, false, false};
}

void QXChatViewController::resendMessage(const platform::Notification& notification) {
    auto asked =
        notification.userInfo.value(QStringLiteral("message")).value<std::shared_ptr<QXMessage>>();
    if (!asked || !conversionDataSource_)
        return;
    auto& listed = conversionDataSource_->chatDataRepository;
    size_t index = 0;
    while (index < listed.size() && listed[index]->messageId != asked->messageId)
        ++index;
    if (index == listed.size())
        return;
    const std::shared_ptr<QXMessage> message = listed[index];
    // Only a failed message goes again: one that is under way or was delivered would reach
    // the partner twice. The store has the last word for a stored one.
    std::shared_ptr<QXMessage> stored;
    if (message->messageId > 0) {
        stored = storedMessage(*message);
        if (!stored) {
            // Gone from the store (sent again from another screen, or deleted): the row goes.
            conversionDataSource_->removeMessageAt(index);
            reloadMessages();
            return;
        }
    }
    const uint64_t status = stored ? stored->sentStatus : message->sentStatus;
    if (stored && status != message->sentStatus &&
        (status == QXSentStatusSent || status == QXSentStatusFailed) &&
        markRows(message->messageId, status).first)
        qxchat::postCellStatus(message->messageId, status == QXSentStatusSent
                                                       ? "CONVERSATION_CELL_STATUS_SEND_FINISH"
                                                       : "CONVERSATION_CELL_STATUS_SEND_FAIL");
    if (status != QXSentStatusFailed) {
        platform::Log::line(QStringLiteral("chat: message %1 is not failed (%2); not sent again")
                                .arg(message->messageId)
                                .arg(status));
        return;
    }
    // Checked before anything is deleted: a message that cannot go again stays as it is.
    const std::optional<Resend> again = resendOf(*message, stored);
    if (!again) {
        platform::Log::line(QStringLiteral("chat: message %1 cannot be sent again; it stays failed")
                                .arg(message->messageId));
        return;
    }
    QXIMClient::sharedQXIMClient().deleteMessages({message->messageId});
    conversionDataSource_->removeMessageAt(index);
    // The same content, every field of it (the text's extra, the route marker of an automatic
    // text, included).
    if (again->fromInput)
        if (auto text = std::dynamic_pointer_cast<QXTextMessage>(again->content))
            setMsgContent(QString::fromStdString(text->content.value_or(std::string())));
    sendContent(again->content, again->fromInput, again->uploaded);
    reloadMessages();
}

// --- the "+" panel

void QXChatViewController::openSystemAlbum(QWidget*) {
    auto picker = std::make_shared<platform::ImagePickerController>();
    picker->sourceType = platform::ImagePickerController::SourceType::PhotoLibrary;
    picker->setDelegate(this);
    curPicker_ = picker;
    present(picker, true);
}

void QXChatViewController::openSystemCamera(QWidget*) {
    // No camera on this device: the button opens nothing.
    if (!platform::ImagePickerController::isSourceTypeAvailable(
            platform::ImagePickerController::SourceType::Camera))
        return;
    auto picker = std::make_shared<platform::ImagePickerController>();
    picker->sourceType = platform::ImagePickerController::SourceType::Camera;
    picker->setDelegate(this);
    curPicker_ = picker;
    present(picker, true);
}

void QXChatViewController::imagePickerDidFinishPicking(platform::ImagePickerController* picker,
                                                       const QVariantMap& info) {
    const QImage image = info.value(platform::ImagePickerInfo::originalImage).value<QImage>();
    if (!picker) {
        sendImageMessage(image);
        return;
    }
    // Sent once the screen shows again: its row, and the scroll to it, land in the table the
    // user sees rather than in one laid out under the picker.
    std::weak_ptr<int> life = life_;
    picker->dismiss(true, [this, life, image] {
        if (life.lock())
            sendImageMessage(image);
    });
}

void QXChatViewController::imagePickerDidCancel(platform::ImagePickerController* picker) {
    if (picker)
        picker->dismiss(true);
}

void QXChatViewController::openVoipCall(QWidget*) {
    auto call = std::make_shared<CallVoipViewController>();
    call->setCallVoIPDelegate(std::static_pointer_cast<QXChatViewController>(sharedFromThis()));
    call->setTargetId(currentTarget_);
    auto wrapped = std::make_shared<platform::NavigationController>(call);
    if (platform::NavigationController* nav = navigationController())
        nav->present(wrapped, true);
}

void QXChatViewController::callVoIPInterrupt(int64_t code, std::shared_ptr<QXMessage> message) {
    onMain([code, message](QXChatViewController* self) {
        if (code != 405 || !message || !self->conversionDataSource_)
            return;
        self->conversionDataSource_->addMessage(message);
        self->reloadMessages();
    });
}
