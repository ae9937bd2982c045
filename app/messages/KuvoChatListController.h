#pragma once

#include "QXChatListViewController.h"

#include <memory>

// The Messages tab's root: the kit's conversation list with the app's chat screen. Names and
// portraits come from the messaging service (the app's user-info provider answers none).
// Each time it comes into view it shows the tab bar and asks the tab bar for the unread count.
class KuvoChatListController : public QXChatListViewController {
public:
    KuvoChatListController();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // A kit screen pushed over the list (the group list, a chat from "+") is a secondary
    // screen: the tab bar goes until the list shows again.
    void viewWillDisappear(bool animated) override;
    // A group row opens the group list; any other conversation the app's chat screen, reusing
    // the one already open for it.
    void onSelectedTableRow(const std::shared_ptr<QXConversation>& conversation) override;

    // The titles of the app's two system conversations ("kuvo", "system"); empty for others.
    static QString systemTitle(const std::string& targetId);
};
