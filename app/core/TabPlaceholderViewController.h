#pragma once

#include "SuperViewController.h"

// The root of a tab whose screens the app does not have yet: its title over an empty page,
// or over a list of entries to the screens of that tab that exist already.
class TabPlaceholderViewController : public SuperViewController {
    KUVO_SCREEN_NAME(TabPlaceholderViewController)
public:
    // A row that pushes the screen of that set and identifier.
    struct Entry {
        QString title;
        QString storyboard;
        QString identifier;
    };

    explicit TabPlaceholderViewController(QString tabTitle, QList<Entry> entries = {})
        : tabTitle_(std::move(tabTitle)), entries_(std::move(entries)) {}
    const QList<Entry>& entries() const { return entries_; }
    // Pushes the screen of the entry (nothing for an unknown one).
    void openEntry(int index);
    void loadView() override;
    void setNavigationBarView() override;
    void viewWillAppear(bool animated) override;

private:
    QString tabTitle_;
    QList<Entry> entries_;
};
