/*
 * Runs the strip as a three-state machine: pullMoved and pullEnded turn distances into states, and
 * setState brings text, spinner and painting in line with each one. Entering Loading shuts out
 * further pulls until finishLoading. The delegate supplies the date and may refuse a load, and
 * without one a long enough pull still enters Loading. The arrow is painted rather than being a
 * widget, and is left out while the spinner runs.
 */
#include "RefreshView.h"

#include "Controls.h"
#include "Style.h"
#include "Timing.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace platform {

QDateTime RefreshViewDelegate::refreshViewLastUpdated(RefreshView*) {
    return Clock::now();
}

RefreshView::RefreshView(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setObjectName(kind == Kind::Header ? QStringLiteral("refreshHeader")
                                       : QStringLiteral("loadMoreFooter"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QColor ink(87, 108, 137);
    status_ = makeLabel(this, {}, Fonts::system(13, true), ink, Qt::AlignCenter);
    date_ = makeLabel(this, {}, Fonts::system(12), ink, Qt::AlignCenter);
    spinner_ = new ActivityIndicator(this, ink);
    resize(390, kHeight);
    // The state is already Normal here, so this emits nothing and only fills the status label.
    setState(State::Normal);
}

void RefreshView::setDelegate(RefreshViewDelegate* delegate) {
    delegate_ = delegate;
    refreshLastUpdatedDate();
}

void RefreshView::refreshLastUpdatedDate() {
    lastUpdated_ = delegate_ ? delegate_->refreshViewLastUpdated(this) : Clock::now();
    date_->setText(lastUpdatedText());
}

QString RefreshView::lastUpdatedText() const {
    if (!lastUpdated_.isValid())
        return {};
    return QStringLiteral("最后更新: ") + lastUpdated_.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString RefreshView::statusText() const {
    const bool header = kind_ == Kind::Header;
    switch (state_) {
    case State::Normal:
        return header ? QStringLiteral("下拉可以刷新") : QStringLiteral("上拉可以加载更多");
    case State::Pulling:
        return header ? QStringLiteral("松开即可刷新") : QStringLiteral("松开即可加载更多");
    case State::Loading:
        return QStringLiteral("加载中...");
    }
    return {};
}

void RefreshView::setState(State state) {
    // Compared before the assignment, so the many pullMoved calls within one state emit a single
    // stateChanged. The signal goes out last, when label and spinner already agree with the new
    // state.
    const bool changed = state != state_;
    state_ = state;
    status_->setText(statusText());
    if (state == State::Loading)
        spinner_->startAnimating();
    else
        spinner_->stopAnimating();
    update();
    if (changed)
        emit stateChanged();
}

void RefreshView::finishLoading() {
    // Listeners to stateChanged run before the date is renewed and still read the old
    // lastUpdated().
    setState(State::Normal);
    refreshLastUpdatedDate();
}

void RefreshView::pullMoved(int distance) {
    if (state_ == State::Loading)
        return;
    setState(distance >= kTriggerDistance ? State::Pulling : State::Normal);
}

bool RefreshView::pullEnded(int distance) {
    if (state_ == State::Loading || distance < kTriggerDistance)
        return false;
    if (delegate_ && delegate_->refreshViewIsLoading(this)) {
        setState(State::Normal);
        return false;
    }
    // Loading must be set before the delegate is told: one that calls finishLoading() inside the
    // trigger then ends in Normal, where the reverse order would leave the strip loading.
    setState(State::Loading);
    if (delegate_)
        delegate_->refreshViewDidTrigger(this);
    return true;
}

void RefreshView::layoutParts() {
    // Header: the status above the date, near the strip's lower edge (the edge that meets
    // the rows). Footer: the same near its upper edge.
    const int w = width();
    // A header taller than kHeight keeps its parts at the bottom: at height 100 the base is 40 and
    // the status starts at 52.
    const int base = kind_ == Kind::Header ? height() - kHeight : 0;
    status_->setGeometry(0, base + 12, w, 18);
    date_->setGeometry(0, base + 32, w, 16);
    spinner_->move(w / 2 - 100, base + 20);
}

void RefreshView::resizeEvent(QResizeEvent*) {
    layoutParts();
}

void RefreshView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(226, 231, 237));
    if (state_ == State::Loading)
        return;
    // An arrow beside the texts: pointing along the pull, turned once letting go loads.
    const int base = kind_ == Kind::Header ? height() - kHeight : 0;
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0 - 92, base + kHeight / 2.0);
    // A normal header and a pulling footer point down; the other two cases are turned by 180
    // degrees about the arrow's centre.
    const bool down = (kind_ == Kind::Header) == (state_ == State::Normal);
    if (!down)
        p.rotate(180);
    p.setPen(QPen(QColor(87, 108, 137), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(0, -12), QPointF(0, 12));
    p.drawPolyline(QPolygonF({QPointF(-6, 6), QPointF(0, 12), QPointF(6, 6)}));
}

} // namespace platform
