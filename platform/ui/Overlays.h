#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace platform {

class Button;
class ActivityIndicator;

// A short message in a dark rounded box (260 x 40, radius 10, 80% black, white 14-point
// text) whose centre is 70 points below the view's centre. After 1 second it is hidden at
// once and removed from the view (a leftover invisible box would still take taps).
// A caller may give it another duration, and the position "center" puts its centre on the
// view's centre.
class Toast {
public:
    static constexpr int kMilliseconds = 1000;
    static QWidget* show(QWidget* view, const QString& text);
    // position: "center", or anything else for the default place.
    static QWidget* show(QWidget* view, const QString& text, int milliseconds,
                         const QString& position);
};

// The progress overlay: covers its view (taking its taps while shown) with a rounded dark
// box in the middle holding a spinner and a label, or only the label in text mode.
// "animated" is accepted for the callers' sake; the overlay comes and goes at once.
class ProgressHUD : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Indeterminate, Text };

    explicit ProgressHUD(QWidget* view);

    void setMode(Mode mode);
    Mode mode() const { return mode_; }
    void setLabelText(const QString& text);
    QString labelText() const;
    // Removed from its view (deleted) whenever it hides.
    void setRemoveFromSuperViewOnHide(bool remove) { removeOnHide_ = remove; }

    void showHUD(bool animated);
    void hideHUD(bool animated);
    // Hides after the delay, unless shown again in between.
    void hideHUD(bool animated, double delaySeconds);
    bool isShowing() const { return !isHidden(); }

    // A plain spinner over the view, removed when hidden.
    static ProgressHUD* showHUDAddedTo(QWidget* view, bool animated);
    // Hides every overlay of the view (those made by showHUDAddedTo go away); the count.
    static int hideAllHUDsForView(QWidget* view, bool animated);
    static QList<ProgressHUD*> allHUDsForView(QWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void layoutBox();
    Mode mode_ = Mode::Indeterminate;
    QLabel* label_;
    ActivityIndicator* spinner_;
    QRect box_;
    static constexpr int kBand = 64;
    bool removeOnHide_ = false;
    int generation_ = 0;
};

// The full-screen hint for a missing network or missing data: a picture, a line of text
// and a button that retries. It keeps the screen's size (390 x 844) on a white background.
class HintView : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QString image;       // e.g. "tip_bad_network.png"
        QString text;        // one line, at most 320 points wide
        QString buttonTitle; // e.g. "重新加载"
    };

    explicit HintView(QWidget* parent = nullptr);

    // Clears what it showed, fills it anew and puts it in front of the container. Without a
    // retry action the button is invisible and takes no taps.
    void showIn(QWidget* container, const Content& content, std::function<void()> retry);
    // Hides it; it stays in its container.
    void hideHint() { hide(); }

    Button* retryButton() const { return button_; }

private:
    Button* button_ = nullptr;
};

// A clear layer over a view whose delegate decides, for each touch as it goes down, where the
// whole touch goes: to another view (forwarded there, to the deepest widget under the finger
// that takes mouse input), to the overlay itself (kept: nothing under it reacts), or nowhere
// in particular (null: let through to whatever lies under the overlay at that point).
class TouchOverlay : public QWidget {
    Q_OBJECT
public:
    // The point is in the overlay's coordinates.
    using Decider = std::function<QWidget*(TouchOverlay*, const QPoint&)>;

    explicit TouchOverlay(QWidget* parent = nullptr);
    void setDecider(Decider decider) { decider_ = std::move(decider); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void forward(QMouseEvent* event);
    Decider decider_;
    QPointer<QWidget> target_; // where the touch under way goes; null: kept
};

} // namespace platform
