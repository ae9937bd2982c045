// The message row base: layout for either direction, the time band's width, the portrait's
// placeholder and style, the sender lookup, the notifications of its gestures and the
// send-status reaction.
#include "Driver.h"
#include "HostileTexts.h"
#include "KitScreenSupport.h"
#include "NavigationController.h"
#include "Paths.h"
#include "QXBasicViewController.h"
#include "QXChatViewController.h"
#include "QXKitDataCenter.h"
#include "QXKitMessages.h"
#include "QXMediaMessages.h"
#include "QXMessageCell.h"
#include "QXRichContentMessageCell.h"
#include "QXTextMessageCell.h"
#include "Timing.h"
#include "Window.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A row with a 100 x 40 bubble, laid out by the shared geometry.
struct Row : QXMessageCell {
    using QXMessageCell::QXMessageCell;
    int taps = 0;
    void configWithMessage(const std::shared_ptr<QXMessage>& m) override {
        QXMessageCell::configWithMessage(m);
        const int x = isowner ? portraitImageView->x() - 10 - 100 : 65;
        bubbleBg->setGeometry(x, 10, 100, 40);
        placeStatusViews(x, 40);
        messageContentView->setGeometry(0, kTimeBand, 390, 60);
        resize(390, 95);
    }
    void cellReceiveNotification(const platform::Notification& n) override {
        if (messageItem && notifiedMessageId(n) == messageItem->messageId)
            showSendStatus(n.userInfo.value("NotificationType").toString());
    }
    void onTapGestureEvent(platform::GestureRecognizer*) override { ++taps; }
};

struct Chat : QXChatViewController {
    QList<QVariant> resent;
    void resendMessage(const platform::Notification& n) override {
        resent << n.userInfo.value("message");
    }
};

std::shared_ptr<QXMessage> Message(int direction, std::shared_ptr<QXMessageContent> content,
                                   uint64_t type = 1, int64_t id = 7) {
    auto m = std::make_shared<QXMessage>();
    m->messageId = id;
    m->conversationType = type;
    m->targetId = "wang";
    m->messageDirection = direction;
    m->senderUserId = direction == 1 ? "me" : "wang";
    m->sentStatus = direction == 1 ? 10 : 40;
    m->sentTime = platform::Clock::now().toMSecsSinceEpoch();
    m->content = std::move(content);
    return m;
}

struct Provider : QXIMUserInfoFetcherDelegagte {
    std::vector<std::function<void(std::shared_ptr<QXUserInfo>)>> held;
    void getUserInfoWithUserId(const QString&,
                               std::function<void(std::shared_ptr<QXUserInfo>)> done) override {
        held.push_back(std::move(done));
    }
};

class MessageCells : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Paths::setResourcePath(QCoreApplication::applicationDirPath());
        platform::Timers::setManual(true);
        window = std::make_unique<platform::Window>();
        host = std::make_shared<platform::ViewController>();
        window->setRootViewController(host);
        window->makeKeyAndVisible();
        driver = std::make_unique<platform::testing::Driver>(window.get());
        QXKitDataCenter::setUserInfoProvider(provider);
    }
    void TearDown() override {
        QXKitDataCenter::setUserInfoProvider(nullptr);
        driver.reset();
        window.reset();
        platform::Timers::advance(60 * 60 * 1000);
        platform::Timers::setManual(false);
    }
    Row* Show(const std::shared_ptr<QXMessage>& m) {
        auto* row = new Row(QStringLiteral("com.qexon.imkit.conversation.cell"),
                            m->messageDirection == 1, host->view());
        row->configWithMessage(m);
        row->move(0, 100);
        row->show();
        driver->settle();
        return row;
    }
    // Records the notifications the rows post.
    QStringList Watch() {
        for (const char* name :
             {"KNotificaitonDidPreviewPiecture", "KNotificationChatOnClickUserPortrait",
              "KNotificationConversationMessageContentLongPressed"})
            tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this, name](const platform::Notification& n) {
                    posted << QStringLiteral("%1:%2").arg(name).arg(n.object.isValid());
                }));
        return {};
    }
    std::shared_ptr<Provider> provider = std::make_shared<Provider>();
    std::unique_ptr<platform::Window> window;
    std::shared_ptr<platform::ViewController> host;
    std::unique_ptr<platform::testing::Driver> driver;
    std::vector<platform::ObservationToken> tokens;
    QStringList posted;
};

} // namespace

TEST(MessageCellRules, TimeLabelWidthAndTheNotifiedId) {
    EXPECT_EQ(QXMessageCell::timeLabelWidth("123456789"), 80);
    EXPECT_EQ(QXMessageCell::timeLabelWidth("1234567890"), 120);
    EXPECT_EQ(QXMessageCell::timeLabelWidth("08:05"), 80);
    EXPECT_EQ(QXMessageCell::timeLabelWidth("2026-01-02 08:05"), 120);
    platform::Notification n;
    n.userInfo["MessageID"] = qlonglong(12);
    EXPECT_EQ(QXMessageCell::notifiedMessageId(n), 12);
    n.userInfo["MessageID"] = "12x";
    EXPECT_EQ(QXMessageCell::notifiedMessageId(n), std::nullopt);
    n.userInfo.clear();
    EXPECT_EQ(QXMessageCell::notifiedMessageId(n), std::nullopt);
}

// Either direction: portrait 10 points from its edge, the bubble of its side stretched at
// its centre, the time band centred; the status views beside a sent bubble only.
TEST_F(MessageCells, LayoutForEitherDirection) {
    Row* sent = Show(Message(1, QXTextMessage::messageWithContent("hi")));
    EXPECT_EQ(sent->portraitImageView->geometry(), QRect(335, 10, 45, 45));
    EXPECT_EQ(sent->bubbleBg->geometry().right() + 1, 325);
    EXPECT_EQ(sent->bubbleBg->capInsets().left() * 2, sent->bubbleBg->pixmap().width());
    EXPECT_EQ(sent->msgtimeLabel->geometry(), QRect(155, 10, 80, 20));
    EXPECT_EQ(sent->msgStatusView->geometry(), QRect(sent->bubbleBg->x() - 30, 17, 25, 25));
    EXPECT_FALSE(sent->msgStatusView->isVisible()); // sending: the spinner, not the mark
    EXPECT_EQ(sent->msgProgressView->geometry(), sent->msgStatusView->geometry());
    EXPECT_EQ(sent->portraitImageView->cornerRadius(), 10);
    Row* received = Show(Message(2, QXTextMessage::messageWithContent("hi"), 5));
    EXPECT_EQ(received->portraitImageView->geometry(), QRect(10, 10, 45, 45));
    EXPECT_EQ(received->bubbleBg->x(), 65);
    EXPECT_FALSE(received->msgStatusView->isVisible());
    EXPECT_EQ(received->portraitPlaceholderName(), "portrait_kefu");
    EXPECT_EQ(sent->portraitPlaceholderName(), "default_portrait");
    EXPECT_EQ(received->portraitImageView->pixmap().toImage(),
              kitscreens::kitImage("portrait_kefu").toImage());
    EXPECT_NE(sent->bubbleBg->pixmap().toImage(), received->bubbleBg->pixmap().toImage());
    // The style the data source sets last: 0 and 1 set a radius, others keep 10.
    for (auto [style, radius] : {std::pair{0, 4.0}, {1, 22.5}, {2, 10.0}}) {
        Row* row = Show(Message(2, QXTextMessage::messageWithContent("x")));
        row->setPortraitStyle(style);
        EXPECT_EQ(row->portraitImageView->cornerRadius(), radius) << style;
    }
}

// Rows of one side share their pictures' pixels: a table holding hundreds of rows keeps one
// copy of each bubble, placeholder portrait and failure mark, not one per row.
TEST_F(MessageCells, RowsShareTheirPictures) {
    for (int direction : {1, 2}) {
        Row* first = Show(Message(direction, QXTextMessage::messageWithContent("a"), 1, 1));
        Row* second = Show(Message(direction, QXTextMessage::messageWithContent("b"), 1, 2));
        EXPECT_FALSE(first->bubbleBg->pixmap().isNull()) << direction;
        EXPECT_EQ(first->bubbleBg->pixmap().cacheKey(), second->bubbleBg->pixmap().cacheKey())
            << direction;
        EXPECT_EQ(first->portraitImageView->pixmap().cacheKey(),
                  second->portraitImageView->pixmap().cacheKey())
            << direction;
    }
}

// The sender lookup: the portrait tap before the answer posts no object; the answer names
// the sender; an answer for a row that has gone is dropped.
TEST_F(MessageCells, SenderLookupAndPortraitTap) {
    Watch();
    Row* row = Show(Message(2, QXTextMessage::messageWithContent("hi")));
    ASSERT_EQ(provider->held.size(), 1u);
    ASSERT_TRUE(driver->tap(row->portraitImageView));
    EXPECT_EQ(posted, QStringList{"KNotificationChatOnClickUserPortrait:0"});
    provider->held[0](std::make_shared<QXUserInfo>("wang", std::string("顺路小王"), ""));
    driver->settle();
    EXPECT_EQ(row->nicknameLabel->text(), "顺路小王");
    ASSERT_TRUE(row->userInfo);
    posted.clear();
    ASSERT_TRUE(driver->tap(row->portraitImageView));
    EXPECT_EQ(posted, QStringList{"KNotificationChatOnClickUserPortrait:1"});
    Row* gone = Show(Message(2, QXTextMessage::messageWithContent("hi")));
    ASSERT_EQ(provider->held.size(), 2u);
    delete gone;
    provider->held[1](std::make_shared<QXUserInfo>("wang", std::string("x"), ""));
    driver->settle(); // nothing to apply, nothing breaks
}

// Bubble gestures: a long press posts once, at its start, with the row; a tap on an image
// previews and still runs the hook; a tap on a text only runs the hook.
TEST_F(MessageCells, BubbleTapsAndLongPress) {
    Watch();
    Row* text = Show(Message(2, QXTextMessage::messageWithContent("hi")));
    ASSERT_TRUE(driver->longPress(text->bubbleBg));
    EXPECT_EQ(posted, QStringList{"KNotificationConversationMessageContentLongPressed:1"});
    EXPECT_EQ(text->taps, 0);
    posted.clear();
    ASSERT_TRUE(driver->tap(text->bubbleBg));
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(text->taps, 1);
    auto image = std::make_shared<QXImageMessage>();
    Row* picture = Show(Message(2, image));
    ASSERT_TRUE(driver->tap(picture->bubbleBg));
    EXPECT_EQ(posted, QStringList{"KNotificaitonDidPreviewPiecture:1"});
    EXPECT_EQ(picture->taps, 1);
}

// The send status of the row's own message only; a resend goes straight to its screen.
TEST_F(MessageCells, SendStatusAndResend) {
    Row* row = Show(Message(1, QXTextMessage::messageWithContent("hi"), 1, 7));
    auto post = [&](qlonglong id, const char* type) {
        platform::NotificationCenter::defaultCenter().post(
            "KNotificationConversationCellReceiveNotification", {},
            QVariantMap{{"MessageID", id}, {"NotificationType", type}});
        driver->settle();
    };
    post(7, "CONVERSATION_CELL_STATUS_SEND_BEGIN");
    EXPECT_FALSE(row->msgStatusView->isVisible());
    EXPECT_TRUE(row->msgProgressView->isAnimating());
    post(8, "CONVERSATION_CELL_STATUS_SEND_FAIL"); // another message
    EXPECT_FALSE(row->msgStatusView->isVisible());
    post(7, "CONVERSATION_CELL_STATUS_SEND_PROGRESS");
    EXPECT_TRUE(row->msgProgressView->isAnimating());
    post(7, "CONVERSATION_CELL_STATUS_SEND_FAIL");
    EXPECT_TRUE(row->msgStatusView->isVisible());
    EXPECT_FALSE(row->msgProgressView->isAnimating());
    auto chat = std::make_shared<Chat>();
    row->chatViewController = chat;
    ASSERT_TRUE(driver->tap(row->msgStatusView));
    ASSERT_EQ(chat->resent.size(), 1);
    EXPECT_EQ(chat->resent[0].value<std::shared_ptr<QXMessage>>(), row->messageItem);
    post(7, "CONVERSATION_CELL_STATUS_SEND_FINISH");
    EXPECT_FALSE(row->msgStatusView->isVisible());
    chat.reset();
    row->msgStatus(); // the screen has gone: nothing
}

// The status a row is laid out with: the spinner while sending, the mark only for a failed
// message (a delivered one offers no resend), neither once sent or for a received one.
TEST_F(MessageCells, TheStatusARowIsLaidOutWith) {
    struct Case {
        int direction;
        uint64_t status;
        bool mark;
        bool spinner;
    } cases[] = {{1, 10, false, true},
                 {1, 20, true, false},
                 {1, 30, false, false},
                 {2, 40, false, false},
                 {2, 0, false, false}};
    for (const Case& c : cases) {
        auto m = Message(c.direction, QXTextMessage::messageWithContent("hi"));
        m->sentStatus = c.status;
        Row* row = Show(m);
        EXPECT_EQ(row->msgStatusView->isVisible(), c.mark) << c.status;
        EXPECT_EQ(row->msgProgressView->isVisible(), c.spinner) << c.status;
        EXPECT_EQ(row->msgProgressView->isAnimating(), c.spinner) << c.status;
    }
}

// --- text rows

TEST(TextCellRules, BubbleSizes) {
    EXPECT_EQ(QXTextMessageCell::bubbleSize({0, 0}), QSizeF(50, 35));
    EXPECT_EQ(QXTextMessageCell::bubbleSize({12, 20}).width(), 52);
    EXPECT_EQ(QXTextMessageCell::bubbleSize({5, 20}).width(), 50);
    EXPECT_EQ(QXTextMessageCell::bubbleSize({5, 20}).height(), 35);
    // Spaces are measured as "j": they take visible width.
    EXPECT_EQ(QXTextMessageCell::measure("   "), QXTextMessageCell::measure("jjj"));
    EXPECT_GT(QXTextMessageCell::measure("   ").width(), 0);
}

namespace {
struct Taps : MessageCellDelegate {
    QStringList seen;
    void messageCellOnGestureEvent(QXMessageCell*, platform::GestureRecognizer*, int type, QWidget*,
                                   const QVariant& extra) override {
        const auto info = extra.value<QXAttributedLabelClickedTextInfo>();
        seen << QStringLiteral("%1:%2:%3").arg(type).arg(info.textCheckingType).arg(info.text);
    }
};
} // namespace

// A sent text in white at (14, 4.5) in its bubble, a received one in black at (19, 5); in a
// discussion the nickname is at least 150 wide and the bubble starts at 33; a tap on a
// detected number passes it with clickedType 2, a tap on plain text passes nothing.
TEST_F(MessageCells, TextRows) {
    auto show = [&](int direction, const QString& text, uint64_t type) {
        auto* row = new QXTextMessageCell("com.qexon.imkit.conversation.cell", direction == 1,
                                          host->view());
        row->configWithMessage(
            Message(direction, QXTextMessage::messageWithContent(text.toStdString()), type));
        row->move(0, 100);
        row->show();
        driver->settle();
        return row;
    };
    QXTextMessageCell* sent = show(1, "你好 world", 1);
    EXPECT_EQ(sent->msgContentLabel->x(), 14);
    EXPECT_NEAR(sent->msgContentLabel->y(), 4.5, 0.5);
    EXPECT_EQ(sent->msgContentLabel->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(sent->bubbleBg->geometry().right() + 1, 325);
    EXPECT_GE(sent->height(), 66 - 1);
    delete sent;
    QXTextMessageCell* mine = show(2, "呼叫 13800138000 或看看", 1);
    EXPECT_EQ(mine->msgContentLabel->pos(), QPoint(19, 5));
    EXPECT_EQ(mine->bubbleBg->pos(), QPoint(65, 10));
    const int plainHeight = mine->messageContentView->height();
    delete mine;
    QXTextMessageCell* group = show(2, "呼叫 13800138000 或看看", 2);
    EXPECT_EQ(group->bubbleBg->pos(), QPoint(65, 33));
    EXPECT_GE(group->nicknameLabel->width(), 150);
    EXPECT_EQ(group->messageContentView->height(), plainHeight + 23);
    Taps taps;
    group->actionDelegate = &taps;
    const auto& found = group->msgContentLabel->attributedStrings();
    ASSERT_EQ(found.size(), 1);
    // A point on the number and one on the first characters.
    QPointF onNumber;
    const QRectF r = group->msgContentLabel->textRect();
    for (qreal x = 1; x < r.width(); x += 2)
        if (group->msgContentLabel->textRangeAtPoint(r.topLeft() + QPointF(x, 8)).length > 0) {
            onNumber = r.topLeft() + QPointF(x + 4, 8);
            break;
        }
    ASSERT_FALSE(onNumber.isNull());
    const QPoint global = group->msgContentLabel->mapTo(window.get(), onNumber.toPoint());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, global);
    driver->settle();
    EXPECT_EQ(taps.seen, QStringList{"2:2048:13800138000"});
    const QPoint plain =
        group->msgContentLabel->mapTo(window.get(), (r.topLeft() + QPointF(3, 8)).toPoint());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, plain);
    driver->settle();
    EXPECT_EQ(taps.seen.size(), 1);
}

// What a peer sends that reads as markup (a nickname "<b>粗体</b>", a picture tag naming a local
// file, a picture asked for at 20000 x 20000) is shown as it stands by a chat text row, the
// sender's nickname over it, a grey tip, a card's title and a screen's title: no styling, no
// picture loaded (a compressed drawing among them would inflate to hundreds of megabytes),
// the memory barely moved.
TEST_F(MessageCells, APeersTextsShowAsTheyStandWhateverMarkupTheyHold) {
    const kuvotest::HostileTexts hostile;
    const auto showEach = [&](const QStringList& texts) {
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            auto* row =
                new QXTextMessageCell("com.qexon.imkit.conversation.cell", false, host->view());
            row->configWithMessage(Message(2, QXTextMessage::messageWithContent(text.toStdString()),
                                           2)); // a discussion: the sender's name shows
            row->move(0, 100);
            row->show();
            ASSERT_FALSE(provider->held.empty());
            provider->held.back()(std::make_shared<QXUserInfo>("wang", text.toStdString(), ""));
            driver->settle();
            EXPECT_EQ(row->msgContentLabel->text(), text);
            EXPECT_EQ(row->nicknameLabel->text(), text);
            EXPECT_TRUE(kuvotest::everyLabelShowsLiterally(row, text));
            delete row;

            auto* tip = QXMessageTipLabel::greyTipLabel(host->view());
            tip->setText(text);
            tip->show();
            EXPECT_TRUE(kuvotest::everyLabelShowsLiterally(tip, text));
            delete tip;

            QXBasicViewController titled;
            titled.setNavigationTitle(text, Qt::white);
            EXPECT_TRUE(
                kuvotest::everyLabelShowsLiterally(titled.navigationItem().titleView(), text));

            if (text.size() < 12) { // a card's title held on one line
                auto* card = new QXRichContentMessageCell("r", false, host->view());
                card->configWithMessage(
                    Message(2, QXRichContentMessage::messageWithTitle(text.toStdString(), "摘要",
                                                                      "", std::nullopt)));
                card->show();
                EXPECT_EQ(card->titleLabel->text(), text);
                EXPECT_TRUE(kuvotest::everyLabelShowsLiterally(card->titleLabel, text));
                delete card;
            }
        }
    };
    showEach({QStringLiteral("三里屯 Sanlitun")}); // what any text costs: fonts, first layouts
    kuvotest::PeakMemory peak;
    showEach(hostile.texts());
    const qint64 grown = peak.grown();
    EXPECT_LT(grown, kuvotest::kShowingTextsBound) << grown / (1 << 20) << " MB more";
}
