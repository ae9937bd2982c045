/*
 * Derives the booking bar from a ride record, then computes where its buttons and labels go. The
 * record's ids decide which side the user is on; side, route type and status together choose a
 * mode, and the mode alone selects the buttons, insets and visibility. The state is carried over
 * between derivations, so what a rule doesn't name keeps its earlier value. The flags left in it
 * are the ones the button actions read and the replies clear.
 */
#include "BookingRules.h"

#include "RecordFields.h"
#include "Style.h"

#include <QFontMetricsF>
#include <cmath>

namespace kuvo::booking {

namespace {

using kuvo::field::textOf;

// A value with no text form matches nothing, not even "", since textOf() alone might not tell a
// missing text from an empty one.
bool is(const QVariant& value, const char* text) {
    return kuvo::field::text(value).hasValue() && textOf(value) == QLatin1String(text);
}

const QString kDriverGetOff = QStringLiteral("如果乘客已下车，请点击");
const QString kPassengerGetOff = QStringLiteral("如果您已下车，请点击");
const QString kEvaluate = QStringLiteral("您可以对TA做出评价");
const QString kWaitConfirm = QStringLiteral("请等待车主确认您已上车");
const QString kConfirmGetOn = QStringLiteral("请确认乘客已上车");
const QString kWaitGetOff = QStringLiteral("等待对方下车");

// The role and text of a ride under way: the driver (the publisher of an owner route, or the
// answerer of a passenger route) is asked to report the passenger's get-off, the passenger
// their own. Without a pairing both stay.
void setRideRole(BarState& state, Pairing pairing, const ReelatedStatusModel& record) {
    const bool owner = is(record.type, "owner");
    const bool passenger = is(record.type, "passenger");
    // The driver published an owner route or answered a passenger route; a pairing with any other
    // route type counts as riding.
    bool drives = false;
    if (pairing == Pairing::Publisher)
        drives = owner;
    else if (pairing == Pairing::Answerer)
        drives = passenger;
    else
        return;
    state.role = drives ? 1 : 2;
    state.info = drives ? kDriverGetOff : kPassengerGetOff;
}

void setMode(BarState& state, int mode) {
    state.mode = mode;
}

} // namespace

QColor barColor() {
    return QColor(129, 216, 208);
}

QFont labelFont() {
    return platform::Fonts::named(QStringLiteral("STHeitiSC-Light"), 15);
}

QFont titleFont() {
    return platform::Fonts::named(QStringLiteral("STHeitiSC-Light"), 17);
}

int titleWidthInRing() {
    const qreal half = QFontMetricsF(titleFont()).height() / 2;
    // Half the chord at the line's top and bottom edge follows from Pythagoras. A line height of
    // 24 gives half 12, sqrt(961 - 144) = 28.58, and a width of 57 after rounding down, which
    // keeps the corners inside the ring.
    return int(std::floor(2 * std::sqrt(kRingInnerRadius * kRingInnerRadius - half * half)));
}

QColor highlightedTitleColor() {
    return QColor(151, 151, 151);
}

Pairing pairingOf(const ReelatedStatusModel& record, const QString& me, const QString& partner) {
    // An empty id never matches, so an unknown user or partner can't pair with a record whose id
    // field is empty too.
    const auto same = [](const QVariant& field, const QString& id) {
        const auto text = kuvo::field::text(field);
        return text.hasValue() && !id.isEmpty() && text.value() == id;
    };
    // Both ids must fit at once; a record that names the user beside some third person gives
    // Neither.
    if (same(record.publisher_id, me) && same(record.answer_id, partner))
        return Pairing::Publisher;
    if (same(record.answer_id, me) && same(record.publisher_id, partner))
        return Pairing::Answerer;
    return Pairing::Neither;
}

bool linksUserAndPartner(const QVariantMap& info, const QString& me, const QString& partner) {
    // Missing and empty ids are left out, so only ids the reply really names can rule it out.
    QStringList named;
    for (const char* key : {"publisher_id", "answer_id"}) {
        const auto id = kuvo::field::text(info.value(QLatin1String(key)));
        if (id.hasValue() && !id.value().isEmpty())
            named << id.value();
    }
    if (named.isEmpty())
        return true;
    // With partner "7" and user "3", a reply naming only "7" passes, while one naming only "3"
    // fails here: the user may have rides with other people.
    if (partner.isEmpty() || !named.contains(partner))
        return false;
    for (const QString& id : std::as_const(named))
        if (id != partner && id != me)
            return false;
    return true;
}

QString timeText(const QVariant& startTime) {
    const QString text = textOf(startTime);
    // Characters, not UTF-16 units: a multibyte start is never cut inside a character.
    QList<uint> chars = text.toUcs4();
    // The mark at 10 replaces the space between date and time, so the length doesn't change and
    // the later cut at 16 still ends after the minutes.
    const std::pair<qsizetype, uint> marks[] = {{4, U'年'}, {7, U'月'}, {10, U'日'}};
    for (const auto& [at, mark] : marks) {
        if (at < chars.size())
            chars[at] = mark;
    }
    if (chars.size() > 16)
        chars.resize(16);
    // Drops the year and its mark. A short text such as "2015-06" becomes "06", and "2015" becomes
    // empty, because the count is held to the text's length.
    chars.remove(0, std::min<qsizetype>(5, chars.size()));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), chars.size());
}

bool derive(BarState& state, const ReelatedStatusModel& record, const QString& me,
            const QString& partner) {
    // The only flag reset up front. A status without a rule therefore leaves mode, role, texts and
    // the other flags from the previous record, but not the warning.
    state.flags.needCancelWarning = false;
    const Pairing pairing = pairingOf(record, me, partner);
    const bool p = pairing == Pairing::Publisher;
    const bool a = pairing == Pairing::Answerer;
    const bool owner = is(record.type, "owner");
    const bool passenger = is(record.type, "passenger");
    const QString time = timeText(record.start_time);
    const QVariant& status = record.status;
    const QVariant& answer = record.answer_status;

    if (is(status, "init") || is(status, "finished") || is(status, "invalid")) {
        setMode(state, 7);
    } else if (is(status, "answered")) {
        // Here a type other than "owner" is taken as a passenger route. The publisher decides on
        // the booking in mode 1, the answerer can only cancel it in mode 2.
        if (p) {
            setMode(state, 1);
            state.role = owner ? 1 : 2;
            state.info = QStringLiteral("TA希望搭乘您 %1的行程").arg(time);
        } else if (a) {
            setMode(state, 2);
            state.role = owner ? 2 : 1;
            state.info = QStringLiteral("您已发出搭乘TA %1行程的预约").arg(time);
        }
    } else if (is(status, "bespeak")) {
        // Whoever rides gets mode 3, with both cancel and "已上车"; whoever drives gets mode 2, with
        // cancel alone. For example, the answerer of an owner route rides and so gets mode 3.
        if (is(answer, "agreed") && (p || a)) {
            if (a && owner) {
                setMode(state, 3);
                state.role = 2;
                state.info = QStringLiteral("您成功预定了TA %1的行程").arg(time);
            } else if (a && passenger) {
                setMode(state, 2);
                state.role = 1;
                state.info = QStringLiteral("您成功预订TA %1的行程").arg(time);
            } else if (p && owner) {
                setMode(state, 2);
                state.role = 1;
                state.info = QStringLiteral("TA已预订您 %1的行程").arg(time);
            } else if (p) {
                setMode(state, 3);
                state.role = 2;
                state.info = QStringLiteral("TA已预订您 %1的行程").arg(time);
            }
            // An answerer with a route type that is neither: no row holds.
            if (p || passenger || owner)
                state.flags.needCancelWarning = true;
        } else if (is(answer, "refused") && (p || a)) {
            setMode(state, 7);
        } else if (is(answer, "cancelled")) {
            setMode(state, 7);
        }
    } else if (is(status, "geton")) {
        if (is(answer, "agreed") && (p || a)) {
            const bool drives = p ? owner : passenger;
            // The driver confirms the get-on through the bar; the rider has no button and sees
            // only the strip, so its text goes to strip and not to info.
            if (drives) {
                setMode(state, 4);
                state.role = 1;
                state.info = kConfirmGetOn;
            } else {
                setMode(state, 8);
                state.role = 2;
                state.strip = kWaitConfirm;
            }
        }
    } else if (is(status, "driving")) {
        setMode(state, 5);
        state.flags.isDriving = true;
        state.flags.isOnRide = true;
        setRideRole(state, pairing, record);
        // The one path that returns true. The half-finished get-off below also shows mode 5 but
        // returns false, so it doesn't ask for a position upload.
        return true;
    } else if (is(status, "publisher_getoff") || is(status, "answer_getoff")) {
        // The side that got off waits for the other; the other reports its get-off with the
        // role and text of the ride under way, as if it had seen the ride driving.
        const bool gotOff = is(status, "publisher_getoff") ? p : a;
        // Cleared for both sides, while isOnRide is set again for the side still to get off:
        // without it actionFor() would ignore that side's "已下车".
        state.flags.isDriving = false;
        if (gotOff) {
            setMode(state, 8);
            state.strip = kWaitGetOff;
        } else {
            setMode(state, 5);
            state.flags.isOnRide = true;
            setRideRole(state, pairing, record);
        }
    } else if (is(status, "to_evaluate")) {
        setMode(state, 6);
        state.info = kEvaluate;
        // Stays set until a booking reply proceeds, and replyStep() then asks for a fresh record.
        state.flags.needReloadRoute = true;
    } else if (is(status, "publisher_evaluated") || is(status, "answer_evaluated")) {
        // The side that has evaluated is done; the other is asked to evaluate.
        const bool done = is(status, "publisher_evaluated") ? p : !p;
        // On "publisher_evaluated" the publisher gets mode 7 and the answerer mode 6; on
        // "answer_evaluated" it is the reverse.
        if (done) {
            setMode(state, 7);
        } else {
            setMode(state, 6);
            state.info = kEvaluate;
            state.flags.needReloadRoute = true;
        }
    }
    return false;
}

// The optional fields separate "hide" from "leave alone": an empty holders list hides the buttons,
// an unset one changes nothing.
BarLayout layoutFor(int mode, int width) {
    BarLayout layout;
    const int centre = width / 2;
    // The tag comes from the holder and not from the title, so "取消预订" and "未上车" share kRefuseTag
    // and actionFor() tells them apart by mode.
    const auto place = [](Holder holder, const char* title, int x) {
        const int tag = holder == Holder::PullBlack ? kPullBlackTag
                        : holder == Holder::Refuse  ? kRefuseTag
                                                    : kAgreeTag;
        return HolderPlace{holder, tag, QString::fromUtf8(title), x};
    };
    const int one = centre - kHolderSize / 2;
    // Two holders of 80 stand 36 apart around the centre. On a width of 320 the left edges are 62
    // and 178, leaving 62 free on either side.
    const int twoLeft = centre - 98;
    const int twoRight = centre + 18;
    // Three holders stand 20 apart; on a width of 320 their left edges are 20, 120 and 220.
    const int threeLeft = one - kHolderSize - 20;
    const int threeRight = one + kHolderSize + 20;
    switch (mode) {
    case 1:
        layout.holders = {place(Holder::PullBlack, "拉黑", threeLeft),
                          place(Holder::Refuse, "拒绝", one),
                          place(Holder::Agree, "接受", threeRight)};
        layout.setsImages = true;
        break;
    case 2:
        layout.holders = {place(Holder::Refuse, "取消预订", one)};
        break;
    case 3:
        layout.holders = {place(Holder::Refuse, "取消预订", twoLeft),
                          place(Holder::Agree, "已上车", twoRight)};
        break;
    case 4:
        layout.holders = {place(Holder::Refuse, "未上车", twoLeft),
                          place(Holder::Agree, "已上车", twoRight)};
        break;
    case 5:
        layout.holders = {place(Holder::Agree, "已下车", one)};
        break;
    case 6:
        layout.holders = {place(Holder::Agree, "评价", one)};
        break;
    case 7:
        layout.barShown = false;
        layout.stripShown = false;
        layout.topInset = 0;
        layout.holders = std::vector<HolderPlace>{};
        // Modes 7 and 8 return at once, since the lines after the switch would overwrite their
        // strip and inset with the values for a visible bar.
        return layout;
    case 8:
        layout.barShown = false;
        layout.stripShown = true;
        layout.topInset = kStripInset;
        layout.holders = std::vector<HolderPlace>{};
        return layout;
    default:
        // Nothing derived yet: the bar shows as an empty band, nothing else changes.
        return layout;
    }
    // Reached by modes 1 to 6 only, which all show the bar without the strip.
    layout.stripShown = false;
    layout.topInset = kBarInset;
    return layout;
}

QRect labelFrame(const QString& text, int width) {
    const int limit = width - 10;
    const QFontMetricsF metrics(labelFont());
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, limit, 30), Qt::TextWordWrap, text);
    // Sizes are rounded up so that a fraction of a point doesn't clip the text, then held to the
    // limits. On a width of 320, text measuring 100.2 by 17.5 gets a frame of 101 by 18 at x 109.
    const int w = std::min(limit, int(std::ceil(bounds.width())));
    const int h = std::min(30, int(std::ceil(bounds.height())));
    return QRect((width - w) / 2, 0, w, h);
}

} // namespace kuvo::booking
