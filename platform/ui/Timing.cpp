/*
 * Runs delayed work, repeating work and property animations, and tells the time. Timers::after and
 * Timers::every look at the shared manual flag when called: off, they use QTimer; on, the work
 * waits in a queue that Timers::advance runs. Clock answers with the real time until a moment is
 * set, then with that moment plus the manual time passed since. Animations run on Qt's own clock
 * whatever that flag says; a separate instant flag makes them finish at once.
 */
#include "Timing.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace platform {

namespace {

// hadContext tells work given no context, which still runs, from work whose context was destroyed,
// which is dropped: context is null in both cases. order settles ties in due.
struct ManualWork {
    qint64 due;
    quint64 order;
    QPointer<QObject> context;
    bool hadContext;
    std::function<void()> work;
};

struct ManualClock {
    bool manual = false;
    qint64 now = 0;
    quint64 nextOrder = 0;
    std::vector<ManualWork> pending;
};

ManualClock& clock() {
    static ManualClock c;
    return c;
}

bool instantAnimations = false;

struct FixedNow {
    QDateTime moment; // invalid: the real time
    qint64 setAt = 0; // the manual clock when it was set
};

FixedNow& fixedNow() {
    static FixedNow f;
    return f;
}

} // namespace

struct RepeatState {
    bool active = true;
    int period = 1;
    QPointer<QObject> context;
    bool hadContext = false;
    std::function<void()> work;
    QPointer<QTimer> timer; // under the real clock
};

void RepeatingTimer::stop() {
    if (!state_)
        return;
    // The flag covers a timeout that comes before the deferred deletion, and ends a manual chain
    // at its next shot. Deletion is deferred because work may call stop from inside the timer's
    // own signal.
    state_->active = false;
    if (state_->timer)
        state_->timer->deleteLater();
}

bool RepeatingTimer::isActive() const {
    return state_ && state_->active && !(state_->hadContext && !state_->context);
}

namespace {

// Under the manual clock a repeating timer is a chain of single shots, each scheduling the
// next before it runs its work (so work that stops the timer stops the next one too).
void scheduleManual(const std::shared_ptr<RepeatState>& state) {
    // With period 10, advance(25) from 0 runs the work at 10 and 20 and leaves a shot due at 30,
    // as advance sets the clock to each due time first.
    Timers::after(state->context, state->period, [state] {
        if (!state->active)
            return;
        scheduleManual(state);
        state->work();
    });
}

} // namespace

RepeatingTimer Timers::every(QObject* context, int milliseconds, std::function<void()> work) {
    auto state = std::make_shared<RepeatState>();
    // At least 1: with a period of 0 each manual shot would be due again at once, and advance
    // would not end.
    state->period = std::max(1, milliseconds);
    state->context = context;
    state->hadContext = context != nullptr;
    state->work = std::move(work);
    RepeatingTimer handle;
    handle.state_ = state;
    if (clock().manual) {
        scheduleManual(state);
        return handle;
    }
    // Without a context the timer belongs to the application object.
    auto* timer = new QTimer(context ? context : QCoreApplication::instance());
    timer->setInterval(state->period);
    state->timer = timer;
    // The lambda shares ownership of the state, which therefore lasts as long as the timer. The
    // timer dies with its parent, the context, and that ends the repeats.
    QObject::connect(timer, &QTimer::timeout, timer, [state] {
        if (state->active)
            state->work();
    });
    timer->start();
    return handle;
}

qint64 Timers::manualNow() {
    return clock().now;
}

// A moment set when the manual clock stood at 1000 reads 500 ms later once it stands at 1500.
// Without advance it stands still, even while real time passes.
QDateTime Clock::now() {
    const FixedNow& f = fixedNow();
    if (!f.moment.isValid())
        return QDateTime::currentDateTime();
    return f.moment.addMSecs(clock().now - f.setAt);
}

qint64 Clock::msecsSinceEpoch() {
    const FixedNow& f = fixedNow();
    if (!f.moment.isValid())
        return QDateTime::currentMSecsSinceEpoch();
    return f.moment.toMSecsSinceEpoch() + (clock().now - f.setAt);
}

// An invalid moment brings back the real time.
void Clock::setNow(const QDateTime& moment) {
    fixedNow() = {moment, clock().now};
}

bool Clock::isSet() {
    return fixedNow().moment.isValid();
}

void Timers::after(QObject* context, int milliseconds, std::function<void()> work) {
    ManualClock& c = clock();
    if (c.manual) {
        c.pending.push_back({c.now + std::max(0, milliseconds), c.nextOrder++, context,
                             context != nullptr, std::move(work)});
        return;
    }
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    QTimer::singleShot(std::max(0, milliseconds), [guard, hadContext, work = std::move(work)] {
        if (hadContext && !guard)
            return;
        work();
    });
}

// Only the mode changes. Queued work stays queued for advance, and timers already started keep
// running on real time.
void Timers::setManual(bool manual) {
    clock().manual = manual;
}

bool Timers::isManual() {
    return clock().manual;
}

void Timers::advance(int milliseconds) {
    ManualClock& c = clock();
    const qint64 target = c.now + milliseconds;
    for (;;) {
        // Work scheduled by work that runs here is considered too, when due.
        auto next = std::min_element(c.pending.begin(), c.pending.end(),
                                     [](const ManualWork& a, const ManualWork& b) {
                                         return a.due != b.due ? a.due < b.due : a.order < b.order;
                                     });
        if (next == c.pending.end() || next->due > target)
            break;
        // Taken out of the queue before it runs, since its work may add to the vector and so
        // invalidate the iterator.
        ManualWork item = std::move(*next);
        c.pending.erase(next);
        // Work sees its own due time as now: in advance(50) from 0, work due at 30 that schedules
        // more in 10 ms has it run at 40 in the same call.
        c.now = item.due;
        if (item.hadContext && !item.context)
            continue;
        item.work();
    }
    c.now = target;
}

// Work of stopped timers or destroyed contexts counts until advance reaches its due time.
int Timers::pendingCount() {
    return int(clock().pending.size());
}

namespace {
// Animations still running (they delete themselves when they stop).
QList<QPointer<QPropertyAnimation>>& runningAnimations() {
    static QList<QPointer<QPropertyAnimation>> running;
    return running;
}
} // namespace

namespace {
Animation::Transition& lastRun() {
    static Animation::Transition last;
    return last;
}

QEasingCurve easing(Animation::Curve curve) {
    switch (curve) {
    case Animation::Curve::EaseIn:
        return QEasingCurve::InQuad;
    case Animation::Curve::EaseInOut:
        return QEasingCurve::InOutQuad;
    case Animation::Curve::Linear:
        return QEasingCurve::Linear;
    case Animation::Curve::Keyboard:
        return QEasingCurve::OutQuint;
    case Animation::Curve::EaseOut:
        break;
    }
    return QEasingCurve::OutCubic;
}
} // namespace

void Animation::run(QObject* target, const QByteArray& property, const QVariant& endValue,
                    double seconds, std::function<void()> completion) {
    run(target, property, endValue, Transition{QString(), Curve::EaseOut, seconds},
        std::move(completion));
}

Animation::Transition Animation::lastTransition() {
    return lastRun();
}

void Animation::run(QObject* target, const QByteArray& property, const QVariant& endValue,
                    const Transition& transition, std::function<void()> completion) {
    // Recorded before the shortcut below, so lastTransition also reports runs that did not
    // animate.
    lastRun() = transition;
    const double seconds = transition.seconds;
    // Here the completion runs before run returns, even with no target, so callers must be ready
    // for that.
    if (instantAnimations || seconds <= 0 || !target) {
        if (target)
            target->setProperty(property.constData(), endValue);
        if (completion)
            completion();
        return;
    }
    // Not a child of its target: a completion may destroy the target (a popped screen's view)
    // while the animation is still finishing.
    auto* animation = new QPropertyAnimation(target, property);
    animation->setDuration(int(seconds * 1000));
    // Set here rather than taken by the animation when it starts, so that shiftRunning can
    // move it.
    animation->setStartValue(target->property(property.constData()));
    animation->setEndValue(endValue);
    animation->setEasingCurve(easing(transition.curve));
    if (completion)
        QObject::connect(animation, &QPropertyAnimation::finished, std::move(completion));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    QList<QPointer<QPropertyAnimation>>& running = runningAnimations();
    running.removeIf([](const QPointer<QPropertyAnimation>& a) { return a.isNull(); });
    running.append(animation);
}

void Animation::stop(QObject* target, const QByteArray& property) {
    QList<QPointer<QPropertyAnimation>>& running = runningAnimations();
    running.removeIf([](const QPointer<QPropertyAnimation>& a) { return a.isNull(); });
    const QList<QPointer<QPropertyAnimation>> all = running;
    for (const QPointer<QPropertyAnimation>& a : all)
        if (a && a->targetObject() == target && a->propertyName() == property) {
            // Disconnected first, so a stopped animation's completion does not run. The property
            // stays at the value it has reached.
            QObject::disconnect(a, &QPropertyAnimation::finished, nullptr, nullptr);
            a->stop(); // deletes it
        }
}

// Both ends move, so the distance between them is unchanged: 0 to 100 with delta 30 becomes 30 to
// 130. The values go through toInt, so this suits integer properties.
void Animation::shiftRunning(QObject* target, const QByteArray& property, int delta) {
    if (delta == 0)
        return;
    QList<QPointer<QPropertyAnimation>>& running = runningAnimations();
    running.removeIf([](const QPointer<QPropertyAnimation>& a) { return a.isNull(); });
    for (const QPointer<QPropertyAnimation>& a : std::as_const(running))
        if (a && a->targetObject() == target && a->propertyName() == property) {
            a->setStartValue(a->startValue().toInt() + delta);
            a->setEndValue(a->endValue().toInt() + delta);
        }
}

int Animation::runningCount() {
    QList<QPointer<QPropertyAnimation>>& running = runningAnimations();
    running.removeIf([](const QPointer<QPropertyAnimation>& a) { return a.isNull(); });
    // A finished animation is deleted later, by the event loop: until then it is still listed.
    return int(std::count_if(running.begin(), running.end(), [](const auto& a) {
        return a->state() == QAbstractAnimation::Running;
    }));
}

void Animation::moveCentre(QWidget* widget, const QPoint& centre, double seconds,
                           std::function<void()> completion) {
    if (!widget)
        return;
    // Worked out from the size at the time of the call: a 41 by 20 widget centred on (100, 50)
    // goes to (80, 40).
    const QPoint topLeft(centre.x() - widget->width() / 2, centre.y() - widget->height() / 2);
    run(widget, "pos", topLeft, seconds, std::move(completion));
}

// Affects later runs only; animations already started go on to their end.
void Animation::setInstant(bool instant) {
    instantAnimations = instant;
}

bool Animation::isInstant() {
    return instantAnimations;
}

} // namespace platform
