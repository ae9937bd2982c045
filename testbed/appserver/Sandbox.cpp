/*
 * Plays the app's backend in memory: it installs a handler for each path on the fake server, and
 * these read and change a common set of accounts. A request first passes the wrapper made by
 * add(), which checks the signature, then the login, then settles the caller's reviews, and only
 * then runs the endpoint. Registration and login hand out a token, which the client sends back in
 * the TOKEN header and accountForToken() turns into an account again. New accounts go in through
 * addAccount(), which also makes them known to the messaging server if there is one.
 */
#include "Sandbox.h"

#include "SandboxReplies.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace testbed {

// The handlers capture this, so the sandbox must outlive the requests the server passes to them.
// The endpoints added with false are those a client needs before it has a token.
Sandbox::Sandbox(FakeAppServer& server, std::function<void(const QString&)> say,
                 MessagingServer* messaging)
    : m_server(server), m_say(std::move(say)), m_messaging(messaging) {
    add(
        "passcode/send", [this](const RecordedRequest& r) { return sendPasscode(r); }, false);
    add(
        "user/register", [this](const RecordedRequest& r) { return registerUser(r); }, false);
    add(
        "user/login", [this](const RecordedRequest& r) { return login(r); }, false);
    add(
        "user/forgetPassword", [this](const RecordedRequest& r) { return forgetPassword(r); },
        false);
    add(
        "user_info/isExistNickName",
        [this](const RecordedRequest& r) { return isExistNickName(r); }, true);
    add(
        "user_info/save", [this](const RecordedRequest& r) { return saveUserInfo(r); }, true);
    add(
        "user_info/get", [this](const RecordedRequest& r) { return getUserInfo(r); }, true);

    Account demo;
    demo.password = QLatin1String(DemoPassword);
    // The id comes from the counter that registerUser() uses too, so a registered account cannot
    // get the demo account's id.
    demo.profile = {{"id", m_nextId++},
                    {"phone_number", QLatin1String(DemoPhone)},
                    {"nick_name", QStringLiteral("柯沃小助手")},
                    {"gender", "female"},
                    {"birthday", "1990-06-18"},
                    {"age", "36"},
                    {"role", "owner"},
                    {"has_car", "1"},
                    {"car_authenticated", "1"},
                    {"user_authenticated", "1"},
                    {"company", QStringLiteral("柯沃出行")},
                    {"signature", QStringLiteral("顺路，一起走")},
                    {"favorite", QStringLiteral("骑行 摄影")},
                    {"hometown", QStringLiteral("浙江 杭州")},
                    {"kuvo_no", "880001"},
                    {"level", "12"},
                    {"owner_num", "38"},
                    {"passenger_num", "12"},
                    {"total_mileage", "1520000"}};
    addAccount(QLatin1String(DemoPhone), demo);
    seedRides();
    addRideEndpoints();
    addPeopleEndpoints();
    addCommonRouteEndpoints();
    addVerificationEndpoints();
    addProfileEndpoints();
    addBookingEndpoints();
    addCommunityEndpoints();
    if (m_messaging)
        seedMessaging();
    addContactEndpoints();
}

// The messaging server is passed in, not owned, and may live longer, so it must not keep an
// observer into a destroyed sandbox.
Sandbox::~Sandbox() {
    if (m_messaging)
        m_messaging->SetDeliveryObserver(nullptr);
}

// Callers must go on with the returned reference, not with the account they passed in:
// issueToken() recognises an account by its address in m_accounts. The credit is refreshed only
// after the insert, because it is looked up by user id.
Sandbox::Account& Sandbox::addAccount(const QString& phone, Account account) {
    Account& stored = m_accounts.insert(phone, std::move(account)).value();
    if (m_people) // a new account starts with the score of one never evaluated
        refreshCredit(userId(stored));
    shareWithMessaging(stored);
    return stored;
}

// Called again after a profile is saved, so that a changed name or picture reaches the messaging
// server. The messaging token is issued only the first time and stays the same for that user.
void Sandbox::shareWithMessaging(const Account& account) {
    if (!m_messaging)
        return;
    const std::string id = userId(account).toStdString();
    m_messaging->AddUser(id, account.profile.value("nick_name").toString().toStdString(),
                         account.profile.value("avatar_img").toString().toStdString());
    if (!m_messagingTokens.contains(userId(account)))
        m_messagingTokens.insert(userId(account),
                                 QString::fromStdString(m_messaging->IssueToken(id)));
}

QString Sandbox::messagingTokenFor(const QString& phone) const {
    auto it = m_accounts.find(phone);
    return it == m_accounts.end() ? QString() : m_messagingTokens.value(userId(*it));
}

void Sandbox::add(const QString& path, Endpoint endpoint, bool needsLogin) {
    m_server.setHandler(
        path, [this, endpoint = std::move(endpoint), needsLogin](const RecordedRequest& request) {
            // A request without a signature passes this step; one with a wrong signature gets 403
            // even if its login is valid.
            if (request.signPresent && !request.signMatched)
                return refused(403, QStringLiteral("签名错误"));
            const Account* caller = accountForToken(request.header("TOKEN"));
            if (needsLogin && !caller)
                return refused(410, QStringLiteral("登录信息失效"));
            // Also done on paths that need no login, whenever the request carries a valid token.
            if (caller)
                settleReviews(userId(*caller));
            return endpoint(request);
        });
}

// A login token carries its own proof: a fresh nonce, then a digest of the nonce, the account's
// phone number and a secret of the sandbox. A sandbox started again (the next `make run`) still
// knows the logins of the one before, as a real server's sessions outlive its restarts, while
// each login still gets a token of its own.
namespace {

constexpr int kNonceChars = 16;
// Must stay the same from run to run, or the tokens of an earlier run stop matching.
constexpr char kTokenSecret[] = "kuvo-sandbox-login";

QByteArray tokenProof(const QString& phone, const QByteArray& nonce) {
    return QCryptographicHash::hash(nonce + ':' + phone.toUtf8() + ':' + kTokenSecret,
                                    QCryptographicHash::Sha1)
        .toHex();
}

} // namespace

// A token is 16 nonce characters and the 40 hex digits of a SHA-1 digest, so any length but 56 is
// turned down at once, the empty header included. The token does not name its account, so the
// proof is recomputed for each phone number until one matches. Nothing is compared with the token
// stored in the profile, so a new login leaves earlier tokens valid.
Sandbox::Account* Sandbox::accountForToken(const QByteArray& token) {
    if (token.size() != kNonceChars + 40)
        return nullptr;
    const QByteArray nonce = token.left(kNonceChars), proof = token.mid(kNonceChars);
    for (auto it = m_accounts.begin(); it != m_accounts.end(); ++it)
        if (tokenProof(it.key(), nonce) == proof)
            return &it.value();
    return nullptr;
}

// The account must be the one stored in m_accounts: a copy would leave the phone empty, and the
// token would then fit no account.
QVariantMap Sandbox::issueToken(Account& account) {
    QString phone;
    for (auto it = m_accounts.cbegin(); it != m_accounts.cend(); ++it)
        if (&it.value() == &account)
            phone = it.key();
    // Hex text drops leading zeros, so it is padded to the fixed width at which accountForToken()
    // splits the token: 1f becomes fourteen zeros and 1f.
    const QByteArray nonce =
        QByteArray::number(QRandomGenerator::global()->generate64() ^ ++m_tokenSerial, 16)
            .rightJustified(kNonceChars, '0')
            .right(kNonceChars);
    account.profile.insert("token", QString::fromLatin1(nonce + tokenProof(phone, nonce)));
    return account.profile;
}

// Signs in without a password; an unknown phone number gives an empty map.
QVariantMap Sandbox::signIn(const QString& phone) {
    auto it = m_accounts.find(phone);
    return it == m_accounts.end() ? QVariantMap() : issueToken(*it);
}

Reply Sandbox::sendPasscode(const RecordedRequest& request) {
    const QString phone = field(request, "phone_number");
    if (phone.size() != 11)
        return refused(400, QStringLiteral("手机号码格式错误"));
    // The upper bound is exclusive, so the code runs from 100000 to 999999 and always has six
    // digits. A new code replaces the earlier one for that phone.
    const QString code = QString::number(QRandomGenerator::global()->bounded(100000, 1000000));
    m_passcodes.insert(phone, code);
    m_say(QStringLiteral("verification code for %1: %2").arg(phone, code));
    return Reply::envelope(200);
}

Reply Sandbox::registerUser(const RecordedRequest& request) {
    const QString phone = field(request, "phone_number");
    if (m_accounts.contains(phone))
        return refused(400, QStringLiteral("该手机号已注册"));
    // The isEmpty() test matters: a phone that was never sent a code has an empty value here,
    // which an empty passcode would match.
    if (m_passcodes.value(phone).isEmpty() ||
        m_passcodes.value(phone) != field(request, "passcode"))
        return refused(400, QStringLiteral("验证码错误"));
    if (field(request, "password").isEmpty())
        return refused(400, QStringLiteral("请输入密码"));
    // The code is spent only once all checks have passed, so a request refused for its empty
    // password can be repeated with the same code.
    m_passcodes.remove(phone);
    Account account;
    account.password = field(request, "password");
    account.profile = {{"id", m_nextId++}, {"phone_number", phone}};
    Account& stored = addAccount(phone, account);
    return Reply::envelope(200, issueToken(stored));
}

Reply Sandbox::login(const RecordedRequest& request) {
    auto it = m_accounts.find(field(request, "phone_number"));
    if (it == m_accounts.end() || it->password != field(request, "password"))
        return refused(400, QStringLiteral("手机号或密码错误"));
    return Reply::envelope(200, issueToken(*it));
}

Reply Sandbox::forgetPassword(const RecordedRequest& request) {
    const QString phone = field(request, "phone_number");
    auto it = m_accounts.find(phone);
    if (it == m_accounts.end())
        return refused(400, QStringLiteral("该手机号未注册"));
    if (m_passcodes.value(phone).isEmpty() ||
        m_passcodes.value(phone) != field(request, "passcode"))
        return refused(400, QStringLiteral("验证码错误"));
    // From here the code cannot be used for a second reset.
    m_passcodes.remove(phone);
    it->password = field(request, "password");
    return Reply::envelope(200);
}

// Answers 201 when another account has the name and 200 when it is free. The caller's own account
// is skipped, so keeping one's present name counts as free.
Reply Sandbox::isExistNickName(const RecordedRequest& request) {
    const QString nickName = field(request, "nick_name");
    const Account* self = accountForToken(request.header("TOKEN"));
    for (const Account& account : m_accounts) {
        if (&account != self && account.profile.value("nick_name").toString() == nickName)
            return Reply::envelope(201);
    }
    return Reply::envelope(200);
}

Reply Sandbox::saveUserInfo(const RecordedRequest& request) {
    Account* account = accountForToken(request.header("TOKEN"));
    for (const char* key : {"nick_name", "birthday", "gender", "role", "inviter_id"}) {
        // Only keys present in the form are written: one sent empty clears the value, one left out
        // keeps it.
        if (request.form.contains(QLatin1String(key)))
            account->profile.insert(QLatin1String(key), request.form.value(QLatin1String(key)));
    }
    for (const FilePart& file : request.files) {
        if (file.field == QLatin1String("avatar_img"))
            account->profile.insert(
                "avatar_img",
                QStringLiteral("%1avatar/%2.png")
                    .arg(m_server.baseUrl().toString(), account->profile.value("id").toString()));
    }
    const QVariantMap edits = applyProfileEdits(*account, request);
    // Comes after all the changes, so that the messaging server gets the new name and picture.
    shareWithMessaging(*account);
    QVariantMap answer = account->profile;
    // The edits override profile values of the same name in the answer only; this insert works on
    // a copy.
    answer.insert(edits);
    return Reply::envelope(200, answer);
}

// The pointer is used unchecked, here and in saveUserInfo(), because both paths are added with
// needsLogin and add() has already turned away callers without a valid token.
Reply Sandbox::getUserInfo(const RecordedRequest& request) {
    return Reply::envelope(200, accountForToken(request.header("TOKEN"))->profile);
}

} // namespace testbed
