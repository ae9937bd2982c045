// The sandbox's profile endpoints: the privacy setting, and the fields the profile editors
// save (relationship status and profession by number, the birthday with the age and sign
// that follow, the hometown by area id, the avatar as a file part).
#include "Sandbox.h"

#include <QDate>
#include <QFile>

namespace testbed {

namespace {

// The position in the list is the emotion_id minus one, so the order is part of the protocol:
// inserting or moving a name changes what the ids after it mean.
const QStringList& emotionNames() {
    static const QStringList names{"保密", "单身", "恋爱中", "已婚", "同性", "离异"};
    return names;
}

// Indexed like emotionNames(), with ids counted from 1; the list's size is also the upper bound
// applyProfileEdits() checks against.
const QStringList& professionNames() {
    static const QStringList names{"计算机/互联网/通信/电子",
                                   "会计/金融/银行/保险",
                                   "贸易/消费/制造/营运",
                                   "制药/医疗",
                                   "广告/媒体",
                                   "房地产/建筑",
                                   "专业服务/教育/培训",
                                   "服务业",
                                   "物流/运输",
                                   "能源/原材料",
                                   "政府/非赢利机构",
                                   "学生",
                                   "其他"};
    return names;
}

// "<province> <city>" for a city id of the app's area table, empty for any other id.
QString areaText(const QString& cityId) {
    QFile file(QStringLiteral(":/hometown_info.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> provinces;
    QList<QStringList> cities;
    // A line with two fields is a province, keyed by its id; one with four or more is a city whose
    // fourth field is its province's id. Lines of other lengths are dropped.
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        const QStringList fields = line.split('/');
        if (fields.size() == 2)
            provinces.insert(fields.at(0), fields.at(1));
        else if (fields.size() >= 4)
            cities << fields;
    }
    // The search waits until the whole table is read, so a city may be listed before its province.
    for (const QStringList& city : cities)
        if (city.at(0) == cityId && provinces.contains(city.at(3)))
            return city.at(1) + ' ' + city.at(2);
    return {};
}

// Needs a valid date, since the month indexes the table. 19 January is below starts[0] = 20 and
// gives names[0], 魔羯; 20 January is not, and gives names[1], 水瓶.
QString signOf(const QDate& date) {
    // The day each sign starts in its month, January first.
    static const int starts[] = {20, 19, 21, 20, 21, 22, 23, 23, 23, 24, 23, 22};
    // 魔羯 stands at both ends, so 22 December onwards can use index 12 without wrapping round.
    static const char* const names[] = {"魔羯", "水瓶", "双鱼", "白羊", "金牛", "双子", "巨蟹",
                                        "狮子", "处女", "天秤", "天蝎", "射手", "魔羯"};
    const int m = date.month();
    return QString::fromUtf8(names[date.day() < starts[m - 1] ? m - 1 : m]) + "座";
}

} // namespace

void Sandbox::addProfileEndpoints() {
    add(
        "setting/get",
        [this](const RecordedRequest& r) {
            const QString id = userId(*accountForToken(r.header("TOKEN")));
            // A user who has never saved the setting reads as "0".
            return Reply::envelope(200, QVariantMap{{"is_privacy", m_privacy.value(id, "0")}});
        },
        true);
    add(
        "setting/save",
        [this](const RecordedRequest& r) {
            const QString value = r.form.value("is_privacy").toString();
            // A missing field becomes an empty string and is refused here too, leaving the stored
            // value as it was.
            if (value != "0" && value != "1")
                return Reply::envelope(400, {}, {{"errors", QStringLiteral("参数错误")}});
            m_privacy.insert(userId(*accountForToken(r.header("TOKEN"))), value);
            return Reply::envelope(200);
        },
        true);
}

// Changes the account's profile in place. Fields missing from the form stay as they are, and
// values that fail their check are skipped without an error. The returned map is empty unless an
// avatar was stored.
QVariantMap Sandbox::applyProfileEdits(Account& account, const RecordedRequest& request) {
    QVariantMap& profile = account.profile;
    QVariantMap answer;
    // These texts are stored as sent, so an empty value clears the field.
    for (const char* key : {"signature", "company", "favorite", "frequented_place"}) {
        if (request.form.contains(QLatin1String(key)))
            profile.insert(QLatin1String(key), request.form.value(QLatin1String(key)));
    }
    if (request.form.contains("emotion_id")) {
        const int n = request.form.value("emotion_id").toInt();
        // toInt() gives 0 for text that is not a number, which this range check rejects. An id of
        // "3" stores 恋爱中, at index 2.
        if (n >= 1 && n <= emotionNames().size()) {
            profile.insert("emotion_id", QString::number(n));
            profile.insert("emotion", emotionNames().at(n - 1));
        }
    }
    if (request.form.contains("profession_id")) {
        const int n = request.form.value("profession_id").toInt();
        if (n >= 1 && n <= professionNames().size()) {
            profile.insert("profession_id", QString::number(n));
            profile.insert("profession", professionNames().at(n - 1));
        }
    }
    if (request.form.contains("birthday")) {
        const QDate born =
            QDate::fromString(request.form.value("birthday").toString(), "yyyy-MM-dd");
        if (born.isValid()) {
            const QDate today = QDate::currentDate();
            int age = today.year() - born.year();
            // The year difference is one too many until this year's birthday: born 2000-06-15, on
            // 2024-06-14 the age is 24 - 1 = 23.
            if (today < born.addYears(age))
                --age;
            profile.insert("age", QString::number(age));
            profile.insert("constellation", signOf(born));
        }
    }
    if (request.form.contains("hometown_id")) {
        const QString id = request.form.value("hometown_id").toString();
        const QString text = areaText(id);
        // An unknown id gives empty text, so the old id and name stay together as a matching pair.
        if (!text.isEmpty()) {
            profile.insert("hometown_id", id);
            profile.insert("hometown", text);
        }
    }
    for (const FilePart& file : request.files) {
        if (file.field != QLatin1String("avatar_img") || file.data.isEmpty())
            continue;
        // Each upload gets its own address, so no cache shows an older picture.
        const QString path =
            QStringLiteral("avatar/%1-%2.png").arg(userId(account)).arg(++m_avatarSerial);
        // The handler outlives this request, so it captures its own copy of the bytes.
        const QByteArray png = file.data;
        m_server.setHandler(
            path, [png](const RecordedRequest&) { return Reply::json(png, 200, "image/png"); });
        const QString address = m_server.baseUrl().toString() + path;
        // The picture is not scaled; full size and thumbnail share one address. With several
        // avatar parts, the last one wins.
        profile.insert("avatar_img", address);
        profile.insert("thumb_avatar_img", address);
        answer.insert("thumb_avatar_img", address);
    }
    return answer;
}

} // namespace testbed
