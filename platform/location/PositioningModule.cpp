// The module behind PositionBackend.h: Qt Positioning's default source. Linked only into this
// module, never into a program.
#include "PositionBackend.h"

#include <QGeoPositionInfoSource>
#include <memory>

namespace platform::positioning {

namespace {

// Translates Qt Positioning's signals into the plain callbacks of PositionEvents, so that no Qt
// Positioning type reaches the caller.
class QtPositionBackend : public PositionBackend {
public:
    QtPositionBackend(std::unique_ptr<QGeoPositionInfoSource> source, PositionEvents events)
        : source_(std::move(source)), events_(std::move(events)) {
        // The source is its own connection context. This object owns it, so the lambdas that
        // capture `this` are disconnected when the backend goes.
        QObject::connect(source_.get(), &QGeoPositionInfoSource::positionUpdated, source_.get(),
                         [this](const QGeoPositionInfo& info) {
                             // Qt can report an update without a usable coordinate; it is dropped
                             // here, which keeps the promise that `fix` gets valid fixes.
                             if (!info.isValid() || !info.coordinate().isValid())
                                 return;
                             LocationFix fix;
                             fix.latitude = info.coordinate().latitude();
                             fix.longitude = info.coordinate().longitude();
                             fix.timestamp = info.timestamp();
                             // Without this attribute the accuracy keeps its default of -1,
                             // meaning unknown.
                             if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy))
                                 fix.horizontalAccuracy =
                                     info.attribute(QGeoPositionInfo::HorizontalAccuracy);
                             if (events_.fix)
                                 events_.fix(fix);
                         });
        QObject::connect(source_.get(), &QGeoPositionInfoSource::errorOccurred, source_.get(),
                         [this](QGeoPositionInfoSource::Error error) {
                             if (events_.failed)
                                 events_.failed(
                                     QStringLiteral("positioning error %1").arg(int(error)));
                         });
    }

    void startUpdates() override { source_->startUpdates(); }
    void stopUpdates() override { source_->stopUpdates(); }

private:
    std::unique_ptr<QGeoPositionInfoSource> source_;
    PositionEvents events_;
};

} // namespace

} // namespace platform::positioning

// C linkage keeps the exported name unmangled, so it can be looked up by the string in
// kCreatePositionBackendSymbol; the two must change together. The caller owns the returned object.
extern "C" Q_DECL_EXPORT platform::positioning::PositionBackend*
kuvoCreatePositionBackend(platform::positioning::PositionEvents events) {
    std::unique_ptr<QGeoPositionInfoSource> source(
        QGeoPositionInfoSource::createDefaultSource(nullptr));
    // A null result is how the caller learns that the machine has no source.
    if (!source)
        return nullptr;
    return new platform::positioning::QtPositionBackend(std::move(source), std::move(events));
}
