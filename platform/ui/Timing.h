#pragma once

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QVariant>

class QWidget;
#include <functional>

namespace platform {

// Delayed work on the main thread (toasts, overlays hidden after a delay, countdowns).
// Tests switch to a manual clock and move it with advance(), so nothing sleeps.
class Timers {
public:
    // Runs work after the given milliseconds, unless context has been destroyed by then.
    static void after(QObject* context, int milliseconds, std::function<void()> work);

    // Manual clock: pending work waits for advance(). Switching back drops nothing;
    // work still pending under the manual clock only runs through advance().
    static void setManual(bool manual);
    static bool isManual();
    // Moves the manual clock forward, running every due piece of work in time order.
    static void advance(int milliseconds);
    static int pendingCount();
};

// Property animations of widgets (positions, geometry, opacity). Instant in tests:
// then the end value is set and the completion runs before run() returns.
class Animation {
public:
    // Default length of the layer's transitions and of the screens' centre moves.
    static constexpr double kDefaultSeconds = 0.2;

    static void run(QObject* target, const QByteArray& property, const QVariant& endValue,
                    double seconds, std::function<void()> completion = {});
    // Moves the widget so that its centre lands on the point (in its parent's coordinates).
    static void moveCentre(QWidget* widget, const QPoint& centre, double seconds = kDefaultSeconds,
                           std::function<void()> completion = {});
    // Stops the running animations of that property of the target where they are; their
    // completions do not run.
    static void stop(QObject* target, const QByteArray& property);
    static void setInstant(bool instant);
    static bool isInstant();
};

} // namespace platform
