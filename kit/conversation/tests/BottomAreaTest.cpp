// The chat screen's bottom area: the input bar and its text rules, the emoji board, the "+"
// panel, and how they and the keyboard move between the bottom area's states.
#include "ChatScreenFixture.h"
#include "QXChatSessionInputBarView.h"
#include "QXEmojiView.h"
#include "QXMediaMessages.h"
#include "QXMultiActionView.h"
#include "Style.h"
#include "Timing.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

using kittest::ChatScreen;

namespace {

// Records what the screen is asked by its bottom area, and sends as the screen does.
struct RecordingChat : QXChatViewController {
    QStringList contents; // every setMsgContent
    int sends = 0;
    QStringList hooks;
    void setMsgContent(const QString& text) override {
        contents << text;
        QXChatViewController::setMsgContent(text);
    }
    void sendTextMessage() override {
        ++sends;
        QXChatViewController::sendTextMessage();
    }
    void openSystemAlbum(QWidget*) override { hooks << "album"; }
    void openSystemCamera(QWidget*) override { hooks << "camera"; }
    void openLocationPicker(QWidget*) override { hooks << "location"; }
    void openVoipCall(QWidget*) override { hooks << "call"; }
};

QString units(int n, QChar c = QLatin1Char('a')) {
    return QString(n, c);
}

const QString kGrin = QString::fromUtf8("\U0001F600"); // two units
const QString kSun = QString::fromUtf8("\u2600");      // one unit

class BottomArea : public ChatScreen {
protected:
    std::shared_ptr<RecordingChat> OpenChat(std::function<void(RecordingChat&)> configure = {}) {
        Connect(0);
        chat = Open<RecordingChat>("wang", 1, std::move(configure));
        bar = chat->chatSessionInputBarView();
        return chat;
    }
    QXTextView* input() const { return bar->msgColumnTextView; }
    // Pastes the clipboard's text into the input as the edit menu would.
    void Paste(const QString& text) {
        QApplication::clipboard()->setText(text);
        input()->setFocus();
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QApplication::sendEvent(input(), &paste);
        driver->settle();
    }
    bool TapAt(QWidget* widget, const QPoint& at) {
        if (!widget->isVisible())
            return false;
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(window.get(), at));
        driver->settle();
        return true;
    }
    std::shared_ptr<RecordingChat> chat;
    QXChatSessionInputBarView* bar = nullptr;
};

} // namespace

// The bottom area's states with their frames on the 390 x 844 window below the navigation
// bar (usable height 780): the bar, the "+" panel, the emoji board and the table, the emoji
// button's selection and the press-to-talk switch, step after step as a user goes.
TEST_F(BottomArea, EveryStateHasItsFrames) {
    OpenChat();
    QXEmojiView* board = chat->emojiView();
    QXMultiActionView* panel = chat->multiActionView();
    ASSERT_TRUE(bar && board && panel);
    EXPECT_EQ(bar->geometry(), QRect(0, 732, 390, 48));
    EXPECT_EQ(input()->geometry(), QRect(41, 8, 279, 32));
    EXPECT_EQ(bar->emojiBtn->geometry(), QRect(326, 10, 28, 28));
    EXPECT_EQ(bar->additionalBtn->geometry(), QRect(360, 10, 28, 28));
    EXPECT_EQ(bar->audioBtn->geometry(), QRect(5, 9, 30, 30));
    EXPECT_EQ(input()->accessibleName(), "chat_input_textView");
    EXPECT_TRUE(bar->pressTalkButton->isHidden());

    enum Step { Keyboard, Plus, Emoji, Audio, TapTable, DragTable };
    struct Case {
        Step step;
        int status;
        int barY, panelY, boardY;
        bool pressTalk;
    } cases[] = {
        {TapTable, 0, 732, 780, 780, false},  // at rest a tap changes nothing
        {Keyboard, 1, 441, 780, 780, false},  // the bar on the keyboard
        {Plus, 2, 632, 680, 780, false},      // the keyboard goes, the panel comes
        {Plus, 0, 732, 780, 780, false},      // the same button again
        {Emoji, 3, 512, 780, 560, false},     //
        {Emoji, 0, 732, 780, 780, false},     //
        {Keyboard, 1, 441, 780, 780, false},  //
        {Emoji, 3, 512, 780, 560, false},     // from the keyboard straight to the board
        {Plus, 2, 632, 680, 780, false},      // from one panel to the other
        {TapTable, 0, 732, 780, 780, false},  // a tap folds it away
        {Audio, 4, 732, 780, 780, true},      // press-to-talk in the text view's place
        {Emoji, 3, 512, 780, 560, false},     // a panel brings the text view back
        {Audio, 4, 732, 780, 780, true},      //
        {Audio, 4, 732, 780, 780, false},     // the audio button alone toggles it
        {Keyboard, 1, 441, 780, 780, false},  //
        {DragTable, 0, 732, 780, 780, false}, // so does the start of a drag
    };
    int i = 0;
    for (const Case& c : cases) {
        switch (c.step) {
        case Keyboard:
            ASSERT_TRUE(driver->tap(input()));
            break;
        case Plus:
            ASSERT_TRUE(driver->tap(bar->additionalBtn));
            break;
        case Emoji:
            ASSERT_TRUE(driver->tap(bar->emojiBtn));
            break;
        case Audio:
            ASSERT_TRUE(driver->tap(bar->audioBtn));
            break;
        case TapTable:
            ASSERT_TRUE(driver->tap(chat->chatListTableView()));
            break;
        case DragTable:
            ASSERT_TRUE(
                driver->drag(chat->chatListTableView()->viewport(), {200, 200}, {200, 300}));
            break;
        }
        driver->settle();
        const QString at = QStringLiteral("step %1").arg(i++);
        EXPECT_EQ(chat->currentBottomBarStatus(), c.status) << at.toStdString();
        EXPECT_EQ(bar->geometry(), QRect(0, c.barY, 390, 48)) << at.toStdString();
        EXPECT_EQ(panel->geometry(), QRect(0, c.panelY, 390, 100)) << at.toStdString();
        EXPECT_EQ(board->geometry(), QRect(0, c.boardY, 390, 220)) << at.toStdString();
        EXPECT_EQ(chat->chatListTableView()->geometry(), QRect(0, 0, 390, c.barY))
            << at.toStdString();
        EXPECT_EQ(bar->emojiBtn->isSelected(), c.status == 3) << at.toStdString();
        EXPECT_EQ(!bar->pressTalkButton->isHidden(), c.pressTalk) << at.toStdString();
        EXPECT_EQ(input()->isHidden(), c.pressTalk) << at.toStdString();
        EXPECT_EQ(input()->hasFocus(), c.status == 1) << at.toStdString();
        if (c.step == Keyboard && i == 2) {
            EXPECT_TRUE(Grab("chat_keyboard_up.png"));
        }
    }
    // The panels move inside the "Move_bar" animation: ease-in, 0.2 s.
    ASSERT_TRUE(driver->tap(bar->emojiBtn));
    const platform::Animation::Transition last = platform::Animation::lastTransition();
    EXPECT_EQ(last.name, "Move_bar");
    EXPECT_EQ(last.curve, platform::Animation::Curve::EaseIn);
    EXPECT_DOUBLE_EQ(last.seconds, 0.2);

    // Without the navigation bar the usable height is the whole screen.
    nav->setNavigationBarHidden(true, false);
    chat->layoutBottomBarWithStatus(2);
    EXPECT_EQ(bar->y(), 844 - 100 - 48);
    EXPECT_EQ(panel->y(), 844 - 100);
    chat->layoutBottomBarWithStatus(0);
    EXPECT_EQ(bar->y(), 844 - 48);
    nav->setNavigationBarHidden(false, false);
}

// The Send key: a text with something besides spaces and tabs goes as it stands and the bar
// is one line again; blanks only send nothing and empty the input. A long text grows the
// bar upward to 86 points at most.
TEST_F(BottomArea, TheSendKeyAndTheGrowingBar) {
    OpenChat();
    struct Case {
        const char* typed;
        const char* sent; // nullptr: nothing sent
    } cases[] = {
        {"你好 world", "你好 world"},
        {"   ", nullptr},
        {" a ", " a "},
        {"\t\t", nullptr},
    };
    for (const Case& c : cases) {
        const int sendsBefore = chat->sends;
        input()->setFocus();
        input()->setText(QString::fromUtf8(c.typed));
        driver->pressKey(Qt::Key_Return);
        if (c.sent) {
            EXPECT_EQ(chat->sends, sendsBefore + 1) << c.typed;
            EXPECT_EQ(chat->contents.last(), QString::fromUtf8(c.sent));
        } else {
            EXPECT_EQ(chat->sends, sendsBefore) << c.typed;
        }
        EXPECT_EQ(input()->text(), "") << c.typed; // never a new line
    }
    EXPECT_EQ(chat->shownLines().mid(chat->shownLines().size() - 2),
              (QStringList{"我：你好 world", "我： a "}));

    // Typing a long text with the keyboard up: the bar grows upward from 441.
    ASSERT_TRUE(driver->tap(input()));
    ASSERT_EQ(chat->currentBottomBarStatus(), 1);
    QList<int> heights;
    for (int i = 0; i < 12; ++i) {
        QTest::keyClicks(input(), "abcdefghij "); // typed on, the caret at the end
        heights << bar->height();
    }
    EXPECT_EQ(heights.first(), 48);
    EXPECT_EQ(heights.last(), 86);
    EXPECT_EQ(bar->geometry(), QRect(0, 441 - 38, 390, 86));
    EXPECT_EQ(input()->geometry(), QRect(41, 8, 279, 70));
    EXPECT_EQ(chat->chatListTableView()->height(), 441); // the bar grows over the table
    EXPECT_TRUE(Grab("chat_bar_86.png"));
    // Folded to rest the grown bar stands on the bottom; sending brings it back to 48 there.
    chat->layoutBottomBarWithStatus(0);
    EXPECT_EQ(bar->geometry(), QRect(0, 780 - 86, 390, 86));
    ASSERT_TRUE(driver->tap(bar->emojiBtn));
    ASSERT_TRUE(driver->tap(chat->emojiView()->sendButton));
    EXPECT_EQ(bar->geometry(), QRect(0, 512, 390, 48));
    ASSERT_TRUE(driver->tap(bar->emojiBtn));
    EXPECT_EQ(bar->geometry(), QRect(0, 732, 390, 48));
    QTest::keyClicks(input(), QString(300, QLatin1Char('w')));
    input()->setFocus();
    driver->pressKey(Qt::Key_Return);
    EXPECT_EQ(bar->geometry(), QRect(0, 441, 390, 48)); // the keyboard came back
    ASSERT_TRUE(driver->tap(chat->chatListTableView()));
    EXPECT_EQ(bar->geometry(), QRect(0, 732, 390, 48));
    EXPECT_EQ(input()->geometry(), QRect(41, 8, 279, 32));
}

// The field takes the height of its text at once after every kind of change, not at the
// edit after it: a paste, a key, a select-all and delete, a cut, the emoji board's keys, the
// cut at 5000 units; the bar grows upward from its resting top by as much.
TEST_F(BottomArea, TheFieldFollowsItsTextAtEveryChange) {
    OpenChat();
    ASSERT_TRUE(driver->tap(input()));
    ASSERT_EQ(chat->currentBottomBarStatus(), 1);
    const int top = bar->y();
    ASSERT_EQ(bar->height(), 48);
    // The field and the bar as the text stands now.
    const auto fits = [&](const std::string& what) {
        driver->settle();
        const int expected = std::clamp(input()->contentHeight(), 32, 70);
        EXPECT_EQ(input()->height(), expected) << what;
        EXPECT_EQ(bar->height(), expected - 32 + 48) << what;
        EXPECT_EQ(bar->y(), top - (expected - 32)) << what;
        return expected;
    };
    const auto withCtrl = [&](Qt::Key key) {
        input()->setFocus();
        QKeyEvent event(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(input(), &event);
    };

    Paste(units(400, QLatin1Char('w')));
    EXPECT_EQ(fits("a long paste"), 70);
    withCtrl(Qt::Key_A);
    driver->pressKey(Qt::Key_Backspace);
    EXPECT_EQ(fits("select all, delete"), 32);

    // Typed key by key: the key that starts the second line grows the field, the one that
    // takes it away shrinks it.
    int keys = 0;
    while (fits("key " + std::to_string(keys)) == 32 && keys < 200) {
        QTest::keyClick(input(), Qt::Key_X);
        ++keys;
    }
    ASSERT_LT(keys, 200);
    EXPECT_GT(input()->height(), 32);
    driver->pressKey(Qt::Key_Backspace);
    EXPECT_EQ(fits("the key taken back"), 32);
    QTest::keyClick(input(), Qt::Key_X);
    EXPECT_GT(fits("typed again"), 32);
    withCtrl(Qt::Key_A);
    withCtrl(Qt::Key_X);
    EXPECT_EQ(fits("select all, cut"), 32);

    for (int i = 0; i < 100; ++i) {
        chat->didTouchEmojiView(chat->emojiView(), QXEmojiView::emojiTable()[i]);
        fits("emoji " + std::to_string(i));
    }
    EXPECT_EQ(input()->height(), 70);
    for (int i = 0; i < 100; ++i) {
        chat->didTouchEmojiView(chat->emojiView(), std::nullopt);
        fits("delete key " + std::to_string(i));
    }
    EXPECT_EQ(input()->height(), 32);

    Paste(units(6000));
    EXPECT_EQ(input()->text().size(), 5000);
    EXPECT_EQ(fits("a paste past 5000 units"), 70);
    EXPECT_TRUE(Grab("chat_bar_after_paste.png"));
}

// A paste never makes the text longer than 5000 units, and the cut never leaves half of an
// emoji behind.
TEST_F(BottomArea, PastesAreCutAt5000UnitsOnACharacterBoundary) {
    OpenChat();
    struct Case {
        QString before;
        QString pasted;
        QString after;
    } cases[] = {
        {"", units(5000), units(5000)},                  // exactly 5000: taken
        {"", units(5001), units(5000)},                  // one more: the first 5000
        {units(10), units(100000), units(5000)},         // a huge paste
        {units(4999), kGrin, units(4999)},               // the cut would split the emoji
        {units(4998), kGrin + "b", units(4998) + kGrin}, // it falls after the emoji
        {units(4998), kGrin, units(4998) + kGrin},       // 5000 with the emoji
    };
    for (const Case& c : cases) {
        input()->setText(c.before);
        input()->moveCursor(QTextCursor::End);
        Paste(c.pasted);
        EXPECT_EQ(input()->text().size(), c.after.size())
            << c.before.size() << "+" << c.pasted.size();
        EXPECT_EQ(input()->text(), c.after);
    }
    EXPECT_EQ(QXChatSessionInputBarView::cutAtUnits(kGrin + kGrin, 3), kGrin);
    EXPECT_EQ(QXChatSessionInputBarView::cutAtUnits("ab", 5), "ab");
}

// The board's keys edit the input: an emoji is appended (not to a text of 5000 units or
// more), the delete key removes the last character whole, emoji included; the board's Send
// sends the text as it stands and the bar is one line again.
TEST_F(BottomArea, TheBoardTypesDeletesAndSends) {
    OpenChat();
    ASSERT_TRUE(driver->tap(bar->emojiBtn));
    QXEmojiView* board = chat->emojiView();
    ASSERT_EQ(chat->currentBottomBarStatus(), 3);
    EXPECT_TRUE(Grab("chat_emoji_first_page.png"));

    ASSERT_TRUE(driver->tap(board->findChild<platform::Button*>("emoji0")));
    ASSERT_TRUE(driver->tap(board->findChild<platform::Button*>("emoji0")));
    EXPECT_EQ(input()->text(), QString::fromUtf8("\U0001F60A\U0001F60A"));
    ASSERT_TRUE(driver->tap(board->findChild<platform::Button*>("emojiDelete0")));
    EXPECT_EQ(input()->text(), QString::fromUtf8("\U0001F60A"));

    struct Case {
        QString before;
        std::optional<QString> key; // none: the delete key
        QString after;
    } cases[] = {
        {"abc", std::nullopt, "ab"},               // one letter, not two units
        {"a" + kGrin, std::nullopt, "a"},          // the emoji whole, not the letter with it
        {"a" + kSun, std::nullopt, "a"},           // a one-unit emoji
        {kGrin, std::nullopt, ""},                 //
        {"x", std::nullopt, ""},                   //
        {"", std::nullopt, ""},                    //
        {units(4999), kGrin, units(4999) + kGrin}, // shorter than 5000 still takes one
        {units(5000), kSun, units(5000)},          // 5000 takes none
        {units(6000), kSun, units(6000)},          // a long stored draft neither
        {"a", kSun, "a" + kSun},                   //
    };
    for (const Case& c : cases) {
        input()->setText(c.before);
        chat->didTouchEmojiView(board, c.key);
        EXPECT_EQ(input()->text(), c.after) << c.before.left(8).toStdString();
    }
    // Appended emoji grow the bar upward from its resting top on the board (512).
    input()->setText(QString());
    for (int i = 0; i < 100; ++i)
        chat->didTouchEmojiView(board, QXEmojiView::emojiTable()[i]);
    EXPECT_EQ(bar->geometry(), QRect(0, 512 - 38, 390, 86));
    const QString typed = input()->text();
    ASSERT_TRUE(driver->tap(board->sendButton));
    EXPECT_EQ(chat->contents.last(), typed);
    EXPECT_EQ(input()->text(), "");
    EXPECT_EQ(bar->geometry(), QRect(0, 512, 390, 48));
    // Blanks only: the board's Send sends nothing.
    input()->setText("  ");
    const int sends = chat->shownLines().size();
    ASSERT_TRUE(driver->tap(board->sendButton));
    EXPECT_EQ(chat->shownLines().size(), sends);
}

// The board's pages for a width: columns, emoji per page, margin, pages; every key where the
// table puts it, the delete key closing each page (on the last page in the row of its last
// emoji), and what each key reports.
TEST(EmojiBoard, PagesForEachWidth) {
    struct Case {
        int width, columns, perPage, margin, pages;
        int lastFirst; // the first emoji on the last page
        int deleteRow; // the last page's delete key row
    } cases[] = {
        {390, 8, 23, 19, 6, 115, 1}, {320, 7, 20, 6, 7, 120, 1},  {375, 8, 23, 11, 6, 115, 1},
        {414, 9, 26, 9, 5, 104, 2},  {319, 6, 17, 27, 8, 119, 1},
    };
    for (const Case& c : cases) {
        const QXEmojiView::Layout l = QXEmojiView::layoutForWidth(c.width);
        EXPECT_EQ(l.columns, c.columns) << c.width;
        EXPECT_EQ(l.perPage, c.perPage) << c.width;
        EXPECT_EQ(l.margin, c.margin) << c.width;
        EXPECT_EQ(l.pages, c.pages) << c.width;

        QXEmojiView board(QRect(0, 0, c.width, 220));
        EXPECT_EQ(board.emojiBgView->contentSize(), QSize(c.pages * c.width, 178));
        EXPECT_EQ(board.pageControl->numberOfPages(), c.pages);
        EXPECT_EQ(board.pageControl->currentPage(), 0);
        EXPECT_EQ(board.sendButton->geometry(), QRect(c.width - 80, 178, 80, 42));
        const int last = c.pages - 1;
        auto* first =
            board.findChild<platform::Button*>(QStringLiteral("emoji%1").arg(c.lastFirst));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->geometry(), QRect(c.margin + 4 + last * c.width, 16, 35, 35));
        auto* erase = board.findChild<platform::Button*>(QStringLiteral("emojiDelete%1").arg(last));
        ASSERT_TRUE(erase);
        EXPECT_EQ(erase->geometry(),
                  QRect(c.width - c.margin - 44 + last * c.width, 44 * c.deleteRow + 21, 35, 23));
        // A full page's delete key closes its third row.
        auto* full = board.findChild<platform::Button*>("emojiDelete0");
        EXPECT_EQ(full->geometry(), QRect(c.width - c.margin - 44, 44 * 2 + 21, 35, 23));
        EXPECT_EQ(board.keys().size(), 128 + c.pages);
    }

    const QStringList& table = QXEmojiView::emojiTable();
    ASSERT_EQ(table.size(), 128);
    EXPECT_EQ(table[0], QString::fromUtf8("\U0001F60A"));
    EXPECT_EQ(table[45], QString::fromUtf8("\u261D"));
    EXPECT_EQ(table[60], QString::fromUtf8("\u2600"));
    EXPECT_EQ(table[127], QString::fromUtf8("\u23F3"));
    EXPECT_EQ(
        std::count_if(table.begin(), table.end(), [](const QString& e) { return e.size() == 1; }),
        18);

    // Keys report their emoji, delete keys none.
    struct Keys : QXEmojiViewDelegate {
        QList<std::optional<QString>> touched;
        int sends = 0;
        void didTouchEmojiView(QXEmojiView*, const std::optional<QString>& e) override {
            touched << e;
        }
        void didSendButtonEvent(QXEmojiView*, platform::Button*) override { ++sends; }
    } keys;
    QXEmojiView board(QRect(0, 0, 390, 220));
    board.delegate = &keys;
    board.findChild<platform::Button*>("emoji60")->click();
    board.findChild<platform::Button*>("emojiDelete5")->click();
    board.sendButton->click();
    ASSERT_EQ(keys.touched.size(), 2);
    EXPECT_EQ(keys.touched[0], std::optional<QString>(QString::fromUtf8("\u2600")));
    EXPECT_FALSE(keys.touched[1].has_value());
    EXPECT_EQ(keys.sends, 1);
}

// Swiping the board moves its indicator when the pages come to rest; a tap on the indicator
// moves one page and scrolls there.
TEST_F(BottomArea, TheBoardPagesBySwipeAndByTheIndicator) {
    OpenChat();
    ASSERT_TRUE(driver->tap(bar->emojiBtn));
    QXEmojiView* board = chat->emojiView();
    for (int page = 1; page <= 3; ++page) {
        ASSERT_TRUE(driver->drag(board->emojiBgView->viewport(), {350, 100}, {40, 100}));
        driver->settle();
        EXPECT_EQ(board->emojiBgView->contentOffset().x(), 390 * page);
        EXPECT_EQ(board->pageControl->currentPage(), page);
    }
    ASSERT_TRUE(TapAt(board->pageControl, {300, 2}));
    EXPECT_EQ(board->pageControl->currentPage(), 4);
    EXPECT_EQ(board->emojiBgView->contentOffset().x(), 390 * 4);
    ASSERT_TRUE(TapAt(board->pageControl, {300, 2}));
    EXPECT_EQ(board->emojiBgView->contentOffset().x(), 390 * 5);
    EXPECT_TRUE(Grab("chat_emoji_last_page.png"));
    ASSERT_TRUE(TapAt(board->pageControl, {50, 2}));
    EXPECT_EQ(board->emojiBgView->contentOffset().x(), 390 * 4);
}

// The "+" panel's arrangements by the screen's switches and conversation type, and its
// buttons reaching the screen's hooks.
TEST_F(BottomArea, ThePanelsFourArrangements) {
    struct Case {
        bool poi, voip;
        int type;
        QList<int> places; // x of the visible buttons: album, camera, location, call
        QStringList shown;
        const char* png;
    } cases[] = {
        {true,
         true,
         1,
         {15, 95, 175, 255},
         {"album", "camera", "location", "call"},
         "chat_panel_all.png"},
        {true, true, 3, {15, 95, 175}, {"album", "camera", "location"}, "chat_panel_no_call.png"},
        {false, true, 1, {15, 95, 175}, {"album", "camera", "call"}, "chat_panel_no_location.png"},
        {true, false, 1, {15, 95, 175}, {"album", "camera", "location"}, nullptr},
        {false, false, 1, {15, 95}, {"album", "camera"}, "chat_panel_two.png"},
    };
    Connect(0);
    for (const Case& c : cases) {
        auto chat =
            Open<RecordingChat>(QStringLiteral("p%1").arg(c.type), c.type, [&](RecordingChat& s) {
                s.enablePOI = c.poi;
                s.enableVoIP = c.voip;
            });
        QXMultiActionView* panel = chat->multiActionView();
        ASSERT_TRUE(driver->tap(chat->chatSessionInputBarView()->additionalBtn));
        QList<int> xs;
        for (platform::Button* b :
             {panel->albumBtn, panel->cameraBtn, panel->locationBtn, panel->phoneCallBtn})
            if (!b->isHidden()) {
                xs << b->x();
                ASSERT_TRUE(driver->tap(b));
            }
        EXPECT_EQ(xs, c.places) << c.type << c.poi << c.voip;
        EXPECT_EQ(chat->hooks, c.shown);
        // The captions follow their buttons.
        for (QLabel* caption : panel->findChildren<QLabel*>()) {
            const int tag = platform::tag(caption);
            platform::Button* owner = tag == 1002   ? panel->locationBtn
                                      : tag == 1003 ? panel->phoneCallBtn
                                                    : nullptr;
            if (owner) {
                EXPECT_EQ(caption->isHidden(), owner->isHidden());
                EXPECT_EQ(caption->geometry(), QRect(owner->x(), 73, 50, 13));
            }
        }
        if (c.png) {
            EXPECT_TRUE(Grab(c.png));
        }
        nav->pop(false);
        driver->settle();
    }

    // The order of the calls decides: a hidden call button stays in its slot, and hiding
    // the location cannot be undone.
    QXMultiActionView panel(QRect(0, 0, 390, 100));
    panel.setPhonecallBtnHidden(true);
    panel.setLocationBtnHidden(true);
    panel.setLocationBtnHidden(false);
    panel.setPhonecallBtnHidden(false);
    EXPECT_TRUE(panel.locationBtn->isHidden());
    EXPECT_FALSE(panel.phoneCallBtn->isHidden());
    EXPECT_EQ(panel.phoneCallBtn->x(), 255);
    EXPECT_EQ(panel.actionButtonNum, 4);
}

// With the transitions running (as in the app, not instant as elsewhere in the tests), the
// last row ends where the shrunk table ends once the board is up: the scroll waits for the
// table's final height instead of stopping short at the bottom the taller table had.
// The check waits for the moves to come to rest, not for a set time: a loaded machine may
// still be in the scroll's last steps, a pixel short of its end, after any fixed wait.
TEST_F(BottomArea, TheLastRowEndsAtTheBarAfterARunningTransition) {
    Connect(0);
    for (int i = 0; i < 30; ++i)
        client().insertMessage(1, "wang", "wang",
                               QXTextMessage::messageWithContent("第" + std::to_string(i) + "条"));
    chat = Open<RecordingChat>("wang", 1);
    bar = chat->chatSessionInputBarView();
    platform::Animation::setInstant(false);
    struct Restore {
        ~Restore() { platform::Animation::setInstant(true); }
    } restore;
    ASSERT_TRUE(driver->tap(bar->emojiBtn));
    ASSERT_GT(platform::Animation::runningCount(), 0);
    ASSERT_TRUE(driver->waitFor([] { return platform::Animation::runningCount() == 0; }, 15000));
    driver->settle();
    platform::TableView* table = chat->chatListTableView();
    EXPECT_EQ(table->geometry().bottom() + 1, 512);
    EXPECT_EQ(table->contentOffset().y() + table->viewport()->height(),
              table->contentSize().height());
}

namespace {

// The bands of rows in which the field draws text, top to bottom, in the field's points: the
// lines a user sees. The caret is not drawn.
QList<QPair<int, int>> inkBands(QXTextView* field) {
    const int caret = field->cursorWidth();
    field->setCursorWidth(0);
    const QImage image = field->grab().toImage();
    field->setCursorWidth(caret);
    QList<QPair<int, int>> bands;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = qGray(image.pixel(x, y)) < 110; // the text is black, the border light grey
        if (ink && !inBand)
            bands.append({y, y});
        if (ink)
            bands.last().second = y;
        inBand = ink;
    }
    return bands;
}

} // namespace

// Up to its greatest height the field shows every line of its text; past it, it shows the
// caret's line whole at its bottom and the lines above it, with no empty row below the text.
// Three lines, however they came (a wrapped paste, typed keys, a paste of three lines), show
// as three; a longer text shows its last three, the caret's the lowest.
TEST_F(BottomArea, EveryLineThatFitsIsShown) {
    OpenChat();
    ASSERT_TRUE(driver->tap(input()));
    const QString chinese = QStringLiteral("每天西溪到滨江，顺路的一起走");
    struct Case {
        const char* what;
        std::function<void()> enter;
        int lines;
    } cases[] = {
        {"pasted Chinese", [&] { Paste(chinese + chinese + chinese.left(10)); }, 3},
        {"typed ASCII",
         [&] {
             // Typed key by key until the text takes a third line.
             for (int keys = 0; keys < 300 && input()->document()->lineCount() < 3; ++keys)
                 QTest::keyClicks(input(), keys % 6 == 5 ? " " : "k");
         },
         3},
        {"a three-line paste", [&] { Paste(QStringLiteral("one\ntwo\nthree")); }, 3},
        {"a six-line paste", [&] { Paste(QStringLiteral("one\ntwo\nthree\nfour\nseven\neleven")); },
         6},
    };
    for (const Case& c : cases) {
        input()->setText({});
        input()->setFocus();
        driver->settle();
        c.enter();
        driver->settle();
        ASSERT_EQ(input()->document()->lineCount(), c.lines) << c.what;
        EXPECT_EQ(input()->height(), 70) << c.what;
        const QList<QPair<int, int>> bands = inkBands(input());
        EXPECT_EQ(bands.size(), 3) << c.what;
        // The caret's line lies whole within the field, at its bottom: no line's room is
        // left empty below the text.
        const QRect caret = input()->cursorRect();
        const QPoint top = input()->viewport()->mapTo(input(), caret.topLeft());
        const QRect inside = input()->contentsRect();
        EXPECT_GE(top.y(), inside.top()) << c.what;
        EXPECT_LE(top.y() + caret.height(), inside.bottom() + 1) << c.what;
        if (!bands.isEmpty()) {
            EXPECT_LT(inside.bottom() - bands.last().second, caret.height() / 2) << c.what;
            EXPECT_GE(bands.first().first, inside.top()) << c.what;
        }
        Grab(QStringLiteral("chat_input_%1_lines.png")
                 .arg(QString::fromUtf8(c.what).replace(' ', '_')));
    }
}
