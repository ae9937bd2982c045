/*
 * Shows the user's identity verification state and the list of cars, and sends the uploads,
 * resubmissions and deletions that change them. Every appearance reloads the identity, then either
 * submits a car just chosen in the brand list or reloads the cars. Replies fill the identity label
 * and carModelArr_, which the table callbacks read. Three shared flags tell whether the next photo
 * belongs to a car and whether the car goes with an existing entry's id. They are set before the
 * photo or model is chosen, and authCar clears them once it has read them.
 */
#include "PersonCarIdentify.h"

#include "CarScreens.h"
#include "Controls.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "PngData.h"
#include "RecordFields.h"
#include "Style.h"
#include "Window.h"

#include <QLabel>
#include <QPushButton>

using namespace platform;

namespace {

constexpr int kIdentifyTop = NavigationBar::kHeight;
constexpr int kIdentityRowHeight = 64;
constexpr int kSectionTitleHeight = 36;

const QColor kGreen(29, 150, 140);
const QColor kRed(230, 67, 64);

// Bottom alignment with a 6 pixel margin sets the title just above the table that follows it.
QLabel* sectionTitle(QWidget* parent, const QString& text, int y) {
    auto* label = new QLabel(text, parent);
    label->setFont(Fonts::system(13));
    label->setStyleSheet("color: rgb(120, 120, 120)");
    label->setGeometry(15, y, Window::kWidth - 30, kSectionTitleHeight);
    label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    label->setContentsMargins(0, 0, 0, 6);
    return label;
}

// A car row: `authLab` with the state and the model; a row that waits for its photo also
// shows `statusLab` on the right.
class AuthCell : public TableViewCell {
public:
    explicit AuthCell(const QString& identifier) : TableViewCell(identifier) {
        authLab = new ElidedLabel(this);
        authLab->setObjectName("authLab");
        authLab->setFont(Fonts::system(15));
        // Both labels let mouse events through, so a tap on the text reaches the row itself.
        authLab->setAttribute(Qt::WA_TransparentForMouseEvents);
        statusLab = new QLabel(this);
        statusLab->setObjectName("statusLab");
        statusLab->setFont(Fonts::system(13));
        statusLab->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        statusLab->setStyleSheet(QStringLiteral("color: %1").arg(kRed.name()));
        statusLab->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QLabel* authLab;
    QLabel* statusLab;

protected:
    void resizeEvent(QResizeEvent* event) override {
        TableViewCell::resizeEvent(event);
        // The two labels meet without overlapping. In a row 375 wide, authLab runs from 15 to 280
        // and statusLab from 280 to 360, leaving a margin of 15.
        authLab->setGeometry(15, 0, width() - 110, height());
        statusLab->setGeometry(width() - 95, 0, 80, height());
    }
};

SignedRequestManager::BodyBlock photoPart(const QImage& photo) {
    // The photo is encoded at once and the block keeps its own bytes, so a later change to the
    // image does not affect a pending request. With no bytes the part is left out, which is how a
    // car can be sent without a photo.
    const QByteArray png = kuvo::pngData(photo);
    return [png](MultipartFormData& formData) {
        if (!png.isEmpty())
            formData.appendPartWithFileData(png, "img", "img.png", "image/png");
    };
}

} // namespace

void PersonCarIdentify::loadView() {
    auto* root = new QWidget;
    root->resize(Window::kWidth, Window::kHeight - kIdentifyTop);
    setBackgroundColor(root, QColor(239, 239, 244));

    // The backdrop table: its one empty row is the identity row.
    backTable_ = new TableView(root);
    backTable_->setObjectName("identityTable");
    setTag(backTable_, kBackTableTag);
    backTable_->setGeometry(0, kSectionTitleHeight, Window::kWidth, kIdentityRowHeight);
    backTable_->setScrollEnabled(false);
    backTable_->setDataSource(this);
    backTable_->setTableDelegate(this);

    sectionTitle(root, QStringLiteral("身份认证"), 0);
    identifyLabel = new QLabel(root);
    identifyLabel->setTextFormat(Qt::PlainText); // it shows the server's reasons
    identifyLabel->setObjectName("identifyLabel");
    identifyLabel->setFont(Fonts::system(15));
    identifyLabel->setWordWrap(true);
    identifyLabel->setGeometry(15, kSectionTitleHeight, Window::kWidth - 145, kIdentityRowHeight);
    identifyBtn = new QPushButton(QStringLiteral("上传证件照"), root);
    identifyBtn->setObjectName("identifyBtn");
    identifyBtn->setFont(Fonts::system(14));
    identifyBtn->setFocusPolicy(Qt::NoFocus);
    identifyBtn->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;"
                                              "border-radius:4px}")
                                   .arg(kGreen.name()));
    identifyBtn->setGeometry(Window::kWidth - 120, kSectionTitleHeight + 14, 105, 36);
    QObject::connect(identifyBtn, &QPushButton::clicked, [this] { identifyAuth(); });

    carSection_ = new QWidget(root);
    carSection_->setGeometry(0, kSectionTitleHeight + kIdentityRowHeight, Window::kWidth,
                             root->height() - kSectionTitleHeight - kIdentityRowHeight);
    sectionTitle(carSection_, QStringLiteral("车辆认证"), 0);
    carAuthTableView = new TableView(carSection_);
    carAuthTableView->setObjectName("carAuthTableView");
    setTag(carAuthTableView, kCarTableTag);
    carAuthTableView->setScrollEnabled(false);
    carAuthTableView->setDataSource(this);
    carAuthTableView->setTableDelegate(this);
    addCarRow_ = new QWidget(carSection_);
    addCarRow_->setObjectName("addCarRow");
    setBackgroundColor(addCarRow_, Qt::white);
    auto* add = new QPushButton(QStringLiteral("＋ 添加座驾认证"), addCarRow_);
    add->setObjectName("addNewCar");
    add->setFont(Fonts::system(15));
    add->setFocusPolicy(Qt::NoFocus);
    add->setStyleSheet(QStringLiteral("QPushButton{background:transparent;color:%1;border:none}")
                           .arg(kGreen.name()));
    add->setGeometry(0, 0, Window::kWidth, kAddCarRowHeight);
    QObject::connect(add, &QPushButton::clicked, [this] { addNewCar(); });
    setView(root);
    // Gives the car section a valid layout before any reply: a table of no height with the add row
    // right under the title.
    setHeightsFor(0);
}

void PersonCarIdentify::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, QStringLiteral("身份与座驾认证"));
    backTable_->reloadData();
}

void PersonCarIdentify::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    // This comes first because it creates the cover that carAuthGet shows again. The two loads run
    // independently, and whichever finishes first lifts the cover.
    getIdentify();
    if (backFlag_ == 1) {
        // Back from the brand list with a model: the car goes at once, without a photo.
        backFlag_ = 0;
        // The list is not loaded here because authCar reloads it after a success. The flag is
        // cleared first so that the next appearance takes the ordinary path.
        authCar();
    } else {
        carAuthGet();
    }
}

// Sizes the table for at most three rows and offers the add row only below that number. With 2
// cars the table is two rows high and the add row follows it; with 3 or more it stays at three
// rows and the add row is hidden. Call this whenever the number of cars changes.
void PersonCarIdentify::setHeightsFor(qsizetype count) {
    carAuthTableViewH_ = int(std::min<qsizetype>(count, 3)) * kCarRowHeight;
    addCarAuthH_ = count >= 3 ? 0 : kAddCarRowHeight;
    carAuthTableView->setGeometry(0, kSectionTitleHeight, Window::kWidth, carAuthTableViewH_);
    addCarRow_->setGeometry(0, kSectionTitleHeight + carAuthTableViewH_, Window::kWidth,
                            addCarAuthH_);
    addCarRow_->setVisible(addCarAuthH_ > 0);
}

void PersonCarIdentify::hideCover() {
    if (cover_)
        cover_->hide();
}

// ---- Identity ---------------------------------------------------------------------------

void PersonCarIdentify::getIdentify() {
    // The cover is made once and belongs to the view. Its geometry is set again each time in case
    // the view has changed size, and raising it puts it above widgets added since.
    if (!cover_) {
        cover_ = new QWidget(view());
        cover_->setObjectName("cover");
        setBackgroundColor(cover_, Qt::white);
    }
    cover_->setGeometry(view()->rect());
    cover_->raise();
    cover_->show();
    kuvo::Request request;
    request.path = "identity/getList";
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.hintOnFailure = true;
    request.retry = weakly(&PersonCarIdentify::refreshView);
    // The cover goes on every outcome: a refused load or a failed one must not leave the
    // screen blank (a retry loads the identity alone, with no car load to lift it).
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        showIdentify(reply.info());
        hideCover();
    };
    request.onRefusal = [this](const kuvo::ReplyEnvelope&) { hideCover(); };
    request.onFailure = [this](const HttpError&) { hideCover(); };
    // The class name is required: the local variable "request" hides the method of the same name.
    SuperViewController::request(std::move(request));
}

void PersonCarIdentify::showIdentify(const QVariant& info) {
    // Takes the first element that is a non-empty dictionary and ignores the rest. If there is
    // none, the label and button stay as they were.
    const QVariantList list = kuvo::field::list(info).valueOr({});
    QVariantMap first;
    for (const QVariant& element : list) {
        first = kuvo::field::dictionary(element).valueOr({});
        if (!first.isEmpty())
            break;
    }
    if (first.isEmpty())
        return;
    const QString status = kuvo::field::text(first, "status").valueOr({});
    // The upload button is hidden while nothing can be sent: once approved, or while the check is
    // running. A refusal brings it back next to the reason.
    if (status == QLatin1String("approved")) {
        identifyLabel->setText(QStringLiteral("已认证"));
        identifyBtn->setVisible(false);
    } else if (status == QLatin1String("init")) {
        identifyLabel->setText(QStringLiteral("认证中"));
        identifyBtn->setVisible(false);
    } else if (status == QLatin1String("refused")) {
        failReason_ = kuvo::field::text(first, "reason").valueOr({});
        identifyLabel->setText(QStringLiteral("认证失败：%1").arg(failReason_));
        identifyBtn->setVisible(true);
    } else {
        // An unknown status is shown as the server wrote it, and a missing one leaves the label
        // empty. Either way the user can upload.
        identifyLabel->setText(status);
        identifyBtn->setVisible(true);
    }
}

void PersonCarIdentify::identifyAuth() {
    // The photo picked now is the identity's: nothing pending for a car may take it.
    carPhotoFlag_ = rowResubmitFlag_ = alertResubmitFlag_ = false;
    // The result arrives later in imagePickerDidFinishPicking, which finds carPhotoFlag_ false and
    // passes the photo to authIdentify.
    choosePic();
}

// Sends identifyImg_, so that must be set before the call. On success the identity is loaded
// again, so the label shows the server's state and not an assumed one.
void PersonCarIdentify::authIdentify() {
    kuvo::Request request;
    request.path = "identity/authenticate";
    request.body = photoPart(identifyImg_);
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.hintOnFailure = true;
    request.retry = weakly(&PersonCarIdentify::refreshView);
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) { getIdentify(); };
    SuperViewController::request(std::move(request));
}

// The retry for the identity and car loads and for both uploads. It only reloads the identity; a
// failed upload is not sent again.
void PersonCarIdentify::refreshView() {
    showView();
    getIdentify();
}

// ---- Cars -------------------------------------------------------------------------------

void PersonCarIdentify::carAuthGet() {
    // There is no cover until getIdentify has run once.
    if (cover_) {
        cover_->raise();
        cover_->show();
    }
    kuvo::Request request;
    request.path = "car/getList";
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.hintOnFailure = true;
    request.retry = weakly(&PersonCarIdentify::refreshView);
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        hideCover();
        showCars(reply.info());
    };
    request.onRefusal = [this](const kuvo::ReplyEnvelope&) { hideCover(); };
    request.onFailure = [this](const HttpError&) { hideCover(); };
    SuperViewController::request(std::move(request));
}

void PersonCarIdentify::showCars(const QVariant& info) {
    // The list is rebuilt from each reply, so a reply without a usable list empties the table.
    carModelArr_.clear();
    for (const QVariant& element : kuvo::field::list(info).valueOr({})) {
        const QVariantMap car = kuvo::field::dictionary(element).valueOr({});
        if (car.isEmpty())
            continue; // not a car
        AuthModel model;
        // A status other than the three below leaves the model with its initial state.
        const QString status = kuvo::field::text(car, "status").valueOr({});
        if (status == QLatin1String("approved")) {
            model.status = AuthModel::Approved;
        } else if (status == QLatin1String("init")) {
            // "init" covers two cases. With a photo the car is under review; with an empty or
            // missing "img" it still waits for one, and a tap on its row opens the photo picker.
            const bool hasPhoto = !kuvo::field::text(car, "img").valueOr({}).isEmpty();
            model.status = hasPhoto ? AuthModel::UnderReview : AuthModel::NotVerified;
        } else if (status == QLatin1String("refused")) {
            model.status = AuthModel::Refused;
            model.failReason = car.value("reason");
        }
        model.carBrand = car.value("car_brand_name");
        model.ID = car.value("id");
        model.carBrandId = car.value("car_brand_id");
        carModelArr_ << model;
    }
    // The height follows the number of entries kept, not the number received, since elements that
    // are not cars were skipped.
    setHeightsFor(carModelArr_.size());
    carAuthTableView->reloadData();
}

void PersonCarIdentify::addNewCar() {
    // A new car: no entry is resubmitted, whatever a row or an alert left pending before.
    rowResubmitFlag_ = alertResubmitFlag_ = false;
    // Until authCar clears this, a picked photo is taken as the car's and not the identity's.
    carPhotoFlag_ = true;
    auto brands = std::make_shared<CarBrandViewController>();
    brands->flag = 1;
    if (NavigationController* navigation = navigationController())
        navigation->push(brands, true);
}

// Submits the model in carBrandId_, which must be set beforehand. A resubmission also carries the
// id in reId_: for entry 7 with brand 3 it sends car_brand_id 3 and id 7, while a new car sends
// only car_brand_id 3.
void PersonCarIdentify::authCar(const std::optional<QImage>& photo) {
    QVariantMap parameters{{"car_brand_id", carBrandId_}};
    if (alertResubmitFlag_ || rowResubmitFlag_)
        parameters.insert("id", reId_);
    // Cleared only after the id was decided above, and before the request goes out, so that the
    // next photo or car starts with nothing pending.
    carPhotoFlag_ = rowResubmitFlag_ = alertResubmitFlag_ = false;
    kuvo::Request request;
    request.path = "car/authenticate";
    request.parameters = parameters;
    request.body = photoPart(photo.value_or(QImage()));
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.hintOnFailure = true;
    request.retry = weakly(&PersonCarIdentify::refreshView);
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) { carAuthGet(); };
    SuperViewController::request(std::move(request));
}

void PersonCarIdentify::imagePickerDidFinishPicking(ImagePickerController* picker,
                                                    const QVariantMap& info) {
    // Holds the controller until the method ends, in case dismissing the picker releases it.
    auto self = shared_from_this();
    picker->dismiss(true);
    // A missing media type becomes an empty string and is turned away here too. The picker is
    // already dismissed by then, so it closes in either case.
    if (!info.value(ImagePickerInfo::mediaType).toString().endsWith("image"))
        return; // not a photo: nothing is sent
    const QImage photo = info.value(ImagePickerInfo::editedImage).value<QImage>();
    // The flag was set when the choice began: didSelectRow sets it for a car row and identifyAuth
    // clears it for the identity.
    if (carPhotoFlag_) {
        carPhotoFlag_ = false;
        authCar(photo);
    } else {
        identifyImg_ = photo;
        authIdentify();
    }
}

// ---- The tables -------------------------------------------------------------------------

int PersonCarIdentify::numberOfRows(TableView* table, int) {
    // Any table other than the car table is treated as the backdrop with its single row.
    return table == carAuthTableView ? int(carModelArr_.size()) : 1;
}

int PersonCarIdentify::heightForRow(TableView* table, IndexPath) {
    return table == carAuthTableView ? kCarRowHeight : kIdentityRowHeight;
}

TableViewCell* PersonCarIdentify::cellForRow(TableView* table, IndexPath indexPath) {
    if (table != carAuthTableView) {
        TableViewCell* cell = table->dequeueReusableCell("blank");
        return cell ? cell : new TableViewCell("blank");
    }
    // value() gives a default model for a row out of range, where operator[] would require a valid
    // index.
    const AuthModel& car = carModelArr_.value(indexPath.row);
    const QString name = car.carBrand.toString();
    QString identifier = QStringLiteral("authSuccess");
    QString text = name;
    QString status;
    QColor colour(34, 34, 34);
    switch (car.status) {
    case AuthModel::UnderReview:
        identifier = "authing";
        text = QStringLiteral("[审核中]%1").arg(name);
        colour = QColor(240, 150, 30);
        break;
    case AuthModel::Refused:
        identifier = "authFail";
        text = QStringLiteral("[审核失败]%1").arg(name);
        colour = kRed;
        break;
    case AuthModel::NotVerified:
        // Refused and unverified rows share this identifier, so a reused cell may come from the
        // other state. That is why text, colour, status and visibility are all set again below.
        identifier = "authFail";
        text = QStringLiteral("[上传图片]%1").arg(name);
        status = QStringLiteral("未认证");
        colour = kGreen;
        break;
    default: // approved, or a state this screen does not know: the model name alone
        break;
    }
    // The cast relies on every cell with one of these identifiers being created here as an
    // AuthCell. The plain cells use "blank" and belong to the other table.
    auto* cell = static_cast<AuthCell*>(table->dequeueReusableCell(identifier));
    if (!cell)
        cell = new AuthCell(identifier);
    cell->authLab->setText(text);
    cell->authLab->setStyleSheet(QStringLiteral("color: %1").arg(colour.name()));
    cell->statusLab->setText(status);
    cell->statusLab->setVisible(!status.isEmpty());
    return cell;
}

void PersonCarIdentify::didSelectRow(TableView* table, IndexPath indexPath) {
    table->deselectRow(indexPath);
    if (table != carAuthTableView || indexPath.row >= carModelArr_.size())
        return;
    // A copy, so the entry stays intact if carModelArr_ is refilled while the tap is handled.
    const AuthModel car = carModelArr_[indexPath.row];
    // Stored for every state, but only unverified and refused cars go on to an action below.
    carBrandId_ = car.carBrandId.toString();
    if (car.status == AuthModel::NotVerified) {
        reId_ = car.ID.toString();
        // Both flags must be set before the picker opens: one sends the photo to authCar, the
        // other makes authCar add reId_.
        rowResubmitFlag_ = true;
        carPhotoFlag_ = true;
        choosePic();
    } else if (car.status == AuthModel::Refused) {
        reId_ = car.ID.toString();
        failReason_ = car.failReason.toString();
        // The alert is built once and then reused, so its title and message are set before each
        // showing. The second button, index 1, starts the resubmission in
        // alertViewClickedButtonAtIndex.
        if (!failAlert_)
            failAlert_ = std::make_unique<AlertView>(QString(), QString(), this, QString(),
                                                     QStringList{"确定", "重新认证"});
        failAlert_->title = QStringLiteral("失败原因");
        failAlert_->message = failReason_;
        failAlert_->show();
    }
}

void PersonCarIdentify::alertViewClickedButtonAtIndex(AlertView* alert, int index) {
    // Alerts other than the failure alert are left to the base class.
    if (alert != failAlert_.get()) {
        BaseViewController::alertViewClickedButtonAtIndex(alert, index);
        return;
    }
    if (index == 1) {
        // The order matters: addNewCar clears alertResubmitFlag_, so setting it earlier would lose
        // it and the car would be sent as a new one without its id. reId_ still holds the id from
        // the row that was tapped.
        addNewCar();
        alertResubmitFlag_ = true; // the model chosen there goes with this entry's id
    }
}

bool PersonCarIdentify::canEditRow(TableView* table, IndexPath) {
    return table == carAuthTableView;
}

void PersonCarIdentify::commitEditingStyle(TableView* table, TableViewCellEditingStyle style,
                                           IndexPath indexPath) {
    if (table != carAuthTableView || style != TableViewCellEditingStyle::Delete ||
        indexPath.row >= carModelArr_.size())
        return;
    // The id is copied now because the row index may point to another car, or to none, by the time
    // the reply comes.
    const QVariant id = carModelArr_[indexPath.row].ID;
    kuvo::Request request;
    request.path = "car/delete";
    request.parameters = {{"id", id}};
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.refusal = kuvo::Notice::Nothing;
    // The row of that entry goes, wherever a reload in between has put it.
    request.onSuccess = [this, id](const kuvo::ReplyEnvelope&) {
        for (qsizetype i = 0; i < carModelArr_.size(); ++i) {
            if (carModelArr_[i].ID == id) {
                // Removing an element shifts the ones after it, so the loop ends here. If a reload
                // has already dropped the entry, nothing matches and only the layout is refreshed.
                carModelArr_.removeAt(i);
                break;
            }
        }
        // Going from three cars to two shrinks the table by a row and brings the add row back.
        setHeightsFor(carModelArr_.size());
        carAuthTableView->reloadData();
    };
    SuperViewController::request(std::move(request));
}
