#pragma once

#include "JsonHttpClient.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace kuvo {

// Reads the app server's reply envelope: {"result_code": 200 | 410 | other, "info": ...,
// "error_msg" | "errors": text}.
class ReplyEnvelope {
public:
    static constexpr int Success = 200;
    static constexpr int LoginExpired = 410;

    explicit ReplyEnvelope(QVariant reply) : reply_(std::move(reply)) {}

    // The code as an integer: a number's whole value; a text's optional sign and leading
    // digits, else 0; 0 when missing or when the reply is not an object.
    int resultCode() const;
    bool isSuccess() const { return resultCode() == Success; }
    bool isLoginExpired() const { return resultCode() == LoginExpired; }

    // The message under the key the endpoint uses ("error_msg" or "errors"); empty when missing.
    QString message(const QString& key = QStringLiteral("error_msg")) const;

    // "info" when it is a list or an object; absent for any other type.
    QVariant info() const;
    bool hasInfoList() const;
    QVariantList infoList() const;
    QVariantMap infoMap() const;

    const QVariant& reply() const { return reply_; }

    // The failure path's log line, "Error: <description>".
    static void logFailure(const platform::HttpError& error);

private:
    QVariantMap object() const { return reply_.toMap(); }
    QVariant reply_;
};

// Paging of list endpoints: "page" counts from 0 on a refresh and, for a further page, is
// the one after the last page that came; "per_page" is "10".
//
// Requests for pages of one list can cross: the reload on coming back to a list while a
// further page is out, a pull while the reload is out, an answer that comes late. Each
// request takes a ticket when it leaves, and its reply is laid into the list only while it
// still fits the rows shown: a refresh when no later refresh has been laid; a further page
// when it continues the rows it was asked for (no refresh laid since, and its page is the
// one after the last laid). A reply that no longer fits is dropped, whatever it says. A
// reply that does not come (a refusal, a failure) changes nothing: after a failed further
// page the next one asks for the same page again, and after a failed refresh the rows
// shown still go on from where they were.
class Pager {
public:
    static constexpr int PerPage = 10;

    struct Ticket {
        int page = 0;
        bool more = false;
        // The order the requests left in.
        quint64 serial = 0;
        // The refresh whose rows a further page continues (0: the rows before any refresh).
        quint64 rows = 0;
    };

    // A request for the first page (a refresh) or the next one.
    Ticket ask(bool more);
    // Whether the reply to the ticket belongs in the rows shown.
    bool fits(const Ticket& ticket) const;
    // The ticket's page came and was laid into the rows.
    void laid(const Ticket& ticket);
    // The ticket's request has had its answer, whatever it was.
    void settled(const Ticket& ticket);

    // The last page laid (0 before any).
    int page() const { return page_; }
    // A refresh is out: its reply will replace the rows.
    bool isRefreshing() const { return refreshesOut_ > 0; }

    // {"page": "<n>", "per_page": "10"} merged into the given parameters.
    static QVariantMap parameters(const Ticket& ticket, QVariantMap base = {});

    // The load-more footer stays when the count is a non-zero multiple of 10.
    static bool keepsFooter(qsizetype count) { return count > 0 && count % PerPage == 0; }

private:
    int page_ = 0;
    quint64 lastSerial_ = 0;
    quint64 rows_ = 0;
    int refreshesOut_ = 0;
};

} // namespace kuvo
