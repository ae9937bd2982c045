#include "Signature.h"

#include <QVariantList>
#include <gtest/gtest.h>

using kuvo::requestSignature;
using kuvo::stringFromMD5;

// Digests worked out with md5sum over the texts written beside them.
TEST(Signature, WorkedExamples) {
    struct Case {
        QVariantMap parameters;
        const char* digest;
    } cases[] = {
        // "" + salt
        {{}, "7c4ee228d87ba83157088028cd4c1c8d"},
        // "010owner" + salt
        {{{"type", "owner"}, {"page", "0"}, {"per_page", "10"}},
         "63d27b4ebf9a3976287925ba70cbe299"},
        // "129" + salt: list elements sorted as texts
        {{{"route_id", QVariantList{"12", "9"}}}, "39f88ecde4446ad0a24e90efc94fe998"},
        {{{"route_id", QVariantList{"9", "12"}}}, "39f88ecde4446ad0a24e90efc94fe998"},
        // "-1" + salt: a number contributes its decimal text
        {{{"is_current", -1}}, "650145c4bb95e5a5a50cfc67b3cae77d"},
        {{{"is_current", -1.0}}, "650145c4bb95e5a5a50cfc67b3cae77d"},
        // "ABab_c" + salt: by character code, "B" < "Z" < "_" < "a"
        {{{"phone_number", "c"}, {"per_page", "_"}, {"page", "b"}, {"Z", "a"}, {"B", "AB"}},
         "e75772006ebd04f4366553cd23d79503"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestSignature(c.parameters), QLatin1String(c.digest))
            << c.parameters.keys().join(",").toStdString();
}

TEST(Signature, Md5OfTexts) {
    EXPECT_EQ(stringFromMD5("hello"), "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(stringFromMD5(QStringLiteral("中文")), "a7bac2239fcdcb3a067903d8077c4a07");
    // The digest ends at the first zero byte.
    EXPECT_EQ(stringFromMD5(QString::fromUtf8("hello\0world", 11)),
              "5d41402abc4b2a76b9719d911017c592");
    EXPECT_TRUE(stringFromMD5(QString()).isNull());
    EXPECT_TRUE(stringFromMD5(QStringLiteral("")).isNull());
}

TEST(Signature, PasswordWithReservedCharacters) {
    // "password" sorts before "phone_number": "a+b &=%中" "13800000000" salt.
    QVariantMap p{{"phone_number", "13800000000"}, {"password", QStringLiteral("a+b &=%中")}};
    EXPECT_EQ(requestSignature(p), "8aef2ef187c82418fef3c4a960e115f5");
}
