#pragma once

#include "Controls.h"
#include "QXMessage.h"
#include "TableView.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

class QXChatViewController;
class QXMessageCell;

// The pull-to-load header above the chat's first row: a grey spinner, 20 x 20, centred.
class QXConversationTableHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit QXConversationTableHeaderView(QWidget* parent = nullptr);
    platform::ActivityIndicator* indicatorView = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The chat table's data source: the messages shown, oldest first, and one row per message
// in a parallel list (same index, same length); the newest page at opening, older pages by
// pulling down, the time bands by the 61-second rule and the row heights. Rows belong to it
// for the screen's life; messages whose content has no row are not kept.
class QXConversionDataSource : public platform::TableViewDataSource,
                               public platform::TableViewDelegate,
                               public platform::ScrollViewDelegate {
public:
    static constexpr int kPageSize = 10;
    static constexpr int kPullToLoad = -15;
    static const QString kReuseIdentifier;

    QXConversionDataSource() = default;
    ~QXConversionDataSource() override;

    QPointer<platform::TableView> tableView;
    std::vector<std::shared_ptr<QXMessage>> chatDataRepository;
    std::vector<QPointer<QXMessageCell>> chatCellRepository;
    QString currentTarget;
    int conversationType = 1;
    // The screen that owns the table (it outlives this data source).
    QXChatViewController* chatViewController = nullptr;
    int portraitStyle = 0;

    // Inserts at the front, no duplicate check.
    void pushOldMessage(const std::shared_ptr<QXMessage>& message);
    // Appends unless a message with that id is listed (without a store id: unless that very
    // message is listed).
    void addMessage(const std::shared_ptr<QXMessage>& message);
    // Removes the message at an index with its row: the table lets go of the row at once, the
    // row is freed when control returns to the event loop.
    void removeMessageAt(size_t index);
    void removeAll();
    void loadLatestHistoryMessage();
    void loadMoreHistoryMessage();
    bool isHideCellTimeLabel(platform::IndexPath indexPath) const;
    bool isLoading() const { return isLoading_; }
    // The oldest message id a page or the list has shown this data source (-1: none); the
    // next page asks for messages below it.
    int64_t oldestSeenMessageId() const { return oldestSeen_; }

    // The row a message's content gets (its exact class decides), or none.
    static QXMessageCell* makeCell(const std::shared_ptr<QXMessage>& message);

    int numberOfRows(platform::TableView*, int) override { return int(chatCellRepository.size()); }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath ip) override;
    int heightForRow(platform::TableView*, platform::IndexPath ip) override;
    void didSelectRow(platform::TableView* table, platform::IndexPath ip) override;
    void scrollViewDidScroll(platform::ScrollView* scroll) override;
    void scrollViewWillBeginDragging(platform::ScrollView* scroll) override;
    void scrollViewDidEndDragging(platform::ScrollView* scroll) override;

private:
    QXMessageCell* buildCell(const std::shared_ptr<QXMessage>& message);
    void releaseRows(const std::vector<QPointer<QXMessageCell>>& cells);
    void saw(const std::shared_ptr<QXMessage>& message);
    bool isLoading_ = false;
    int64_t oldestSeen_ = -1;
    QPointer<QXConversationTableHeaderView> pullHeader_; // the table's subview tagged 1999
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
