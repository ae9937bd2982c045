#pragma once

#include "Records.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace kuvo::people {

// The contacts under one index letter, in the server's order.
struct ContactSection {
    QString letter;
    QList<KuvoContact> contacts;
};

// The letters of the contact index, in order: "全", then A to Z. Only these open a section.
const QStringList& contactIndexLetters();

// The letter a contact is filed under: its `first_charter` when that is a non-empty text,
// otherwise "#".
QString contactLetter(const KuvoContact& contact);

// A section of the grouping by the positions of its contacts in the list grouped: a long
// list is grouped without filling a record per contact (the table fills those it shows).
struct ContactPositions {
    QString letter;
    QList<int> positions;
};
QList<ContactPositions> groupContactPositions(const QVariantList& records);
// The record of the element at that position (empty for a non-object or a position beyond).
KuvoContact contactAt(const QVariantList& records, int position);

// Groups a contact list as the server sent it: the first contact opens a section under its
// own letter, and after that a new section starts whenever a contact's letter is an index
// letter other than the current one. Any other letter ("#", a missing one, a longer text)
// joins the section before it. A letter that comes back later opens a second section, so
// A, B, A gives three. Elements that are not objects are skipped.
QList<ContactSection> groupContacts(const QVariantList& records);

// The titles of the letter index down a contact list's edge: the search mark, then the
// index letters.
QStringList contactIndexTitles();

// The section an index title scrolls to, for sections under these letters (in the table's
// order): the search mark and "全" go to the first section; a letter to the first section
// under it or, when no section has it, to the first section of the next letter that has
// one, and past the last of them to the last section. -1 when there is no section, and for a
// title that is none of these.
int sectionForIndexTitle(const QStringList& sectionLetters, const QString& title);

} // namespace kuvo::people
