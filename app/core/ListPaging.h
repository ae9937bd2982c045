#pragma once
// The paged lists (a board's posts, a post's comments, the credit page, the route lists, the
// home list) share how they ask for a page and how a page that came settles the table: the
// rows are replaced or extended, the pull-down and load-more views stop spinning, and the
// load-more footer stays only while pages come full.

#include "RefreshView.h"
#include "ReplyEnvelope.h"
#include "Request.h"
#include "TableView.h"

#include <QList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

class QWidget;
class SuperViewController;

namespace kuvo::paging {

// Stops the refresh header's and the load-more footer's spinning.
void finishLoading(platform::TableView* table);

// After a page, with `count` the number the footer follows: a non-zero multiple of ten keeps
// (or gains) the load-more footer, reporting to `delegate`; anything else removes it.
void placeLoadMoreFooter(platform::TableView* table, platform::RefreshViewDelegate* delegate,
                         qsizetype count);

// The records of a page, added to the rows or returned: one per object of the reply's list,
// filled from it; anything else in the list is skipped.
template <class Record, class Rows> void appendRecordsOf(Rows& rows, const QVariantList& elements) {
    for (const QVariant& element : elements) {
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        Record record;
        record.setValuesForKeysWithDictionary(element.toMap());
        rows.append(record);
    }
}
template <class Record> QList<Record> recordsOf(const QVariantList& elements) {
    QList<Record> records;
    records.reserve(elements.size());
    appendRecordsOf<Record>(records, elements);
    return records;
}

// What the load-more footer follows: the number of rows in the whole list (a board's posts,
// a post's comments), or the number the last page brought (the credit page, the route lists).
enum class Footer { FollowsList, FollowsPage };

// A table filled page by page, with its pager. A screen keeps one, asks for pages through
// request() and lays what comes with lay(); whether a page replaces the rows or extends
// them is decided by the request it answers, never by what was asked for since.
class PagedTable {
public:
    // The table whose header and footer follow the pages, and their delegate.
    void setTable(platform::TableView* table, platform::RefreshViewDelegate* delegate) {
        table_ = table;
        delegate_ = delegate;
    }

    // The last page that came (0 before any).
    int page() const { return pager_.page(); }
    // A refresh is out: the header and the footer answer that loading is under way.
    bool isReloading() const { return pager_.isRefreshing(); }

    // A request to `path` for the first page (a refresh) or the next one, with the list's own
    // parameters: the pager adds "page" and "per_page", the server's message is under
    // "errors", and a refusal or a failure stops the table's spinners (a screen that sets its
    // own handlers calls finish() in them).
    Request request(const QString& path, QVariantMap parameters, bool more);

    // The request of a list that shows under the progress text and says what each page
    // brought: a refusal or a failure shows the server's message and the network hint with
    // `retry` over `hintIn` (the screen's view when null), the rows staying; a page that came
    // is laid by `lay`, which answers whether there is anything to show, and the no-data hint
    // lies over the table when there is not (the rows' hints go when there is). The route lists
    // and the credit page ask this way.
    Request pageRequest(SuperViewController& screen, const QString& path, QVariantMap parameters,
                        bool more, QWidget* hintIn, std::function<void()> retry,
                        std::function<bool(const QVariantList& elements, bool more)> lay);

    // Lays a page that came for a refresh (more false: it replaces the rows) or for a further
    // page (it extends them), reloads the table, stops its spinners and places the footer.
    // The rows are a list of records, or a packed one (PackedRecords): each record is added as
    // it is read, so a long page is never held a second time as whole records.
    template <class Rows>
    void lay(Rows& rows, const QVariantList& elements, bool more, Footer footer) {
        if (!more)
            rows.clear();
        appendRecordsOf<typename Rows::value_type>(rows, elements);
        settle(footer == Footer::FollowsList ? rows.size() : elements.size());
    }
    // Reloads the table, stops its spinners and places the footer for that count.
    void settle(qsizetype footerCount);
    // Stops the table's spinners.
    void finish();

private:
    Pager pager_;
    platform::TableView* table_ = nullptr;
    platform::RefreshViewDelegate* delegate_ = nullptr;
};

} // namespace kuvo::paging
