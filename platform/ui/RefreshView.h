#pragma once

#include <QDateTime>
#include <QWidget>

class QLabel;

namespace platform {

class ActivityIndicator;
class RefreshView;

// What a table's pull-to-refresh header or load-more footer asks of its screen.
class RefreshViewDelegate {
public:
    virtual ~RefreshViewDelegate() = default;
    // The user pulled far enough and let go: start loading (a refresh, or the next page).
    // The view stays in its loading state until finishLoading().
    virtual void refreshViewDidTrigger(RefreshView* view) = 0;
    // Whether a load is under way; a pull then starts nothing.
    virtual bool refreshViewIsLoading(RefreshView* view) = 0;
    // The moment shown as the last update.
    virtual QDateTime refreshViewLastUpdated(RefreshView* view);
};

// A strip that a table shows above its first row (a header: pull down to refresh) or below
// its last row (a footer: pull up to load more). The table places it, tracks the pull and
// starts the load when the pull reaches kTriggerDistance and the finger lets go; while
// loading, the strip stays in view until the screen calls finishLoading().
class RefreshView : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Header, Footer };
    enum class State { Normal, Pulling, Loading };
    static constexpr int kHeight = 60;
    static constexpr int kTriggerDistance = 65;

    explicit RefreshView(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    State state() const { return state_; }
    bool isLoading() const { return state_ == State::Loading; }

    void setDelegate(RefreshViewDelegate* delegate);
    RefreshViewDelegate* delegate() const { return delegate_; }

    // Asks the delegate for the last update and shows it.
    void refreshLastUpdatedDate();
    QDateTime lastUpdated() const { return lastUpdated_; }
    // The load has finished: back to the normal state, out of view, the date renewed.
    void finishLoading();

    // What the strip says now, and the last-update line.
    QString statusText() const;
    QString lastUpdatedText() const;

    // For the table: the pull moved (distance past the edge, 0 or more) or ended.
    void pullMoved(int distance);
    // True when the pull started a load.
    bool pullEnded(int distance);

signals:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setState(State state);
    void layoutParts();
    Kind kind_;
    State state_ = State::Normal;
    RefreshViewDelegate* delegate_ = nullptr;
    QDateTime lastUpdated_;
    QLabel* status_;
    QLabel* date_;
    ActivityIndicator* spinner_;
};

// The two kinds by the names the screens use.
class RefreshTableHeaderView : public RefreshView {
    Q_OBJECT
public:
    explicit RefreshTableHeaderView(QWidget* parent = nullptr)
        : RefreshView(Kind::Header, parent) {}
};

class LoadMoreTableFooterView : public RefreshView {
    Q_OBJECT
public:
    explicit LoadMoreTableFooterView(QWidget* parent = nullptr)
        : RefreshView(Kind::Footer, parent) {}
};

} // namespace platform
