// The member picker on its own: sections by pinyin, the index, ticks, limits and bad names.
#include "Driver.h"
#include "KitScreenFixture.h"
#include "NavigationController.h"
#include "Paths.h"
#include "QXSelectPersonViewController.h"
#include "Window.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace {

// Shows the picker as the root of a navigation controller in its own window and works it through a
// driver that taps like a user. A test must call Show first: the members stay null until then, and
// TearDown dereferences the window.
class Picker : public ::testing::Test {
protected:
    void Show(std::vector<QXUserInfo> friends) {
        // The provider and the resource path are set before the picker exists, so that whatever it
        // loads while being built or shown finds them.
        QXKitDataCenter::setFriendsProvider(std::make_shared<kittest::FriendsProvider>(friends));
        platform::Paths::setResourcePath(QCoreApplication::applicationDirPath());
        picker = std::make_shared<QXSelectPersonViewController>();
        nav = std::make_shared<platform::NavigationController>(picker);
        window = std::make_unique<platform::Window>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        driver = std::make_unique<platform::testing::Driver>(window.get());
        driver->settle();
    }
    void TearDown() override {
        // The driver holds a raw pointer to the window, so it goes first. The data center is
        // shared by the whole process, hence its reset for the next test.
        driver.reset();
        window->setRootViewController(nullptr);
        QXKitDataCenter::shareData().reset();
    }
    // Points into personList, so the result holds only while that list is not rebuilt; null when
    // no section has this capital.
    const QXSelectPersonViewController::Section* SectionOf(const QString& capital) const {
        for (const auto& s : picker->personList)
            if (s.capital == capital)
                return &s;
        return nullptr;
    }
    std::shared_ptr<QXSelectPersonViewController> picker;
    std::shared_ptr<platform::NavigationController> nav;
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<platform::testing::Driver> driver;
};

QXUserInfo Friend(const std::string& id, const std::string& name) {
    return QXUserInfo(id, name, "");
}

TEST_F(Picker, GroupsFriendsByPinyin) {
    Show({Friend("1", "香蕉"), Friend("2", "Tom"), Friend("3", "苹果"), Friend("4", "1号"),
          Friend("5", ""), Friend("6", "绿"), Friend("7", "tom"), Friend("8", "😀"),
          Friend("9", "苹果")});
    // One section for each letter plus "#", the empty ones included: of the nine friends, eight
    // land in P, T, X, L and "#".
    ASSERT_EQ(picker->personList.size(), 27u);
    EXPECT_EQ(SectionOf("P")->subArray.size(), 2u); // duplicate names both listed
    EXPECT_EQ(SectionOf("P")->subArray[0].quanPin, "PINGGUO");
    EXPECT_EQ(SectionOf("T")->subArray.size(), 2u);
    EXPECT_EQ(SectionOf("X")->subArray[0].quanPin, "XIANGJIAO");
    // The ü of 绿 is spelled V, which still sorts it under L.
    EXPECT_EQ(SectionOf("L")->subArray[0].quanPin, "LV");
    ASSERT_TRUE(SectionOf("#"));
    EXPECT_EQ(SectionOf("#")->subArray.size(), 2u); // 1号 and the emoji; no nameless friend
    auto* table = picker->personTableView();
    EXPECT_EQ(table->headerForSection(0), nullptr); // A is empty: no header
    EXPECT_TRUE(table->sectionIndexView());
    EXPECT_FALSE(picker->rightButton()->isVisible());
}

TEST_F(Picker, NoFriendsNoSectionsNoIndex) {
    // An empty friend list gives no sections at all, not 27 empty ones.
    Show({});
    EXPECT_TRUE(picker->personList.empty());
    EXPECT_EQ(picker->personTableView()->numberOfSections(), 0);
    EXPECT_FALSE(picker->personTableView()->sectionIndexView());
}

TEST_F(Picker, SingleSelectionKeepsOneTickAndDisabledRowsIgnoreTaps) {
    Show({Friend("a", "Ann"), Friend("b", "Bob"), Friend("c", "Cat")});
    // Set after the picker is shown, so the table has to reload before row c counts as disabled.
    picker->preSelectedUserIds = {"c"};
    picker->personTableView()->reloadData();
    ASSERT_TRUE(driver->tap("person:a"));
    ASSERT_TRUE(driver->tap("person:b"));
    ASSERT_TRUE(driver->tap("person:c"));
    // The tap on a ticks it, the tap on b moves the tick, and the tap on c lands but changes
    // nothing: one tick, in section B.
    EXPECT_EQ(picker->tickedCount(), 1);
    EXPECT_EQ(SectionOf("B")->marks[0], 1);
    EXPECT_EQ(picker->rightButton()->text(), "确定[1]");
}

TEST_F(Picker, LimitIsClampedAndEnforcedWithTicksKept) {
    Show({Friend("a", "Ann"), Friend("b", "Bob"), Friend("c", "Cat")});
    picker->setDiscussionMembersLimit(1000);
    EXPECT_EQ(picker->discussionMembersLimit(), 500);
    picker->setDiscussionMembersLimit(0);
    EXPECT_EQ(picker->discussionMembersLimit(), 2);
    picker->setDiscussionMembersLimit(3);
    picker->setIsMultiSelect(true);
    // z is not among the friends shown but still counts: z, a and b make three, and with a limit
    // of 3 the confirm button already answers with the alert. The ticks themselves are accepted;
    // the check comes at the confirm.
    picker->preSelectedUserIds = {"z"};
    ASSERT_TRUE(driver->tap("person:a"));
    ASSERT_TRUE(driver->tap("person:b"));
    ASSERT_TRUE(driver->tap(picker->rightButton()));
    ASSERT_TRUE(driver->isAlertShown());
    EXPECT_EQ(driver->alertMessage(), "人数已达上线，无法邀请成员加入");
    ASSERT_TRUE(driver->answerAlert("确定"));
    EXPECT_EQ(picker->tickedCount(), 2);
}

// Six thousand friends in one section: every one can be ticked, the last included.
TEST_F(Picker, SixThousandFriendsInOneSection) {
    // Amy puts a row above section Z, so a scroll to Z has to move the offset away from 0.
    std::vector<QXUserInfo> many{Friend("amy", "Amy")};
    // Adding 100000 keeps the numbers at six digits, Zed100000 to Zed105999, so text order equals
    // number order.
    for (int i = 0; i < 6000; ++i)
        many.push_back(Friend("u" + std::to_string(i), "Zed" + std::to_string(100000 + i)));
    Show(many);
    picker->setIsMultiSelect(true);
    const auto* z = SectionOf("Z");
    ASSERT_EQ(z->subArray.size(), 6000u);
    ASSERT_EQ(z->marks.size(), 6000u);
    auto* table = picker->personTableView();
    // The index: a tap on "Z" scrolls to Z's header.
    QWidget* index = table->sectionIndexView();
    ASSERT_TRUE(index);
    // The index is taken as 26 entries of 15 pixels, centred in its height. Z is entry 25 counted
    // from 0, so its middle lies at 25 * 15 + 7 = 382 below the top of the band.
    const int band = (index->height() - 26 * 15) / 2;
    const QPoint atZ(index->width() / 2, band + 25 * 15 + 7);
    // A drag that starts and ends at one point is a plain tap at that position.
    ASSERT_TRUE(driver->drag(index, atZ, atZ));
    EXPECT_EQ(table->contentOffset().y(), table->sectionTop(25));
    EXPECT_GT(table->sectionTop(25), 0);
    // The last of them can be ticked like the first.
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    driver->settle();
    // Section 25 is Z with A as 0, and row 5999 is the last of its 6000.
    const platform::IndexPath last{25, 5999};
    ASSERT_TRUE(table->cellForRow(last));
    ASSERT_TRUE(driver->tap(table->cellForRow(last)));
    EXPECT_EQ(z->marks[5999], 1);
    EXPECT_EQ(picker->tickedCount(), 1);
}

} // namespace
