/*
 * Builds the requests that fetch pages for a table and brings the table back to rest once they are
 * answered. Each request works on the table's own pager, and a refusal or failure ends the
 * spinning through finish(). pageRequest() starts from the same request and adds the progress
 * text, the hints and a success handler. Rows laid by the header's lay() end in settle().
 */
#include "ListPaging.h"

#include "Localization.h"
#include "SuperViewController.h"

namespace kuvo::paging {

void finishLoading(platform::TableView* table) {
    if (platform::RefreshView* header = table->refreshHeader())
        header->finishLoading();
    if (platform::RefreshView* footer = table->loadMoreFooter())
        footer->finishLoading();
}

void placeLoadMoreFooter(platform::TableView* table, platform::RefreshViewDelegate* delegate,
                         qsizetype count) {
    if (!kuvo::Pager::keepsFooter(count)) {
        table->setLoadMoreFooter(nullptr);
        return;
    }
    // A footer already in place is kept, so further full pages neither replace it nor set its
    // delegate again.
    if (table->loadMoreFooter())
        return;
    auto* footer = new platform::LoadMoreTableFooterView;
    footer->setDelegate(delegate);
    table->setLoadMoreFooter(footer);
    footer->refreshLastUpdatedDate();
}

Request PagedTable::request(const QString& path, QVariantMap parameters, bool more) {
    Request request;
    request.path = path;
    request.parameters = std::move(parameters);
    // The pager's address and the handlers' `this` point into this object, so it must stay in
    // place while the request is in use.
    request.pager = &pager_;
    request.loadsMore = more;
    request.messageKey = QStringLiteral("errors");
    request.onRefusal = [this](const ReplyEnvelope&) { finish(); };
    request.onFailure = [this](const platform::HttpError&) { finish(); };
    return request;
}

Request PagedTable::pageRequest(SuperViewController& screen, const QString& path,
                                QVariantMap parameters, bool more, QWidget* hintIn,
                                std::function<void()> retry,
                                std::function<bool(const QVariantList&, bool)> lay) {
    // `this->` is needed: the local variable hides the method of the same name.
    Request request = this->request(path, std::move(parameters), more);
    request.overlay = Request::Overlay::Text;
    request.overlayText = platform::localized("infoWaiting");
    request.hintOnRefusal = true;
    request.hintOnFailure = true;
    request.hintIn = hintIn;
    request.retry = std::move(retry);
    // The flow holds the screen until the reply has been handled.
    request.onSuccess = [this, &screen, more, lay = std::move(lay)](const ReplyEnvelope& reply) {
        // A reply without a list is laid as an empty one, so `lay` runs for each success.
        if (lay(reply.hasInfoList() ? reply.infoList() : QVariantList{}, more))
            screen.hiddenNotiView();
        else
            screen.showNotiView(table_, false, nullptr);
    };
    return request;
}

void PagedTable::settle(qsizetype footerCount) {
    if (!table_)
        return;
    table_->reloadData();
    // Spinners stop before the footer is placed, while a footer about to be removed is still
    // attached.
    finish();
    placeLoadMoreFooter(table_, delegate_, footerCount);
}

void PagedTable::finish() {
    if (table_)
        finishLoading(table_);
}

} // namespace kuvo::paging
