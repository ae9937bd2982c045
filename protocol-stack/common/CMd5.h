// MD5 digest (RFC 1321). Signs QMTP packets, keys combined queries and hashes
// group lists for the commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CMd5 {
public:
    CMd5();
    // Digests the whole text.
    explicit CMd5(std::string_view text);

    // Adds bytes to the digested text; a later digest covers everything so far.
    void Update(const void* data, size_t length);
    void Update(std::string_view text) { Update(text.data(), text.size()); }

    // The 16-byte digest of everything added so far.
    const uint8_t* Digest();
    // The digest as 32 lower-case hexadecimal digits.
    std::string HexDigest();

    // One-shot helper: hex digest of the given bytes.
    static std::string Hex(const void* data, size_t length);

private:
    void Transform(const uint8_t block[64]);

    uint32_t state_[4];
    uint32_t count_[2]; // message length in bits, low word first
    uint8_t buffer_[64];
    uint8_t digest_[16];
    bool digestValid_ = false;
};
