#pragma once

#include <QByteArray>
// The sandbox behind `make run`: the app server's endpoints on the fake server, with
// in-memory accounts, verification codes and login tokens, and a seeded demo account.
// Given a messaging server, it shares its accounts with it (id, nickname, avatar), issues
// each account a messaging token, seeds conversations for the demo account (private chats,
// groups, a discussion and the system conversations) and lets one seeded user answer every
// private text.

#include "FakeAppServer.h"
#include "MessagingServer.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

namespace testbed {

class Sandbox {
public:
    // The store lookup answers this version: the client built from the project is not
    // offered an update.
    static constexpr const char* StoreVersion = "1.0.0";
    // Where the seeded routes start from: the first fix of the demo track.
    static constexpr double DemoLatitude = 39.908692;
    static constexpr double DemoLongitude = 116.397477;

    // Logs the demo account in as the login endpoint would: its profile with a new token.
    QVariantMap demoLogin() { return issueToken(m_accounts[QLatin1String(DemoPhone)]); }

    const QList<QVariantMap>& routes() const { return m_routes; }
    const QList<QPair<QString, QString>>& answers() const { return m_answers; }

    struct Account {
        QString password;
        QVariantMap profile; // the user dictionary the endpoints answer with, "token" included
    };

    static constexpr const char* DemoPhone = "13800138000";
    static constexpr const char* DemoPassword = "kuvo2026";
    // Seeded with the messaging server: the first answers every private text, about a
    // second after it arrived (so a sent text and its answer show as two steps); the second
    // is the account for a second client beside the demo account's (`make run PEER=1`).
    static constexpr const char* ReplierPhone = "13800138001";
    static constexpr const char* FriendPhone = "13800138002";
    static constexpr int ReplyDelayMs = 1000;
    // The text a booking request sends the route's publisher, route-marked.
    static constexpr const char* BookingRequestText = "[系统自动]我希望搭乘您的行程";
    // The demo account's chat with the replier, oldest first, at fixed times over a week: it
    // holds texts of both sides, which sync cannot bring (it never hands a sender its own
    // messages, and a received message takes the time it arrives), so `make run` writes it
    // into the client's store before the first login (kuvo-seedchat).
    // A line with voiceSeconds is a voice note of a tone that long, in place of a text.
    struct ChatLine {
        int64_t sentMs;
        bool fromDemo;
        const char* text;
        int voiceSeconds = 0;
        // A booking request of this route, route-marked for the demo account.
        const char* markedRouteId = nullptr;
    };
    static const std::vector<ChatLine>& replierChat();
    // The place the replier sent in that chat, between its lines: near the demo track.
    struct ChatPlace {
        int64_t sentMs;
        double latitude;
        double longitude;
        const char* name;
    };
    static ChatPlace replierPlace();
    // The picture the replier has sent in that chat: the file server holds it under this key
    // (`make run`), and kuvo-seedchat makes the message's thumbnail from the same bytes.
    static constexpr const char* ReplierPictureKey = "seed/shunlu-lake.png";
    static QByteArray replierPicturePng();
    // The service's own senders of system conversations.
    static constexpr const char* SystemSender = "system";
    static constexpr const char* KuvoSender = "kuvo";

    // Installs the endpoints on the server and seeds the demo account. `say` receives the
    // lines a real service would have sent elsewhere (the verification codes).
    Sandbox(FakeAppServer& server, std::function<void(const QString&)> say,
            MessagingServer* messaging = nullptr);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // The pictures the sandbox serves: PNG bytes of an image, and a disc of `colour` with the
    // first character of `name` in white on a clear square (car logos, chat portraits).
    static QByteArray png(const QImage& image);
    // Metres between two points (decimal degrees), as the route lists measure "dis".
    static double metresBetween(double lat1, double lng1, double lat2, double lng2);
    static QByteArray letterPicture(const QString& name, const QColor& colour);

    const QHash<QString, Account>& accounts() const { return m_accounts; }
    QString passcodeFor(const QString& phone) const { return m_passcodes.value(phone); }
    // The messaging token of an account (empty without a messaging server).
    QString messagingTokenFor(const QString& phone) const;
    static QString userId(const Account& account) { return account.profile.value("id").toString(); }

    // Logs the account in as "user/login" would and gives its dictionary with the new token
    // (tests that start with a logged-in user); empty for an unknown phone number.
    QVariantMap signIn(const QString& phone);

    // Every published route, oldest first: what "route/create" keeps, and what the route
    // lists read. Each is the dictionary a list answers with.
    QList<QVariantMap>& routes() { return m_routes; }
    // The cars of an account (by user id) and the brands with their models; the identity's
    // review entry of an account (empty when none was sent).
    QVariantMap identityOf(const QString& userId) const { return m_identities.value(userId); }
    QList<QVariantMap> carsOf(const QString& userId) const { return m_cars.value(userId); }
    const QVariantList& carBrands() const { return m_carBrands; }

    // Bookings: one ride record per booked route, its id the route's. Every step of a ride
    // goes through the state rule of SandboxBookings.cpp, from the app's requests and from
    // the bot alike.
    struct Ride {
        QString routeId, publisherId, answerId, status, answerStatus, type, startTime;
        quint64 serial = 0; // of its latest booking: the highest is the newest
    };
    enum class RideStep {
        Answer,
        Agree,
        Refuse,
        Cancel,
        GetOn,
        CancelGetOn,
        GetOff,
        Location,
        Comment
    };
    // The ride record of a route as the endpoints answer it (empty without a booking).
    QVariantMap rideRecord(const QString& routeId) const;
    // Puts a route's booking in a state directly (tests of the state rule).
    void setRide(const QString& routeId, const QString& answerId, const QString& status,
                 const QString& answerStatus);
    // The users an account has put on its blacklist ("friend/pullBlack").
    QSet<QString> blacklistOf(const QString& userId) const { return m_blacklists.value(userId); }

    // The seeded routes of the booking demo: the demo account's owner route that the bot has
    // booked (waiting for the demo's answer), the bot's own routes (the owner route newest)
    // and 拼车阿May's owner route.
    static constexpr const char* DemoOwnerRouteId = "3201";
    static constexpr const char* BotPassengerRouteId = "3202";
    static constexpr const char* BotOwnerRouteId = "3203";
    static constexpr const char* FriendOwnerRouteId = "3204";
    // The bot (the replier, 顺路小王) plays its side of every booking it is in this long
    // after the other side's step; 0 (the default, for tests) at the next turn of the event
    // loop. kuvo-appserver (make run) waits RunBotDelayMs. Negative: the bot's steps wait
    // for playBot() (tests that look at the screens between the two sides' steps).
    static constexpr int RunBotDelayMs = 1500;
    void setBotDelay(int ms) { m_botDelayMs = ms; }
    // The bot plays the steps it holds, at the next turn of the event loop.
    void playBot();
    // The bot books a demo owner route again (a new one when every one is taken) and sends
    // the demo account its request text; the line says what happened.
    QString rebook();
    // The route marker an automatic text carries in its extra: compact JSON.
    static QString routeMarker(const QString& routeId, const QString& targetId);
    // The content of a text message carrying an extra.
    static std::string markedTextContent(const QString& text, const QString& extra);

    // How long an identity or car check sent for review waits before it is decided (the
    // rule is in SandboxVerification.cpp); the decision comes with the account's first
    // request after that. Negative (the default, for tests): checks stay under review.
    // kuvo-appserver (make run) waits RunReviewDelayMs.
    static constexpr int RunReviewDelayMs = 4000;
    void setReviewDelay(int ms) { m_reviewDelayMs = ms; }

private:
    using Endpoint = std::function<Reply(const RecordedRequest&)>;
    void add(const QString& path, Endpoint endpoint, bool needsLogin);
    Account* accountForToken(const QByteArray& token);
    QVariantMap issueToken(Account& account);
    Account& addAccount(const QString& phone, Account account);
    void shareWithMessaging(const Account& account);
    // The demo account's conversations, the chat users' portraits and the replier
    // (SandboxMessaging.cpp).
    void seedMessaging();
    struct Replier;
    std::shared_ptr<Replier> m_replier; // ends after the destructor stopped its observer

    Reply sendPasscode(const RecordedRequest& request);
    Reply registerUser(const RecordedRequest& request);
    Reply login(const RecordedRequest& request);
    Reply forgetPassword(const RecordedRequest& request);
    Reply isExistNickName(const RecordedRequest& request);
    Reply saveUserInfo(const RecordedRequest& request);
    Reply getUserInfo(const RecordedRequest& request);
    // The privacy setting and the profile editors' fields (SandboxProfile.cpp).
    void addProfileEndpoints();
    // Applies the edited fields of a "user_info/save" to the account; the reply's extra
    // entries (the avatar's address).
    QVariantMap applyProfileEdits(Account& account, const RecordedRequest& request);
    // Routes and cars (SandboxRides.cpp).
    void addRideEndpoints();
    Reply createRoute(const RecordedRequest& request);
    Reply carList(const RecordedRequest& request);
    // A reviewed or waiting car of a seeded account, as the car list answers it.
    QVariantMap seededCar(const QString& userId, const char* id, const QString& model,
                          const QString& plate, const char* status, const QString& img) const;

    // Rides: seeded routes near the start of the demo track, the position and the booking.
    void seedRides();
    Reply routeList(const RecordedRequest& request);
    Reply saveLocation(const RecordedRequest& request);
    Reply messagingToken(const RecordedRequest& request);

    // Users' pages, albums, evaluations and follows (SandboxPeople.cpp).
    struct People;
    void addPeopleEndpoints();
    QVariantMap routeAsSeen(const QVariantMap& route, const QString& callerId) const;
    // A route with its publisher as the publisher is now: each profile field the route
    // carries (name, signature, portrait, badges...) read from the publisher's record when
    // answering, since a route keeps what its publisher was when it was made.
    QVariantMap withOwner(QVariantMap route) const;
    // A user's record: an account's profile or a home publisher's; empty for an unknown id.
    QVariantMap profileOf(const QString& id) const;
    std::shared_ptr<People> m_people;
    // Every user the sandbox keeps (home publishers, then accounts), by id, as another user
    // sees them: "user_id" set, pictures at whole addresses, no token or phone number.
    QList<QVariantMap> knownUsers() const;
    // Who follows whom: (follower, followed).
    QSet<QPair<QString, QString>>& follows();

    // Contacts and the user search (SandboxContacts.cpp).
    struct Contacts;
    void addContactEndpoints();
    std::shared_ptr<Contacts> m_contacts;

    // Community boards, posts and comments (SandboxCommunity.cpp).
    struct Community;
    void addCommunityEndpoints();
    std::shared_ptr<Community> m_community;
    // A user's public face by id (a post's author): id, name, gender and portrait at a whole
    // address; empty for an unknown id.
    QVariantMap publicUser(const QString& id) const;

    // Common routes and the users' own strokes (SandboxCommonRoutes.cpp).
    void addCommonRouteEndpoints();
    void seedCommonRoutes(const QString& userId);
    Reply saveCommonRoute(const RecordedRequest& request);
    Reply commonRouteList(const RecordedRequest& request);
    Reply publishCommonRoutes(const RecordedRequest& request);
    Reply routesByUser(const RecordedRequest& request);
    Reply deleteRoute(const RecordedRequest& request);
    // Bookings (SandboxBookings.cpp).
    struct StepResult {
        QString error; // empty when the step was taken
        QVariantMap record;
    };
    void addBookingEndpoints();
    // Takes one step of the route's ride for the caller, with the request's fields.
    StepResult rideStep(const QString& callerId, RideStep step, const QString& routeId,
                        const QVariantMap& form);
    // A route row with its booking: status, answer and the booker (the stroke lists, a
    // route's page).
    QVariantMap withRide(QVariantMap row) const;
    // The bot's side (SandboxBookings.cpp): its seeds, and its next step of a ride.
    void seedBot(const QString& botId, const QString& friendId);
    void scheduleBot(const QString& routeId);
    void botMove(const QString& routeId);
    // Sends a route-marked automatic text from one user to another.
    void sendMarked(const QString& from, const QString& to, const QString& routeId,
                    const QString& text);
    // The evaluation joins the user's evaluations (SandboxPeople.cpp).
    void addEvaluation(const QString& userId, const QString& fromId, const QVariantMap& form);
    // Seeds `count` evaluations of the user by home publishers, ids from `firstId`.
    void seedEvaluations(const QString& id, int count, int seed, int firstId);
    // The user's score and criteria (its record, its routes) from the evaluations it got.
    void refreshCredit(const QString& id);
    // The page fields of the chat accounts a user's page shows, and their evaluations.
    void completeChatAccounts();
    // Identity and car verification (SandboxVerification.cpp).
    void addVerificationEndpoints();
    Reply identityList(const RecordedRequest& request);
    Reply authenticateIdentity(const RecordedRequest& request);
    Reply authenticateCar(const RecordedRequest& request);
    Reply deleteCar(const RecordedRequest& request);
    // Sends a check for review: the identity (empty car id) or a car of the account.
    void startReview(const QString& userId, const QString& carId, bool sentAfterRefusal);
    // Decides the account's checks whose review time is over.
    void settleReviews(const QString& userId);
    // Serves a sent photo and answers its address.
    QString storePhoto(const QByteArray& png);

    FakeAppServer& m_server;
    std::function<void(const QString&)> m_say;
    QHash<QString, Account> m_accounts;  // by phone number
    QHash<QString, QString> m_passcodes; // phone number to the code last sent
    MessagingServer* m_messaging = nullptr;
    QHash<QString, QString> m_messagingTokens; // user id to messaging token
    QList<QVariantMap> m_routes; // every published route and person row, "type" its role
    QHash<QString, QPair<QString, QString>> m_positions; // account id to (lng, lat)
    QList<QPair<QString, QString>> m_answers; // (account id, route id) of each "route/answer"
    int m_nextId = 10001;
    quint32 m_tokenSerial = 0;
    int m_nextRouteId = 1;
    QHash<QString, QList<QVariantMap>> m_cars; // by user id
    QHash<QString, QVariantMap> m_identities;  // by user id: the identity's review entry
    struct Review {
        QString userId;
        QString carId; // empty for the identity
        qint64 sentAtMs = 0;
        bool approve = false;
    };
    QList<Review> m_reviews; // checks waiting for their decision, oldest first
    int m_reviewDelayMs = -1;
    int m_nextCarId = 503;
    int m_nextPhotoId = 1;
    QVariantList m_carBrands;
    QHash<QString, QString> m_modelNames; // model id to "brand model"
    QHash<QString, QString> m_modelLogos; // model id to its brand's logo path
    QHash<QString, QString> m_privacy;    // user id to "is_privacy"
    int m_avatarSerial = 0;
    QHash<QString, QList<QVariantMap>> m_commonRoutes; // by user id
    // Strokes that are not published routes of the list above (seeded), by user id; each
    // carries "is_current" ("1" current, "-1" past).
    QHash<QString, QList<QVariantMap>> m_strokes;
    QHash<QString, Ride> m_rides; // by route id
    quint64 m_rideSerial = 0;
    QHash<QString, QSet<QString>> m_blacklists;         // user id to the users it blacklisted
    QHash<QString, QList<QVariantMap>> m_ridePositions; // "route id/user id" to positions
    QString m_botId;
    int m_botDelayMs = 0;
    QStringList m_heldBotRoutes; // routes whose next bot step waits for playBot()
    int m_nextDemoRoute = 1;
    std::unique_ptr<QObject> m_botContext; // the bot's pending steps end with the sandbox
};

} // namespace testbed
