#include "AppFixture.h"
#include "ChatViewController.h"
#include "ContactGrouping.h"
#include "HostileTexts.h"
#include "KuvoContactsViewController.h"
#include "LoginViewController.h"
#include "Overlays.h"
#include "QXChatSessionInputBarView.h"
#include "Style.h"

#include <gtest/gtest.h>

using namespace kuvo::people;
using platform::TableView;

namespace {

// A reply list from letters: a null QVariant leaves the letter out, "!" puts a non-object in.
QVariantList contacts(const QVariantList& letters) {
    QVariantList out;
    int n = 0;
    for (const QVariant& letter : letters) {
        if (letter == QVariant("!")) {
            out << QVariant(7);
            continue;
        }
        QVariantMap c{{"user_id", QString::number(++n)}, {"nick_name", "n" + QString::number(n)}};
        if (letter.isValid())
            c.insert("first_charter", letter);
        out << c;
    }
    return out;
}

// "A2 B1": each section's letter and size.
QString shape(const QList<ContactSection>& sections) {
    QStringList out;
    for (const ContactSection& s : sections)
        out << s.letter + QString::number(s.contacts.size());
    return out.join(' ');
}

} // namespace

TEST(ContactGrouping, SectionsFollowTheServersOrderAndLetters) {
    const struct {
        QVariantList letters;
        QString sections;
    } cases[] = {
        {{"A", "A", "B", "#", "C"}, "A2 B2 C1"},
        {{"#", "A", "#"}, "#1 A2"},               // a first unknown letter opens its own section
        {{"A", "B", "A"}, "A1 B1 A1"},            // a letter coming back opens another section
        {{QVariant(), "A", QVariant()}, "#1 A2"}, // no letter counts as "#"
        {{"B", QVariant(), "C"}, "B2 C1"},
        {{"B", 5, QVariantMap{}, "", "C"}, "B4 C1"}, // non-texts and the empty text are "#"
        {{"全", "A", "Z"}, "全1 A1 Z1"},
        {{"A", "AB", "ZZ"}, "A3"},    // longer texts are no index letters
        {{"!", "K", "!", "K"}, "K2"}, // non-objects are skipped
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections.toStdString());
        EXPECT_EQ(shape(groupContacts(contacts(c.letters))), c.sections);
    }
    // The records are filled from the reply, in order.
    const QList<ContactSection> two = groupContacts(contacts({"A", "#"}));
    ASSERT_EQ(two.size(), 1);
    EXPECT_EQ(two[0].contacts[0].user_id.toString(), "1");
    EXPECT_EQ(two[0].contacts[1].nick_name.toString(), "n2");
}

// A title lands on the first section of its letter or, when no friend has that letter, on
// the first section of the next letter that has one: never on a section chosen by where the
// letter stands in the alphabet.
TEST(ContactGrouping, IndexTitlesLandOnTheirLetter) {
    const QStringList titles = contactIndexTitles();
    ASSERT_EQ(titles.size(), 28);
    EXPECT_EQ(titles.first(), TableView::kIndexSearch);
    EXPECT_EQ(titles.mid(1), contactIndexLetters());
    const QString mark = TableView::kIndexSearch;
    const struct {
        const char* sections; // the section letters, in the table's order
        QString title;
        int section;
    } cases[] = {
        {"A B C", "B", 1},      {"A C H O X", "B", 1}, {"A C H O X", "F", 2},
        {"A C H O X", "L", 3},  {"A C H O X", "Q", 4}, {"A C H O X", "X", 4},
        {"A C H O X", "Z", 4},  {"A C H O X", "A", 0}, {"A C H O X", "全", 0},
        {"A C H O X", mark, 0}, {"C H", "A", 0},       {"# C", "A", 1},
        {"# C", "全", 0},       {"A B A", "A", 0},     {"B A", "A", 1},
        {"A", "K", 0},          {"", "K", -1},         {"", mark, -1},
        {"A B", "#", -1},       {"A B", "AB", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.title.toStdString() << " over " << c.sections);
        const QStringList letters = QString::fromUtf8(c.sections).split(' ', Qt::SkipEmptyParts);
        EXPECT_EQ(sectionForIndexTitle(letters, c.title), c.section);
    }
}

// ---- The Contacts tab, driven as a user would, against scripted contact lists.

namespace {

QVariantMap contact(const QString& id, const QString& name, const QVariant& letter) {
    QVariantMap c{{"user_id", id}, {"nick_name", name}, {"thumb_avatar_img", ""}};
    if (letter.isValid())
        c.insert("first_charter", letter);
    return c;
}

// One contact list request as it arrived: its kind, its key (null: none sent) and whether
// the progress overlay was up when it left.
struct Asked {
    QString type;
    QVariant key;
    bool overlay = false;
    friend bool operator==(const Asked&, const Asked&) = default;
};

void PrintTo(const Asked& a, std::ostream* os) {
    *os << a.type.toStdString() << " key="
        << (a.key.isValid() ? '"' + a.key.toString().toStdString() + '"' : std::string("none"))
        << (a.overlay ? " overlay" : "");
}

bool sameImage(const QPixmap& a, const char* name) {
    return !a.isNull() && a.toImage() == platform::Images::named(name).toImage();
}

} // namespace

class ContactsTab : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        profile = sandbox.signIn(testbed::Sandbox::DemoPhone);
        KuvoGlobal::saveUserInfo(profile);
        lists["friend"] = {contact("20001", "安娜", "A"), contact("20002", "艾米", "A"),
                           contact("20051", "白雪", "B"), contact("20053", "1号", "#"),
                           contact("20005", "陈晨", "C")};
        lists["followed"] = {contact("20002", "艾米", "A"), contact("20051", "白雪", "B")};
        lists["follow"] = {contact("20005", "陈晨", "C")};
        server.setHandler("friend/getList", [this](const testbed::RecordedRequest& r) {
            auto* screen = shown<KuvoContactsViewController>();
            asked << Asked{r.form.value("type").toString(), r.form.value("key"),
                           screen && screen->progressHUD() && screen->progressHUD()->isShowing()};
            QVariantList out;
            for (const QVariant& c : lists.value(r.form.value("type").toString()))
                if (c.toMap()
                        .value("nick_name")
                        .toString()
                        .contains(r.form.value("key").toString()))
                    out << c;
            return testbed::Reply::envelope(200, out);
        });
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        shell()->setSelectedIndex(1);
        ASSERT_TRUE(waitForScreen<KuvoContactsViewController>());
        tab = shown<KuvoContactsViewController>();
        ASSERT_TRUE(ui().waitFor([&] { return tab->sectionArray.size() == 3; }));
        ui().settle();
        idleHolders = holders();
    }

    // What the next action asks for: waits for n more list requests and until their replies
    // have been handled (a request out holds the screen until then).
    QList<Asked> after(const std::function<void()>& action, int n = 1) {
        asked.clear();
        // Counted as sent rather than as asked: a scripted reply does not reach the handler.
        const int before = listRequests();
        action();
        ui().waitFor([&] { return listRequests() >= before + n; });
        ui().waitFor([&] { return holders() == idleHolders; });
        ui().settle();
        return asked;
    }
    long holders() const { return tab->sharedFromThis().use_count() - 1; }
    bool hintShown() const {
        return tab->hintView() && tab->hintView()->isVisible() &&
               tab->hintView()->parentWidget() == tab->contactView;
    }
    QString sections() const {
        QStringList out;
        for (int s = 0; s < tab->sectionArray.size(); ++s)
            out << tab->sectionArray[s] + QString::number(tab->contactArray[s].size());
        return out.join(' ');
    }
    int listRequests() const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == "friend/getList";
        return n;
    }

    QVariantMap profile;
    QHash<QString, QVariantList> lists;
    QList<Asked> asked;
    KuvoContactsViewController* tab = nullptr;
    long idleHolders = 0;
};

TEST_F(ContactsTab, FriendsComeInTheServersSectionsWithHeaderViewsAndTheLetterIndex) {
    // The first load: friends, no key, under the overlay, signed with the login token.
    const testbed::RecordedRequest first = requestTo("friend/getList");
    EXPECT_EQ(first.form, (QVariantMap{{"type", "friend"}}));
    EXPECT_TRUE(first.signMatched);
    EXPECT_EQ(first.header("TOKEN"), profile.value("token").toByteArray());
    EXPECT_EQ(asked, QList<Asked>({{"friend", {}, true}}));
    EXPECT_EQ(sections(), "A2 B2 C1");
    EXPECT_TRUE(tab->friendBtn->isSelected());
    EXPECT_FALSE(tab->followedBtn->isSelected() || tab->followBtn->isSelected());

    TableView* table = tab->table;
    EXPECT_EQ(table->rectForRow({0, 0}), QRect(0, 25, table->viewport()->width(), 55));
    auto* header = dynamic_cast<ContactSectionHeader*>(table->headerViewForSection(1));
    ASSERT_TRUE(header);
    // The band spans the table's width, under the letter index, as the rows do.
    EXPECT_EQ(header->geometry(), QRect(0, 25 + 2 * 55, table->viewport()->width(), 28));
    const QImage shown = table->viewport()->grab(header->geometry()).toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() - 1, 27), QColor(223, 245, 243));
    EXPECT_EQ(shown.pixelColor(330, 1), QColor(223, 245, 243));
    EXPECT_EQ(header->letter(), "B");
    // Mint ground, the letter in grey at (20, 5).
    const QImage band = header->grab().toImage();
    EXPECT_EQ(band.pixelColor(2, 2), QColor(223, 245, 243));
    EXPECT_EQ(band.pixelColor(319, 27), QColor(223, 245, 243));
    bool grey = false;
    for (int y = 5; y < 23; ++y)
        for (int x = 20; x < 40; ++x)
            grey |= band.pixelColor(x, y) == QColor(151, 151, 151);
    EXPECT_TRUE(grey);
    auto* cell = dynamic_cast<ContactTableViewCell*>(table->cellForRow({1, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "ContactCell");
    EXPECT_EQ(cell->contactName->text(), "1号"); // the "#" contact under B

    // The index: the search mark, then 全 and A to Z, in grey; a letter lands on its own
    // section, a letter without one on the next letter's, the mark on the first.
    const QStringList titles = tab->sectionIndexTitles(table);
    ASSERT_EQ(titles.size(), 28);
    EXPECT_EQ(titles.first(), TableView::kIndexSearch);
    EXPECT_EQ(titles.mid(1, 3), QStringList({"全", "A", "B"}));
    EXPECT_EQ(table->sectionIndexColor(), QColor(151, 151, 151));
    EXPECT_TRUE(table->sectionIndexView() && table->sectionIndexView()->isVisible());
    EXPECT_EQ(tab->sectionForSectionIndexTitle(table, "A", 2), 0);
    EXPECT_EQ(tab->sectionForSectionIndexTitle(table, "B", 3), 1);
    EXPECT_EQ(tab->sectionForSectionIndexTitle(table, "K", 12), 2);
    EXPECT_EQ(tab->sectionForSectionIndexTitle(table, TableView::kIndexSearch, 0), 0);
    EXPECT_EQ(tab->searchBar->barTintColor(), QColor(223, 245, 243));
    EXPECT_EQ(tab->searchBar->borderColor(), QColor(223, 245, 243));
    screenshot("contacts-friend");

    // Friends with gaps between their letters, "#" first: a letter lands on its own section
    // and a letter without friends on the next letter's, never on the section found by the
    // letter's place in the index.
    lists["friend"] = {contact("20053", "1号", "#"), contact("20001", "安娜", "A"),
                       contact("20005", "陈晨", "C"), contact("20007", "何欢", "H"),
                       contact("20009", "夏天", "X")};
    EXPECT_EQ(after([&] { ASSERT_TRUE(ui().tap(tab->friendBtn)); }),
              QList<Asked>({{"friend", {}, false}}));
    ASSERT_EQ(sections(), "#1 A1 C1 H1 X1");
    const struct {
        QString title;
        int section;
    } gapped[] = {{TableView::kIndexSearch, 0},
                  {"全", 0},
                  {"A", 1},
                  {"B", 2},
                  {"C", 2},
                  {"D", 3},
                  {"H", 3},
                  {"I", 4},
                  {"X", 4},
                  {"Z", 4}};
    const QStringList gappedTitles = tab->sectionIndexTitles(table);
    for (const auto& c : gapped) {
        SCOPED_TRACE(c.title.toStdString());
        const int at = int(gappedTitles.indexOf(c.title));
        ASSERT_GE(at, 0);
        EXPECT_EQ(tab->sectionForSectionIndexTitle(table, c.title, at), c.section);
    }
}

TEST_F(ContactsTab, KindTabsAndSearchEventsAskAsTheyShould) {
    using platform::Button;
    const auto tap = [&](QWidget* w) { return [this, w] { ASSERT_TRUE(ui().tap(w)); }; };
    // The kind tabs: no overlay, the two other tabs' looks.
    EXPECT_EQ(after(tap(tab->followedBtn)), QList<Asked>({{"followed", {}, false}}));
    EXPECT_TRUE(sameImage(tab->friendBtn->backgroundImage(), "tab_left_th_1"));
    EXPECT_TRUE(sameImage(tab->followBtn->backgroundImage(), "tab_right_th_2"));
    EXPECT_TRUE(tab->followedBtn->isSelected() && !tab->friendBtn->isSelected());
    EXPECT_EQ(sections(), "A1 B1");
    screenshot("contacts-followed");
    EXPECT_EQ(after(tap(tab->followBtn)), QList<Asked>({{"follow", {}, false}}));
    EXPECT_TRUE(sameImage(tab->friendBtn->backgroundImage(), "tab_left_th_2"));
    EXPECT_TRUE(sameImage(tab->followedBtn->backgroundImage(), "tab_middle_th_2"));
    screenshot("contacts-follow");
    EXPECT_EQ(after(tap(tab->friendBtn)), QList<Asked>({{"friend", {}, false}}));
    EXPECT_TRUE(sameImage(tab->followedBtn->backgroundImage(), "tab_middle_th_1"));
    EXPECT_TRUE(sameImage(tab->followBtn->backgroundImage(), "tab_right_th_1"));

    // Typing: one request per change, under the overlay, the text as key.
    EXPECT_EQ(after([&] { ASSERT_TRUE(ui().type("searchField", "陈")); }),
              QList<Asked>({{"friend", "陈", true}}));
    EXPECT_TRUE(tab->searchBar->showsCancelButton());
    EXPECT_EQ(sections(), "C1");
    screenshot("contacts-searching");
    // A tab change keeps the search.
    EXPECT_EQ(after(tap(tab->followedBtn)), QList<Asked>({{"followed", "陈", false}}));
    // Emptying the field is a change too: the empty key goes.
    EXPECT_EQ(after([&] { ui().pressKey(Qt::Key_Backspace); }),
              QList<Asked>({{"followed", "", true}}));
    // The search button: the keyboard and the cancel button go, the search runs again.
    EXPECT_EQ(after([&] { ui().pressKey(Qt::Key_Return); }),
              QList<Asked>({{"followed", "", true}}));
    EXPECT_FALSE(tab->searchBar->showsCancelButton());
    EXPECT_FALSE(tab->searchBar->isEditing());
    // Cancel: the text goes and the unfiltered list comes under the overlay.
    EXPECT_EQ(after([&] { ASSERT_TRUE(ui().type("searchField", "白")); }),
              QList<Asked>({{"followed", "白", true}}));
    EXPECT_EQ(after(tap(tab->searchBar->cancelButton())), QList<Asked>({{"followed", {}, true}}));
    EXPECT_TRUE(tab->searchBar->text().isEmpty());
    EXPECT_FALSE(tab->searchBar->showsCancelButton());
    EXPECT_EQ(sections(), "A1 B1");
}

TEST_F(ContactsTab, ARepliedListWithoutContactsLaysTheNoDataHintOverTheEarlierSections) {
    const struct {
        const char* name;
        QVariant info;
    } cases[] = {
        {"empty", QVariantList{}}, {"not a list", "none"}, {"no objects", QVariantList{1, "x"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("friend/getList", testbed::Reply::envelope(200, c.info));
        after([&] { ASSERT_TRUE(ui().tap(tab->followBtn)); });
        EXPECT_TRUE(hintShown());
        EXPECT_FALSE(tab->hintView()->retryButton()->isVisible());
        EXPECT_EQ(sections(), "A2 B2 C1");
        EXPECT_TRUE(tab->table->isVisible());
        // The next list hides the hint.
        after([&] { ASSERT_TRUE(ui().tap(tab->friendBtn)); });
        EXPECT_FALSE(tab->hintView()->isVisible());
    }
}

TEST_F(ContactsTab, RefusalsToastAndHintWithARetryThatReloadsAndExpiryLogsInAgain) {
    // Another code: the server's "errors" as a toast, the network hint over the list.
    server.script("friend/getList",
                  testbed::Reply::envelope(500, {}, {{"errors", "通讯录暂不可用"}}));
    ASSERT_TRUE(ui().tap(tab->followedBtn));
    EXPECT_TRUE(ui().waitFor([&] { return ui().isShown("通讯录暂不可用"); }));
    ASSERT_TRUE(ui().waitFor([&] { return hintShown(); }));
    EXPECT_EQ(sections(), "A2 B2 C1");
    // Its retry hides it and asks again under the overlay.
    EXPECT_EQ(after([&] { ASSERT_TRUE(ui().tap(tab->hintView()->retryButton())); }),
              QList<Asked>({{"followed", {}, true}}));
    EXPECT_FALSE(tab->hintView()->isVisible());
    EXPECT_EQ(sections(), "A1 B1");
    // A failed exchange: the same hint.
    server.script("friend/getList", testbed::Reply::json("<html>", 502, "text/html"));
    after([&] { ASSERT_TRUE(ui().tap(tab->friendBtn)); });
    EXPECT_TRUE(hintShown());
    EXPECT_TRUE(tab->hintView()->retryButton()->isVisible());
    // 410: logged in again.
    server.script("friend/getList", testbed::Reply::envelope(410));
    after([&] { ASSERT_TRUE(ui().tap(tab->followBtn)); });
    EXPECT_TRUE(ui().waitFor([&] { return shown<LoginViewController>() != nullptr; }));
}

// Friends' nicknames and a server's refusal that read as markup (a nickname "<b>粗体</b>", a
// picture tag naming a local file, a picture asked for at 20000 x 20000) are shown as they
// stand, in the rows and in the toast: no styling, no picture loaded (a compressed drawing
// among them would inflate to hundreds of megabytes), the memory barely moved.
TEST_F(ContactsTab, NicknamesAndRefusalsThatReadAsMarkupShowAsTheyStand) {
    const kuvotest::HostileTexts hostile;
    const QStringList texts = hostile.texts();
    QVariantList followed;
    for (int i = 0; i < texts.size(); ++i)
        followed << contact(QString::number(20100 + i), texts[i], "A");
    lists["followed"] = followed;
    kuvotest::PeakMemory peak;
    after([&] { ASSERT_TRUE(ui().tap(tab->followedBtn)); });
    EXPECT_EQ(sections(), QStringLiteral("A%1").arg(texts.size()));
    screenshot("contacts-markup-nicknames");
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(kuvotest::everyLabelShowsLiterally(tab->view(), text));
    }
    for (int i = 0; i < texts.size(); ++i) {
        const QString& text = texts[i];
        SCOPED_TRACE(text.toStdString());
        server.script("friend/getList", testbed::Reply::envelope(500, {}, {{"errors", text}}));
        ASSERT_TRUE(ui().tap(i % 2 ? tab->followBtn : tab->friendBtn));
        ASSERT_TRUE(ui().waitFor([&] { return ui().isShown(text); }));
        EXPECT_TRUE(kuvotest::everyLabelShowsLiterally(ui().window(), text));
    }
    const qint64 grown = peak.grown();
    EXPECT_LT(grown, kuvotest::kShowingTextsBound) << grown / (1 << 20) << " MB more";
}

TEST_F(ContactsTab, ATapOpensTheChatDirectlyAndComingBackDoesNotReload) {
    ASSERT_TRUE(waitUntilOnline());
    const int before = listRequests();
    ASSERT_TRUE(ui().tap("安娜"));
    ASSERT_TRUE(waitForScreen<ChatViewController>());
    auto* chat = shown<ChatViewController>();
    EXPECT_EQ(tab->chatViewController.get(), chat);
    EXPECT_EQ(chat->conversationType(), 1);
    EXPECT_EQ(chat->currentTarget(), "20001");
    EXPECT_EQ(chat->currentTargetName(), "安娜");
    EXPECT_EQ(chat->targerId(), "20001");
    EXPECT_EQ(chat->targetName(), "安娜");
    ui().settle();
    tab->navigationController()->pop(false);
    ui().settle();
    EXPECT_EQ(shown<KuvoContactsViewController>(), tab);
    EXPECT_EQ(listRequests(), before);
    // Nothing went to the contact.
    ui().waitFor([] { return false; }, 500);
    EXPECT_TRUE(publishedTexts().empty());
}

// The tab against the sandbox's own contacts (the demo account's, in pinyin order).
class ContactsFromSandbox : public AppFixture {};

TEST_F(ContactsFromSandbox, FriendsComeInPinyinSectionsAndAKeyNarrowsThem) {
    KuvoGlobal::saveUserInfo(sandbox.signIn(testbed::Sandbox::DemoPhone));
    launch();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    shell()->setSelectedIndex(1);
    ASSERT_TRUE(waitForScreen<KuvoContactsViewController>());
    auto* tab = shown<KuvoContactsViewController>();
    ASSERT_TRUE(ui().waitFor([&] { return !tab->sectionArray.isEmpty(); }));
    ui().settle();
    // "#" first when there is one, then the letters rising: one section per letter.
    const QStringList letters = tab->sectionArray;
    for (qsizetype s = 1; s < letters.size(); ++s)
        EXPECT_LT(letters[s - 1] == "#" ? QString(" ") : letters[s - 1], letters[s]);
    EXPECT_GT(letters.size(), 3);
    screenshot("contacts-sandbox-friend");
    int before = 0;
    for (const auto& rows : tab->contactArray)
        before += int(rows.size());
    // The last letter as a key narrows the list on the server.
    const QString key = letters.last().toLower();
    ASSERT_TRUE(ui().type("searchField", key));
    ASSERT_TRUE(ui().waitFor([&] {
        int now = 0;
        for (const auto& rows : tab->contactArray)
            now += int(rows.size());
        return now < before;
    }));
    EXPECT_EQ(requestTo("friend/getList").form.value("key"), key);
    EXPECT_EQ(tab->sectionArray.last(), letters.last());
}

// Back from a chat the search field is not being edited, also once the window has been left
// and is active again: the keyboard stays down over the tab bar.
TEST_F(ContactsTab, BackFromAChatTheSearchIsNotEdited) {
    ASSERT_TRUE(ui().tap(tab->searchBar->textField()));
    ASSERT_TRUE(tab->searchBar->isEditing());
    ASSERT_TRUE(ui().tap("安娜"));
    ASSERT_TRUE(waitForScreen<ChatViewController>());
    auto* chat = shown<ChatViewController>();
    ASSERT_TRUE(ui().tap(chat->chatSessionInputBarView()->msgColumnTextView));
    ASSERT_TRUE(platform::Keyboard::isShown());
    QWidget* back = chat->navigationItem().leftItem();
    ASSERT_TRUE(ui().tap(back ? back : tab->navigationController()->navigationBar()->backButton()));
    ASSERT_TRUE(waitForScreen<KuvoContactsViewController>());
    // Another window, then this one again.
    {
        QWidget elsewhere;
        elsewhere.resize(100, 100);
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(ui().waitFor([&] { return QApplication::activeWindow() == &elsewhere; }));
    }
    AppDelegate::shared()->window()->activateWindow();
    ASSERT_TRUE(ui().waitFor(
        [&] { return QApplication::activeWindow() == AppDelegate::shared()->window(); }));
    ui().settle();
    EXPECT_FALSE(tab->searchBar->isEditing());
    EXPECT_FALSE(platform::Keyboard::isShown());
}
