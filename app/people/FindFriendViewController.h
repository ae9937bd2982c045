#pragma once

#include "BaseViewController.h"
#include "Records.h"
#include "SearchBar.h"
#include "TableView.h"

#include <QList>
#include <QVariantList>

// Finds users by a part of their nick name, typed into a search field in the navigation bar,
// and opens the page of a user found.
class FindFriendViewController : public BaseViewController,
                                 public platform::SearchBarDelegate,
                                 public platform::TableViewDataSource,
                                 public platform::TableViewDelegate,
                                 public platform::ScrollViewDelegate {
    KUVO_SCREEN_NAME(FindFriendViewController)
public:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // The search: nothing for an empty key; otherwise the hint goes and the users are asked
    // for. Replies are taken as they come: the last one decides the results.
    void findFriend(const QString& key);
    // A reply with users replaces the results; one without any leaves them.
    void initializeContactArray(const QVariantList& records);

    // Search field.
    void searchBarTextDidBeginEditing(platform::SearchBar* bar) override;
    void textDidChange(platform::SearchBar*, const QString& text) override;
    void searchButtonClicked(platform::SearchBar* bar) override;
    void cancelButtonClicked(platform::SearchBar* bar) override;

    // Table.
    int numberOfRows(platform::TableView*, int) override { return int(resultArray.size()); }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override;
    void didSelectRow(platform::TableView*, platform::IndexPath) override;
    void scrollViewWillBeginDragging(platform::ScrollView*) override;

    platform::SearchBar* searchBar() const { return searchBar_; }

    platform::TableView* table = nullptr;
    QWidget* tView = nullptr; // holds the results; the hints cover it
    QList<KuvoUserModles> resultArray;

private:
    platform::SearchBar* searchBar_ = nullptr;
    bool giveKeyboard_ = false;
};
