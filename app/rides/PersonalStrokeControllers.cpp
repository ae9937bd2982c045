/*
 * Shows the current user's own routes of one role, page by page, and acts on a row by opening its
 * detail, opening a chat or deleting it. The base class holds the flow and asks its subclasses for
 * what differs: the is_current value, the status text, which rows may be deleted and which open
 * the detail. Loads go through obtainRouteIsMore into modelArr, which the table callbacks read by
 * row. A deletion leaves the array alone until the server agrees.
 */
#include "PersonalStrokeControllers.h"

#include "ChatViewController.h"
#include "FormStyle.h"
#include "HomeRows.h"
#include "KuvoGlobal.h"
#include "ListPaging.h"
#include "Localization.h"
#include "NavigationController.h"
#include "RouteDetail.h"
#include "Timing.h"
#include "Window.h"

#include <QDateTime>

using namespace platform;

namespace {

constexpr int kStrokeRoleBarHeight = 54;

} // namespace

QString PersonalStrokeController::statusTag(const QString& status) {
    static const QHash<QString, QString> tags{
        {"init", "【待应答】"},  {"answered", "【有应答】"}, {"bespeak", "【已预订】"},
        {"geton", "【搭乘中】"}, {"driving", "【行驶中】"},  {"to_evaluate", "【待评价】"}};
    return tags.value(status);
}

void PersonalStrokeController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    passengerBtn = kuvo::form::choiceButton(root, "passengerBtn", "乘客", QRect(60, 10, 135, 34));
    passengerBtn->setProperty("tag", kPassengerTag);
    ownerBtn = kuvo::form::choiceButton(root, "ownerBtn", "车主", QRect(195, 10, 135, 34));
    ownerBtn->setProperty("tag", kOwnerTag);
    for (Button* button : {passengerBtn, ownerBtn})
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [this, button] { selectIdentity(button); });
    tableView = new TableView(root);
    tableView->setObjectName("tableView");
    tableView->setGeometry(0, kStrokeRoleBarHeight, root->width(),
                           root->height() - kStrokeRoleBarHeight);
    tableView->setDataSource(this);
    tableView->setTableDelegate(this);
    setView(root);
}

void PersonalStrokeController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    // cellIdentifier is pure virtual in this class, so it is called here, on the complete object,
    // and not in a constructor.
    prototypeCell = std::make_unique<CommonStrokeCell>(cellIdentifier());
    // Has to come before the first load below, whose page is laid through paged_.
    paged_.setTable(tableView, this);
    type = QStringLiteral("passenger");
    passengerBtn->setSelected(true);
    ownerBtn->setSelected(false);
    obtainRouteIsMore(false, type);
    auto* header = new RefreshTableHeaderView;
    header->setDelegate(this);
    tableView->setRefreshHeader(header);
    header->refreshLastUpdatedDate();
}

void PersonalStrokeController::obtainRouteIsMore(bool isMore, const QString& role) {
    // No user id: the server takes the user of the login token.
    request(paged_.pageRequest(
        *this, "route/getListByUserId", {{"type", role}, {"is_current", isCurrent()}}, isMore,
        tableView, weakly(&PersonalStrokeController::refreshView),
        [this](const QVariantList& elements, bool more) {
            paged_.lay(modelArr, elements, more, kuvo::paging::Footer::FollowsPage);
            return !elements.isEmpty();
        }));
}

void PersonalStrokeController::refreshView() {
    hiddenNotiView();
    obtainRouteIsMore(false, type);
}

void PersonalStrokeController::refreshViewDidTrigger(RefreshView* view) {
    obtainRouteIsMore(view->kind() == RefreshView::Kind::Footer, type);
}

void PersonalStrokeController::selectIdentity(Button* sender) {
    const bool passenger = sender->property("tag").toInt() == kPassengerTag;
    passengerBtn->setSelected(passenger);
    ownerBtn->setSelected(!passenger);
    // type is stored before the load so that a later pull, load-more or retry asks for the same
    // role.
    type = passenger ? QStringLiteral("passenger") : QStringLiteral("owner");
    obtainRouteIsMore(false, type);
}

TableViewCell* PersonalStrokeController::cellForRow(TableView* table, IndexPath indexPath) {
    auto* cell = static_cast<CommonStrokeCell*>(table->dequeueReusableCell(cellIdentifier()));
    if (!cell)
        cell = new CommonStrokeCell(cellIdentifier());
    const KuvoCurrentRoute& route = modelArr.at(indexPath.row);
    cell->setShowsSelectButton(false);
    cell->startLocation->setText(route.from_addr.toString());
    cell->endLocation->setText(route.to_addr.toString());
    cell->titleLab->setText(
        QStringLiteral("%1 %2").arg(kuvo::home::dayText(route.start_time, Clock::now()),
                                    kuvo::home::timeText(route.start_time)));
    // Written even when empty, since a reused cell would otherwise keep the state of its former
    // row.
    cell->stateLab->setText(showsStatus() ? statusTag(route.status.toString()) : QString());
    return cell;
}

void PersonalStrokeController::didSelectRow(TableView* table, IndexPath indexPath) {
    table->deselectRow(indexPath);
    if (indexPath.row < 0 || indexPath.row >= modelArr.size())
        return;
    const KuvoCurrentRoute route = modelArr.at(indexPath.row);
    if (opensDetail(route))
        openDetail(route);
    else
        openChat(route);
}

void PersonalStrokeController::openDetail(const KuvoCurrentRoute& route) {
    auto screen = KuvoGlobal::obtainVcFromStoryBoard("Personal", "routeDetail");
    if (!screen || !navigationController())
        return;
    selectModel = route;
    // The model is handed over before the push, so the screen has its route by the time it is
    // shown.
    if (auto* detail = dynamic_cast<RouteDetail*>(screen.get()))
        detail->setModel(selectModel);
    navigationController()->push(screen, true);
}

void PersonalStrokeController::openChat(const KuvoCurrentRoute& route) {
    if (!navigationController())
        return;
    const QString publisher = route.publisher_id.toString();
    const QString me = KuvoUserModles::sharedUseInfo().user_id.toString();
    // The chat goes to the other party. If the user is 7 and so is the publisher, the partner is
    // the one who booked, say 9; if the user is 9, the partner is publisher 7. An empty own id
    // leads to the publisher, so two empty ids do not count as a match.
    const QString partner =
        (!me.isEmpty() && me == publisher) ? route.bespeak_user_id.toString() : publisher;
    const QString name = route.nick_name.toString();
    // The conversation's one chat screen, wherever it was opened before.
    ChatViewController::showChat(ChatViewController::chatWithUser(partner, name),
                                 navigationController(), true);
}

void PersonalStrokeController::commitEditingStyle(TableView*, TableViewCellEditingStyle style,
                                                  IndexPath indexPath) {
    if (style == TableViewCellEditingStyle::Delete)
        deleteRoute(indexPath.row);
}

bool PersonalStrokeController::canEditRow(int row) const {
    // The range test stands first because at() asserts on a bad row; mayDelete then applies the
    // subclass's rule.
    return row >= 0 && row < modelArr.size() && mayDelete(modelArr.at(row));
}

void PersonalStrokeController::deleteRoute(int row) {
    // Checked here too because deleteRoute is public and can be called without going through the
    // swipe.
    if (!canEditRow(row))
        return;
    const QVariant id = modelArr.at(row).ID;
    kuvo::Request request;
    request.path = "route/delete";
    request.parameters = {{"route_id", id}};
    request.onExpiry = kuvo::Expiry::AsRefusal;
    // A refused or failed deletion passes without a notice, and the row stays, since removeRoute
    // runs on success alone.
    request.refusal = kuvo::Notice::Nothing;
    request.failure = kuvo::Notice::Nothing;
    request.onSuccess = [this, id](const kuvo::ReplyEnvelope&) { removeRoute(id); };
    // Qualified because the local request hides the method of that name.
    SuperViewController::request(std::move(request));
}

// The row is found again by its record's id: a reload may have moved or dropped it since the
// swipe.
void PersonalStrokeController::removeRoute(const QVariant& id) {
    for (qsizetype i = 0; i < modelArr.size(); ++i) {
        if (modelArr.at(i).ID == id) {
            modelArr.removeAt(i);
            tableView->reloadData();
            break;
        }
    }
    // Tested outside the loop, so the hint also comes up when a reload had already emptied the
    // list.
    if (modelArr.isEmpty())
        showNotiView(tableView, false, nullptr);
}

// A current route can be deleted while its status is init and no longer once it has moved on, for
// instance to answered.
bool PersonalCurrentStrokeController::mayDelete(const KuvoCurrentRoute& route) const {
    return route.status.toString() == QLatin1String("init");
}

// A status outside these two, such as bespeak or geton, takes the row tap to the chat instead.
bool PersonalCurrentStrokeController::opensDetail(const KuvoCurrentRoute& route) const {
    const QString status = route.status.toString();
    return status == QLatin1String("init") || status == QLatin1String("answered");
}

void PersonalCurrentStrokeController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "当前行程");
}

// This list answers true in opensDetail whatever the route, so its row taps do not reach openChat.
void PersonalOldStrokeController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "历史行程");
}
