#include "Pinyin.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

struct PinyinCase {
    const char* name;
    const char* pinyin;
};

// Names as the contact picker groups them: each Chinese character by its own reading, ü as v
// whatever its tone, no marks, upper case; everything else kept (and upper-cased).
TEST(Pinyin, SpellsNamesAsTheContactListGroupsThem) {
    const PinyinCase cases[] = {
        {"绿", "LV"},
        {"女", "NV"},
        {"吕", "LV"},
        {"苹果", "PINGGUO"},
        {"香蕉", "XIANGJIAO"},
        {"Tom", "TOM"},
        {"1号", "1HAO"},
        {"", ""},
        {"顺路小王", "SHUNLUXIAOWANG"},
        {"拼车阿May", "PINCHEAMAY"},
        {"😀王", "😀WANG"},
        {"Ünal", "ÜNAL"},
        {"a b", "A B"},
    };
    for (const PinyinCase& c : cases)
        EXPECT_EQ(platform::pinyinOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.pinyin))
            << c.name;
}

// The one converter serves several threads at once.
TEST(Pinyin, ConvertsFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (platform::pinyinOf(QStringLiteral("绿香蕉")) != QStringLiteral("LVXIANGJIAO"))
                    ++wrong;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
