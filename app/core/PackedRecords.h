#pragma once

#include "ServerRecord.h"

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <cstddef>
#include <iterator>

namespace kuvo {

// A long list of server records kept as data. Each record's filled fields are packed into one
// block of bytes (the field's place in the record's table, then its value), and a whole
// record is unpacked again when a row asks for it. A route record spends a kilobyte on its
// 37 mostly empty fields and a block of its own on every text: a thousand rows kept as
// records cost several times what their fields hold, while a table only ever shows a few.
//
// A record comes back as it went in: absent fields stay absent, and null, text, number,
// list and dictionary values keep their type.
template <class R> class PackedRecords {
public:
    using value_type = R;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = R;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = R;

        const_iterator() = default;
        R operator*() const { return list_->at(index_); }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        friend class PackedRecords;
        const_iterator(const PackedRecords* list, qsizetype index) : list_(list), index_(index) {}
        const PackedRecords* list_ = nullptr;
        qsizetype index_ = 0;
    };

    qsizetype size() const { return rows_.size(); }
    bool isEmpty() const { return rows_.isEmpty(); }
    void clear() { rows_.clear(); }
    void reserve(qsizetype count) { rows_.reserve(count); }

    void append(const R& record) { rows_.append(pack(record)); }

    // The record of a row, whole.
    R at(qsizetype index) const { return unpack(rows_.at(index)); }

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

private:
    // Kept only in memory, but one fixed layout either way.
    static constexpr QDataStream::Version kVersion = QDataStream::Qt_6_0;

    // A field's place takes one byte while the table has at most 256 fields, and four beyond:
    // a longer table must not have its later fields land in the early ones' places.
    static bool widePlaces(std::size_t fieldCount) { return fieldCount > 256u; }

    static QByteArray pack(const R& record) {
        const auto& fields = R::recordType().fields;
        const bool wide = widePlaces(fields.size());
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(kVersion);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const QVariant& value = record.*(fields[i].member);
            if (!value.isValid())
                continue;
            if (wide)
                out << quint32(i);
            else
                out << quint8(i);
            out << value;
        }
        // The stream grows its buffer ahead of what it writes: keep only the bytes.
        bytes.squeeze();
        return bytes;
    }

    static R unpack(const QByteArray& bytes) {
        const auto& fields = R::recordType().fields;
        const bool wide = widePlaces(fields.size());
        R record;
        QDataStream in(bytes);
        in.setVersion(kVersion);
        while (!in.atEnd()) {
            quint32 place = 0;
            if (wide) {
                in >> place;
            } else {
                quint8 narrow = 0;
                in >> narrow;
                place = narrow;
            }
            QVariant value;
            in >> value;
            if (in.status() != QDataStream::Ok || place >= fields.size())
                break;
            record.*(fields[place].member) = value;
        }
        return record;
    }

    QList<QByteArray> rows_;
};

} // namespace kuvo
