#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>

class QWidget;

// The seam between the web view and Qt WebEngine. The engine lives in a module of its own
// (kuvo_webengine), loaded by the first web view that loads a page: programs that link the
// web view do not load the engine's libraries at start, only when a page is first shown.
namespace platform::web {

struct WebEngineEvents {
    std::function<void()> started;
    std::function<void()> finished;
    std::function<void(const QString& error)> failed;
};

class WebEngineBackend {
public:
    virtual ~WebEngineBackend() = default;
    // The page's widget, a child of the parent given at creation.
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    virtual void stop() = 0;
    virtual void reload() = 0;
    virtual QUrl url() const = 0;
    // done gets the script's value (invalid for undefined or a failed script).
    virtual void runJavaScript(const QString& script,
                               std::function<void(const QVariant&)> done) = 0;
};

// The module's one entry point.
using CreateWebEngineBackend = WebEngineBackend* (*)(QWidget* parent, WebEngineEvents events);
inline constexpr char kCreateWebEngineBackendSymbol[] = "kuvoCreateWebEngineBackend";

} // namespace platform::web
