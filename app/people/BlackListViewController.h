#pragma once

#include "BaseViewController.h"
#include "ContactGrouping.h"
#include "Records.h"
#include "TableView.h"

#include <QColor>
#include <QList>
#include <QStringList>
#include <QVariantList>

// The users the current user has blacklisted (from a booking chat), grouped by the letters
// the server gives them, with the letter index. It only shows them: rows do nothing.
class BlackListViewController : public BaseViewController,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate {
    KUVO_SCREEN_NAME(BlackListViewController)
public:
    void loadView() override;
    void viewDidLoad() override;

    // The list request; every reply but a list with contacts leaves the sections as they are.
    void obtainContacts();
    // The network hint's retry: the hint goes and the list loads again.
    void showView() override;

    // Table.
    int numberOfSections(platform::TableView*) override { return int(sectionArray.size()); }
    int numberOfRows(platform::TableView*, int section) override;
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    int heightForHeaderInSection(platform::TableView*, int) override { return kHeaderHeight; }
    QWidget* viewForHeaderInSection(platform::TableView*, int section) override;
    QStringList sectionIndexTitles(platform::TableView*) override;
    int sectionForSectionIndexTitle(platform::TableView*, const QString& title, int index) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override;
    void didSelectRow(platform::TableView*, platform::IndexPath) override;

    platform::TableView* table = nullptr;
    QStringList sectionArray;               // the letter of each section
    QList<QList<KuvoContact>> contactArray; // the contacts of each section

    // The letter bands: grey rather than the Contacts tab's mint, and as tall as their row.
    static constexpr int kHeaderHeight = 28;
    static inline const QColor kHeaderGround{246, 246, 246};
    static inline const QColor kHeaderText{65, 85, 125};

private:
    // Replaces the sections with these, grouped from a reply in the server's order.
    void showSections(const QList<kuvo::people::ContactSection>& sections);
};
