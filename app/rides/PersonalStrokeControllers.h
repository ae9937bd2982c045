#pragma once

#include "BaseViewController.h"
#include "CommonStrokeCell.h"
#include "ListPaging.h"
#include "Records.h"
#include "TableView.h"

#include <memory>

// The current user's own strokes (routes published or booked) of one role, paged, with the
// role buttons, pull-to-refresh and load-more, swipe to delete and a row tap that opens the
// route's map or the chat with the other party. Two lists share it: the current strokes
// and the past ones, which differ as their subclasses say.
class PersonalStrokeController : public BaseViewController,
                                 public platform::TableViewDataSource,
                                 public platform::TableViewDelegate,
                                 public platform::RefreshViewDelegate {
public:
    static constexpr int kPassengerTag = 2610;
    static constexpr int kOwnerTag = 2611;

    QString type = QStringLiteral("passenger");
    QList<KuvoCurrentRoute> modelArr;
    KuvoCurrentRoute selectModel;
    // A refresh (page 0) is under way.
    bool isReloading() const { return paged_.isReloading(); }
    int page() const { return paged_.page(); }

    platform::Button* passengerBtn = nullptr;
    platform::Button* ownerBtn = nullptr;
    platform::TableView* tableView = nullptr;
    std::unique_ptr<CommonStrokeCell> prototypeCell;

    void obtainRouteIsMore(bool isMore, const QString& type);
    void selectIdentity(platform::Button* sender);
    void refreshView();
    // Asks the server to delete the row's route; a 200 removes the route with that id.
    void deleteRoute(int row);

    // The status tag of a current stroke; empty for a status outside the tag table.
    static QString statusTag(const QString& status);

    // Hooks.
    void loadView() override;
    void viewDidLoad() override;

    int numberOfRows(platform::TableView*, int) override { return int(modelArr.size()); }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override {
        return CommonStrokeCell::kHeight;
    }
    void didSelectRow(platform::TableView*, platform::IndexPath) override;
    void refreshViewDidTrigger(platform::RefreshView* view) override;
    bool refreshViewIsLoading(platform::RefreshView*) override { return paged_.isReloading(); }
    bool canEditRow(int row) const;
    // Swipe to delete: only the rows the list allows.
    bool canEditRow(platform::TableView*, platform::IndexPath indexPath) override {
        return canEditRow(indexPath.row);
    }
    void commitEditingStyle(platform::TableView*, platform::TableViewCellEditingStyle style,
                            platform::IndexPath indexPath) override;

protected:
    // What the two lists differ in.
    virtual int isCurrent() const = 0;
    virtual QString cellIdentifier() const = 0;
    virtual bool showsStatus() const = 0;
    virtual bool mayDelete(const KuvoCurrentRoute& route) const = 0;
    virtual bool opensDetail(const KuvoCurrentRoute& route) const = 0;

private:
    void openDetail(const KuvoCurrentRoute& route);
    void openChat(const KuvoCurrentRoute& route);
    void removeRoute(const QVariant& id);

    kuvo::paging::PagedTable paged_;
};

class PersonalCurrentStrokeController : public PersonalStrokeController {
    KUVO_SCREEN_NAME(PersonalCurrentStrokeController)
public:
    void setNavigationBarView() override;

protected:
    int isCurrent() const override { return 1; }
    QString cellIdentifier() const override { return QStringLiteral("currentStrokeCell"); }
    bool showsStatus() const override { return true; }
    bool mayDelete(const KuvoCurrentRoute& route) const override;
    bool opensDetail(const KuvoCurrentRoute& route) const override;
};

class PersonalOldStrokeController : public PersonalStrokeController {
    KUVO_SCREEN_NAME(PersonalOldStrokeController)
public:
    void setNavigationBarView() override;

protected:
    int isCurrent() const override { return -1; }
    QString cellIdentifier() const override { return QStringLiteral("oldStrokeCell"); }
    bool showsStatus() const override { return false; }
    bool mayDelete(const KuvoCurrentRoute&) const override { return true; }
    bool opensDetail(const KuvoCurrentRoute&) const override { return true; }
};
