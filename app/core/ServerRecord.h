#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <span>

// Server records are filled from a reply dictionary by key-value assignment: a key that
// names a field is stored there as it came (absent, null, text, number, list, dictionary);
// any other key goes to the record's hook, which knows "id", "date_recorded" and a few
// keys of its own and ignores the rest.
//
// A record type describes itself with a table of its fields and its hook:
//   static const RecordType<R>& recordType();
namespace kuvo {

template <class R> struct RecordField {
    const char* name;
    QVariant R::*member;
};

template <class R> struct RecordHook {
    // The fields that "id" is stored in; empty: "id" is ignored.
    std::span<QVariant R::*const> id{};
    // Where "date_recorded" goes, reformatted for display; null: ignored.
    QVariant R::*dateRecorded = nullptr;
    // Further keys the hook stores as they came ("operator" into `Operator`).
    std::span<const RecordField<R>> keys{};
    // Keys that build nested records ("medals", "users"); returns whether it took the key.
    bool (*special)(R& record, const QString& key, const QVariant& value) = nullptr;
};

template <class R> struct RecordType {
    const char* name;
    std::span<const RecordField<R>> fields; // declaration order
    RecordHook<R> hook;

    const RecordField<R>* field(const QString& key) const {
        for (const auto& f : fields) {
            if (key == QLatin1String(f.name))
                return &f;
        }
        return nullptr;
    }
};

// "2015-03-21 08:30:00" -> "2015年03月21日 08:30". A value that is not a text of at least
// 16 characters has no display form (absent).
QVariant reformattedDateRecorded(const QVariant& value);

template <class R> class ServerRecord {
public:
    void setValuesForKeysWithDictionary(const QVariantMap& dictionary) {
        for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
            setValue(it.value(), it.key());
    }

    void setValue(const QVariant& value, const QString& key) {
        if (const auto* f = R::recordType().field(key))
            self().*(f->member) = value;
        else
            setValueForUndefinedKey(value, key);
    }

    void setValueForUndefinedKey(const QVariant& value, const QString& key) {
        const RecordHook<R>& hook = R::recordType().hook;
        if (key == QLatin1String("id")) {
            for (auto member : hook.id)
                self().*member = value;
            return;
        }
        if (key == QLatin1String("date_recorded")) {
            if (hook.dateRecorded)
                self().*(hook.dateRecorded) = reformattedDateRecorded(value);
            return;
        }
        for (const auto& k : hook.keys) {
            if (key == QLatin1String(k.name)) {
                self().*(k.member) = value;
                return;
            }
        }
        if (hook.special)
            hook.special(self(), key, value);
    }

    // The value of a field by its name; absent for a name that is no field.
    QVariant value(const QString& name) const {
        if (const auto* f = R::recordType().field(name))
            return self().*(f->member);
        return QVariant();
    }

    // Every field that holds something (null included), by name.
    QVariantMap filledFields() const {
        QVariantMap out;
        for (const auto& f : R::recordType().fields) {
            const QVariant& v = self().*(f.member);
            if (v.isValid())
                out.insert(QString::fromLatin1(f.name), v);
        }
        return out;
    }

private:
    R& self() { return static_cast<R&>(*this); }
    const R& self() const { return static_cast<const R&>(*this); }
};

} // namespace kuvo

// Declares a field per name and the record's field table from one list.
#define KUVO_RECORD_MEMBER(name) QVariant name;
#define KUVO_RECORD_ENTRY(R, name) kuvo::RecordField<R>{#name, &R::name},
