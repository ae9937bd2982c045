/*
 * Describes each server record as a table of key names and member pointers, so that shared code
 * can fill and walk records without knowing their classes. Every recordType() builds its table
 * once and returns the same one after that; a hook adds identifiers, a date member, extra keys or
 * a function for values that do not fit a plain field. Users and medals build each other's nested
 * records through such functions. KuvoRoute is filled differently, by copying named keys straight
 * from a dictionary.
 */
#include "Records.h"

#include "Values.h"

using kuvo::RecordField;
using kuvo::RecordHook;
using kuvo::RecordType;

// Works by position and does not check the separators. "yyyy-MM-dd HH:mm:ss" becomes "yyyy年MM月dd日
// HH:mm". A text under 16 characters, or a value that is not a text, gives an invalid variant.
QVariant kuvo::reformattedDateRecorded(const QVariant& value) {
    if (value.metaType().id() != QMetaType::QString)
        return QVariant();
    QString text = value.toString();
    if (text.size() < 16)
        return QVariant();
    text.replace(4, 1, QStringLiteral("年"));
    text.replace(7, 1, QStringLiteral("月"));
    // This puts two characters in place of one, so it has to come after the other replacements or
    // their positions would shift. It also makes the 16 characters up to the minutes 17, which is
    // the length kept below; seconds are cut off.
    text.replace(10, 1, QStringLiteral("日 "));
    return text.left(17);
}

// Each record's table: its fields in declaration order, then its hook.
#define FIELD(name) RecordField<Self>{#name, &Self::name},

namespace {

// Builds one Item per dictionary, in list order, and leaves the filling to the caller's function.
// The result always holds a vector, so an empty list gives an empty vector, which differs from an
// optional that was never set.
template <class Item, class Fill>
std::optional<std::vector<Item>> nestedRecords(const QVariant& value, Fill fill) {
    // Only a list of dictionaries builds records; anything else in it is skipped.
    std::vector<Item> items;
    for (const QVariant& element : value.toList()) {
        if (element.metaType().id() != QMetaType::QVariantMap)
            continue;
        Item item;
        fill(item, element.toMap());
        items.push_back(std::move(item));
    }
    return items;
}

// A QStringList passes too. Its elements are texts, so nestedRecords skips them all and the result
// is an empty vector.
bool isList(const QVariant& value) {
    return value.metaType().id() == QMetaType::QVariantList ||
           value.metaType().id() == QMetaType::QStringList;
}

} // namespace

const RecordType<KuvoCurrentRoute>& KuvoCurrentRoute::recordType() {
    using Self = KuvoCurrentRoute;
    // FIELD takes the key and the member pointer from the same word, so renaming a member also
    // renames the key in the table. The order matters as well: PackedRecords stores a field by its
    // index here. The arrays are static, so references to them stay valid for as long as the table
    // is used.
    static constexpr RecordField<Self> fields[] = {KUVO_CURRENT_ROUTE_FIELDS(FIELD)};
    static constexpr QVariant Self::*id[] = {&Self::ID};
    static const RecordType<Self> type{
        "KuvoCurrentRoute", fields, {.id = id, .dateRecorded = &Self::dateRecorded}};
    return type;
}

const RecordType<CommenRouteModel>& CommenRouteModel::recordType() {
    using Self = CommenRouteModel;
    static constexpr RecordField<Self> fields[] = {KUVO_COMMEN_ROUTE_FIELDS(FIELD)};
    static constexpr QVariant Self::*id[] = {&Self::ID};
    static const RecordType<Self> type{"CommenRouteModel", fields, {.id = id}};
    return type;
}

const RecordType<ReelatedStatusModel>& ReelatedStatusModel::recordType() {
    using Self = ReelatedStatusModel;
    static constexpr RecordField<Self> fields[] = {KUVO_RELATED_STATUS_FIELDS(FIELD)};
    static constexpr QVariant Self::*id[] = {&Self::Id};
    static const RecordType<Self> type{"ReelatedStatusModel", fields, {.id = id}};
    return type;
}

const RecordType<KuvoContact>& KuvoContact::recordType() {
    using Self = KuvoContact;
    static constexpr RecordField<Self> fields[] = {KUVO_CONTACT_FIELDS(FIELD)};
    // The identifier member is spelled differently from record to record (ID, Id, cId), so each
    // table has to name its own.
    static constexpr QVariant Self::*id[] = {&Self::cId};
    static const RecordType<Self> type{"KuvoContact", fields, {.id = id}};
    return type;
}

const RecordType<KuvoMedals>& KuvoMedals::recordType() {
    using Self = KuvoMedals;
    static constexpr RecordField<Self> fields[] = {KUVO_MEDALS_FIELDS(FIELD)};
    // The hook is filled by position here: no identifiers, the date member, no extra keys, then
    // the function. A change in the order of the hook's members would break this form.
    static const RecordType<Self> type{
        "KuvoMedals",
        fields,
        {{}, &Self::dateRecorded, {}, [](Self& medal, const QString& key, const QVariant& value) {
             // True means the function has stored the value itself. A "users" value that is not a
             // list is declined and leaves userArray as it was.
             if (key != QLatin1String("users") || !isList(value))
                 return false;
             medal.userArray = nestedRecords<KuvoUserModles>(
                 value, [](KuvoUserModles& user, const QVariantMap& dictionary) {
                     // The user record has a hook for "medals" in turn, so the nesting can go as
                     // deep as the reply does.
                     user.setValuesForKeysWithDictionary(dictionary);
                 });
             return true;
         }}};
    return type;
}

const RecordType<CommentModel>& CommentModel::recordType() {
    using Self = CommentModel;
    static constexpr RecordField<Self> fields[] = {KUVO_COMMENT_FIELDS(FIELD)};
    static constexpr QVariant Self::*id[] = {&Self::ID};
    static const RecordType<Self> type{
        "CommentModel", fields, {.id = id, .dateRecorded = &Self::dateRecorded}};
    return type;
}

const RecordType<SimpleUserInfoModel>& SimpleUserInfoModel::recordType() {
    using Self = SimpleUserInfoModel;
    static constexpr RecordField<Self> fields[] = {KUVO_SIMPLE_USER_FIELDS(FIELD)};
    // The empty hook means no identifier, no date member and no function.
    static const RecordType<Self> type{"SimpleUserInfoModel", fields, {}};
    return type;
}

const RecordType<KuvoImages>& KuvoImages::recordType() {
    using Self = KuvoImages;
    static constexpr RecordField<Self> fields[] = {KUVO_IMAGES_FIELDS(FIELD)};
    static constexpr QVariant Self::*id[] = {&Self::ID};
    static const RecordType<Self> type{"KuvoImages", fields, {.id = id}};
    return type;
}

ImgModel ImgModel::fromInfo(const QVariant& info) {
    // Anything but a dictionary is replaced by an empty map, so the three lookups below give
    // invalid variants and the caller still gets a model.
    const QVariantMap map = info.typeId() == QMetaType::QVariantMap ? info.toMap() : QVariantMap();
    ImgModel model;
    model.Id = map.value("id");
    model.thumb_img = map.value("thumb_img");
    model.is_avatar = map.value("is_avatar");
    return model;
}

const RecordType<KuvoUserModles>& KuvoUserModles::recordType() {
    using Self = KuvoUserModles;
    static constexpr RecordField<Self> fields[] = {KUVO_USER_FIELDS(FIELD)};
    // Two members are listed, user_id ahead of ID, where the other identifier lists hold one.
    static constexpr QVariant Self::*id[] = {&Self::user_id, &Self::ID};
    static const RecordType<Self> type{
        "KuvoUserModles",
        fields,
        {id, nullptr, {}, [](Self& user, const QString& key, const QVariant& value) {
             if (key != QLatin1String("medals") || !isList(value))
                 return false;
             // The medals go into medalArray, outside the field table, so code that only walks the
             // table, as PackedRecords does, does not carry them.
             user.medalArray = nestedRecords<KuvoMedals>(
                 value, [](KuvoMedals& medal, const QVariantMap& dictionary) {
                     medal.setValuesForKeysWithDictionary(dictionary);
                 });
             return true;
         }}};
    return type;
}

// One instance, created on the first call and handed out by reference. A change made through it is
// seen by every holder, while a copy stops following it.
KuvoUserModles& KuvoUserModles::sharedUseInfo() {
    static KuvoUserModles shared;
    return shared;
}

// Only the token decides; a record with other fields filled but no token is not logged in.
bool KuvoUserModles::isLoggedIn() const {
    return !platform::isAbsentOrEmpty(token);
}

const RecordType<KuvoPlacard>& KuvoPlacard::recordType() {
    using Self = KuvoPlacard;
    static constexpr RecordField<Self> fields[] = {KUVO_PLACARD_FIELDS(FIELD)};
    static constexpr QVariant Self::*id[] = {&Self::ID};
    static const RecordType<Self> type{
        "KuvoPlacard", fields, {.id = id, .dateRecorded = &Self::dateRecorded}};
    return type;
}

bool KuvoPlacard::isWriteable() const {
    // Comparing the text form lets the number 1 and the text "1" both count.
    return platform::textForm(is_writeable) == "1";
}

const RecordType<KuvoPosts>& KuvoPosts::recordType() {
    using Self = KuvoPosts;
    static constexpr RecordField<Self> fields[] = {KUVO_POSTS_FIELDS(FIELD)};
    static constexpr QVariant Self::*id[] = {&Self::ID};
    static const RecordType<Self> type{
        "KuvoPosts", fields, {.id = id, .dateRecorded = &Self::dateRecorded}};
    return type;
}

const RecordType<KuvoComment>& KuvoComment::recordType() {
    using Self = KuvoComment;
    static constexpr RecordField<Self> fields[] = {KUVO_COMMENT_ON_POST_FIELDS(FIELD)};
    static constexpr QVariant Self::*id[] = {&Self::ID};
    static const RecordType<Self> type{
        "KuvoComment", fields, {.id = id, .dateRecorded = &Self::dateRecorded}};
    return type;
}

const RecordType<KuvoCarModel>& KuvoCarModel::recordType() {
    using Self = KuvoCarModel;
    // "Operator" is filled from the server's "operator".
    static constexpr RecordField<Self> fields[] = {KUVO_CAR_FIELDS(FIELD)};
    static constexpr QVariant Self::*id[] = {&Self::ID};
    // operator is a reserved word in C++, so no member can carry the server's name, and FIELD
    // could only produce the key "Operator". This extra entry links the server's key to the
    // member.
    static constexpr RecordField<Self> keys[] = {{"operator", &Self::Operator}};
    static const RecordType<Self> type{
        "KuvoCarModel", fields, {.id = id, .dateRecorded = &Self::dateRecorded, .keys = keys}};
    return type;
}

const RecordType<KuvoCarbrandModel>& KuvoCarbrandModel::recordType() {
    using Self = KuvoCarbrandModel;
    static constexpr RecordField<Self> fields[] = {KUVO_CARBRAND_FIELDS(FIELD)};
    static constexpr QVariant Self::*id[] = {&Self::ID};
    static const RecordType<Self> type{"KuvoCarbrandModel", fields, {.id = id}};
    return type;
}

const RecordType<AuthModel>& AuthModel::recordType() {
    using Self = AuthModel;
    // status is not in the table: the entries point to QVariant members and status is an integer.
    // The function in the hook sets it, and a walk over the table alone does not see it.
    static constexpr RecordField<Self> fields[] = {
        {"carBrand", &Self::carBrand},
        {"ID", &Self::ID},
        {"failReason", &Self::failReason},
        {"carBrandId", &Self::carBrandId},
    };
    static constexpr QVariant Self::*id[] = {&Self::ID};
    static const RecordType<Self> type{
        "AuthModel",
        fields,
        {id, nullptr, {}, [](Self& auth, const QString& key, const QVariant& value) {
             // The one integer field takes a value's whole number.
             if (key != QLatin1String("status"))
                 return false;
             auth.status = platform::intValue(value);
             return true;
         }}};
    return type;
}

#undef FIELD

// ---- KuvoRoute ---------------------------------------------------------------------------

namespace {

// A null from the server becomes an empty text; other values are passed on with their type
// unchanged.
QVariant translated(const QVariantMap& info, const char* key) {
    const QVariant value = info.value(QLatin1String(key));
    return platform::isNull(value) ? QVariant(QString()) : value;
}

} // namespace

// Sets the fields shared by both translations. The rest, such as the coordinates and the status,
// keep their initial state unless detailInfoTranslateRoute fills them.
KuvoRoute KuvoRoute::infoTranslateRoute(const QVariantMap& info) {
    KuvoRoute route;
    route.routeId = translated(info, "id");
    route.publisherId = translated(info, "publisher_id");
    route.nickName = translated(info, "nick_name");
    route.gender = translated(info, "gender");
    route.age = translated(info, "age");
    route.level = translated(info, "level");
    // The server's key is the short "dis", unlike the member's name.
    route.distance = translated(info, "dis");
    route.startTime = translated(info, "start_time");
    route.avatarImg = translated(info, "avatar_img");
    route.carAuthenticated = translated(info, "car_authenticated");
    route.userAuthenticated = translated(info, "user_authenticated");
    route.toAddr = translated(info, "to_addr");
    route.fromAddr = translated(info, "from_addr");
    route.type = translated(info, "type");
    route.carBrandName = translated(info, "car_brand_name");
    route.message = translated(info, "message");
    return route;
}

KuvoRoute KuvoRoute::detailInfoTranslateRoute(const QVariantMap& info) {
    // Starting from the shorter translation means a key added there reaches both kinds of route;
    // only the detail keys belong below.
    KuvoRoute route = infoTranslateRoute(info);
    route.carId = translated(info, "car_id");
    route.toLng = translated(info, "to_lng");
    route.toLat = translated(info, "to_lat");
    route.fromLng = translated(info, "from_lng");
    route.fromLat = translated(info, "from_lat");
    route.lastLng = translated(info, "last_lng");
    route.lastLat = translated(info, "last_lat");
    route.isValid = translated(info, "is_valid");
    route.status = translated(info, "status");
    route.dateReorded = translated(info, "date_recorded");
    return route;
}
