/*
 * Lists the routes of one role, lets rows be ticked, and sends the ticked ids to be published or
 * booked. viewDidLoad settles isSelf_ from user_, and that choice then decides the endpoint, the
 * row array, the titles and the button's request, so setUser has to come before the view loads.
 * Appearing, switching role, pulling and retrying meet in obtainRouteIsMore, whose pages paged_
 * lays into commonRoutes or userRoutes for cellForRow to read. Ticks live in idArr_ as route ids,
 * shared by the cells, selectAll, the button title and releaseCommenRoute.
 */
#include "PersonalCommonStrokeController.h"

#include "ChatViewController.h"
#include "EditCommenStrokeController.h"
#include "FormStyle.h"
#include "HomeRows.h"
#include "KuvoGlobal.h"
#include "ListPaging.h"
#include "Localization.h"
#include "NavigationController.h"
#include "Storyboard.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

#include <QDateTime>

using namespace platform;

namespace {

constexpr int kCommonRoleBarHeight = 54;
constexpr int kButtonViewHeight = 64;

Button* roleButton(QWidget* parent, const char* name, const QString& title, int tag,
                   const QRect& frame) {
    Button* button = kuvo::form::choiceButton(parent, name, title, frame);
    button->setProperty("tag", tag);
    return button;
}

// The row's title for a published route: the day word and "HH:mm" of its start, both empty
// when the start is not a full "yyyy-MM-dd HH:mm" text.
QString routeTitle(const QVariant& startTime) {
    // The clock is read whenever a cell is filled, so the day word follows the present and not the
    // time the page arrived.
    return QStringLiteral("%1 %2").arg(kuvo::home::dayText(startTime, Clock::now()),
                                       kuvo::home::timeText(startTime));
}

} // namespace

PersonalCommonStrokeController::PersonalCommonStrokeController() = default;
PersonalCommonStrokeController::~PersonalCommonStrokeController() = default;

void PersonalCommonStrokeController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    passengerBtn = roleButton(root, "passengerBtn", "乘客", kPassengerTag, QRect(60, 10, 135, 34));
    ownerBtn = roleButton(root, "ownerBtn", "车主", kOwnerTag, QRect(195, 10, 135, 34));
    for (Button* button : {passengerBtn, ownerBtn})
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [this, button] { selectIdentity(button); });
    tableView = new TableView(root);
    tableView->setObjectName("tableView");
    tableView->setGeometry(0, kCommonRoleBarHeight, root->width(),
                           root->height() - kCommonRoleBarHeight - kButtonViewHeight);
    tableView->setDataSource(this);
    tableView->setTableDelegate(this);

    buttonView = new QWidget(root);
    buttonView->setObjectName("buttonView");
    buttonView->setGeometry(0, root->height() - kButtonViewHeight, root->width(),
                            kButtonViewHeight);
    // A child QWidget does not paint its palette background by itself; without this the white set
    // below would not show.
    buttonView->setAutoFillBackground(true);
    QPalette palette = buttonView->palette();
    palette.setColor(QPalette::Window, Qt::white);
    buttonView->setPalette(palette);
    selectAllBtn = kuvo::form::linkButton(buttonView, "selectAllBtn", "全选",
                                          QRect(kuvo::form::kMargin, 12, 90, 40));
    // Tag 0 means the next tap ticks the loaded rows, 1 means it clears them; selectAll flips the
    // tag together with the title.
    selectAllBtn->setProperty("tag", 0);
    QObject::connect(selectAllBtn, &QAbstractButton::clicked, selectAllBtn,
                     [this] { selectAll(selectAllBtn); });
    kuvoBtn =
        kuvo::form::primaryButton(buttonView, "kuvoBtn", QString(),
                                  QRect(130, 10, root->width() - 130 - kuvo::form::kMargin, 44));
    QObject::connect(kuvoBtn, &QAbstractButton::clicked, kuvoBtn, [this] { releaseCommenRoute(); });
    setView(root);
}

// user_ is read without a check: isSelf_ turns false only when viewDidLoad found a user, and
// nothing in this class takes that user away. A gender other than male or female keeps the general
// title.
void PersonalCommonStrokeController::setNavigationBarView() {
    QString title = QStringLiteral("常用行程");
    if (!isSelf_) {
        const QString gender = user_->gender.toString();
        if (gender == QLatin1String("male"))
            title = QStringLiteral("他的行程");
        else if (gender == QLatin1String("female"))
            title = QStringLiteral("她的行程");
    }
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, title);
    // Another user's list stops here without an add button; a picker opened without a user counts
    // as the own list and gets one.
    if (!isSelf_)
        return;
    Button* add = kuvo::form::barButton("addRouteBtn", QStringLiteral("新建"));
    QObject::connect(add, &QAbstractButton::clicked, add, [this] { addCommenRoute(); });
    navigationItem().setRightItem(add);
}

void PersonalCommonStrokeController::viewDidLoad() {
    // Worked out once and ahead of the base call, so that code run from there already sees the
    // right mode.
    isSelf_ = !user_.has_value();
    if (isSelf_) {
        btnTitle_ = QStringLiteral("立即发布");
    } else {
        const QString gender = user_->gender.toString();
        btnTitle_ = gender == QLatin1String("male")     ? QStringLiteral("搭上他")
                    : gender == QLatin1String("female") ? QStringLiteral("搭上她")
                                                        : QString();
    }
    BaseViewController::viewDidLoad();
    kuvoBtn->setTitle(btnTitle_);
    prototypeCell = std::make_unique<CommonStrokeCell>(QStringLiteral("commonStrokeCell"));
    if (type_.isEmpty())
        type_ = QStringLiteral("passenger");
    idArr_.clear();
    highlightRole();
    auto* header = new RefreshTableHeaderView;
    header->setDelegate(this);
    tableView->setRefreshHeader(header);
    header->refreshLastUpdatedDate();
    paged_.setTable(tableView, this);
}

void PersonalCommonStrokeController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    // With flag 1 or 2 the role may have been set from outside since the last showing, so the
    // buttons are brought in line with type_ again.
    if (flag_ == 1 || flag_ == 2)
        highlightRole();
    if (flag_ == 2)
        buttonView->hide(); // fully transparent: neither seen nor tapped
    // Loading on each appearance makes a route saved in the editor show up on return. idArr_ is
    // left alone, so ticks are kept.
    obtainRouteIsMore(false, type_);
}

void PersonalCommonStrokeController::highlightRole() {
    const bool owner = type_ == QLatin1String("owner");
    if (!owner && type_ != QLatin1String("passenger"))
        return;
    ownerBtn->setSelected(owner);
    passengerBtn->setSelected(!owner);
}

QWidget* PersonalCommonStrokeController::hintPlace() const {
    return isSelf_ ? const_cast<PersonalCommonStrokeController*>(this)->view()
                   : static_cast<QWidget*>(tableView);
}

// ---- The list ------------------------------------------------------------------------------

int PersonalCommonStrokeController::rowCount() const {
    // isSelf_ picks the array here, in idAt, in the load and in cellForRow. These have to agree,
    // or a row would be paired with an id from the other list.
    return int(isSelf_ ? commonRoutes.size() : userRoutes.size());
}

QString PersonalCommonStrokeController::idAt(int row) const {
    // value() gives a default record for a row out of range, where at() would assert.
    return isSelf_ ? commonRoutes.value(row).ID.toString() : userRoutes.value(row).ID.toString();
}

void PersonalCommonStrokeController::obtainRouteIsMore(bool isMore, const QString& type) {
    QString path;
    QVariantMap parameters;
    if (isSelf_) {
        path = "common_route/getList";
        parameters = {{"type", type}};
    } else {
        path = "route/getListByUserId";
        parameters = {{"user_id", user_->user_id}, {"type", type}, {"is_current", 2}};
    }
    // The callback lays the page into the array that fits the mode and reports back whether the
    // page brought rows.
    request(paged_.pageRequest(*this, path, parameters, isMore, hintPlace(),
                               weakly(&PersonalCommonStrokeController::refreshView),
                               [this](const QVariantList& elements, bool more) {
                                   const auto footer = kuvo::paging::Footer::FollowsPage;
                                   if (isSelf_)
                                       paged_.lay(commonRoutes, elements, more, footer);
                                   else
                                       paged_.lay(userRoutes, elements, more, footer);
                                   return !elements.isEmpty();
                               }));
}

void PersonalCommonStrokeController::refreshView() {
    hiddenNotiView();
    obtainRouteIsMore(false, type_);
}

void PersonalCommonStrokeController::refreshViewDidTrigger(RefreshView* view) {
    obtainRouteIsMore(view->kind() == RefreshView::Kind::Footer, type_);
}

TableViewCell* PersonalCommonStrokeController::cellForRow(TableView* table, IndexPath indexPath) {
    auto* cell = static_cast<CommonStrokeCell*>(table->dequeueReusableCell("commonStrokeCell"));
    if (!cell) {
        cell = new CommonStrokeCell(QStringLiteral("commonStrokeCell"));
        // Connected once, when the cell is made: connecting a reused cell again would run select
        // twice per tap, ticking and unticking. The handler is given the button and not a row,
        // because reuse moves the cell to other rows.
        QObject::connect(cell->selectBtn, &QAbstractButton::clicked, cell->selectBtn,
                         [this, button = cell->selectBtn] { select(button); });
    }
    const int row = indexPath.row;
    if (isSelf_) {
        const CommenRouteModel& route = commonRoutes.at(row);
        cell->titleLab->setText(route.name.toString());
        cell->startLocation->setText(route.from_addr.toString());
        cell->endLocation->setText(route.to_addr.toString());
    } else {
        const KuvoCurrentRoute& route = userRoutes.at(row);
        cell->titleLab->setText(routeTitle(route.start_time));
        cell->startLocation->setText(route.from_addr.toString());
        cell->endLocation->setText(route.to_addr.toString());
        cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
    }
    cell->stateLab->clear();
    cell->setShowsSelectButton(flag_ != 2);
    // Row 3 carries tag 2703, and select gets 3 back by subtracting 2700. It is written on each
    // fill because a reused cell still has its former row's tag.
    cell->selectBtn->setProperty("tag", kSelectTagBase + row);
    // The tick comes from the id and not from the cell, so it follows the route through reuse,
    // reloads and changes of order.
    cell->selectBtn->setSelected(idArr_.contains(idAt(row)));
    return cell;
}

// ---- Selecting -------------------------------------------------------------------------------

void PersonalCommonStrokeController::select(Button* sender) {
    const int row = sender->property("tag").toInt() - kSelectTagBase;
    // A tag can be older than the present rows, for instance after a reload brought fewer; such a
    // tap changes nothing.
    if (row < 0 || row >= rowCount())
        return;
    const QString id = idAt(row);
    sender->setSelected(!sender->isSelected());
    if (sender->isSelected())
        idArr_.append(id);
    else
        idArr_.removeAll(id);
    showSelectionCount();
}

void PersonalCommonStrokeController::selectAll(Button* sender) {
    // Cleared in both directions, so that rows already ticked by hand do not get their ids added
    // twice.
    idArr_.clear();
    if (sender->property("tag").toInt() != 0) {
        sender->setProperty("tag", 0);
        sender->setTitle(QStringLiteral("全选"));
    } else {
        sender->setProperty("tag", 1);
        sender->setTitle(QStringLiteral("取消全选"));
        // This covers the rows loaded so far; routes from pages fetched later come in unticked.
        for (int row = 0; row < rowCount(); ++row)
            idArr_.append(idAt(row));
    }
    tableView->reloadData();
    showSelectionCount();
}

void PersonalCommonStrokeController::selectIdentity(Button* sender) {
    // The ids belong to the role being left and must not be sent once its rows are replaced.
    idArr_.clear();
    const bool passenger = sender->property("tag").toInt() == kPassengerTag;
    passengerBtn->setSelected(passenger);
    ownerBtn->setSelected(!passenger);
    type_ = passenger ? QStringLiteral("passenger") : QStringLiteral("owner");
    showSelectionCount();
    obtainRouteIsMore(false, type_);
}

void PersonalCommonStrokeController::showSelectionCount() {
    // With 搭上他 as the base title and two ids the button reads 搭上他(2); with none it goes back to
    // 搭上他.
    kuvoBtn->setTitle(
        idArr_.isEmpty() ? btnTitle_ : QStringLiteral("%1(%2)").arg(btnTitle_).arg(idArr_.size()));
}

// ---- Row taps ----------------------------------------------------------------------------

void PersonalCommonStrokeController::didSelectRow(TableView* table, IndexPath indexPath) {
    table->deselectRow(indexPath);
    const int row = indexPath.row;
    if (row < 0 || row >= rowCount())
        return;
    // Set before the branches below, because both the picker's delegate call and prepareForSegue
    // read selectedModel.
    if (isSelf_)
        selectedModel = commonRoutes.at(row);
    if (flag_ == 2) {
        auto self = shared_from_this(); // the pop below lets this screen go
        if (delegate_)
            delegate_->selectRoute(selectedModel);
        if (NavigationController* navigation = navigationController())
            navigation->pop(true);
        return;
    }
    if (isSelf_) {
        performSegue("editRoute");
        return;
    }
    // A tap on the row acts as a tap on its select button; if the table has no cell for it,
    // nothing changes.
    if (auto* cell = static_cast<CommonStrokeCell*>(table->cellForRow(indexPath)))
        select(cell->selectBtn);
}

void PersonalCommonStrokeController::prepareForSegue(Segue& segue) {
    if (segue.identifier != QLatin1String("editRoute"))
        return;
    if (auto* editor = dynamic_cast<EditCommenStrokeController*>(segue.destination.get()))
        editor->setModel(selectedModel);
}

// Pushes the editor without calling setModel, unlike the row tap, which hands it the chosen route
// in prepareForSegue.
void PersonalCommonStrokeController::addCommenRoute() {
    auto editor = Storyboard::instantiate("Personal", "editRoute");
    if (editor && navigationController())
        navigationController()->push(editor, true);
}

// ---- Publishing and booking ------------------------------------------------------------------

void PersonalCommonStrokeController::releaseCommenRoute() {
    if (idArr_.isEmpty()) {
        toastMake(this, QStringLiteral("请选择行程"));
        return;
    }
    QVariantList ids;
    for (const QString& id : idArr_)
        ids.append(id);
    kuvo::Request request;
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    if (isSelf_) {
        request.path = "common_route/publish";
        request.parameters = {{"id", ids}};
        request.hintOnFailure = true;
        // The retry runs releaseCommenRoute again, which reads idArr_ afresh: it sends the ticks
        // of that moment, not those of the failed attempt.
        request.retry = weakly(&PersonalCommonStrokeController::refreshReleaseView);
        request.onSuccess = [this](const kuvo::ReplyEnvelope&) {
            toastMake(this, QStringLiteral("您的行程发布成功"));
        };
    } else {
        request.path = "route/answer";
        request.parameters = {{"route_id", ids}};
        request.onSuccess = [this](const kuvo::ReplyEnvelope&) { booked(); };
    }
    // The local variable request hides the inherited method of the same name, so the call has to
    // be qualified.
    SuperViewController::request(std::move(request));
}

void PersonalCommonStrokeController::refreshReleaseView() {
    hiddenNotiView();
    releaseCommenRoute();
}

void PersonalCommonStrokeController::booked() {
    toastMake(this, QStringLiteral("已成功搭上"));
    // Nothing in this class enables the button again, so after one successful booking this screen
    // sends no second one by tap.
    kuvoBtn->setEnabled(false);
    kuvoBtn->setTitleColor(QColor::fromRgbF(151 / 255.0, 151 / 255.0, 151 / 255.0, 1));
    // The marker names the viewed user's record, as the booking chat expects it.
    chatVc = ChatViewController::sendMessageWithTargetId(
        user_->user_id.toString(), user_->nick_name.toString(),
        QStringLiteral("[系统自动]我希望搭乘您的行程"), user_->ID.toString(), asSendDelegate());
}
