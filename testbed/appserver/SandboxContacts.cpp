// The sandbox's contacts: the caller's friends (both follow each other), the users it
// follows, its followers and its blacklist ("friend/getList"), ordered and lettered by the
// names' pinyin, narrowed by a search key; and the user search by nick name
// ("user_info/getList").
//
// Seeds for the demo account: friends with most home publishers from the eleventh on (and
// the seeded chat accounts but one), names over many letters, some with readings ICU alone
// gets wrong, a Latin one and one starting with a digit; a few users it follows and a few
// followers more; three blacklisted users.
#include "SandboxContacts.h"

#include "Sandbox.h"
#include "SandboxReplies.h"

#include <QHash>
#include <algorithm>
#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace testbed {

namespace {

struct PinyinReading {
    const char16_t* text;
    const char* pinyin;
};

// Phrases read otherwise than their characters one by one (place names in nick names).
const PinyinReading kPhrases[] = {
    {u"长沙", "chang sha"},
    {u"长春", "chang chun"},
    {u"厦门", "xia men"},
    {u"重庆", "chong qing"},
};

// Surnames read otherwise than the character's common reading.
const PinyinReading kSurnames[] = {
    {u"曾", "zeng"}, {u"单", "shan"}, {u"仇", "qiu"},   {u"区", "ou"},   {u"覃", "qin"},
    {u"翟", "zhai"}, {u"乐", "yue"},  {u"解", "xie"},   {u"朴", "piao"}, {u"查", "zha"},
    {u"缪", "miao"}, {u"盖", "ge"},   {u"种", "chong"}, {u"秘", "bi"},   {u"繁", "po"},
};

QString readingText(const char16_t* s) {
    return QString::fromUtf16(s);
}

// Keeps only what a contact list shows of a user.
QVariantMap contactEntry(const QVariantMap& user) {
    QVariantMap contact;
    for (const char* key : {"user_id", "nick_name", "gender", "age", "role", "signature",
                            "avatar_img", "thumb_avatar_img", "first_charter"})
        contact.insert(QLatin1String(key), user.value(QLatin1String(key)).toString());
    if (contact.value("thumb_avatar_img").toString().isEmpty())
        contact.insert("thumb_avatar_img", user.value("avatar_img").toString());
    return contact;
}

} // namespace

struct PinyinKeys::Converter {
    std::unique_ptr<icu::Transliterator> hanLatin; // null when ICU lacks the rules
};

PinyinKeys::PinyinKeys() = default;
PinyinKeys::~PinyinKeys() = default;

QString PinyinKeys::key(const QString& name) {
    if (!m_converter) {
        m_converter = std::make_unique<Converter>();
        UErrorCode status = U_ZERO_ERROR;
        m_converter->hanLatin.reset(
            icu::Transliterator::createInstance("Han-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            m_converter->hanLatin.reset();
    }
    icu::Transliterator* hanLatin = m_converter->hanLatin.get();
    QStringList parts;
    QString plain; // characters waiting for ICU
    const auto flush = [&] {
        if (plain.isEmpty())
            return;
        icu::UnicodeString s(reinterpret_cast<const UChar*>(plain.utf16()), int32_t(plain.size()));
        if (hanLatin)
            hanLatin->transliterate(s);
        parts << QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
        plain.clear();
    };
    for (qsizetype at = 0; at < name.size();) {
        const PinyinReading* phrase = nullptr;
        for (const PinyinReading& r : kPhrases) {
            const QString t = readingText(r.text);
            if (QStringView(name).sliced(at).startsWith(t) &&
                (!phrase || t.size() > readingText(phrase->text).size()))
                phrase = &r;
        }
        if (!phrase && at == 0) {
            for (const PinyinReading& r : kSurnames)
                if (name.startsWith(readingText(r.text)))
                    phrase = &r;
        }
        if (phrase) {
            flush();
            parts << QLatin1String(phrase->pinyin);
            at += readingText(phrase->text).size();
        } else {
            plain += name.at(at++);
        }
    }
    flush();
    return parts.join(' ').simplified().toLower();
}

QString PinyinKeys::firstCharter(const QString& key) {
    const QChar first = key.isEmpty() ? QChar() : key.at(0);
    return first >= 'a' && first <= 'z' ? QString(first.toUpper()) : QStringLiteral("#");
}

bool PinyinKeys::matches(const QString& name, const QString& key, const QString& search) {
    if (name.contains(search, Qt::CaseInsensitive))
        return true;
    // Typed readings run on without blanks, and may begin at any character of the name.
    const QString typed = QString(search).remove(' ');
    const QStringList syllables = key.split(' ', Qt::SkipEmptyParts);
    for (qsizetype at = 0; at < syllables.size(); ++at)
        if (syllables.mid(at).join(QString()).startsWith(typed, Qt::CaseInsensitive))
            return true;
    return false;
}

struct Sandbox::Contacts {
    PinyinKeys pinyin;
    QHash<QString, QString> keys; // by name: spelt once

    QString keyOf(const QString& name) {
        auto it = keys.find(name);
        if (it == keys.end())
            it = keys.insert(name, pinyin.key(name));
        return *it;
    }

    // The users in the lists' order, "#" names first, then by key, then by name; each with
    // its index letter.
    QList<QVariantMap> ordered(const QList<QVariantMap>& users) {
        struct Entry {
            bool other;
            QString key;
            QString name;
            QVariantMap user;
        };
        std::vector<Entry> entries;
        for (QVariantMap user : users) {
            const QString name = user.value("nick_name").toString();
            const QString key = keyOf(name);
            const QString letter = PinyinKeys::firstCharter(key);
            user.insert("first_charter", letter);
            entries.push_back({letter == QLatin1String("#"), key, name, user});
        }
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.other != b.other)
                return a.other;
            return a.key != b.key ? a.key < b.key : a.name < b.name;
        });
        QList<QVariantMap> list;
        for (const Entry& e : entries)
            list << e.user;
        return list;
    }
};

void Sandbox::addContactEndpoints() {
    m_contacts = std::make_shared<Contacts>();
    const QString demoId = userId(m_accounts[QLatin1String(DemoPhone)]);
    auto& pairs = follows();
    const auto befriend = [&](const QString& id) {
        pairs.insert({demoId, id});
        pairs.insert({id, demoId});
    };
    for (int id = 20011; id <= 20048; ++id)
        befriend(QString::number(id));
    for (const char* id : {"20049", "20050"})
        pairs.insert({demoId, QLatin1String(id)});
    for (const char* id : {"20052", "20054"})
        pairs.insert({QLatin1String(id), demoId});
    for (const char* id : {"20008", "20055", "20056"})
        m_blacklists[demoId].insert(QLatin1String(id));
    // The chat accounts (with a messaging server): friends, and one the demo follows.
    for (const char* phone : {ReplierPhone, FriendPhone, "13800138003", "13800138004"})
        if (m_accounts.contains(QLatin1String(phone)))
            befriend(userId(m_accounts[QLatin1String(phone)]));
    if (m_accounts.contains(QStringLiteral("13800138005")))
        pairs.insert({demoId, userId(m_accounts[QStringLiteral("13800138005")])});

    add(
        "friend/getList",
        [this](const RecordedRequest& r) {
            const QString me = userId(*accountForToken(r.header("TOKEN")));
            const QString type = field(r, "type");
            const QStringList types{"friend", "followed", "follow", "blacklist"};
            if (!types.contains(type))
                return refused(400, QStringLiteral("类型错误"));
            const bool searching = r.form.contains("key");
            const QString key = field(r, "key");
            const QSet<QString> blacklist = m_blacklists.value(me);
            QList<QVariantMap> chosen;
            for (const QVariantMap& user : knownUsers()) {
                const QString id = user.value("user_id").toString();
                const bool mine = follows().contains({me, id});
                const bool theirs = follows().contains({id, me});
                const bool in = type == QLatin1String("blacklist") ? blacklist.contains(id)
                                : type == QLatin1String("friend")  ? mine && theirs
                                : type == QLatin1String("follow")  ? mine
                                                                   : theirs;
                const QString name = user.value("nick_name").toString();
                if (in && (!searching || PinyinKeys::matches(name, m_contacts->keyOf(name), key)))
                    chosen << user;
            }
            QVariantList info;
            for (const QVariantMap& user : m_contacts->ordered(chosen))
                info << contactEntry(user);
            return Reply::envelope(200, info);
        },
        true);

    add(
        "user_info/getList",
        [this](const RecordedRequest& r) {
            const QString me = userId(*accountForToken(r.header("TOKEN")));
            const QString key = field(r, "key");
            QList<QVariantMap> found;
            for (const QVariantMap& user : knownUsers()) {
                const QString name = user.value("nick_name").toString();
                if (!key.isEmpty() && user.value("user_id").toString() != me &&
                    name.contains(key, Qt::CaseInsensitive))
                    found << user;
            }
            QVariantList info;
            for (const QVariantMap& user : m_contacts->ordered(found))
                info << user;
            return Reply::envelope(200, info);
        },
        true);
}

} // namespace testbed
