/*
 * Turns spaced hex text into bytes and back, so tests can state packets as readable strings; ToHex
 * writes uppercase pairs with one space between them, which FromHex reads back to the same bytes.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "14 3F 2B" -> bytes; spaces are ignored.
inline std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> out;
    // -1 means no high digit is waiting. A lone digit at the end is dropped, so "14 3" gives one
    // byte.
    int nibble = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            continue;
        }
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(uint8_t(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) {
            out += ' ';
        }
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
    }
    return out;
}
inline std::string ToHex(const std::vector<uint8_t>& v) {
    return ToHex(v.data(), v.size());
}
