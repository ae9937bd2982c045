#include "ContactGrouping.h"

#include "RecordFields.h"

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

QString contactLetter(const KuvoContact& contact) {
    const QVariant& value = contact.first_charter;
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
        return value.toString();
    return QStringLiteral("#");
}

QList<ContactSection> groupContacts(const QVariantList& records) {
    QList<ContactSection> sections;
    for (const QVariant& element : records) {
        const Field<QVariantMap> object = field::dictionary(element);
        if (!object.hasValue())
            continue;
        KuvoContact contact;
        contact.setValuesForKeysWithDictionary(object.value());
        const QString letter = contactLetter(contact);
        if (sections.isEmpty() ||
            (letter != sections.last().letter && contactIndexLetters().contains(letter)))
            sections.append(ContactSection{letter, {}});
        sections.last().contacts.append(std::move(contact));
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
