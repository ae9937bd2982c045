/*
 * Scans a text for links and phone numbers with plain character tests and returns them as one list
 * in text order. detect makes two passes: the link pass cuts the text into tokens, lets linkOf
 * judge them and notes the ranges it accepts; the phone pass gathers runs of digits, drops those
 * that overlap a noted range and puts the rest to isPhoneNumberDigits. The link pass has to come
 * first, because the phone pass reads its ranges. A final merge restores text order across the two
 * kinds.
 */
#include "DataDetector.h"

#include <QSet>
#include <QTextBoundaryFinder>
#include <vector>

namespace platform {

namespace {

bool asciiLetter(QChar c) {
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool asciiDigit(QChar c) {
    const ushort u = c.unicode();
    return u >= '0' && u <= '9';
}

// Characters a link may hold (ASCII only; Chinese text next to a link ends it).
bool linkChar(QChar c) {
    if (asciiLetter(c) || asciiDigit(c))
        return true;
    switch (c.unicode()) {
    case '-':
    case '.':
    case '_':
    case '~':
    case ':':
    case '/':
    case '?':
    case '#':
    case '@':
    case '$':
    case '&':
    case '+':
    case '=':
    case '%':
    case '*':
        return true;
    default:
        return false;
    }
}

bool trailingPunctuation(QChar c) {
    switch (c.unicode()) {
    case '.':
    case ':':
    case '?':
    case '*':
    case '-':
    case '_':
    case '~':
    case '&':
    case '=':
    case '#':
    case '+':
    case '@':
    case '$':
    case '%':
        return true;
    default:
        return false;
    }
}

// The set is built once, on the first call. Its entries are lower case and the lookup is exact, so
// a caller has to lower the label first, as validHost does.
const QSet<QString>& knownTopLevelDomains() {
    static const QSet<QString> tlds{
        "com", "cn", "net", "org", "edu", "gov", "io",   "info", "biz", "me",   "co",  "cc", "tv",
        "hk",  "tw", "mo",  "jp",  "kr",  "uk",  "de",   "fr",   "ru",  "us",   "eu",  "in", "sg",
        "au",  "ca", "top", "xyz", "app", "dev", "mobi", "name", "pro", "shop", "site"};
    return tlds;
}

// A host "label.label…tld": labels of letters, digits and inner hyphens, at least two.
bool validHost(const QString& host, bool needKnownTld) {
    if (host.isEmpty())
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    for (const QString& label : labels) {
        // An empty label comes from a doubled, leading or closing dot, as in "a..com".
        if (label.isEmpty() || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return false;
        for (QChar c : label)
            if (!asciiLetter(c) && !asciiDigit(c) && c != QLatin1Char('-'))
                return false;
    }
    const QString tld = labels.last().toLower();
    if (needKnownTld)
        return knownTopLevelDomains().contains(tld);
    for (QChar c : tld)
        if (!asciiLetter(c))
            return false;
    return tld.size() >= 2;
}

// The host part of a link without its scheme: up to "/", "?", "#" or ":".
QString hostOf(const QString& rest) {
    // A port is cut off with the path: "a.com:8080/x" gives "a.com". With none of the four marks
    // the whole string is the host.
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != QLatin1Char('/') && rest[end] != QLatin1Char('?') &&
           rest[end] != QLatin1Char('#') && rest[end] != QLatin1Char(':'))
        ++end;
    return rest.left(end);
}

// The link a token of link characters makes, if any: its address, and how much of the
// token's start it leaves out (a scheme found further in).
bool linkOf(const QString& token, QString* url, qsizetype* skip) {
    *skip = 0;
    const qsizetype slashes = token.indexOf(QLatin1String("://"));
    if (slashes > 0) {
        // The scheme: the letters, digits, "+", "." and "-" just before "://", from a letter.
        qsizetype from = slashes;
        while (from > 0 &&
               (asciiLetter(token[from - 1]) || asciiDigit(token[from - 1]) ||
                token[from - 1] == QLatin1Char('+') || token[from - 1] == QLatin1Char('.') ||
                token[from - 1] == QLatin1Char('-')))
            --from;
        while (from < slashes && !asciiLetter(token[from]))
            ++from;
        // Something has to follow "://". A token that fails here is refused outright and not tried
        // as a bare domain.
        if (from < slashes && token.size() > slashes + 3) {
            *skip = from;
            *url = token.mid(from);
            return true;
        }
        return false;
    }
    const QString lower = token.toLower();
    // The comparison uses the lowered copy, but the address keeps the token's own case, so
    // "TEL:10086" stays as written.
    for (const char* scheme : {"mailto:", "tel:", "sms:"}) {
        const QLatin1String s(scheme);
        if (lower.startsWith(s) && token.size() > s.size()) {
            *url = token;
            return true;
        }
    }
    const qsizetype at = token.indexOf(QLatin1Char('@'));
    if (at > 0) {
        const QString local = token.left(at);
        const QString domain = token.mid(at + 1);
        for (QChar c : local)
            if (!asciiLetter(c) && !asciiDigit(c) && !QStringLiteral("._%+-").contains(c))
                return false;
        if (!validHost(domain, false))
            return false;
        *url = QStringLiteral("mailto:") + token;
        return true;
    }
    if (lower.startsWith(QLatin1String("www.")) && validHost(hostOf(token), false)) {
        *url = QStringLiteral("http://") + token;
        return true;
    }
    if (validHost(hostOf(token), true)) {
        *url = QStringLiteral("http://") + token;
        return true;
    }
    return false;
}

} // namespace

// Expects digits with blanks and hyphens already removed; it checks lengths and leading digits,
// not that each character is a digit.
bool DataDetector::isPhoneNumberDigits(const QString& digits) {
    auto mobile = [](const QString& d) {
        // The size test comes first so that d[0] and d[1] exist.
        return d.size() == 11 && d[0] == QLatin1Char('1') && d[1] >= QLatin1Char('3') &&
               d[1] <= QLatin1Char('9');
    };
    if (digits.startsWith(QLatin1String("+86"))) {
        const QString rest = digits.mid(3);
        if (mobile(rest))
            return true;
        // A landline without its leading 0: area 2 or 3 digits, then 7 or 8.
        return rest.size() >= 9 && rest.size() <= 11 && rest[0] != QLatin1Char('0');
    }
    if (digits.startsWith(QLatin1Char('+')))
        return false;
    if (mobile(digits))
        return true;
    // 0, an area of 2 or 3 digits and 7 or 8 more make 10 to 12 in all: "01012345678" has 11 and
    // passes.
    if (digits.startsWith(QLatin1Char('0')))
        return digits.size() >= 10 && digits.size() <= 12 && digits[1] != QLatin1Char('0');
    if (digits.startsWith(QLatin1String("400")) || digits.startsWith(QLatin1String("800")))
        return digits.size() == 10;
    return false;
}

QList<DetectedText> DataDetector::detect(const QString& text, int types) {
    QList<DetectedText> found;
    const qsizetype n = text.size();
    if (n == 0)
        return found;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    // Both ends of the text count as boundaries without asking the finder. Each other call sets
    // the position anew, so calls may come in any order.
    auto boundary = [&](qsizetype at) {
        if (at <= 0 || at >= n)
            return true;
        words.setPosition(int(at));
        return words.isAtBoundary();
    };
    // Links first: each maximal token of link characters is looked at once.
    std::vector<std::pair<qsizetype, qsizetype>> taken; // [from, to) of links, in order
    // Without kLink, taken stays empty, and digits inside an address are then judged like any
    // others.
    if (types & kLink) {
        qsizetype i = 0;
        while (i < n) {
            if (!linkChar(text[i])) {
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < n && linkChar(text[end]))
                ++end;
            qsizetype last = end;
            // A token of nothing but punctuation, such as "...", shrinks to last == i and is
            // skipped below.
            while (last > i && trailingPunctuation(text[last - 1]))
                --last;
            QString url;
            qsizetype skip = 0;
            if (last > i && boundary(i) && linkOf(text.mid(i, last - i), &url, &skip)) {
                // A link ends on a boundary unless punctuation or a blank follows it.
                const qsizetype from = i + skip;
                found.append({kLink, int(from), int(last - from), url, QString()});
                taken.emplace_back(from, last);
            }
            // Goes on from the untrimmed end, link or not, so no character starts a second token.
            i = end;
        }
    }
    if (types & kPhoneNumber) {
        QList<DetectedText> phones;
        size_t next = 0; // the first link not yet passed
        qsizetype i = 0;
        while (i < n) {
            const QChar c = text[i];
            const bool starts =
                asciiDigit(c) || (c == QLatin1Char('+') && i + 1 < n && asciiDigit(text[i + 1]));
            if (!starts) {
                ++i;
                continue;
            }
            // The run: digits, single blanks or hyphens between digits, "+" only first.
            QString digits;
            if (c == QLatin1Char('+'))
                digits += c;
            qsizetype end = c == QLatin1Char('+') ? i + 1 : i;
            while (end < n) {
                if (asciiDigit(text[end])) {
                    digits += text[end];
                    ++end;
                } else if ((text[end] == QLatin1Char(' ') || text[end] == QLatin1Char('-')) &&
                           end + 1 < n && asciiDigit(text[end + 1])) {
                    // Steps over a separator without adding it to digits. The next character must
                    // be a digit, so two blanks in a row end the run, and a run never ends on a
                    // separator.
                    ++end;
                } else {
                    break;
                }
            }
            // Links and runs both come in rising order, so next only moves forward and the search
            // stays linear.
            while (next < taken.size() && taken[next].second <= i)
                ++next;
            // The link at next ends after i; if it also starts before end, the two overlap and the
            // whole run is left out.
            const bool inLink = next < taken.size() && taken[next].first < end;
            if (!inLink && boundary(i) && boundary(end)) {
                if (isPhoneNumberDigits(digits)) {
                    phones.append(
                        {kPhoneNumber, int(i), int(end - i), QString(), text.mid(i, end - i)});
                } else {
                    // Groups split by blanks may be separate things ("2026 13800138000"):
                    // each blank-separated piece is tried on its own.
                    qsizetype from = i;
                    while (from < end) {
                        qsizetype to = from;
                        while (to < end && text[to] != QLatin1Char(' '))
                            ++to;
                        // A piece that spans the whole run has just failed as a whole, so it is
                        // not tried again. In "2026 13800138000" the pieces are [0, 4) and [5,
                        // 16), and the second one matches.
                        if (from > i || to < end) {
                            QString piece;
                            for (qsizetype k = from; k < to; ++k)
                                if (text[k] != QLatin1Char('-'))
                                    piece += text[k];
                            if (isPhoneNumberDigits(piece))
                                phones.append({kPhoneNumber, int(from), int(to - from), QString(),
                                               text.mid(from, to - from)});
                        }
                        // Blanks inside a run are single, so one step past it reaches the next
                        // piece.
                        from = to + 1;
                    }
                }
            }
            i = end;
        }
        // Both kinds in text order.
        QList<DetectedText> merged;
        qsizetype a = 0, b = 0;
        // Each list is already in rising order, so taking the smaller front location each time is
        // enough.
        while (a < found.size() || b < phones.size()) {
            if (b >= phones.size() || (a < found.size() && found[a].location < phones[b].location))
                merged.append(found[a++]);
            else
                merged.append(phones[b++]);
        }
        return merged;
    }
    return found;
}

} // namespace platform
