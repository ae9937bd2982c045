#include "WebView.h"

#include "LoopbackPageServer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using platform::WebView;

namespace {

using PageServer = kuvotest::LoopbackPageServer;

// Writes the delegate calls in order.
struct Journal : platform::WebViewDelegate {
    void webViewDidStartLoad(WebView*) override { calls << QStringLiteral("start"); }
    void webViewDidFinishLoad(WebView*) override { calls << QStringLiteral("finish"); }
    void webViewDidFailLoad(WebView*, const QString& error) override {
        calls << QStringLiteral("fail");
        this->error = error;
    }
    bool ended() const {
        return calls.contains(QStringLiteral("finish")) || calls.contains(QStringLiteral("fail"));
    }
    QStringList calls;
    QString error;
};

// Whether the engine's libraries are in this process.
bool engineMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// The engine's first start is slow under the sanitizers.
constexpr int kPageTimeout = 60000;

class Web : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->resize(390, 600);
        view = new WebView(host.get());
        view->setGeometry(0, 0, 390, 600);
        view->setDelegate(&journal);
        host->show();
    }
    std::optional<QString> evaluate(const QString& script) {
        std::optional<QString> result;
        bool answered = false;
        view->evaluateJavaScript(script, [&](std::optional<QString> value) {
            result = std::move(value);
            answered = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, kPageTimeout))
            << script.toStdString();
        return result;
    }
    bool loadAndWait(const QUrl& url) {
        view->loadRequest(url);
        return QTest::qWaitFor([&] { return journal.ended(); }, kPageTimeout);
    }

    std::unique_ptr<QWidget> host;
    WebView* view = nullptr;
    Journal journal;
};

TEST_F(Web, AViewStartsNoEngineUntilItLoadsAndAnswersScriptsWithNothingBefore) {
    EXPECT_FALSE(view->isEngineStarted());
    EXPECT_FALSE(WebView::anyEngineStarted());
    // Linking the view loads nothing of the engine.
    EXPECT_FALSE(engineMapped());
    bool answered = false;
    std::optional<QString> result = QStringLiteral("unset");
    view->evaluateJavaScript(QStringLiteral("document.title;"), [&](std::optional<QString> v) {
        answered = true;
        result = v;
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(WebView::anyEngineStarted());
    EXPECT_TRUE(journal.calls.isEmpty());
}

TEST_F(Web, ALoopbackPageLoadsRendersAndAnswersScripts) {
    PageServer server("<html><head><title>周末拼车优惠</title></head>"
                      "<body style=\"background:#d03030;margin:0\"><p id=\"p\">hi</p>"
                      "<script>var answer = 41 + 1;</script></body></html>");
    ASSERT_TRUE(loadAndWait(server.url()));
    EXPECT_EQ(journal.calls, QStringList({"start", "finish"}));
    EXPECT_EQ(server.requests(), 1);
    EXPECT_TRUE(view->isEngineStarted());
    EXPECT_TRUE(engineMapped());
    // The offscreen platform offers no GL: the engine was started without its GPU process.
    EXPECT_TRUE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--disable-gpu"))
        << qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString();
    EXPECT_FALSE(WebView::engineModulePath().isEmpty());
    EXPECT_EQ(view->url(), server.url());
    EXPECT_FALSE(view->isLoading());

    struct Case {
        const char* script;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"document.title;", QStringLiteral("周末拼车优惠")},
        {"answer;", QStringLiteral("42")},
        {"document.getElementById('p').textContent;", QStringLiteral("hi")},
        {"undefined;", std::nullopt},
        {"null;", std::nullopt},
        {"no_such_function();", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(QString::fromUtf8(c.script)), c.expected) << c.script;

    // The page is drawn: the body's red fills the view.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage shot = view->grab().toImage();
            const QColor mid = shot.pixelColor(shot.width() / 2, shot.height() / 2);
            return mid.red() > 180 && mid.green() < 90 && mid.blue() < 90;
        },
        kPageTimeout));
    QDir().mkpath(QStringLiteral(KUVO_SCREENSHOT_DIR));
    EXPECT_TRUE(host->grab().save(QStringLiteral(KUVO_SCREENSHOT_DIR "/platform-web-page.png")));
}

TEST_F(Web, APageWithoutATitleAnswersTheEmptyTextNotNothing) {
    PageServer server("<html><body>no title</body></html>");
    ASSERT_TRUE(loadAndWait(server.url()));
    const std::optional<QString> title = evaluate(QStringLiteral("document.title;"));
    ASSERT_TRUE(title.has_value());
    EXPECT_EQ(*title, QString());
}

TEST_F(Web, ARefusedAddressStartsThenFailsWithoutFinishing) {
    quint16 port = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    } // nothing listens there any more
    ASSERT_TRUE(loadAndWait(QUrl(QStringLiteral("http://127.0.0.1:%1/promo").arg(port))));
    EXPECT_EQ(journal.calls, QStringList({"start", "fail"}));
    EXPECT_FALSE(journal.error.isEmpty());
    EXPECT_FALSE(view->isLoading());
}

TEST_F(Web, ADelegateMayDestroyTheViewWhenThePageFinishes) {
    PageServer server("<html><head><title>t</title></head></html>");
    struct Closer : platform::WebViewDelegate {
        std::unique_ptr<QWidget>* host = nullptr;
        bool finished = false;
        void webViewDidFinishLoad(WebView*) override {
            finished = true;
            host->reset();
        }
    } closer;
    closer.host = &host;
    view->setDelegate(&closer);
    view->loadRequest(server.url());
    ASSERT_TRUE(QTest::qWaitFor([&] { return closer.finished; }, kPageTimeout));
    EXPECT_EQ(host, nullptr);
    QTest::qWait(50); // late engine signals find no view
}

} // namespace

// The engine goes without its GPU process where the display's GL is drawn in software or
// missing, and keeps the flags it was given.
TEST(WebEngineFlags, GpuOnlyOverAHardwareGl) {
    const struct {
        const char* given;
        const char* renderer;
        const char* flags;
    } cases[] = {
        {"", "", "--disable-gpu"},
        {"", "llvmpipe (LLVM 15.0.6, 256 bits)", "--disable-gpu"},
        {"", "softpipe", "--disable-gpu"},
        {"", "Software Rasterizer", "--disable-gpu"},
        {"--lang=zh-CN", "llvmpipe (LLVM 15.0.6, 256 bits)", "--lang=zh-CN --disable-gpu"},
        {"--disable-gpu", "", "--disable-gpu"},
        {"", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", ""},
        {"--lang=zh-CN", "NVIDIA GeForce GTX 1650/PCIe/SSE2", "--lang=zh-CN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::web::engineChromiumFlags(c.given, QString::fromUtf8(c.renderer)),
                  QByteArray(c.flags))
            << c.given << " / " << c.renderer;
    }
}
