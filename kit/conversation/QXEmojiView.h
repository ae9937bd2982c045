#pragma once

#include "PagedScrollView.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QXEmojiView;

class QXEmojiViewDelegate {
public:
    virtual ~QXEmojiViewDelegate() = default;
    // A key was pressed: its emoji, or none for a delete key.
    virtual void didTouchEmojiView(QXEmojiView* view, const std::optional<QString>& emoji) = 0;
    virtual void didSendButtonEvent(QXEmojiView* view, platform::Button* sendBtn) = 0;
};

// The board's page indicator: dots from the two images of the kit's bundle.
class QXEmojiPageControl : public platform::PageControl {
    Q_OBJECT
public:
    explicit QXEmojiPageControl(QWidget* parent = nullptr);
};

// The emoji board under the input bar: pages of emoji keys (128 of them, 3 rows, as many
// columns as the width takes at a pitch of 44), a delete key closing every page, the page
// indicator and a Send button. It only reports presses to its delegate.
class QXEmojiView : public QWidget, public platform::ScrollViewDelegate {
    Q_OBJECT
public:
    static constexpr int kBoardHeight = 220;

    explicit QXEmojiView(const QRect& frame, QWidget* parent = nullptr);

    // The 128 emoji in board order, each one code point.
    static const QStringList& emojiTable();

    // The layout a width gives: columns, emoji per page, left margin and pages.
    struct Layout {
        int columns = 0;
        int perPage = 0;
        int margin = 0;
        int pages = 0;
    };
    static Layout layoutForWidth(int width);

    QXEmojiViewDelegate* delegate = nullptr; // not owned
    platform::PagedScrollView* emojiBgView = nullptr;
    QXEmojiPageControl* pageControl = nullptr;
    platform::Button* sendButton = nullptr;
    int emojiTotal = 128;
    int emojiRow = 3;
    int emojiColumn = 0;
    int emojiMaxCountPerPage = 0;
    int emojiTotalPage = 0;
    double emojiSpanHorizontal = 44;
    double emojiSpanVertial = 44;
    double emojiMariginHorizontalMin = 0;

    // The keys in board order (the emoji keys, each followed by its page's delete key where
    // one closes the page).
    QList<platform::Button*> keys() const { return keys_; }
    // Scrolls the pages, animated, to the indicator's current page.
    void pageTurn();

    // platform::ScrollViewDelegate
    void scrollViewDidEndDecelerating(platform::ScrollView* view) override;

private:
    void emojiBtnHandle(platform::Button* button);
    QList<platform::Button*> keys_;
};
