// Byte-level pieces of QMTP that the fake server and the testbed's codec share: the body
// scrambling key and the big-endian writers of the frame fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testbed::qmtp::wire {

inline constexpr uint8_t kKey[8] = {0x3C, 0x9A, 0x61, 0xE7, 0x05, 0xB8, 0x4F, 0xD2};

// Scrambles or unscrambles a body in place (the same operation both ways).
inline void Xor(std::vector<uint8_t>& b) {
    for (size_t i = 0; i < b.size(); ++i)
        b[i] ^= kKey[i % 8];
}

inline void PutU16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v & 0xFF));
}

inline void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(uint8_t(v >> shift));
}

// A length-prefixed text: two length bytes, then the bytes.
inline void PutString(std::vector<uint8_t>& b, const std::string& s) {
    PutU16(b, uint16_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

} // namespace testbed::qmtp::wire
