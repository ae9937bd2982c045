#pragma once
// Stand-in until the shared grouping lands: the declared interface only.

#include "Records.h"

#include <QList>
#include <QString>
#include <QVariantList>

namespace kuvo::people {

struct ContactSection {
    QString letter;
    QList<KuvoContact> contacts;
};

QList<ContactSection> groupContacts(const QVariantList& records);
int sectionForIndexTitle(int position, int sectionCount, bool searchMarkFirst);

} // namespace kuvo::people
