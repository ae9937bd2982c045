// A small protobuf wire codec of the messaging server's own (varints and
// length-delimited fields are all the schema uses), so that the server reads and
// writes payloads without the client's generated classes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testbed::pb {

class Writer {
public:
    // int32, int64, bool and enum fields: negative values take ten bytes.
    Writer& Int(int field, int64_t value);
    Writer& Bytes(int field, const std::string& value);
    const std::string& Data() const { return out_; }

private:
    void Varint(uint64_t value);
    std::string out_;
};

struct Field {
    int wireType = 0;
    uint64_t number = 0; // varint fields
    std::string bytes;   // length-delimited fields
};

// Every field by number, repeated occurrences in order. `ok` is false when the bytes
// are not valid protobuf; the fields read before the fault are kept.
struct Parsed {
    bool ok = true;
    std::map<int, std::vector<Field>> fields;

    bool Has(int field) const { return fields.count(field) != 0; }
    // The last occurrence, as a non-repeated field reads; 0 or empty when absent.
    int64_t Int(int field) const;
    std::string Str(int field) const;
    std::vector<std::string> Strs(int field) const;
};

Parsed Parse(const std::string& bytes);

} // namespace testbed::pb
