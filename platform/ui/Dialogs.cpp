/*
 * Builds alerts and action sheets from child widgets laid over a window and reports which button
 * was pressed. Showing one finds a host window, covers it with a Dimmer, lays out the buttons and
 * ties each to its index. A press reaches clickButton, which takes the overlay down, then calls
 * the delegate, then onClick, and last may schedule the object's own deletion. overlay_ marks
 * whether a dialog is up: while it is null, clickButton and dismiss do nothing. Indices come from
 * buttonTitles, whatever a button's place on screen.
 */
#include "Dialogs.h"

#include "Controls.h"
#include "Log.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace platform {

namespace {

// Dims the window and takes every press that misses the dialog.
class Dimmer : public QWidget {
public:
    explicit Dimmer(QWidget* window) : QWidget(window) {
        setProperty("platformOverlay", true);
        setObjectName(QStringLiteral("dialogOverlay"));
        // As a child of the window, the dimmer works in the window's coordinates, so its rect
        // covers the whole client area.
        setGeometry(window->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 102));
    }
    // An ignored press would go on to the parent widget, the window being covered. Accepting it
    // ends it here, and the dialog stays up.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// Prefers the Window that holds near. With no near, or one in some other kind of top-level widget,
// it falls back to Window::key(). Callers test the result for null.
QWidget* hostWindow(QWidget* near) {
    if (near)
        if (auto* w = qobject_cast<Window*>(near->window()))
            return w;
    return Window::key();
}

Button* dialogButton(QWidget* parent, const QString& title, const QColor& ink, bool bold) {
    auto* b = new Button(title, parent);
    b->setTitleColor(ink);
    // The pressed look is the same ink at alpha 120 of 255.
    b->setTitleColor(QColor(ink.red(), ink.green(), ink.blue(), 120), Button::Highlighted);
    b->setFont(Fonts::system(bold ? 17 : 17, bold));
    return b;
}

const QColor kBlue(0, 122, 255);
const QColor kRed(255, 59, 48);
// The hairlines between buttons in both kinds of dialog.
const QColor kLine(206, 206, 210);
// The least room an alert leaves above and below it in the window.
constexpr int kAlertMargin = 20;

} // namespace

// --- AlertView

AlertView::AlertView(const QString& title, const QString& message, AlertViewDelegate* delegate,
                     const QString& cancelButtonTitle, const QStringList& otherButtonTitles)
    : title(title), message(message), cancel_(cancelButtonTitle), others_(otherButtonTitles),
      delegate_(delegate) {}

// The overlay belongs to the window's widget tree, not to this object, so it has to be removed
// here or it would go on covering the window.
AlertView::~AlertView() {
    delete overlay_.data();
}

// For callers that keep no alert of their own. The object deletes itself once it is answered or
// dismissed, so the returned pointer must not be used after that.
AlertView* AlertView::show(const QString& title, const QString& message,
                           const QString& cancelButtonTitle, const QStringList& others,
                           std::function<void(int)> onClick) {
    auto* alert = new AlertView(title, message, nullptr, cancelButtonTitle, others);
    alert->onClick = std::move(onClick);
    alert->deleteWhenAnswered();
    alert->show();
    return alert;
}

// The position in this list is the button's index. A cancel title takes index 0 and shifts the
// others up by one. The test is isNull, so an empty but non-null title still makes a button.
QStringList AlertView::buttonTitles() const {
    QStringList titles;
    if (!cancel_.isNull())
        titles << cancel_;
    titles << others_;
    return titles;
}

void AlertView::show() {
    // Showing an alert that is already up replaces its overlay instead of stacking a second one.
    delete overlay_.data();
    QWidget* window = hostWindow(nullptr);
    if (!window) {
        Log::line(QStringLiteral("alert \"%1\": no window to show it in").arg(title));
        return;
    }
    auto* dimmer = new Dimmer(window);
    overlay_ = dimmer;
    dimmer->setObjectName(QStringLiteral("alert"));

    const int width = 270;
    auto* box = new RoundedView(dimmer);
    box->setColor(QColor(248, 248, 248));
    box->setCornerRadius(13);
    box->setObjectName(QStringLiteral("alertBox"));
    // Labels and buttons go on a content view, which scrolls inside the box when the alert
    // is taller than the window allows.
    auto* content = new QWidget(box);
    content->setObjectName(QStringLiteral("alertContent"));

    const bool bare = title.isEmpty() && message.isEmpty();
    // y is the running top edge for everything placed on the content view; each block adds its own
    // height to it.
    int y = bare ? 0 : 20;
    auto addLabel = [&](const QString& text, const QFont& font, const QString& name) {
        // The title and message are often a server's or a peer's words: plain, never markup.
        auto* label = new QLabel(content);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setObjectName(name);
        label->setFont(font);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        // The label is 16 in from either side, 238 wide, and wraps, so its height has to be worked
        // out for that width before the next item can be placed.
        const int h = label->heightForWidth(width - 32);
        label->setGeometry(16, y, width - 32, std::max(h, 0));
        y += h + 6;
    };
    if (!title.isEmpty())
        addLabel(title, Fonts::system(17, true), QStringLiteral("alertTitle"));
    if (!message.isEmpty())
        addLabel(message, Fonts::system(13), QStringLiteral("alertMessage"));
    // With the 6 already left under the last label, this makes 20 below the text, the same as
    // above it.
    if (!bare)
        y += 14;

    const QStringList titles = buttonTitles();
    const int buttonHeight = 44;
    auto* rule = new QWidget(content);
    rule->setAutoFillBackground(true);
    QPalette rp = rule->palette();
    rp.setColor(QPalette::Window, kLine);
    rule->setPalette(rp);
    rule->setGeometry(0, y, width, 1);
    // Without a title and a message the first button starts at the top: no rule above it.
    if (bare) {
        rule->hide();
        // Buttons are placed at y + 1 to leave room for the rule. Starting from -1 puts the first
        // one at 0.
        y -= 1;
    }
    auto connectButton = [this](Button* b, int index) {
        b->setProperty("buttonIndex", index);
        // The index is captured by value because the lambda outlives this call. With this as the
        // context object, Qt drops the connection when the alert is destroyed.
        QObject::connect(b, &Button::clicked, this, [this, index] { clickButton(index); });
    };
    if (titles.size() == 2) {
        // Two buttons side by side: the cancel button (or the first) on the left.
        for (int i = 0; i < 2; ++i) {
            Button* b = dialogButton(content, titles[i], kBlue, i == 0 && !cancel_.isNull());
            // The left edges are 0 and 135 for the width of 270.
            b->setGeometry(i * width / 2, y + 1, width / 2, buttonHeight);
            connectButton(b, i);
        }
        auto* split = new QWidget(content);
        split->setAutoFillBackground(true);
        split->setPalette(rp);
        split->setGeometry(width / 2, y + 1, 1, buttonHeight);
        y += buttonHeight + 1;
    } else {
        // One column; the cancel button comes last on screen but keeps index 0.
        QList<int> order;
        for (int i = 0; i < titles.size(); ++i)
            order << i;
        // For cancel, A and B the order becomes 1, 2, 0: A and B on top, cancel at the bottom,
        // still reporting 0.
        if (!cancel_.isNull() && titles.size() > 1)
            order.move(0, order.size() - 1);
        for (int k = 0; k < order.size(); ++k) {
            const int index = order[k];
            // The first button already has the rule above it, or none in a bare alert, so
            // separators start with the second.
            if (k > 0) {
                auto* line = new QWidget(content);
                line->setAutoFillBackground(true);
                line->setPalette(rp);
                line->setGeometry(0, y, width, 1);
            }
            Button* b = dialogButton(content, titles[index], kBlue, index == cancelButtonIndex());
            b->setGeometry(0, y + 1, width, buttonHeight);
            connectButton(b, index);
            // Each row takes 45: one for the line and 44 for the button. Three buttons without any
            // text end at -1 + 3 * 45 = 134.
            y += buttonHeight + 1;
        }
    }
    content->resize(width, y);
    // Room above and below the alert; a taller one scrolls its content.
    const int tallest = window->height() - 2 * kAlertMargin;
    const int height = std::min(y, tallest);
    // In a window 480 high the limit is 440. Content of 600 then gets a box of 440, and the scroll
    // view is told the full 600.
    if (y > tallest) {
        auto* scroller = new ScrollView(box);
        scroller->setObjectName(QStringLiteral("alertScroll"));
        scroller->setGeometry(0, 0, width, height);
        // The content was built as a child of the box; it moves into the scroll view with its
        // labels, buttons and connections intact.
        content->setParent(scroller->contentView());
        content->move(0, 0);
        scroller->setContentSize(QSize(width, y));
    }
    box->setGeometry((window->width() - width) / 2, (window->height() - height) / 2, width, height);
    dimmer->show();
    dimmer->raise();
    box->show();
}

// Runs for a button's click and can be called directly with an index. The index is passed on
// unchecked.
void AlertView::clickButton(int index) {
    if (!overlay_)
        return;
    overlay_->hide();
    // The clicked button sits inside the overlay and is still sending its signal, so the overlay
    // is hidden now and deleted later from the event loop.
    overlay_->deleteLater();
    // Cleared before the callbacks, so a second click does nothing and a callback may show the
    // alert again.
    overlay_ = nullptr;
    // The delegate may delete this alert. The guard turns null in that case, and no member is
    // touched afterwards.
    QPointer<AlertView> alive(this);
    if (delegate_)
        delegate_->alertViewClickedButtonAtIndex(this, index);
    if (alive && onClick)
        onClick(index);
    if (alive && deleteWhenAnswered_)
        deleteLater();
}

// Takes the alert down without an answer: neither the delegate nor onClick is called.
void AlertView::dismiss() {
    if (!overlay_)
        return;
    overlay_->hide();
    overlay_->deleteLater();
    overlay_ = nullptr;
    if (deleteWhenAnswered_)
        deleteLater();
}

// --- ActionSheet

ActionSheet::ActionSheet(const QString& title, ActionSheetDelegate* delegate,
                         const QString& cancelButtonTitle, const QString& destructiveButtonTitle,
                         const QStringList& otherButtonTitles)
    : title(title), cancel_(cancelButtonTitle), destructive_(destructiveButtonTitle),
      others_(otherButtonTitles), delegate_(delegate) {}

ActionSheet::~ActionSheet() {
    delete overlay_.data();
}

// Destructive first, then the others, cancel last, which is also the order on screen. With all
// three kinds and two others, the indices run from 0 to 3 and cancel is 3.
QStringList ActionSheet::buttonTitles() const {
    QStringList titles;
    if (!destructive_.isNull())
        titles << destructive_;
    titles << others_;
    if (!cancel_.isNull())
        titles << cancel_;
    return titles;
}

// Cancel is last in buttonTitles, so its index depends on how many buttons come before it; -1
// means there is none.
int ActionSheet::cancelButtonIndex() const {
    return cancel_.isNull() ? -1 : int(buttonTitles().size()) - 1;
}

int ActionSheet::destructiveButtonIndex() const {
    return destructive_.isNull() ? -1 : 0;
}

void ActionSheet::showInView(QWidget* view) {
    delete overlay_.data();
    QWidget* window = hostWindow(view);
    if (!window) {
        Log::line(QStringLiteral("action sheet: no window to show it in"));
        return;
    }
    // The sheet comes up from the bottom edge, where the keyboard stands: typing under a
    // sheet that asks for a choice ends first, and the keyboard goes.
    if (QWidget* focused = QApplication::focusWidget(); focused && window->isAncestorOf(focused))
        focused->clearFocus();
    auto* dimmer = new Dimmer(window);
    dimmer->setObjectName(QStringLiteral("actionSheet"));
    overlay_ = dimmer;

    const int margin = 10;
    const int width = window->width() - 2 * margin;
    const int rowHeight = 57;
    const QStringList titles = buttonTitles();
    const int cancel = cancelButtonIndex();
    auto* sheet = new QWidget(dimmer);

    auto* group = new RoundedView(sheet);
    group->setColor(QColor(248, 248, 248));
    group->setCornerRadius(13);
    int y = 0;
    if (!title.isEmpty()) {
        auto* label = new QLabel(group);
        label->setTextFormat(Qt::PlainText);
        label->setText(title);
        label->setObjectName(QStringLiteral("actionSheetTitle"));
        label->setAlignment(Qt::AlignCenter);
        label->setFont(Fonts::system(13));
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, QColor(143, 142, 148));
        label->setPalette(lp);
        label->setGeometry(0, 0, width, 44);
        y = 44;
    }
    // Places one button at top within parent. Below the first row a line of 1 goes in and the
    // button moves down by it; at top 0 there is no line.
    auto addButton = [&](QWidget* parent, int index, int top) {
        if (top > 0) {
            auto* line = new QWidget(parent);
            line->setAutoFillBackground(true);
            QPalette rp = line->palette();
            rp.setColor(QPalette::Window, kLine);
            line->setPalette(rp);
            line->setGeometry(0, top, width, 1);
        }
        // Red goes to the destructive title's button and to the one destructiveIndex_ names, so
        // one of the other titles can be red too.
        const bool red = index == destructiveButtonIndex() || index == destructiveIndex_;
        Button* b = dialogButton(parent, titles[index], red ? kRed : kBlue, index == cancel);
        b->setFont(Fonts::system(20, index == cancel));
        b->setGeometry(0, top + (top > 0 ? 1 : 0), width, rowHeight);
        b->setProperty("buttonIndex", index);
        QObject::connect(b, &Button::clicked, this, [this, index] { clickButton(index); });
    };
    for (int i = 0; i < titles.size(); ++i) {
        if (i == cancel)
            continue;
        addButton(group, i, y);
        // Matches addButton: the right side uses y from before the addition, so a row at 0 takes
        // 57 and later ones 58. A title and two buttons give 44, 102, 160.
        y += rowHeight + (y > 0 ? 1 : 0);
    }
    group->setGeometry(0, 0, width, y);
    int total = y;
    // Cancel stands in a group of its own, 8 below the rest. From y = 160 it starts at 168, and
    // total is 225.
    if (cancel >= 0) {
        auto* cancelGroup = new RoundedView(sheet);
        cancelGroup->setColor(Qt::white);
        cancelGroup->setCornerRadius(13);
        cancelGroup->setGeometry(0, y + 8, width, rowHeight);
        addButton(cancelGroup, cancel, 0);
        total = y + 8 + rowHeight;
    }
    sheet->resize(width, total);
    // The resting place, 10 above the bottom edge: in a window 480 high, a total of 225 puts the
    // top at 245.
    const QPoint shown(margin, window->height() - total - margin);
    dimmer->show();
    dimmer->raise();
    // Starts just below the visible area, so that the animation slides the sheet up to its place.
    sheet->move(margin, window->height());
    sheet->show();
    Animation::run(sheet, "pos", shown, 0.25);
}

// Follows the same order as the alert: overlay hidden and cleared first, then the delegate, then
// onClick, with the guard checked after the delegate in case it deleted the sheet.
void ActionSheet::clickButton(int index) {
    if (!overlay_)
        return;
    overlay_->hide();
    overlay_->deleteLater();
    overlay_ = nullptr;
    QPointer<ActionSheet> alive(this);
    if (delegate_)
        delegate_->actionSheetClickedButtonAtIndex(this, index);
    if (alive && onClick)
        onClick(index);
    if (alive && deleteWhenAnswered_)
        deleteLater();
}

} // namespace platform
