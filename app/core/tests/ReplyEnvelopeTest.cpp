#include "ReplyEnvelope.h"

#include "Log.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using kuvo::Pager;
using kuvo::ReplyEnvelope;

namespace {
ReplyEnvelope parse(const char* json) {
    return ReplyEnvelope(QJsonDocument::fromJson(json).toVariant());
}
} // namespace

TEST(ReplyEnvelope, ResultCodes) {
    struct Case {
        const char* json;
        int code;
    } cases[] = {
        {R"({"result_code":200})", 200},
        {R"({"result_code":"410"})", 410},
        {R"({"result_code":"500 error"})", 500},
        {R"({"result_code":"x"})", 0},
        {R"({"result_code":200.7})", 200},
        {R"({"result_code":null})", 0},
        {R"({})", 0},
        {R"([{"result_code":200}])", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.json).resultCode(), c.code) << c.json;
    EXPECT_TRUE(parse(R"({"result_code":"200"})").isSuccess());
    EXPECT_TRUE(parse(R"({"result_code":410})").isLoginExpired());
}

TEST(ReplyEnvelope, MessagesAndInfo) {
    const ReplyEnvelope failed =
        parse(R"({"result_code":1,"error_msg":"密码错误","errors":"bad"})");
    EXPECT_EQ(failed.message(), "密码错误");
    EXPECT_EQ(failed.message("errors"), "bad");
    EXPECT_TRUE(parse(R"({"result_code":1})").message().isEmpty());

    EXPECT_TRUE(parse(R"({"info":[1,2]})").hasInfoList());
    EXPECT_EQ(parse(R"({"info":[1,2]})").infoList().size(), 2);
    EXPECT_EQ(parse(R"({"info":{"a":1}})").infoMap().value("a"), QVariant(1));
    for (const char* json : {R"({"info":"text"})", R"({"info":3})", R"({"info":null})", R"({})"}) {
        EXPECT_FALSE(parse(json).info().isValid()) << json;
        EXPECT_FALSE(parse(json).hasInfoList()) << json;
    }
}

TEST(ReplyEnvelope, FailureLogLine) {
    QStringList lines;
    platform::Log::setSink([&](const QString& line) { lines << line; });
    ReplyEnvelope::logFailure(platform::HttpError{"Could not connect", 0, {}});
    platform::Log::setSink(nullptr);
    EXPECT_EQ(lines, QStringList{"Error: Could not connect"});
}

TEST(Pager, PagesAndFooter) {
    Pager pager;
    EXPECT_EQ(pager.parameters({{"type", "owner"}}),
              (QVariantMap{{"type", "owner"}, {"page", "0"}, {"per_page", "10"}}));
    pager.loadMore();
    pager.loadMore();
    EXPECT_EQ(pager.parameters().value("page"), QVariant("2"));
    pager.stepBack();
    EXPECT_EQ(pager.page(), 1);
    pager.refresh();
    EXPECT_EQ(pager.parameters().value("page"), QVariant("0"));
    pager.stepBack();
    EXPECT_EQ(pager.page(), 0);

    for (int count : {10, 20, 100})
        EXPECT_TRUE(Pager::keepsFooter(count)) << count;
    for (int count : {0, 7, 11, 19})
        EXPECT_FALSE(Pager::keepsFooter(count)) << count;
}
