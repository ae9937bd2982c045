/*
 * Table-driven checks of how request bytes are decoded: URL-encoded bodies, signatures, multipart
 * bodies and header values. The two parameterized suites take rows of input with the expected
 * results, and the name in a row labels it in the test output. The URL-encoded suite runs two
 * stages in a chain, decoding the body into pairs and folding those same pairs, so a decoding
 * error tends to fail both expectations. The multipart and header tests stand alone and build
 * their input inline.
 */
#include "WireDecoding.h"

#include "CaseName.h"

#include <gtest/gtest.h>

using namespace testbed;
using namespace testbed::wire;

namespace {

struct FormCase {
    const char* name;
    QByteArray body;
    // Wire order, with repeated keys kept as separate entries and the brackets still part of the
    // key.
    Pairs pairs;
    // The pairs after folding: "k[]" entries gather into a list under "k", "k[sub]" entries into a
    // map, and keys of other shapes are copied as they are.
    QVariantMap folded;
};
// GoogleTest finds this overload through the argument's namespace. Without it a failing case would
// be printed as the raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class AppServerUrlEncoded : public testing::TestWithParam<FormCase> {};

TEST_P(AppServerUrlEncoded, DecodesPairsInWireOrderAndFolds) {
    const FormCase& c = GetParam();
    const Pairs pairs = decodeUrlEncoded(c.body);
    EXPECT_EQ(pairs, c.pairs);
    EXPECT_EQ(fold(pairs), c.folded);
}

// Escapes are decoded before brackets are read, so "route_id%5B%5D" becomes "route_id[]" and folds
// to "route_id". In "a=&&b&c=1=2" the gap between the two ampersands yields no pair, "b" gets an
// empty value, and the first "=" alone splits, which leaves "1=2" for c. "%zz%4" has no complete
// hex escape and stays as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppServerUrlEncoded,
    testing::Values(
        FormCase{"plain",
                 "page=0&per_page=10&type=owner",
                 {{"page", "0"}, {"per_page", "10"}, {"type", "owner"}},
                 {{"page", "0"}, {"per_page", "10"}, {"type", "owner"}}},
        // The client escapes all but A-Z a-z 0-9 - . _ ~, so "+" arrives as %2B; a bare "+"
        // still reads as a space.
        FormCase{"escapes",
                 "password=a%2Bb%20%26%3D%25%E4%B8%AD&x=a+b",
                 {{"password", QString::fromUtf8("a+b &=%中")}, {"x", "a b"}},
                 {{"password", QString::fromUtf8("a+b &=%中")}, {"x", "a b"}}},
        FormCase{"list keeps wire order",
                 "route_id%5B%5D=3&route_id%5B%5D=1",
                 {{"route_id[]", "3"}, {"route_id[]", "1"}},
                 {{"route_id", QVariantList{"3", "1"}}}},
        FormCase{
            "nested",
            "car%5Bmodel%5D=A4&car%5Bcolor%5D=red&car%5Btags%5D%5B%5D=x",
            {{"car[model]", "A4"}, {"car[color]", "red"}, {"car[tags][]", "x"}},
            {{"car", QVariantMap{{"model", "A4"}, {"color", "red"}, {"tags", QVariantList{"x"}}}}}},
        FormCase{"empty and odd pieces",
                 "a=&&b&c=1=2&bad=%zz%4",
                 {{"a", ""}, {"b", ""}, {"c", "1=2"}, {"bad", "%zz%4"}},
                 {{"a", ""}, {"b", ""}, {"c", "1=2"}, {"bad", "%zz%4"}}},
        FormCase{"not bracket keys stay literal",
                 "%5Bx%5D=1&a%5Bb=2&a%5B%5D%5Bc%5D=3",
                 {{"[x]", "1"}, {"a[b", "2"}, {"a[][c]", "3"}},
                 {{"[x]", "1"}, {"a[b", "2"}, {"a[][c]", "3"}}},
        FormCase{"empty body", "", {}, {}}),
    CaseName());

struct SignCase {
    const char* name;
    QVariantMap parameters;
    // Values alone, joined without keys or separators in the order of their sorted keys.
    QByteArray text;
    QByteArray digest; // worked out with `printf '%s' '<text>vaza_~!@#+=' | md5sum`
};
void PrintTo(const SignCase& c, std::ostream* os) {
    *os << c.name;
}

class AppServerSignature : public testing::TestWithParam<SignCase> {};

TEST_P(AppServerSignature, MatchesHandWorkedDigest) {
    const SignCase& c = GetParam();
    // Checked apart from the digest, so a failure tells wrong ordering or joining from wrong
    // hashing.
    EXPECT_EQ(signedText(c.parameters), c.text);
    EXPECT_EQ(signature(c.parameters), c.digest);
}

// In "paging" the sorted keys are page, per_page, type, so 0, 10 and owner join to "010owner". A
// nested map adds its values by sub-key, and a number adds its decimal text.
INSTANTIATE_TEST_SUITE_P(
    Vectors, AppServerSignature,
    testing::Values(
        SignCase{"empty", {}, "", "7c4ee228d87ba83157088028cd4c1c8d"},
        SignCase{"paging",
                 {{"type", "owner"}, {"page", "0"}, {"per_page", "10"}},
                 "010owner",
                 "63d27b4ebf9a3976287925ba70cbe299"},
        // Lists sort as texts: "12" before "9".
        SignCase{"list",
                 {{"route_id", QVariantList{"12", "9"}}},
                 "129",
                 "39f88ecde4446ad0a24e90efc94fe998"},
        // Byte order of keys: "B" (0x42) < "_" (0x5f) < "a" (0x61).
        SignCase{"key byte order",
                 {{"a", "1"}, {"_", "3"}, {"B", "2"}},
                 "231",
                 "8ce3c8fcdb847ae6f6e78ac8fdd54322"},
        SignCase{"nested by sub-key",
                 {{"car", QVariantMap{{"b", "2"}, {"a", "1"}}}},
                 "12",
                 "434a2995afd3788266ab806fa0680e3a"},
        SignCase{"number", {{"is_current", -1}}, "-1", "650145c4bb95e5a5a50cfc67b3cae77d"},
        SignCase{"utf8",
                 {{"phone_number", "13800000000"}, {"password", QString::fromUtf8("a+b &=%中")}},
                 QString::fromUtf8("a+b &=%中13800000000").toUtf8(),
                 "8aef2ef187c82418fef3c4a960e115f5"}),
    CaseName());

TEST(AppServerMultipart, SplitsFieldsAndFilesWithBinaryData) {
    // The data holds a zero byte, a line end and the beginning of a delimiter line. A parser that
    // stopped at a zero or at a partial boundary would cut the file short.
    static const char kPng[] = "\x89PNG\r\n\x1a\n\0\r\n--Boundary+0000";
    // The explicit length keeps what follows the zero byte, and the minus one leaves out the
    // literal's own terminator.
    const QByteArray png(kPng, sizeof kPng - 1);
    const QByteArray body = "--Boundary+0000ABCD12345678\r\n"
                            "Content-Disposition: form-data; name=\"route_id[]\"\r\n\r\n"
                            "3\r\n"
                            "--Boundary+0000ABCD12345678\r\n"
                            "Content-Disposition: form-data; name=\"route_id[]\"\r\n\r\n"
                            "1\r\n"
                            "--Boundary+0000ABCD12345678\r\n"
                            "Content-Disposition: form-data; name=\"nick\"\r\n\r\n"
                            "\xe4\xb8\xad\r\n"
                            "--Boundary+0000ABCD12345678\r\n"
                            "Content-Disposition: form-data; name=\"avatar\"; "
                            "filename=\"a \\\"b\\\".png\"\r\n"
                            "Content-Type: image/png\r\n\r\n" +
                            png +
                            "\r\n"
                            "--Boundary+0000ABCD12345678--\r\n";
    const auto multipart = decodeMultipart(body, "Boundary+0000ABCD12345678");
    // The lines below dereference the result, so the test has to stop here when decoding failed.
    ASSERT_TRUE(multipart);
    EXPECT_EQ(multipart->fields,
              (Pairs{{"route_id[]", "3"}, {"route_id[]", "1"}, {"nick", QString::fromUtf8("中")}}));
    ASSERT_EQ(multipart->files.size(), 1);
    EXPECT_EQ(multipart->files[0].field, "avatar");
    // The inner quotes travel as backslash-quote and must come back without the backslash.
    EXPECT_EQ(multipart->files[0].fileName, "a \"b\".png");
    EXPECT_EQ(multipart->files[0].mimeType, "image/png");
    EXPECT_EQ(multipart->files[0].data, png);

    // No delimiter line matches this boundary, which has to be reported as a failure and not as an
    // empty result.
    EXPECT_FALSE(decodeMultipart(body, "OtherBoundary"));
}

TEST(AppServerHeaderValue, SplitsMediaTypeAndQuotedParameters) {
    // The type and the parameter names come back in lower case while values keep theirs. The
    // semicolon inside the quotes must not end the boundary parameter.
    const auto [type, parameters] =
        splitHeaderValue("Multipart/Form-Data; Boundary=\"Boundary+1;2\"; charset=utf-8");
    EXPECT_EQ(type, "multipart/form-data");
    EXPECT_EQ(parameters, (QList<QPair<QByteArray, QByteArray>>{{"boundary", "Boundary+1;2"},
                                                                {"charset", "utf-8"}}));
    EXPECT_EQ(splitHeaderValue("multipart/form-data;boundary=Boundary+0123ABCD89ABCDEF").second,
              (QList<QPair<QByteArray, QByteArray>>{{"boundary", "Boundary+0123ABCD89ABCDEF"}}));
}

} // namespace
