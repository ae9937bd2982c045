/*
 * Computes MD5 digests of data that may arrive in pieces. Update() gathers bytes in a 64-byte
 * buffer and passes each full block to Transform(), which mixes it into the four state words;
 * count_ holds the total length in bits, low word first. Digest() pads and finishes the text, then
 * puts state, count and buffer back, so more data can follow. Its result is kept until the next
 * Update(), and the hex functions are built on it.
 */
#include "CMd5.h"

#include <cstring>

namespace {

// n must be from 1 to 31, as a shift of a 32-bit value by 32 is undefined. The steps use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// One step of each round (RFC 1321), written out so that the compiler sees
// constant shifts, constants and word indexes: signing a publish runs the
// transform once per 64 bytes of payload on the sender's thread.
// F and G in their forms with one operation less: (x & y) | (~x & z) equals
// z ^ (x & (y ^ z)), and (x & z) | (y & ~z) equals y ^ (z & (x ^ y)).
#define QX_MD5_STEP(f, a, b, c, d, x, t, s)                                                        \
    (a) += f((b), (c), (d)) + (x) + uint32_t(t);                                                   \
    (a) = Rotl((a), (s)) + (b)
// Bitwise choice: where x has a 1 the result takes y's bit, elsewhere z's.
#define QX_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same choice steered by z: a 1 takes x's bit, a 0 takes y's.
#define QX_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define QX_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define QX_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

} // namespace

CMd5::CMd5() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    count_[0] = count_[1] = 0;
    std::memset(buffer_, 0, sizeof buffer_);
    std::memset(digest_, 0, sizeof digest_);
}

// The delegated constructor sets the start state first, which Update() needs.
CMd5::CMd5(std::string_view text) : CMd5() {
    Update(text);
}

void CMd5::Transform(const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        // Words are put together byte by byte, lowest first, so neither the host's byte order nor
        // the block's alignment matters: 01 02 03 04 gives 0x04030201.
        x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

    // Each step changes its first argument only, and the names rotate a, d, c, b, so every step
    // builds on the one before. This round takes the words in order.
    QX_MD5_STEP(QX_MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    QX_MD5_STEP(QX_MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    QX_MD5_STEP(QX_MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    QX_MD5_STEP(QX_MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    QX_MD5_STEP(QX_MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    QX_MD5_STEP(QX_MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    QX_MD5_STEP(QX_MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    QX_MD5_STEP(QX_MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    QX_MD5_STEP(QX_MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    QX_MD5_STEP(QX_MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    QX_MD5_STEP(QX_MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    QX_MD5_STEP(QX_MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    QX_MD5_STEP(QX_MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    QX_MD5_STEP(QX_MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    QX_MD5_STEP(QX_MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    QX_MD5_STEP(QX_MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // Step i of this round, counted from 0, uses word (5i + 1) mod 16: 1, 6, 11, 0 and so on.
    QX_MD5_STEP(QX_MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    QX_MD5_STEP(QX_MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    QX_MD5_STEP(QX_MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    QX_MD5_STEP(QX_MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    QX_MD5_STEP(QX_MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    QX_MD5_STEP(QX_MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    QX_MD5_STEP(QX_MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    QX_MD5_STEP(QX_MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    QX_MD5_STEP(QX_MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    QX_MD5_STEP(QX_MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    QX_MD5_STEP(QX_MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    QX_MD5_STEP(QX_MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    QX_MD5_STEP(QX_MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    QX_MD5_STEP(QX_MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    QX_MD5_STEP(QX_MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    QX_MD5_STEP(QX_MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Here the word is (3i + 5) mod 16: 5, 8, 11, 14.
    QX_MD5_STEP(QX_MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    QX_MD5_STEP(QX_MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    QX_MD5_STEP(QX_MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    QX_MD5_STEP(QX_MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    QX_MD5_STEP(QX_MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    QX_MD5_STEP(QX_MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    QX_MD5_STEP(QX_MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    QX_MD5_STEP(QX_MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    QX_MD5_STEP(QX_MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    QX_MD5_STEP(QX_MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    QX_MD5_STEP(QX_MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    QX_MD5_STEP(QX_MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    QX_MD5_STEP(QX_MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    QX_MD5_STEP(QX_MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    QX_MD5_STEP(QX_MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    QX_MD5_STEP(QX_MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Here the word is 7i mod 16: 0, 7, 14, 5.
    QX_MD5_STEP(QX_MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    QX_MD5_STEP(QX_MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    QX_MD5_STEP(QX_MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    QX_MD5_STEP(QX_MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    QX_MD5_STEP(QX_MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    QX_MD5_STEP(QX_MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    QX_MD5_STEP(QX_MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    QX_MD5_STEP(QX_MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    QX_MD5_STEP(QX_MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    QX_MD5_STEP(QX_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    QX_MD5_STEP(QX_MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    QX_MD5_STEP(QX_MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    QX_MD5_STEP(QX_MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    QX_MD5_STEP(QX_MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    QX_MD5_STEP(QX_MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    QX_MD5_STEP(QX_MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // The block's result is added to the state before it, modulo 2^32, which chains the blocks
    // together.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

#undef QX_MD5_STEP
#undef QX_MD5_F
#undef QX_MD5_G
#undef QX_MD5_H
#undef QX_MD5_I

// Example: with 10 bytes buffered and 100 new ones, part is 54; these fill the buffer for one
// transform, and the remaining 46 are stored from its start. A length of 0 never touches data.
void CMd5::Update(const void* data, size_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    digestValid_ = false;
    size_t index = (count_[0] >> 3) & 0x3f;
    // Added in 64 bits so that a carry out of the low word reaches the high one.
    uint64_t bits = (uint64_t(count_[1]) << 32 | count_[0]) + uint64_t(length) * 8;
    count_[0] = uint32_t(bits);
    count_[1] = uint32_t(bits >> 32);
    size_t part = 64 - index;
    size_t i = 0;
    if (length >= part) {
        std::memcpy(buffer_ + index, in, part);
        Transform(buffer_);
        // Runs while a whole block is left, and hashes it straight from the input without copying.
        for (i = part; i + 63 < length; i += 64) {
            Transform(in + i);
        }
        index = 0;
    }
    if (length > i) {
        std::memcpy(buffer_ + index, in + i, length - i);
    }
}

// The pointer leads into this object, so it is valid only as long as the object, and a later
// digest overwrites the bytes.
const uint8_t* CMd5::Digest() {
    if (digestValid_) {
        return digest_;
    }
    // Finish on a copy so that later updates continue the same text.
    uint32_t savedState[4];
    uint32_t savedCount[2];
    uint8_t savedBuffer[64];
    std::memcpy(savedState, state_, sizeof state_);
    std::memcpy(savedCount, count_, sizeof count_);
    std::memcpy(savedBuffer, buffer_, sizeof buffer_);

    // The length is saved before padding, because the Update() calls below count the padding as
    // well.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = uint8_t(count_[0] >> (8 * i));
        bits[i + 4] = uint8_t(count_[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    size_t index = (count_[0] >> 3) & 0x3f;
    // Padding brings the text to 56 bytes past a block boundary, leaving 8 for the length. At
    // index 10 it is 46 bytes; at index 60 the length no longer fits, so 60 bytes reach into the
    // next block. It is at least 1 and at most 64, the size of kPadding.
    size_t padLen = index < 56 ? 56 - index : 120 - index;
    Update(kPadding, padLen);
    // These 8 bytes complete the last block, so its transform has run before state_ is read.
    Update(bits, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest_[i * 4 + j] = uint8_t(state_[i] >> (8 * j));
        }
    }
    std::memcpy(state_, savedState, sizeof state_);
    std::memcpy(count_, savedCount, sizeof count_);
    std::memcpy(buffer_, savedBuffer, sizeof buffer_);
    // Set last, since the Update() calls above have cleared it.
    digestValid_ = true;
    return digest_;
}

std::string CMd5::HexDigest() {
    static const char kHex[] = "0123456789abcdef";
    const uint8_t* d = Digest();
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        // High half first: 0xd4 becomes "d4".
        out[i * 2] = kHex[d[i] >> 4];
        out[i * 2 + 1] = kHex[d[i] & 0x0f];
    }
    return out;
}

std::string CMd5::Hex(const void* data, size_t length) {
    CMd5 md5;
    md5.Update(data, length);
    return md5.HexDigest();
}
