/*
 * Checks how a decoded JSON reply is read for its code, messages and info, and how a pager picks
 * page numbers while several requests are out. Replies are built from JSON literals, so their
 * values have the types that Qt's parser gives them. In the pager tests a ticket goes through ask,
 * fits, laid and settled in that order; one that is refused or no longer fits skips laid but is
 * still settled.
 */
#include "ReplyEnvelope.h"

#include "Log.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using kuvo::Pager;
using kuvo::ReplyEnvelope;

namespace {
// Text that does not parse gives a null document and so an invalid QVariant, with no error here. A
// slip in a literal shows up only in the values read afterwards.
ReplyEnvelope parse(const char* json) {
    return ReplyEnvelope(QJsonDocument::fromJson(json).toVariant());
}
} // namespace

// Text counts by its leading digits, so "500 error" gives 500 and "x" gives 0; a number loses its
// fraction, so 200.7 gives 200. Null, a missing key and a top-level array give 0 as well, so 0 can
// stand for no code at all.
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
    // Both questions go by the converted code, so the text "200" is as much a success as the
    // number.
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
    // Only a list or a map counts as info. Text, a number, null and a missing key all end as an
    // invalid QVariant, so callers need one check for the four.
    for (const char* json : {R"({"info":"text"})", R"({"info":3})", R"({"info":null})", R"({})"}) {
        EXPECT_FALSE(parse(json).info().isValid()) << json;
        EXPECT_FALSE(parse(json).hasInfoList()) << json;
    }
}

TEST(ReplyEnvelope, FailureLogLine) {
    QStringList lines;
    // The sink holds the local list by reference. It has to be removed before the test returns, or
    // a later log line would write into a list that is gone.
    platform::Log::setSink([&](const QString& line) { lines << line; });
    ReplyEnvelope::logFailure(platform::HttpError{"Could not connect", 0, {}});
    platform::Log::setSink(nullptr);
    EXPECT_EQ(lines, QStringList{"Error: Could not connect"});
}

TEST(Pager, PagesAndFooter) {
    Pager pager;
    const Pager::Ticket first = pager.ask(false);
    // The pager's own page and per_page are added to the caller's parameters, as texts rather than
    // numbers.
    EXPECT_EQ(Pager::parameters(first, {{"type", "owner"}}),
              (QVariantMap{{"type", "owner"}, {"page", "0"}, {"per_page", "10"}}));
    EXPECT_TRUE(pager.isRefreshing());
    ASSERT_TRUE(pager.fits(first));
    pager.laid(first);
    pager.settled(first);
    EXPECT_FALSE(pager.isRefreshing());
    for (int page = 1; page <= 2; ++page) {
        const Pager::Ticket more = pager.ask(true);
        EXPECT_EQ(Pager::parameters(more).value("page"), QVariant(QString::number(page)));
        EXPECT_FALSE(pager.isRefreshing());
        ASSERT_TRUE(pager.fits(more));
        pager.laid(more);
        pager.settled(more);
    }
    EXPECT_EQ(pager.page(), 2);
    // A further page that did not come is asked for again; so is the next one after a
    // refresh that did not come.
    pager.settled(pager.ask(true));
    const Pager::Ticket failedRefresh = pager.ask(false);
    pager.settled(failedRefresh);
    // Neither ticket was laid, so the page stays 2 and the next request is for 2 + 1 = 3 again. If
    // asking alone moved the page on, the rows of page 3 would be skipped.
    EXPECT_EQ(pager.page(), 2);
    EXPECT_EQ(pager.ask(true).page, 3);

    // A positive multiple of the page size 10 means the last page was full and more may follow; 7
    // or 19 ends in a short page. 0 is a multiple of 10 too but must give false.
    for (int count : {10, 20, 100})
        EXPECT_TRUE(Pager::keepsFooter(count)) << count;
    for (int count : {0, 7, 11, 19})
        EXPECT_FALSE(Pager::keepsFooter(count)) << count;
}

// Requests and replies that cross, as a script: "r" sends a refresh, "m" a further page
// (numbered from 0 in the order they leave), "<n" is the answer to request n and "<n!" a
// refusal or failure. A reply is laid only while it fits the rows shown; the page the next
// further page asks for follows what was laid.
TEST(Pager, RepliesThatCrossAreLaidOnlyWhileTheyFit) {
    struct Case {
        const char* name;
        const char* script;
        const char* laid; // the requests laid, in order
        int next;         // the page the next further page asks for
    } cases[] = {
        {"in order", "r <0 m <1 m <2", "012", 3},
        {"one page asked and answered twice", "r <0 m m <1 <2", "01", 2},
        {"a refresh overtakes a further page", "r <0 m r <2 <1", "02", 1},
        {"a further page comes before the refresh", "r <0 m r <1 <2", "012", 1},
        {"an older refresh comes last", "r r r <2 <0 <1", "2", 1},
        {"a further page sent before the first rows", "m r <1 <0", "1", 1},
        {"a refresh fails after rows were shown", "r <0 m <1 r <2!", "01", 2},
        {"a refresh fails while a further page is out", "r <0 m r <2! <1", "01", 2},
        {"a further page fails, the refresh lands", "r <0 m r <1! <2", "02", 1},
        {"a newer refresh fails, the older one lands", "r <0 r r <2! <1", "01", 1},
    };
    // Take "r <0 m m <1 <2": both further pages are asked for as page 1, because only page 0 is
    // laid by then. Answer 1 is laid, after which ticket 2 no longer fits, so the rows laid are
    // "01" and the next page is 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pager pager;
        std::vector<Pager::Ticket> tickets;
        QString laid;
        for (const QString& step : QString::fromLatin1(c.script).split(' ')) {
            if (step == "r" || step == "m") {
                tickets.push_back(pager.ask(step == "m"));
                continue;
            }
            // One digit is read, so a script can number its requests from 0 to 9 only; a trailing
            // "!" is not part of the number.
            const int index = step.mid(1, 1).toInt();
            const Pager::Ticket& ticket = tickets.at(size_t(index));
            if (!step.endsWith('!') && pager.fits(ticket)) {
                pager.laid(ticket);
                laid += QString::number(index);
            }
            // Settled is called for laid, unfit and failed answers alike. A refresh that was
            // overtaken must also be settled, or the pager could still report refreshing at the
            // end.
            pager.settled(ticket);
        }
        EXPECT_EQ(laid, QString::fromLatin1(c.laid));
        EXPECT_EQ(pager.ask(true).page, c.next);
        EXPECT_FALSE(pager.isRefreshing());
    }
}
