#include "QXChatSessionInputBarView.h"

#include "KitScreenSupport.h"
#include "QXChatViewController.h"
#include "QXChatViewControllerSupport.h"
#include "Style.h"

#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace {
QPixmap image(const char* name) {
    return kitscreens::kitImage(QString::fromLatin1(name));
}
} // namespace

QXTextView::QXTextView(QWidget* parent) : platform::TextView(parent) {}

int QXTextView::lineHeight() const {
    // A line as the view lays it out: in its font, leading included.
    QTextLayout layout(QStringLiteral("国"), font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLeadingIncluded(true);
    line.setLineWidth(1000);
    layout.endLayout();
    return int(std::ceil(line.height()));
}

void QXTextView::fitWholeLines() {
    const QRect area = contentsRect();
    const int line = lineHeight();
    int reach = 0;
    if (line > 0 && contentHeight() > height() && area.height() % line != 0)
        reach = line - area.height() % line;
    if (reach != reach_) {
        reach_ = reach;
        // One point more below: the view counts a line as in sight only with a point to
        // spare under it, and would otherwise still scroll the first line away.
        setViewportMargins(0, -reach, 0, reach ? -1 : 0);
    }
    // What lies past the edges is not drawn: it would lie over the border.
    const QRect shown(0, reach, viewport()->width(), area.height());
    if (reach)
        viewport()->setMask(shown);
    else
        viewport()->clearMask();
    ensureCursorVisible();
}

void QXTextView::resizeEvent(QResizeEvent* event) {
    platform::TextView::resizeEvent(event);
    fitWholeLines();
}

QXChatSessionInputBarView::QXChatSessionInputBarView(const QRect& frame,
                                                     QXChatViewController* parentScreen,
                                                     QWidget* superview)
    : QWidget(superview), parent(parentScreen) {
    setObjectName(QStringLiteral("chatSessionInputBarView"));
    setGeometry(frame);
    currentPosY = float(frame.y());
    platform::setBackgroundColor(this, QColor(246, 246, 246));
    const int w = frame.width();

    audioBtn = new platform::Button(this);
    audioBtn->setObjectName(QStringLiteral("audioBtn"));
    audioBtn->setExclusiveTouch(true);
    audioBtn->setGeometry(5, 9, 30, 30);
    audioBtn->setImage(image("chat_setmode_voice_btn_normal"));

    emojiBtn = new platform::Button(this);
    emojiBtn->setObjectName(QStringLiteral("emojiBtn"));
    emojiBtn->setExclusiveTouch(true);
    emojiBtn->setGeometry(w - 64, 10, 28, 28);
    emojiBtn->setImage(image("chatting_biaoqing_btn_normal"));
    emojiBtn->setImage(image("chatting_biaoqing_btn_selected"), platform::Button::Selected);

    additionalBtn = new platform::Button(this);
    additionalBtn->setObjectName(QStringLiteral("additionalBtn"));
    additionalBtn->setExclusiveTouch(true);
    additionalBtn->setGeometry(w - 30, 10, 28, 28);
    additionalBtn->setImage(image("chat_setmode_add_btn_normal"));

    pressTalkButton = new platform::Button(this);
    pressTalkButton->setObjectName(QStringLiteral("pressTalkButton"));
    pressTalkButton->setExclusiveTouch(true);
    pressTalkButton->setGeometry(41, 8, w - 111, kMinTextHeight);
    pressTalkButton->setBackgroundImage(image("press_for_audio"));
    pressTalkButton->setBackgroundImage(image("press_for_audio_down"),
                                        platform::Button::Highlighted);
    pressTalkButton->setTitle(QStringLiteral("按住通话"));
    pressTalkButton->setTitle(QStringLiteral("松开结束"), platform::Button::Highlighted);
    pressTalkButton->setTitleColor(Qt::black);
    pressTalkButton->setTitleFont(platform::Fonts::system(15));

    msgColumnTextView = new QXTextView(this);
    msgColumnTextView->setObjectName(QStringLiteral("chat_input_textView"));
    msgColumnTextView->setAccessibleName(QStringLiteral("chat_input_textView"));
    msgColumnTextView->setGeometry(41, 8, w - 111, kMinTextHeight);
    msgColumnTextView->setFont(platform::Fonts::system(16));
    platform::setTextColor(msgColumnTextView, Qt::black);
    msgColumnTextView->setReturnKeyType(platform::TextView::ReturnKeyType::Send);
    msgColumnTextView->setEnablesReturnKeyAutomatically(true);
    msgColumnTextView->setColourEmoji(true);
    msgColumnTextView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    msgColumnTextView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    msgColumnTextView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    msgColumnTextView->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: white; border: 0.8px solid rgb(164,164,164);"
                       " border-radius: 4px; padding: 0px 4px; }"));
    // One line of the 16-point font fits the 32-point field.
    msgColumnTextView->document()->setDocumentMargin(0);
    msgColumnTextView->setDelegate(this);
    // The field follows its text on every change, whoever made it: a key, a paste, a cut,
    // the emoji board, the cut at the longest text, the clearing after a send.
    connect(msgColumnTextView, &QPlainTextEdit::textChanged, this,
            [this] { fitToContentHeight(msgColumnTextView->contentHeight()); });
}

QXChatSessionInputBarView::~QXChatSessionInputBarView() {
    if (msgColumnTextView) {
        msgColumnTextView->setDelegate(nullptr);
        // The text view goes after this bar's own part: it must not reach it on its way.
        msgColumnTextView->disconnect(this);
    }
}

void QXChatSessionInputBarView::showOrHidePressTalk(bool show) {
    pressTalkButton->setVisible(show);
    msgColumnTextView->setVisible(!show);
    audioBtn->setImage(
        image(show ? "chat_setmode_key_btn_normal" : "chat_setmode_voice_btn_normal"));
}

bool QXChatSessionInputBarView::isPressTalkShown() const {
    return !pressTalkButton->isHidden();
}

void QXChatSessionInputBarView::fitToContentHeight(int contentHeight) {
    const int h = std::clamp(contentHeight, kMinTextHeight, kMaxTextHeight);
    textHeight_ = h;
    msgColumnTextView->setGeometry(41, 8, width() - 111, h);
    setGeometry(x(), int(currentPosY) - (h - kMinTextHeight), width(),
                h - kMinTextHeight + kBarHeight);
    msgColumnTextView->fitWholeLines(); // the height may stay while the text changed
}

void QXChatSessionInputBarView::resetToOneLine() {
    textHeight_ = kMinTextHeight;
    msgColumnTextView->setGeometry(41, 8, width() - 111, kMinTextHeight);
    setGeometry(x(), int(currentPosY), width(), kBarHeight);
}

QString QXChatSessionInputBarView::cutAtUnits(const QString& text, int units) {
    if (text.size() <= units)
        return text;
    // A cut between a high and a low surrogate would leave half a character to be sent.
    if (units > 0 && text[units - 1].isHighSurrogate() && text[units].isLowSurrogate())
        --units;
    return text.left(units);
}

bool QXChatSessionInputBarView::shouldChangeText(platform::TextView* view,
                                                 platform::TextRange range,
                                                 const QString& replacement) {
    const QString current = view->text();
    if (replacement == QLatin1String("\n")) {
        // The Send key: never inserted.
        if (!qxchat::trimSpacesAndTabs(current).isEmpty()) {
            if (parent) {
                parent->setMsgContent(current);
                parent->sendTextMessage();
            }
            resetToOneLine();
        } else {
            view->setText(QString());
        }
        return false;
    }
    const int from = std::clamp(range.location, 0, int(current.size()));
    const int length = std::clamp(range.length, 0, int(current.size()) - from);
    const QString result = current.left(from) + replacement + current.mid(from + length);
    if (result.size() > kMaxTextUnits) {
        view->setText(cutAtUnits(result, kMaxTextUnits));
        view->moveCursor(QTextCursor::End);
        return false;
    }
    return true;
}
