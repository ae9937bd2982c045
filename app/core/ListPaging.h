#pragma once
// The paged route lists share how a page's arrival settles the table: the pull-down and
// load-more views stop spinning, and the load-more footer stays only while pages are full.

#include "RefreshView.h"
#include "TableView.h"

namespace kuvo::paging {

// Stops the refresh header's and the load-more footer's spinning.
void finishLoading(platform::TableView* table);

// After a page of `pageCount` elements: a full page keeps (or gains) the load-more footer,
// reporting to `delegate`; a short one removes it.
void placeLoadMoreFooter(platform::TableView* table, platform::RefreshViewDelegate* delegate,
                         qsizetype pageCount);

} // namespace kuvo::paging
