/*
 * Lays out, by hand, a card row with title, picture and digest, and the centred grey notice rows.
 * The card's configWithMessage runs the base, builds a fresh card and works downwards: the title's
 * height sets where picture and digest start, then bubble and row are sized. Taps enter at
 * handleTapMessage, which reports the card and then looks for a link in the digest. The notice
 * rows share one layout, run on configuration and on each resize; their subclasses only supply the
 * text, or nullopt for content that is not theirs.
 */
#include "QXRichContentMessageCell.h"

#include "ImageLoader.h"
#include "KitScreenSupport.h"
#include "QXMediaMessages.h"
#include "QXMessageUtility.h"
#include "QXNotificationMessages.h"
#include "QXTextMessageCell.h"
#include "Style.h"
#include "Window.h"

#include <QFontMetricsF>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace {
constexpr int kRowWidth = platform::Window::kWidth;

QRect pointsRect(qreal x, qreal y, qreal w, qreal h) {
    return QRectF(x, y, w, h).toRect();
}
} // namespace

// --- card

QXRichContentMessageCell::QXRichContentMessageCell(const QString& reuseIdentifier, bool isOwner,
                                                   QWidget* parent)
    : QXMessageCell(reuseIdentifier, isOwner, parent) {}

bool QXRichContentMessageCell::isFetchableImageAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void QXRichContentMessageCell::configWithMessage(const std::shared_ptr<QXMessage>& message) {
    QXMessageCell::configWithMessage(message);
    if (!message)
        return;
    auto content = std::dynamic_pointer_cast<QXRichContentMessage>(message->content);
    // A field that is absent reads as empty text. With content of another type the card is still
    // built, with no title, no digest and the placeholder.
    auto text = [](const std::optional<std::string>& s) {
        return QString::fromStdString(s.value_or(std::string()));
    };
    // Title, picture and digest are descendants of the old card and go with it; their pointers are
    // all set anew below.
    delete cardView;
    // The card takes no touches itself: a tap or a long press on it is the bubble's, whose
    // tap comes here once (handleTapMessage) and whose long press opens the menu.
    auto* card = new platform::ImageView(bubbleBg, platform::ImageView::ContentMode::ScaleToFill);
    card->setObjectName(QStringLiteral("richContentCard"));
    card->setGeometry(pointsRect(0, 0, kCardWidth, kCardHeight));
    platform::setBackgroundColor(card, Qt::white);
    card->setAutoFillBackground(true);
    card->setAttribute(Qt::WA_TransparentForMouseEvents);
    viewRoundedWithBorder(card);
    cardView = card;

    titleLabel = new QLabel(card);
    titleLabel->setTextFormat(Qt::PlainText); // the sender's title, never markup
    titleLabel->setObjectName(QStringLiteral("richContentTitle"));
    QFont bold = platform::Fonts::system(15);
    bold.setBold(true);
    titleLabel->setFont(bold);
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Up to two lines, broken here so that the label shows exactly these lines; a longer
    // title ends its second line with an ellipsis.
    const QStringList lines =
        titleLines(content ? text(content->title) : QString(), bold, kTitleWidth);
    titleLabel->setText(lines.join(QLatin1Char('\n')));
    const qreal lineHeight = QFontMetricsF(bold).lineSpacing();
    // At least 26, so a missing or one-line title leaves the rest at 8 + 26 + 6 = 40. With a line
    // spacing of 18, two lines take 36 and move it to 50.
    const qreal titleHeight = std::max<qreal>(26, lines.size() * lineHeight);
    titleLabel->setGeometry(pointsRect(12, 8, kTitleWidth, titleHeight));

    // The picture and the digest start 6 points below the title (at 40 under one line) and
    // end no lower than the card's own margin under two.
    const qreal top = 8 + titleHeight + 6;
    // A square of 74.5 at most; it shrinks when a taller title leaves less room above the 8-point
    // bottom margin.
    const qreal side = std::min<qreal>(74.5, kCardHeight - 8 - top);
    auto* inner = new QWidget(card);
    inner->setObjectName(QStringLiteral("richContentInner"));
    inner->setGeometry(card->rect());
    cardImageView = new platform::ImageView(inner, platform::ImageView::ContentMode::ScaleToFill);
    cardImageView->setObjectName(QStringLiteral("richContentImage"));
    cardImageView->setGeometry(pointsRect(12, top, side, side));
    const QPixmap placeholder =
        kitscreens::kitImage(QStringLiteral("qx_richcontentmsg_placeholder"));
    cardImageView->setCapInsets(QMargins(1, 1, 1, 1));
    // A refused address is replaced by an empty one, so the sender's string never reaches the
    // loader.
    const QUrl address(content ? text(content->imageURL) : QString());
    platform::ImageLoader::shared().setImage(
        cardImageView, isFetchableImageAddress(address) ? address : QUrl(), placeholder);

    digestLabel = new QXAttributedLabel(inner);
    digestLabel->setObjectName(QStringLiteral("digestLabel"));
    // Starts at the picture's right edge, so it moves left when the picture shrinks.
    digestLabel->setGeometry(pointsRect(12 + side, top, 98, side));
    digestLabel->setFont(platform::Fonts::system(12));
    digestLabel->setWordWrap(true);
    digestLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The text rows' attributes, so that links look the same in both kinds of row.
    digestLabel->setAttributeDictionary(QXTextMessageCell::attributeDictionary());
    platform::setTextColor(digestLabel, Qt::black);
    digestLabel->setText(content ? text(content->digest) : QString(), true);
    card->show();
    // The card lets touches through, so the bubble beneath has to accept them.
    platform::setUserInteractionEnabled(bubbleBg, true);

    qreal contentHeight = kCardHeight;
    QRect bubble;
    if (isowner) {
        // Ends 10 points left of the portrait. The status views follow the bubble, so they are
        // placed once its x is known.
        bubble = pointsRect(portraitImageView->x() - 10 - kCardWidth, 10, kCardWidth, kCardHeight);
        placeStatusViews(bubble.x(), int(kCardHeight));
    } else {
        // The nickname fills 10 to 30 and the bubble starts 3 below it, at 33; the content grows
        // by the same 23.
        int y = 10;
        if (showsNickname()) {
            nicknameLabel->setGeometry(pointsRect(65, 10, kCardWidth, 20));
            nicknameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            nicknameLabel->show();
            y = 33;
            contentHeight = kCardHeight + 20 + 3;
        }
        bubble = pointsRect(65, y, kCardWidth, kCardHeight);
    }
    bubbleBg->setGeometry(bubble);
    // The extra 20 is the 10 points above and below. The time band is added to the row whether or
    // not isShowTimeLabel is set.
    const int ch = int(std::ceil(contentHeight)) + 20;
    messageContentView->setGeometry(0, kTimeBand, kRowWidth, ch);
    resize(kRowWidth, ch + kTimeBand);
}

void QXRichContentMessageCell::cellReceiveNotification(const platform::Notification& n) {
    // Ignores send statuses that concern other messages.
    if (!messageItem || notifiedMessageId(n) != messageItem->messageId)
        return;
    showSendStatus(n.userInfo.value(QStringLiteral("NotificationType")).toString());
}

QStringList QXRichContentMessageCell::titleLines(const QString& title, const QFont& font,
                                                 qreal width) {
    // One line for a line end as for a wrap: the card's title is a heading, not a text.
    QString flat = title;
    // Each replacement swaps one character for one, and the layout is built on the flattened text,
    // so the positions it reports can index flat directly.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flat.replace(QChar::LineSeparator, QLatin1Char(' '));
    flat.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
    // A peer's title may be of any length: only what two lines can hold is laid out.
    flat.truncate(kMaxTitleUnits);
    QTextLayout layout(flat, font);
    QTextOption option;
    // A long word without spaces still breaks instead of running past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    // The first pass stores line one. The second ignores where its own line ends, takes everything
    // from its start, elides it to the width and stops, so text enough for three lines comes out
    // as two.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes the rest, cut with an ellipsis when it does not fit.
            const QString rest = flat.mid(line.textStart()).trimmed();
            lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // A title of nothing but spaces yields an empty list, which the caller's minimum height allows
    // for.
    lines.removeAll(QString());
    return lines;
}

// A tap on a link in the digest makes both delegate calls, the card's first.
void QXRichContentMessageCell::handleTapMessage(platform::GestureRecognizer* gesture) {
    if (actionDelegate && messageItem)
        actionDelegate->didTapMessageCell(messageItem);
    onTapGestureEvent(gesture);
}

void QXRichContentMessageCell::onTapGestureEvent(platform::GestureRecognizer* gesture) {
    if (!digestLabel || !gesture)
        return;
    // The gesture does not come from the digest, which lies inside a card without touches, so the
    // hit is worked out in the label's own coordinates.
    const QPointF at = gesture->locationInView(digestLabel);
    if (!QRectF(digestLabel->rect()).contains(at) ||
        gesture->state() != platform::GestureRecognizer::State::Ended)
        return;
    // Empty when the point is not on a detected link or number; the card tap was then the only
    // effect.
    const auto info = digestLabel->textInfoAtPoint(at);
    if (info && actionDelegate)
        actionDelegate->messageCellOnGestureEvent(this, gesture, 2, digestLabel,
                                                  QVariant::fromValue(*info));
}

// --- notice rows

QXNoticeRowCell::QXNoticeRowCell(const QString& reuseIdentifier, QWidget* parent)
    : QXMessageCell(reuseIdentifier, parent) {
    // The plain base constructor builds no message views, so the content view is made here;
    // layoutNotice sizes it later.
    messageContentView = new QWidget(this);
    messageContentView->setObjectName(QStringLiteral("messageContentView"));
    messageContentView->setGeometry(0, 0, 0, 0);
    // No time band: the data source's reconciliation leaves these rows alone.
    isShowTimeLabel = false;
}

void QXNoticeRowCell::configWithMessage(const std::shared_ptr<QXMessage>& message) {
    messageItem = message;
    const std::optional<QString> text = message ? noticeText(message->content) : std::nullopt;
    if (!text || text->isEmpty())
        return;
    auto* label = QXMessageTipLabel::greyTipLabel(messageContentView);
    label->setObjectName(QStringLiteral("messageLabel"));
    label->setText(*text);
    label->show();
    delete messageLabel;
    // Set before the resize below, which can run layoutNotice at once through resizeEvent and must
    // find the new label.
    messageLabel = label;
    resize(kRowWidth, height());
    // Called directly as well, because resize sends no event at once when the size is unchanged or
    // the row is not visible.
    layoutNotice();
}

void QXNoticeRowCell::resizeEvent(QResizeEvent* event) {
    QXMessageCell::resizeEvent(event);
    layoutNotice();
}

// By hand, what the row's constraints ask: the label at its natural size, at most the row's
// width less 60 (its margins included), centred in a view 30 wider on each side, that view
// 5.5 points from the row's top and bottom and centred across it.
void QXNoticeRowCell::layoutNotice() {
    // Resize events can arrive before any message was configured.
    if (!messageLabel)
        return;
    const int maxWidth = std::max(0, width() - 60);
    const QMarginsF m = messageLabel->marginInsets();
    const int marginsW = int(std::ceil(m.left() + m.right()));
    const int marginsH = int(std::ceil(m.top() + m.bottom()));
    // Measured as the label draws: centred, wrapping anywhere.
    const QFontMetricsF metrics(messageLabel->font());
    const int flags = Qt::AlignCenter | Qt::TextWrapAnywhere;
    // Measured in a huge rectangle, so nothing wraps and the width is that of the longest line.
    const QSizeF natural =
        metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), flags, messageLabel->text()).size();
    // In a row 320 wide the limit is 260. With margins of 5, text 400 wide asks for 410, gets 260
    // and wraps at 250; text 100 wide simply gets 110.
    const int labelW = std::min(int(std::ceil(natural.width())) + marginsW, maxWidth);
    // Measured again at the final width for the real height. The minimum of 1 keeps the rectangle
    // valid in a row too narrow for the margins.
    const QSizeF wrapped = metrics
                               .boundingRect(QRectF(0, 0, std::max(1, labelW - marginsW), 1e6),
                                             flags, messageLabel->text())
                               .size();
    const int labelH = int(std::ceil(wrapped.height())) + marginsH;
    const int wanted = labelH + 11;
    // The row only grows here and never shrinks. A label 30 high wants 41; on the next pass the
    // height is already 41, so the recursion ends.
    if (height() < wanted) {
        resize(width(), wanted); // comes back here
        return;
    }
    const int boxW = labelW + 60;
    const int boxH = height() - 11;
    // The 5.5-point gap is rounded to 6 at the top, while the height gives up the full 11.
    messageContentView->setGeometry((width() - boxW) / 2, 6, boxW, boxH);
    messageLabel->setGeometry((boxW - labelW) / 2, (boxH - labelH) / 2, labelW, labelH);
}

QXNotificationMessageCell::QXNotificationMessageCell(const QString& reuseIdentifier, bool,
                                                     QWidget* parent)
    : QXNoticeRowCell(reuseIdentifier, parent) {}

std::optional<QString>
QXNotificationMessageCell::noticeText(const std::shared_ptr<QXMessageContent>& content) const {
    // Nullopt makes configWithMessage return before it builds a label.
    if (!isExactly<QXDiscussionNotification>(content))
        return std::nullopt;
    return QXMessageUtility::localizedDescription(content);
}

QXInfomationNotificationMessageCell::QXInfomationNotificationMessageCell(
    const QString& reuseIdentifier, bool, QWidget* parent)
    : QXNoticeRowCell(reuseIdentifier, parent) {}

std::optional<QString> QXInfomationNotificationMessageCell::noticeText(
    const std::shared_ptr<QXMessageContent>& content) const {
    if (!isExactly<QXInfomationNotificationMessage>(content))
        return std::nullopt;
    // The cast is unchecked and valid only after the type test above.
    const auto& message = static_cast<const QXInfomationNotificationMessage&>(*content).message;
    if (!message)
        return std::nullopt;
    return QString::fromStdString(*message);
}
