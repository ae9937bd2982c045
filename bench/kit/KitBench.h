// What the kit's benches share: the median, turning the event loop until something holds,
// running what is queued, waiting for the window to show, and counting the paints of the
// widgets inside one widget (the rows of a table).
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <vector>

namespace kitbench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline bool spinUntil(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

inline void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Lets the window system show the window: until then a repaint draws nothing.
inline bool waitExposed(QWidget* widget) {
    QWindow* window = widget->window()->windowHandle();
    spinUntil(
        [&] {
            window = widget->window()->windowHandle();
            return window && window->isExposed();
        },
        5000);
    return window && window->isExposed();
}

// Installed on the application, counts the paints of the widgets inside one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* inside) : inside_(inside) {}
    int paints = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType() &&
            inside_->isAncestorOf(static_cast<QWidget*>(object)))
            ++paints;
        return false;
    }

private:
    QWidget* inside_;
};

} // namespace kitbench
