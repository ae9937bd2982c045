#include "WebView.h"

#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace platform {

namespace {
bool engineStarted = false;
} // namespace

WebView::WebView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("webView"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

WebView::~WebView() {
    if (engine_)
        engine_->page()->disconnect(this);
}

bool WebView::anyEngineStarted() {
    return engineStarted;
}

void WebView::startEngine() {
    if (engine_)
        return;
    engineStarted = true;
    engine_ = new QWebEngineView(this);
    engine_->setGeometry(rect());
    engine_->show();
    connect(engine_->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
}

void WebView::loadRequest(const QUrl& url) {
    startEngine();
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

void WebView::loadingChanged(const QWebEngineLoadingInfo& info) {
    // Each call may end in the delegate destroying this view: nothing is touched after it.
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        loading_ = true;
        if (delegate_)
            delegate_->webViewDidStartLoad(this);
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        loading_ = false;
        if (delegate_)
            delegate_->webViewDidFinishLoad(this);
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus: {
        loading_ = false;
        QString error = info.errorString();
        if (error.isEmpty())
            error = info.status() == QWebEngineLoadingInfo::LoadStoppedStatus
                        ? QStringLiteral("stopped")
                        : QStringLiteral("error %1").arg(info.errorCode());
        if (delegate_)
            delegate_->webViewDidFailLoad(this, error);
        break;
    }
    }
}

void WebView::evaluateJavaScript(const QString& script,
                                 std::function<void(std::optional<QString>)> done) {
    if (!engine_) {
        if (done)
            done(std::nullopt);
        return;
    }
    QPointer<WebView> guard(this);
    engine_->page()->runJavaScript(script, [guard, done = std::move(done)](const QVariant& value) {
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
        engine_->setGeometry(rect());
}

} // namespace platform
