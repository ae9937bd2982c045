#pragma once
// The names of the sandbox's contact lists spelt in pinyin, as the server orders and groups
// them: a sort key per name and its index letter.

#include <QString>
#include <memory>

namespace testbed {

class PinyinKeys {
public:
    PinyinKeys();
    ~PinyinKeys();
    PinyinKeys(const PinyinKeys&) = delete;
    PinyinKeys& operator=(const PinyinKeys&) = delete;

    // A name's sort key in lower case, syllables apart: the phrases with readings of their
    // own first (the longest that matches), then a surname's reading for the first
    // character, the rest through ICU. "长沙小李" gives "chang sha xiao li", "曾小贤"
    // "zeng xiao xian", "Tom王" "tom wang". Not thread-safe: one object per thread.
    QString key(const QString& name);
    // The key's first letter upper-cased when it is a to z, else "#".
    static QString firstCharter(const QString& key);
    // Whether a search key finds the name of that key: the name contains it, or, blanks
    // aside, it begins the reading from the start of one of the name's syllables ("xiao"
    // and "xiaoli" find "长沙小李", "angsha" does not), either case.
    static bool matches(const QString& name, const QString& key, const QString& search);

private:
    struct Converter;
    std::unique_ptr<Converter> m_converter; // made at the first key
};

} // namespace testbed
