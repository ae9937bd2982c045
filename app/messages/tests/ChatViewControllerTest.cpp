#include "ChatViewController.h"

#include "QXIMRecorder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

class ChatViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override { QXIMRecorder::install(standIn); }
    void TearDown() override { QXIMRecorder::install(nullptr); }
    // googletest builds a new fixture for each test, so each starts with an empty recorder, ready
    // before SetUp installs it.
    std::shared_ptr<QXIMRecorder> standIn = std::make_shared<QXIMRecorder>();
};

} // namespace

TEST_F(ChatViewControllerTest, AGivenTextGoesOutMarkedAndTheScreenIsReadyForThePartner) {
    auto chat = ChatViewController::sendMessageWithTargetId(
        "u42", "小王", QString("[系统自动]我希望搭乘您的行程"), "r7", nullptr);
    // Fatal on failure, because front() on an empty list is undefined.
    ASSERT_EQ(standIn->sentTexts().size(), 1u);
    const auto sent = standIn->sentTexts().front();
    EXPECT_EQ(sent.conversationType, 1);
    EXPECT_EQ(sent.targetId, "u42");
    EXPECT_EQ(sent.content, "[系统自动]我希望搭乘您的行程");
    // Compact, and the marker names the recipient.
    EXPECT_EQ(sent.extra.find(' '), std::string::npos);
    // Malformed JSON would give an empty object here, so the marker checks below would fail rather
    // than crash.
    QJsonObject marker = QJsonDocument::fromJson(QByteArray::fromStdString(sent.extra)).object();
    EXPECT_EQ(marker.value("mmg_type").toString(), "route");
    EXPECT_EQ(marker.value("mmg_content").toObject().value("route_id").toString(), "r7");
    EXPECT_EQ(marker.value("mmg_content").toObject().value("target_id").toString(), "u42");

    EXPECT_EQ(chat->conversationType(), 1);
    EXPECT_EQ(chat->currentTarget(), "u42");
    EXPECT_EQ(chat->currentTargetName(), "小王");
    // Must come before view(), which loads the view.
    EXPECT_FALSE(chat->isViewLoaded());
    chat->view();
    auto* title = qobject_cast<QLabel*>(chat->navigationItem().titleView());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "小王");
    EXPECT_EQ(chat->title(), "小王");
}

TEST_F(ChatViewControllerTest, WithoutATextNothingIsSentButAnEmptyTextIsSent) {
    ChatViewController::sendMessageWithTargetId("u42", "小王", std::nullopt, "r7", nullptr);
    EXPECT_TRUE(standIn->sentTexts().empty());
    // A null QString still fills the optional; only std::nullopt means no text. The count of 1
    // therefore comes from this call alone.
    ChatViewController::sendMessageWithTargetId("u42", "小王", QString(), "r7", nullptr);
    EXPECT_EQ(standIn->sentTexts().size(), 1u);
}

TEST(QXChatViewControllerDefaults, PrivateConversationWithEverySwitchOn) {
    QXChatViewController chat;
    EXPECT_EQ(chat.conversationType(), 1);
    EXPECT_TRUE(chat.enableSettings && chat.enableVoIP && chat.enableUnreadBadge && chat.enablePOI);
}
