#include "HomeRows.h"

#include "HometownTable.h"
#include "Pinyin.h"
#include "RecordFields.h"
#include "SuperViewController.h"
#include "Values.h"

#include <QFile>
#include <QStringList>
#include <limits>

namespace kuvo::home {

QString distanceText(const QVariant& dis) {
    if (dis.typeId() == QMetaType::QString && dis.toString() == QLatin1String("999999999"))
        return QStringLiteral("暂无位置");
    const qint64 d = platform::int64Value(dis);
    if (d < 50)
        return QStringLiteral("小于50米");
    if (d < 1000)
        return QStringLiteral("%1米").arg(d);
    return QStringLiteral("%1公里").arg(QString::asprintf("%.1f", double(d) / 1000.0));
}

QString starText(const QVariant& star) {
    const QString text = kuvo::field::text(star).valueOr(QString());
    return text.isEmpty() ? QStringLiteral("80") : text;
}

bool isPersonRow(const KuvoCurrentRoute& route) {
    return route.from_addr.typeId() == QMetaType::QString && route.from_addr.toString().isEmpty();
}

QString cellIdentifier(const QString& roleType, const KuvoCurrentRoute& route) {
    const bool owner = roleType == QLatin1String("owner");
    if (isPersonRow(route))
        return owner ? QStringLiteral("registOCell") : QStringLiteral("registPCell");
    return owner ? QStringLiteral("ownerCell") : QStringLiteral("passangerCell");
}

int rowHeight(const QString& roleType, const KuvoCurrentRoute& route) {
    if (isPersonRow(route))
        return 103;
    return roleType == QLatin1String("owner") ? 167 : 172;
}

QList<KuvoCityModel> provinceRows(const QString& table) {
    return HometownTable::parse(table).provinces();
}

QString hometownTable() {
    return HometownTable::shippedText();
}

namespace {

// The first row whose name starts with the given one or that the given one starts with.
const KuvoCityModel* rowByPrefix(const QList<KuvoCityModel>& rows, const QString& name,
                                 const QVariant KuvoCityModel::*field) {
    if (name.isEmpty())
        return nullptr;
    for (const KuvoCityModel& row : rows) {
        const QString rowName = (row.*field).toString();
        if (rowName.isEmpty())
            continue;
        if (rowName.startsWith(name) || name.startsWith(rowName))
            return &row;
    }
    return nullptr;
}

// A romanised name as plain lower-case letters, tone marks, spaces and punctuation dropped
// ("Guǎngdōng Shěng" gives "guangdongsheng", "Xi'an" gives "xian"); empty when the text holds
// a letter of another script (a Chinese name is no romanised one).
QString romanKey(const QString& text) {
    QString key;
    for (const QChar c : text.normalized(QString::NormalizationForm_D)) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        const QChar lower = c.toLower();
        if (lower >= QLatin1Char('a') && lower <= QLatin1Char('z'))
            key += lower;
        else if (c.isLetter())
            return {};
    }
    return key;
}

// The key without the trailing words that only say what kind of area it is, as long as
// something is left ("shenzhenshi" gives "shenzhen", "shi" stays).
QString withoutKindWords(QString key, std::initializer_list<QLatin1StringView> kinds) {
    for (bool chopped = true; chopped;) {
        chopped = false;
        for (const QLatin1StringView kind : kinds) {
            if (key.size() > kind.size() && key.endsWith(kind)) {
                key.chop(kind.size());
                chopped = true;
            }
        }
    }
    return key;
}

struct RomanisedProvince {
    const char16_t* chinese;
    // Keys as romanKey gives them, the kind words taken off.
    std::initializer_list<const char*> keys;
};

// The 34 provincial-level divisions, by their English names and their pinyin. The ethnic
// names that some regions carry are part of the key: taking "hui" off would turn Anhui into
// "an".
const RomanisedProvince kProvinces[] = {
    {u"北京", {"beijing", "peking"}},
    {u"天津", {"tianjin"}},
    {u"河北", {"hebei"}},
    {u"山西", {"shanxi"}},
    {u"内蒙古", {"innermongolia", "neimongol", "neimenggu"}},
    {u"辽宁", {"liaoning"}},
    {u"吉林", {"jilin"}},
    {u"黑龙江", {"heilongjiang"}},
    {u"上海", {"shanghai"}},
    {u"江苏", {"jiangsu"}},
    {u"浙江", {"zhejiang"}},
    {u"安徽", {"anhui"}},
    {u"福建", {"fujian"}},
    {u"江西", {"jiangxi"}},
    {u"山东", {"shandong"}},
    {u"河南", {"henan"}},
    {u"湖北", {"hubei"}},
    {u"湖南", {"hunan"}},
    {u"广东", {"guangdong"}},
    {u"广西", {"guangxi", "guangxizhuang", "guangxizhuangzu"}},
    {u"海南", {"hainan"}},
    {u"重庆", {"chongqing"}},
    {u"四川", {"sichuan"}},
    {u"贵州", {"guizhou"}},
    {u"云南", {"yunnan"}},
    {u"西藏", {"tibet", "xizang"}},
    {u"陕西", {"shaanxi"}},
    {u"甘肃", {"gansu"}},
    {u"青海", {"qinghai"}},
    {u"宁夏", {"ningxia", "ningxiahui", "ningxiahuizu"}},
    {u"新疆", {"xinjiang", "xinjianguygur", "xinjianguyghur", "xinjianguighur", "xinjiangweiwuer"}},
    {u"台湾", {"taiwan"}},
    {u"香港", {"hongkong", "xianggang"}},
    {u"澳门", {"macau", "macao", "aomen"}},
};

// A city's name as a romanised name would give it: its pinyin, without the character that
// says it is a city or a district ("深圳市" gives "shenzhen", "浦东新区" gives "pudong").
QString cityPinyin(QString chinese) {
    for (const char16_t* kind : {u"新区", u"市", u"区", u"县"}) {
        const QString suffix = QString::fromUtf16(kind);
        if (chinese.size() > suffix.size() && chinese.endsWith(suffix)) {
            chinese.chop(suffix.size());
            break;
        }
    }
    return platform::pinyinOf(chinese).toLower();
}

} // namespace

QString provinceFromRomanised(const QString& name) {
    const QString key = withoutKindWords(
        romanKey(name),
        {QLatin1StringView("specialadministrativeregion"), QLatin1StringView("tebiexingzhengqu"),
         QLatin1StringView("sar"), QLatin1StringView("autonomousregion"),
         QLatin1StringView("zizhiqu"), QLatin1StringView("province"), QLatin1StringView("sheng"),
         QLatin1StringView("municipality"), QLatin1StringView("shi"), QLatin1StringView("city"),
         QLatin1StringView("china"), QLatin1StringView("of")});
    if (key.isEmpty())
        return {};
    for (const RomanisedProvince& province : kProvinces)
        for (const char* known : province.keys)
            if (key == QLatin1StringView(known))
                return QString::fromUtf16(province.chinese);
    return {};
}

QString hometownId(const QList<KuvoCityModel>& provinces, const QString& provinceName) {
    const KuvoCityModel* row = rowByPrefix(provinces, provinceName, &KuvoCityModel::state);
    if (!row)
        row = rowByPrefix(provinces, provinceFromRomanised(provinceName), &KuvoCityModel::state);
    return row ? row->theId.toString() : QString();
}

QString hometownId(const HometownTable& table, const QString& provinceName,
                   const QString& cityName) {
    const QString province = hometownId(table.provinces(), provinceName);
    if (!province.isEmpty())
        return province;
    // The city's row names its province by id; a city whose province is not in the table
    // gives nothing.
    const KuvoCityModel* city = rowByPrefix(table.cities(), cityName, &KuvoCityModel::city);
    if (!city) {
        const QString key = withoutKindWords(
            romanKey(cityName), {QLatin1StringView("city"), QLatin1StringView("shi"),
                                 QLatin1StringView("prefecture"), QLatin1StringView("district"),
                                 QLatin1StringView("newarea"), QLatin1StringView("county")});
        if (!key.isEmpty())
            for (const KuvoCityModel& row : table.cities())
                if (cityPinyin(row.city.toString()) == key) {
                    city = &row;
                    break;
                }
    }
    if (!city)
        return {};
    const QString parent = city->parentId.toString();
    for (const KuvoCityModel& row : table.provinces())
        if (row.theId.toString() == parent)
            return parent;
    return {};
}

} // namespace kuvo::home
