/*
 * Splits a server-ordered contact list into lettered sections and maps a tap on the letter index
 * to one of them. The grouping works on positions in the raw list, and records are filled only
 * when contactAt is called, which groupContacts does for every position. Contacts are never
 * sorted, so the sections depend on the order in which they arrive.
 */
#include "ContactGrouping.h"

#include "TableView.h"

namespace kuvo::people {

// Built once on first use. "全" sits at position 0 and A to Z at 1 to 26, an order that
// sectionForIndexTitle relies on.
const QStringList& contactIndexLetters() {
    static const QStringList letters = [] {
        QStringList out{QStringLiteral("全")};
        for (char c = 'A'; c <= 'Z'; ++c)
            out << QString(QLatin1Char(c));
        return out;
    }();
    return letters;
}

namespace {

// The object of a list element, without a copy; null for anything else.
const QVariantMap* objectOf(const QVariant& element) {
    // The exact type is checked first because the cast reads the variant's storage directly. The
    // pointer is valid only while the element itself lives unchanged.
    return element.typeId() == QMetaType::QVariantMap
               ? static_cast<const QVariantMap*>(element.constData())
               : nullptr;
}

QString letterOf(const QVariant& value) {
    // Only a real string counts, so a number such as 5 is filed under "#" instead of being
    // converted to text.
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
        return value.toString();
    return QStringLiteral("#");
}

// Has to accept the same letters as contactIndexLetters. Lower-case letters are not among them, so
// "a" opens no new section.
bool isIndexLetter(const QString& letter) {
    if (letter.size() != 1)
        return false;
    const QChar c = letter.front();
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QChar(0x5168); // 全
}

} // namespace

QString contactLetter(const KuvoContact& contact) {
    return letterOf(contact.first_charter);
}

// One pass keeps a single open run and closes it when another index letter comes. The letters "#",
// A, "#", A, B give "#" with position 0, A with 1, 2 and 3, and B with 4.
QList<ContactPositions> groupContactPositions(const QVariantList& records) {
    static const QString key = QStringLiteral("first_charter");
    static const QString unknown = QStringLiteral("#");
    QList<ContactPositions> sections;
    ContactPositions current;
    bool opened = false;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QVariantMap* object = objectOf(records.at(i));
        if (!object)
            continue;
        // Read in place: a long list is grouped without copying its letters.
        const auto found = object->constFind(key);
        const QString* text = found != object->constEnd() && found->typeId() == QMetaType::QString
                                  ? static_cast<const QString*>(found->constData())
                                  : nullptr;
        // Both choices are existing strings, so the reference binds without a copy. This is why
        // the fallback is a static and not a literal.
        const QString& letter = text && !text->isEmpty() ? *text : unknown;
        if (!opened || (letter != current.letter && isIndexLetter(letter))) {
            if (opened)
                sections.append(std::move(current));
            current = ContactPositions{letter, {}};
            opened = true;
        }
        // The position counts skipped elements too, so it can be passed to contactAt with the same
        // list: an object, a number and an object give 0 and 2.
        current.positions.append(int(i));
    }
    // The last run has no following letter to close it, so it is added here. A list without
    // objects yields no sections.
    if (opened)
        sections.append(std::move(current));
    return sections;
}

KuvoContact contactAt(const QVariantList& records, int position) {
    KuvoContact contact;
    if (position >= 0 && position < records.size())
        if (const QVariantMap* object = objectOf(records[position]))
            contact.setValuesForKeysWithDictionary(*object);
    return contact;
}

QList<ContactSection> groupContacts(const QVariantList& records) {
    QList<ContactSection> sections;
    for (const ContactPositions& run : groupContactPositions(records)) {
        ContactSection section{run.letter, {}};
        section.contacts.reserve(run.positions.size());
        for (int position : run.positions)
            section.contacts.append(contactAt(records, position));
        sections.append(std::move(section));
    }
    return sections;
}

QStringList contactIndexTitles() {
    return QStringList{platform::TableView::kIndexSearch} + contactIndexLetters();
}

int sectionForIndexTitle(const QStringList& sectionLetters, const QString& title) {
    if (sectionLetters.isEmpty())
        return -1;
    const QStringList& letters = contactIndexLetters();
    const qsizetype position = letters.indexOf(title);
    // This comes before the test for a negative position, so that the search mark is not turned
    // away as an unknown title.
    if (title == platform::TableView::kIndexSearch || position == 0)
        return 0;
    if (position < 0)
        return -1;
    // Letters without friends have no section: the next letter that has one stands in.
    for (qsizetype next = position; next < letters.size(); ++next)
        if (const qsizetype section = sectionLetters.indexOf(letters[next]); section >= 0)
            return int(section);
    return int(sectionLetters.size() - 1);
}

} // namespace kuvo::people
