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

// Paging of list endpoints: "page" counts from 0 on a refresh and grows by one before each
// load-more; a load-more that fails gives its page back, so the next one asks for it again
// instead of skipping its rows; "per_page" is "10".
class Pager {
public:
    static constexpr int PerPage = 10;

    void refresh() { page_ = 0; }
    void loadMore() { ++page_; }
    // Undoes the last loadMore (never below page 0).
    void stepBack() {
        if (page_ > 0)
            --page_;
    }
    int page() const { return page_; }

    // {"page": "<n>", "per_page": "10"} merged into the given parameters.
    QVariantMap parameters(QVariantMap base = {}) const;

    // The load-more footer stays when the count is a non-zero multiple of 10.
    static bool keepsFooter(qsizetype count) { return count > 0 && count % PerPage == 0; }

private:
    int page_ = 0;
};

} // namespace kuvo
