#include "Gestures.h"

#include "Timing.h"

#include <QApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

class GestureDispatch;

// The dispatch while it lives, cleared as it ends with the application. A plain pointer and
// not a guard object: a recogniser a static holds (a screen the kit keeps) ends in exit(),
// after the application and after the function statics made later than its holder, and must
// then find no dispatch rather than read a guard that has itself been destroyed.
GestureDispatch* liveDispatch = nullptr;

// One application filter for every recogniser: it sees every touch before the widgets do,
// whichever of a view's descendants it goes to, and hands only the finger's events on, to
// the newest recogniser first (the order application filters run in). A filter of its own
// per recogniser would make every event of the app, a paint or a timer, pass through each
// gesture of every row a table holds.
class GestureDispatch : public QObject {
public:
    // Every recogniser with its place in creation order, and the recognisers of each view.
    // A press can only start a gesture over a view it lands in, and only a recogniser
    // following a touch can take its moves and release: those are the ones asked, so a touch
    // costs the same whether a table holds ten rows with gestures or ten thousand.
    QHash<const GestureRecognizer*, quint64> order;
    QHash<const QWidget*, std::vector<GestureRecognizer*>> byView;
    std::vector<GestureRecognizer*> tracking;
    quint64 next = 0;

    ~GestureDispatch() override {
        if (liveDispatch == this)
            liveDispatch = nullptr;
    }

    void add(GestureRecognizer* g, const QWidget* view) {
        order.insert(g, next++);
        if (view)
            byView[view].push_back(g);
    }
    void remove(GestureRecognizer* g, const QWidget* view) {
        order.remove(g);
        setTracking(g, false);
        auto it = byView.find(view);
        if (it == byView.end())
            return;
        std::erase(*it, g);
        if (it->empty())
            byView.erase(it);
    }
    void setTracking(GestureRecognizer* g, bool on) {
        std::erase(tracking, g);
        if (on)
            tracking.push_back(g);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
            type != QEvent::MouseButtonRelease)
            return false;
        std::vector<GestureRecognizer*> asked;
        if (type == QEvent::MouseButtonPress) {
            // The views the press lands in: the widget and its parents up to its window, as
            // far as a view counts itself an ancestor of a widget.
            for (auto* w = qobject_cast<QWidget*>(watched); w; w = w->parentWidget()) {
                const auto it = byView.constFind(w);
                if (it != byView.cend())
                    asked.insert(asked.end(), it->begin(), it->end());
                if (w->isWindow())
                    break;
            }
        } else {
            asked = tracking;
        }
        if (asked.empty())
            return false;
        std::sort(asked.begin(), asked.end(), [this](GestureRecognizer* a, GestureRecognizer* b) {
            return order.value(a) > order.value(b);
        });
        // An action may end recognisers (its own row deleted): a guarded copy is walked.
        std::vector<QPointer<GestureRecognizer>> newestFirst(asked.begin(), asked.end());
        for (const QPointer<GestureRecognizer>& g : newestFirst)
            if (g && static_cast<QObject*>(g.data())->eventFilter(watched, event))
                return true;
        return false;
    }
};

// The dispatch, made on first use while an application exists.
GestureDispatch* gestureDispatch() {
    if (!liveDispatch && qApp) {
        liveDispatch = new GestureDispatch;
        liveDispatch->setParent(qApp); // ends with the application
        qApp->installEventFilter(liveDispatch);
    }
    return liveDispatch;
}

} // namespace

GestureRecognizer::GestureRecognizer(QWidget* view)
    : QObject(view), view_(view), registeredView_(view) {
    if (GestureDispatch* dispatch = gestureDispatch())
        dispatch->add(this, registeredView_);
}

GestureRecognizer::~GestureRecognizer() {
    // Once the dispatch has ended there is nothing to leave, and none is made for it.
    if (liveDispatch)
        liveDispatch->remove(this, registeredView_);
}

void GestureRecognizer::setTracking(bool tracking) {
    tracking_ = tracking;
    if (GestureDispatch* dispatch = gestureDispatch())
        dispatch->setTracking(this, tracking);
}

QPointF GestureRecognizer::locationInView(QWidget* in) const {
    QWidget* w = in ? in : view_.data();
    return w ? w->mapFromGlobal(currentGlobal_) : QPointF();
}

bool GestureRecognizer::touchTakenWithin(const QWidget* widget) {
    if (!widget)
        return false;
    const auto all = widget->findChildren<GestureRecognizer*>();
    for (GestureRecognizer* g : all)
        if (g->tookTouch())
            return true;
    return false;
}

void GestureRecognizer::setState(State state) {
    state_ = state;
    if (action && state != State::Failed && state != State::Possible) {
        // The action may free the view, and this recogniser with it.
        QPointer<GestureRecognizer> alive(this);
        action(this);
        if (!alive)
            return;
    }
}

bool GestureRecognizer::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || !view_ || !enabled_ || !view_->isVisible())
        return false;
    auto* e = static_cast<QMouseEvent*>(event);
    // A mouse event travels up the parents when refused, passing this filter at each of them:
    // each press, move and release is handled once, at the widget it was first sent to.
    const bool inside = target == view_ || view_->isAncestorOf(target);
    const QPointF global = e->globalPosition();
    auto consume = [](QEvent* event, bool consumed) {
        if (consumed)
            event->accept(); // ends the event's way up the parents
        return consumed;
    };
    switch (type) {
    case QEvent::MouseButtonPress:
        if (e->button() != Qt::LeftButton || !inside)
            return false;
        if (tracking_ && global == pressGlobal_)
            return false; // the same press, passed on to a parent
        setTracking(true);
        tookTouch_ = false;
        pressGlobal_ = currentGlobal_ = global;
        state_ = State::Possible;
        return consume(e, pressed(global));
    case QEvent::MouseMove:
        if (!tracking_ || !(e->buttons() & Qt::LeftButton))
            return false;
        if (global == currentGlobal_ && state_ != State::Possible)
            return consume(e, tookTouch_); // the same move, passed on to a parent
        currentGlobal_ = global;
        return consume(e, moved(global));
    case QEvent::MouseButtonRelease: {
        if (!tracking_ || e->button() != Qt::LeftButton)
            return false;
        setTracking(false);
        currentGlobal_ = global;
        return consume(e, released(global));
    }
    default:
        return false;
    }
}

// --- pan

QPointF PanGestureRecognizer::translationInView(QWidget* in) const {
    QWidget* w = in ? in : view();
    if (!w)
        return {};
    return w->mapFromGlobal(currentGlobal_) - w->mapFromGlobal(reportAt_);
}

bool PanGestureRecognizer::pressed(const QPointF&) {
    reportAt_ = pressGlobal_;
    return false;
}

bool PanGestureRecognizer::moved(const QPointF& global) {
    if (state() == State::Failed)
        return false;
    if (state() == State::Possible) {
        const QPointF d = global - pressGlobal_;
        if (std::abs(d.x()) + std::abs(d.y()) <= kThreshold)
            return false;
        if (!askShouldBegin()) {
            setState(State::Failed);
            return false;
        }
        tookTouch_ = true;
        QPointer<GestureRecognizer> alive(this);
        // Began where the finger went down, then Changed where it is now.
        currentGlobal_ = pressGlobal_;
        setState(State::Began);
        if (!alive)
            return true;
        currentGlobal_ = global;
        setState(State::Changed);
        return true;
    }
    setState(State::Changed);
    return true;
}

bool PanGestureRecognizer::released(const QPointF&) {
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Ended);
        // The release goes on: views under it end their touch (the table sees tookTouch()
        // and selects nothing).
        return false;
    }
    return false;
}

// --- swipe

bool SwipeGestureRecognizer::pressed(const QPointF&) {
    return false;
}

bool SwipeGestureRecognizer::moved(const QPointF&) {
    return false;
}

bool SwipeGestureRecognizer::released(const QPointF& global) {
    const QPointF d = global - pressGlobal_;
    double along = 0, across = 0;
    switch (direction()) {
    case Direction::Right:
        along = d.x(), across = d.y();
        break;
    case Direction::Left:
        along = -d.x(), across = d.y();
        break;
    case Direction::Down:
        along = d.y(), across = d.x();
        break;
    case Direction::Up:
        along = -d.y(), across = d.x();
        break;
    }
    if (along >= kDistance && std::abs(across) < along && askShouldBegin()) {
        tookTouch_ = true;
        setState(State::Ended);
    }
    return false;
}

// --- tap

namespace {
bool within(const QPointF& a, const QPointF& b, int slop) {
    const QPointF d = a - b;
    return std::abs(d.x()) <= slop && std::abs(d.y()) <= slop;
}

// Whether a recogniser other than this one took the touch under way inside the view's
// window (a long press on a cell leaves the table's tap alone).
bool otherTookTouch(const GestureRecognizer* self, QWidget* view) {
    QWidget* top = view ? view->window() : nullptr;
    if (!top)
        return false;
    const auto all = top->findChildren<GestureRecognizer*>();
    for (GestureRecognizer* g : all)
        if (g != self && g->tookTouch() && g->view() &&
            (g->view() == view || view->isAncestorOf(g->view())))
            return true;
    return false;
}
} // namespace

bool TapGestureRecognizer::pressed(const QPointF&) {
    return false;
}

bool TapGestureRecognizer::moved(const QPointF& global) {
    if (state() == State::Possible && !within(global, pressGlobal_, kSlop))
        setState(State::Failed);
    return false;
}

bool TapGestureRecognizer::released(const QPointF& global) {
    if (state() != State::Possible || !within(global, pressGlobal_, kSlop))
        return false;
    if (otherTookTouch(this, view()) || !askShouldBegin()) {
        setState(State::Failed);
        return false;
    }
    setState(State::Ended);
    return false;
}

// --- long press

bool LongPressGestureRecognizer::pressed(const QPointF&) {
    const int press = ++press_;
    Timers::after(this, kMinimumPressMs, [this, press] {
        if (press != press_ || !tracking_ || state() != State::Possible)
            return;
        if (!askShouldBegin()) {
            setState(State::Failed);
            return;
        }
        tookTouch_ = true;
        setState(State::Began);
    });
    return false;
}

bool LongPressGestureRecognizer::moved(const QPointF& global) {
    if (state() == State::Possible) {
        if (!within(global, pressGlobal_, kSlop))
            setState(State::Failed);
        return false;
    }
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
        return true;
    }
    return false;
}

bool LongPressGestureRecognizer::released(const QPointF&) {
    ++press_; // a pending timer of this press does nothing now
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Ended);
        // The release goes on, so the views under it end their touch; they see tookTouch()
        // and take it for no tap.
        return false;
    }
    if (state() == State::Possible)
        setState(State::Failed);
    return false;
}

// --- touches

void setUserInteractionEnabled(QWidget* view, bool enabled) {
    if (view)
        view->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

bool isUserInteractionEnabled(const QWidget* view) {
    return view && !view->testAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace platform
