#include "ContactGrouping.h"

namespace kuvo::people {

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
    return element.typeId() == QMetaType::QVariantMap
               ? static_cast<const QVariantMap*>(element.constData())
               : nullptr;
}

QString letterOf(const QVariant& value) {
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
        return value.toString();
    return QStringLiteral("#");
}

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

QList<ContactPositions> groupContactPositions(const QVariantList& records) {
    static const QString key = QStringLiteral("first_charter");
    QList<ContactPositions> sections;
    for (int i = 0; i < records.size(); ++i) {
        const QVariantMap* object = objectOf(records[i]);
        if (!object)
            continue;
        const QString letter = letterOf(object->value(key));
        if (sections.isEmpty() || (letter != sections.last().letter && isIndexLetter(letter)))
            sections.append(ContactPositions{letter, {}});
        sections.last().positions.append(i);
    }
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

int sectionForIndexTitle(int position, int sectionCount, bool searchMarkFirst) {
    if (sectionCount <= 0 || position < 0)
        return -1;
    if (searchMarkFirst) {
        if (position == 0)
            return 0;
        --position;
    }
    return std::min(position, sectionCount - 1);
}

} // namespace kuvo::people
