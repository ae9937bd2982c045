/*
 * Writes and reads the protobuf wire format on plain strings. Writer appends a key and a value per
 * call and returns itself for chaining; Parse walks the bytes once and files each field under its
 * number, and the Parsed accessors then look fields up by number and wire type. A wrong wire type
 * reads like an absent field.
 */
#include "PbWire.h"

namespace testbed::pb {

// Emits seven bits at a time, lowest first, with the top bit set on all but the last byte: 300
// becomes AC 02.
void Writer::Varint(uint64_t value) {
    while (value >= 0x80) {
        out_.push_back(char(uint8_t(value) | 0x80));
        value >>= 7;
    }
    out_.push_back(char(value));
}

Writer& Writer::Int(int field, int64_t value) {
    Varint(uint64_t(field) << 3);
    Varint(uint64_t(value));
    return *this;
}

Writer& Writer::Bytes(int field, const std::string& value) {
    Varint(uint64_t(field) << 3 | 2);
    Varint(value.size());
    out_ += value;
    return *this;
}

namespace {

bool ReadVarint(const std::string& b, size_t& at, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (at >= b.size()) {
            return false;
        }
        uint8_t byte = uint8_t(b[at++]);
        // The tenth byte has room for bit 63 alone, so a value above 1, continuation bit included,
        // would overflow 64 bits.
        if (shift == 63 && byte > 1) {
            return false;
        }
        value |= uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) {
            return true;
        }
    }
    return false;
}

} // namespace

Parsed Parse(const std::string& b) {
    Parsed p;
    size_t at = 0;
    while (at < b.size()) {
        uint64_t key = 0;
        // Field numbers run from 1 to 2^29 - 1; the bound also keeps the cast to int below in
        // range.
        if (!ReadVarint(b, at, key) || (key >> 3) == 0 || (key >> 3) > 0x1FFFFFFF) {
            p.ok = false;
            return p;
        }
        Field f;
        f.wireType = int(key & 7);
        int number = int(key >> 3);
        switch (f.wireType) {
        case 0:
            if (!ReadVarint(b, at, f.number)) {
                p.ok = false;
                return p;
            }
            break;
        case 1:
        case 5: {
            size_t n = f.wireType == 1 ? 8 : 4;
            if (at + n > b.size()) {
                p.ok = false;
                return p;
            }
            at += n; // no field of the schema is fixed-width: skipped
            // Continues the outer loop, so the field is not stored and Has() stays false for it.
            continue;
        }
        case 2: {
            uint64_t n = 0;
            // Compares with the bytes left instead of adding n to `at`, which a huge length could
            // wrap around.
            if (!ReadVarint(b, at, n) || n > b.size() - at) {
                p.ok = false;
                return p;
            }
            f.bytes = b.substr(at, size_t(n));
            at += size_t(n);
            break;
        }
        default:
            p.ok = false;
            return p;
        }
        p.fields[number].push_back(std::move(f));
    }
    return p;
}

int64_t Parsed::Int(int field) const {
    auto it = fields.find(field);
    if (it == fields.end() || it->second.back().wireType != 0) {
        return 0;
    }
    return int64_t(it->second.back().number);
}

std::string Parsed::Str(int field) const {
    auto it = fields.find(field);
    if (it == fields.end() || it->second.back().wireType != 2) {
        return {};
    }
    return it->second.back().bytes;
}

std::vector<std::string> Parsed::Strs(int field) const {
    std::vector<std::string> out;
    auto it = fields.find(field);
    if (it != fields.end()) {
        for (auto& f : it->second) {
            if (f.wireType == 2) {
                out.push_back(f.bytes);
            }
        }
    }
    return out;
}

} // namespace testbed::pb
