#include "WebView.h"

#include "Module.h"
#include "WebEngineBackend.h"

#include <QLoggingCategory>
#include <QPointer>
#include <cstdio>
#include <dirent.h>

namespace platform {

QByteArray web::engineChromiumFlags(const QByteArray& given) {
    // Ahead of those given: Chromium keeps the last value of a switch given twice, so a
    // --log-level given wins.
    const QByteArray ours("--disable-gpu --log-level=3");
    const QByteArray rest = given.trimmed();
    return rest.isEmpty() ? ours : ours + ' ' + rest;
}

namespace {

const char* const kEngineLogRules =
    // The engine's settings, every time it starts.
    "qt.webenginecontext.info=false\n"
    // "Sandboxing disabled by user." and the like, which Qt's engine says uncategorised.
    "default.info=false";

// The threads of this process, 0 when it cannot be told.
int threadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

} // namespace

bool web::prepareEngineEnvironment() {
    QLoggingCategory::setFilterRules(QString::fromLatin1(kEngineLogRules));
    const int threads = threadCount();
    if (threads != 1) {
        std::fprintf(stderr, "kuvo: the web engine's flags were not set: %d threads ran already\n",
                     threads);
        return false;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            engineChromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
    return true;
}

namespace {

struct EngineModule {
    web::CreateWebEngineBackend create = nullptr;
    QString path;
    QString error;
};

// Loads the engine's module once. Never unloaded: the engine keeps threads and a helper
// process for the app's life.
EngineModule& engineModule() {
    // The engine reads its flags from the environment as it starts: main has set them
    // (prepareEngineEnvironment), before any thread that reads the environment ran.
    static EngineModule module = [] {
        QString buildPath;
#ifdef KUVO_WEBENGINE_MODULE_PATH
        buildPath = QStringLiteral(KUVO_WEBENGINE_MODULE_PATH);
#endif
        const ModuleEntry entry = resolveModule(QStringLiteral(KUVO_WEBENGINE_MODULE_NAME),
                                                buildPath, web::kCreateWebEngineBackendSymbol);
        return EngineModule{reinterpret_cast<web::CreateWebEngineBackend>(entry.function),
                            entry.path, entry.error};
    }();
    return module;
}

bool engineStarted = false;

} // namespace

WebView::WebView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("webView"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

WebView::~WebView() = default;

bool WebView::anyEngineStarted() {
    return engineStarted;
}

QString WebView::engineModulePath() {
    return engineStarted ? engineModule().path : QString();
}

bool WebView::startEngine(QString* error) {
    if (engine_)
        return true;
    EngineModule& module = engineModule();
    if (!module.create) {
        *error = module.error;
        return false;
    }
    engineStarted = true;
    // Each event may end in the delegate destroying this view: nothing is touched after it.
    web::WebEngineEvents events;
    events.started = [this] {
        loading_ = true;
        if (delegate_)
            delegate_->webViewDidStartLoad(this);
    };
    events.finished = [this] {
        loading_ = false;
        if (delegate_)
            delegate_->webViewDidFinishLoad(this);
    };
    events.failed = [this](const QString& reason) {
        loading_ = false;
        if (delegate_)
            delegate_->webViewDidFailLoad(this, reason);
    };
    engine_.reset(module.create(this, std::move(events)));
    engine_->widget()->setGeometry(rect());
    engine_->widget()->show();
    return true;
}

void WebView::loadRequest(const QUrl& url) {
    QString error;
    if (!startEngine(&error)) {
        if (delegate_)
            delegate_->webViewDidFailLoad(this, error);
        return;
    }
    engine_->load(url);
}

void WebView::stopLoading() {
    if (engine_)
        engine_->stop();
}

void WebView::reload() {
    if (engine_)
        engine_->reload();
}

QUrl WebView::url() const {
    return engine_ ? engine_->url() : QUrl();
}

void WebView::evaluateJavaScript(const QString& script,
                                 std::function<void(std::optional<QString>)> done) {
    if (!engine_) {
        if (done)
            done(std::nullopt);
        return;
    }
    QPointer<WebView> guard(this);
    engine_->runJavaScript(script, [guard, done = std::move(done)](const QVariant& value) {
        if (!guard || !done)
            return;
        if (!value.isValid() || value.isNull())
            done(std::nullopt);
        else
            done(value.toString());
    });
}

void WebView::resizeEvent(QResizeEvent*) {
    if (engine_)
        engine_->widget()->setGeometry(rect());
}

} // namespace platform
