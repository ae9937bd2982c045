// Our rules for links and phone numbers, as a table of cases, and the time they take on
// long words and digit runs (linear: a long input is looked at once).
#include "DataDetector.h"

#include "TextLayout.h"

#include <QStringList>
#include <gtest/gtest.h>

using platform::DataDetector;

namespace {
// "L:<url>@<location>" for a link, "P:<number>@<location>" for a phone number.
QStringList Found(const QString& text) {
    QStringList out;
    for (const auto& d : DataDetector::detect(text))
        out << (d.type == DataDetector::kLink
                    ? QStringLiteral("L:%1@%2").arg(d.url).arg(d.location)
                    : QStringLiteral("P:%1@%2").arg(d.phoneNumber).arg(d.location));
    return out;
}
} // namespace

TEST(DataDetector, TheRulesAsATable) {
    struct Case {
        const char* text;
        QStringList found;
    } cases[] = {
        // links with a scheme, as written; trailing punctuation left out
        {"看 https://kuvo.cn/a?b=1。", {"L:https://kuvo.cn/a?b=1@2"}},
        {"go http://example.com.", {"L:http://example.com@3"}},
        {"file:///etc/passwd", {"L:file:///etc/passwd@0"}},
        {"TEL:13800138000", {"L:TEL:13800138000@0"}},
        {"mailto:a@b.cn", {"L:mailto:a@b.cn@0"}},
        // "www." forms and bare domains with a known top-level domain get "http://"
        {"www.example.com", {"L:http://www.example.com@0"}},
        {"去kuvo.cn看看", {"L:http://kuvo.cn@1"}},
        {"example.qqq", {}},
        {"a.b", {}},
        {"v1.2.3", {}},
        // e-mail addresses as mailto
        {"写信 wang.li@kuvo.cn 吧", {"L:mailto:wang.li@kuvo.cn@3"}},
        {"@kuvo.cn", {}},
        // mobiles, landlines, +86 forms, 400 and 800 numbers
        {"13800138000", {"P:13800138000@0"}},
        {"电话13800138000", {"P:13800138000@2"}},
        {"138 0013 8000", {"P:138 0013 8000@0"}},
        {"138-0013-8000", {"P:138-0013-8000@0"}},
        {"12800138000", {}},
        {"1380013800", {}},
        {"010-12345678", {"P:010-12345678@0"}},
        {"0755 1234567", {"P:0755 1234567@0"}},
        {"+86 138 0013 8000", {"P:+86 138 0013 8000@0"}},
        {"+86-10-12345678", {"P:+86-10-12345678@0"}},
        {"+1 415 555 0100", {}},
        {"400-123-4567", {"P:400-123-4567@0"}},
        {"8008108888", {"P:8008108888@0"}},
        {"4001234", {}},
        // word boundaries: glued to Latin letters is none
        {"abc13800138000", {}},
        {"13800138000abc", {}},
        {"тел13800138000", {}},
        {"2026 13800138000", {"P:13800138000@5"}},
        // both kinds in text order; a number inside a link is the link's
        {"13800138000 或 www.kuvo.cn", {"P:13800138000@0", "L:http://www.kuvo.cn@14"}},
        {"http://kuvo.cn/13800138000", {"L:http://kuvo.cn/13800138000@0"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Found(QString::fromUtf8(c.text)), c.found) << c.text;
    EXPECT_TRUE(DataDetector::detect("13800138000 kuvo.cn", DataDetector::kLink).size() == 1);
    EXPECT_TRUE(DataDetector::detect("13800138000 kuvo.cn", DataDetector::kPhoneNumber).size() ==
                1);
}

// Long words, long digit runs and many candidates: each character is looked at a bounded
// number of times (a quadratic scan over 200,000 characters would not finish in the test's
// time limit).
TEST(DataDetector, LongInputsAreLookedAtOnce) {
    const QString letters(200000, QLatin1Char('a'));
    EXPECT_TRUE(DataDetector::detect(letters).isEmpty());
    const QString digits(200000, QLatin1Char('7'));
    EXPECT_TRUE(DataDetector::detect(digits).isEmpty());
    QString dots;
    for (int i = 0; i < 50000; ++i)
        dots += QStringLiteral("a.b");
    EXPECT_TRUE(DataDetector::detect(dots).isEmpty());
    QString grouped;
    for (int i = 0; i < 50000; ++i)
        grouped += QStringLiteral("12 ");
    EXPECT_TRUE(DataDetector::detect(grouped).isEmpty());
    QString many;
    for (int i = 0; i < 5000; ++i)
        many += QStringLiteral("打13800138000，");
    EXPECT_EQ(DataDetector::detect(many).size(), 5000);
}

// Hit-testing a wrapped text: each line's characters under points on it; above the first
// line, between the text's end and the right edge, or below the last line, none.
TEST(WrappedText, TheCharacterUnderAPoint) {
    QFont font("Noto Sans CJK SC");
    font.setPixelSize(16);
    const QString text = QStringLiteral("hello world again");
    platform::WrappedText wrapped(text, font, 60);
    ASSERT_GE(wrapped.lineCount(), 2);
    const QSizeF size = wrapped.size();
    EXPECT_LE(size.width(), 60);
    const qreal lineHeight = size.height() / wrapped.lineCount();
    EXPECT_EQ(wrapped.characterIndexAt({1, lineHeight / 2}, size.height()), 0);
    const int second = wrapped.characterIndexAt({1, lineHeight * 1.5}, size.height());
    EXPECT_GT(second, 4);
    EXPECT_TRUE(text.mid(second).startsWith("world") || text.mid(second).startsWith("again"));
    EXPECT_EQ(wrapped.characterIndexAt({1, -3}, size.height()), -1);
    EXPECT_EQ(wrapped.characterIndexAt({59.5, lineHeight / 2}, size.height(), 0) >= 0,
              wrapped.characterIndexAt({59.5, lineHeight / 2}, size.height()) >= 0);
    EXPECT_EQ(wrapped.characterIndexAt({1, size.height() + lineHeight}, size.height()), -1);
    // Only the first line counts when asked for one.
    EXPECT_EQ(wrapped.characterIndexAt({1, lineHeight * 1.5}, size.height(), 1), -1);
    // Emoji runs: U+2600 and U+261D and surrogate pairs go to the colour font.
    const auto runs = platform::emojiRuns(QString::fromUtf8("a\u2600b\u261D\U0001F600c"));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].start, 1);
    EXPECT_EQ(runs[0].length, 1);
    EXPECT_EQ(runs[1].start, 3);
    EXPECT_EQ(runs[1].length, 3);
    EXPECT_EQ(runs[1].format.fontFamilies().toStringList(), QStringList{"Noto Color Emoji"});
}
