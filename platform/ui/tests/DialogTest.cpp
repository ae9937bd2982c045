/*
 * Shows alerts and action sheets in a test window, answers them with taps from the driver and
 * checks which button index comes back. Answers travel from the tapped button to a delegate or a
 * callback, and a shared recorder turns them into strings with the dialog's tag and index. The
 * cases also cover what a dialog does to its surroundings: it ends editing, blocks taps on the
 * screen below and stays within the window. Lifetime matters throughout: dialogs built on the
 * stack belong to the test, while those from the static show() free themselves.
 */
#include "Controls.h"
#include "Dialogs.h"
#include "UiTestSupport.h"
#include "Window.h"

#include <QLabel>

using platform::ActionSheet;
using platform::AlertView;

namespace {
// Serves as delegate for both kinds of dialog. Entries pile up in order, so a missing, doubled or
// misdirected answer shows when the list is compared.
struct Answers : platform::AlertViewDelegate, platform::ActionSheetDelegate {
    void alertViewClickedButtonAtIndex(AlertView* alert, int index) override {
        got << QStringLiteral("alert %1 %2").arg(alert->tag).arg(index);
    }
    void actionSheetClickedButtonAtIndex(ActionSheet* sheet, int index) override {
        got << QStringLiteral("sheet %1 %2").arg(sheet->tag).arg(index);
    }
    QStringList got;
};
} // namespace

class Dialogs : public UiTest {};

TEST_F(Dialogs, AlertIndexesStartWithTheCancelButton) {
    // Without a cancel title the other buttons start at 0; with one they move up by one. For "取消"
    // with "一" and "二", tapping "二" gives "alert 7 2".
    struct Case {
        const char* cancel;
        QStringList others;
        QStringList titles; // in index order
    };
    const std::vector<Case> cases{
        {"取消", {"确定"}, {"取消", "确定"}},
        {nullptr, {"确定"}, {"确定"}},
        {"取消", {"一", "二"}, {"取消", "一", "二"}},
        {nullptr, {"一", "二", "三"}, {"一", "二", "三"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.join(',').toStdString());
        for (int index = 0; index < c.titles.size(); ++index) {
            // A new alert for each button, since an answer closes it. The recorder is declared
            // before the alert that points to it, so it is destroyed after it.
            Answers answers;
            AlertView alert("温馨提示", "请填写正确的手机号码", &answers,
                            c.cancel ? QString::fromUtf8(c.cancel) : QString(), c.others);
            alert.tag = 7;
            EXPECT_EQ(alert.buttonTitles(), c.titles);
            alert.show();
            ASSERT_TRUE(driver->isAlertShown());
            EXPECT_EQ(driver->alertTitle(), "温馨提示");
            EXPECT_EQ(driver->alertMessage(), "请填写正确的手机号码");
            EXPECT_EQ(driver->alertButtons(), c.titles);
            ASSERT_TRUE(driver->answerAlert(c.titles[index])); // a real tap on that button
            EXPECT_EQ(answers.got, QStringList{QStringLiteral("alert 7 %1").arg(index)});
            EXPECT_FALSE(driver->isAlertShown());
            EXPECT_FALSE(alert.isVisible());
        }
    }
}

TEST_F(Dialogs, SheetIndexesRunDestructiveOthersCancel) {
    // Cancel comes last here, unlike in an alert: "删除", "编辑", "取消" are 0, 1 and 2. In the last row
    // "取消" is only one of the others, so it answers as 3 while cancelButtonIndex() stays -1.
    struct Case {
        const char* cancel;
        const char* destructive;
        QStringList others;
        QStringList titles;
        int cancelIndex;
    };
    const std::vector<Case> cases{
        {"取消", nullptr, {"照相机", "相册"}, {"照相机", "相册", "取消"}, 2},
        {"取消", "删除", {"编辑"}, {"删除", "编辑", "取消"}, 2},
        {nullptr,
         nullptr,
         {"微信好友", "朋友圈", "微博", "取消"},
         {"微信好友", "朋友圈", "微博", "取消"},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.join(',').toStdString());
        Answers answers;
        ActionSheet sheet({}, &answers, c.cancel ? QString::fromUtf8(c.cancel) : QString(),
                          c.destructive ? QString::fromUtf8(c.destructive) : QString(), c.others);
        sheet.tag = 200;
        EXPECT_EQ(sheet.buttonTitles(), c.titles);
        EXPECT_EQ(sheet.cancelButtonIndex(), c.cancelIndex);
        for (int index = 0; index < c.titles.size(); ++index) {
            // One sheet is shown again for each button, so it must come up afresh after every
            // answer.
            sheet.showInView(window.get());
            ASSERT_TRUE(driver->tap(c.titles[index]));
            EXPECT_FALSE(driver->isAlertShown());
        }
        // The recorder is not cleared between taps, so the whole run is compared: three titles
        // give "sheet 200 0" to "sheet 200 2".
        QStringList expected;
        for (int index = 0; index < c.titles.size(); ++index)
            expected << QStringLiteral("sheet 200 %1").arg(index);
        EXPECT_EQ(answers.got, expected);
    }
}

// A sheet comes up where the keyboard stands: the field being edited under it lets go
// first, and the keyboard goes down before the sheet shows.
TEST_F(Dialogs, ASheetEndsTheEditingUnderIt) {
    auto root = screen("Root");
    window->setRootViewController(root);
    auto* field = new platform::TextField(root->view());
    field->setGeometry(20, 100, 200, 30);
    field->show();
    ASSERT_TRUE(driver->tap(field));
    // Focus and keyboard have to be there first, or finding them gone afterwards would prove
    // nothing.
    ASSERT_TRUE(field->hasFocus());
    ASSERT_TRUE(platform::Keyboard::isShown());
    ActionSheet sheet("添加图片", nullptr, {}, "取消", {"相册", "拍照"});
    sheet.showInView(root->view());
    driver->settle();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_FALSE(platform::Keyboard::isShown());
    ASSERT_TRUE(driver->tap("相册"));
    // The keyboard must not come back when the sheet closes.
    EXPECT_FALSE(platform::Keyboard::isShown());
}

TEST_F(Dialogs, TheDialogCoversTheScreenAndAOneOffAlertFreesItself) {
    auto root = screen("Root");
    window->setRootViewController(root);
    int rootTaps = 0;
    auto* button = new platform::Button("按钮", root->view());
    button->setGeometry(100, 400, 100, 40);
    button->show();
    QObject::connect(button, &platform::Button::clicked, [&] { ++rootTaps; });

    int answered = -1;
    // The pointer turns null when the alert is deleted, which is how the test sees it free itself.
    QPointer<AlertView> alert =
        AlertView::show("分享结果", "分享成功", {}, {"确定"}, [&](int i) { answered = i; });
    ASSERT_TRUE(driver->tap(button)); // lands on the dimmed layer, not on the button
    // The tap itself reports success, so only the counter shows that the button did not get it.
    EXPECT_EQ(rootTaps, 0);
    ASSERT_TRUE(driver->answerAlert(0));
    EXPECT_EQ(answered, 0);
    driver->settle();
    EXPECT_TRUE(alert.isNull());
    // The same button works again, so the dimmed layer has gone along with the alert.
    ASSERT_TRUE(driver->tap("按钮"));
    EXPECT_EQ(rootTaps, 1);
}

// Dismissed without a click, an alert goes away unanswered: no delegate call, no callback,
// and a one-off alert still frees itself; a second dismissal changes nothing.
TEST_F(Dialogs, ADismissedAlertTellsNobody) {
    auto root = screen("Root");
    window->setRootViewController(root);
    Answers answers;
    // Given both a delegate and a callback, so that silence is checked on both ways an answer can
    // take. It lives on the stack and must not delete itself when dismissed.
    AlertView kept("提示", "对方不在线!", &answers, {}, {"确定"});
    int called = 0;
    kept.onClick = [&](int) { ++called; };
    kept.show();
    ASSERT_TRUE(driver->isAlertShown());
    kept.dismiss();
    kept.dismiss();
    driver->settle();
    EXPECT_FALSE(driver->isAlertShown());
    EXPECT_FALSE(kept.isVisible());
    EXPECT_TRUE(answers.got.isEmpty());
    EXPECT_EQ(called, 0);

    QPointer<AlertView> oneOff =
        AlertView::show({}, "名称不能为空", {}, {"确定"}, [&](int) { ++called; });
    ASSERT_TRUE(driver->isAlertShown());
    oneOff->dismiss();
    // The one-off alert is checked only after settling, when its deletion has had time to run.
    driver->settle();
    EXPECT_FALSE(driver->isAlertShown());
    EXPECT_TRUE(oneOff.isNull());
    EXPECT_EQ(called, 0);
}

// A menu without title and message starts with its first button at the top of the box; a
// list of thirteen choices without cancel fits the window whole, indexes 0 to 12; a longer
// one scrolls inside a box that stays within the window.
TEST_F(Dialogs, BareAndLongAlertsFitTheWindow) {
    auto root = screen("Root");
    window->setRootViewController(root);
    // The three rows cover a box without a title, the longest list here that still fits whole, and
    // one that has to scroll.
    struct Case {
        QString title;
        int buttons;
        bool scrolls;
    };
    for (const Case& c :
         {Case{{}, 3, false}, Case{"请选择职业", 13, false}, Case{"请选择职业", 30, true}}) {
        SCOPED_TRACE(c.buttons);
        QStringList titles;
        for (int i = 0; i < c.buttons; ++i)
            titles << QStringLiteral("选项%1").arg(i);
        Answers answers;
        AlertView alert(c.title, {}, &answers, QString(), titles);
        alert.show();
        ASSERT_TRUE(driver->isAlertShown());
        QWidget* dialog = window->findChild<QWidget*>("alert");
        ASSERT_TRUE(dialog);
        QWidget* box = dialog->findChild<QWidget*>("alertBox");
        ASSERT_TRUE(box);
        EXPECT_GE(box->y(), 0);
        EXPECT_LE(box->geometry().bottom(), window->height());
        EXPECT_EQ(dialog->findChild<QWidget*>("alertScroll") != nullptr, c.scrolls);
        EXPECT_EQ(dialog->findChild<QLabel*>("alertTitle") != nullptr, !c.title.isEmpty());
        const auto buttons = dialog->findChildren<platform::Button*>();
        // Starts at the window's height and drops to the top of the highest button, measured from
        // the box.
        int first = window->height();
        for (platform::Button* b : buttons) {
            // mapTo needs the box to be an ancestor of the button, so every button in the dialog
            // has to sit inside it.
            const QPoint at = b->mapTo(box, QPoint(0, 0));
            first = std::min(first, at.y());
            // In a scrolling list some buttons lie beyond the box's edge, so this bound holds only
            // for the others.
            if (!c.scrolls) { // every choice in view
                EXPECT_LE(at.y() + b->height(), box->height() + 1)
                    << driver->textOf(b).toStdString();
            }
        }
        if (c.title.isEmpty()) {
            EXPECT_EQ(first, 0);
        }
        if (auto* scroll = dialog->findChild<platform::ScrollView*>("alertScroll")) {
            // Scrolled to its end, the last choice is in view.
            scroll->setContentOffset(QPoint(0, scroll->contentSize().height()));
            driver->settle();
        }
        if (c.buttons == 13)
            driver->grab(QStringLiteral(KUVO_SCREENSHOT_DIR "/alert_thirteen_choices.png"));
        // The last choice answers with the last index.
        ASSERT_TRUE(driver->answerAlert(c.buttons - 1));
        // The tag was left unset and reads 0, so thirty choices end with "alert 0 29".
        EXPECT_EQ(answers.got, QStringList{QStringLiteral("alert 0 %1").arg(c.buttons - 1)});
    }
}
