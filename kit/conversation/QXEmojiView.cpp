/*
 * Builds the emoji board once from its frame: layoutForWidth turns the width into a paged grid,
 * and the constructor places the emoji keys and a delete key for each page in one wide scrolled
 * content. A key press goes through emojiBtnHandle to the delegate, while the send button calls
 * the delegate directly. The scroll view and the page dots are kept in step both ways: a change on
 * the dots scrolls the board, and the end of a swipe sets the dot.
 */
#include "QXEmojiView.h"

#include "KitScreenSupport.h"
#include "Style.h"

#include <QLabel>

QXEmojiPageControl::QXEmojiPageControl(QWidget* parent) : platform::PageControl(parent) {
    setDotImages(kitscreens::kitImage(QStringLiteral("emoji_pagecontrol_selected")),
                 kitscreens::kitImage(QStringLiteral("emoji_pagecontrol_normol")));
    // A starting value: QXEmojiView sets the page count and then page 0 after construction.
    setCurrentPage(1);
}

const QStringList& QXEmojiView::emojiTable() {
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. An entry's position is its key's number on the board.
    static const QStringList table = [] {
        static constexpr char32_t kCodes[] = {
            0x1F60A, 0x1F628, 0x1F60D, 0x1F633, 0x1F60E, 0x1F62D, 0x1F60C, 0x1F635, 0x1F634,
            0x1F622, 0x1F605, 0x1F621, 0x1F61C, 0x1F600, 0x1F632, 0x1F61F, 0x1F624, 0x1F61E,
            0x1F62B, 0x1F623, 0x1F608, 0x1F609, 0x1F62F, 0x1F615, 0x1F630, 0x1F60B, 0x1F61D,
            0x1F613, 0x1F603, 0x1F602, 0x1F618, 0x1F612, 0x1F60F, 0x1F636, 0x1F631, 0x1F616,
            0x1F629, 0x1F614, 0x1F611, 0x1F61A, 0x1F62A, 0x1F607, 0x1F64A, 0x1F44A, 0x1F44E,
            0x261D,  0x270C,  0x1F62C, 0x1F637, 0x1F648, 0x1F44C, 0x1F44F, 0x270A,  0x1F4AA,
            0x1F606, 0x263A,  0x1F649, 0x1F44D, 0x1F64F, 0x270B,  0x2600,  0x2615,  0x26C4,
            0x1F4DA, 0x1F381, 0x1F389, 0x1F366, 0x2601,  0x2744,  0x26A1,  0x1F4B0, 0x1F382,
            0x1F393, 0x1F356, 0x2614,  0x26C5,  0x270F,  0x1F4A9, 0x1F384, 0x1F377, 0x1F3A4,
            0x1F3C0, 0x1F004, 0x1F4A3, 0x1F4E2, 0x1F30F, 0x1F36B, 0x1F3B2, 0x1F3C2, 0x1F4A1,
            0x1F4A4, 0x1F6AB, 0x1F33B, 0x1F37B, 0x1F3B5, 0x1F3E1, 0x1F4A2, 0x1F4DE, 0x1F6BF,
            0x1F35A, 0x1F46A, 0x1F47C, 0x1F48A, 0x1F52B, 0x1F339, 0x1F436, 0x1F484, 0x1F46B,
            0x1F47D, 0x1F48B, 0x1F319, 0x1F349, 0x1F437, 0x1F494, 0x1F47B, 0x1F47F, 0x1F48D,
            0x1F332, 0x1F434, 0x1F451, 0x1F525, 0x2B50,  0x26BD,  0x1F556, 0x23F0,  0x1F601,
            0x1F680, 0x23F3};
        // layoutForWidth counts pages from a literal 128, so a longer or shorter table has to
        // change both.
        static_assert(std::size(kCodes) == 128);
        QStringList list;
        // Codes above 0xFFFF take two UTF-16 units: 0x1F60A gives a string of length 2, 0x261D one
        // of length 1. A title is one emoji, not one QChar.
        for (char32_t c : kCodes)
            list << QString::fromUcs4(&c, 1);
        return list;
    }();
    return table;
}

// Width 320 gives 7 columns with 12 left over: margin 6, 20 emoji a page, 7 pages, the last
// holding 8. Width 360 gives 8 columns with 8 left, too little for margins, so one column is given
// up: 7 columns, 52 left, margin 26.
QXEmojiView::Layout QXEmojiView::layoutForWidth(int width) {
    constexpr int kPitch = 44;
    Layout l;
    l.columns = width / kPitch;
    int remainder = width % kPitch;
    if (remainder <= 11) {
        l.columns -= 1;
        remainder += kPitch;
    }
    // Three rows less one cell, which the delete key takes. The floor of 1 keeps the page count
    // from dividing by zero.
    l.perPage = std::max(1, l.columns * 3 - 1);
    l.margin = remainder / 2;
    l.pages = 128 / l.perPage + (128 % l.perPage ? 1 : 0);
    return l;
}

QXEmojiView::QXEmojiView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("emojiView"));
    setGeometry(frame);
    const int w = frame.width();
    const int h = frame.height();
    const Layout l = layoutForWidth(w);
    emojiColumn = l.columns;
    emojiMaxCountPerPage = l.perPage;
    emojiTotalPage = l.pages;
    emojiMariginHorizontalMin = l.margin;
    platform::setBackgroundColor(this, QColor(235, 235, 235));

    emojiBgView = new platform::PagedScrollView(this);
    emojiBgView->setObjectName(QStringLiteral("emojiBgView"));
    emojiBgView->setGeometry(0, 0, w, 178);
    platform::setBackgroundColor(emojiBgView, QColor(250, 250, 250));
    platform::setBackgroundColor(emojiBgView->viewport(), QColor(250, 250, 250));
    emojiBgView->setContentSize(QSize(l.pages * w, 178));
    emojiBgView->setDelegate(this);

    auto* topLine = new QWidget(this);
    topLine->setGeometry(0, 0, w, 1);
    platform::setBackgroundColor(topLine, QColor(220, 220, 220));

    // The emoji in the colour family first: the board shows them as they will be drawn.
    QFont keyFont = platform::Fonts::system(32);
    QStringList families = keyFont.families();
    families.prepend(QStringLiteral("Noto Color Emoji"));
    keyFont.setFamilies(families);

    const QStringList& table = emojiTable();
    QWidget* content = emojiBgView->contentView();
    for (int i = 0; i < emojiTotal; ++i) {
        const int page = i / l.perPage;
        const int k = i % l.perPage;
        // At width 320, emoji 27 is on page 1 with k = 7, the first column of the second row: x =
        // 6 + 0 + 4 + 320 = 330 and y = 44 + 16 = 60.
        const int x = l.margin + 44 * (k % l.columns) + 4 + page * w;
        const int y = 44 * (k / l.columns) + 16;
        auto* key = new platform::Button(content);
        key->setObjectName(QStringLiteral("emoji%1").arg(i));
        key->setGeometry(x, y, 35, 35);
        key->setTitle(table[i]);
        key->setTitleFont(keyFont);
        QObject::connect(key, &QAbstractButton::clicked, this,
                         [this, key] { emojiBtnHandle(key); });
        keys_ << key;
        // The last page may be part full, so its delete key takes the row of the last emoji but
        // stays at the right edge. At width 320 it sits at y 109 on a full page and at y 65 on the
        // last.
        if ((i + 1) % l.perPage == 0 || i == emojiTotal - 1) {
            auto* erase = new platform::Button(content);
            erase->setObjectName(QStringLiteral("emojiDelete%1").arg(page));
            erase->setGeometry(w - l.margin - 44 + page * w, y + 5, 35, 23);
            erase->setBackgroundImage(kitscreens::kitImage(QStringLiteral("emoji_btn_delete")));
            QObject::connect(erase, &QAbstractButton::clicked, this,
                             [this, erase] { emojiBtnHandle(erase); });
            keys_ << erase;
        }
    }

    pageControl = new QXEmojiPageControl(this);
    pageControl->setObjectName(QStringLiteral("emojiPageControl"));
    pageControl->setGeometry(0, 158, w, 5);
    pageControl->setNumberOfPages(l.pages);
    pageControl->setCurrentPage(0);
    pageControl->setTakesTaps(true);
    // Set after the first setCurrentPage, so that setting up can't scroll the board.
    pageControl->onValueChanged = [this](int) { pageTurn(); };

    auto* bottomLine = new QWidget(this);
    bottomLine->setGeometry(0, 178, w, 1);
    platform::setBackgroundColor(bottomLine, QColor(191, 191, 191));

    sendButton = new platform::Button(this);
    sendButton->setObjectName(QStringLiteral("emojiSendButton"));
    sendButton->setBackgroundImage(kitscreens::kitImage(QStringLiteral("emoji_btn_send_bg")));
    sendButton->setGeometry(w - 80, h - 42, 80, 42);
    sendButton->setTitle(QStringLiteral("发送"));
    sendButton->setTitleColor(Qt::white);
    sendButton->setTitleFont(platform::Fonts::system(16));
    QObject::connect(sendButton, &QAbstractButton::clicked, this, [this] {
        // Tested at each press, so the delegate may be set after construction or be absent.
        if (delegate)
            delegate->didSendButtonEvent(this, sendButton);
    });
}

void QXEmojiView::emojiBtnHandle(platform::Button* button) {
    if (!delegate)
        return;
    // The delete key has no title: it reports no emoji.
    const QString title = button->title();
    // An empty title means delete, so no table entry may be empty.
    delegate->didTouchEmojiView(this,
                                title.isEmpty() ? std::nullopt : std::optional<QString>(title));
}

void QXEmojiView::pageTurn() {
    const int w = emojiBgView->width();
    // The target is a whole page, so that page ends up filling the view: page 2 at width 320
    // starts at x 640.
    emojiBgView->scrollRectToVisible(
        QRect(w * pageControl->currentPage(), 0, w, emojiBgView->height()), true);
}

void QXEmojiView::scrollViewDidEndDecelerating(platform::ScrollView* view) {
    // A view without width would divide by zero. The division drops a part page: offset 700 at
    // width 320 gives page 2.
    if (view->width() > 0)
        pageControl->setCurrentPage(view->contentOffset().x() / view->width());
}
