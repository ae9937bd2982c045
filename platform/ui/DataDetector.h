#pragma once

#include <QList>
#include <QString>

namespace platform {

// One detected stretch of text: a link (its address, normalised) or a phone number (as
// written), at a position of the text in UTF-16 units.
struct DetectedText {
    int type = 0; // DataDetector::kLink or kPhoneNumber
    int location = 0;
    int length = 0;
    QString url;         // links: with its scheme ("http://" added, "mailto:" for e-mail)
    QString phoneNumber; // phone numbers: the text as written
    bool operator==(const DetectedText&) const = default;
};

// Finds links and phone numbers in a text, in text order and without overlaps, in time
// linear in the text (long words and long digit runs included). Our rules:
// - links: anything with a scheme ("http://…", "file:///…", "TEL:…", "mailto:…"), "www."
//   forms, bare domains whose last label is a known top-level domain, e-mail addresses
//   (as "mailto:"); trailing punctuation is not part of a link;
// - phone numbers: mainland mobiles (11 digits, 13x to 19x), landlines with their area code
//   (0 and 2 or 3 digits, then 7 or 8), "+86" forms of both, and 400 and 800 service
//   numbers (10 digits); groups may be split by single blanks or hyphens;
// - a match starts and ends on a Unicode word boundary: a number glued to Latin letters is
//   none, while one next to Chinese text is.
class DataDetector {
public:
    static constexpr int kPhoneNumber = 2048;
    static constexpr int kLink = 32;

    static QList<DetectedText> detect(const QString& text, int types = kLink | kPhoneNumber);
    // Whether a run of digits (with its "+" when it has one) is a phone number by the rules.
    static bool isPhoneNumberDigits(const QString& digits);
};

} // namespace platform
