#include "ContactGrouping.h"

#include <gtest/gtest.h>

using namespace kuvo::people;

namespace {

// A reply list from letters: a null QVariant leaves the letter out, "!" puts a non-object in.
QVariantList contacts(const QVariantList& letters) {
    QVariantList out;
    int n = 0;
    for (const QVariant& letter : letters) {
        if (letter == QVariant("!")) {
            out << QVariant(7);
            continue;
        }
        QVariantMap c{{"user_id", QString::number(++n)}, {"nick_name", "n" + QString::number(n)}};
        if (letter.isValid())
            c.insert("first_charter", letter);
        out << c;
    }
    return out;
}

// "A2 B1": each section's letter and size.
QString shape(const QList<ContactSection>& sections) {
    QStringList out;
    for (const ContactSection& s : sections)
        out << s.letter + QString::number(s.contacts.size());
    return out.join(' ');
}

} // namespace

TEST(ContactGrouping, SectionsFollowTheServersOrderAndLetters) {
    const struct {
        QVariantList letters;
        QString sections;
    } cases[] = {
        {{"A", "A", "B", "#", "C"}, "A2 B2 C1"},
        {{"#", "A", "#"}, "#1 A2"},               // a first unknown letter opens its own section
        {{"A", "B", "A"}, "A1 B1 A1"},            // a letter coming back opens another section
        {{QVariant(), "A", QVariant()}, "#1 A2"}, // no letter counts as "#"
        {{"B", QVariant(), "C"}, "B2 C1"},
        {{"B", 5, QVariantMap{}, "", "C"}, "B4 C1"}, // non-texts and the empty text are "#"
        {{"全", "A", "Z"}, "全1 A1 Z1"},
        {{"A", "AB", "ZZ"}, "A3"},    // longer texts are no index letters
        {{"!", "K", "!", "K"}, "K2"}, // non-objects are skipped
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections.toStdString());
        EXPECT_EQ(shape(groupContacts(contacts(c.letters))), c.sections);
    }
    // The records are filled from the reply, in order.
    const QList<ContactSection> two = groupContacts(contacts({"A", "#"}));
    ASSERT_EQ(two.size(), 1);
    EXPECT_EQ(two[0].contacts[0].user_id.toString(), "1");
    EXPECT_EQ(two[0].contacts[1].nick_name.toString(), "n2");
}

TEST(ContactGrouping, IndexTitlesMapToSections) {
    // With the search mark: 0 is the mark, 1 is "全", 2 is "A" ... 27 is "Z".
    const auto at = [](const QString& letter) {
        return int(contactIndexLetters().indexOf(letter)) + 1;
    };
    ASSERT_EQ(contactIndexLetters().size(), 27);
    const struct {
        int position, count;
        bool mark;
        int section;
    } cases[] = {
        {at("K"), 27, true, 11}, {at("J"), 27, true, 10}, {at("全"), 27, true, 0},
        {at("Z"), 27, true, 26}, {0, 27, true, 0},        {0, 3, true, 0},
        {at("K"), 3, true, 2},   {at("A"), 3, true, 1},   {at("K"), 0, true, -1},
        {0, 0, true, -1},        {-1, 3, true, -1},       {11, 27, false, 11},
        {0, 5, false, 0},        {30, 5, false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.position << " of " << c.count);
        EXPECT_EQ(sectionForIndexTitle(c.position, c.count, c.mark), c.section);
    }
}
