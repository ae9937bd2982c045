/*
 * Checks how server records are filled from reply dictionaries and how they survive being stored
 * packed. The first tests fill records and compare the fields set, including keys that go through
 * a record's hook, reformatted dates and nested medals and users. The later ones put the same
 * records into PackedRecords and into a plain list, which serves as the reference, and compare
 * them field by field. Paging is run over both containers in the same way.
 */
#include "Records.h"

#include "ListPaging.h"
#include "PackedRecords.h"
#include "Values.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// The null of a reply. A field holding it is filled, whereas an absent field stays an invalid
// QVariant.
const QVariant kNull = platform::nullValue();

// Fills a fresh record and tells which fields it now holds.
template <class R> QVariantMap filled(const QVariantMap& dictionary) {
    // A new record for each call, so no field from an earlier fill can show up in the result.
    R record;
    record.setValuesForKeysWithDictionary(dictionary);
    return record.filledFields();
}

// One probe dictionary through every server record's hook: "id", "date_recorded",
// "operator" and a key nobody knows.
const QVariantMap kProbe{
    {"id", 7}, {"date_recorded", "2015-03-21 08:30:00"}, {"operator", "op"}, {"no_such_key", "x"}};
// The display form of the date in kProbe; the seconds are dropped.
const QString kDate = QStringLiteral("2015年03月21日 08:30");

} // namespace

// The rows and the expected maps are matched by position, so a record added to one needs its entry
// at the same place in the other. "no_such_key" appears in no expected map, as an unknown key must
// leave no trace.
TEST(Records, HookTable) {
    struct Row {
        const char* record;
        QVariantMap fields;
    } rows[] = {
        {"KuvoCurrentRoute", filled<KuvoCurrentRoute>(kProbe)},
        {"CommenRouteModel", filled<CommenRouteModel>(kProbe)},
        {"ReelatedStatusModel", filled<ReelatedStatusModel>(kProbe)},
        {"KuvoContact", filled<KuvoContact>(kProbe)},
        {"KuvoMedals", filled<KuvoMedals>(kProbe)},
        {"CommentModel", filled<CommentModel>(kProbe)},
        {"KuvoImages", filled<KuvoImages>(kProbe)},
        {"SimpleUserInfoModel", filled<SimpleUserInfoModel>(kProbe)},
        {"KuvoComment", filled<KuvoComment>(kProbe)},
        {"KuvoPlacard", filled<KuvoPlacard>(kProbe)},
        {"KuvoPosts", filled<KuvoPosts>(kProbe)},
        {"KuvoCarModel", filled<KuvoCarModel>(kProbe)},
        {"KuvoCarbrandModel", filled<KuvoCarbrandModel>(kProbe)},
        {"AuthModel", filled<AuthModel>(kProbe)},
        {"KuvoUserModles", filled<KuvoUserModles>(kProbe)},
    };
    // The same "id" lands in ID, Id or cId depending on the record, in both ID and user_id for
    // KuvoUserModles, and nowhere for KuvoMedals and SimpleUserInfoModel. Only KuvoCarModel takes
    // "operator", as Operator.
    const QVariantMap expected[] = {
        {{"ID", 7}, {"dateRecorded", kDate}},
        {{"ID", 7}},
        {{"Id", 7}},
        {{"cId", 7}},
        {{"dateRecorded", kDate}},
        {{"ID", 7}, {"dateRecorded", kDate}},
        {{"ID", 7}},
        {},
        {{"ID", 7}, {"dateRecorded", kDate}},
        {{"ID", 7}, {"dateRecorded", kDate}},
        {{"ID", 7}, {"dateRecorded", kDate}},
        {{"ID", 7}, {"dateRecorded", kDate}, {"Operator", "op"}},
        {{"ID", 7}},
        {{"ID", 7}},
        {{"ID", 7}, {"user_id", 7}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const QVariantMap& got = rows[i].fields;
        // The loop below walks the expected fields only, so a surplus field would go unseen
        // without this comparison of the keys.
        EXPECT_EQ(got.keys(), expected[i].keys()) << rows[i].record;
        // Only the text forms are compared, so this test does not pin the type of a stored value.
        for (auto it = expected[i].begin(); it != expected[i].end(); ++it)
            EXPECT_EQ(platform::textForm(got.value(it.key())), platform::textForm(it.value()))
                << rows[i].record << "." << it.key().toStdString();
    }
}

TEST(Records, FieldNamesAreStoredAsTheyCome) {
    KuvoCurrentRoute route;
    route.setValuesForKeysWithDictionary({{"id", 12},
                                          {"nick_name", "小王"},
                                          {"mystery", 1},
                                          {"dis", "999999999"},
                                          {"message", kNull}});
    EXPECT_EQ(route.ID, QVariant(12));
    EXPECT_EQ(route.nick_name, QVariant("小王"));
    EXPECT_EQ(route.dis, QVariant("999999999"));
    EXPECT_TRUE(platform::isNull(route.message));
    // Five keys went in: "mystery" has no field, while the null message counts as filled.
    EXPECT_EQ(route.filledFields().size(), 4);

    // The key "ID" names the field itself and bypasses the hook.
    KuvoCurrentRoute direct;
    direct.setValuesForKeysWithDictionary({{"ID", "x"}});
    EXPECT_EQ(direct.ID, QVariant("x"));

    // Calling the hook with "id" does what filling does.
    ReelatedStatusModel status;
    status.setValueForUndefinedKey(5, "id");
    EXPECT_EQ(status.Id, QVariant(5));
}

TEST(Records, DateRecordedReformatting) {
    // A time reads with or without its seconds. A cut-off minute, an empty text, a null and a
    // number leave dateRecorded invalid instead of passing the raw value on.
    struct Case {
        QVariant value;
        QVariant expected; // absent: no display form
    } cases[] = {
        {"2015-03-21 08:30:00", "2015年03月21日 08:30"},
        {"2015-03-21 08:30", "2015年03月21日 08:30"},
        {"2015-06-01 21:05:09", "2015年06月01日 21:05"},
        {"2015-03-21 08:3", QVariant()},
        {"", QVariant()},
        {kNull, QVariant()},
        {20150321, QVariant()},
    };
    for (const auto& c : cases) {
        KuvoPosts post;
        post.setValuesForKeysWithDictionary({{"date_recorded", c.value}});
        EXPECT_EQ(post.dateRecorded, c.expected) << c.value.toString().toStdString();
    }
    // A comment without "date_recorded" keeps the field empty.
    EXPECT_FALSE(filled<KuvoComment>({{"content", "hi"}}).contains("dateRecorded"));
}

TEST(Records, MedalsAndTheirUsers) {
    KuvoUserModles user;
    // Filling goes down the levels: the user makes medal records out of "medals", and each medal
    // makes user records out of its "users". The text between the two dictionaries is skipped, so
    // three items give two medals.
    user.setValuesForKeysWithDictionary(
        {{"id", 7},
         {"medals",
          QVariantList{
              QVariantMap{{"name", "a"},
                          {"id", 1},
                          {"users", QVariantList{QVariantMap{{"id", 3}}, QVariantMap{{"id", 4}}}}},
              "not a dictionary",
              QVariantMap{{"name", "b"}, {"date_recorded", "2015-07-09 10:00:00"}}}}});
    EXPECT_EQ(user.user_id, QVariant(7));
    EXPECT_EQ(user.ID, QVariant(7));
    // ASSERT, because the lines below reach into the optional and index its records; the test must
    // stop here if they are not there.
    ASSERT_TRUE(user.medalArray.has_value());
    ASSERT_EQ(user.medalArray->size(), 2u);
    const KuvoMedals& first = user.medalArray->at(0);
    EXPECT_EQ(first.name, QVariant("a"));
    // The userArray filled from "users" is not counted among the filled fields either; the name is
    // the one counted.
    EXPECT_EQ(first.filledFields().size(), 1); // "id" is ignored by a medal
    ASSERT_TRUE(first.userArray.has_value());
    ASSERT_EQ(first.userArray->size(), 2u);
    EXPECT_EQ(first.userArray->at(0).user_id, QVariant(3));
    EXPECT_EQ(first.userArray->at(1).ID, QVariant(4));
    EXPECT_EQ(user.medalArray->at(1).dateRecorded, QVariant("2015年07月09日 10:00"));
    // No "users" key leaves the optional without a value, which differs from the empty array that
    // an empty list gives below.
    EXPECT_FALSE(user.medalArray->at(1).userArray.has_value());

    // Filling "users" again leaves only the second list; a value that is no list is skipped.
    KuvoMedals medal;
    medal.setValuesForKeysWithDictionary({{"users", QVariantList{QVariantMap{{"id", 1}}}}});
    medal.setValuesForKeysWithDictionary({{"users", QVariantList{}}});
    ASSERT_TRUE(medal.userArray.has_value());
    EXPECT_TRUE(medal.userArray->empty());
    medal.setValuesForKeysWithDictionary({{"users", "oops"}});
    EXPECT_TRUE(medal.userArray->empty());

    KuvoUserModles other;
    // A null is no list, so the medals stay without a value, as if the key were absent.
    other.setValuesForKeysWithDictionary({{"medals", kNull}});
    EXPECT_FALSE(other.medalArray.has_value());
}

TEST(Records, CarRecords) {
    KuvoCarbrandModel model;
    model.setValuesForKeysWithDictionary({{"id", 31}, {"parent_id", 3}, {"name", "A4"}});
    EXPECT_EQ(model.ID, QVariant(31));
    EXPECT_EQ(model.parent_id, QVariant(3));

    AuthModel auth;
    auth.setValuesForKeysWithDictionary({{"status", "3"}, {"failReason", "blurred"}});
    // The status comes as the text "3" and is read as a number, while failReason keeps the value
    // as it came.
    EXPECT_EQ(auth.status, 3);
    EXPECT_EQ(auth.failReason, QVariant("blurred"));
}

TEST(Records, PlacardWriteable) {
    // The text "1" and the number 1 both make a placard writeable; "0", a word such as "yes" and a
    // missing key do not.
    struct Case {
        QVariantMap dictionary;
        bool writeable;
    } cases[] = {{{{"is_writeable", "1"}}, true},
                 {{{"is_writeable", 1}}, true},
                 {{{"is_writeable", "0"}}, false},
                 {{{"is_writeable", "yes"}}, false},
                 {{}, false}};
    for (const auto& c : cases) {
        KuvoPlacard placard;
        placard.setValuesForKeysWithDictionary(c.dictionary);
        EXPECT_EQ(placard.isWriteable(), c.writeable);
    }
}

TEST(Records, KuvoRouteTranslation) {
    // The same dictionary goes through both translations, so the differences below come from the
    // translation alone.
    const QVariantMap info{{"id", 5},
                           {"message", kNull},
                           {"dis", "120"},
                           {"to_lng", kNull},
                           {"date_recorded", "2015-03-21 08:30:00"}};
    const KuvoRoute brief = KuvoRoute::infoTranslateRoute(info);
    EXPECT_EQ(brief.routeId, QVariant(5));
    // A null becomes an empty text here, where KuvoCurrentRoute keeps the null. A key that is
    // missing, as "nick_name" is, still leaves its field invalid.
    EXPECT_EQ(brief.message, QVariant(QString("")));
    EXPECT_EQ(brief.distance, QVariant("120"));
    EXPECT_FALSE(brief.nickName.isValid());
    EXPECT_FALSE(brief.toLng.isValid()); // detail keys are not read

    const KuvoRoute detail = KuvoRoute::detailInfoTranslateRoute(info);
    EXPECT_EQ(detail.toLng, QVariant(QString("")));
    EXPECT_EQ(detail.dateReorded, QVariant("2015-03-21 08:30:00")); // not reformatted
}

// Rows kept packed come back as they went in: every kind of value a reply holds keeps its
// type, a null stays apart from an absent field and from an empty text, and each value stays
// in its own field.
TEST(Records, PackedRowsComeBackWhole) {
    // The first row mixes the kinds of value: 1 << 40 needs more than 32 bits, "from_addr" is
    // empty and "message" is null. The second fills nothing and must still count as a row, or the
    // third would come back in its place.
    const QVariantMap rows[] = {
        {{"id", 5001},
         {"nick_name", QStringLiteral("乘客1")},
         {"from_addr", QString("")},
         {"to_addr", QStringLiteral("中关村")},
         {"message", kNull},
         {"dis", 42.5},
         {"level", qlonglong(1) << 40},
         {"favorite", true},
         {"star", QVariantList{1, "two", kNull}},
         {"car_brand_img", QVariantMap{{"thumb", "a.jpg"}, {"side", 44}}},
         {"date_recorded", "2015-03-21 08:30:00"}},
        {},
        {{"bespeak_user_id", "last"}, {"to_geo", "first"}},
    };
    kuvo::PackedRecords<KuvoCurrentRoute> packed;
    QList<KuvoCurrentRoute> plain;
    for (const QVariantMap& row : rows) {
        KuvoCurrentRoute route;
        route.setValuesForKeysWithDictionary(row);
        packed.append(route);
        plain.append(route);
    }
    // The loop below uses the packed rows' position to index the plain list, so the sizes must
    // agree before it starts.
    ASSERT_EQ(packed.size(), plain.size());
    qsizetype i = 0;
    for (const KuvoCurrentRoute& route : packed) {
        SCOPED_TRACE(i);
        const QVariantMap want = plain.at(i).filledFields();
        const QVariantMap got = route.filledFields();
        EXPECT_EQ(got.keys(), want.keys());
        for (auto it = want.begin(); it != want.end(); ++it) {
            // QVariant can find numbers of different types equal, so the type is compared on its
            // own before the value.
            EXPECT_EQ(got.value(it.key()).typeId(), it.value().typeId()) << it.key().toStdString();
            EXPECT_EQ(got.value(it.key()), it.value()) << it.key().toStdString();
        }
        ++i;
    }
    // If the iteration ended early, the checks inside the loop would simply not run; this count
    // catches that.
    EXPECT_EQ(i, plain.size());

    const KuvoCurrentRoute first = packed.at(0);
    EXPECT_TRUE(first.message.isValid());
    // Valid yet null is the reply's null. The signature below was never filled and is not even
    // valid.
    EXPECT_TRUE(first.message.isNull());
    EXPECT_EQ(first.from_addr.typeId(), QMetaType::QString);
    EXPECT_FALSE(first.signature.isValid());
    EXPECT_EQ(first.to_addr, QVariant(QStringLiteral("中关村")));
    EXPECT_EQ(first.ID, QVariant(5001));
    EXPECT_FALSE(packed.at(1).ID.isValid());
    EXPECT_EQ(packed.at(2).bespeak_user_id, QVariant("last"));
    EXPECT_EQ(packed.at(2).to_geo, QVariant("first"));

    packed.clear();
    EXPECT_TRUE(packed.isEmpty());
    EXPECT_EQ(packed.begin(), packed.end());
}

namespace {

// A record whose table has N fields: the first and the last are fields of their own, every
// one between names the same filler, so that a long table needs only three members.
template <std::size_t N> struct LongTableRecord : kuvo::ServerRecord<LongTableRecord<N>> {
    QVariant first;
    QVariant filler;
    QVariant last;
    static const kuvo::RecordType<LongTableRecord>& recordType() {
        using Self = LongTableRecord;
        // Both statics are built once for each N, and the fields, made first, outlive the type
        // made from them.
        static const std::vector<kuvo::RecordField<Self>> fields = [] {
            // The table is filled with the filler entry and then its two ends are replaced. N must
            // be at least 2: with 1, both ends are the same entry and "last" would overwrite
            // "first".
            std::vector<kuvo::RecordField<Self>> table(N, {"filler", &Self::filler});
            table.front() = {"first", &Self::first};
            table.back() = {"last", &Self::last};
            return table;
        }();
        static const kuvo::RecordType<Self> type{"LongTableRecord", fields, {}};
        return type;
    }
};

template <std::size_t N> void expectLongTableRoundTrip() {
    SCOPED_TRACE(N);
    LongTableRecord<N> record;
    record.first = QStringLiteral("first");
    record.last = QStringLiteral("last");
    kuvo::PackedRecords<LongTableRecord<N>> packed;
    packed.append(record);
    // An empty record follows, to show that nothing of the first row leaks into the next one.
    packed.append(LongTableRecord<N>{});
    const LongTableRecord<N> back = packed.at(0);
    EXPECT_EQ(back.first, QVariant(QStringLiteral("first")));
    EXPECT_EQ(back.last, QVariant(QStringLiteral("last")));
    // No value was put in the filler, so one found here has come back at a wrong place between the
    // ends.
    EXPECT_FALSE(back.filler.isValid());
    EXPECT_TRUE(packed.at(1).filledFields().isEmpty());
}

} // namespace

// A field's place in a long table is kept whole in every build: the 257th field and later do
// not come back in an early field's place, nor go missing.
TEST(Records, PackedRowsKeepPlacesOfLongTables) {
    // The last field sits at index N - 1. For 256 that is 255, the largest index one byte holds;
    // for 257 it is 256, which cut to a byte would be 0, the place of "first". For 300 the cut
    // index would be 43, a filler. For 70000 the index is 69999, beyond 16 bits as well, where a
    // cut would give 4463.
    expectLongTableRoundTrip<2>();
    expectLongTableRoundTrip<256>();
    expectLongTableRoundTrip<257>();
    expectLongTableRoundTrip<300>();
    expectLongTableRoundTrip<70000>();
}

// A paged list lays its pages into packed rows as into a list of records: a refresh replaces
// the rows, a further page extends them, and what is not an object is skipped.
TEST(Records, PagesLayIntoPackedRows) {
    const QVariantList first{QVariantMap{{"id", 1}, {"nick_name", "a"}}, "not a route",
                             QVariantMap{{"id", 2}, {"message", kNull}}};
    const QVariantList second{QVariantMap{{"id", 3}, {"from_addr", ""}}};
    const QVariantList again{QVariantMap{{"id", 4}}};
    // One PagedTable serves both containers, each page being laid into the packed rows and then
    // into the plain list.
    kuvo::paging::PagedTable paged; // no table: only the rows are laid
    kuvo::PackedRecords<KuvoCurrentRoute> packed;
    QList<KuvoCurrentRoute> plain;
    // Generic, so that the packed rows and the plain list are read through the same loop.
    const auto ids = [](const auto& rows) {
        QVariantList out;
        for (const KuvoCurrentRoute& route : rows)
            out << route.ID;
        return out;
    };
    // With more false the page replaces the rows, with more true it extends them: 1, 2, then 1, 2,
    // 3, then 4 alone. The page is held by reference, so the lists above must outlive the steps.
    struct Step {
        const QVariantList& page;
        bool more;
        QVariantList ids;
    } steps[] = {{first, false, {1, 2}}, {second, true, {1, 2, 3}}, {again, false, {4}}};
    for (const Step& step : steps) {
        paged.lay(packed, step.page, step.more, kuvo::paging::Footer::FollowsPage);
        paged.lay(plain, step.page, step.more, kuvo::paging::Footer::FollowsPage);
        // Checked after each step and not only at the end, since the last refresh would hide a
        // fault in the extending step.
        EXPECT_EQ(ids(packed), step.ids);
        EXPECT_EQ(ids(plain), step.ids);
        for (qsizetype i = 0; i < plain.size(); ++i)
            EXPECT_EQ(packed.at(i).filledFields(), plain.at(i).filledFields());
    }
}
