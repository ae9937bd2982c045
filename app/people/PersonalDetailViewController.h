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

class ChatViewController;
class KuvoHomeViewController;

// The row of both tables on another user's page: a title, a text, the two verification
// marks and a strip for medal icons. The row draws its texts and marks itself (a page fills
// eleven of them at once); only the medals, loaded by address, are views of their own.
class CommonTableViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    explicit CommonTableViewCell(const QString& reuseIdentifier, QWidget* parent = nullptr);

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString content_;
    QColor contentColor_;
    bool personMark_ = false;
    bool carMark_ = false;
    QList<platform::ImageView*> medals_;
};

// Another user's page: the photo album, the profile, one route (the route the viewer came
// from, or else the user's latest), the latest evaluation, six profile rows, and the buttons
// to chat, follow and book the route. Everything comes from four requests; the content
// stays invisible until all four have succeeded, in whatever order they answer.
class PersonalDetailViewController : public BaseViewController,
                                     public HomeDetailTarget,
                                     public platform::TableViewDataSource,
                                     public platform::TableViewDelegate,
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
    platform::TableView* routeTable = nullptr;
    platform::Button* routeBtn = nullptr;
    platform::TableView* personTable = nullptr;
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
    int numberOfRows(platform::TableView* table, int section) override;
    platform::TableViewCell* cellForRow(platform::TableView* table,
                                        platform::IndexPath indexPath) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override { return kRowHeight; }
    void didSelectRow(platform::TableView* table, platform::IndexPath indexPath) override;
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
