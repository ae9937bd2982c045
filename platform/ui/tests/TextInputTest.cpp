#include "Controls.h"
#include "NotificationCenter.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using platform::TextField;
using platform::TextRange;

namespace {
// Keeps a field at 11 characters at most: an edit that would go beyond is refused, except
// a paste, which is cut to what fits. Records what it was asked.
struct Eleven : platform::TextFieldDelegate {
    bool shouldChangeCharacters(TextField* field, TextRange range, const QString& text) override {
        asked << QStringLiteral("%1,%2,%3").arg(range.location).arg(range.length).arg(text);
        const int room = 11 - int(field->text().size()) + range.length;
        if (int(text.size()) <= room)
            return true;
        if (text.size() > 1 && room > 0)
            field->replaceRange(range, text.left(room)); // asks again, and fits
        return false;
    }
    void textFieldDidBeginEditing(TextField*) override { events << "begin"; }
    void textFieldDidEndEditing(TextField*) override { events << "end"; }
    bool textFieldShouldReturn(TextField* field) override {
        events << "return";
        field->resignFirstResponder();
        return true;
    }
    QStringList asked;
    QStringList events;
};
} // namespace

class TextInput : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        host = screen("Form");
        window->setRootViewController(host);
        phone = new TextField(host->view());
        phone->setObjectName("phone");
        phone->setPlaceholderText("手机号码");
        phone->setGeometry(20, 200, 350, 40);
        phone->setDelegate(&delegate);
        phone->show();
        other = new TextField(host->view());
        other->setObjectName("code");
        other->setGeometry(20, 260, 350, 40);
        other->show();
    }
    std::shared_ptr<Recorder> host;
    TextField* phone = nullptr;
    TextField* other = nullptr;
    Eleven delegate;
};

TEST_F(TextInput, EveryEditGoesThroughShouldChange) {
    ASSERT_TRUE(driver->type("手机号码", "1381234567"));
    EXPECT_EQ(delegate.events, QStringList{"begin"});
    EXPECT_EQ(delegate.asked.first(), "0,0,1");
    EXPECT_EQ(delegate.asked.last(), "9,0,7");
    ASSERT_TRUE(driver->type("phone", "89"));
    EXPECT_EQ(phone->text(), "13812345678"); // the twelfth is refused
    EXPECT_EQ(delegate.asked.last(), "11,0,9");

    driver->pressKey(Qt::Key_Backspace);
    EXPECT_EQ(delegate.asked.last(), "10,1,");
    EXPECT_EQ(phone->text(), "1381234567");

    // A paste keeps what fits; an insertion into a full field is refused.
    QApplication::clipboard()->setText("999");
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(phone, &paste);
    EXPECT_EQ(phone->text(), "13812345679");
    phone->setCursorPosition(3);
    driver->type(phone, "0");
    EXPECT_EQ(phone->text(), "13812345679");

    driver->pressKey(Qt::Key_Return);
    EXPECT_EQ(delegate.events, (QStringList{"begin", "return", "end"}));
}

TEST_F(TextInput, KeyboardShowsWhileATextFieldHasFocus) {
    QStringList seen;
    auto& centre = platform::NotificationCenter::defaultCenter();
    auto shown = centre.addObserver(
        platform::Keyboard::didShowNotification, [&](const platform::Notification& n) {
            seen << QStringLiteral("show %1").arg(n.userInfo.value("height").toInt());
        });
    auto hidden = centre.addObserver(platform::Keyboard::didHideNotification,
                                     [&](const platform::Notification&) { seen << "hide"; });
    // Under where the keyboard stands, a button the keyboard's picture must let taps through to.
    auto* below = new platform::Button(host->view());
    below->setGeometry(20, 700, 350, 40);
    below->show();
    int taps = 0;
    QObject::connect(below, &QAbstractButton::clicked, [&] { ++taps; });
    const auto picture = [&] {
        return window->findChild<QWidget*>("keyboard", Qt::FindDirectChildrenOnly);
    };
    ASSERT_TRUE(picture());
    EXPECT_FALSE(picture()->isVisible());

    driver->tap("phone");
    driver->tap("code"); // from field to field: the keyboard stays
    EXPECT_EQ(seen, QStringList{"show 291"});
    EXPECT_TRUE(platform::Keyboard::isShown());
    // The key window draws it over the screens, where its end frame says.
    EXPECT_TRUE(picture()->isVisible());
    EXPECT_EQ(picture()->geometry(), QRect(0, 553, 390, 291));
    EXPECT_EQ(picture()->grab().toImage().pixelColor(1, 1), QColor(209, 212, 217));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(195, 720));
    EXPECT_EQ(taps, 1);
    // A screenshot to share is the screen, not the keyboard over it.
    EXPECT_EQ(window->snapshotTopLayer().size(), host->view()->size());
    host->endEditing();
    EXPECT_EQ(seen, (QStringList{"show 291", "hide"}));
    EXPECT_FALSE(platform::Keyboard::isShown());
    EXPECT_FALSE(picture()->isVisible());
}

// A text wider than its field shows its start, elided, while the field is not being edited
// (a read-only place field, say), and the whole text once it is; a label alike.
TEST_F(TextInput, ATextTooWideShowsItsStartElided) {
    const QString place = QStringLiteral("三里屯, 三里屯路, 朝阳区, 北京市, 中国");
    other->setGeometry(20, 260, 150, 40);
    other->setText(place); // the cursor at its end, as a chosen place leaves it
    const QString shown = other->displayedText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("三里屯"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(shown.size(), place.size());
    driver->tap("code");
    EXPECT_EQ(other->displayedText(), place);
    host->endEditing();
    other->setText(QStringLiteral("三里屯"));
    EXPECT_EQ(other->displayedText(), QStringLiteral("三里屯"));

    platform::ElidedLabel label(place, host->view());
    label.setGeometry(20, 320, 150, 30);
    EXPECT_EQ(label.text(), place);
    EXPECT_TRUE(label.displayedText().startsWith(QStringLiteral("三里屯")));
    EXPECT_TRUE(label.displayedText().endsWith(QChar(0x2026)));
    label.resize(390, 30);
    EXPECT_EQ(label.displayedText(), place);
}

// The keyboard says first that it will show or hide, with its end frame in window
// coordinates, its duration and its curve, then that it did; a text view giving up the
// focus ends its editing before the keyboard says it will hide.
TEST_F(TextInput, KeyboardWillShowAndHideWithItsEndFrame) {
    struct Ends : platform::TextViewDelegate {
        QStringList* seen;
        void textViewDidEndEditing(platform::TextView*) override { *seen << "end"; }
    } ends;
    QStringList seen;
    ends.seen = &seen;
    auto* note = new platform::TextView(host->view());
    note->setObjectName("note");
    note->setGeometry(20, 320, 350, 80);
    note->setDelegate(&ends);
    note->show();
    auto& centre = platform::NotificationCenter::defaultCenter();
    std::vector<platform::ObservationToken> tokens;
    for (const QString& name :
         {platform::Keyboard::willShowNotification, platform::Keyboard::didShowNotification,
          platform::Keyboard::willHideNotification, platform::Keyboard::didHideNotification})
        tokens.push_back(centre.addObserver(name, [&seen, name](const platform::Notification& n) {
            const QRect frame = n.userInfo.value("frame").toRect();
            seen << QStringLiteral("%1 y%2 h%3 %4s c%5")
                        .arg(name)
                        .arg(frame.y())
                        .arg(frame.height())
                        .arg(n.userInfo.value("duration").toDouble())
                        .arg(n.userInfo.value("curve").toInt());
        }));
    ASSERT_TRUE(driver->tap("note"));
    host->endEditing();
    EXPECT_EQ(seen, (QStringList{"KeyboardWillShowNotification y553 h291 0.25s c7",
                                 "KeyboardDidShowNotification y553 h291 0.25s c7", "end",
                                 "KeyboardWillHideNotification y844 h291 0.25s c7",
                                 "KeyboardDidHideNotification y844 h291 0.25s c7"}));
    note->setDelegate(nullptr);
}

// A chat input: Return reaches the delegate as "\n" and goes in only when it allows; with
// an empty text the Send key does nothing; the content height grows with the lines; with the
// edit menu off cut, copy, paste and select are refused until a touch.
TEST_F(TextInput, ASendKeyTheContentHeightAndTheEditMenuSwitch) {
    struct Input : platform::TextViewDelegate {
        QStringList asked;
        bool allowReturn = false;
        bool shouldChangeText(platform::TextView*, TextRange, const QString& text) override {
            asked << (text == "\n" ? QStringLiteral("return") : text);
            return text != "\n" || allowReturn;
        }
    } input;
    auto* view = new platform::TextView(host->view());
    view->setObjectName("input");
    view->setGeometry(20, 320, 279, 36);
    view->setDelegate(&input);
    view->setReturnKeyType(platform::TextView::ReturnKeyType::Send);
    view->setEnablesReturnKeyAutomatically(true);
    view->show();
    ASSERT_TRUE(driver->tap("input"));
    driver->pressKey(Qt::Key_Return);
    EXPECT_TRUE(input.asked.isEmpty()); // no text: the key is off
    ASSERT_TRUE(driver->type(view, "ab"));
    const int oneLine = view->contentHeight();
    driver->pressKey(Qt::Key_Return);
    EXPECT_EQ(input.asked.last(), "return");
    EXPECT_EQ(view->text(), "ab");
    input.allowReturn = true;
    driver->pressKey(Qt::Key_Return);
    driver->pressKey(Qt::Key_Return);
    EXPECT_EQ(view->text(), "ab\n\n");
    EXPECT_GT(view->contentHeight(), oneLine * 2);
    view->scrollToEnd();
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());

    QApplication::clipboard()->setText("pasted");
    view->selectAll();
    EXPECT_TRUE(view->canPerformAction("copy"));
    view->setDisableActionMenu(true);
    for (const char* action : {"cut", "copy", "paste", "select"})
        EXPECT_FALSE(view->canPerformAction(action)) << action;
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(view, &paste);
    EXPECT_EQ(view->text(), "ab\n\n");
    ASSERT_TRUE(driver->tap(view)); // a touch brings the menu back
    EXPECT_FALSE(view->disableActionMenu());
    EXPECT_TRUE(view->canPerformAction("paste"));
    view->setDelegate(nullptr);
}

// With colour emoji on, every emoji run of the text (U+2600 and U+261D too, which the CJK
// family would draw in black and white) is formatted in the colour family; the text keeps the
// bare code points. Off, nothing is formatted.
TEST_F(TextInput, ColourEmojiRunsInATextView) {
    auto* view = new platform::TextView(host->view());
    const QString text = QString::fromUtf8("a\u2600b\u261D\U0001F600c");
    view->setPlainText(text);
    const auto families = [&] {
        QStringList shown;
        const QTextLayout* layout = view->document()->firstBlock().layout();
        for (const QTextLayout::FormatRange& r : layout->formats())
            shown << QStringLiteral("%1+%2 %3")
                         .arg(r.start)
                         .arg(r.length)
                         .arg(r.format.fontFamilies().toStringList().join(','));
        return shown;
    };
    EXPECT_TRUE(families().isEmpty());
    view->setColourEmoji(true);
    view->setColourEmoji(true); // once is enough
    EXPECT_EQ(families(), (QStringList{"1+1 Noto Color Emoji", "3+3 Noto Color Emoji"}));
    view->setPlainText(text + QString::fromUtf8("\u2600"));
    EXPECT_EQ(families(), (QStringList{"1+1 Noto Color Emoji", "3+3 Noto Color Emoji",
                                       "7+1 Noto Color Emoji"}));
    EXPECT_EQ(view->text(), text + QString::fromUtf8("\u2600"));
    view->setColourEmoji(false);
    EXPECT_TRUE(families().isEmpty());
}

// The window becoming active again gives the caret back to the field that was being edited
// when it was left, and to no other: with none, no field is picked and no keyboard comes up.
TEST_F(TextInput, AWindowActiveAgainPicksNoFieldOfItsOwn) {
    const auto leaveAndComeBack = [&] {
        QWidget elsewhere;
        elsewhere.resize(100, 100);
        elsewhere.show();
        elsewhere.activateWindow();
        EXPECT_TRUE(driver->waitFor([&] { return QApplication::activeWindow() == &elsewhere; }));
        window->activateWindow();
        EXPECT_TRUE(driver->waitFor([&] { return QApplication::activeWindow() == window.get(); }));
        driver->settle();
    };
    ASSERT_TRUE(driver->waitFor([&] { return QApplication::activeWindow() == window.get(); }));
    ASSERT_FALSE(QApplication::focusWidget());
    leaveAndComeBack();
    EXPECT_FALSE(QApplication::focusWidget());
    EXPECT_FALSE(platform::Keyboard::isShown());

    // Left while typing: the caret comes back where it was.
    ASSERT_TRUE(driver->tap("code"));
    leaveAndComeBack();
    EXPECT_TRUE(other->hasFocus());
    EXPECT_TRUE(platform::Keyboard::isShown());
    // Editing ended, then left: nothing is picked.
    host->endEditing();
    leaveAndComeBack();
    EXPECT_FALSE(QApplication::focusWidget());
    EXPECT_FALSE(platform::Keyboard::isShown());
}
