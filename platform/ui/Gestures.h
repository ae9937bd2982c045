#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace platform {

// Gestures made from mouse drags with the left button (the finger), recognised over a view
// and everything inside it. A recogniser watches the touches the application delivers, so
// a gesture over a view is seen even when a control or a scroll view inside takes them.
// The recogniser is a child of its view and ends with it.
class GestureRecognizer : public QObject {
    Q_OBJECT
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };

    explicit GestureRecognizer(QWidget* view);
    ~GestureRecognizer() override;

    QWidget* view() const { return view_; }
    State state() const { return state_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }
    // Where the finger is now, in the coordinates of the given view (the recogniser's own
    // view when null).
    QPointF locationInView(QWidget* in = nullptr) const;
    // Whether this recogniser took the touch under way (or the last one): it began, so the
    // views under it should not treat the touch as a tap or a scroll.
    bool tookTouch() const { return tookTouch_; }
    // True when some recogniser inside the widget (or on it) took the touch under way.
    static bool touchTakenWithin(const QWidget* widget);

    // Asked when the gesture would begin; answering false makes it fail for this touch, and
    // the touch goes on to the views under it (a table then scrolls).
    std::function<bool(GestureRecognizer*)> shouldBegin;
    // Called for every state change of a continuous gesture, or once for a discrete one.
    std::function<void(GestureRecognizer*)> action;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Returns true to consume the event.
    virtual bool pressed(const QPointF& global) = 0;
    virtual bool moved(const QPointF& global) = 0;
    virtual bool released(const QPointF& global) = 0;
    bool askShouldBegin() { return !shouldBegin || shouldBegin(this); }
    void setState(State state);
    // Following a touch from its press on: only then are moves and releases handed here.
    void setTracking(bool tracking);

    QPointF pressGlobal_;
    QPointF currentGlobal_;
    bool tracking_ = false;
    bool tookTouch_ = false;

private:
    QPointer<QWidget> view_;
    const QWidget* registeredView_; // the view as it was given: the dispatch's key for it
    State state_ = State::Possible;
    bool enabled_ = true;
};

// A continuous drag. It begins once the finger has moved more than 4 points from where it
// went down (asking shouldBegin), reports Began at the point where the finger went down and
// Changed at once for where it is, then Changed for every move and Ended when it lets go.
// While it runs it keeps the moves to itself.
class PanGestureRecognizer : public GestureRecognizer {
    Q_OBJECT
public:
    using GestureRecognizer::GestureRecognizer;
    // How far the finger has moved since it went down, in the given view's coordinates.
    QPointF translationInView(QWidget* in = nullptr) const;
    static constexpr int kThreshold = 4;

protected:
    bool pressed(const QPointF& global) override;
    bool moved(const QPointF& global) override;
    bool released(const QPointF& global) override;

private:
    QPointF reportAt_;
};

// A quick one-finger swipe in one direction: recognised when the finger lets go at least 50
// points further that way than where it went down, having moved less across than along.
class SwipeGestureRecognizer : public GestureRecognizer {
    Q_OBJECT
public:
    enum class Direction { Right, Left, Up, Down };
    using GestureRecognizer::GestureRecognizer;
    void setDirection(Direction direction) { direction_ = direction; }
    Direction direction() const { return direction_; }
    int numberOfTouchesRequired() const { return 1; }
    static constexpr int kDistance = 50;

protected:
    bool pressed(const QPointF& global) override;
    bool moved(const QPointF& global) override;
    bool released(const QPointF& global) override;

private:
    Direction direction_ = Direction::Right;
};

// One tap with one finger: recognised (Ended, reported once) when the finger lets go no
// further than kSlop points from where it went down and no other recogniser took the touch.
// It never keeps the touch to itself: the views under it (a table's cells with their own
// gestures) see every press and release as well.
class TapGestureRecognizer : public GestureRecognizer {
    Q_OBJECT
public:
    using GestureRecognizer::GestureRecognizer;
    int numberOfTapsRequired() const { return 1; }
    int numberOfTouchesRequired() const { return 1; }
    static constexpr int kSlop = 10;

protected:
    bool pressed(const QPointF& global) override;
    bool moved(const QPointF& global) override;
    bool released(const QPointF& global) override;
};

// A finger held still: Began once it has stayed down kMinimumPressMs (on the timers' clock,
// so tests step it) within kSlop points of where it went down, Changed for later moves and
// Ended when it lets go. Moving further before that, or letting go, fails it. Once begun it
// took the touch: the views under it get the release but see tookTouch().
class LongPressGestureRecognizer : public GestureRecognizer {
    Q_OBJECT
public:
    using GestureRecognizer::GestureRecognizer;
    static constexpr int kMinimumPressMs = 500;
    static constexpr int kSlop = 10;

protected:
    bool pressed(const QPointF& global) override;
    bool moved(const QPointF& global) override;
    bool released(const QPointF& global) override;

private:
    int press_ = 0; // which press the pending timer belongs to
};

// Whether a view takes touches: a view that does not lets them through to what lies under
// it, and nothing inside it gets them either.
void setUserInteractionEnabled(QWidget* view, bool enabled);
bool isUserInteractionEnabled(const QWidget* view);

} // namespace platform
