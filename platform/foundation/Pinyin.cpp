#include "Pinyin.h"

#include <QMutex>
#include <QMutexLocker>
#include <memory>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

namespace platform {

namespace {

struct Converters {
    std::unique_ptr<icu::Transliterator> hanLatin; // one character's reading
    std::unique_ptr<icu::Transliterator> stripMarks;
    QMutex lock; // a transliterator keeps state while it runs
};

Converters& converters() {
    static Converters* made = [] {
        auto* c = new Converters;
        UErrorCode status = U_ZERO_ERROR;
        c->hanLatin.reset(icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            c->hanLatin.reset();
        status = U_ZERO_ERROR;
        c->stripMarks.reset(icu::Transliterator::createInstance(
            "NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            c->stripMarks.reset();
        return c;
    }();
    return *made;
}

bool isHan(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(c, &status) == USCRIPT_HAN && U_SUCCESS(status);
}

// ü (with or without a tone mark) becomes v before the marks go, so nothing else of the
// reading turns into a plain u.
void writeUmlautAsV(icu::UnicodeString& s) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        switch (c) {
        case 0x00FC: // ü
        case 0x01D6: // ǖ
        case 0x01D8: // ǘ
        case 0x01DA: // ǚ
        case 0x01DC: // ǜ
            out.append(UChar32('v'));
            break;
        case 0x00DC: // Ü
        case 0x01D5:
        case 0x01D7:
        case 0x01D9:
        case 0x01DB:
            out.append(UChar32('V'));
            break;
        default:
            out.append(c);
        }
    }
    s = out;
}

} // namespace

QString pinyinOf(const QString& text) {
    Converters& c = converters();
    const icu::UnicodeString input(reinterpret_cast<const UChar*>(text.utf16()),
                                   int32_t(text.size()));
    icu::UnicodeString result;
    QMutexLocker locker(&c.lock);
    for (int32_t i = 0; i < input.length();) {
        const UChar32 ch = input.char32At(i);
        i += U16_LENGTH(ch);
        if (!isHan(ch) || !c.hanLatin) {
            result.append(ch);
            continue;
        }
        // One character at a time: its reading alone, never a phrase's reading.
        icu::UnicodeString reading(ch);
        c.hanLatin->transliterate(reading);
        writeUmlautAsV(reading);
        if (c.stripMarks)
            c.stripMarks->transliterate(reading);
        result.append(reading.toUpper());
    }
    // Upper case for the kept characters too (Latin letters of a name).
    result.toUpper();
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

} // namespace platform
