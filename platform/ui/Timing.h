#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariant>

class QWidget;
#include <functional>
#include <memory>

namespace platform {

struct RepeatState;

// A repeating timer started by Timers::every. Copies share the timer; dropping every copy
// does not stop it (an app-wide timer may run for the app's whole life): stop() does, and
// so does the destruction of its context.
class RepeatingTimer {
public:
    RepeatingTimer() = default;
    void stop();
    bool isActive() const;

private:
    friend class Timers;
    std::shared_ptr<RepeatState> state_;
};

// Delayed work on the main thread (toasts, overlays hidden after a delay, countdowns).
// Tests switch to a manual clock and move it with advance(), so nothing sleeps.
class Timers {
public:
    // Runs work after the given milliseconds, unless context has been destroyed by then.
    static void after(QObject* context, int milliseconds, std::function<void()> work);
    // Runs work every period (at least 1 ms) until stopped or until context is destroyed.
    // Under the manual clock, advance() runs it once per period that has passed.
    static RepeatingTimer every(QObject* context, int milliseconds, std::function<void()> work);

    // Manual clock: pending work waits for advance(). Switching back drops nothing;
    // work still pending under the manual clock only runs through advance().
    static void setManual(bool manual);
    static bool isManual();
    // Moves the manual clock forward, running every due piece of work in time order.
    static void advance(int milliseconds);
    static int pendingCount();
    // Milliseconds the manual clock has been moved so far.
    static qint64 manualNow();
};

// "Now" for pickers and screens. The real time unless a test sets a moment; a set moment
// moves on with the manual clock of Timers, so a screen left open for ten minutes of
// advance() sees ten minutes pass.
class Clock {
public:
    static QDateTime now();
    // The same moment in milliseconds since 1970 (UTC). For elapsed times: it skips the
    // local time zone that now() works out, which looks at the zone file on every call.
    static qint64 msecsSinceEpoch();
    // An invalid moment goes back to the real time.
    static void setNow(const QDateTime& moment);
    static bool isSet();
};

// Property animations of widgets (positions, geometry, opacity). Instant in tests:
// then the end value is set and the completion runs before run() returns.
class Animation {
public:
    // Default length of the layer's transitions and of the screens' centre moves.
    static constexpr double kDefaultSeconds = 0.2;

    // How the values move from start to end: the layer's default eases out; ease-in starts
    // slowly; Keyboard follows the on-screen keyboard's own curve.
    enum class Curve { EaseOut, EaseIn, EaseInOut, Linear, Keyboard };
    // A named transition (several properties moved together under one name and curve).
    struct Transition {
        QString name;
        Curve curve = Curve::EaseOut;
        double seconds = kDefaultSeconds;
    };

    static void run(QObject* target, const QByteArray& property, const QVariant& endValue,
                    double seconds, std::function<void()> completion = {});
    static void run(QObject* target, const QByteArray& property, const QVariant& endValue,
                    const Transition& transition, std::function<void()> completion = {});
    // The transition run last (a name, a curve and a length a test can check even though
    // animations are instant there).
    static Transition lastTransition();
    // Moves the widget so that its centre lands on the point (in its parent's coordinates).
    static void moveCentre(QWidget* widget, const QPoint& centre, double seconds = kDefaultSeconds,
                           std::function<void()> completion = {});
    // Stops the running animations of that property of the target where they are; their
    // completions do not run.
    static void stop(QObject* target, const QByteArray& property);
    // Moves both ends of the running animations of that whole-number property of the target
    // by delta: the scale it is measured on moved under them (a scroll view's content shifted
    // by a new inset), and they still end on the same thing they were heading for.
    static void shiftRunning(QObject* target, const QByteArray& property, int delta);
    // How many animations started by run are still under way. A completion runs as its
    // animation stops, within the same step, so one that starts the next animation does so
    // before anyone else can look: a chain of them never reads 0 in between, and waiting for
    // 0 waits for the whole chain to come to rest.
    static int runningCount();
    static void setInstant(bool instant);
    static bool isInstant();
};

} // namespace platform
