#include "WebView.h"

#include "Module.h"
#include "WebEngineBackend.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>

namespace platform {

QByteArray web::engineChromiumFlags(const QByteArray& given, const QString& glRenderer) {
    static const char* const kSoftware[] = {"llvmpipe", "softpipe", "Software Rasterizer"};
    bool software = glRenderer.trimmed().isEmpty();
    for (const char* name : kSoftware)
        software = software || glRenderer.contains(QLatin1String(name), Qt::CaseInsensitive);
    if (!software || given.split(' ').contains("--disable-gpu"))
        return given;
    return given.trimmed().isEmpty() ? QByteArray("--disable-gpu") : given + " --disable-gpu";
}

namespace {

// The renderer of the GL this display offers, empty when it offers none.
QString displayGlRenderer() {
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

struct EngineModule {
    web::CreateWebEngineBackend create = nullptr;
    QString path;
    QString error;
};

// Loads the engine's module once. Never unloaded: the engine keeps threads and a helper
// process for the app's life.
EngineModule& engineModule() {
    static EngineModule module = [] {
        // Read by the engine when it starts, so set before its module is loaded.
        qputenv(
            "QTWEBENGINE_CHROMIUM_FLAGS",
            web::engineChromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), displayGlRenderer()));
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
