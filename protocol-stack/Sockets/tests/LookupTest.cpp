// The lookup's readers: form encoding, the HTTP reply, the XML tree and the
// navigation reply.
#include "lookup/NavLookup.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlEncode, KeepsUnreservedAndEncodesTheRest) {
    EXPECT_EQ(UrlEncode("a/b+c="), "a%2Fb%2Bc%3D");
    EXPECT_EQ(UrlEncode("-_.!~*'()"), "-_.!~*'()");
    EXPECT_EQ(UrlEncode(std::string("\xE4 \x01", 3)), "%E4%20%01");
}

TEST(HttpResponse, StatusHeadersAndBody) {
    CSimpleHttpResponse ok("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: b\r\n\r\nhello++");
    EXPECT_EQ(ok.Status(), 200);
    EXPECT_EQ(ok.Body(), "hello");
    EXPECT_FALSE(ok.Truncated());
    ASSERT_NE(ok.Headers().Find("X-A"), nullptr);
    EXPECT_EQ(*ok.Headers().Find("X-A"), "b");
    EXPECT_EQ(ok.Headers().Find("x-a"), nullptr); // names match exactly

    CSimpleHttpResponse cut("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhel");
    EXPECT_EQ(cut.Body(), "hel");
    EXPECT_TRUE(cut.Truncated());
    EXPECT_FALSE(CSimpleHttpResponse("HTTP/1.1 200 OK\r\n\r\nbody").Body());
    EXPECT_FALSE(CSimpleHttpResponse("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n").Body());
    EXPECT_EQ(CSimpleHttpResponse("SMTP 220").Status(), 0);
}

TEST(HeaderList, OrderAndCursor) {
    CHeaderList list;
    std::string n, v;
    EXPECT_EQ(list.First(&n, &v), 0);
    list.Add("appId", "k");
    list.Add("appId", "second");
    list.Add("X", "y");
    EXPECT_EQ(*list.Find("appId"), "k");
    std::vector<std::string> seen;
    for (int more = list.First(&n, &v); more; more = list.Next(&n, &v)) {
        seen.push_back(n + "=" + v);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"appId=k", "appId=second", "X=y"}));
}

TEST(Xml, TreeTextAttributesAndOddTags) {
    std::string text = "  <?xml version='1.0'?>\n<Navi a=\"1 &lt; 2\" b='x>y' c=bare d>"
                       "<!-- note --><server>h:1</server><empty/><e2 k='v'/>"
                       "</nomatch><server>second</server>"
                       "<" +
                       std::string(51, 'n') + ">dropped</Navi>tail";
    XmlDocument doc;
    ASSERT_GT(XmlParse(doc, text.data(), text.size()), 0u);
    XmlNode* navi = XmlFindChild(&doc.root, "navi", 1);
    ASSERT_NE(navi, nullptr);
    EXPECT_EQ(navi->depth, 1);
    ASSERT_EQ(navi->attributes.size(), 4u);
    EXPECT_EQ(navi->attributes[0].value, "1 < 2");
    EXPECT_EQ(navi->attributes[1].value, "x>y");
    EXPECT_EQ(navi->attributes[2].value, "bare");
    EXPECT_EQ(navi->attributes[3].value, "");
    EXPECT_EQ(XmlFindChild(navi, "SERVER", 1)->text, "h:1");
    EXPECT_EQ(XmlFindChild(navi, "server", 2)->text, "second");
    EXPECT_TRUE(XmlFindChild(navi, "empty", 1)->closed);
    EXPECT_EQ(XmlFindChild(navi, "e2", 1)->attributes[0].value, "v");
    EXPECT_EQ(navi->children.size(), 4u); // the 51-character tag is dropped
    EXPECT_TRUE(navi->closed);
    XmlFree(doc);
    EXPECT_TRUE(doc.root.children.empty());

    XmlDocument none;
    EXPECT_EQ(XmlParse(none, "no tags", 7), 0u);
}

TEST(Xml, ElementCallbacksTakeEndedElementsOut) {
    std::string text = "<a><b>1</b><c/><b>2</b></a><d/>";
    XmlDocument doc;
    std::vector<std::string> seen;
    doc.startDepth1 = [&](XmlNode& e, void*) { seen.push_back("start1 " + e.name); };
    doc.endDepth1 = [&](XmlNode& e, void*) { seen.push_back("end1 " + e.name); };
    doc.endDepth2 = [&](XmlNode& e, void*) {
        seen.push_back("end2 " + e.name + (e.text ? "=" + *e.text : ""));
    };
    ASSERT_GT(XmlParse(doc, text.data(), text.size()), 0u);
    EXPECT_EQ(seen, (std::vector<std::string>{"start1 a", "end2 b=1", "end2 c", "end2 b=2",
                                              "end1 a", "end1 d"}));
    EXPECT_TRUE(doc.root.children.empty());
}

TEST(NavXml, ServerAndUploadServer) {
    std::string host = "old";
    int port = 1;
    EXPECT_EQ(ParseNavXml("<navi><server>10.0.0.1:8000</server>"
                          "<uploadServer>up.example</uploadServer></navi>",
                          &host, &port),
              0);
    EXPECT_EQ(host, "10.0.0.1");
    EXPECT_EQ(port, 8000);
    std::string up;
    int upPort = 0;
    GetUploadServer(&up, &upPort);
    EXPECT_EQ(up, "up.example");
    EXPECT_EQ(upPort, 80); // no ":" keeps the port
    EXPECT_EQ(ParseNavXml("<navi></navi>", &host, &port), 3003);
    EXPECT_EQ(ParseNavXml("<navi><server></server></navi>", &host, &port), 3003);
    EXPECT_EQ(ParseNavXml("<other><server>a:1</server></other>", &host, &port), 3003);
    EXPECT_EQ(ParseNavXml("garbage", &host, &port), 3003);
}

} // namespace
