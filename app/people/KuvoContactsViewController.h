#pragma once

#include "Records.h"
#include "SearchBar.h"
#include "SuperViewController.h"
#include "TableView.h"

#include <QLabel>

class ChatViewController;

namespace platform {
class Button;
class ImageView;
} // namespace platform

// A row of a contact list: the avatar and the nickname.
class ContactTableViewCell : public platform::TableViewCell {
public:
    static inline const QString kIdentifier = QStringLiteral("ContactCell");
    static constexpr int kHeight = 55;
    ContactTableViewCell();
    // Shows the contact's nickname and its avatar (the placeholder until it arrives).
    void complate(const QVariant& nickName, const QVariant& avatar);
    platform::ImageView* photoImg = nullptr;
    QLabel* contactName = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A contact list's table (the Contacts tab's, the blacklist's, the friend search's): white
// under its rows and beside its 320-point section bands, as a plain list is.
platform::TableView* contactTable(QWidget* parent);

// The section header of a contact list: the letter on a band 320 × 28 points, drawn over
// a header row of 25. It paints itself (no child label): a long list makes a few anew at
// every reload.
class ContactSectionHeader : public QWidget {
public:
    ContactSectionHeader(const QString& letter, const QColor& ground, const QColor& text);
    QString letter() const { return letter_; }
    QColor ground() const { return ground_; }
    QColor textColor() const { return text_; }
    // Where the letter is written, in system font 15.
    static constexpr QRect kLetterFrame{20, 5, 180, 18};

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString letter_;
    QColor ground_;
    QColor text_;
};

// The Contacts tab's root: the user's friends, followers or followed users, as the server
// groups them by index letter, with a letter index and a search on the server. A tap opens
// the booking chat with that contact.
class KuvoContactsViewController : public SuperViewController,
                                   public platform::TableViewDataSource,
                                   public platform::TableViewDelegate,
                                   public platform::SearchBarDelegate {
    KUVO_SCREEN_NAME(KuvoContactsViewController)
public:
    KuvoContactsViewController();
    ~KuvoContactsViewController() override;

    static constexpr int kFriendTag = 1;
    static constexpr int kFollowedTag = 2;
    static constexpr int kFollowTag = 3;
    static constexpr int kHeaderRowHeight = 25;

    void loadView() override;
    void setNavigationBarView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::Segue&) override {}

    // A kind tab was tapped: its kind is asked for, with the search as it stands.
    void changeContactType(platform::Button* sender);
    void obtainContacts(bool showsOverlay);
    // A list reply with code 200.
    void contactsReplied(const kuvo::ReplyEnvelope& reply);
    // The reply's contacts replace the sections; a list without any contact changes nothing
    // (false).
    bool initializeContactArray(const QVariantList& contacts);
    // The hint's retry: the list again, under the overlay.
    void showView() override;
    void chatWithPerson(const KuvoContact& contact);

    // Table.
    int numberOfSections(platform::TableView*) override;
    int numberOfRows(platform::TableView*, int section) override;
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    QStringList sectionIndexTitles(platform::TableView*) override;
    int sectionForSectionIndexTitle(platform::TableView*, const QString&, int index) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override;
    int heightForHeaderInSection(platform::TableView*, int) override { return kHeaderRowHeight; }
    QWidget* viewForHeaderInSection(platform::TableView*, int section) override;
    void didSelectRow(platform::TableView*, platform::IndexPath) override;

    // Search field.
    void searchBarTextDidBeginEditing(platform::SearchBar*) override;
    void textDidChange(platform::SearchBar*, const QString&) override;
    void searchButtonClicked(platform::SearchBar*) override;
    void cancelButtonClicked(platform::SearchBar*) override;

    platform::TableView* table = nullptr;
    platform::SearchBar* searchBar = nullptr;
    platform::Button* friendBtn = nullptr;
    platform::Button* followedBtn = nullptr;
    platform::Button* followBtn = nullptr;
    QWidget* contactView = nullptr;
    QString contactType;
    bool searching = false;
    QStringList sectionArray;
    // The contacts of each section, parallel to sectionArray, as positions in contactList.
    QList<QList<int>> contactArray;
    // The reply's contacts as they came; records are filled from them when needed.
    QVariantList contactList;
    KuvoContact contactAt(platform::IndexPath indexPath) const;
    // The chat last opened from this tab, kept until the next one.
    std::shared_ptr<ChatViewController> chatViewController;

private:
    void openFromBar(const QString& identifier);
};
