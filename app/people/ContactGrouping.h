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

// Groups a contact list as the server sent it: the first contact opens a section under its
// own letter, and after that a new section starts whenever a contact's letter is an index
// letter other than the current one. Any other letter ("#", a missing one, a longer text)
// joins the section before it. A letter that comes back later opens a second section, so
// A, B, A gives three. Elements that are not objects are skipped.
QList<ContactSection> groupContacts(const QVariantList& records);

// The section an index title scrolls to, given its position among the titles. The titles
// are the index letters, with the search mark before them when searchMarkFirst is set: the
// search mark goes to the first section, a letter to its position among the index letters,
// and a position at or beyond the number of sections to the last one. -1 when there is no
// section (or no such position).
int sectionForIndexTitle(int position, int sectionCount, bool searchMarkFirst);

} // namespace kuvo::people
