#include "ContactGrouping.h"

namespace kuvo::people {

namespace {
const QString kIndex = QStringLiteral("全ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

QList<ContactSection> groupContacts(const QVariantList& records) {
    QList<ContactSection> sections;
    for (const QVariant& record : records) {
        if (record.typeId() != QMetaType::QVariantMap)
            continue;
        KuvoContact contact;
        contact.setValuesForKeysWithDictionary(record.toMap());
        const QVariant raw = record.toMap().value("first_charter");
        const QString letter = raw.typeId() == QMetaType::QString ? raw.toString() : QString();
        const bool known = letter.size() == 1 && kIndex.contains(letter);
        if (sections.isEmpty())
            sections.append({known ? letter : QStringLiteral("#"), {}});
        else if (known && letter != sections.last().letter)
            sections.append({letter, {}});
        sections.last().contacts.append(contact);
    }
    return sections;
}

int sectionForIndexTitle(int position, int sectionCount, bool searchMarkFirst) {
    if (sectionCount <= 0)
        return -1;
    if (searchMarkFirst)
        return 0;
    return position >= sectionCount ? sectionCount - 1 : position;
}

} // namespace kuvo::people
