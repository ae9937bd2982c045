// The sandbox's published routes and cars: publishing a route, the current user's cars and the
// brand list with its models, and the brands' logos.
#include "Sandbox.h"

#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QPainter>

namespace testbed {

namespace {

// The message goes out under both error_msg and errors, beside empty data, so a client that reads
// either key finds the text.
Reply refusedWithErrors(int code, const QString& message) {
    return Reply::envelope(code, {}, {{"error_msg", message}, {"errors", message}});
}

// Strings are UTF-8 and are turned into QString with fromUtf8 where they are used. The model list
// may be empty, as for the last brand in the table.
struct Brand {
    const char* name;
    std::initializer_list<const char*> models;
};

// A few dozen brands as the brand list shows them, each with its models.
const std::initializer_list<Brand>& brandTable() {
    // The order of rows and models matters: addRideEndpoints numbers both by position, and the
    // seeded data names models by those numbers. A model inserted near the top shifts the ones
    // after it, so "1002" and "1032" would then mean other cars. New entries at the end leave the
    // existing ids alone.
    static const std::initializer_list<Brand> brands = {
        {"奥迪", {"A3", "A4L", "A6L", "Q3", "Q5L"}},
        {"宝马", {"1系", "3系", "5系", "X1", "X3"}},
        {"奔驰", {"A级", "C级", "E级", "GLC"}},
        {"别克", {"英朗", "君威", "君越", "昂科威"}},
        {"比亚迪", {"秦", "汉", "唐", "宋", "元"}},
        {"本田", {"思域", "雅阁", "飞度", "CR-V"}},
        {"丰田", {"卡罗拉", "凯美瑞", "雷凌", "RAV4"}},
        {"大众", {"朗逸", "速腾", "迈腾", "帕萨特", "途观L"}},
        {"日产", {"轩逸", "天籁", "奇骏"}},
        {"马自达", {"马自达3", "阿特兹", "CX-5"}},
        {"福特", {"福克斯", "蒙迪欧", "锐际"}},
        {"雪佛兰", {"科鲁泽", "迈锐宝XL", "探界者"}},
        {"现代", {"伊兰特", "索纳塔", "途胜"}},
        {"起亚", {"K3", "K5", "智跑"}},
        {"吉利", {"帝豪", "星瑞", "博越"}},
        {"长安", {"逸动", "CS55", "CS75"}},
        {"哈弗", {"H6", "大狗", "初恋"}},
        {"奇瑞", {"艾瑞泽5", "瑞虎7", "瑞虎8"}},
        {"荣威", {"i5", "RX5"}},
        {"名爵", {"MG5", "MG6", "ZS"}},
        {"领克", {"01", "02", "03"}},
        {"红旗", {"H5", "H9", "HS5"}},
        {"特斯拉", {"Model 3", "Model Y"}},
        {"蔚来", {"ET5", "ES6"}},
        {"理想", {"L7", "L8"}},
        {"小鹏", {"P7", "G6"}},
        {"沃尔沃", {"S60", "S90", "XC60"}},
        {"雷克萨斯", {"ES", "NX"}},
        {"凯迪拉克", {"CT5", "XT5"}},
        {"斯柯达", {"明锐", "速派", "柯迪亚克"}},
        {"标致", {"408", "508L"}},
        {"雪铁龙", {"凡尔赛C5 X"}},
        {"五菱", {}},
    };
    return brands;
}

} // namespace

// Draws a disc of 88 pixels, inset by 4 on each side of a 96 pixel square, with the first
// character of the name in white on top. An empty name gives the bare disc.
QByteArray Sandbox::letterPicture(const QString& name, const QColor& colour) {
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this the corners outside the disc would
    // show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(4, 4, 88, 88));
    QFont font = painter.font();
    font.setPixelSize(44);
    font.setBold(true);
    painter.setFont(font);
    // Text is drawn with the pen, which was switched off to keep an outline off the disc; without
    // a new pen the letter would not appear.
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, 96, 96), Qt::AlignCenter, name.left(1));
    // Painting has to be finished before the image is encoded.
    painter.end();
    return png(image);
}

// Registers the handlers, then fills the data they read. The handlers look at the members when a
// request comes, so registering them before m_carBrands is filled does no harm. The demo account
// must already exist, because its id is the key its cars are stored under.
void Sandbox::addRideEndpoints() {
    add(
        "route/create", [this](const RecordedRequest& r) { return createRoute(r); }, true);
    add(
        "car/getList", [this](const RecordedRequest& r) { return carList(r); }, true);
    add(
        "car_brand/getAll",
        [this](const RecordedRequest&) { return Reply::envelope(200, m_carBrands); }, true);

    // Ids follow the table order, with brands from 1 and models from 1001 across all brands. The
    // first brand has the models 1001 to 1005 and the second starts at 1006, so "1002" is 奥迪 A4L.
    int brandId = 1;
    int modelId = 1001;
    QHash<QString, QString> modelNames; // model id to "brand model"
    QHash<QString, QString> modelLogos;
    for (const Brand& brand : brandTable()) {
        const QString id = QString::number(brandId++);
        const QString name = QString::fromUtf8(brand.name);
        const QString logoPath = QStringLiteral("car_logo/%1.png").arg(id);
        const QByteArray png = letterPicture(name, QColor(29, 150, 140));
        // The picture is drawn once here and captured by value, so the handler still has its bytes
        // after the loop has moved on.
        m_server.setHandler(
            logoPath, [png](const RecordedRequest&) { return Reply::json(png, 200, "image/png"); });
        QVariantList children;
        for (const char* model : brand.models) {
            const QString childId = QString::number(modelId++);
            children << QVariantMap{{"id", childId},
                                    {"name", QString::fromUtf8(model)},
                                    {"parent_id", id},
                                    {"parent_name", name},
                                    {"type", "2"}};
            modelNames.insert(childId, name + ' ' + QString::fromUtf8(model));
            modelLogos.insert(childId, logoPath);
        }
        // Brands are type "1" under parent "0" and models type "2" under their brand's id. A brand
        // without models still gets a child list, an empty one.
        m_carBrands << QVariantMap{{"id", id},          {"name", name}, {"parent_id", "0"},
                                   {"parent_name", ""}, {"type", "1"},  {"child", children}};
    }
    // Must come before the cars are seeded: seededCar takes the car's name from m_modelNames and
    // would otherwise leave it empty.
    m_modelNames = modelNames;
    m_modelLogos = modelLogos;

    // The demo account drives two cars, one reviewed and one waiting for its photo.
    const QString demoId =
        m_accounts.value(QLatin1String(DemoPhone)).profile.value("id").toString();
    // 1002 is 奥迪 A4L and 1032 is 大众 朗逸. The picture of the first is the logo of its brand,
    // car_logo/1.png; that path has no leading slash, so the base URL has to bring the separator.
    m_cars[demoId] = {seededCar(demoId, "501", "1002", QStringLiteral("京A·K2026"), "approved",
                                m_server.baseUrl().toString() + modelLogos.value("1002")),
                      seededCar(demoId, "502", "1032", QStringLiteral("京N·8H316"), "init", "")};
}

// Despite its key, car_brand_id holds a model id, and car_brand_name the joined "brand model"
// text. An id that is not in m_modelNames gives an empty name.
QVariantMap Sandbox::seededCar(const QString& userId, const char* id, const QString& model,
                               const QString& plate, const char* status, const QString& img) const {
    return QVariantMap{{"id", id},
                       {"car_brand_id", model},
                       {"car_brand_name", m_modelNames.value(model)},
                       {"status", status},
                       {"user_id", userId},
                       {"date_recorded", "2026-03-02 09:30:00"},
                       {"img", img},
                       {"updated_time", "2026-03-05 18:12:00"},
                       {"plate_number", plate},
                       {"reason", ""},
                       {"operator", "sandbox"}};
}

// Checks the type, the required fields, the time and the owner's car in that order. Nothing is
// stored and no route id is used up until all of them have passed.
Reply Sandbox::createRoute(const RecordedRequest& request) {
    const Account* account = accountForToken(request.header("TOKEN"));
    auto text = [&](const char* key) { return request.form.value(QLatin1String(key)).toString(); };
    const QString type = text("type");
    if (type != QLatin1String("owner") && type != QLatin1String("passenger"))
        return refusedWithErrors(400, QStringLiteral("行程类型错误"));
    // from_addr is not required here although it is stored below. A route without it is left out
    // when routesByUser lists a user's published routes.
    for (const char* key : {"from_lng", "from_lat", "to_lng", "to_lat", "start_time", "to_addr"}) {
        if (text(key).isEmpty())
            return refusedWithErrors(400, QStringLiteral("请填写完整信息"));
    }
    const QDateTime start = QDateTime::fromString(text("start_time"), "yyyy-MM-dd HH:mm");
    if (!start.isValid())
        return refusedWithErrors(400, QStringLiteral("出发时间格式错误"));
    const QString model = text("car_brand_id");
    // An owner must name a model from the brand table. For a passenger the value is ignored, and
    // the route gets no car fields at all.
    if (type == QLatin1String("owner") && !m_modelNames.contains(model))
        return refusedWithErrors(400, QStringLiteral("请选择座驾"));

    const QVariantMap& profile = account->profile;
    QVariantMap route;
    route.insert("id", QString::number(m_nextRouteId++));
    for (const char* key : {"from_addr", "to_addr", "from_lng", "from_lat", "to_lng", "to_lat",
                            "start_time", "message", "type", "distance"})
        route.insert(QLatin1String(key), text(key));
    // Replaces the raw text copied by the loop above, so this has to come after it: "2026-03-05
    // 08:30" is stored as "2026-03-05 08:30:00".
    route.insert("start_time", start.toString("yyyy-MM-dd HH:mm:ss"));
    route.insert("publisher_id", profile.value("id").toString());
    // The publisher's fields as they are now; every reply reads them anew (withOwner).
    for (const char* key : {"nick_name", "gender", "age", "level", "star", "avatar_img",
                            "signature", "favorite", "car_authenticated", "user_authenticated"})
        route.insert(QLatin1String(key), profile.value(QLatin1String(key)).toString());
    route.insert("thumb_avatar_img", profile.value("avatar_img").toString()); // what lists show
    if (type == QLatin1String("owner")) {
        route.insert("car_brand_id", model);
        route.insert("car_brand_name", m_modelNames.value(model));
        route.insert("car_brand_img", m_server.baseUrl().toString() + m_modelLogos.value(model));
    }
    route.insert("status", "1");
    route.insert("is_valid", "1");
    route.insert("date_recorded", QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"));
    // New routes go to the end, which is why routesByUser prepends its rows to show the newest
    // first.
    m_routes << route;
    return Reply::envelope(200);
}

Reply Sandbox::carList(const RecordedRequest& request) {
    const Account* account = accountForToken(request.header("TOKEN"));
    QVariantList cars;
    // value() returns an empty list for a user without cars, so the reply is then an empty list
    // and m_cars gains no entry.
    for (const QVariantMap& car : m_cars.value(account->profile.value("id").toString()))
        cars << car;
    return Reply::envelope(200, cars);
}

} // namespace testbed
