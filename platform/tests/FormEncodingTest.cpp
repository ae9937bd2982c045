/*
 * Pins the exact bytes of the two request body forms, URL-encoded and multipart, built from the
 * same kind of parameter map. Both write a list as repeated "key[]" entries, but only the
 * URL-encoded form escapes the brackets. A last test looks at the boundaries generated when none
 * is given.
 */
#include "FormEncoding.h"

#include "MultipartFormData.h"
#include "Values.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace platform;

TEST(FormEncoding, WireForm) {
    struct Case {
        // The map sorts its keys, so the order written in a case does not matter: type, page,
        // per_page goes out as page, per_page, type. Capitals sort before "_" and that before
        // small letters.
        QVariantMap parameters;
        const char* body;
    } cases[] = {
        {{}, ""},
        {{{"type", "owner"}, {"page", "0"}, {"per_page", "10"}}, "page=0&per_page=10&type=owner"},
        // list elements in list order under "key[]"
        {{{"route_id", QVariantList{"3", "1"}}}, "route_id%5B%5D=3&route_id%5B%5D=1"},
        // nested dictionaries as "key[sub]" in sub-key order
        {{{"user", QVariantMap{{"b", 2}, {"a", "x"}}}}, "user%5Ba%5D=x&user%5Bb%5D=2"},
        // everything but A-Z a-z 0-9 - . _ ~ is escaped, UTF-8 first
        {{{"password", QStringLiteral("a+b &=%中")}}, "password=a%2Bb%20%26%3D%25%E4%B8%AD"},
        {{{"k", "-._~AZaz09!*'()/?"}}, "k=-._~AZaz09%21%2A%27%28%29%2F%3F"},
        // numbers in their text form, null as the bare key
        {{{"is_current", -1}, {"lat", 31.5}, {"n", nullValue()}}, "is_current=-1&lat=31.5&n"},
        {{{"B", 1}, {"_", 2}, {"a", 3}}, "B=1&_=2&a=3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formUrlEncoded(c.parameters), QByteArray(c.body)) << c.body;
}

TEST(FormEncoding, MultipartBody) {
    // A given boundary makes the whole body predictable, so it can be compared byte for byte.
    MultipartFormData form("Boundary+0000ABCD1234EF00");
    // "ids" sorts ahead of "user_id", while its elements keep their list order, 2 before 1.
    form.appendParameters({{"user_id", 7}, {"ids", QVariantList{"2", "1"}}});
    form.appendPartWithFileData("PNG", "img", "avatar.png", "image/png");
    EXPECT_EQ(form.contentType(), "multipart/form-data; boundary=Boundary+0000ABCD1234EF00");
    EXPECT_EQ(form.body(),
              "--Boundary+0000ABCD1234EF00\r\n"
              "Content-Disposition: form-data; name=\"ids[]\"\r\n\r\n2\r\n"
              "--Boundary+0000ABCD1234EF00\r\n"
              "Content-Disposition: form-data; name=\"ids[]\"\r\n\r\n1\r\n"
              "--Boundary+0000ABCD1234EF00\r\n"
              "Content-Disposition: form-data; name=\"user_id\"\r\n\r\n7\r\n"
              "--Boundary+0000ABCD1234EF00\r\n"
              "Content-Disposition: form-data; name=\"img\"; filename=\"avatar.png\"\r\n"
              "Content-Type: image/png\r\n\r\nPNG\r\n"
              "--Boundary+0000ABCD1234EF00--\r\n");
}

TEST(FormEncoding, FreshBoundaries) {
    const QByteArray a = MultipartFormData().boundary();
    const QByteArray b = MultipartFormData().boundary();
    EXPECT_NE(a, b);
    // The plus is escaped to match literally, and 16 upper-case hex digits must follow it.
    EXPECT_TRUE(
        QRegularExpression("^Boundary\\+[0-9A-F]{16}$").match(QString::fromLatin1(a)).hasMatch())
        << a.constData();
}
