#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

namespace web {
class WebEngineBackend;

// The Chromium flags the engine starts with: without its GPU process (the one page the app
// shows, a promotional page, gains nothing from it, and where the display's GL is drawn in
// software or missing, as under Xvfb, Chromium says so on every page) and with only its
// fatal log lines, ahead of those given (QTWEBENGINE_CHROMIUM_FLAGS).
QByteArray engineChromiumFlags(const QByteArray& given);

// Sets the engine's flags in the environment and keeps the engine's informational lines
// (its settings at every start, the sandbox's state) out of the log; QT_LOGGING_RULES still
// shows them. Called first thing in main: the engine reads its flags when a page first
// loads, while network and tile threads may read the environment, and a setenv beside a
// getenv on another thread is a data race. With another thread running already it leaves
// the environment alone, says so on standard error and answers false.
bool prepareEngineEnvironment();
} // namespace web

class WebView;

// What a screen hears from its web view. Every method has an empty default.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual void webViewDidStartLoad(WebView*) {}
    virtual void webViewDidFinishLoad(WebView*) {}
    virtual void webViewDidFailLoad(WebView*, const QString& error) { (void)error; }
};

// A web page with JavaScript, on Qt WebEngine. The engine is a module of its own, loaded
// (and its helper process started) by the first load, never earlier: a program that links
// the web view starts as fast as one without it. Main thread only.
//
// The engine needs, in the environment of a program that shows pages: QTWEBENGINE_DISABLE_SANDBOX=1
// when it runs as root (its browser sandbox refuses root); and under AddressSanitizer
// new_delete_type_mismatch=0 in ASAN_OPTIONS. Qt::AA_ShareOpenGLContexts must be set before
// the QApplication is made.
class WebView : public QWidget {
    Q_OBJECT
public:
    explicit WebView(QWidget* parent = nullptr);
    ~WebView() override;

    void setDelegate(WebViewDelegate* delegate) { delegate_ = delegate; }
    WebViewDelegate* delegate() const { return delegate_; }

    // Starts loading the address (a start call follows, then a finish or a failure call).
    // When the engine's module cannot be loaded, only the failure call comes.
    void loadRequest(const QUrl& url);
    void stopLoading();
    void reload();
    QUrl url() const;
    bool isLoading() const { return loading_; }

    // Runs the script in the page. done gets the script's value as a text (numbers and
    // booleans turned into text), or nothing when it has no value (undefined, null), when the
    // script failed, or when no page was ever loaded.
    void evaluateJavaScript(const QString& script,
                            std::function<void(std::optional<QString>)> done);

    // Whether this view has started the engine.
    bool isEngineStarted() const { return engine_ != nullptr; }
    // Where the engine's module was found, empty before it is loaded.
    static QString engineModulePath();
    // Whether any web view of this process has started the engine.
    static bool anyEngineStarted();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // False (with the reason) when the module cannot be loaded.
    bool startEngine(QString* error);

    WebViewDelegate* delegate_ = nullptr;
    std::unique_ptr<web::WebEngineBackend> engine_;
    bool loading_ = false;
};

} // namespace platform
