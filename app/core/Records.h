#pragma once

#include "ServerRecord.h"

#include <optional>
#include <vector>

// The app server's records and the app's local records. Every text field holds the value
// as it came from the reply (see ServerRecord.h); an unset field is absent.

// ---- Route and booking records --------------------------------------------------------

#define KUVO_CURRENT_ROUTE_FIELDS(X)                                                               \
    X(to_geo)                                                                                      \
    X(last_lat)                                                                                    \
    X(message)                                                                                     \
    X(ID)                                                                                          \
    X(car_brand_name) X(from_geo) X(from_addr) X(car_authenticated) X(user_authenticated)          \
        X(is_valid) X(last_lng) X(avatar_img) X(type) X(from_lat) X(status) X(start_time)          \
            X(to_addr) X(publisher_id) X(to_lng) X(to_lat) X(last_geo) X(dateRecorded) X(level)    \
                X(nick_name) X(gender) X(age) X(from_lng) X(car_id) X(answer_status) X(answer_id)  \
                    X(favorite) X(thumb_avatar_img) X(star) X(car_brand_img) X(signature)          \
                        X(bespeak_user_id) X(dis)

// A published route with its publisher's profile and the booking fields.
struct KuvoCurrentRoute : kuvo::ServerRecord<KuvoCurrentRoute> {
    KUVO_CURRENT_ROUTE_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<KuvoCurrentRoute>& recordType();
};

#define KUVO_COMMEN_ROUTE_FIELDS(X)                                                                \
    X(to_lat)                                                                                      \
    X(user_id)                                                                                     \
    X(name)                                                                                        \
    X(from_addr)                                                                                   \
    X(start_time) X(car_brand_id) X(car_brand_name) X(from_lat) X(to_addr) X(to_lng) X(from_lng)   \
        X(message) X(type) X(ID)

// A common route: a commute the user keeps in order to publish it again.
struct CommenRouteModel : kuvo::ServerRecord<CommenRouteModel> {
    KUVO_COMMEN_ROUTE_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<CommenRouteModel>& recordType();
};

#define KUVO_RELATED_STATUS_FIELDS(X)                                                              \
    X(status) X(type) X(start_time) X(answer_status) X(publisher_id) X(answer_id) X(Id)

// The booking that links the current user with one chat partner.
struct ReelatedStatusModel : kuvo::ServerRecord<ReelatedStatusModel> {
    KUVO_RELATED_STATUS_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<ReelatedStatusModel>& recordType();
};

// A place picked by place search or taken from the position fix; set field by field.
struct KuvoAddress {
    QVariant address;
    QVariant longitude; // "%f"
    QVariant latitude;  // "%f"
    QVariant city;
    QVariant type; // "starting" or "destination"
};

// One position sample of a ride.
struct LocationModel {
    float lng = 0;
    float lat = 0;
};

// A second route record with camel-case fields and its own translation.
struct KuvoRoute {
    QVariant routeId, publisherId, nickName, gender, age, level, distance, startTime, avatarImg,
        carAuthenticated, userAuthenticated, toAddr, fromAddr, type, carBrandName, message;
    QVariant carId, toLng, toLat, fromLng, fromLat, lastLng, lastLat, isValid, status, dateReorded;

    // The 16 list keys; a null becomes the empty text, anything else is kept.
    static KuvoRoute infoTranslateRoute(const QVariantMap& info);
    // The list keys, then the 10 detail keys, the same way.
    static KuvoRoute detailInfoTranslateRoute(const QVariantMap& info);
};

// ---- People records --------------------------------------------------------------------

struct KuvoUserModles;

#define KUVO_CONTACT_FIELDS(X)                                                                     \
    X(profession_id)                                                                               \
    X(frequented_place)                                                                            \
    X(hometown_id)                                                                                 \
    X(constellation)                                                                               \
    X(cId) X(user_id) X(first_charter) X(role) X(avatar_img) X(type) X(owner_id) X(inviter_id)     \
        X(company) X(emotion) X(emotion_id) X(birthday) X(name) X(nick_name) X(gender) X(age)      \
            X(favorite) X(signature) X(kuvo_no) X(thumb_avatar_img)

// An entry of a contact list (friends, followed users, followers, the blacklist).
struct KuvoContact : kuvo::ServerRecord<KuvoContact> {
    KUVO_CONTACT_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<KuvoContact>& recordType();
};

#define KUVO_MEDALS_FIELDS(X)                                                                      \
    X(dateRecorded)                                                                                \
    X(medal_id) X(user_id) X(name) X(img) X(is_praised) X(user_medal_id) X(intro) X(count)

// A medal of a user, with the users who hold it.
struct KuvoMedals : kuvo::ServerRecord<KuvoMedals> {
    KUVO_MEDALS_FIELDS(KUVO_RECORD_MEMBER)
    // Built from "users"; absent until that key is filled.
    std::optional<std::vector<KuvoUserModles>> userArray;
    static const kuvo::RecordType<KuvoMedals>& recordType();
};

#define KUVO_COMMENT_FIELDS(X)                                                                     \
    X(dateRecorded)                                                                                \
    X(star)                                                                                        \
    X(nick_name)                                                                                   \
    X(comfortable)                                                                                 \
    X(content) X(route_id) X(avatar_img) X(punctuality) X(to_user_id) X(really) X(ID) X(owner_id)  \
        X(thumb_avatar_img)

// A ride evaluation.
struct CommentModel : kuvo::ServerRecord<CommentModel> {
    KUVO_COMMENT_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<CommentModel>& recordType();
};

#define KUVO_SIMPLE_USER_FIELDS(X) X(nick_name) X(avatar_img) X(user_id)

// A chat partner's name and avatar.
struct SimpleUserInfoModel : kuvo::ServerRecord<SimpleUserInfoModel> {
    KUVO_SIMPLE_USER_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<SimpleUserInfoModel>& recordType();
};

#define KUVO_IMAGES_FIELDS(X) X(rank) X(user_id) X(ID) X(img) X(thumb_img)

// A photo of another user's album.
struct KuvoImages : kuvo::ServerRecord<KuvoImages> {
    KUVO_IMAGES_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<KuvoImages>& recordType();
};

// A photo of the current user's album.
struct ImgModel {
    QVariant Id;
    QVariant thumb_img;
    QVariant is_avatar;

    // The photo an album element or an upload's "info" describes ("id", "thumb_img",
    // "is_avatar"); anything but an object gives an empty record.
    static ImgModel fromInfo(const QVariant& info);
};

// A row of the home-town area table; set field by field.
struct KuvoCityModel {
    QVariant theId;
    QVariant state;
    QVariant city;
    QVariant parentId;
};

// ---- The user record ---------------------------------------------------------------------

#define KUVO_USER_FIELDS(X)                                                                        \
    X(emotion)                                                                                     \
    X(profession_id)                                                                               \
    X(frequented_place)                                                                            \
    X(car_authenticated)                                                                           \
    X(hometown) X(last_lat) X(profession) X(comfortable) X(hometown_id) X(punctuality)             \
        X(constellation) X(really) X(owner_num) X(ID) X(user_id) X(first_charter) X(passenger_num) \
            X(user_authenticated) X(role) X(last_lng) X(avatar_img) X(phone_number) X(star)        \
                X(inviter_id) X(company) X(emotion_id) X(birthday) X(name) X(last_geo) X(level)    \
                    X(nick_name) X(gender) X(age) X(favorite) X(token) X(signature) X(kuvo_no)     \
                        X(thumb_avatar_img) X(relation) X(has_car) X(qxToken) X(total_mileage)

// A user. One shared instance is the logged-in user; others describe users in lists.
struct KuvoUserModles : kuvo::ServerRecord<KuvoUserModles> {
    KUVO_USER_FIELDS(KUVO_RECORD_MEMBER)
    // Built from "medals"; absent until that key is filled.
    std::optional<std::vector<KuvoMedals>> medalArray;

    static const kuvo::RecordType<KuvoUserModles>& recordType();

    // The logged-in user: created empty on first use, never replaced.
    static KuvoUserModles& sharedUseInfo();

    // Nil and the empty text both mean no login.
    bool isLoggedIn() const;
};

// ---- Community records -------------------------------------------------------------------

#define KUVO_PLACARD_FIELDS(X)                                                                     \
    X(count)                                                                                       \
    X(img) X(dateRecorded) X(rank) X(unread_count) X(is_valid) X(ID) X(name) X(is_writeable)

// A community board.
struct KuvoPlacard : kuvo::ServerRecord<KuvoPlacard> {
    KUVO_PLACARD_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<KuvoPlacard>& recordType();
    // Only "1" allows posting.
    bool isWriteable() const;
};

#define KUVO_POSTS_FIELDS(X)                                                                       \
    X(img)                                                                                         \
    X(dateRecorded)                                                                                \
    X(title)                                                                                       \
    X(comment_num) X(content) X(nick_name) X(ID) X(user_id) X(placard_id) X(is_valid) X(top)

// A post on a board.
struct KuvoPosts : kuvo::ServerRecord<KuvoPosts> {
    KUVO_POSTS_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<KuvoPosts>& recordType();
};

#define KUVO_COMMENT_ON_POST_FIELDS(X)                                                             \
    X(posts_id)                                                                                    \
    X(user_id) X(dateRecorded) X(nick_name) X(content) X(avatar_img) X(thumb_avatar_img) X(ID)

// A comment on a post.
struct KuvoComment : kuvo::ServerRecord<KuvoComment> {
    KUVO_COMMENT_ON_POST_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<KuvoComment>& recordType();
};

// ---- Car records -------------------------------------------------------------------------

#define KUVO_CAR_FIELDS(X)                                                                         \
    X(car_brand_id)                                                                                \
    X(car_brand_name)                                                                              \
    X(status)                                                                                      \
    X(user_id) X(dateRecorded) X(img) X(updated_time) X(plate_number) X(reason) X(Operator) X(ID)

// A car the current user has registered.
struct KuvoCarModel : kuvo::ServerRecord<KuvoCarModel> {
    KUVO_CAR_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<KuvoCarModel>& recordType();
};

#define KUVO_CARBRAND_FIELDS(X) X(ID) X(name) X(parent_id) X(parent_name) X(type)

// A car brand, or a model within a brand.
struct KuvoCarbrandModel : kuvo::ServerRecord<KuvoCarbrandModel> {
    KUVO_CARBRAND_FIELDS(KUVO_RECORD_MEMBER)
    static const kuvo::RecordType<KuvoCarbrandModel>& recordType();
};

// One row of the car-verification list.
struct AuthModel : kuvo::ServerRecord<AuthModel> {
    enum Status { UnderReview = 1, Approved = 2, Refused = 3, NotVerified = 4 };
    int status = 0;
    QVariant carBrand;
    QVariant ID;
    QVariant failReason;
    QVariant carBrandId;
    static const kuvo::RecordType<AuthModel>& recordType();
};
