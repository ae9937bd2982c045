#pragma once

// Test data of the booking actions, and helpers their tests share. The action table: every row that
// does something, for the context bookingRowsContext gives; every other mode, button and flag
// pairing does nothing.
#include "BookingActions.h"

#include <QString>
#include <cmath>
#include <numbers>
#include <vector>

namespace kuvo::messages {

struct BookingActionRow {
    int mode, tag;
    bool onRide, warn;
    int role;
    BookingAction::Kind kind;
    QString path;
    QVariantMap parameters;
    std::optional<QString> infoStr;
    QString flagsAfter; // D W O R G B for the six flags, '-' when clear
    bool stopsUpload = false;
};

// The fix 31.2304, 121.4737, the total 1234.5 m, the address "人民广场" and the province
// "310000", the partner "u9" and the record "r5" unless given others.
inline std::vector<BookingActionRow> bookingActionRows(const QString& partner = "u9",
                                                       const QString& record = "r5") {
    using K = BookingAction::Kind;
    using Row = BookingActionRow;
    const QVariantMap partnerRoute{{"user_id", partner}, {"route_id", record}};
    const QVariantMap route{{"route_id", record}};
    const QVariantMap getOnAt{
        {"route_id", record}, {"lng", "121.473700"}, {"lat", "31.230400"}, {"address", "人民广场"}};
    const QVariantMap notOn{{"route_id", record}, {"lng", "121.473700"}, {"lat", "31.230400"}};
    const QVariantMap getOff{{"route_id", record},    {"lng", "121.473700"},
                             {"lat", "31.230400"},    {"distance", "1234.500000"},
                             {"address", "人民广场"}, {"province_id", "310000"}};
    std::vector<Row> rows;
    for (bool onRide : {false, true}) {
        for (bool warn : {false, true}) {
            QString flags = QString("-%1%2---").arg(warn ? "W" : "-", onRide ? "O" : "-");
            auto with = [&](int at, QChar c) {
                QString f = flags;
                f[at] = c;
                return f;
            };
            rows.push_back({1, 4100, onRide, warn, 1, K::Request, "route/agree", partnerRoute,
                            autotext::Accepted, with(3, 'R')});
            rows.push_back({1, 4000, onRide, warn, 1, K::Request, "route/refuse", partnerRoute,
                            autotext::Refused, flags});
            rows.push_back({1,
                            4200,
                            onRide,
                            warn,
                            1,
                            K::PullBlack,
                            "friend/pullBlack",
                            {{"user_id", partner}},
                            std::nullopt,
                            flags});
            for (int mode : {2, 3}) {
                if (onRide)
                    continue; // under way: nothing
                if (warn)
                    rows.push_back({mode,
                                    4000,
                                    onRide,
                                    warn,
                                    2,
                                    K::CancelWarning,
                                    {},
                                    {},
                                    std::nullopt,
                                    flags});
                else
                    rows.push_back({mode, 4000, onRide, warn, 2, K::Request, "route/cancel", route,
                                    autotext::Cancelled, flags});
            }
            QString getOnFlags = with(3, 'R');
            getOnFlags[4] = 'G';
            rows.push_back({3, 4100, onRide, warn, 2, K::Request, "route/getOn", getOnAt,
                            autotext::PassengerGotOn, getOnFlags});
            rows.push_back({4, 4100, onRide, warn, 1, K::Request, "route/getOn", getOnAt,
                            autotext::DriverGotOn, getOnFlags});
            rows.push_back({4, 4000, onRide, warn, 1, K::Request, "route/cancelGetOn", notOn,
                            autotext::NotOn, with(3, 'R')});
            if (onRide) {
                QString offFlags = with(3, 'R');
                offFlags[2] = '-';
                rows.push_back({5, 4100, onRide, warn, 1, K::Request, "route/getOff", getOff,
                                autotext::DriverGotOff, offFlags, true});
            }
            rows.push_back({6, 4100, onRide, warn, 2, K::Evaluate, {}, {}, std::nullopt, flags});
        }
    }
    return rows;
}

// The six flags as one text, "DWORGB" for all set, '-' for each clear one.
inline QString bookingFlagsText(const BookingFlags& f) {
    QString out;
    out += f.isDriving ? 'D' : '-';
    out += f.needCancelWarning ? 'W' : '-';
    out += f.isOnRide ? 'O' : '-';
    out += f.needReloadRoute ? 'R' : '-';
    out += f.didSendGetOn ? 'G' : '-';
    out += f.didPullBlack ? 'B' : '-';
    return out;
}

// The great-circle distance in metres on the mean Earth sphere.
inline double bookingHaversineMeters(double lat1, double lng1, double lat2, double lng2) {
    constexpr double r = 6371008.8, rad = std::numbers::pi / 180;
    const double a = std::pow(std::sin((lat2 - lat1) * rad / 2), 2) +
                     std::cos(lat1 * rad) * std::cos(lat2 * rad) *
                         std::pow(std::sin((lng2 - lng1) * rad / 2), 2);
    return 2 * r * std::asin(std::sqrt(a));
}

} // namespace kuvo::messages
