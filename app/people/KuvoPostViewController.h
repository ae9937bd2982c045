#pragma once

#include "BaseViewController.h"
#include "CommunityLinks.h"
#include "ImageView.h"
#include "ListPaging.h"
#include "NotificationCenter.h"
#include "Records.h"
#include "TableView.h"
#include "TranslucentBar.h"

#include <QLabel>
#include <QList>
#include <optional>

// A comment row: the commenter's avatar, name and time, the floor and the text.
class CommentTableViewCell : public platform::TableViewCell {
public:
    static constexpr int kTextLeft = 60;
    explicit CommentTableViewCell(const QString& reuseIdentifier);

    platform::ImageView* photoImg = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* timeLabel = nullptr;
    QLabel* floorLabel = nullptr;
    QLabel* commentLabel = nullptr;

    // The row's height for a comment's text on a table that wide.
    static int heightFor(const QString& comment, int tableWidth);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// One community post: the author, time, title, text and picture above its comments, ten to
// a page with a load-more footer, and a comment bar at the bottom that rides on top of the
// keyboard. The post as handed over shows at once; the server's copy and its author replace
// it, then the first page of comments comes.
class KuvoPostViewController : public BaseViewController,
                               public PostReceiver,
                               public platform::TableViewDataSource,
                               public platform::TableViewDelegate,
                               public platform::RefreshViewDelegate,
                               public platform::ScrollViewDelegate {
    KUVO_SCREEN_NAME(KuvoPostViewController)
public:
    static constexpr int kCommentBarHeight = 44;
    static constexpr int kImageHeight = 160;

    // The comment bar's top in the screen's view: on top of a keyboard k points high, or on
    // the bottom edge when the keyboard is away (k = 0), for a screen that high.
    static int commentBarTop(int screenHeight, int keyboardHeight) {
        return screenHeight - kCommentBarHeight - keyboardHeight;
    }

    KuvoPostViewController();
    ~KuvoPostViewController() override;

    void setPost(const KuvoPosts& post) override { this->post = post; }
    void setUser(const KuvoUserModles& user) { this->user = user; }

    KuvoPosts post;
    // The author, once the server has named it.
    std::optional<KuvoUserModles> user;
    QList<KuvoComment> commentArray;
    // A refresh of the comments is out.
    bool isReloading() const { return paged_.isReloading(); }
    int page() const { return paged_.page(); }
    // The height of the post's picture: 0 collapses it.
    int imageH = kImageHeight;

    platform::TableView* table = nullptr;
    platform::ScrollView* postView = nullptr;
    platform::ImageView* photoImg = nullptr;
    platform::ImageView* image = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* timeLabel = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* contentLabel = nullptr;
    QLabel* countLabel = nullptr;
    platform::Button* replyBtn = nullptr;
    QWidget* commentView = nullptr;
    platform::TextField* commentField = nullptr;
    platform::Button* sendBtn = nullptr;

    void obtainPost();
    void obtainComments(bool more);
    // Lays a page that came for the first page (it replaces the comments) or a further one.
    void initializeComments(const QVariantList& comments, bool more);
    void showInfo();
    // Opens the keyboard on the comment field.
    void commentPost();
    // The bar's send control.
    void commentCreate();
    void postCommentCreate();
    void keyboardWillShow(const platform::Notification& notification);
    void keyboardWillHide(const platform::Notification& notification);
    // Loads the post and its comments again (the hints' retry).
    void showView() override;

    // Hooks.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    int numberOfRows(platform::TableView*, int) override { return int(commentArray.size()); }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override;
    bool shouldHighlightRow(platform::TableView*, platform::IndexPath) override { return false; }
    void refreshViewDidTrigger(platform::RefreshView* view) override;
    bool refreshViewIsLoading(platform::RefreshView*) override { return paged_.isReloading(); }
    void scrollViewWillBeginDragging(platform::ScrollView*) override;

private:
    void commentsReplied(const kuvo::ReplyEnvelope& reply, bool more);
    // The comment count and, with at least one comment, the comment table.
    void showCount();
    void placeCommentBar(int keyboardHeight, double seconds);
    void layoutPost();

    kuvo::paging::PagedTable paged_;
    platform::ObservationToken keyboardWillShow_;
    platform::ObservationToken keyboardWillHide_;
    TranslucentBar translucentBar_;
};
