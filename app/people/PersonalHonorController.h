#pragma once

#include "BaseViewController.h"
#include "Controls.h"
#include "ImageView.h"
#include "PeopleLinks.h"
#include "Records.h"
#include "TableView.h"

#include <QLabel>

// A row of the honours page: the medal's picture, its name and when it was won.
class HonorTableViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    explicit HonorTableViewCell(const QString& reuseIdentifier, QWidget* parent = nullptr);

    QLabel* titleLabel = nullptr;
    QLabel* timeLabel = nullptr;
    platform::ImageView* honorImage = nullptr;
};

// A user's honours: the ride totals in one line and the medals the user holds; a medal
// opens its detail.
class PersonalHonorController : public BaseViewController,
                                public UserReceiver,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate {
    KUVO_SCREEN_NAME(PersonalHonorController)
public:
    static constexpr int kRowHeight = 66;

    void setUser(const KuvoUserModles& u) override { user = u; }

    // The page's user: the opener's, then the reply of "user_info/get".
    KuvoUserModles user;
    // The medal last tapped, handed to the detail.
    KuvoMedals selectMedal;
    QLabel* ownerNumLabel = nullptr;
    platform::TableView* tableView = nullptr;

    void obtainUserInfo();
    void showUserInfo();
    // "共行驶：%.1fkm｜共载客：%@人｜共搭车%@次" for the user: the metres as kilometres.
    static QString totals(const KuvoUserModles& user);

    // Hooks.
    void loadView() override;
    void viewDidLoad() override;
    void setNavigationBarView() override;
    void prepareForSegue(platform::Segue& segue) override;
    int numberOfRows(platform::TableView*, int) override;
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override { return kRowHeight; }
    void didSelectRow(platform::TableView*, platform::IndexPath) override;
};

// One medal of a user: its picture, name, date and description, the praise count and the
// toggle, and the wall of the users who praised it.
class HonorDetailViewController : public BaseViewController {
    KUVO_SCREEN_NAME(HonorDetailViewController)
public:
    void setUser(const KuvoUserModles& u) { user = u; }
    void setMedal(const KuvoMedals& m) { medal = m; }

    KuvoUserModles user;
    // Filled again from each reply of "user_medal/get".
    KuvoMedals medal;

    platform::ScrollView* scrollView = nullptr;
    QWidget* contentView = nullptr;
    platform::ImageView* image = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* timeLabel = nullptr;
    QLabel* descLabel = nullptr;
    QLabel* countLabel = nullptr;
    // Selected: the viewer has praised the medal. Hidden until the first medal reply.
    platform::Button* zanBtn = nullptr;
    // The wall: one tile per user, in the list's order.
    QWidget* photoView = nullptr;
    QList<platform::ImageView*> tiles;
    // The wall's height ((n div 4) × 80 + 85, or 0 without users) and the content's
    // (the wall's top and height, and 40 below).
    int photoViewH = 0;
    int viewH = 0;

    void medalGet();
    void showInfo();
    void praise(platform::Button* sender);
    // The hint's retry: hides it and asks for the medal again.
    void showView() override;

    // The side of a tile on a screen that wide, and where tile i lies on the wall.
    static int tileSide(int screenWidth);
    static QRect tileFrame(int index, int screenWidth);
    static int wallHeight(qsizetype users);

    // Hooks.
    void loadView() override;
    void viewDidLoad() override;
    void setNavigationBarView() override;

private:
    // The picture, the name and the date: at load and with every reply.
    void showHeader();
    void layoutContent();
};
