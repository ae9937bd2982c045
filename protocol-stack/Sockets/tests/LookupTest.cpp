// The lookup's readers: form encoding, the HTTP reply, the XML tree and the
// navigation reply.
#include "LoopbackSockets.h"
#include "QmtpWork.h"
#include "QxEnv.h"
#include "lookup/NavLookup.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

// Nesting is read in one pass and freed without recursion: a reply of nothing
// but nested tags costs time in proportion to its length and no deep stack.
TEST(Xml, DeepNestingInOnePass) {
    constexpr int kDepth = 200'000;
    std::string text;
    text.reserve(kDepth * 7 + 1);
    for (int i = 0; i < kDepth; ++i) {
        text += "<a>";
    }
    text += "x";
    for (int i = 0; i < kDepth; ++i) {
        text += "</a>";
    }
    XmlDocument doc;
    ASSERT_EQ(XmlParse(doc, text.data(), text.size()), text.size());
    const XmlNode* node = &doc.root;
    int depth = 0;
    while (!node->children.empty()) {
        ASSERT_EQ(node->children.size(), 1u);
        node = node->children[0].get();
        ASSERT_TRUE(node->closed);
        ASSERT_EQ(node->depth, ++depth);
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(node->text, "x");
}

// A server or upload port must be a port: outside 1..65535 the reply is not
// usable, never a port cut to 16 bits.
TEST(NavXml, ServerPortRange) {
    const struct {
        const char* server;
        int code;
        int port; // when 0 is returned
    } cases[] = {
        {"h:1", 0, 1},
        {"h:65535", 0, 65535},
        {"h:0", 3003, 0},
        {"h:65536", 3003, 0},
        {"h:65616", 3003, 0},
        {"h:-1", 3003, 0},
        {"h:4294967376", 3003, 0},
        {"h:99999999999999999999999", 3003, 0},
        {"h:", 3003, 0},
        {"h", 3003, 0}, // no port and none before
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        std::string host = "before";
        int port = 0;
        EXPECT_EQ(ParseNavXml(std::string("<navi><server>") + c.server + "</server></navi>", &host,
                              &port),
                  c.code);
        if (c.code == 0) {
            EXPECT_EQ(host, "h");
            EXPECT_EQ(port, c.port);
        } else {
            EXPECT_EQ(host, "before");
            EXPECT_EQ(port, 0);
        }
    }
    // An upload address with an impossible port leaves the last good one.
    std::string host;
    int port = 0;
    ASSERT_EQ(ParseNavXml("<navi><server>h:1</server><uploadServer>up:8088</uploadServer></navi>",
                          &host, &port),
              0);
    ASSERT_EQ(ParseNavXml("<navi><server>h:1</server><uploadServer>bad:70000</uploadServer>"
                          "</navi>",
                          &host, &port),
              0);
    GetUploadServer(&host, &port);
    EXPECT_EQ(host, "up");
    EXPECT_EQ(port, 8088);
    ResetNavState();
}

// A loopback server that answers a lookup with headers and then one body byte
// every few milliseconds, for up to ten seconds of real time.
class TricklingServer {
public:
    TricklingServer() {
        listenFd_ = testbed::ListenOnLoopback(&port_, 1);
        thread_ = std::thread([this] { Run(); });
    }
    ~TricklingServer() {
        stop_ = true;
        shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        close(listenFd_);
    }
    uint16_t Port() const { return port_; }
    int BytesSent() const { return sent_.load(); }
    // The client closed the connection while bytes were still coming.
    bool CutByClient() const { return cutByClient_.load(); }

private:
    void Run() {
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        char request[4096];
        (void)recv(fd, request, sizeof request, 0);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
        if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) <= 0) {
            close(fd);
            return;
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            if (send(fd, "<", 1, MSG_NOSIGNAL) != 1) {
                cutByClient_ = true;
                break;
            }
            ++sent_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(fd);
    }

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cutByClient_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// The whole reply must come within 30 s on the stack's clock, however often
// bytes arrive: the lookup gives up (904) while the server is still sending.
TEST(NavHttp, WholeReplyHasOneDeadline) {
    qx::ManualClock clock;
    qx::SetClock(&clock);
    TricklingServer server;
    CHeaderList headers;
    std::string reply;
    auto post = std::async(std::launch::async, [&] {
        return SimpleNavHttpPost("http://127.0.0.1:" + std::to_string(server.Port()) + "/navi.xml",
                                 "token=t", headers, &reply, nullptr);
    });
    auto waitUntil = [](const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    ASSERT_TRUE(waitUntil([&] { return server.BytesSent() >= 3; }));
    // Still within the deadline. The lookup waits the time left on the stack's
    // clock in real time, so leave it long enough that a loaded machine's
    // pause between two trickled bytes does not end the wait early.
    clock.Advance(20'000);
    int sent = server.BytesSent();
    ASSERT_TRUE(waitUntil([&] { return server.BytesSent() >= sent + 3; }));
    EXPECT_EQ(post.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock.Advance(10'001);
    ASSERT_EQ(post.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Given up, not waited out: the client went while the server was still sending.
    EXPECT_TRUE(waitUntil([&] { return server.CutByClient(); }));
    EXPECT_EQ(post.get(), 904);
    qx::SetClock(nullptr);
}

} // namespace
