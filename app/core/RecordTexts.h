#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

// How the screens of every tab show a few fields of the server's records: the user's level
// and a start time's day and clock time.
namespace kuvo {

// The level for points: one per thousand points from 1, at most 40. Points are read as the
// platform reads an integer (a text's leading digits: "1e4" is 1).
int levelForPoints(const QVariant& points);
QString levelText(const QVariant& points);

// Day word and "HH:mm" of a "yyyy-MM-dd HH:mm" start; both empty for a shorter or
// non-text start.
QString dayText(const QVariant& startTime, const QDateTime& now);
QString timeText(const QVariant& startTime);

} // namespace kuvo
