/*
 * Builds the profile page by hand and fills it from the shared user record. Each appearance starts
 * two requests: one stores the reply in the shared record and redraws the summary from there, the
 * other rebuilds the shared album list. userModle is this screen's own copy of the record, which
 * prepareForSegue() hands to the honours page. The page stays hidden until a profile request has
 * succeeded. A confirmed logout clears the user, closes messaging and then presents the start
 * screen.
 */
#include "KuvoPersonalViewController.h"

#include "FormStyle.h"
#include "RecordTexts.h"
#include "Values.h"
#include "ImageLoader.h"
#include "KuvoGlobal.h"
#include "Localization.h"
#include "MessagingSession.h"
#include "NavigationController.h"
#include "PeopleLinks.h"
#include "RecordFields.h"
#include "Storyboard.h"
#include "Style.h"
#include "TabBarController.h"
#include "Window.h"

#include <QPainterPath>
#include <QRegion>

using namespace platform;

namespace {

constexpr int kHeaderHeight = 150;
constexpr int kEntryHeight = 50;

// The summary's ground and the texts on it.
const QColor kHeaderGround(29, 150, 140);

// Clips the view to rounded corners.
void roundCorners(QWidget* view, qreal radius) {
    // The mask is cut from the size the view has at this moment, so the geometry must be set
    // before the call, and a later resize needs a new mask. QRegion takes whole-pixel polygons,
    // hence the conversion.
    QPainterPath path;
    path.addRoundedRect(QRectF(view->rect()), radius, radius);
    view->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

QLabel* badge(QWidget* parent, const QString& name, const QString& image, const QRect& frame) {
    QLabel* view = makeImageView(parent, image, frame);
    view->setObjectName(name);
    // Badges start hidden; setModelInfo() shows them once the record says the user or the car is
    // authenticated.
    view->hide();
    return view;
}

} // namespace

const std::vector<KuvoPersonalViewController::Entry>& KuvoPersonalViewController::entries() {
    // Built once and shared, so the returned reference stays valid. The order here is the order of
    // the rows, and the second text goes straight to performSegue(); "honor" must also match the
    // name tested in prepareForSegue().
    static const std::vector<Entry> list{
        {"编辑资料", "personalInfo"}, {"我的信用", "credit"},        {"我的荣誉", "honor"},
        {"常用路线", "commenRoute"},  {"当前行程", "currentStroke"}, {"历史行程", "oldStroke"},
        {"认证", "identify"},         {"设置", "setting"},
    };
    return list;
}

void KuvoPersonalViewController::loadView() {
    auto* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    scrollView_ = new ScrollView(root);
    scrollView_->setObjectName("scrollView");
    // The root lies below the bar; the tab bar covers the bottom.
    scrollView_->setGeometry(0, 0, Window::kWidth, root->height() - TabBar::kHeight);
    // Shown by the first profile that arrives.
    scrollView_->hide();
    // What is meant to scroll has to be a child of this content widget; a child of root would stay
    // in place.
    QWidget* content = scrollView_->contentView();

    auto* header = new QWidget(content);
    header->setObjectName("summary");
    header->setGeometry(0, 0, Window::kWidth, kHeaderHeight);
    setBackgroundColor(header, kHeaderGround);
    iconImageView_ = new QLabel(header);
    iconImageView_->setObjectName("iconImageView");
    // Avatars come in any size; this stretches them to the label's 80 by 80.
    iconImageView_->setScaledContents(true);
    iconImageView_->setGeometry(20, 24, 80, 80);
    nickNameLab_ = makeLabel(header, {}, Fonts::system(19, true), Qt::white);
    nickNameLab_->setObjectName("nickNameLab");
    nickNameLab_->setGeometry(116, 24, 190, 28);
    sexImageView_ = new QLabel(header);
    sexImageView_->setObjectName("sexImageView");
    sexImageView_->setScaledContents(true);
    sexImageView_->setGeometry(116, 60, 16, 16);
    ageLab_ = makeLabel(header, {}, Fonts::system(14), Qt::white);
    ageLab_->setObjectName("ageLab");
    ageLab_->setGeometry(138, 56, 50, 24);
    identyImageView_ = badge(header, "identyImageView", "personal_auth", QRect(190, 58, 20, 20));
    carImageView_ = badge(header, "carImageView", "car_auth", QRect(216, 58, 20, 20));
    kuvoNumLab_ = makeLabel(header, {}, Fonts::system(14), Qt::white);
    kuvoNumLab_->setObjectName("kuvoNumLab");
    kuvoNumLab_->setGeometry(116, 84, 160, 22);
    auto* levelTitle = makeLabel(header, "LV", Fonts::system(13, true), Qt::white);
    levelTitle->setGeometry(Window::kWidth - 84, 26, 24, 22);
    levelLabel_ = makeLabel(header, {}, Fonts::system(18, true), Qt::white);
    levelLabel_->setObjectName("levelLabel");
    levelLabel_->setGeometry(Window::kWidth - 60, 24, 44, 26);
    // The stars are the layout's pictures: five, as drawn.
    auto* stars = makeLabel(header, "★★★★★", Fonts::system(16), QColor(255, 214, 102));
    stars->setObjectName("stars");
    stars->setGeometry(116, 112, 120, 24);

    const int width = Window::kWidth - 2 * kuvo::form::kMargin;
    // The card's height follows from the list: 8 entries of 50 make 400. A new entry moves the
    // logout button and the scroll range along with it.
    const int count = int(entries().size());
    auto* card = kuvo::form::card(
        content, QRect(kuvo::form::kMargin, kHeaderHeight + 16, width, count * kEntryHeight));
    for (int row = 0; row < count; ++row) {
        const Entry& entry = entries()[size_t(row)];
        auto* button = new Button(card);
        button->setObjectName(QStringLiteral("entry_%1").arg(QString::fromUtf8(entry.segue)));
        button->setGeometry(0, row * kEntryHeight, width, kEntryHeight);
        kuvo::form::label(button, {}, QString::fromUtf8(entry.title),
                          QRect(18, 0, width - 60, kEntryHeight), 16);
        kuvo::form::label(button, {}, "›", QRect(width - 28, 0, 14, kEntryHeight), 20,
                          kuvo::form::kGrey);
        if (row > 0) {
            // Created after its row's button, so it is stacked above it and covers the button's
            // top pixel. The first row has none because the card's edge is there, and the 18 on
            // the left lines it up with the titles.
            auto* line = new QWidget(card);
            setBackgroundColor(line, QColor(226, 231, 231));
            line->setGeometry(18, row * kEntryHeight, width - 18, 1);
        }
        const QString segue = QString::fromUtf8(entry.segue);
        QObject::connect(button, &Button::clicked, button, [this, segue] { performSegue(segue); });
    }
    // With 8 entries this is 150 + 16 + 400 + 24 = 590. The button is 46 high and another 24 is
    // left below it, so the content height comes to 660.
    const int logoutTop = kHeaderHeight + 16 + count * kEntryHeight + 24;
    auto* logoutButton = kuvo::form::primaryButton(
        content, "logout", "退出登录", QRect(kuvo::form::kMargin, logoutTop, width, 46));
    logoutButton->setBackgroundColor(kuvo::form::kWarning);
    QObject::connect(logoutButton, &Button::clicked, logoutButton, [this] { logout(); });
    scrollView_->setContentSize(QSize(Window::kWidth, logoutTop + 46 + 24));
    setView(root);
}

void KuvoPersonalViewController::viewDidLoad() {
    SuperViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "个人");
}

// Runs at each appearance and not just once, so coming back from one of the entry pages fetches
// the record and the album again.
void KuvoPersonalViewController::viewWillAppear(bool animated) {
    SuperViewController::viewWillAppear(animated);
    KuvoGlobal::showTabBarOfVc(this);
    getUserInfo(false);
    getAllImgs();
}

void KuvoPersonalViewController::prepareForSegue(Segue& segue) {
    if (segue.identifier != "honor")
        return;
    // The honours page takes the record through its setUser.
    if (auto* receiver = dynamic_cast<UserReceiver*>(segue.destination.get()))
        receiver->setUser(userModle);
}

void KuvoPersonalViewController::getUserInfo(bool) {
    // Only an absent token sends the user to the login; an empty one (after logout) is sent.
    if (KuvoUserModles::sharedUseInfo().token.isNull()) {
        reLogin();
        return;
    }
    // Copied before the request too, so the honours page has a record to show even if the reply is
    // slow or fails.
    userModle = KuvoUserModles::sharedUseInfo();
    kuvo::Request request;
    request.path = "user_info/get";
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        // Comes before the check of the reply: a success without a usable record still reveals the
        // page, and with it the entries and the logout button.
        scrollView_->show();
        const QVariant info = reply.reply().toMap().value("info");
        // Anything but a map would turn into an empty one in toMap() and be handed to
        // saveUserInfo() as the user's data.
        if (info.typeId() != QMetaType::QVariantMap)
            return;
        KuvoGlobal::saveUserInfo(info.toMap());
        userModle = KuvoUserModles::sharedUseInfo();
        setModelInfo(KuvoUserModles::sharedUseInfo());
        // setModelInfo() gets the shared record by reference and may rewrite its age, so the copy
        // is taken once more to match.
        userModle = KuvoUserModles::sharedUseInfo();
    };
    SuperViewController::request(std::move(request));
}

void KuvoPersonalViewController::getAllImgs() {
    kuvo::Request request;
    request.path = "user_img/getAll";
    // Every code but 200 is a toast here, 410 included.
    request.onExpiry = kuvo::Expiry::AsRefusal;
    // Captures nothing, since it only writes the shared album and touches no part of this screen.
    request.onSuccess = [](const kuvo::ReplyEnvelope& reply) {
        QList<ImgModel>& album = KuvoGlobal::sharedKuvo().imgModelArr;
        // Emptied before the type check, so a success without a list leaves the album empty, while
        // a failed request leaves the old one in place.
        album.clear();
        const QVariant info = reply.reply().toMap().value("info");
        if (info.typeId() != QMetaType::QVariantList)
            return;
        for (const QVariant& element : info.toList())
            album.append(ImgModel::fromInfo(element));
    };
    SuperViewController::request(std::move(request));
}

void KuvoPersonalViewController::setModelInfo(KuvoUserModles& model) {
    iconImageView_->clear();
    ImageLoader::shared().setImage(iconImageView_, QUrl(model.thumb_avatar_img.toString()),
                                   Images::named("photo_icon_big.png"));
    // Relies on the 80 by 80 geometry from loadView().
    roundCorners(iconImageView_, 4);
    nickNameLab_->setText(model.nick_name.toString());
    QString age = model.age.toString();
    // The age may arrive with its unit or without. "25岁" is cut to "25", stored that way in the
    // record, and the label adds the unit again; without the cut it would read "25岁岁".
    if (age.endsWith(QStringLiteral("岁"))) {
        age.chop(1);
        model.age = age;
    }
    ageLab_->setText(QStringLiteral("%1岁").arg(age));
    if (platform::int64Value(model.user_authenticated) == 1)
        identyImageView_->show();
    if (platform::int64Value(model.car_authenticated) == 1)
        carImageView_->show();
    sexImageName_ =
        model.gender.toString() == QLatin1String("male") ? "sex_male.png" : "sex_female.png";
    sexImageView_->setPixmap(Images::named(sexImageName_));
    kuvoNumLab_->setText(model.kuvo_no.toString());
    levelLabel_->setText(kuvo::levelText(model.level));
}

// Only asks. The logout itself happens in alertViewClickedButtonAtIndex(), which recognises this
// alert by its tag, and the member keeps the alert alive until then.
void KuvoPersonalViewController::logout() {
    logoutAlert_ =
        std::make_unique<AlertView>(localized("logoutTip"), localized("logoutConfirm"), this,
                                    localized("cancel"), QStringList{localized("sure")});
    logoutAlert_->tag = kLogoutTag;
    logoutAlert_->show();
}

void KuvoPersonalViewController::alertViewClickedButtonAtIndex(AlertView* alert, int index) {
    // Index 1 is the "sure" button, the one after cancel; any other index leaves the user logged
    // in.
    if (!alert || alert->tag != kLogoutTag || index != 1)
        return;
    KuvoGlobal::clearUserInfo();
    // The account's messages close with it: whoever uses the app next (a guest, another
    // account) sees none of them and sends nothing under its name.
    kuvo::messaging::close();
    // Comes last, so the start screen does not open while the old account's messaging is still
    // running.
    if (auto start = Storyboard::instantiate("Main", "startView"))
        present(start, true);
}
