// The sandbox's verification: the identity's review state, identity photos, cars sent for
// review (new or resubmitted, with or without their photo) and deleted. The cars are those of
// the car list (m_cars), so both endpoints always show the same garage.
#include "Sandbox.h"

#include <QImage>

namespace testbed {

namespace {

Reply refusedWith(int code, const QString& message) {
    return Reply::envelope(code, {}, {{"error_msg", message}});
}

bool isPicture(const FilePart& part) {
    return part.data.startsWith("\x89PNG") || part.data.startsWith("\xff\xd8");
}

} // namespace

void Sandbox::addVerificationEndpoints() {
    add(
        "identity/getList", [this](const RecordedRequest& r) { return identityList(r); }, true);
    add(
        "identity/authenticate",
        [this](const RecordedRequest& r) { return authenticateIdentity(r); }, true);
    add(
        "car/authenticate", [this](const RecordedRequest& r) { return authenticateCar(r); }, true);
    add(
        "car/delete", [this](const RecordedRequest& r) { return deleteCar(r); }, true);

    // The demo account: its identity refused until a photo comes, and beside its approved
    // car and the one without a photo, one under review and one refused.
    const QString demoId =
        m_accounts.value(QLatin1String(DemoPhone)).profile.value("id").toString();
    m_identities.insert(demoId,
                        QVariantMap{{"status", "refused"},
                                    {"reason", QStringLiteral("身份证照片模糊，请重新上传")},
                                    {"user_id", demoId}});
    auto car = [&](const QString& model, const char* status, const QString& img,
                   const QString& reason) {
        return QVariantMap{{"id", QString::number(m_nextCarId++)},
                           {"car_brand_id", model},
                           {"car_brand_name", m_modelNames.value(model)},
                           {"status", status},
                           {"user_id", demoId},
                           {"date_recorded", "2026-04-11 08:15:00"},
                           {"img", img},
                           {"updated_time", "2026-04-12 10:40:00"},
                           {"plate_number", ""},
                           {"reason", reason},
                           {"operator", "sandbox"}};
    };
    // The list shows three rows at most: the refused car goes second, where it can be
    // tapped, and the one under review, which has nothing to do, last.
    QList<QVariantMap>& cars = m_cars[demoId];
    cars.insert(
        std::min<qsizetype>(1, cars.size()),
        car("1016", "refused", storePhoto(QByteArray()), QStringLiteral("行驶证照片与车型不符")));
    cars << car("1027", "init", storePhoto(QByteArray()), QString());
}

QString Sandbox::storePhoto(const QByteArray& png) {
    // An empty photo stands for one sent before the sandbox started: a grey card.
    QByteArray data = png;
    if (data.isEmpty()) {
        QImage card(160, 100, QImage::Format_RGB32);
        card.fill(QColor(200, 200, 200));
        data = Sandbox::png(card);
    }
    const QString path = QStringLiteral("verification_img/%1.png").arg(m_nextPhotoId++);
    m_server.setHandler(
        path, [data](const RecordedRequest&) { return Reply::json(data, 200, "image/png"); });
    return m_server.baseUrl().toString() + path;
}

Reply Sandbox::identityList(const RecordedRequest& request) {
    const QString userId = accountForToken(request.header("TOKEN"))->profile.value("id").toString();
    QVariantList info;
    if (m_identities.contains(userId))
        info << m_identities.value(userId);
    return Reply::envelope(200, info);
}

Reply Sandbox::authenticateIdentity(const RecordedRequest& request) {
    const QString userId = accountForToken(request.header("TOKEN"))->profile.value("id").toString();
    const FilePart* photo = nullptr;
    for (const FilePart& part : request.files)
        if (part.field == QLatin1String("img") && isPicture(part))
            photo = &part;
    if (!photo)
        return refusedWith(400, QStringLiteral("请上传身份证照片"));
    m_identities.insert(userId, QVariantMap{{"status", "init"},
                                            {"reason", ""},
                                            {"user_id", userId},
                                            {"img", storePhoto(photo->data)}});
    return Reply::envelope(200);
}

Reply Sandbox::authenticateCar(const RecordedRequest& request) {
    const QString userId = accountForToken(request.header("TOKEN"))->profile.value("id").toString();
    const QString model = request.form.value("car_brand_id").toString();
    if (!m_modelNames.contains(model))
        return refusedWith(400, QStringLiteral("请选择车型"));
    QString photo;
    for (const FilePart& part : request.files)
        if (part.field == QLatin1String("img") && isPicture(part))
            photo = storePhoto(part.data);
    QList<QVariantMap>& cars = m_cars[userId];
    QVariantMap* entry = nullptr;
    if (request.form.contains("id")) {
        const QString id = request.form.value("id").toString();
        for (QVariantMap& car : cars)
            if (car.value("id").toString() == id)
                entry = &car;
        if (!entry)
            return refusedWith(400, QStringLiteral("车辆不存在"));
    } else {
        cars << QVariantMap{{"id", QString::number(m_nextCarId++)},
                            {"user_id", userId},
                            {"date_recorded", "2026-05-11 09:00:00"},
                            {"plate_number", ""},
                            {"img", ""},
                            {"operator", "sandbox"}};
        entry = &cars.last();
    }
    // A resubmission without a photo keeps the one sent before.
    entry->insert("car_brand_id", model);
    entry->insert("car_brand_name", m_modelNames.value(model));
    entry->insert("status", "init");
    entry->insert("reason", "");
    entry->insert("updated_time", "2026-05-11 09:00:00");
    if (!photo.isEmpty())
        entry->insert("img", photo);
    return Reply::envelope(200);
}

Reply Sandbox::deleteCar(const RecordedRequest& request) {
    const QString userId = accountForToken(request.header("TOKEN"))->profile.value("id").toString();
    const QString id = request.form.value("id").toString();
    QList<QVariantMap>& cars = m_cars[userId];
    for (qsizetype i = 0; i < cars.size(); ++i) {
        if (cars[i].value("id").toString() == id) {
            cars.removeAt(i);
            return Reply::envelope(200);
        }
    }
    return refusedWith(400, QStringLiteral("车辆不存在"));
}

} // namespace testbed
