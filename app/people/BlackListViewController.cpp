/*
 * Loads the current user's blacklist and shows it as a table of contacts under letter headers.
 * viewDidLoad starts the request, the reply is grouped into sections, and showSections copies them
 * into sectionArray and contactArray before it reloads the table. The row and header callbacks
 * read those two arrays, which share one index: entry i of each describes section i. loadView has
 * to build the table first, because the request names it as the place for its hints.
 */
#include "BlackListViewController.h"

#include "ContactGrouping.h"
#include "KuvoContactsViewController.h"
#include "KuvoGlobal.h"
#include "Localization.h"
#include "NavigationController.h"
#include "Window.h"

using namespace platform;

void BlackListViewController::loadView() {
    auto* root = new QWidget;
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    table = contactTable(root);
    table->setDataSource(this);
    table->setTableDelegate(this);
    setView(root);
}

void BlackListViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, QStringLiteral("黑名单"));
    sectionArray.clear();
    contactArray.clear();
    obtainContacts();
    table->setTableFooterView(new QWidget);
}

void BlackListViewController::obtainContacts() {
    kuvo::Request request;
    request.path = "friend/getList";
    request.parameters = {{"type", "blacklist"}};
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = localized("infoWaiting");
    request.messageKey = "errors";
    request.hintOnRefusal = true;
    request.hintOnFailure = true;
    request.hintIn = table;
    request.retry = weakly(&BlackListViewController::showView);
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        // A reply that is no list holds no contact.
        const auto sections =
            kuvo::people::groupContacts(reply.hasInfoList() ? reply.infoList() : QVariantList());
        if (sections.isEmpty())
            showNotiView(table, false, nullptr); // over the earlier sections
        else
            showSections(sections);
    };
    SuperViewController::request(std::move(request));
}

void BlackListViewController::showSections(const QList<kuvo::people::ContactSection>& sections) {
    sectionArray.clear();
    contactArray.clear();
    for (const kuvo::people::ContactSection& section : sections) {
        sectionArray << section.letter;
        contactArray << section.contacts;
    }
    // Comes after both arrays are filled, since the reload makes the table read its sections and
    // rows from them.
    table->reloadData();
}

void BlackListViewController::showView() {
    hiddenNotiView();
    obtainContacts();
}

int BlackListViewController::numberOfRows(TableView*, int section) {
    // value() gives an empty list for a section out of range: with sections of 3 and 2 contacts,
    // section 1 has 2 rows and section 2 has 0.
    return int(contactArray.value(section).size());
}

TableViewCell* BlackListViewController::cellForRow(TableView* tableView, IndexPath indexPath) {
    auto* cell = dynamic_cast<ContactTableViewCell*>(
        tableView->dequeueReusableCell(ContactTableViewCell::kIdentifier));
    // The cast gives null for a missing cell as well as for one of another type; either way a new
    // cell is made.
    if (!cell)
        cell = new ContactTableViewCell;
    const KuvoContact contact = contactArray.value(indexPath.section).value(indexPath.row);
    cell->complate(contact.nick_name, contact.thumb_avatar_img);
    return cell;
}

QWidget* BlackListViewController::viewForHeaderInSection(TableView*, int section) {
    if (section < 0 || section >= sectionArray.size())
        return nullptr;
    return new ContactSectionHeader(sectionArray[section], kHeaderGround, kHeaderText);
}

QStringList BlackListViewController::sectionIndexTitles(TableView*) {
    return kuvo::people::contactIndexTitles();
}

int BlackListViewController::sectionForSectionIndexTitle(TableView*, const QString& title, int) {
    // The index letters are not taken from sectionArray, so a letter's place in the index is no
    // section number; the lookup goes by title and leaves the index argument unused.
    return kuvo::people::sectionForIndexTitle(sectionArray, title);
}

int BlackListViewController::heightForRow(TableView*, IndexPath) {
    return ContactTableViewCell::kHeight;
}

void BlackListViewController::didSelectRow(TableView* tableView, IndexPath indexPath) {
    tableView->deselectRow(indexPath);
}
