// The chat screen's sending and receiving: every send kind through the pipeline, the results
// and the set of sends under way, failure and resend, the blacklist notice, pictures from the
// album, the voice-call button; received messages and the scrolling rule, incoming calls, the
// message menu, links and numbers, and portrait taps.
#include "AcceptVoipViewController.h"
#include "CallVoipViewController.h"
#include "ChatScreenFixture.h"
#include "Dialogs.h"
#include "Dispatch.h"
#include "Log.h"
#include "MediaTestbed.h"
#include "MenuController.h"
#include "QXAttributedLabel.h"
#include "QXChatSessionInputBarView.h"
#include "QXChatSettingViewController.h"
#include "QXIM.h"
#include "QXIMRecorder.h"
#include "QXKitMessages.h"
#include "QXKitUtility.h"
#include "QXLocationMessageCell.h"
#include "QXMultiActionView.h"
#include "QXNotificationMessages.h"
#include "QXTextMessageCell.h"
#include "QXVoipManager.h"
#include "QxClock.h"
#include "QxSdk.h"
#include "Services.h"
#include "Timing.h"
#include "VoipSignal.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <limits>
#include <thread>

using kittest::ChatScreen;

namespace {

// Records every content the screen sends and answers with a stored-like message under a
// fresh id; the delegates are kept so a test can report results through them.
struct SendRecorder : QXIMRecorder {
    struct Sent {
        int type;
        QString target;
        std::shared_ptr<QXMessageContent> content;
        std::shared_ptr<QXSendMessageDelegate> delegate;
    };
    std::vector<Sent> sent;
    int64_t nextId = 100;
    std::shared_ptr<QXMessage> sendMessage(int type, const QString& target,
                                           std::shared_ptr<QXMessageContent> content,
                                           std::shared_ptr<QXSendMessageDelegate> delegate,
                                           const QVariant&) override {
        sent.push_back({type, target, content, delegate});
        auto m = std::make_shared<QXMessage>();
        m->messageId = nextId++;
        m->conversationType = uint64_t(type);
        m->targetId = target.toStdString();
        m->messageDirection = 1;
        m->senderUserId = "me";
        m->sentStatus = 10;
        m->content = content;
        return m;
    }
    QStringList names() const {
        QStringList all;
        for (const Sent& s : sent)
            all << QString::fromStdString(s.content->objectName().value_or("?"));
        return all;
    }
};

// Every notification of one name, as posted.
struct Heard {
    explicit Heard(const char* name)
        : token(platform::NotificationCenter::defaultCenter().addObserver(
              QString::fromLatin1(name),
              [this](const platform::Notification& n) { seen.push_back(n); })) {}
    std::vector<platform::Notification> seen;
    platform::ObservationToken token;
};

std::shared_ptr<QXMessage> Listed(int64_t id, std::shared_ptr<QXMessageContent> content,
                                  int direction = 1) {
    auto m = kittest::WangMessage(direction, id, std::move(content));
    m->sentStatus = direction == 1 ? 20 : 0;
    m->sentTime = m->receivedTime = platform::Clock::now().toMSecsSinceEpoch();
    return m;
}

// A chat that keeps what the call screen tells it.
struct ToldChat : QXChatViewController {
    std::vector<std::pair<int64_t, std::shared_ptr<QXMessage>>> told;
    void callVoIPInterrupt(int64_t code, std::shared_ptr<QXMessage> m) override {
        told.emplace_back(code, m);
        QXChatViewController::callVoIPInterrupt(code, m);
    }
};

std::shared_ptr<QXTextMessage> Text(const std::string& text) {
    return QXTextMessage::messageWithContent(text);
}

// The stack's clock, moved ahead by hand on top of the real one: a silent server's
// acknowledgement time-out passes without waiting for it.
class JumpClock : public qx::Clock {
public:
    int64_t SteadyMs() override { return qx::SystemClock().SteadyMs() + offset; }
    int64_t LookupSeconds() override { return qx::SystemClock().LookupSeconds(); }
    void Pause(int64_t ms) override { qx::SystemClock().Pause(ms); }
    int64_t WallMs() override { return qx::SystemClock().WallMs() + offset; }
    std::atomic<int64_t> offset{0};
};

class ChatSending : public ChatScreen {
protected:
    void TearDown() override {
        client().setReceiveMessageDelegate(nullptr, {});
        QXIMRecorder::install(nullptr);
        platform::testing::Driver::injectPictureFile({});
        ChatScreen::TearDown();
        qx::SetClock(nullptr);
    }
    static QXMessageCell* LastCell(QXChatViewController& chat) {
        auto& cells = chat.conversionDataSource()->chatCellRepository;
        return cells.empty() ? nullptr : cells.back().data();
    }
    // The inbound publishes of private messages at the server.
    std::vector<testbed::FrameRecord> Publishes() {
        std::vector<testbed::FrameRecord> found;
        for (auto& f : server.Frames())
            if (f.inbound && f.frame.topic.rfind("ppMsg", 0) == 0)
                found.push_back(f);
        return found;
    }
};

} // namespace

// A text goes out: the row at the bottom with its spinner, the input emptied, the frame at
// the server on the private topic with the text's JSON; the acknowledgement hides the
// spinner and posts the normal-status notification with its three keys. Only spaces send
// nothing; other white space and inner spaces go as they stand.
TEST_F(ChatSending, ATextGoesOutAndIsAcknowledged) {
    server.AddUser("wang", "王", "");
    Connect(0);
    for (int i = 0; i < 12; ++i)
        client().insertMessage(1, "wang", "wang", Text("早" + std::to_string(i)));
    auto chat = Open("wang", 1);
    Heard normal("KNotificationConversationControllerNomalStatus");
    server.Script("ppMsgP", {testbed::Failure::Late, 0, ""});
    ASSERT_TRUE(driver->type("chat_input_textView", "你好 world"));
    driver->pressKey(Qt::Key_Return);
    QXMessageCell* row = LastCell(*chat);
    ASSERT_TRUE(row);
    const int64_t id = row->messageItem->messageId;
    EXPECT_EQ(chat->shownLines().last(), "我：你好 world");
    EXPECT_TRUE(chat->SendingCount());
    EXPECT_EQ(chat->chatSessionInputBarView()->msgColumnTextView->text(), "");
    ASSERT_TRUE(server.WaitFor([&] { return Publishes().size() == 1; }, 15000));
    driver->settle();
    EXPECT_TRUE(row->msgProgressView->isVisibleTo(row));
    EXPECT_TRUE(chat->SendingCount());
    auto* table = chat->chatListTableView();
    EXPECT_EQ(
        table->contentOffset().y() + table->viewport()->height(),
        table->rectForRow({0, int(chat->conversionDataSource()->chatCellRepository.size()) - 1})
                .bottom() +
            1);
    EXPECT_TRUE(Grab("chat_sending.png"));
    server.ReleaseLate();
    ASSERT_TRUE(driver->waitFor([&] { return !chat->SendingCount(); }, 15000));
    driver->settle();
    EXPECT_FALSE(row->msgProgressView->isVisibleTo(row));
    EXPECT_FALSE(row->msgStatusView->isVisibleTo(row));
    ASSERT_EQ(normal.seen.size(), 1u);
    EXPECT_EQ(normal.seen[0].userInfo.value("TargetId").toString(), "wang");
    EXPECT_EQ(normal.seen[0].userInfo.value("ConversationType").toInt(), 1);
    EXPECT_EQ(normal.seen[0].userInfo.value("MessageId").toLongLong(), id);
    auto publishes = Publishes();
    ASSERT_EQ(publishes.size(), 1u);
    EXPECT_EQ(publishes[0].frame.targetId, "wang");
    auto inbox = server.Inbox("wang");
    ASSERT_FALSE(inbox.empty());
    EXPECT_EQ(inbox.back().objectName, "QX:TxtMsg");
    EXPECT_EQ(inbox.back().content, testbed::TextContent("你好 world"));

    struct Case {
        const char* typed;
        bool sent;
    } cases[] = {{"   ", false}, {"", false}, {" a ", true}, {"\t", true}, {"\n", true}};
    for (const Case& c : cases) {
        const size_t before = chat->conversionDataSource()->chatDataRepository.size();
        chat->setMsgContent(c.typed);
        chat->sendTextMessage();
        EXPECT_EQ(chat->conversionDataSource()->chatDataRepository.size(), before + c.sent)
            << c.typed;
        if (c.sent) {
            ASSERT_TRUE(
                server.WaitFor([&] { return server.Inbox("wang").size() == inbox.size() + 1; }));
            inbox = server.Inbox("wang");
            const QJsonObject json =
                QJsonDocument::fromJson(QByteArray::fromStdString(inbox.back().content)).object();
            EXPECT_EQ(json.value("content").toString(), QString::fromUtf8(c.typed));
        }
    }
}

// The set of sends under way: the flag stays up until the last own send has its result; a
// result for a message the screen did not send posts its notifications and leaves the set;
// an upload failure ends its send, a zero code does nothing. Every result reaches the screen
// on the main thread.
TEST_F(ChatSending, SendingCountFollowsTheScreensOwnSends) {
    auto recorder = std::make_shared<SendRecorder>();
    QXIMRecorder::install(recorder);
    auto chat = Open("wang", 1);
    Heard normal("KNotificationConversationControllerNomalStatus");
    Heard cells("KNotificationConversationCellReceiveNotification");
    chat->setMsgContent("一");
    chat->sendTextMessage();
    chat->sendRichContentMessage(QXRichContentMessage::messageWithTitle("t", "d", "", ""));
    EXPECT_EQ(chat->sendingIds(), (std::set<int64_t>{100, 101}));
    ASSERT_EQ(recorder->sent.size(), 2u);
    // Reported from a messaging thread.
    std::thread([&] { recorder->sent[0].delegate->responseSendMessageStatus(0, 100, {}); }).join();
    EXPECT_TRUE(chat->SendingCount()); // not yet on the main thread
    driver->settle();
    EXPECT_TRUE(chat->SendingCount());
    chat->responseSendMessageStatus(0, 999, {}); // the app's automatic text
    EXPECT_TRUE(chat->SendingCount());
    chat->responseError(0, 101, {});
    EXPECT_TRUE(chat->SendingCount());
    chat->responseProgress(40, 101, {});
    chat->responseError(7, 101, {});
    EXPECT_FALSE(chat->SendingCount());
    QStringList ids;
    for (const auto& n : normal.seen)
        ids << n.userInfo.value("MessageId").toString();
    EXPECT_EQ(ids, (QStringList{"100", "999", "101"}));
    QStringList statuses;
    for (const auto& n : cells.seen)
        statuses << n.userInfo.value("MessageID").toString() + ":" +
                        n.userInfo.value("NotificationType").toString().section('_', -1) +
                        (n.userInfo.contains("Progress")
                             ? ":" + n.userInfo.value("Progress").toString()
                             : QString());
    EXPECT_EQ(statuses, (QStringList{"100:BEGIN", "101:BEGIN", "100:FINISH", "999:FINISH",
                                     "101:PROGRESS:40", "101:FAIL"}));
}

// Every kind goes through the hook and the client library under the screen's conversation;
// a rich content by notification is sent only when it is exactly that class.
TEST_F(ChatSending, EveryKindAndRichContentByNotification) {
    struct Hooked : QXChatViewController {
        QStringList seen;
        std::shared_ptr<QXMessageContent>
        willSendMessage(std::shared_ptr<QXMessageContent> content) override {
            seen << QString::fromStdString(content->objectName().value_or("?"));
            return content;
        }
    };
    auto recorder = std::make_shared<SendRecorder>();
    QXIMRecorder::install(recorder);
    auto chat = Open<Hooked>("wang", 3);
    QImage map(40, 30, QImage::Format_RGB32);
    map.fill(Qt::green);
    chat->sendVoiceMessage(QXVoiceMessage::messageWithAudio(QXData(64, 1), 3));
    chat->sendLBSMessage(map, {31.2, 121.5}, "人民广场");
    chat->reSendLocationMessage(QXLocationMessage::messageWithLocationImage(nullptr, {1, 2}, "x"));
    chat->sendImageMessage(map);
    chat->sendImageMessage(QImage()); // nothing to send
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto rich = QXRichContentMessage::messageWithTitle("标题", "摘要", "", "");
    center.post("QXIMKitSendMessageNotification",
                QVariant::fromValue(std::shared_ptr<QXMessageContent>(rich)));
    center.post("QXIMKitSendMessageNotification", QVariant::fromValue(rich));
    center.post("QXIMKitSendMessageNotification",
                QVariant::fromValue(std::shared_ptr<QXMessageContent>(Text("文本"))));
    center.post("QXIMKitSendMessageNotification");
    center.post("QXIMKitSendMessageNotification", QVariant(QStringLiteral("别的")));
    driver->settle();
    const QStringList expected{"QX:VcMsg",  "QX:LBSMsg",     "QX:LBSMsg",
                               "QX:ImgMsg", "QX:ImgTextMsg", "QX:ImgTextMsg"};
    EXPECT_EQ(recorder->names(), expected);
    EXPECT_EQ(chat->seen, expected);
    for (const auto& s : recorder->sent) {
        EXPECT_EQ(s.type, 3);
        EXPECT_EQ(s.target, "wang");
        EXPECT_TRUE(s.delegate);
    }
    auto picture = std::dynamic_pointer_cast<QXImageMessage>(recorder->sent[3].content);
    ASSERT_TRUE(picture && picture->originalImage);
    EXPECT_EQ(picture->originalImage->width, 40);
    EXPECT_EQ(picture->originalImage->height, 30);
    EXPECT_EQ(picture->originalImage->pixels[1], 255); // green, packed RGB
    // A hook that drops the content sends nothing.
    struct Dropping : QXChatViewController {
        std::shared_ptr<QXMessageContent>
        willSendMessage(std::shared_ptr<QXMessageContent>) override {
            return nullptr;
        }
    };
    auto dropping = Open<Dropping>("li", 1);
    dropping->setMsgContent("x");
    dropping->sendTextMessage();
    EXPECT_EQ(recorder->sent.size(), expected.size());
    EXPECT_FALSE(dropping->SendingCount());
}

// Resend: the failed message leaves the store and the rows, the same content, every field of
// it (a text's extra too), goes again at the end under a new id (a text through the input's
// send, which empties the input). Only a failed message goes again: one sending or sent
// stays, a row that lagged behind the store takes the store's status, a row whose message
// has left the store goes. A message that cannot go again stays as it was: an image whose
// local copy is gone, a kind that is never resent; a request without a listed message does
// nothing.
TEST_F(ChatSending, ResendMovesTheMessageOrLeavesItAsItWas) {
    server.AddUser("wang", "王", "");
    Connect(0);
    QTemporaryDir dir;
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.filePath("kept.jpg")));
    auto image = [&](const QString& path) {
        auto content = std::make_shared<QXImageMessage>();
        content->imageUrl = path.toStdString();
        content->extra = "图";
        return content;
    };
    // Stored as the user's own messages with the status given.
    auto store = [&](std::shared_ptr<QXMessageContent> content, int status) {
        auto m = client().insertMessage(1, "wang", "me", std::move(content));
        EXPECT_TRUE(m);
        SetSendStatus(m->messageId, status);
        return m->messageId;
    };
    auto marked = Text("失败的");
    marked->extra = R"({"mmg_type":"route"})";
    const int64_t failed = store(marked, 20);
    client().insertMessage(1, "wang", "wang", Text("后来的"));
    const int64_t sending = store(Text("路上的"), 10);
    const int64_t sent = store(Text("送达的"), 30);
    const int64_t lagging = store(Text("晚到的"), 30);
    const int64_t gone = store(Text("删掉的"), 20);
    const int64_t goneImage = store(image(dir.filePath("gone.jpg")), 20);
    const int64_t notice =
        store(QXInfomationNotificationMessage::notificationWithMessage("提示", {}), 20);
    const int64_t keptImage = store(image(dir.filePath("kept.jpg")), 20);
    auto recorder = std::make_shared<SendRecorder>();
    QXIMRecorder::install(recorder);
    auto chat = Open("wang", 1);
    auto* source = chat->conversionDataSource();
    auto row = [&](int64_t id) -> std::shared_ptr<QXMessage> {
        for (const auto& m : source->chatDataRepository)
            if (m->messageId == id)
                return m;
        return nullptr;
    };
    ASSERT_TRUE(row(failed) && row(lagging) && row(keptImage));
    row(lagging)->sentStatus = 20; // the row missed the result the store has
    client().deleteMessages({gone});
    QStringList logged;
    platform::Log::setSink([&](const QString& line) { logged << line; });
    auto resend = [&](const std::shared_ptr<QXMessage>& m) {
        platform::Notification n;
        if (m)
            n.userInfo.insert("message", QVariant::fromValue(m));
        chat->resendMessage(n);
    };
    chat->chatSessionInputBarView()->msgColumnTextView->setText("正在打");
    const size_t rows = source->chatDataRepository.size();
    resend(row(failed));
    ASSERT_EQ(recorder->sent.size(), 1u);
    auto resent = std::dynamic_pointer_cast<QXTextMessage>(recorder->sent[0].content);
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->content, "失败的");
    EXPECT_EQ(resent->extra, R"({"mmg_type":"route"})");
    EXPECT_EQ(source->chatDataRepository.size(), rows);
    EXPECT_EQ(chat->shownLines().last(), "我：失败的");
    EXPECT_EQ(source->chatDataRepository.back()->messageId, 100);
    EXPECT_FALSE(row(failed));
    EXPECT_EQ(chat->chatSessionInputBarView()->msgColumnTextView->text(), "");
    EXPECT_TRUE(chat->SendingCount());
    auto stored = client().getLatestMessages(1, "wang", 20);
    ASSERT_TRUE(stored);
    for (const auto& m : *stored)
        EXPECT_NE(m->messageId, failed);

    // Nothing goes for these; the row whose message left the store goes with it, the one that
    // lagged behind takes the store's status.
    for (int64_t id : {sending, sent, lagging, goneImage, notice})
        resend(row(id));
    resend(row(gone));
    resend(Listed(55, Text("不在列表里")));
    resend(nullptr);
    EXPECT_EQ(recorder->sent.size(), 1u);
    EXPECT_EQ(source->chatDataRepository.size(), rows - 1);
    EXPECT_FALSE(row(gone));
    EXPECT_EQ(row(lagging)->sentStatus, 30u);
    for (int64_t id : {sending, sent, lagging, goneImage, notice})
        EXPECT_TRUE(row(id)) << id;
    EXPECT_EQ(logged.size(), 5);

    // The image whose local copy is there goes again as a new picture, its extra kept.
    resend(row(keptImage));
    ASSERT_EQ(recorder->sent.size(), 2u);
    auto again = std::dynamic_pointer_cast<QXImageMessage>(recorder->sent.back().content);
    ASSERT_TRUE(again && again->originalImage);
    EXPECT_EQ(again->originalImage->width, 20);
    EXPECT_EQ(again->extra, "图");
    EXPECT_FALSE(row(keptImage));
    EXPECT_EQ(source->chatDataRepository.back()->content, again);
    platform::Log::setSink({});
}

// Against the server: silent, the send fails after the acknowledgement time-out and shows
// its mark; a tap on the mark sends it again at the end under a new id, a second publish,
// acknowledged this time; the failed copy leaves the store.
TEST_F(ChatSending, ASilentServerFailsTheSendAndTheMarkResendsIt) {
    static JumpClock clock; // the stack's threads may read it until the fixture ends
    clock.offset = 0;
    qx::SetClock(&clock);
    server.AddUser("wang", "王", "");
    Connect(0);
    auto chat = Open("wang", 1);
    server.Script("ppMsgP", {testbed::Failure::Silence, 0, ""});
    chat->setMsgContent("在吗");
    chat->sendTextMessage();
    const int64_t first = chat->conversionDataSource()->chatDataRepository.back()->messageId;
    ASSERT_TRUE(server.WaitFor([&] { return Publishes().size() == 1; }, 15000));
    clock.offset = 31'000;
    ASSERT_TRUE(driver->waitFor([&] { return !chat->SendingCount(); }, 15000));
    driver->settle();
    QXMessageCell* row = LastCell(*chat);
    EXPECT_TRUE(row->msgStatusView->isVisibleTo(row));
    EXPECT_EQ(row->messageItem->sentStatus, 20u);
    EXPECT_TRUE(Grab("chat_failed.png"));
    ASSERT_TRUE(driver->tap(row->msgStatusView));
    ASSERT_TRUE(driver->waitFor([&] { return !chat->SendingCount(); }, 15000));
    EXPECT_EQ(Publishes().size(), 2u);
    auto* source = chat->conversionDataSource();
    ASSERT_EQ(source->chatDataRepository.size(), 1u);
    const int64_t second = source->chatDataRepository.back()->messageId;
    EXPECT_NE(second, first);
    EXPECT_EQ(source->chatDataRepository.back()->sentStatus, 30u);
    auto stored = client().getLatestMessages(1, "wang", 10);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front()->messageId, second);
}

// The partner's blacklist: the refused message counts as sent, and the notice goes to the
// partner (on the wire and in the store).
TEST_F(ChatSending, ABlacklistedSendIsMarkedSentAndTheNoticeGoesOut) {
    server.AddUser("wang", "王", "");
    server.AddToBlacklist("wang", "me");
    Connect(0);
    auto chat = Open("wang", 1);
    chat->setMsgContent("在吗");
    chat->sendTextMessage();
    QXMessageCell* row = LastCell(*chat);
    ASSERT_TRUE(driver->waitFor([&] { return !chat->SendingCount(); }, 15000));
    EXPECT_EQ(row->messageItem->sentStatus, 30u);
    EXPECT_FALSE(row->msgStatusView->isVisibleTo(row));
    ASSERT_TRUE(server.WaitFor([&] { return Publishes().size() == 2; }, 15000));
    const std::string notice = Publishes()[1].frame.payload;
    EXPECT_NE(notice.find("您的消息已发出，但是被对方拒收。"), std::string::npos);
    ASSERT_TRUE(driver->waitFor(
        [&] {
            auto stored = client().getLatestMessages(1, "wang", 5);
            return stored && stored->size() == 2 && stored->front()->objectName == "QX:InfoNtf";
        },
        15000));
}

// A message sent for the conversation by any caller (here through the kit's facade, as the
// app's automatic texts go) shows at once in every open screen of it, with its spinner, and
// then its result; a screen of another conversation shows nothing. A delivered row offers no
// resend in either screen: the partner gets the text once, with its extra. A send from one
// screen of the conversation shows in the other too, with its result.
TEST_F(ChatSending, EveryScreenOfTheConversationFollowsEverySend) {
    server.AddUser("wang", "王", "");
    server.AddUser("li", "李", "");
    Connect(0);
    auto other = Open("li", 1);
    auto first = Open("wang", 1);
    auto second = Open("wang", 1);
    server.Script("ppMsgP", {testbed::Failure::Late, 0, ""});
    auto text = Text("[系统自动]我接受了您的预约，要准时来哦");
    text->extra = R"({"mmg_type":"route","mmg_content":{"route_id":"r5","target_id":"wang"}})";
    auto sent = QXIM::sharedQXIM().sendTextMessage(1, "wang", text, nullptr);
    ASSERT_TRUE(sent);
    driver->settle();
    for (auto* chat : {first.get(), second.get()}) {
        EXPECT_EQ(chat->shownLines(), QStringList{"我：[系统自动]我接受了您的预约，要准时来哦"});
        QXMessageCell* row = LastCell(*chat);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->messageItem->messageId, sent->messageId);
        EXPECT_TRUE(row->msgProgressView->isVisibleTo(row));
        EXPECT_FALSE(row->msgStatusView->isVisibleTo(row));
    }
    EXPECT_TRUE(other->shownLines().isEmpty());
    ASSERT_TRUE(server.WaitFor([&] { return Publishes().size() == 1; }, 15000));
    server.ReleaseLate();
    ASSERT_TRUE(driver->waitFor(
        [&] {
            return LastCell(*first)->messageItem->sentStatus == 30 &&
                   LastCell(*second)->messageItem->sentStatus == 30;
        },
        15000));
    driver->settle();
    for (auto* chat : {first.get(), second.get()}) {
        QXMessageCell* row = LastCell(*chat);
        EXPECT_FALSE(row->msgProgressView->isVisibleTo(row));
        EXPECT_FALSE(row->msgStatusView->isVisibleTo(row));
        platform::Notification tap;
        tap.userInfo.insert("message", QVariant::fromValue(row->messageItem));
        chat->resendMessage(tap);
        EXPECT_EQ(chat->shownLines().size(), 1);
    }
    driver->settle();
    EXPECT_EQ(Publishes().size(), 1u);
    auto inbox = server.Inbox("wang");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_NE(inbox[0].content.find("route_id"), std::string::npos);

    second->setMsgContent("好的");
    second->sendTextMessage();
    ASSERT_TRUE(driver->waitFor(
        [&] {
            return first->shownLines().size() == 2 &&
                   LastCell(*first)->messageItem->sentStatus == 30;
        },
        15000));
    driver->settle();
    EXPECT_EQ(first->shownLines().last(), "我：好的");
    EXPECT_FALSE(LastCell(*first)->msgProgressView->isVisibleTo(LastCell(*first)));
    EXPECT_EQ(second->shownLines(), first->shownLines());
    EXPECT_TRUE(other->shownLines().isEmpty());
}

// Results heard twice, for a row deleted meanwhile, or for a screen already gone: a refusal
// heard twice sends one notice; a deleted row's result adds nothing; a gone screen hears
// nothing.
TEST_F(ChatSending, ResultsTwiceForGoneRowsOrScreens) {
    auto recorder = std::make_shared<SendRecorder>();
    QXIMRecorder::install(recorder);
    auto chat = Open("wang", 1);
    for (const char* typed : {"一", "二"}) {
        chat->setMsgContent(typed);
        chat->sendTextMessage();
    }
    ASSERT_EQ(recorder->sent.size(), 2u);
    auto report = [](const std::shared_ptr<QXSendMessageDelegate>& to, int64_t status, int64_t id) {
        std::thread([&] { to->responseSendMessageStatus(status, id, {}); }).join();
    };
    report(recorder->sent[0].delegate, 405, 100);
    report(recorder->sent[0].delegate, 405, 100);
    driver->settle();
    EXPECT_EQ(recorder->names(), (QStringList{"QX:TxtMsg", "QX:TxtMsg", "QX:InfoNtf"}));
    EXPECT_EQ(chat->shownLines().filter("拒收").size(), 1);
    EXPECT_EQ(chat->conversionDataSource()->chatDataRepository[0]->sentStatus, 30u);

    auto* source = chat->conversionDataSource();
    const size_t before = source->chatDataRepository.size();
    source->removeMessageAt(1); // "二", deleted meanwhile
    chat->reloadMessages();
    report(recorder->sent[1].delegate, 900, 101);
    driver->settle();
    EXPECT_EQ(source->chatDataRepository.size(), before - 1);
    for (const auto& m : source->chatDataRepository)
        EXPECT_NE(m->messageId, 101);

    chat->setMsgContent("三");
    chat->sendTextMessage();
    auto late = recorder->sent.back().delegate;
    const int64_t id = chat->conversionDataSource()->chatDataRepository.back()->messageId;
    nav->pop(false);
    driver->settle();
    std::weak_ptr<QXChatViewController> gone = chat;
    chat.reset();
    ASSERT_TRUE(driver->waitFor([&] { return gone.expired(); }, 15000));
    report(late, 405, id);
    report(late, 0, id);
    driver->settle();
    EXPECT_EQ(recorder->names().count("QX:InfoNtf"), 1);
}

// A place the client library cannot encode (not a number): the row shows failed at once,
// without a spinner, nothing goes to the server, the screen is not left sending and the
// list hears the end; a second such send is a row of its own.
TEST_F(ChatSending, APlaceThatCannotBeEncodedShowsFailedAtOnce) {
    server.AddUser("wang", "王", "");
    Connect(0);
    auto chat = Open("wang", 1);
    Heard normal("KNotificationConversationControllerNomalStatus");
    QImage map(40, 30, QImage::Format_RGB32);
    map.fill(Qt::green);
    const double nowhere = std::numeric_limits<double>::quiet_NaN();
    chat->sendLBSMessage(map, {nowhere, 116.4}, "远方");
    chat->sendLBSMessage(map, {39.9, nowhere}, "远方");
    driver->settle();
    auto& cells = chat->conversionDataSource()->chatCellRepository;
    ASSERT_EQ(cells.size(), 2u);
    for (const auto& cell : cells) {
        auto* row = qobject_cast<QXLocationMessageCell*>(cell.data());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->messageItem->sentStatus, 20u);
        EXPECT_TRUE(row->msgStatusView->isVisibleTo(row));
        EXPECT_FALSE(row->msgProgressView->isVisibleTo(row));
        EXPECT_FALSE(row->progressView->isVisibleTo(row));
    }
    EXPECT_FALSE(chat->SendingCount());
    EXPECT_EQ(normal.seen.size(), 2u);
    chat->setMsgContent("在吗");
    chat->sendTextMessage();
    ASSERT_TRUE(driver->waitFor([&] { return !chat->SendingCount(); }, 15000));
    EXPECT_EQ(Publishes().size(), 1u);
    EXPECT_EQ(normal.seen.size(), 3u);
}

// A picture whose upload succeeded and whose publish failed, in a screen opened again: the
// store holds its address, and a tap on its mark sends it from there, without a second
// upload; delivered this time, with the same address.
TEST_F(ChatSending, AnUploadedPictureGoesAgainFromItsAddress) {
    static JumpClock clock; // the stack's threads may read it until the fixture ends
    clock.offset = 0;
    qx::SetClock(&clock);
    testbed::MediaTestbed media(server);
    server.AddUser("wang", "王", "");
    Connect(0);
    auto chat = Open("wang", 1);
    server.Script("ppMsgP", {testbed::Failure::Silence, 0, ""});
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(30, 120, 200));
    chat->sendImageMessage(picture);
    ASSERT_TRUE(server.WaitFor([&] { return Publishes().size() == 1; }, 30000));
    clock.offset = 31'000;
    ASSERT_TRUE(driver->waitFor([&] { return !chat->SendingCount(); }, 15000));
    const size_t uploads = media.files.Requests().size();
    EXPECT_GT(uploads, 0u);
    nav->pop(false);
    driver->settle();
    chat.reset();

    auto again = Open("wang", 1);
    QXMessageCell* row = LastCell(*again);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->messageItem->sentStatus, 20u);
    auto stored = std::dynamic_pointer_cast<QXImageMessage>(row->messageItem->content);
    ASSERT_TRUE(stored && stored->imageUrl);
    const std::string address = *stored->imageUrl;
    EXPECT_EQ(address.rfind("http://127.0.0.1", 0), 0u) << address;
    ASSERT_TRUE(row->msgStatusView->isVisibleTo(row));
    ASSERT_TRUE(driver->tap(row->msgStatusView));
    ASSERT_TRUE(server.WaitFor([&] { return Publishes().size() == 2; }, 15000));
    ASSERT_TRUE(driver->waitFor([&] { return !again->SendingCount(); }, 15000));
    EXPECT_EQ(media.files.Requests().size(), uploads);
    EXPECT_NE(Publishes()[1].frame.payload.find(address), std::string::npos);
    ASSERT_EQ(again->conversionDataSource()->chatDataRepository.size(), 1u);
    EXPECT_EQ(LastCell(*again)->messageItem->sentStatus, 30u);
}

// "+", "相册": the picked picture reaches the file server and "QX:ImgMsg" goes out with its
// address; "拍照" presents nothing here.
TEST_F(ChatSending, APictureFromTheAlbumIsUploadedAndSent) {
    testbed::MediaTestbed media(server);
    server.AddUser("wang", "王", "");
    Connect(0);
    auto chat = Open("wang", 1);
    QTemporaryDir dir;
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(30, 120, 200));
    ASSERT_TRUE(picture.save(dir.filePath("p.png")));
    chat->openSystemCamera();
    driver->settle();
    EXPECT_EQ(chat->presentedViewController(), nullptr);
    EXPECT_EQ(chat->curPicker(), nullptr);
    platform::testing::Driver::injectPictureFile(dir.filePath("p.png"));
    chat->openSystemAlbum();
    EXPECT_TRUE(chat->curPicker());
    ASSERT_TRUE(driver->waitFor([&] { return !chat->sendingIds().empty(); }, 15000));
    ASSERT_TRUE(driver->waitFor([&] { return !chat->SendingCount(); }, 30000));
    EXPECT_EQ(chat->presentedViewController(), nullptr);
    EXPECT_FALSE(media.files.Requests().empty());
    auto inbox = server.Inbox("wang");
    ASSERT_FALSE(inbox.empty());
    EXPECT_EQ(inbox.back().objectName, "QX:ImgMsg");
    EXPECT_NE(inbox.back().content.find("127.0.0.1:" + std::to_string(media.files.Port())),
              std::string::npos);
    // A file that is no picture answers as a cancel: nothing more is sent.
    ASSERT_TRUE(QFile(dir.filePath("no.png")).open(QIODevice::WriteOnly));
    platform::testing::Driver::injectPictureFile(dir.filePath("no.png"));
    chat->openSystemAlbum();
    driver->settle();
    EXPECT_EQ(chat->presentedViewController(), nullptr);
    EXPECT_TRUE(chat->sendingIds().empty());
    EXPECT_EQ(server.Inbox("wang").size(), inbox.size());
}

// "+" then "语音通话" presents the calling screen in a navigation controller of its own, for
// the partner, with the chat as its delegate; it sends the status message at once. A 405 on
// that send: the notice to the partner, the chat told (the notice joins the conversation),
// the calling screen gone.
TEST_F(ChatSending, TheVoiceCallButtonAndTheBlacklistRefusal) {
    auto recorder = std::make_shared<SendRecorder>();
    QXIMRecorder::install(recorder);
    auto told = Open<ToldChat>("li", 1);
    ASSERT_TRUE(driver->tap(told->chatSessionInputBarView()->additionalBtn));
    ASSERT_TRUE(driver->tap(told->multiActionView()->phoneCallBtn));
    driver->settle();
    auto* stack = dynamic_cast<platform::NavigationController*>(
        told->navigationController()->presentedViewController());
    ASSERT_TRUE(stack);
    auto* call = dynamic_cast<CallVoipViewController*>(stack->topViewController());
    ASSERT_TRUE(call);
    EXPECT_EQ(stack->viewControllers().size(), 1u);
    EXPECT_EQ(call->targetId(), "li");
    ASSERT_EQ(recorder->names(), QStringList{"QX:StatusMessage"});
    EXPECT_EQ(recorder->sent[0].target, "li");
    ASSERT_TRUE(recorder->sent[0].delegate);

    // From the client library's thread, as send results come.
    std::thread([d = recorder->sent[0].delegate] {
        d->responseSendMessageStatus(405, 100, {});
    }).join();
    driver->settle();
    EXPECT_EQ(told->navigationController()->presentedViewController(), nullptr);
    ASSERT_EQ(recorder->sent.size(), 2u);
    EXPECT_EQ(recorder->sent[1].type, 1);
    EXPECT_EQ(recorder->sent[1].target, "li");
    auto notice =
        std::dynamic_pointer_cast<QXInfomationNotificationMessage>(recorder->sent[1].content);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->message.value_or(""), "您的消息已发出，但是被对方拒收。");
    ASSERT_EQ(told->told.size(), 1u);
    EXPECT_EQ(told->told[0].first, 405);
    EXPECT_EQ(told->told[0].second->messageId, 101);
    // The notice goes without a delegate of its sender's: its own refusal answers nothing.
    ASSERT_TRUE(recorder->sent[1].delegate); // the kit's own follower of results
    std::thread([d = recorder->sent[1].delegate] {
        d->responseSendMessageStatus(405, 101, {});
    }).join();
    driver->settle();
    EXPECT_EQ(recorder->sent.size(), 2u);
    EXPECT_EQ(told->told.size(), 1u);
}

// Against the servers: the calling screen's status message leaves at load as an empty JSON
// object, unsaved, and the call request follows once the screen is shown. When the partner
// has blacklisted us, the 405 on the status message comes while the screen still slides in:
// then no call request goes out, the notice goes to the partner, the chat hears 405 and the
// screen closes.
TEST_F(ChatSending, TheCallStatusMessageAtTheServerAndItsRefusal) {
    testbed::MediaTestbed media(server);
    server.AddUser("wang", "王", "");
    server.AddUser("li", "李", "");
    server.AddToBlacklist("li", "me");
    Connect(0);
    voip::ResetState();
    auto& signalling = QXVoipManager::sharedVoipManager();
    signalling.setCurrentAppKey("kuvo-test");
    signalling.setConnectToken(server.IssueToken("me"));
    signalling.setCurrentUserId("me");
    struct Restore {
        ~Restore() {
            QXVoipManager::sharedVoipManager().setCurrentUserId("");
            voip::ResetState();
            platform::Animation::setInstant(true);
        }
    } restore;
    auto callRequests = [&] {
        int n = 0;
        for (const auto& d : media.signal.Datagrams())
            n += d.inbound && !d.relay && d.bytes.find("call") != std::string::npos;
        return n;
    };
    auto callScreen = [](QXChatViewController& chat) -> CallVoipViewController* {
        auto* stack = dynamic_cast<platform::NavigationController*>(
            chat.navigationController()->presentedViewController());
        return stack ? dynamic_cast<CallVoipViewController*>(stack->topViewController()) : nullptr;
    };

    auto chat = Open("wang", 1);
    chat->openVoipCall();
    driver->settle();
    ASSERT_TRUE(callScreen(*chat));
    ASSERT_TRUE(server.WaitFor([&] { return !server.Inbox("wang").empty(); }, 15000));
    const auto status = server.Inbox("wang").front();
    EXPECT_EQ(status.objectName, "QX:StatusMessage");
    EXPECT_EQ(status.content, "{}");
    EXPECT_EQ(status.flags & 0x30, 0) << "neither saved nor counted";
    EXPECT_TRUE(client().getLatestMessages(1, "wang", 10).value_or(QXMessageList{}).empty());
    // wang has no connection: the signalling answers 401.
    ASSERT_TRUE(driver->waitFor([&] { return driver->isAlertShown(); }, 15000));
    EXPECT_EQ(driver->alertMessage(), "对方不在线!");
    EXPECT_EQ(callRequests(), 1);
    ASSERT_TRUE(driver->answerAlert(0));
    ASSERT_TRUE(driver->waitFor([&] { return !callScreen(*chat); }, 15000));

    // The screen slides in for real; until the refusal has been handled only posted work
    // runs, no animation step, so the screen cannot appear first.
    platform::Animation::setInstant(false);
    auto told = Open<ToldChat>("li", 1);
    told->openVoipCall();
    CallVoipViewController* call = callScreen(*told);
    ASSERT_TRUE(call);
    std::weak_ptr<platform::ViewController> screen = call->weak_from_this();
    QElapsedTimer waited;
    waited.start();
    while (!call->hasEnded() && waited.elapsed() < 15000) {
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(call->hasEnded());
    ASSERT_TRUE(driver->waitFor([&] { return !callScreen(*told) && screen.expired(); }, 15000));
    ASSERT_EQ(told->told.size(), 1u);
    EXPECT_EQ(told->told[0].first, 405);
    auto notice = std::dynamic_pointer_cast<QXInfomationNotificationMessage>(
        told->told[0].second ? told->told[0].second->content : nullptr);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->message.value_or(""), "您的消息已发出，但是被对方拒收。");
    ASSERT_TRUE(server.WaitFor(
        [&] {
            int toLi = 0;
            for (const auto& p : Publishes())
                toLi += p.frame.targetId == "li";
            return toLi == 2; // the status message and the notice
        },
        15000));
    driver->settle();
    EXPECT_EQ(callRequests(), 1) << "no call request for the refused call";
}

// --- receiving

namespace {
class ChatReceiving : public ChatSending {
protected:
    void Post(const std::shared_ptr<QXMessage>& m) {
        // From a messaging thread, as the kit's facade posts it.
        std::thread([m] {
            platform::NotificationCenter::defaultCenter().post("QXDidReceiveMessageNotification",
                                                               QVariant::fromValue(m));
        }).join();
        driver->settle();
    }
};

struct KeyboardUp : QXChatViewController {
    bool isBottomAreaAtRest() const override { return false; }
};
} // namespace

// A pushed text of the open conversation: at the bottom, scrolled to when the table was at
// the bottom or the keyboard is up, not when the user scrolled up; the same message twice
// is one row; another conversation's message adds no row and refreshes the back badge.
TEST_F(ChatReceiving, ReceivedMessagesAndTheScrollingRule) {
    server.AddUser("wang", "王", "");
    server.AddUser("li", "李", "");
    Connect(0);
    // The kit's facade hands received messages on as notifications.
    client().setReceiveMessageDelegate(&QXIM::sharedQXIM(), {});
    for (int i = 0; i < 12; ++i)
        client().insertMessage(1, "wang", "wang", Text("旧" + std::to_string(i)));
    auto chat = Open("wang", 1);
    auto* table = chat->chatListTableView();
    ASSERT_TRUE(chat->isAtTheBottomOfTableView());
    const int64_t now = platform::Clock::now().toMSecsSinceEpoch();
    server.PushMessage("me", kittest::Text("wang", 1, "", "刚到", now));
    ASSERT_TRUE(driver->waitFor([&] { return chat->shownLines().last() == "wang：刚到"; }, 15000));
    EXPECT_TRUE(chat->isAtTheBottomOfTableView());
    // Scrolled up: the row comes, the table stays.
    table->setContentOffset({0, 0});
    auto later = Listed(9001, Text("又一条"), 2);
    Post(later);
    Post(later);
    EXPECT_EQ(chat->shownLines().filter("又一条").size(), 1);
    EXPECT_EQ(table->contentOffset().y(), 0);
    EXPECT_FALSE(chat->isAtTheBottomOfTableView());
    // Another conversation: no row, the badge counts it.
    const int rows = int(chat->shownLines().size());
    server.PushMessage("me", kittest::Text("li", 1, "", "你好", now));
    const QString before = chat->leftBtnBubbleTip()->bubbleTipText();
    ASSERT_TRUE(driver->waitFor(
        [&] {
            return client().getUnreadCount(1, "li") == 1 && chat->leftBtnBubbleTip() &&
                   chat->leftBtnBubbleTip()->bubbleTipText() ==
                       QString::number(client().getTotalUnreadCount());
        },
        15000));
    EXPECT_NE(chat->leftBtnBubbleTip()->bubbleTipText(), before);
    EXPECT_EQ(chat->shownLines().size(), rows);
    // The keyboard up: scrolled to the new row.
    auto typing = Open<KeyboardUp>("wang", 1);
    typing->chatListTableView()->setContentOffset({0, 0});
    Post(Listed(9002, Text("键盘"), 2));
    EXPECT_EQ(typing->shownLines().last(), "wang：键盘");
    EXPECT_TRUE(typing->isAtTheBottomOfTableView());
}

// A call start less than 60 s old opens the incoming-call screen for the partner; one 60 s
// old does not, nor one while a call is in progress.
TEST_F(ChatReceiving, IncomingCallsByAge) {
    auto recorder = std::make_shared<SendRecorder>();
    QXIMRecorder::install(recorder);
    auto chat = Open("wang", 1);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'500);
    platform::Clock::setNow(now);
    struct Case {
        int64_t ageMs;
        bool running;
        bool opens;
    } cases[] = {{59'000, false, true}, {60'000, false, false}, {1'000, true, false}};
    int64_t id = 500;
    for (const Case& c : cases) {
        QXKitUtility::setVoipRunning(c.running);
        auto call = std::make_shared<QXVoipCallMessage>();
        call->fromId = "wang";
        auto m = Listed(id++, call, 2);
        m->sentTime = now.toMSecsSinceEpoch() - c.ageMs;
        Post(m);
        auto* shown = dynamic_cast<platform::NavigationController*>(nav->presentedViewController());
        auto* incoming =
            shown ? dynamic_cast<AcceptVoipViewController*>(shown->topViewController()) : nullptr;
        EXPECT_EQ(incoming != nullptr, c.opens) << c.ageMs;
        if (incoming) {
            EXPECT_EQ(incoming->targetId(), "wang");
        }
        if (shown)
            shown->dismiss(false);
        driver->settle();
    }
    QXKitUtility::setVoipRunning(false);
    platform::Clock::setNow({});
}

// The message menu: a long press on a text offers "复制" and "删除" at the bubble and blocks
// the input's own menu; copy fills the clipboard; delete removes the row and the stored
// message. Only the row's own screen answers; a menu whose row went before the choice does
// nothing but end.
TEST_F(ChatReceiving, TheMessageMenu) {
    server.AddUser("wang", "王", "");
    Connect(0);
    for (const char* t : {"第一", "第二", "第三"})
        client().insertMessage(1, "wang", "wang", Text(t));
    auto cached = Open("li", 1); // another screen alive under this one
    auto chat = Open("wang", 1);
    auto* source = chat->conversionDataSource();
    auto& menu = platform::MenuController::shared();
    QXMessageCell* row = source->chatCellRepository[2];
    ASSERT_TRUE(driver->longPress(row->bubbleBg));
    driver->settle();
    ASSERT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(menu.itemTitles(), (QStringList{"复制", "删除"}));
    EXPECT_EQ(chat->menuCell(), row);
    EXPECT_EQ(cached->menuCell(), nullptr);
    EXPECT_TRUE(chat->inputBlocksActionMenu());
    EXPECT_TRUE(Grab("chat_menu.png"));
    ASSERT_TRUE(driver->tapMenuItem("复制"));
    driver->settle();
    EXPECT_EQ(platform::testing::Driver::clipboardText(), "第三");
    EXPECT_FALSE(chat->inputBlocksActionMenu());

    const int64_t gone = source->chatDataRepository[1]->messageId;
    ASSERT_TRUE(driver->longPress(source->chatCellRepository[1]->bubbleBg));
    driver->settle();
    ASSERT_TRUE(driver->tapMenuItem("删除"));
    driver->settle();
    EXPECT_EQ(chat->shownLines(), (QStringList{"wang：第一", "wang：第三"}));
    auto stored = client().getLatestMessages(1, "wang", 10);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 2u);
    for (const auto& m : *stored)
        EXPECT_NE(m->messageId, gone);

    // The row leaves the list while its menu is up (the row itself still alive a moment):
    // the choice only ends the menu.
    ASSERT_TRUE(driver->longPress(source->chatCellRepository[1]->bubbleBg));
    driver->settle();
    source->removeMessageAt(1);
    chat->reloadMessages();
    ASSERT_TRUE(chat->menuCell());
    platform::Pasteboard::setString("留着");
    chat->copyMessage();
    chat->deleteMessage();
    EXPECT_EQ(platform::testing::Driver::clipboardText(), "留着");
    EXPECT_EQ(client().getLatestMessages(1, "wang", 10).value_or(QXMessageList{}).size(), 2u);
    EXPECT_FALSE(chat->inputBlocksActionMenu());
    // The row goes (the conversation cleared) while its menu is up.
    ASSERT_TRUE(driver->longPress(source->chatCellRepository[0]->bubbleBg));
    driver->settle();
    platform::NotificationCenter::defaultCenter().post(
        "KNotificationClearConversationMessage",
        QVariant(QVariantMap{{"targetId", "wang"}, {"conversationType", 1}}));
    driver->settle();
    platform::Pasteboard::setString("留着");
    chat->copyMessage();
    chat->deleteMessage();
    EXPECT_EQ(platform::testing::Driver::clipboardText(), "留着");
    EXPECT_EQ(client().getLatestMessages(1, "wang", 10).value_or(QXMessageList{}).size(), 2u);
    EXPECT_FALSE(chat->inputBlocksActionMenu());
}

// The message menu of an emoji-only text while the keyboard or the emoji board is up: the
// long press takes the keyboard away (the table takes the focus), and the item is chosen as
// a finger does, the app running between its press and its release. "复制" copies the text
// and "删除" deletes that message, whatever the keyboard did to the layout.
TEST_F(ChatReceiving, TheMessageMenuWhileTheKeyboardOrTheBoardIsUp) {
    server.AddUser("wang", "王", "");
    Connect(0);
    for (int i = 0; i < 12; ++i)
        client().insertMessage(1, "wang", "wang", Text("旧" + std::to_string(i)));
    for (const char* t : {"😀", "👍👍", "🚗", "🌙"})
        client().insertMessage(1, "wang", "wang", Text(t));
    auto chat = Open("wang", 1);
    auto* source = chat->conversionDataSource();
    QXChatSessionInputBarView* bar = chat->chatSessionInputBarView();
    auto& menu = platform::MenuController::shared();
    auto choose = [&](const QString& title) {
        QWidget* shown = menu.menuView();
        QWidget* item = shown ? shown->findChild<QWidget*>("menuItem:" + title) : nullptr;
        return item && driver->press(item) && driver->release();
    };
    struct Case {
        const char* up;
        int status;
        const char* item;
    } cases[] = {{"keyboard", 1, "复制"},
                 {"board", 3, "复制"},
                 {"keyboard", 1, "删除"},
                 {"board", 3, "删除"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.up) + " " + c.item);
        if (chat->currentBottomBarStatus() != c.status) {
            ASSERT_TRUE(driver->tap(c.up == std::string("keyboard")
                                        ? static_cast<QWidget*>(bar->msgColumnTextView)
                                        : bar->emojiBtn));
        }
        ASSERT_EQ(chat->currentBottomBarStatus(), c.status);
        const size_t last = source->chatCellRepository.size() - 1;
        const std::shared_ptr<QXMessage> pressed = source->chatDataRepository[last - 1];
        const QString text = QString::fromStdString(
            std::dynamic_pointer_cast<QXTextMessage>(pressed->content)->content.value_or(""));
        ASSERT_TRUE(driver->longPress(source->chatCellRepository[last - 1]->bubbleBg));
        ASSERT_TRUE(menu.isMenuVisible());
        EXPECT_EQ(menu.itemTitles(), (QStringList{"复制", "删除"}));
        platform::Pasteboard::setString("之前的");
        ASSERT_TRUE(choose(c.item));
        EXPECT_FALSE(menu.isMenuVisible());
        EXPECT_FALSE(chat->inputBlocksActionMenu());
        if (c.item == std::string("复制")) {
            EXPECT_EQ(platform::testing::Driver::clipboardText(), text);
            EXPECT_EQ(source->chatDataRepository.size(), last + 1);
            continue;
        }
        EXPECT_EQ(platform::testing::Driver::clipboardText(), "之前的");
        ASSERT_EQ(source->chatDataRepository.size(), last);
        for (const auto& m : source->chatDataRepository)
            EXPECT_NE(m->messageId, pressed->messageId);
        for (const auto& m : client().getLatestMessages(1, "wang", 30).value_or(QXMessageList{}))
            EXPECT_NE(m->messageId, pressed->messageId);
    }
}

// The rows are built anew while the menu is up (the conversation read again from the
// store): the choice acts on the message the menu was shown for, in its new row.
TEST_F(ChatReceiving, TheMessageMenuFollowsItsMessageIntoNewRows) {
    server.AddUser("wang", "王", "");
    Connect(0);
    for (const char* t : {"第一", "😀", "第三"})
        client().insertMessage(1, "wang", "wang", Text(t));
    auto chat = Open("wang", 1);
    auto* source = chat->conversionDataSource();
    auto& menu = platform::MenuController::shared();
    for (const char* item : {"复制", "删除"}) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(driver->longPress(source->chatCellRepository[1]->bubbleBg));
        ASSERT_TRUE(menu.isMenuVisible());
        const int64_t pressed = source->chatDataRepository[1]->messageId;
        source->removeAll();
        source->loadLatestHistoryMessage();
        driver->settle();
        ASSERT_EQ(source->chatDataRepository.size(), 3u);
        platform::Pasteboard::setString("之前的");
        ASSERT_TRUE(driver->tapMenuItem(item));
        if (item == std::string("复制")) {
            EXPECT_EQ(platform::testing::Driver::clipboardText(), "😀");
            continue;
        }
        EXPECT_EQ(chat->shownLines(), (QStringList{"wang：第一", "wang：第三"}));
        for (const auto& m : client().getLatestMessages(1, "wang", 10).value_or(QXMessageList{}))
            EXPECT_NE(m->messageId, pressed);
    }
}

// A peer text of any length the store takes: its bubble shows the first 5000 units and "…"
// (never half of a surrogate pair), the user's own longest text whole; "复制" copies the
// whole message.
TEST_F(ChatReceiving, LongTextsShowTheirStartAndCopyWhole) {
    server.AddUser("wang", "王", "");
    Connect(0);
    const QString emoji = QString::fromUtf8("😀");
    struct Case {
        QString text;
        QString shown;
    } cases[] = {
        {QString(5000, QChar(0x8DEF)), QString(5000, QChar(0x8DEF))},
        {QString(5001, 'a'), QString(5000, 'a') + QChar(0x2026)},
        {QString(4999, 'a') + emoji, QString(4999, 'a') + QChar(0x2026)},
        {QString(1'000'000, QChar(0x8DEF)), QString(5000, QChar(0x8DEF)) + QChar(0x2026)},
    };
    auto chat = Open("wang", 1);
    auto* source = chat->conversionDataSource();
    int64_t id = 500;
    for (const Case& c : cases) {
        auto m = Listed(++id, Text(c.text.toStdString()), 2);
        Post(m);
        ASSERT_EQ(source->chatDataRepository.back()->messageId, id);
        auto* row = dynamic_cast<QXTextMessageCell*>(source->chatCellRepository.back().data());
        ASSERT_TRUE(row);
        EXPECT_EQ(row->msgContentLabel->text(), c.shown) << c.text.size();
        // As the row's long press posts it (a tall bubble's centre lies off the screen).
        platform::NotificationCenter::defaultCenter().post(
            "KNotificationConversationMessageContentLongPressed",
            QVariant::fromValue(QPointer<QXMessageCell>(row)));
        driver->settle();
        ASSERT_TRUE(driver->tapMenuItem("复制"));
        driver->settle();
        EXPECT_EQ(platform::testing::Driver::clipboardText(), c.text) << c.text.size();
    }
}

// Links and numbers: a link without a scheme opens with "http://", e-mail addresses as
// mailto, http, https and mailto as they are; other schemes are refused; a "TEL:" link and a
// number offer the call with "取消" and "呼叫": "呼叫" opens the "tel://" address, "取消"
// forgets it.
TEST_F(ChatReceiving, LinksAndNumbers) {
    auto recorder = std::make_shared<SendRecorder>();
    QXIMRecorder::install(recorder);
    auto chat = Open("wang", 1);
    platform::Application::reset();
    struct Case {
        uint64_t type;
        const char* text;
        const char* opened; // "" none
        const char* sheet;  // "" none
    } cases[] = {
        {32, "www.example.com", "http://www.example.com", ""},
        {32, "https://kuvo.example/a?b=1", "https://kuvo.example/a?b=1", ""},
        {32, "http://例子.cn/路", "http://例子.cn/路", ""},
        {32, "mailto:a@b.cn", "mailto:a@b.cn", ""},
        {32, "a@b.cn", "mailto:a@b.cn", ""},
        {32, "example.com:8080/x", "http://example.com:8080/x", ""},
        {32, "file:///etc/passwd", "", ""},
        {32, "javascript:alert(1)", "", ""},
        {32, "weixin://dl/chat", "", ""},
        {32, "TEL:13800138000", "", "电话号码: 13800138000"},
        {2048, "13800138000", "", "电话号码: 13800138000"},
        {2048, "tel://010-12345678", "", "电话号码: 010-12345678"},
        {64, "www.example.com", "", ""},
    };
    for (const Case& c : cases) {
        platform::Application::reset();
        chat->messageCellOnGestureEvent(nullptr, nullptr, 2, nullptr,
                                        QVariant::fromValue(QXAttributedLabelClickedTextInfo{
                                            c.type, QString::fromUtf8(c.text)}));
        driver->settle();
        const QList<QUrl> opened = platform::Application::openedURLs();
        EXPECT_EQ(opened.isEmpty() ? QUrl() : opened.first(),
                  *c.opened ? QUrl(QString::fromUtf8(c.opened)) : QUrl())
            << c.text;
        EXPECT_EQ(driver->isAlertShown() ? driver->alertTitle() : QString(),
                  QString::fromUtf8(c.sheet))
            << c.text;
        if (driver->isAlertShown()) {
            EXPECT_EQ(driver->alertButtons(), (QStringList{"呼叫", "取消"}));
            ASSERT_TRUE(driver->answerAlert("取消"));
        }
        EXPECT_TRUE(platform::Application::openedURLs().size() == opened.size()) << c.text;
        EXPECT_TRUE(chat->currentPhoneNumber().isEmpty());
    }
    // Clicked types other than 2, and other extras, do nothing.
    chat->messageCellOnGestureEvent(
        nullptr, nullptr, 1, nullptr,
        QVariant::fromValue(QXAttributedLabelClickedTextInfo{32, "www.a.cn"}));
    chat->messageCellOnGestureEvent(nullptr, nullptr, 2, nullptr, QVariant("www.a.cn"));
    EXPECT_TRUE(platform::Application::openedURLs().isEmpty());

    // A tap on the number in a received row; "呼叫" opens the call address.
    chat->conversionDataSource()->addMessage(Listed(77, Text("电话 13800138000 随时打"), 2));
    chat->reloadMessages();
    driver->settle();
    auto* row = static_cast<QXTextMessageCell*>(
        chat->conversionDataSource()->chatCellRepository.back().data());
    auto* label = row->msgContentLabel;
    const QRectF r = label->textRect();
    QPointF onNumber;
    for (qreal x = 1; x < r.width() && onNumber.isNull(); x += 2)
        if (label->textRangeAtPoint(r.topLeft() + QPointF(x, 8)).length > 0)
            onNumber = r.topLeft() + QPointF(x + 4, 8);
    ASSERT_FALSE(onNumber.isNull());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      label->mapTo(window.get(), onNumber.toPoint()));
    driver->settle();
    ASSERT_TRUE(driver->isAlertShown());
    EXPECT_EQ(driver->alertTitle(), "电话号码: 13800138000");
    EXPECT_EQ(chat->currentPhoneNumber(), "tel://13800138000");
    EXPECT_TRUE(Grab("chat_call_sheet.png"));
    ASSERT_TRUE(driver->answerAlert("呼叫"));
    EXPECT_EQ(platform::Application::openedURLs(), QList<QUrl>{QUrl("tel://13800138000")});
    EXPECT_TRUE(chat->currentPhoneNumber().isEmpty());
    platform::Application::reset();
}

// A portrait tap calls the kit's block with the screen the user sees and the tapped user;
// without a block nothing happens; a cached screen below or a popped one does not answer.
TEST_F(ChatReceiving, PortraitTapsReachTheShownScreenOnly) {
    auto recorder = std::make_shared<SendRecorder>();
    QXIMRecorder::install(recorder);
    auto popped = Open("zhao", 1);
    nav->pop(false);
    driver->settle();
    auto below = Open("li", 1);
    auto chat = Open("wang", 1);
    std::vector<std::pair<platform::ViewController*, std::string>> calls;
    auto user = std::make_shared<QXUserInfo>("wang", "王", "");
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post("KNotificationChatOnClickUserPortrait", QVariant::fromValue(user));
    driver->settle();
    EXPECT_TRUE(calls.empty());
    QXKitDataCenter::shareData().setUserPortraitclickBlock(
        [&](platform::ViewController* screen, std::shared_ptr<QXUserInfo> who) {
            calls.emplace_back(screen, who ? who->userId : "");
        });
    center.post("KNotificationChatOnClickUserPortrait", QVariant::fromValue(user));
    driver->settle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, chat.get());
    EXPECT_EQ(calls[0].second, "wang");
    nav->pop(false); // "li" shows again
    driver->settle();
    center.post("KNotificationChatOnClickUserPortrait", QVariant::fromValue(user));
    driver->settle();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].first, below.get());
    QXKitDataCenter::shareData().setUserPortraitclickBlock({});
}

// A group chat shows the senders' nicknames over their bubbles.
TEST_F(ChatReceiving, AGroupChatWithNicknames) {
    server.AddUser("wang", "王", "");
    Connect(0);
    names = {{"wang", "顺路小王"}, {"li", "李师傅"}};
    client().insertMessage(3, "g1", "wang", Text("明早七点出发"));
    client().insertMessage(3, "g1", "li", Text("好的，我在 www.kuvo.cn 上看到了 😀"));
    client().insertMessage(3, "g1", "me", Text("收到"));
    auto chat = Open("g1", 3);
    ASSERT_TRUE(driver->waitFor(
        [&] {
            auto& cells = chat->conversionDataSource()->chatCellRepository;
            return cells.size() == 3 && cells[1]->nicknameLabel->text() == "李师傅";
        },
        15000));
    EXPECT_TRUE(chat->conversionDataSource()->chatCellRepository[0]->nicknameLabel->isVisibleTo(
        chat->conversionDataSource()->chatCellRepository[0]));
    EXPECT_TRUE(Grab("chat_group_nicknames.png"));
}

// "清空聊天记录" in the settings deletes the conversation's stored messages and empties the
// chat that shows it; a chat of another conversation keeps its rows.
TEST_F(ChatReceiving, ClearingFromTheSettingsEmptiesThatConversationOnly) {
    server.AddUser("wang", "王", "");
    Connect(0);
    for (const char* t : {"一", "二"}) {
        client().insertMessage(1, "wang", "wang", Text(t));
        client().insertMessage(1, "li", "li", Text(t));
    }
    auto other = Open("li", 1);
    auto chat = Open("wang", 1);
    ASSERT_TRUE(driver->tap(chat->navigationItem().rightItem()));
    driver->settle();
    // The right button pushes the settings of this very conversation.
    auto* settings = dynamic_cast<QXChatSettingViewController*>(
        chat->navigationController()->topViewController());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->targetId(), "wang");
    EXPECT_EQ(settings->conversationType(), 1);
    ASSERT_TRUE(driver->tap("清空聊天记录"));
    ASSERT_TRUE(driver->isAlertShown());
    EXPECT_EQ(driver->alertTitle(), "清空聊天记录");
    ASSERT_TRUE(driver->answerAlert("确定"));
    driver->settle();
    EXPECT_TRUE(chat->shownLines().isEmpty());
    EXPECT_EQ(client().getLatestMessages(1, "wang", 10).value_or(QXMessageList{}).size(), 0u);
    EXPECT_EQ(other->shownLines(), (QStringList{"li：一", "li：二"}));
    EXPECT_EQ(client().getLatestMessages(1, "li", 10).value_or(QXMessageList{}).size(), 2u);
}
