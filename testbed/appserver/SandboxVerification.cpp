// The sandbox's verification: the identity's review state, identity photos, cars sent for
// review (new or resubmitted, with or without their photo) and deleted. The cars are those of
// the car list (m_cars), so both endpoints always show the same garage.
//
// Reviews (make run; tests choose the delay): a check sent with its photo is "init" (under
// review) for the review delay, then decided by the account's next request. The rule, so that a
// newcomer sees every state: a check is refused the first time it is sent, and approved when it is
// sent again after a refusal. The demo account's identity is refused already, so its next photo is
// approved; a new account's first identity photo is refused and its second approved; a new car is
// refused, and approved once it is sent again. The seeded cars under review and waiting for
// a photo stay as they are until something is sent for them. An approval sets the account's
// "user_authenticated" or "car_authenticated" mark.
#include "Sandbox.h"

#include <QDateTime>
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
    const bool afterRefusal =
        m_identities.value(userId).value("status").toString() == QLatin1String("refused");
    m_identities.insert(userId, QVariantMap{{"status", "init"},
                                            {"reason", ""},
                                            {"user_id", userId},
                                            {"img", storePhoto(photo->data)}});
    startReview(userId, QString(), afterRefusal);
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
    const bool afterRefusal = entry->value("status").toString() == QLatin1String("refused");
    // A resubmission without a photo keeps the one sent before.
    entry->insert("car_brand_id", model);
    entry->insert("car_brand_name", m_modelNames.value(model));
    entry->insert("status", "init");
    entry->insert("reason", "");
    entry->insert("updated_time", "2026-05-11 09:00:00");
    if (!photo.isEmpty())
        entry->insert("img", photo);
    // Without any photo there is nothing to review: the car waits for one.
    if (!entry->value("img").toString().isEmpty())
        startReview(userId, entry->value("id").toString(), afterRefusal);
    return Reply::envelope(200);
}

void Sandbox::startReview(const QString& userId, const QString& carId, bool sentAfterRefusal) {
    m_reviews.removeIf(
        [&](const Review& review) { return review.userId == userId && review.carId == carId; });
    m_reviews << Review{userId, carId, QDateTime::currentMSecsSinceEpoch(), sentAfterRefusal};
}

void Sandbox::settleReviews(const QString& userId) {
    if (m_reviewDelayMs < 0)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Account* account = nullptr;
    for (Account& candidate : m_accounts)
        if (Sandbox::userId(candidate) == userId)
            account = &candidate;
    for (qsizetype i = 0; i < m_reviews.size();) {
        const Review review = m_reviews.at(i);
        if (review.userId != userId || now - review.sentAtMs < m_reviewDelayMs) {
            ++i;
            continue;
        }
        m_reviews.removeAt(i);
        const char* status = review.approve ? "approved" : "refused";
        if (review.carId.isEmpty()) {
            QVariantMap& identity = m_identities[userId];
            identity.insert("status", status);
            identity.insert("reason", review.approve
                                          ? QString()
                                          : QStringLiteral("身份证照片模糊，请重新上传"));
            if (account && review.approve)
                account->profile.insert("user_authenticated", "1");
            continue;
        }
        for (QVariantMap& car : m_cars[userId]) {
            if (car.value("id").toString() != review.carId)
                continue;
            car.insert("status", status);
            car.insert("reason",
                       review.approve ? QString() : QStringLiteral("行驶证照片不清晰，请重新上传"));
            car.insert("updated_time",
                       QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"));
            if (account && review.approve) {
                account->profile.insert("car_authenticated", "1");
                account->profile.insert("has_car", "1");
            }
        }
    }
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
