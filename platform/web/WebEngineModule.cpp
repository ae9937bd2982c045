/*
 * Wraps a QWebEngineView as a WebEngineBackend and hands it out through one exported function.
 * Calls go straight to the view or its page, while the page's loading changes come back through
 * loadingChanged, which turns them into the owner's started, finished and failed callbacks.
 */
#include "WebEngineBackend.h"

#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace platform::web {
namespace {

class QtWebEngineBackend : public WebEngineBackend {
public:
    QtWebEngineBackend(QWidget* parent, WebEngineEvents events)
        : view_(new QWebEngineView(parent)), events_(std::move(events)) {
        QObject::connect(view_->page(), &QWebEnginePage::loadingChanged, view_,
                         [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    }
    ~QtWebEngineBackend() override {
        // view_ is a QPointer and turns null if the parent widget has already deleted the view.
        // Otherwise the page is disconnected first, so that no loading change during the delete
        // reaches this object as it goes.
        if (view_) {
            view_->page()->disconnect(view_);
            delete view_;
        }
    }
    QWidget* widget() override { return view_; }
    void load(const QUrl& url) override { view_->load(url); }
    void stop() override { view_->stop(); }
    void reload() override { view_->reload(); }
    QUrl url() const override { return view_->url(); }
    void runJavaScript(const QString& script, std::function<void(const QVariant&)> done) override {
        view_->page()->runJavaScript(script, [done = std::move(done)](const QVariant& value) {
            if (done)
                done(value);
        });
    }

private:
    void loadingChanged(const QWebEngineLoadingInfo& info) {
        // Each event may end in the owner destroying this backend: nothing is touched after.
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            if (events_.started)
                events_.started();
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            if (events_.finished)
                events_.finished();
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
        // A stopped load is reported as failed too. The engine's own text is used if there is one;
        // otherwise the error is "stopped" or, for a failure with code 7, "error 7".
        case QWebEngineLoadingInfo::LoadStoppedStatus: {
            QString error = info.errorString();
            if (error.isEmpty())
                error = info.status() == QWebEngineLoadingInfo::LoadStoppedStatus
                            ? QStringLiteral("stopped")
                            : QStringLiteral("error %1").arg(info.errorCode());
            if (events_.failed)
                events_.failed(error);
            break;
        }
        }
    }

    QPointer<QWebEngineView> view_;
    WebEngineEvents events_;
};

} // namespace
} // namespace platform::web

// C linkage keeps the exported name unmangled, equal to kCreateWebEngineBackendSymbol, so it can
// be looked up by name. The caller owns the returned backend.
extern "C" Q_DECL_EXPORT platform::web::WebEngineBackend*
kuvoCreateWebEngineBackend(QWidget* parent, platform::web::WebEngineEvents events) {
    return new platform::web::QtWebEngineBackend(parent, std::move(events));
}
