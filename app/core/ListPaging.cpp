#include "ListPaging.h"

#include "ReplyEnvelope.h"

namespace kuvo::paging {

void finishLoading(platform::TableView* table) {
    if (platform::RefreshView* header = table->refreshHeader())
        header->finishLoading();
    if (platform::RefreshView* footer = table->loadMoreFooter())
        footer->finishLoading();
}

void placeLoadMoreFooter(platform::TableView* table, platform::RefreshViewDelegate* delegate,
                         qsizetype pageCount) {
    if (!kuvo::Pager::keepsFooter(pageCount)) {
        table->setLoadMoreFooter(nullptr);
        return;
    }
    if (table->loadMoreFooter())
        return;
    auto* footer = new platform::LoadMoreTableFooterView;
    footer->setDelegate(delegate);
    table->setLoadMoreFooter(footer);
    footer->refreshLastUpdatedDate();
}

} // namespace kuvo::paging
