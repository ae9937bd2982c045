#include "Controls.h"

#include "Dialogs.h"
#include "HostileTexts.h"
#include "ImageView.h"
#include "NavigationController.h"
#include "Overlays.h"
#include "Style.h"
#include "TableView.h"
#include "UiTestSupport.h"

#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <functional>

using namespace platform;

namespace {
struct TouchCounter : ViewController, ScrollViewDelegate {
    void touchesBegan() override { ++touches; }
    void scrollViewWillBeginDragging(ScrollView*) override { ++drags; }
    int touches = 0;
    int drags = 0;
};
} // namespace

class Controls : public UiTest {};

TEST_F(Controls, ATapInAForwardingScrollViewReachesTheScreenButADragDoesNot) {
    auto form = std::make_shared<TouchCounter>();
    window->setRootViewController(form);
    auto* scroll = new ScrollView(form->view());
    scroll->setGeometry(0, 100, 390, 300);
    scroll->setContentSize(QSize(390, 900));
    scroll->setForwardsTaps(true);
    scroll->setDelegate(form.get());
    scroll->show();

    driver->tap(scroll);
    EXPECT_EQ(form->touches, 1);

    QWindow* handle = window->windowHandle();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(200, 350));
    QTest::mouseMove(handle, QPoint(200, 250));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(200, 250));
    EXPECT_EQ(form->touches, 1);
    EXPECT_EQ(form->drags, 1);
    EXPECT_EQ(scroll->contentOffset().y(), 100);

    // The keyboard's room at the bottom: the content can scroll that much further.
    const int before = scroll->verticalScrollBar()->maximum();
    scroll->setContentInset(QMargins(0, 0, 0, 291));
    scroll->setScrollIndicatorInsets(QMargins(0, 0, 0, 291));
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), before + 291);
    scroll->setContentInset({});
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), before);

    // Room at the top (a bar over a list) keeps what shows in place: a list at its end still
    // shows its end, and the room is above.
    scroll->verticalScrollBar()->setValue(before);
    scroll->setContentInset(QMargins(0, 130, 0, 0));
    EXPECT_EQ(scroll->contentOffset().y(), before + 130);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), before + 130);
    scroll->setContentInset({});
    EXPECT_EQ(scroll->contentOffset().y(), before);

    // A table with forwarding does the same for a tap on a row.
    auto* table = new TableView(form->view());
    table->setGeometry(0, 500, 390, 200);
    table->setForwardsTaps(true);
    table->show();
    driver->tap(table);
    EXPECT_EQ(form->touches, 2);
}

TEST_F(Controls, AButtonWithoutUserInteractionLetsTapsThrough) {
    auto host = screen("Host");
    window->setRootViewController(host);
    auto* code = new Button("获取验证码", host->view());
    code->setGeometry(20, 200, 120, 40);
    code->show();
    int taps = 0;
    QObject::connect(code, &Button::clicked, [&] { ++taps; });
    code->setUserInteractionEnabled(false);
    code->setTitle("30秒");
    driver->tap("30秒");
    EXPECT_EQ(taps, 0);
    code->setUserInteractionEnabled(true);
    driver->tap("30秒");
    EXPECT_EQ(taps, 1);
    code->setSelected(true);
    code->setTitle("已选", Button::Selected);
    EXPECT_EQ(code->currentTitle(), "已选");
}

TEST_F(Controls, DatePickerStaysWithinItsRange) {
    DatePicker picker;
    QList<QDate> changes;
    picker.onDateChanged = [&](const QDate& d) { changes << d; };
    picker.setDate(QDate(1990, 1, 1));
    const QDate today(2026, 12, 12);
    picker.setMinimumDate(today.addDays(-18000));
    picker.setMaximumDate(today);
    struct Case {
        QDate asked;
        QDate shown;
    };
    const std::vector<Case> cases{
        {QDate(1990, 12, 31), QDate(1990, 12, 31)},
        {QDate(2030, 1, 1), today},
        {QDate(1900, 1, 1), today.addDays(-18000)},
    };
    for (const Case& c : cases) {
        picker.setDate(c.asked);
        EXPECT_EQ(picker.date(), c.shown);
    }
    EXPECT_EQ(changes.size(), 4);
}

TEST_F(Controls, CentreMovesLandWhereAsked) {
    auto host = screen("Host");
    window->setRootViewController(host);
    QWidget* v = host->view();
    Animation::moveCentre(v, QPoint(195, 422 - 96));
    EXPECT_EQ(v->geometry().center(), QRect(0, -96, 390, 844).center());
    Animation::moveCentre(v, QPoint(195, 422));
    EXPECT_EQ(v->pos(), QPoint(0, 0));
}

TEST_F(Controls, AnAnimationMayHoldTheLastReferenceToItsTargetsOwner) {
    // A pop's completion holds the popped screen, whose view is the animated widget; the
    // screen goes away when the finished animation lets go of its completion.
    Animation::setInstant(false);
    auto popped = std::make_shared<ViewController>();
    QPointer<QWidget> view = popped->view();
    view->setParent(window.get());
    bool done = false;
    Animation::run(view, "pos", QPoint(390, 0), 0.001, [popped, &done] { done = true; });
    popped.reset();
    EXPECT_TRUE(driver->waitFor([&] { return done; }));
    driver->settle();
    EXPECT_TRUE(view.isNull());
    Animation::setInstant(true);
}

TEST_F(Controls, ATargetDestroyedWhileMovingStopsItsAnimation) {
    // A sheet answered while it still slides in.
    Animation::setInstant(false);
    auto* moving = new QWidget(window.get());
    bool done = false;
    Animation::run(moving, "pos", QPoint(0, 300), 5, [&] { done = true; });
    driver->settle();
    delete moving;
    driver->settle();
    EXPECT_FALSE(done);
    Animation::setInstant(true);
}

// A tap turns the switch over and reports the new state; setting it from code reports
// nothing.
TEST_F(Controls, SwitchReportsTheUsersChangesOnly) {
    auto root = screen("Root");
    window->setRootViewController(root);
    auto* toggle = new platform::Switch(root->view());
    toggle->setObjectName("toggle");
    toggle->move(100, 200);
    toggle->show();
    QList<bool> heard;
    toggle->onValueChanged = [&](bool on) { heard << on; };
    toggle->setOn(true);
    EXPECT_TRUE(toggle->isOn());
    EXPECT_TRUE(heard.isEmpty());
    ASSERT_TRUE(driver->tap("toggle"));
    ASSERT_TRUE(driver->tap("toggle"));
    EXPECT_EQ(heard, (QList<bool>{false, true}));
    EXPECT_TRUE(toggle->isOn());
}

TEST_F(Controls, TimeOnlyPickerStepsHourAndMinuteAroundTheClock) {
    auto host = screen("Host");
    window->setRootViewController(host);
    auto* picker = new DatePicker(host->view());
    picker->setMode(DatePicker::Mode::Time);
    picker->setGeometry(0, 100, 390, 216);
    picker->show();
    picker->setTime(QTime(23, 59, 42)); // seconds are dropped
    EXPECT_EQ(picker->timeText(), "23:59");
    const QDate before = picker->date();
    // A tap below the centre of a wheel moves it one step on; the left half holds the hours.
    struct Case {
        QPoint at;
        const char* shown;
    } cases[] = {
        {QPoint(97, 108 + 36 + 100), "00:59"},  // hours wrap
        {QPoint(292, 108 + 36 + 100), "00:00"}, // minutes wrap, the hour stays
        {QPoint(292, 108 - 36 + 100), "00:59"},
        {QPoint(97, 108 - 36 + 100), "23:59"},
    };
    for (const Case& c : cases) {
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->mapFrom(host->view(), c.at));
        EXPECT_EQ(picker->timeText(), c.shown);
    }
    EXPECT_EQ(picker->date(), before);
    EXPECT_TRUE(driver->grab(QStringLiteral(KUVO_SCREENSHOT_DIR "/platform_time_picker.png")));
}

// The scroll indicator is the thin one wherever there is something to scroll: a content that
// grows past its view shows it 4 points wide, and the content keeps the rest of the width.
TEST_F(Controls, AScrollViewShowsTheThinIndicatorOnceItsContentOverflows) {
    auto screen = std::make_shared<ViewController>();
    window->setRootViewController(screen);
    auto* scroll = new ScrollView(screen->view());
    scroll->setGeometry(0, 100, 390, 300);
    scroll->setContentSize(QSize(390, 200));
    scroll->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_EQ(scroll->viewport()->width(), 390);

    scroll->setContentSize(QSize(390, 900));
    ASSERT_TRUE(driver->waitFor([&] { return scroll->verticalScrollBar()->isVisible(); }));
    EXPECT_EQ(scroll->verticalScrollBar()->width(), 4);
    EXPECT_EQ(scroll->viewport()->width(), 386);
    // At the top, the bar a third of the height long (300 of 900 in view) stands at the top.
    const QImage bar = scroll->verticalScrollBar()->grab().toImage();
    EXPECT_GT(bar.pixelColor(2, 50).alpha(), 0);
    EXPECT_EQ(bar.pixelColor(2, 250).alpha(), 0);
}

// A scroll view filled before it is first shown (a screen built, then pushed) is laid out for
// its indicator as it shows, not on a later turn of the event loop: the first frame is the
// final one, with no second paint of the view for its indicator alone.
TEST_F(Controls, AScrollViewFilledBeforeItShowsIsLaidOutAsItShows) {
    auto screen = std::make_shared<ViewController>();
    QWidget* root = screen->view();
    auto* scroll = new ScrollView(root);
    scroll->setGeometry(0, 100, 390, 300);
    scroll->setContentSize(QSize(390, 900));
    window->setRootViewController(screen);
    ASSERT_TRUE(scroll->isVisible());
    // Nothing has run from the event loop since it showed.
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    EXPECT_EQ(scroll->verticalScrollBar()->width(), 4);
    EXPECT_EQ(scroll->viewport()->width(), 386);
}

// However long the content and wherever it stands, the indicator is the picture of one
// smoothed dark rounded bar: the bar drawn by parts (its rounded ends smoothed, the rows
// between filled plainly) shows no seam, no missing or doubled row, at any fraction of a pixel.
TEST_F(Controls, TheScrollIndicatorIsOneSmoothRoundedBarAtEveryLengthAndOffset) {
    auto screen = std::make_shared<ViewController>();
    window->setRootViewController(screen);
    auto* scroll = new ScrollView(screen->view());
    scroll->setGeometry(0, 100, 390, 300);
    scroll->show();
    const struct {
        int content;
        int offset;
    } cases[] = {{900, 0},     {900, 137},   {900, 600}, {1333, 451}, {5000, 1234},
                 {5000, 4700}, {20000, 777}, {301, 1},   {330, 17},   {613, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "content " << c.content << " at " << c.offset);
        scroll->setContentSize(QSize(390, c.content));
        QScrollBar* indicator = scroll->verticalScrollBar();
        ASSERT_TRUE(driver->waitFor([&] { return indicator->isVisible(); }));
        scroll->setContentOffset(QPoint(0, c.offset));
        ASSERT_EQ(indicator->value(), c.offset);
        const QImage shown =
            indicator->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

        // The whole bar, as long as the part in view and as far down as the view is.
        const int range = indicator->maximum() - indicator->minimum();
        const qreal length = std::clamp(indicator->height() * indicator->pageStep() /
                                            (qreal(range) + indicator->pageStep()),
                                        qreal(20), qreal(indicator->height()));
        const qreal top = (indicator->height() - length) * indicator->value() / range;
        QImage whole(shown.size(), QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::transparent);
        QPainter painter(&whole);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 90));
        painter.drawRoundedRect(QRectF(0, top, indicator->width(), length), 2, 2);
        painter.end();
        EXPECT_TRUE(shown == whole);
    }
}

// A text from a peer or a server that reads as markup (a nickname "<b>粗体</b>", a picture tag
// naming a local file, a picture asked for at 20000 x 20000) is shown as it stands by every
// label the platform makes for a screen: no styling, no picture loaded (a compressed drawing
// among them would inflate to hundreds of megabytes), the memory barely moved.
TEST_F(Controls, EveryLabelThePlatformMakesShowsAPeersTextAsItStands) {
    const kuvotest::HostileTexts hostile;
    struct OneRow : TableViewDataSource {
        QString text;
        int numberOfRows(TableView*, int) override { return 1; }
        TableViewCell* cellForRow(TableView*, IndexPath) override {
            auto* cell = new TableViewCell("row");
            cell->textLabel()->setText(text);
            cell->detailTextLabel()->setText(text);
            return cell;
        }
        QString titleForHeaderInSection(TableView*, int) override { return text; }
    } rows;
    std::unique_ptr<AlertView> alert;
    std::unique_ptr<ActionSheet> sheet;
    // Each shows the text on the screen the window now shows.
    const std::vector<std::pair<const char*, std::function<void(ViewController&, QString)>>> means{
        {"makeLabel",
         [](ViewController& s, QString text) {
             makeLabel(s.view(), text, Fonts::system(15), Qt::black)->show();
         }},
        {"an elided label given the text later",
         [](ViewController& s, QString text) {
             auto* label = new ElidedLabel(s.view());
             label->setGeometry(0, 100, 100, 20);
             label->setText(text);
             label->show();
         }},
        {"a table's row, its detail and its section header",
         [&](ViewController& s, QString text) {
             rows.text = text;
             auto* table = new TableView(s.view());
             table->setGeometry(s.view()->rect());
             table->setDataSource(&rows);
             table->reloadData();
             table->show();
         }},
        {"a screen's title in the navigation bar",
         [&](ViewController&, QString text) {
             auto titled = screen("titled");
             titled->setTitle(text);
             window->setRootViewController(std::make_shared<NavigationController>(titled));
         }},
        {"a toast", [](ViewController& s, QString text) { Toast::show(s.view(), text); }},
        {"a progress box",
         [](ViewController& s, QString text) {
             ProgressHUD::showHUDAddedTo(s.view(), false)->setLabelText(text);
         }},
        {"a hint",
         [](ViewController& s, QString text) {
             (new HintView(s.view()))->showIn(s.view(), {"tip_no_info.png", text, "刷新"}, {});
         }},
        {"an alert",
         [&](ViewController&, QString text) {
             alert = std::make_unique<AlertView>(text, text, nullptr, "取消");
             alert->show();
         }},
        {"a sheet",
         [&](ViewController& s, QString text) {
             sheet = std::make_unique<ActionSheet>(text, nullptr, "取消", QString(),
                                                   QStringList{"拍照"});
             sheet->showInView(s.view());
         }},
        {"an image view given a text",
         [](ViewController& s, QString text) {
             auto* view = new ImageView(s.view());
             view->setGeometry(0, 100, 100, 100);
             view->setText(text);
             view->show();
         }},
    };
    const auto showEach = [&](const QStringList& texts) {
        for (const auto& [name, show] : means) {
            for (const QString& text : texts) {
                SCOPED_TRACE(std::string(name) + ": " + text.toStdString());
                auto host = screen("host");
                window->setRootViewController(host);
                show(*host, text);
                driver->settle();
                EXPECT_TRUE(kuvotest::everyLabelShowsLiterally(window.get(), text));
                alert.reset();
                sheet.reset();
            }
        }
    };
    showEach({QStringLiteral("三里屯 Sanlitun")}); // what any text costs: fonts, first layouts
    kuvotest::PeakMemory peak;
    showEach(hostile.texts());
    const qint64 grown = peak.grown();
    EXPECT_LT(grown, kuvotest::kShowingTextsBound) << grown / (1 << 20) << " MB more";
}
