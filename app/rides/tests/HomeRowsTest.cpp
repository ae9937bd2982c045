/*
 * Checks the texts, cell kinds and heights of the home list, the comparison of app versions, and
 * the lookup that turns a place name into a province id. Most tests walk a table of inputs with
 * their expected results and print the input when one fails. The hometown tests build on each
 * other: first a small table written in place, then romanised names alone, and last whole
 * reverse-geocoding replies sent through the parser and the shipped table.
 */
#include "AppUpdate.h"
#include "HomeRows.h"
#include "HttpPlaceSearch.h"

#include <gtest/gtest.h>

using namespace kuvo::home;

// Distances arrive as text, numbers or nothing at all. Below 50 there is one fixed text, up to 999
// whole metres, and from 1000 kilometres with one decimal, so 1550 reads 1.6. Empty, missing,
// negative and list values fall into the lowest band, and 999999999 gives the text for no position
// instead of a distance.
TEST(HomeRows, Distance) {
    struct Case {
        QVariant dis;
        const char* text;
    } cases[] = {
        {"999999999", "暂无位置"},
        {"49", "小于50米"},
        {"50", "50米"},
        {"999", "999米"},
        {"1000", "1.0公里"},
        {"1550", "1.6公里"},
        {1234, "1.2公里"},
        {"", "小于50米"},
        {QVariant(), "小于50米"},
        {"1200.9", "1.2公里"},
        {QVariantList{}, "小于50米"},
        {"-3", "小于50米"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(distanceText(c.dis), QString::fromUtf8(c.text)) << c.dis.toString().toStdString();
}

TEST(HomeRows, LevelStarAndStartTime) {
    // A level is the whole thousands plus one, held at 40: 38999 gives 38 + 1 = 39, 39000 gives
    // 40, and 99999 stays at 40. A value that is no number counts as zero and gives 1.
    const std::pair<QVariant, const char*> levels[] = {
        {"0", "1"},      {"999", "1"},    {"1000", "2"}, {"38999", "39"},
        {"39000", "40"}, {"99999", "40"}, {12, "1"},     {QVariantMap{}, "1"}};
    for (const auto& [level, text] : levels)
        EXPECT_EQ(levelText(level), QLatin1String(text)) << level.toString().toStdString();
    // A missing or empty rating falls back to 80; others are shown as they came, without rounding.
    EXPECT_EQ(starText(QVariant()), "80");
    EXPECT_EQ(starText(""), "80");
    EXPECT_EQ(starText("95"), "95");
    EXPECT_EQ(starText(4.5), "4.5");

    // A fixed present moment keeps the word for tomorrow independent of the day the test runs.
    const QDateTime now(QDate(2026, 12, 12), QTime(9, 0));
    EXPECT_EQ(dayText("2026-12-13 08:30", now), QString::fromUtf8("明天"));
    EXPECT_EQ(timeText("2026-12-13 08:30"), "08:30");
    // A start shorter than "yyyy-MM-dd HH:mm", or not a text, leaves both empty.
    for (const QVariant& start :
         {QVariant("2026-12-13 08:3"), QVariant(""), QVariant(), QVariant(20261213)}) {
        EXPECT_EQ(dayText(start, now), "");
        EXPECT_EQ(timeText(start), "");
    }
}

// The start address decides the kind of cell: with one, the row shows a route and its height
// depends on the role, 167 or 172; with an empty one it is a registration cell, 103 high for both
// roles.
TEST(HomeRows, CellKinds) {
    KuvoCurrentRoute route;
    route.from_addr = "国贸";
    KuvoCurrentRoute person;
    person.from_addr = QString("");
    EXPECT_EQ(cellIdentifier("owner", route), "ownerCell");
    EXPECT_EQ(cellIdentifier("passenger", route), "passangerCell");
    EXPECT_EQ(cellIdentifier("owner", person), "registOCell");
    EXPECT_EQ(cellIdentifier("passenger", person), "registPCell");
    EXPECT_EQ(rowHeight("owner", route), 167);
    EXPECT_EQ(rowHeight("passenger", route), 172);
    EXPECT_EQ(rowHeight("owner", person), 103);
    EXPECT_EQ(rowHeight("passenger", person), 103);
}

TEST(HomeRows, VersionsCompareByNumbers) {
    // Parts compare as numbers, so 1.9 comes before 1.10, where a comparison of texts would say
    // the opposite. Missing parts count as zero, which makes 1.2 equal to 1.2.0 but older than
    // 1.2.1, and an empty version is older than 1.
    struct Case {
        const char* own;
        const char* store;
        int order;
    } cases[] = {
        {"1.9", "1.10", -1}, {"1.10", "1.9", 1}, {"1.2", "1.2.1", -1},  {"1.2", "1.2.0", 0},
        {"1.2", "1.10", -1}, {"2.0", "1.99", 1}, {"1.0.0", "1.0.0", 0}, {"", "1", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kuvo::update::compareVersions(c.own, c.store), c.order) << c.own << " " << c.store;
}

TEST(HomeRows, HometownLookup) {
    // Only lines of an id and a name are provinces. The district line, the blank line and the one
    // with an empty name drop out, and the Windows line ending does no harm, which leaves ids 1,
    // 3, 5 and 9.
    const QString table = QString::fromUtf8("1/北京\n3/天津\n2/北京/海淀区/1\n\n5/内蒙古\n"
                                            "9/广东\r\n7//\n");
    const QList<KuvoCityModel> rows = provinceRows(table);
    ASSERT_EQ(rows.size(), 4);
    // A name matches when it is longer than the table's, as 北京市 is, and also when it is shorter,
    // as 北 is. The empty name needs its own case because every text begins with it, yet it must
    // find nothing.
    struct Case {
        const char* name;
        const char* id;
    } cases[] = {{"北京市", "1"}, {"北", "1"},    {"天津", "3"}, {"内蒙古自治区", "5"},
                 {"", ""},        {"上海市", ""}, {"广东", "9"}};
    for (const auto& c : cases)
        EXPECT_EQ(hometownId(rows, QString::fromUtf8(c.name)), QString::fromUtf8(c.id)) << c.name;
    EXPECT_TRUE(hometownId({}, QString::fromUtf8("北京")).isEmpty());

    // The shipped table: 北京 and its 海淀区 under the sandbox's ids.
    const QString shipped = hometownTable();
    ASSERT_FALSE(shipped.isEmpty());
    // Splitting into lines first makes this a match of the whole line, so a longer line that
    // merely contains the text would not pass.
    EXPECT_TRUE(shipped.split('\n').contains(QString::fromUtf8("2/北京/海淀区/1")));
    const QList<KuvoCityModel> provinces = provinceRows(shipped);
    EXPECT_EQ(provinces.size(), 31);
    EXPECT_EQ(hometownId(provinces, QString::fromUtf8("北京市")), "1");
}

// Provinces named in English or in pinyin, with or without the word for their kind, are the
// table's Chinese provinces; anything else is none.
TEST(HomeRows, RomanisedProvinceNames) {
    // Case and tone marks make no difference. Shanxi and Shaanxi differ by one letter and must
    // stay two provinces, and "An" must not be taken for the beginning of Anhui. A Chinese name
    // gives nothing here, since only romanised spellings are this function's concern.
    struct Case {
        const char* name;
        const char* chinese;
    } cases[] = {
        {"Guangdong Province", "广东"},
        {"Guangdong", "广东"},
        {"Guǎngdōng Shěng", "广东"},
        {"guangdong sheng", "广东"},
        {"Beijing Municipality", "北京"},
        {"Beijing Shi", "北京"},
        {"Chongqing City", "重庆"},
        {"Inner Mongolia Autonomous Region", "内蒙古"},
        {"Nei Mongol Zizhiqu", "内蒙古"},
        {"Guangxi Zhuang Autonomous Region", "广西"},
        {"Ningxia Hui Autonomous Region", "宁夏"},
        {"Xinjiang Uyghur Autonomous Region", "新疆"},
        {"Xinjiang Uygur Zizhiqu", "新疆"},
        {"Tibet Autonomous Region", "西藏"},
        {"Xizang", "西藏"},
        {"Anhui Province", "安徽"},
        {"Shanxi", "山西"},
        {"Shaanxi Province", "陕西"},
        {"Hong Kong Special Administrative Region", "香港"},
        {"Hong Kong SAR China", "香港"},
        {"Macao SAR", "澳门"},
        {"Taiwan Province", "台湾"},
        {"Heilongjiang", "黑龙江"},
        // Not a province of the country: a foreign state, a city, a bare kind word, Chinese.
        {"Île-de-France", ""},
        {"Shenzhen", ""},
        {"Province", ""},
        {"An", ""},
        {"广东省", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(provinceFromRomanised(QString::fromUtf8(c.name)), QString::fromUtf8(c.chinese))
            << c.name;
}

// Reverse-geocoding replies in Chinese or in English find the province's id in the shipped
// table, by the province when the reply names one and by the city when it does not.
TEST(HomeRows, HometownOfReverseReplies) {
    const kuvo::HometownTable table = kuvo::HometownTable::shipped();
    // With an empty table the cases that expect no id would pass without proving anything, so the
    // test stops here.
    ASSERT_FALSE(table.provinces().isEmpty());
    // For Shanghai the reply carries the municipality as "state" and only a district as "city", so
    // the province has to be tried. Where "state" is absent the city alone must lead to the
    // province, as Shenzhen Shi does to 20. The French reply names both, and neither may match.
    struct Case {
        const char* name;
        const char* body;
        const char* id;
    } cases[] = {
        {"Chinese province and city",
         R"({"display_name":"沙头角街道, 盐田区, 深圳市, 广东省, 中国",
             "address":{"suburb":"沙头角街道","city_district":"盐田区","city":"深圳市",
                        "state":"广东省","country_code":"cn"}})",
         "20"},
        {"English province and city",
         R"({"display_name":"Shatoujiao Subdistrict, Yantian District, Shenzhen, Guangdong Province, China",
             "address":{"suburb":"Shatoujiao Subdistrict","city_district":"Yantian District",
                        "city":"Shenzhen","state":"Guangdong Province","country_code":"cn"}})",
         "20"},
        {"English autonomous region",
         R"({"display_name":"Guilin, Guangxi Zhuang Autonomous Region, China",
             "address":{"city":"Guilin","state":"Guangxi Zhuang Autonomous Region",
                        "country_code":"cn"}})",
         "21"},
        {"English municipality",
         R"({"display_name":"Nanjing East Road, Huangpu District, Shanghai, China",
             "address":{"road":"Nanjing East Road","city":"Huangpu District",
                        "state":"Shanghai","country_code":"cn"}})",
         "10"},
        {"English city without a province",
         R"({"display_name":"Xi'an, China",
             "address":{"city":"Xi'an City","country_code":"cn"}})",
         "28"},
        {"pinyin city without a province",
         R"({"display_name":"Shenzhen Shi, China",
             "address":{"city":"Shenzhen Shi","country_code":"cn"}})",
         "20"},
        {"Chinese city without a province",
         R"({"display_name":"杭州市, 中国","address":{"city":"杭州市","country_code":"cn"}})",
         "12"},
        {"a city the table does not know",
         R"({"display_name":"Lhunze, China","address":{"county":"Lhunze","country_code":"cn"}})",
         ""},
        {"abroad",
         R"({"display_name":"Rue de Rivoli, Paris, Île-de-France, France",
             "address":{"road":"Rue de Rivoli","city":"Paris","state":"Île-de-France",
                        "country_code":"fr"}})",
         ""},
    };
    for (const auto& c : cases) {
        // The body passes through the real reply parser, so a change in how it fills province or
        // city shows up here as well as one in the lookup.
        const auto response = platform::HttpPlaceSearch::regeocodeFromReverse(QByteArray(c.body));
        // Stops the test before the next line would follow a null pointer.
        ASSERT_TRUE(response && response->regeocode) << c.name;
        const platform::AddressComponent& area = response->regeocode->addressComponent;
        // The failure text includes the parsed province and city, which tells a parsing error from
        // a lookup error.
        EXPECT_EQ(hometownId(table, area.province, area.city), QString::fromUtf8(c.id))
            << c.name << ": " << area.province.toStdString() << " / " << area.city.toStdString();
    }
}
