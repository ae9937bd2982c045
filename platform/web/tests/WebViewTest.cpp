#include "WebView.h"

#include "LoopbackPageServer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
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
    const QByteArray flagsBefore = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    ASSERT_TRUE(loadAndWait(server.url()));
    EXPECT_EQ(journal.calls, QStringList({"start", "finish"}));
    EXPECT_EQ(server.requests(), 1);
    EXPECT_TRUE(view->isEngineStarted());
    EXPECT_TRUE(engineMapped());
    // The engine started with the flags main set, and wrote none of its own.
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), flagsBefore);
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

// The engine goes without its GPU process and says only what is fatal, ahead of the flags
// given, which keep their place after ours (a --log-level given wins).
TEST(WebEngineFlags, NoGpuAndOnlyFatalLinesAheadOfThoseGiven) {
    const struct {
        const char* given;
        const char* flags;
    } cases[] = {
        {"", "--disable-gpu --log-level=3"},
        {"  ", "--disable-gpu --log-level=3"},
        {"--lang=zh-CN", "--disable-gpu --log-level=3 --lang=zh-CN"},
        {" --log-level=0 ", "--disable-gpu --log-level=3 --log-level=0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::web::engineChromiumFlags(c.given), QByteArray(c.flags)) << c.given;
}

// This program's main, like the client's, set the engine's flags first, while it was the only
// thread (with another thread running they are not set), and keeps the engine's
// informational lines out of the log; its warnings still show. Now that threads run, the
// environment is left alone.
TEST(WebEngineFlags, MainDecidesThemBeforeAnyThreadAndKeepsTheEngineQuiet) {
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    EXPECT_TRUE(flags.startsWith("--disable-gpu --log-level=3")) << flags.toStdString();
    const QLoggingCategory context("qt.webenginecontext");
    EXPECT_FALSE(context.isInfoEnabled());
    EXPECT_TRUE(context.isWarningEnabled());
    EXPECT_FALSE(QLoggingCategory::defaultCategory()->isInfoEnabled());
    EXPECT_TRUE(QLoggingCategory::defaultCategory()->isWarningEnabled());

    QThread other;
    other.start();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--lang=zh-CN");
    EXPECT_FALSE(platform::web::prepareEngineEnvironment());
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--lang=zh-CN");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    other.quit();
    other.wait();
}
