/*
 * Turns a reply into a code, message and info by checking the stored variant's type on each call,
 * and keeps the counters that decide which page replies may enter a list. A paged request calls
 * ask() before it leaves; its reply must pass fits() before laid(), which moves the very values
 * fits() compares. settled() is due once per ticket, failures included.
 */
#include "ReplyEnvelope.h"

#include "Log.h"
#include "Values.h"

namespace kuvo {

int ReplyEnvelope::resultCode() const {
    if (reply_.metaType().id() != QMetaType::QVariantMap)
        return 0;
    return platform::intValue(object().value(QStringLiteral("result_code")));
}

QString ReplyEnvelope::message(const QString& key) const {
    if (reply_.metaType().id() != QMetaType::QVariantMap)
        return QString();
    return platform::textForm(object().value(key));
}

QVariant ReplyEnvelope::info() const {
    if (reply_.metaType().id() != QMetaType::QVariantMap)
        return QVariant();
    const QVariant value = object().value(QStringLiteral("info"));
    switch (value.metaType().id()) {
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return value;
    // Text, a number or null under "info" reads the same as a missing key.
    default:
        return QVariant();
    }
}

bool ReplyEnvelope::hasInfoList() const {
    return info().metaType().id() == QMetaType::QVariantList;
}

QVariantList ReplyEnvelope::infoList() const {
    const QVariant value = info();
    return value.metaType().id() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

QVariantMap ReplyEnvelope::infoMap() const {
    const QVariant value = info();
    return value.metaType().id() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

void ReplyEnvelope::logFailure(const platform::HttpError& error) {
    platform::Log::line(QStringLiteral("Error: %1").arg(error.description));
}

Pager::Ticket Pager::ask(bool more) {
    Ticket ticket;
    ticket.more = more;
    ticket.page = more ? page_ + 1 : 0;
    ticket.serial = ++lastSerial_;
    ticket.rows = rows_;
    if (!more)
        ++refreshesOut_;
    return ticket;
}

bool Pager::fits(const Ticket& ticket) const {
    // With refreshes 4 and 5 out and 5 laid first, rows_ is 5, so 4 is dropped.
    if (!ticket.more)
        return ticket.serial > rows_;
    // Two further pages asked for together carry the same page number; laying one moves page_, so
    // the other no longer fits.
    return ticket.rows == rows_ && ticket.page == page_ + 1;
}

void Pager::laid(const Ticket& ticket) {
    if (!ticket.more)
        rows_ = ticket.serial;
    page_ = ticket.page;
}

void Pager::settled(const Ticket& ticket) {
    if (!ticket.more && refreshesOut_ > 0)
        --refreshesOut_;
}

QVariantMap Pager::parameters(const Ticket& ticket, QVariantMap base) {
    // insert() overwrites a "page" already in base.
    base.insert(QStringLiteral("page"), QString::number(ticket.page));
    base.insert(QStringLiteral("per_page"), QString::number(PerPage));
    return base;
}

} // namespace kuvo
