#pragma once
// The sandbox behind `make run`: the app server's endpoints on the fake server, with
// in-memory accounts, verification codes and login tokens, and a seeded demo account.

#include "FakeAppServer.h"

#include <QHash>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace testbed {

class Sandbox {
public:
    struct Account {
        QString password;
        QVariantMap profile; // the user dictionary the endpoints answer with, "token" included
    };

    static constexpr const char* DemoPhone = "13800138000";
    static constexpr const char* DemoPassword = "kuvo2026";

    // Installs the endpoints on the server and seeds the demo account. `say` receives the
    // lines a real service would have sent elsewhere (the verification codes).
    Sandbox(FakeAppServer& server, std::function<void(const QString&)> say);

    const QHash<QString, Account>& accounts() const { return m_accounts; }
    QString passcodeFor(const QString& phone) const { return m_passcodes.value(phone); }
    // Logs the account in as "user/login" would and gives its dictionary with the new token
    // (tests that start with a logged-in user); empty for an unknown phone number.
    QVariantMap signIn(const QString& phone);

    // Every published route, oldest first: what "route/create" keeps, and what the route
    // lists read. Each is the dictionary a list answers with.
    const QList<QVariantMap>& routes() const { return m_routes; }
    QList<QVariantMap>& routes() { return m_routes; }
    // The cars of an account (by user id) and the brands with their models.
    QList<QVariantMap> carsOf(const QString& userId) const { return m_cars.value(userId); }
    const QVariantList& carBrands() const { return m_carBrands; }

private:
    using Endpoint = std::function<Reply(const RecordedRequest&)>;
    void add(const QString& path, Endpoint endpoint, bool needsLogin);
    Account* accountForToken(const QByteArray& token);
    QVariantMap issueToken(Account& account);

    Reply sendPasscode(const RecordedRequest& request);
    Reply registerUser(const RecordedRequest& request);
    Reply login(const RecordedRequest& request);
    Reply forgetPassword(const RecordedRequest& request);
    Reply isExistNickName(const RecordedRequest& request);
    Reply saveUserInfo(const RecordedRequest& request);
    Reply getUserInfo(const RecordedRequest& request);
    // Routes and cars (SandboxRides.cpp).
    void addRideEndpoints();
    Reply createRoute(const RecordedRequest& request);
    Reply carList(const RecordedRequest& request);

    FakeAppServer& m_server;
    std::function<void(const QString&)> m_say;
    QHash<QString, Account> m_accounts;  // by phone number
    QHash<QString, QString> m_passcodes; // phone number to the code last sent
    int m_nextId = 10001;
    quint32 m_tokenSerial = 0;
    QList<QVariantMap> m_routes;
    int m_nextRouteId = 1;
    QHash<QString, QList<QVariantMap>> m_cars; // by user id
    QVariantList m_carBrands;
    QHash<QString, QString> m_modelNames; // model id to "brand model"
    QHash<QString, QString> m_modelLogos; // model id to its brand's logo path
};

} // namespace testbed
