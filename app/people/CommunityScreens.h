#pragma once
// The Community tab (the boards, then the posts on top) and a board's paged post list.

#include "BaseViewController.h"
#include "CommunityLinks.h"
#include "CommunityRows.h"
#include "ListPaging.h"
#include "RefreshView.h"
#include "SuperViewController.h"
#include "TableView.h"

#include <optional>

// The fourth tab's root: one table of the boards and the posts the server lists beside
// them. Every appearance reloads silently (counts and unread badges); a board opens its
// post list, a post its page.
class KuvoCommunityController : public SuperViewController,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate {
    KUVO_SCREEN_NAME(KuvoCommunityController)
public:
    // The rows: the boards, then the posts.
    QList<KuvoPlacard> placards;
    QList<KuvoPosts> posts;
    platform::TableView* table = nullptr;

    // Loads the rows, under the progress text when asked.
    void obtainPlacard(bool showsProgress);
    // Rebuilds the rows from the reply's lists (non-objects are skipped).
    void initializePlacardArray(const QVariantList& placardList, const QVariantList& postList);
    void showView() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::Segue& segue) override;

    int numberOfRows(platform::TableView*, int) override {
        return int(placards.size() + posts.size());
    }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override;
    void didSelectRow(platform::TableView*, platform::IndexPath) override;

private:
    void hintWhenEmpty();
    std::optional<KuvoPlacard> selectedPlacard_;
    std::optional<KuvoPosts> selectedPost_;
};

// One board's posts, ten to a page, newest pages appended; pulled down it loads the first
// page again, pulled up the next. The bar's right button writes a post on a writeable board.
class KuvoPlacardViewController : public BaseViewController,
                                  public PlacardReceiver,
                                  public platform::TableViewDataSource,
                                  public platform::TableViewDelegate,
                                  public platform::RefreshViewDelegate {
    KUVO_SCREEN_NAME(KuvoPlacardViewController)
public:
    KuvoPlacard placard;
    QList<KuvoPosts> postArray;
    platform::TableView* table = nullptr;
    QWidget* createButton = nullptr;

    void setPlacard(const KuvoPlacard& board) override { placard = board; }
    // The first page (a refresh) or the next one.
    void obtainPosts(bool more);
    // Lays a page that came for the first page (it replaces the posts) or a further one.
    void initializePosts(const QVariantList& page, bool more);
    void showView() override;
    int page() const { return paged_.page(); }
    bool isReloading() const { return paged_.isReloading(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::Segue& segue) override;

    int numberOfRows(platform::TableView*, int) override { return int(postArray.size()); }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override;
    void didSelectRow(platform::TableView*, platform::IndexPath) override;
    void refreshViewDidTrigger(platform::RefreshView* view) override;
    bool refreshViewIsLoading(platform::RefreshView*) override { return paged_.isReloading(); }

private:
    void hintWhenEmpty();
    kuvo::paging::PagedTable paged_;
    std::optional<KuvoPosts> selectedPost_;
};
