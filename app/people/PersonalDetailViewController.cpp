#include "PersonalDetailViewController.h"

#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "KuvoHomeViewController.h"
#include "NavigationController.h"
#include "PersonalCommonStrokeController.h"
#include "Window.h"

using namespace platform;

void PersonalDetailViewController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    const int w = Window::kWidth - 2 * kuvo::form::kMargin;
    kuvo::form::label(root, "nameLabel", route.nick_name.toString(),
                      QRect(kuvo::form::kMargin, 30, w, 28), 20, kuvo::form::kInk, Qt::AlignLeft);
    kuvo::form::label(root, "startingLabel",
                      QStringLiteral("起点：%1").arg(route.from_addr.toString()),
                      QRect(kuvo::form::kMargin, 74, w, 22), 15, kuvo::form::kInk, Qt::AlignLeft);
    kuvo::form::label(root, "destinationLabel",
                      QStringLiteral("终点：%1").arg(route.to_addr.toString()),
                      QRect(kuvo::form::kMargin, 100, w, 22), 15, kuvo::form::kInk, Qt::AlignLeft);
    kuvo::form::label(root, "timeLabel",
                      QStringLiteral("出发：%1").arg(route.start_time.toString()),
                      QRect(kuvo::form::kMargin, 126, w, 22), 15, kuvo::form::kGrey, Qt::AlignLeft);
    Button* book =
        kuvo::form::primaryButton(root, "bookBtn", "预约", QRect(kuvo::form::kMargin, 180, w, 44));
    QObject::connect(book, &QAbstractButton::clicked, book, [this] { bookRoute(); });
    const QString gender = route.gender.toString();
    const QString who = gender == QLatin1String("male")     ? QStringLiteral("他")
                        : gender == QLatin1String("female") ? QStringLiteral("她")
                                                            : QStringLiteral("TA");
    Button* routes =
        kuvo::form::linkButton(root, "routeBtn", QStringLiteral("%1的所有行程").arg(who),
                               QRect(kuvo::form::kMargin, 236, w, 40));
    QObject::connect(routes, &QAbstractButton::clicked, routes, [this] { showAllRoute(); });
    setView(root);
}

void PersonalDetailViewController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "个人主页");
}

void PersonalDetailViewController::showAllRoute() {
    auto screen = std::dynamic_pointer_cast<PersonalCommonStrokeController>(
        KuvoGlobal::obtainVcFromStoryBoard("Personal", "commenRoute"));
    if (!screen || !navigationController())
        return;
    KuvoUserModles user;
    user.user_id = route.publisher_id;
    user.ID = route.publisher_id;
    user.nick_name = route.nick_name;
    user.gender = route.gender;
    screen->setUser(user);
    navigationController()->push(screen, true);
}

void PersonalDetailViewController::bookRoute() {
    kuvo::Request request;
    request.path = "route/answer";
    request.parameters = {{"route_id", QVariantList{route.ID}}};
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = "正在提交...";
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) {
        toastMake(this, "预约成功");
        if (auto home = preView.lock())
            home->setReloadRoute(true);
    };
    SuperViewController::request(std::move(request));
}
