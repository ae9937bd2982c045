/*
 * Fetches one kind of contact from the server, shows it in lettered sections and opens a chat for
 * a tapped row. Tabs and search field set contactType and searching, then call obtainContacts,
 * which reads both. The reply passes through contactsReplied to initializeContactArray, which
 * replaces sectionArray, contactArray and contactList together, because the second holds positions
 * in the third. The table callbacks read only these. The row cell and the contactTable helper here
 * also serve the friend search.
 */
#include "KuvoContactsViewController.h"

#include "ChatViewController.h"
#include "ContactGrouping.h"
#include "Controls.h"
#include "FormStyle.h"
#include "ImageLoader.h"
#include "ImageView.h"
#include "KuvoGlobal.h"
#include "Localization.h"
#include "NavigationController.h"
#include "RecordFields.h"
#include "Style.h"
#include "TabBarController.h"
#include "Window.h"

#include <QPainter>

using namespace platform;

namespace {

const QColor kMint(223, 245, 243);
const QColor kIndexGrey(151, 151, 151);
constexpr int kTabsHeight = 46;
constexpr int kSearchHeight = 44;

QPixmap avatarPlaceholder() {
    // Scaled once, at the first call, and shared by all rows. A static inside the function also
    // delays the drawing until the application runs, which a QPixmap needs.
    static const QPixmap drawn = Images::named("photo_icon_small.png")
                                     .scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return drawn;
}

} // namespace

// The identifier given to the base is the one cellForRow asks for when it looks for a row to
// reuse.
ContactTableViewCell::ContactTableViewCell() : TableViewCell(kIdentifier) {
    photoImg = new ImageView(this);
    photoImg->setObjectName("photoImg");
    contactName = new ElidedLabel(this);
    contactName->setObjectName("contactName");
    contactName->setFont(Fonts::system(16));
    setTextColor(contactName, kuvo::form::kInk);
    resize(Window::kWidth, kHeight);
}

void ContactTableViewCell::complate(const QVariant& nickName, const QVariant& avatar) {
    // A reused row still carries the contact it showed before, so name and avatar are both set on
    // every call.
    contactName->setText(kuvo::field::text(nickName).value());
    ImageLoader::shared().setImage(photoImg, QUrl(kuvo::field::text(avatar).value()),
                                   avatarPlaceholder());
}

void ContactTableViewCell::resizeEvent(QResizeEvent* event) {
    TableViewCell::resizeEvent(event);
    // The avatar is centred by whole points: a row 55 high puts it at y 7. It ends at x 55, 13
    // points before the name.
    photoImg->setGeometry(15, (height() - 40) / 2, 40, 40);
    // Clear of the letter index down the right edge.
    contactName->setGeometry(68, 0, std::max(0, width() - 68 - 30), height());
}

TableView* contactTable(QWidget* parent) {
    auto* table = new TableView(parent);
    table->setObjectName("table");
    // The size is taken from the parent once, so the parent must have its geometry before this
    // call.
    table->setGeometry(parent->rect());
    QPalette white = table->viewport()->palette();
    white.setColor(QPalette::Window, Qt::white);
    table->viewport()->setPalette(white);
    return table;
}

ContactSectionHeader::ContactSectionHeader(const QString& letter, const QColor& ground,
                                           const QColor& text)
    : letter_(letter), ground_(ground), text_(text) {
    setObjectName("contactHeader");
    // The letter is painted and not held by a label, so assistive tools get it from here.
    setAccessibleName(letter);
    // This promises Qt that paintEvent covers every pixel, which the fill of the whole rectangle
    // does. Without that fill, old screen content could show through.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(320, 28);
}

void ContactSectionHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ground_);
    p.setPen(text_);
    p.setFont(Fonts::system(15));
    // The frame ends at y 23, so the letter stays whole in a header row of 25 although the band is
    // 28 high.
    p.drawText(kLetterFrame, Qt::AlignLeft | Qt::AlignVCenter, letter_);
}

KuvoContactsViewController::KuvoContactsViewController() = default;
KuvoContactsViewController::~KuvoContactsViewController() = default;

void KuvoContactsViewController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    // Each entry holds the address of a member pointer, through which the loop stores the button
    // it makes. Members and table rows thus stay matched, whatever the order of the tabs.
    const struct {
        Button** button;
        const char* name;
        const char* title;
        int tag;
        const char* selected;
    } tabs[] = {
        {&friendBtn, "friendBtn", "好友", kFriendTag, "tab_left_th_on.png"},
        {&followedBtn, "followedBtn", "粉丝", kFollowedTag, "tab_middle_th_on.png"},
        {&followBtn, "followBtn", "关注", kFollowTag, "tab_right_th_on.png"},
    };
    // Whole points only: a window 320 wide gives tabs of 96, which together fill 288 of the 290
    // points between the margins.
    const int tabWidth = (Window::kWidth - 30) / 3;
    for (int i = 0; i < 3; ++i) {
        auto* button = new Button(QString::fromUtf8(tabs[i].title), root);
        button->setObjectName(tabs[i].name);
        // The tag is what changeContactType reads to tell which kind was tapped.
        kuvo::form::tagKeepingName(button, tabs[i].tag);
        button->setGeometry(15 + i * tabWidth, 8, tabWidth, kTabsHeight - 16);
        button->setTitleFont(Fonts::system(15));
        button->setTitleColor(kuvo::form::kAccent);
        button->setTitleColor(Qt::white, Button::Selected);
        button->setBackgroundImage(Images::named(tabs[i].selected), Button::Selected);
        // With the button as context, the connection ends when the button does.
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [this, button] { changeContactType(button); });
        *tabs[i].button = button;
    }
    // The look of the tabs beside the first one chosen.
    friendBtn->setBackgroundImage(Images::named("tab_left_th_1.png"));
    followedBtn->setBackgroundImage(Images::named("tab_middle_th_1.png"));
    followBtn->setBackgroundImage(Images::named("tab_right_th_1.png"));

    searchBar = new SearchBar(root);
    searchBar->setGeometry(0, kTabsHeight, root->width(), kSearchHeight);
    searchBar->setDelegate(this);

    contactView = new QWidget(root);
    contactView->setObjectName("contactView");
    // Tabs and search field take 46 + 44 = 90 points. The list fills the rest down to the tab bar,
    // whose height is left free at the bottom.
    const int top = kTabsHeight + kSearchHeight;
    contactView->setGeometry(0, top, root->width(), root->height() - top - TabBar::kHeight);
    table = contactTable(contactView);
    table->setDataSource(this);
    table->setTableDelegate(this);
    setView(root);
}

void KuvoContactsViewController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "联系人");
    Button* blackList = kuvo::form::barButton("blackListBtn", "黑名单");
    QObject::connect(blackList, &QAbstractButton::clicked, blackList,
                     [this] { openFromBar("blackList"); });
    navigationItem().setLeftItem(blackList);
    Button* findFriend = kuvo::form::barButton("findFriendBtn", "找朋友");
    QObject::connect(findFriend, &QAbstractButton::clicked, findFriend,
                     [this] { openFromBar("findFriend"); });
    navigationItem().setRightItem(findFriend);
}

void KuvoContactsViewController::openFromBar(const QString& identifier) {
    auto screen = KuvoGlobal::obtainVcFromStoryBoard("Contacts", identifier);
    // Without a screen for the identifier, or outside a navigation controller, the tap does
    // nothing.
    if (screen && navigationController())
        navigationController()->push(screen, true);
}

void KuvoContactsViewController::viewDidLoad() {
    SuperViewController::viewDidLoad();
    // Kind and search state must be set before obtainContacts below, which builds its request from
    // them.
    contactType = QStringLiteral("friend");
    searching = false;
    friendBtn->setSelected(true);
    searchBar->setBarTintColor(kMint);
    searchBar->setBorderColor(kMint);
    // On the page rather than the navigation bar: a cancel title that shows on mint.
    searchBar->setTintColor(kuvo::form::kAccent);
    // Until the first reply the table has no sections.
    sectionArray.clear();
    contactArray.clear();
    obtainContacts(true);
    table->setTableFooterView(new QWidget);
    table->setSectionIndexColor(kIndexGrey);
}

void KuvoContactsViewController::viewWillAppear(bool animated) {
    SuperViewController::viewWillAppear(animated);
    // Done at each appearance and not just at load, so the tab bar is there again on return from a
    // pushed screen.
    KuvoGlobal::showTabBarOfVc(this);
}

void KuvoContactsViewController::changeContactType(Button* sender) {
    // All three are cleared first, so that just the tapped one ends up selected.
    for (Button* button : {friendBtn, followedBtn, followBtn})
        button->setSelected(false);
    const auto image = [](const char* name) { return Images::named(QLatin1String(name)); };
    // The chosen tab shows its Selected image from loadView; only its two neighbours need a new
    // look, which depends on where the chosen one stands. With the middle tab chosen, the left one
    // takes its first image and the right one its second.
    switch (sender->property("tag").toInt()) {
    case kFriendTag:
        contactType = QStringLiteral("friend");
        followedBtn->setBackgroundImage(image("tab_middle_th_1.png"));
        followBtn->setBackgroundImage(image("tab_right_th_1.png"));
        break;
    case kFollowedTag:
        contactType = QStringLiteral("followed");
        friendBtn->setBackgroundImage(image("tab_left_th_1.png"));
        followBtn->setBackgroundImage(image("tab_right_th_2.png"));
        break;
    case kFollowTag:
        contactType = QStringLiteral("follow");
        friendBtn->setBackgroundImage(image("tab_left_th_2.png"));
        followedBtn->setBackgroundImage(image("tab_middle_th_2.png"));
        break;
    default:
        break;
    }
    sender->setSelected(true);
    // No overlay for a change of kind: the sections of the former kind stay in view until the
    // reply comes.
    obtainContacts(false);
}

void KuvoContactsViewController::obtainContacts(bool showsOverlay) {
    kuvo::Request request;
    request.path = "friend/getList";
    request.parameters = {{"type", contactType}};
    // The key goes along only while searching. A field typed empty still counts as searching and
    // sends an empty key; Cancel is what drops it.
    if (searching)
        request.parameters.insert("key", searchBar->text());
    if (showsOverlay) {
        request.overlay = kuvo::Request::Overlay::Text;
        request.overlayText = localized("infoWaiting");
    }
    request.messageKey = "errors";
    request.hintOnRefusal = true;
    request.hintOnFailure = true;
    // Hints cover only the list, so the tabs and the search field stay within reach.
    request.hintIn = contactView;
    // The retry builds a new request, so it asks for the kind and the search text as they stand
    // when it is pressed.
    request.retry = weakly(&KuvoContactsViewController::showView);
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) { contactsReplied(reply); };
    SuperViewController::request(std::move(request));
}

void KuvoContactsViewController::contactsReplied(const kuvo::ReplyEnvelope& reply) {
    // Taken away first, or a hint from an earlier reply would lie over the new rows.
    hiddenNotiView();
    // No contact in the reply: the hint lies over the sections shown before.
    if (!initializeContactArray(reply.hasInfoList() ? reply.infoList() : QVariantList{}))
        showNotiView(contactView, false, nullptr);
}

bool KuvoContactsViewController::initializeContactArray(const QVariantList& contacts) {
    // Grouped aside, so a reply without contacts returns before any member has changed and the old
    // rows keep working.
    QList<kuvo::people::ContactPositions> sections = kuvo::people::groupContactPositions(contacts);
    if (sections.isEmpty())
        return false;
    // The positions are valid only for the list they were made from, so all three members change
    // before the reload. If contacts 0 and 2 fall under A and 1 under B, sectionArray is A, B and
    // contactArray is [0, 2], [1]; section 0, row 1 then means contact 2.
    contactList = contacts;
    sectionArray.clear();
    contactArray.clear();
    sectionArray.reserve(sections.size());
    contactArray.reserve(sections.size());
    // Not const, so that each list of positions can be moved and not copied.
    for (kuvo::people::ContactPositions& section : sections) {
        sectionArray << section.letter;
        contactArray << std::move(section.positions);
    }
    table->reloadData();
    return true;
}

KuvoContact KuvoContactsViewController::contactAt(IndexPath ip) const {
    // The section is checked before it is used as an index. Anything out of range gives an empty
    // contact, which cellForRow shows as a blank row.
    if (ip.section < 0 || ip.section >= contactArray.size() || ip.row < 0 ||
        ip.row >= contactArray[ip.section].size())
        return {};
    return kuvo::people::contactAt(contactList, contactArray[ip.section][ip.row]);
}

void KuvoContactsViewController::showView() {
    hiddenNotiView();
    obtainContacts(true);
}

void KuvoContactsViewController::chatWithPerson(const KuvoContact& contact) {
    const QString userId = kuvo::field::text(contact.user_id).value();
    const QString name = kuvo::field::text(contact.nick_name).value();
    // Opened directly for the contact: nothing is sent. The conversation's one chat screen,
    // wherever it was opened before.
    auto chat = ChatViewController::chatWithUser(userId, name);
    chatViewController = chat;
    ChatViewController::showChat(chat, navigationController(), true);
}

int KuvoContactsViewController::numberOfSections(TableView*) {
    return int(sectionArray.size());
}

int KuvoContactsViewController::numberOfRows(TableView*, int section) {
    return section >= 0 && section < contactArray.size() ? int(contactArray[section].size()) : 0;
}

TableViewCell* KuvoContactsViewController::cellForRow(TableView* tableView, IndexPath ip) {
    // The unchecked cast relies on this table holding no other class of cell under this
    // identifier; cellForRow is where its cells are made. A null result stays null and leads to a
    // new cell.
    auto* cell = static_cast<ContactTableViewCell*>(
        tableView->dequeueReusableCell(ContactTableViewCell::kIdentifier));
    if (!cell)
        cell = new ContactTableViewCell;
    const KuvoContact contact = contactAt(ip);
    cell->complate(contact.nick_name, contact.thumb_avatar_img);
    return cell;
}

QStringList KuvoContactsViewController::sectionIndexTitles(TableView*) {
    return kuvo::people::contactIndexTitles();
}

int KuvoContactsViewController::sectionForSectionIndexTitle(TableView*, const QString& title, int) {
    // Looked up by title and not by its place in the index: the index titles are made without
    // regard to sectionArray, so the two need not line up.
    return kuvo::people::sectionForIndexTitle(sectionArray, title);
}

int KuvoContactsViewController::heightForRow(TableView*, IndexPath) {
    return ContactTableViewCell::kHeight;
}

QWidget* KuvoContactsViewController::viewForHeaderInSection(TableView*, int section) {
    if (section < 0 || section >= sectionArray.size())
        return nullptr;
    return new ContactSectionHeader(sectionArray[section], kMint, kIndexGrey);
}

void KuvoContactsViewController::didSelectRow(TableView* tableView, IndexPath ip) {
    tableView->deselectRow(ip);
    // Checked here as well, because contactAt answers a bad path with an empty contact and a chat
    // would then be opened for nobody.
    if (ip.section >= 0 && ip.section < contactArray.size() && ip.row >= 0 &&
        ip.row < contactArray[ip.section].size())
        chatWithPerson(contactAt(ip));
}

void KuvoContactsViewController::searchBarTextDidBeginEditing(SearchBar* bar) {
    bar->setShowsCancelButton(true, true);
}

void KuvoContactsViewController::textDidChange(SearchBar*, const QString&) {
    // Every change of the text asks the server again, under the overlay, for the kind now chosen.
    searching = true;
    obtainContacts(true);
}

void KuvoContactsViewController::searchButtonClicked(SearchBar* bar) {
    bar->setShowsCancelButton(false, true);
    bar->resignFirstResponder();
    // Set here too, so the search key sends the key even if the text was never changed.
    searching = true;
    obtainContacts(true);
}

void KuvoContactsViewController::cancelButtonClicked(SearchBar* bar) {
    bar->setShowsCancelButton(false, true);
    bar->resignFirstResponder();
    bar->setText(QString());
    // Cleared after the text: should emptying the field reach textDidChange, searching would be
    // set there, and the request below would carry a key. With it false, the whole list of the
    // current kind comes back.
    searching = false;
    obtainContacts(true);
}
