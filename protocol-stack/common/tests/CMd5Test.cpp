/*
 * Checks CMd5 against known digests, fed whole, in pieces, and continued after a digest was taken.
 */
#include "CMd5.h"

#include <gtest/gtest.h>

namespace {

struct Vector {
    const char* text;
    const char* hex;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890"
     "1234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(CMd5, ReproducesRfcSuite) {
    for (const auto& v : kRfcSuite) {
        CMd5 md5(v.text);
        EXPECT_EQ(md5.HexDigest(), v.hex) << v.text;
        // A second request must give the same digest, so finishing the padding may not disturb the
        // running state.
        EXPECT_EQ(md5.HexDigest(), v.hex) << "asked twice: " << v.text;
    }
}

// Taking a digest midway must leave the text open: the final value is that of "message digest" in
// one go.
TEST(CMd5, DigestThenUpdateContinuesTheText) {
    CMd5 md5("message ");
    EXPECT_EQ(md5.HexDigest(), CMd5("message ").HexDigest());
    md5.Update("digest");
    EXPECT_EQ(md5.HexDigest(), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(CMd5, PiecewiseAcrossBlockBoundaries) {
    // 80 digits fed in uneven pieces cross the 64-byte block edge.
    std::string text = kRfcSuite[6].text;
    CMd5 md5;
    md5.Update(text.substr(0, 7));
    // 7 + 57 = 64 bytes fill the first block exactly; the last 16 start a new one.
    md5.Update(text.substr(7, 57));
    md5.Update(text.substr(64));
    EXPECT_EQ(md5.HexDigest(), kRfcSuite[6].hex);
}

} // namespace
