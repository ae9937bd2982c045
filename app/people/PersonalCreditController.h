#pragma once

#include "BaseViewController.h"
#include "Controls.h"
#include "ImageView.h"
#include "ListPaging.h"
#include "PeopleLinks.h"
#include "Records.h"
#include "TableView.h"

#include <QLabel>
#include <optional>

// A row of the credit page: the author's portrait, the score, the ride's date, the three
// criteria in words and the message, on a rounded white card.
class PersonalCreditCell : public platform::TableViewCell {
    Q_OBJECT
public:
    explicit PersonalCreditCell(const QString& reuseIdentifier, QWidget* parent = nullptr);

    platform::ImageView* iconImageView = nullptr;
    QLabel* score = nullptr;
    QLabel* star = nullptr;
    QLabel* time = nullptr;
    QLabel* content = nullptr;
    platform::RoundedView* bgView = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A user's credit: the reliability score and the evaluations the user received, ten to a
// page, with pull-down refresh and load-more. Opened with a user (another user's page) or
// without one (the Personal tab), then for the current user.
class PersonalCreditController : public BaseViewController,
                                 public UserReceiver,
                                 public platform::TableViewDataSource,
                                 public platform::TableViewDelegate,
                                 public platform::RefreshViewDelegate {
    KUVO_SCREEN_NAME(PersonalCreditController)
public:
    void setUser(const KuvoUserModles& u) override { user = u; }

    // The page's user: the opener's, then the reply of "user_info/get".
    KuvoUserModles user;
    QLabel* starLabel = nullptr;
    platform::TableView* tableView = nullptr;
    // The evaluations shown, in the order received; none before the first page arrived.
    std::optional<QList<CommentModel>> commentArray;
    // A refresh (page 0) is under way.
    bool isReloading() const { return paged_.isReloading(); }
    int page() const { return paged_.page(); }

    void obtainUserInfo();
    void configeInfoWith(const KuvoUserModles& shown);
    void obtainCommentIsMore(bool isMore);
    // The network hint's retry: hides it and starts again from page 0.
    void refreshView();

    // The word for a criterion value (3 or 50, 4 or 80, 5 or 100, by the value's whole
    // part); a value without a word shows itself.
    static QString stringWithStar(const QVariant& value);
    // The row of an evaluation with that message: the message's wrapped height in the
    // 15-point font over the screen's width less 100, cut to a whole point, less 15, plus 92.
    static int rowHeight(const QVariant& content);

    // Hooks.
    void loadView() override;
    void viewDidLoad() override;
    void setNavigationBarView() override;
    int numberOfRows(platform::TableView*, int) override;
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override;
    bool shouldHighlightRow(platform::TableView*, platform::IndexPath) override { return false; }
    void refreshViewDidTrigger(platform::RefreshView* view) override;
    bool refreshViewIsLoading(platform::RefreshView*) override { return paged_.isReloading(); }

private:
    // Lays a page that came for page 0 (it replaces the rows) or a further one; whether
    // there is any evaluation to show.
    bool initializeCommentArray(const QVariantList& elements, bool isMore);

    kuvo::paging::PagedTable paged_;
};
