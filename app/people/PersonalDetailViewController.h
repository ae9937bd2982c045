#pragma once

#include "BaseViewController.h"
#include "HomeLinks.h"
#include "ImageView.h"
#include "PagedScrollView.h"
#include "PeopleLinks.h"
#include "RecordTexts.h"
#include "Records.h"
#include "TableView.h"

#include <QLabel>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

class ChatViewController;
class KuvoHomeViewController;

class PersonalDetailTable;

// The row of both tables on another user's page: a title, a text, the two verification
// marks and a strip for medal icons. Its table draws the texts and marks; only the medals,
// loaded by address, are views of their own, in the table.
class CommonTableViewCell {
public:
    CommonTableViewCell(PersonalDetailTable* table, int row);
    ~CommonTableViewCell() { qDeleteAll(medals_); }
    CommonTableViewCell(const CommonTableViewCell&) = delete;
    CommonTableViewCell& operator=(const CommonTableViewCell&) = delete;

    // Shows nothing of what it showed: no title, an empty text in ink, no marks, no medals.
    void clear();
    void setTitle(const QString& title);
    QString title() const { return title_; }
    void setContent(const QString& text, const QColor& color);
    QString content() const { return content_; }
    QColor contentColor() const { return contentColor_; }
    // The person's mark stands first, the car's after it (or first when alone).
    void setMarks(bool person, bool car);
    bool showsPersonMark() const { return personMark_; }
    bool showsCarMark() const { return carMark_; }
    // A medal icon after the ones there are, named "medal<n>", loading from the address.
    platform::ImageView* addMedal(const QUrl& url);
    const QList<platform::ImageView*>& medals() const { return medals_; }
    // Draws the row in its place in the table: its ground, texts, marks and separator.
    void draw(QPainter& painter, const QRect& frame, bool highlighted) const;

private:
    void changed() const;
    PersonalDetailTable* table_;
    int row_;
    QString title_;
    QString content_;
    QColor contentColor_;
    bool personMark_ = false;
    bool carMark_ = false;
    QList<platform::ImageView*> medals_;
};

// One of the two tables of another user's page: one section of a few rows, laid out in full
// on the page (it never scrolls), so it draws its rows itself: a page opens with eleven of
// them, and a scrolling table with a view per row was a dozen views to make, show and paint
// for each. A tap on a row greys and selects it, as a table's row does, and tells the source.
class PersonalDetailTable : public QWidget {
    Q_OBJECT
public:
    // The page that fills the table and hears its taps.
    class Source {
    public:
        virtual ~Source() = default;
        virtual int numberOfRows(PersonalDetailTable* table, int section) = 0;
        // The row as it is to show, emptied of what it showed before.
        virtual void fillRow(PersonalDetailTable* table, CommonTableViewCell* cell,
                             platform::IndexPath indexPath) = 0;
        virtual void didSelectRow(PersonalDetailTable* table, platform::IndexPath indexPath) = 0;
    };
    PersonalDetailTable(QWidget* parent, Source* source, int rowHeight);

    // Asks the source again for the rows and what each shows; the selection goes.
    void reloadData();
    // The number of rows as of the last reload (none before the first).
    int numberOfRows(int section) const { return section == 0 ? int(cells_.size()) : 0; }
    // The row's cell, or null for a row the table does not have.
    CommonTableViewCell* cellForRow(platform::IndexPath indexPath) const;
    platform::IndexPath indexPathForSelectedRow() const { return {0, selected_}; }
    int rowHeight() const { return rowHeight_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class CommonTableViewCell;
    int rowAt(const QPoint& at) const;
    void updateRow(int row);
    Source* source_;
    int rowHeight_;
    std::vector<std::unique_ptr<CommonTableViewCell>> cells_;
    int selected_ = -1;
    int pressed_ = -1; // the row under a touch that may still turn out a tap
    QPoint pressAt_;
};

// Another user's page: the photo album, the profile, one route (the route the viewer came
// from, or else the user's latest), the latest evaluation, six profile rows, and the buttons
// to chat, follow and book the route. Everything comes from four requests; the content
// stays invisible until all four have succeeded, in whatever order they answer.
class PersonalDetailViewController : public BaseViewController,
                                     public HomeDetailTarget,
                                     public PersonalDetailTable::Source,
                                     public platform::ScrollViewDelegate {
    KUVO_SCREEN_NAME(PersonalDetailViewController)
public:
    PersonalDetailViewController();
    ~PersonalDetailViewController() override;

    // ---- Opening: set before the push.
    void setRoute(const KuvoCurrentRoute& r) override { route = r; }
    void setUserInfo(const KuvoUserModles& user) override { userInfo = user; }
    void setPreView(std::weak_ptr<KuvoHomeViewController> screen) override {
        preView = std::move(screen);
    }

    // The shown user (replaced by the reply of "user_info/get") and the shown route.
    KuvoUserModles userInfo;
    std::optional<KuvoCurrentRoute> route;
    std::weak_ptr<KuvoHomeViewController> preView;

    // ---- Inner state.
    std::vector<KuvoImages> images;
    std::optional<CommentModel> comment;
    bool personalSuccess = false;
    bool routeSuccess = false;
    bool imagesSuccess = false;
    bool commentSuccess = false;
    // Set by the first network failure; never cleared, so only that one shows the hint.
    bool infoFailed = false;
    // "他", "她", or empty for any other gender.
    QString gender;
    int messageCount = 0;
    std::shared_ptr<ChatViewController> chatVc;

    // ---- Outlets.
    platform::ScrollView* scrollView = nullptr;
    QWidget* contentView = nullptr;
    platform::PagedScrollView* messageScroll = nullptr;
    platform::PageControl* pageControl = nullptr;
    QWidget* photoView = nullptr;
    QLabel* signatureLabel = nullptr;
    platform::ImageView* ageImage = nullptr;
    QLabel* ageLabel = nullptr;
    QLabel* constellationLabel = nullptr;
    QLabel* emotionLabel = nullptr;
    QLabel* levelLabel = nullptr;
    QLabel* distanceLabel = nullptr;
    QLabel* punctualityLabel = nullptr;
    QLabel* comfortableLabel = nullptr;
    QLabel* reallyLabel = nullptr;
    QWidget* honorView = nullptr;
    PersonalDetailTable* routeTable = nullptr;
    platform::Button* routeBtn = nullptr;
    PersonalDetailTable* personTable = nullptr;
    QLabel* ownerNumLabel = nullptr;
    QLabel* passengerNumLabel = nullptr;
    QWidget* commentView = nullptr;
    platform::ImageView* commentImage = nullptr;
    QLabel* commentNameLabel = nullptr;
    QLabel* commentTimeLabel = nullptr;
    QLabel* commentLabel = nullptr;
    QLabel* commentCountLabel = nullptr;
    platform::Button* commentBtn = nullptr;
    QWidget* btnView = nullptr;
    platform::Button* chatBtn = nullptr;
    platform::Button* followBtn = nullptr;
    platform::Button* kuvoBtn = nullptr;
    // The viewer's views are made when a photo is first opened (null until then).
    QWidget* showImageView = nullptr;
    platform::PagedScrollView* showMessageScroll = nullptr;
    platform::PageControl* showPageControl = nullptr;

    // ---- The page.
    void obtainuserInfo();
    void obtainRoute();
    void obtainImages();
    void commentGetLast();
    // Fills the page when all four requests have succeeded; otherwise does nothing.
    void infoResult();
    void initMessageView();
    void showPhotos();
    void hidePhotos();
    // The retry of the no-network hint: starts again from the user request.
    void showView() override;
    // Whether the shown route may be booked from here.
    bool kuvoEnable() const;
    // Whether the shown route is laid out as none (no record, or no starting place).
    bool showsNoRoute() const;
    // The pronoun in titles; "TA" while the gender gives none.
    QString pronoun() const;

    // ---- The actions.
    void followPerson(platform::Button* sender);
    void answerRoute(platform::Button* sender);
    void chatWithPerson(platform::Button* sender);
    void showAllRoute(platform::Button* sender);
    void showAllComment(platform::Button* sender);
    // The chat screen with the target (the one of its conversation), not yet shown; a given
    // text goes to the target first, marked with the shown route.
    std::shared_ptr<ChatViewController>
    sendMessageWithTargetId(const QString& targetId, const QString& targetName,
                            const std::optional<QString>& content);

    // ---- Lifecycle and tables.
    void loadView() override;
    void viewDidLoad() override;
    void setNavigationBarView() override;
    int numberOfRows(PersonalDetailTable* table, int section) override;
    void fillRow(PersonalDetailTable* table, CommonTableViewCell* cell,
                 platform::IndexPath indexPath) override;
    void didSelectRow(PersonalDetailTable* table, platform::IndexPath indexPath) override;
    void scrollViewDidScroll(platform::ScrollView* scroll) override;

    static constexpr int kRowHeight = 44;
    static constexpr int kPhotoHeight = 208;
    static constexpr int kBarHeight = 56;
    // The content height when the page shows no route.
    static constexpr int kCollapsedContentHeight = 1100;

private:
    bool ownPage() const;
    void makePhotoViewer();
    // A page of the photo strip in device pixels: the size its photos are read at.
    QSize photoPixels() const;
    void layoutPhotoViewer();
    void setTitleText(const QString& title);
    // Places the blocks below the route table for its height.
    void layoutBelowRoute(bool collapsed);
    void fillRouteCell(CommonTableViewCell* cell, int row) const;
    void fillPersonCell(CommonTableViewCell* cell, int row) const;
    // The reaction of the four requests to a failure of the exchange: the no-network hint,
    // the first time only.
    void failed(const platform::HttpError&);
    // The request defaults of this page: the page's loading overlay goes with a refusal or a
    // failure, a refusal's message is a toast, and a 410 only takes the overlay away.
    kuvo::Request pageRequest(const QString& path, const QVariantMap& parameters);
    // Sends one of the requests that fill the page; every outcome lets the page fill.
    void sendFilling(kuvo::Request request);
};

namespace kuvo::people {
using kuvo::levelForPoints;
} // namespace kuvo::people
