#pragma once

#include "BaseViewController.h"
#include "CommonStrokeCell.h"
#include "ListPaging.h"
#include "Records.h"
#include "RideDelegates.h"
#include "TableView.h"

#include <QStringList>
#include <memory>
#include <optional>

class ChatViewController;

// The common routes. One screen, three uses, chosen before it loads:
// - the own list (no user, flag 0): the current user's common routes of a role; a row opens
//   the editor on it, the action button publishes the selected ones now;
// - another user's routes (setUser): that user's published routes; a row toggles its
//   selection, the action button books the selected ones and sends the publisher an
//   automatic text;
// - the picker (flag 2, from publishing): a row hands its route to the delegate and closes.
// Back from the editor after a save the flag is 1 and the saved route's role is shown.
class PersonalCommonStrokeController : public BaseViewController,
                                       public CommenRoutePicker,
                                       public platform::TableViewDataSource,
                                       public platform::TableViewDelegate,
                                       public platform::RefreshViewDelegate {
    KUVO_SCREEN_NAME(PersonalCommonStrokeController)
public:
    static constexpr int kPassengerTag = 2601;
    static constexpr int kOwnerTag = 2602;
    static constexpr int kSelectTagBase = 2700;

    PersonalCommonStrokeController();
    ~PersonalCommonStrokeController() override;

    void setUser(const KuvoUserModles& user) { user_ = user; }
    const std::optional<KuvoUserModles>& user() const { return user_; }
    void setType(const QString& type) override { type_ = type; }
    void setFlag(int flag) override { flag_ = flag; }
    void setDelegate(SelectRouteDelegate* delegate) override { delegate_ = delegate; }
    QString type() const { return type_; }
    int flag() const { return flag_; }
    SelectRouteDelegate* delegate() const { return delegate_; }

    bool isSelf() const { return isSelf_; }
    QString btnTitle() const { return btnTitle_; }
    const QStringList& idArr() const { return idArr_; }
    int page() const { return paged_.page(); }
    // A refresh (page 0) is under way.
    bool isReloading() const { return paged_.isReloading(); }
    // The rows: common routes for the own list and the picker, published routes otherwise.
    QList<CommenRouteModel> commonRoutes;
    QList<KuvoCurrentRoute> userRoutes;
    CommenRouteModel selectedModel;
    // The chat with the booked user, prepared by a booking and kept, not shown.
    std::shared_ptr<ChatViewController> chatVc;

    platform::Button* passengerBtn = nullptr;
    platform::Button* ownerBtn = nullptr;
    platform::Button* kuvoBtn = nullptr;
    platform::Button* selectAllBtn = nullptr;
    platform::TableView* tableView = nullptr;
    QWidget* buttonView = nullptr;
    std::unique_ptr<CommonStrokeCell> prototypeCell;

    void obtainRouteIsMore(bool isMore, const QString& type);
    void select(platform::Button* sender);
    void selectAll(platform::Button* sender);
    void selectIdentity(platform::Button* sender);
    void releaseCommenRoute();
    void refreshView();
    void refreshReleaseView();
    // Opens the editor on a new common route.
    void addCommenRoute();

    // Hooks.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void setNavigationBarView() override;
    void prepareForSegue(platform::Segue& segue) override;

    int numberOfRows(platform::TableView*, int) override { return rowCount(); }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override {
        return CommonStrokeCell::kHeight;
    }
    void didSelectRow(platform::TableView*, platform::IndexPath) override;
    void refreshViewDidTrigger(platform::RefreshView* view) override;
    bool refreshViewIsLoading(platform::RefreshView*) override { return paged_.isReloading(); }

private:
    int rowCount() const;
    QString idAt(int row) const;
    void showSelectionCount();
    void highlightRole();
    void booked();
    QWidget* hintPlace() const;

    std::optional<KuvoUserModles> user_;
    QString type_;
    int flag_ = 0;
    SelectRouteDelegate* delegate_ = nullptr;
    bool isSelf_ = true;
    QString btnTitle_;
    QStringList idArr_;
    kuvo::paging::PagedTable paged_;
};
