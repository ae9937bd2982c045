#pragma once

#include "QXBasicViewController.h"
#include "QXMessage.h"
#include "TableView.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <memory>
#include <vector>

// One friend as the picker shows it.
struct QXKitUserInfo {
    QString userId;
    QString name;
    QString portraitUri;
    QString quanPin; // the name's pinyin, for grouping and sorting
    QPixmap portaitImage;
    QString description() const;
};

class QXSelectPersonViewController;

class QXSelectPersonViewControllerDelegate {
public:
    virtual ~QXSelectPersonViewControllerDelegate() = default;
    virtual void didSelectedPersons(const std::vector<QXUserInfo>&, QXSelectPersonViewController*) {
    }
};

// A picker row: tick box, disabled mark, portrait and name.
class SelectPersonTableViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    explicit SelectPersonTableViewCell(const QString& reuseIdentifier);
    void cellDidSelect(bool selected);
    void setPortraitStyle(int style);

    QLabel* checkBoxImageView;
    QLabel* disableSelectView;
    QLabel* portraitImageView;
    QLabel* personNameLabel;
    bool ticked = false;
};

// The kit's contact picker: the friends in sections A to Z and #, by the pinyin of their
// names; one or several ticks; members already in the conversation greyed out; a limit.
class QXSelectPersonViewController : public QXBasicViewController,
                                     public platform::TableViewDataSource,
                                     public platform::TableViewDelegate {
public:
    struct Section {
        QString capital;
        std::vector<QXKitUserInfo> subArray;
        std::vector<unsigned char> marks; // one per person: sized to the section
    };

    QXSelectPersonViewController();
    ~QXSelectPersonViewController() override;

    // Weak: the presenting screen outlives its picker or does not need the answer.
    std::weak_ptr<QXSelectPersonViewControllerDelegate> delegate;
    bool isMultiSelect = false;
    std::vector<QString> preSelectedUserIds;
    long long useMode = 0;
    std::shared_ptr<QXDiscussion> discussionInfo_invite;
    long long portaitStyle = 0;
    std::vector<Section> personList;
    std::vector<QXUserInfo> selectedPersonList;

    void setIsMultiSelect(bool multi) { isMultiSelect = multi; }
    // Clamped to 2..500.
    void setDiscussionMembersLimit(long long limit);
    long long discussionMembersLimit() const { return limit_; }

    void viewDidLoad() override;
    void initNavigationItem();
    void getPersonListFromProvider();
    void initPersonArray(std::vector<QXKitUserInfo> records);
    bool isUserExist(const QXKitUserInfo& info) const;
    void leftBarButtonItemPressed();
    void rightBarButtonItemPressed();
    platform::TableView* personTableView() const { return table_; }
    QPushButton* rightButton() const { return right_; }
    int tickedCount() const;

    int numberOfSections(platform::TableView*) override { return int(personList.size()); }
    int numberOfRows(platform::TableView*, int section) override;
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    QString titleForHeaderInSection(platform::TableView*, int section) override;
    QStringList sectionIndexTitles(platform::TableView*) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override { return 63; }
    void didSelectRow(platform::TableView*, platform::IndexPath) override;

private:
    void updateRightButton();
    long long limit_ = 50;
    platform::TableView* table_ = nullptr;
    QPointer<QPushButton> right_;
};
