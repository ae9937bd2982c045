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
    content = willSendMessage(std::move(content));
    if (!content)
        return nullptr;
    auto sent = QXIM::sharedQXIM().sendMessage(conversationType_, currentTarget_, content,
                                               std::make_shared<SendOutcome>(this, life_));
    if (sent)
        sending_.insert(sent->messageId);
    sendingCount_ = !sending_.empty();
    if (fromInput)
        setInputText(QString());
    if (!sent || !conversionDataSource_)
        return sent;
    conversionDataSource_->addMessage(sent);
    reloadMessages();
    scrollToBottom(false);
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

void QXChatViewController::responseSendMessageStatus(int64_t status, int64_t messageId,
                                                     const std::any&) {
    if (status == 405) {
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
    const bool sent = status == 0 || status == 405;
    if (conversionDataSource_)
        for (const auto& m : conversionDataSource_->chatDataRepository)
            if (m->messageId == messageId) {
                m->sentStatus = sent ? QXSentStatusSent : QXSentStatusFailed;
                if (sent)
                    takeUploadedAddress(*m);
            }
    qxchat::postCellStatus(messageId, sent ? "CONVERSATION_CELL_STATUS_SEND_FINISH"
                                           : "CONVERSATION_CELL_STATUS_SEND_FAIL");
    endSending(messageId);
}

void QXChatViewController::takeUploadedAddress(QXMessage& message) {
    // A picture's row holds the local file it was sent from; the store holds the address it
    // was uploaded to, which the preview of a sent picture downloads.
    auto* picture = dynamic_cast<QXImageMessage*>(message.content.get());
    if (!picture)
        return;
    const auto stored = QXIMClient::sharedQXIMClient().getHistoryMessages(
        message.conversationType, message.targetId, message.messageId + 1, 1);
    if (!stored || stored->empty() || stored->front()->messageId != message.messageId)
        return;
    if (const auto* uploaded = dynamic_cast<const QXImageMessage*>(stored->front()->content.get()))
        picture->imageUrl = uploaded->imageUrl;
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
    if (code == 0)
        return;
    // An image whose upload failed gets no status result: this is its last report.
    if (conversionDataSource_)
        for (const auto& m : conversionDataSource_->chatDataRepository)
            if (m->messageId == messageId)
                m->sentStatus = QXSentStatusFailed;
    qxchat::postCellStatus(messageId, "CONVERSATION_CELL_STATUS_SEND_FAIL");
    endSending(messageId);
}

// --- resend

bool QXChatViewController::canResend(const QXMessage& message,
                                     std::shared_ptr<const QXImage>* image) const {
    const QXMessageContent* kind = message.content.get();
    if (isExactly<QXImageMessage>(kind)) {
        const auto& url = static_cast<const QXImageMessage&>(*message.content).imageUrl;
        std::optional<QXImage> read;
        if (url && !url->empty())
            read = QXUtilities::imageWithContentsOfFile(*url);
        if (!read || read->isNull())
            return false;
        *image = std::make_shared<const QXImage>(std::move(*read));
        return true;
    }
    return isExactly<QXTextMessage>(kind) || isExactly<QXVoiceMessage>(kind) ||
           isExactly<QXRichContentMessage>(kind) || isExactly<QXLocationMessage>(kind);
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
    // Checked before anything is deleted: a message that cannot go again stays as it is.
    std::shared_ptr<const QXImage> picture;
    if (!canResend(*message, &picture)) {
        platform::Log::line(QStringLiteral("chat: message %1 cannot be sent again; it stays failed")
                                .arg(message->messageId));
        return;
    }
    QXIMClient::sharedQXIMClient().deleteMessages({message->messageId});
    conversionDataSource_->removeMessageAt(index);
    const std::shared_ptr<QXMessageContent> content = message->content;
    if (isExactly<QXImageMessage>(content)) {
        sendImage(picture);
    } else if (isExactly<QXTextMessage>(content)) {
        setMsgContent(QString::fromStdString(
            std::static_pointer_cast<QXTextMessage>(content)->content.value_or(std::string())));
        sendTextMessage();
    } else if (isExactly<QXVoiceMessage>(content)) {
        sendVoiceMessage(std::static_pointer_cast<QXVoiceMessage>(content));
    } else if (isExactly<QXRichContentMessage>(content)) {
        sendRichContentMessage(std::static_pointer_cast<QXRichContentMessage>(content));
    } else if (isExactly<QXLocationMessage>(content)) {
        reSendLocationMessage(std::static_pointer_cast<QXLocationMessage>(content));
    }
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
