#include "PersonalDetailViewController.h"

#include "ChatViewController.h"
#include "FormStyle.h"
#include "ImageLoader.h"
#include "KuvoGlobal.h"
#include "KuvoHomeViewController.h"
#include "Localization.h"
#include "Log.h"
#include "NavigationController.h"
#include "PersonalCommonStrokeController.h"
#include "PersonalCreditController.h"
#include "PersonalHonorController.h"
#include "RecordFields.h"
#include "Storyboard.h"
#include "Style.h"
#include "Timing.h"
#include "Values.h"
#include "Window.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QTimer>

using namespace platform;

namespace {

const QColor kGray(151, 151, 151);
const QColor kBorder(65, 85, 125);
const QColor kLine(230, 232, 235);

using kuvo::field::textOf;

// The page's root: keeps the scrolling content above the button bar and the viewer over
// everything, whatever height the navigation bar leaves.
class DetailRoot : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResize)
            onResize();
    }
};

QLabel* makeText(QWidget* parent, const char* name, const QRect& frame, int size,
                 const QColor& color = kuvo::form::kInk,
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    return kuvo::form::label(parent, name, QString(), frame, size, color, alignment);
}

// A white block across the page that draws its fixed captions itself, as labels would
// draw them: a page opens with a dozen of them, and each label is a view to make, lay out
// and paint.
class Block : public QWidget {
public:
    Block(QWidget* parent, const char* name, const QRect& frame) : QWidget(parent) {
        setObjectName(name);
        setGeometry(frame);
        setBackgroundColor(this, Qt::white);
    }

    void addCaption(const QString& text, const QRect& frame, int size, const QColor& color,
                    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
        captions_.push_back({text, frame, Fonts::system(size), color, alignment});
    }

    // A rounded plate drawn as a rounded view draws itself: smoothed, and cut to the rounded
    // shape's unsmoothed outline, the mask such a view takes.
    void addPill(const QRect& frame, qreal radius, const QColor& color) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(frame.size())), radius, radius);
        const QRegion outline =
            QRegion(shape.toFillPolygon().toPolygon()).translated(frame.topLeft());
        QPainterPath plate;
        plate.addRoundedRect(QRectF(frame), radius, radius);
        pills_.push_back({plate, outline, color});
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (const Pill& pill : pills_) {
            painter.save();
            painter.setClipRegion(pill.outline);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(pill.plate, pill.color);
            painter.restore();
        }
        for (const Caption& caption : captions_) {
            painter.setFont(caption.font);
            painter.setPen(caption.color);
            const QString shown = painter.fontMetrics().elidedText(caption.text, Qt::ElideRight,
                                                                   caption.frame.width());
            // Cut short, the text starts at the left whatever its alignment.
            const Qt::Alignment alignment =
                shown == caption.text
                    ? caption.alignment
                    : Qt::AlignLeft | (caption.alignment & Qt::AlignVertical_Mask);
            painter.drawText(caption.frame, int(alignment), shown);
        }
    }

private:
    struct Caption {
        QString text;
        QRect frame;
        QFont font;
        QColor color;
        Qt::Alignment alignment;
    };
    std::vector<Caption> captions_;
    struct Pill {
        QPainterPath plate;
        QRegion outline;
        QColor color;
    };
    std::vector<Pill> pills_;
};

Block* block(QWidget* parent, const char* name, const QRect& frame) {
    return new Block(parent, name, frame);
}

void styleOutlined(Button* button) {
    button->setCornerRadius(2);
    button->setBorder(kBorder, 0.5);
    button->setTitleColor(kBorder);
    button->setTitleColor(kGray, Button::Disabled);
    button->setFont(Fonts::system(14));
}

// A disabled button drawn grey: its title and, where it has one, its border.
void greyOut(Button* button, bool border) {
    button->setEnabled(false);
    button->setTitleColor(kGray);
    if (border)
        button->setBorder(kGray, 0.5);
    else // the filled button: a pale fill, so the grey title reads
        button->setBackgroundColor(QColor(236, 238, 240));
}

} // namespace

// ---- The row

namespace {

// The photo placeholder as a page of the strip shows it, drawn once for the screen's pixel
// ratio: scaled to cover the page on every paint, it cost a third of a millisecond each time
// a page opened. Drawn by an image view like the page's, so it is the same picture.
QPixmap photoPlaceholder(qreal pixelRatio) {
    const QString key = QStringLiteral("kuvo.userPage.photoPlaceholder@%1").arg(pixelRatio);
    QPixmap drawn;
    if (QPixmapCache::find(key, &drawn))
        return drawn;
    const QSize size(Window::kWidth, PersonalDetailViewController::kPhotoHeight);
    ImageView view(nullptr, ImageView::ContentMode::AspectFill);
    view.resize(size);
    view.setPixmap(Images::named("defaultImg@2x"));
    drawn = QPixmap(size * pixelRatio);
    drawn.setDevicePixelRatio(pixelRatio);
    drawn.fill(Qt::transparent);
    view.render(&drawn);
    QPixmapCache::insert(key, drawn);
    return drawn;
}

// Under a page's photo still to come: the placeholder and a running spinner, beneath the
// photo's view.
void addPhotoWaiting(QWidget* content, int index, QWidget* photo) {
    const int W = Window::kWidth;
    const int H = PersonalDetailViewController::kPhotoHeight;
    auto* placeholder = new ImageView(content, ImageView::ContentMode::AspectFill);
    placeholder->setObjectName(QStringLiteral("photoPlaceholder%1").arg(index));
    placeholder->setGeometry(index * W, 0, W, H);
    placeholder->setPixmap(photoPlaceholder(content->devicePixelRatioF()));
    auto* spinner = new ActivityIndicator(content, Qt::white);
    spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner->setGeometry(index * W + (W - 20) / 2, 94, 20, 20);
    spinner->startAnimating();
    if (photo) {
        placeholder->stackUnder(photo);
        spinner->stackUnder(photo);
    }
    placeholder->show();
    spinner->show();
}

// One page of the photo strip: its photo's view, letting taps through to the strip's tap
// area, asked for the photo. The page in view shows the placeholder and a spinner under a
// photo still to come; a page out of view gets them only if it comes into view before its
// photo (see showWaitingPhotos): its photo is most often read long before anyone swipes, and
// the two views and the spinner's timer were made for nothing. A photo already in memory
// (the album is read while the other requests are out) shows at once and covers the page,
// so nothing is made to lie under it.
void addPhotoPage(QWidget* content, int index, const QUrl& url, bool inView) {
    const int W = Window::kWidth;
    const int H = PersonalDetailViewController::kPhotoHeight;
    const qreal ratio = std::max<qreal>(1, content->devicePixelRatioF());
    if (inView && !ImageLoader::shared().isInMemory(url, QSize(W, H) * ratio))
        addPhotoWaiting(content, index, nullptr);
    auto* photo = new ImageView(content, ImageView::ContentMode::AspectFill);
    photo->setObjectName(QStringLiteral("photo%1").arg(index));
    photo->setGeometry(index * W, 0, W, H);
    ImageLoader::shared().setImage(photo, url);
    photo->show();
}

// The pages of the strip in view at its offset: each whose photo has not come yet shows the
// placeholder and a spinner under it from now on.
void showWaitingPhotos(PagedScrollView* strip, int count) {
    const int W = Window::kWidth;
    QWidget* content = strip->contentView();
    const int x = strip->contentOffset().x();
    const int last = std::min(count - 1, (x + strip->viewport()->width() - 1) / W);
    for (int i = std::max(0, x / W); i <= last; ++i) {
        auto* photo = content->findChild<QLabel*>(QStringLiteral("photo%1").arg(i),
                                                  Qt::FindDirectChildrenOnly);
        if (photo && photo->pixmap().isNull() &&
            !content->findChild<QWidget*>(QStringLiteral("photoPlaceholder%1").arg(i),
                                          Qt::FindDirectChildrenOnly))
            addPhotoWaiting(content, i, photo);
    }
}

constexpr int kTitleLeft = 20;
constexpr int kTitleWidth = 110;
constexpr int kContentLeft = 130;
constexpr int kMarkSide = 20;
constexpr int kMarkStep = 28;

// One line of text drawn as an elided label draws it: cut with an ellipsis where it does not
// fit, vertically centred.
void drawLine(QPainter& painter, const QRect& area, const QString& text, const QColor& color) {
    if (text.isEmpty() || area.width() <= 0)
        return;
    painter.setPen(color);
    const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, area.width());
    painter.drawText(area, int(Qt::AlignLeft | Qt::AlignVCenter), shown);
}

// A mark drawn as an aspect-fit image view draws it, in a square at `at`.
void drawMark(QPainter& painter, const QPoint& at, const QPixmap& mark) {
    if (mark.isNull())
        return;
    const QSizeF size =
        mark.deviceIndependentSize().scaled(QSizeF(kMarkSide, kMarkSide), Qt::KeepAspectRatio);
    const QRectF frame(at, QSizeF(kMarkSide, kMarkSide));
    const QRectF target(frame.center().x() - size.width() / 2,
                        frame.center().y() - size.height() / 2, size.width(), size.height());
    painter.save();
    painter.setClipRect(frame);
    painter.drawPixmap(target, mark, QRectF(mark.rect()));
    painter.restore();
}

} // namespace

CommonTableViewCell::CommonTableViewCell(PersonalDetailTable* table, int row)
    : table_(table), row_(row), contentColor_(kuvo::form::kInk) {}

void CommonTableViewCell::changed() const {
    table_->updateRow(row_);
}

void CommonTableViewCell::clear() {
    title_.clear();
    content_.clear();
    contentColor_ = kuvo::form::kInk;
    personMark_ = carMark_ = false;
    qDeleteAll(medals_);
    medals_.clear();
    changed();
}

void CommonTableViewCell::setTitle(const QString& title) {
    title_ = title;
    changed();
}

void CommonTableViewCell::setContent(const QString& text, const QColor& color) {
    content_ = text;
    contentColor_ = color;
    changed();
}

void CommonTableViewCell::setMarks(bool person, bool car) {
    personMark_ = person;
    carMark_ = car;
    changed();
}

ImageView* CommonTableViewCell::addMedal(const QUrl& url) {
    auto* icon = new ImageView(table_, ImageView::ContentMode::AspectFill);
    icon->setObjectName(QStringLiteral("medal%1").arg(medals_.size()));
    icon->setGeometry(kContentLeft + 25 * int(medals_.size()), row_ * table_->rowHeight() + 12, 20,
                      20);
    medals_ << icon;
    ImageLoader::shared().setImage(icon, url, Images::named("defaultImg@2x"));
    icon->show();
    return icon;
}

void CommonTableViewCell::draw(QPainter& painter, const QRect& frame, bool highlighted) const {
    // As a table's row draws itself: white, or grey while pressed or selected, with the
    // separator along its bottom from 15 points in.
    painter.fillRect(frame, highlighted ? QColor(217, 217, 217) : QColor(Qt::white));
    painter.fillRect(QRect(frame.left() + 15, frame.bottom(), frame.width() - 15, 1),
                     QColor(224, 224, 224));
    drawLine(painter, QRect(frame.left() + kTitleLeft, frame.top(), kTitleWidth, frame.height()),
             title_, kuvo::form::kGrey);
    drawLine(painter,
             QRect(frame.left() + kContentLeft, frame.top(), frame.width() - 150, frame.height()),
             content_, contentColor_);
    if (personMark_ || carMark_) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const int top = frame.top() + (frame.height() - kMarkSide) / 2;
        const int left = frame.left() + kContentLeft;
        if (personMark_)
            drawMark(painter, QPoint(left, top), Images::named("personal_auth.png"));
        if (carMark_)
            drawMark(painter, QPoint(left + (personMark_ ? kMarkStep : 0), top),
                     Images::named("car_auth.png"));
        painter.restore();
    }
}

// ---- The table

PersonalDetailTable::PersonalDetailTable(QWidget* parent, Source* source, int rowHeight)
    : QWidget(parent), source_(source), rowHeight_(rowHeight) {
    setFont(Fonts::system(14));
}

void PersonalDetailTable::reloadData() {
    selected_ = pressed_ = -1;
    const int rows = std::max(0, source_->numberOfRows(this, 0));
    cells_.resize(size_t(rows));
    for (int row = 0; row < rows; ++row) {
        auto& cell = cells_[size_t(row)];
        if (!cell)
            cell = std::make_unique<CommonTableViewCell>(this, row);
        // A row shows nothing of what it showed before.
        cell->clear();
        source_->fillRow(this, cell.get(), {0, row});
    }
    update();
}

CommonTableViewCell* PersonalDetailTable::cellForRow(IndexPath indexPath) const {
    if (indexPath.section != 0 || indexPath.row < 0 || indexPath.row >= int(cells_.size()))
        return nullptr;
    return cells_[size_t(indexPath.row)].get();
}

int PersonalDetailTable::rowAt(const QPoint& at) const {
    if (!rect().contains(at) || rowHeight_ <= 0)
        return -1;
    const int row = at.y() / rowHeight_;
    return row < int(cells_.size()) ? row : -1;
}

void PersonalDetailTable::updateRow(int row) {
    update(QRect(0, row * rowHeight_, width(), rowHeight_));
}

void PersonalDetailTable::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    for (int row = 0; row < int(cells_.size()); ++row) {
        const QRect frame(0, row * rowHeight_, width(), rowHeight_);
        if (frame.intersects(event->rect()))
            cells_[size_t(row)]->draw(painter, frame, row == selected_ || row == pressed_);
    }
}

// The touch also goes on to the page below, which scrolls when it turns out a drag.
void PersonalDetailTable::mousePressEvent(QMouseEvent* event) {
    event->ignore();
    pressAt_ = event->globalPosition().toPoint();
    pressed_ = rowAt(event->position().toPoint());
    if (pressed_ >= 0)
        updateRow(pressed_);
}

void PersonalDetailTable::mouseMoveEvent(QMouseEvent* event) {
    event->ignore();
    if (pressed_ >= 0 && (event->globalPosition().toPoint() - pressAt_).manhattanLength() > 4) {
        updateRow(pressed_);
        pressed_ = -1; // a drag, not a tap
    }
}

void PersonalDetailTable::mouseReleaseEvent(QMouseEvent* event) {
    event->ignore();
    const int row = pressed_;
    pressed_ = -1;
    if (row < 0)
        return;
    if (rowAt(event->position().toPoint()) != row) {
        updateRow(row);
        return;
    }
    const int before = selected_;
    selected_ = row;
    if (before >= 0)
        updateRow(before);
    updateRow(row);
    source_->didSelectRow(this, {0, row});
}

// ---- The page

PersonalDetailViewController::PersonalDetailViewController() = default;
PersonalDetailViewController::~PersonalDetailViewController() = default;

void PersonalDetailViewController::loadView() {
    // The user request goes out before the page's views are made: they are made while it
    // travels, instead of ahead of it. Its answer is handled from the event loop, once the
    // view has loaded.
    obtainuserInfo();
    auto* root = new DetailRoot;
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    setBackgroundColor(root, kuvo::form::kPage);
    const int W = Window::kWidth;

    scrollView = new ScrollView(root);
    scrollView->setObjectName("scrollView");
    contentView = scrollView->contentView();
    contentView->setObjectName("contentView");
    setBackgroundColor(contentView, kuvo::form::kPage);

    // Photos.
    photoView = new QWidget(contentView);
    photoView->setObjectName("photoView");
    photoView->setGeometry(0, 0, W, kPhotoHeight);
    setBackgroundColor(photoView, QColor(220, 224, 228));
    messageScroll = new PagedScrollView(photoView);
    messageScroll->setObjectName("messageScroll");
    messageScroll->setGeometry(0, 0, W, kPhotoHeight);
    messageScroll->setDelegate(this);
    pageControl = new PageControl(photoView);
    pageControl->setObjectName("pageControl");
    pageControl->setGeometry(0, kPhotoHeight - 22, W, 20);

    // Gender and age, constellation, relationship status, level; then the signature.
    // The age chip and the level badge are drawn by the block, under their texts.
    Block* info = block(contentView, "infoView", QRect(0, kPhotoHeight, W, 84));
    const QRect chip(20, 12, 56, 20);
    info->addPill(chip, 10, QColor(236, 242, 250));
    ageImage = new ImageView(info, ImageView::ContentMode::AspectFit);
    ageImage->setObjectName("ageImage");
    ageImage->setGeometry(chip.x() + 4, chip.y() + 2, 16, 16);
    ageLabel =
        makeText(info, "ageLabel", QRect(chip.x() + 22, chip.y(), 32, 20), 12, kuvo::form::kNavy);
    constellationLabel =
        makeText(info, "constellationLabel", QRect(86, 12, 70, 20), 13, kuvo::form::kGrey);
    emotionLabel = makeText(info, "emotionLabel", QRect(160, 12, 90, 20), 13, kuvo::form::kGrey);
    const QRect badge(W - 84, 10, 64, 24);
    info->addPill(badge, 12, kuvo::form::kAccent);
    info->addCaption("Lv", QRect(badge.x() + 8, badge.y(), 20, 24), 12, Qt::white);
    levelLabel = makeText(info, "levelLabel", QRect(badge.x() + 26, badge.y(), 32, 24), 14,
                          Qt::white, Qt::AlignCenter);
    levelLabel->setFont(Fonts::system(14, true));
    signatureLabel = makeText(info, "signatureLabel", QRect(20, 42, W - 40, 36), 14);
    signatureLabel->setWordWrap(true);

    // The three evaluation marks and the route's distance, the block above the route.
    Block* honor = block(contentView, "honorView", QRect(0, kPhotoHeight + 92, W, 64));
    honorView = honor;
    struct Mark {
        const char* title;
        const char* name;
        QLabel** label;
    } marks[] = {{"准时", "punctualityLabel", &punctualityLabel},
                 {"舒适", "comfortableLabel", &comfortableLabel},
                 {"真实", "reallyLabel", &reallyLabel},
                 {"距离", "distanceLabel", &distanceLabel}};
    const int column = W / 4;
    for (int i = 0; i < 4; ++i) {
        *marks[i].label = makeText(honorView, marks[i].name, QRect(column * i, 10, column, 24), 16,
                                   kuvo::form::kAccent, Qt::AlignCenter);
        honor->addCaption(QString::fromUtf8(marks[i].title), QRect(column * i, 34, column, 20), 12,
                          kuvo::form::kGrey, Qt::AlignCenter);
    }

    routeTable = new PersonalDetailTable(contentView, this, kRowHeight);
    routeTable->setObjectName("routeTable");

    routeBtn = new Button(contentView);
    routeBtn->setObjectName("routeBtn");
    styleOutlined(routeBtn);
    routeBtn->setBackgroundColor(Qt::white);
    QObject::connect(routeBtn, &QAbstractButton::clicked, routeBtn,
                     [this] { showAllRoute(routeBtn); });

    // Ride counts, then the profile rows.
    Block* counts = block(contentView, "countsView", QRect(0, 0, W, 44));
    counts->addCaption("作为车主", QRect(20, 0, 70, 44), 14, kuvo::form::kGrey);
    ownerNumLabel =
        makeText(counts, "ownerNumLabel", QRect(90, 0, 60, 44), 16, kuvo::form::kAccent);
    counts->addCaption("作为乘客", QRect(W / 2 + 10, 0, 70, 44), 14, kuvo::form::kGrey);
    passengerNumLabel = makeText(counts, "passengerNumLabel", QRect(W / 2 + 80, 0, 60, 44), 16,
                                 kuvo::form::kAccent);
    personTable = new PersonalDetailTable(contentView, this, kRowHeight);
    personTable->setObjectName("personTable");

    // The latest evaluation.
    Block* comments = block(contentView, "commentView", QRect(0, 0, W, 120));
    commentView = comments;
    comments->addCaption("最新评价", QRect(20, 8, 100, 24), 14, kuvo::form::kGrey);
    commentCountLabel = makeText(commentView, "commentCountLabel", QRect(W - 140, 8, 120, 24), 13,
                                 kuvo::form::kGrey, Qt::AlignRight | Qt::AlignVCenter);
    commentImage = new ImageView(commentView, ImageView::ContentMode::AspectFill);
    commentImage->setObjectName("commentImage");
    commentImage->setGeometry(20, 40, 40, 40);
    commentImage->setCornerRadius(20);
    commentNameLabel = makeText(commentView, "commentNameLabel", QRect(72, 40, 150, 20), 14);
    commentTimeLabel = makeText(commentView, "commentTimeLabel", QRect(W - 190, 40, 170, 20), 12,
                                kuvo::form::kGrey, Qt::AlignRight | Qt::AlignVCenter);
    commentLabel = makeText(commentView, "commentLabel", QRect(72, 62, W - 92, 50), 14);
    commentLabel->setWordWrap(true);
    commentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    commentBtn = new Button(contentView);
    commentBtn->setObjectName("commentBtn");
    styleOutlined(commentBtn);
    commentBtn->setBackgroundColor(Qt::white);
    commentBtn->setTitle("暂无评价");
    QObject::connect(commentBtn, &QAbstractButton::clicked, commentBtn,
                     [this] { showAllComment(commentBtn); });

    // The button bar.
    // White, with a line along its top.
    Block* bar = block(root, "btnView", QRect());
    bar->addPill(QRect(0, 0, W, 1), 0, kLine);
    btnView = bar;
    const int third = (W - 40) / 3;
    chatBtn = kuvo::form::choiceButton(btnView, "chatBtn", "聊天", QRect(20, 8, third - 8, 40));
    followBtn =
        kuvo::form::choiceButton(btnView, "followBtn", "关注", QRect(20 + third, 8, third - 8, 40));
    setTag(followBtn, 1);
    kuvoBtn = kuvo::form::primaryButton(btnView, "kuvoBtn", QString(),
                                        QRect(20 + 2 * third, 8, third, 40));
    kuvoBtn->setTitleColor(kGray, Button::Disabled);
    QObject::connect(chatBtn, &QAbstractButton::clicked, chatBtn,
                     [this] { chatWithPerson(chatBtn); });
    QObject::connect(followBtn, &QAbstractButton::clicked, followBtn,
                     [this] { followPerson(followBtn); });
    QObject::connect(kuvoBtn, &QAbstractButton::clicked, kuvoBtn, [this] { answerRoute(kuvoBtn); });

    // The full-screen viewer is made when a photo is first opened: most visits open none.
    root->onResize = [this, root] {
        const QRect r = root->rect();
        scrollView->setGeometry(0, 0, r.width(), r.height() - kBarHeight);
        btnView->setGeometry(0, r.height() - kBarHeight, r.width(), kBarHeight);
        layoutPhotoViewer();
    };
    root->onResize();
    layoutBelowRoute(true);
    setView(root);
}

void PersonalDetailViewController::makePhotoViewer() {
    if (showImageView)
        return;
    showImageView = new QWidget(view());
    showImageView->setObjectName("showImageView");
    setBackgroundColor(showImageView, Qt::black);
    showMessageScroll = new PagedScrollView(showImageView);
    showMessageScroll->setObjectName("showMessageScroll");
    showMessageScroll->setDelegate(this);
    showPageControl = new PageControl(showImageView);
    showPageControl->setObjectName("showPageControl");
    layoutPhotoViewer();
}

void PersonalDetailViewController::layoutPhotoViewer() {
    if (!showImageView)
        return;
    const QRect r = showImageView->parentWidget()->rect();
    showImageView->setGeometry(r);
    showMessageScroll->setGeometry(showImageView->rect());
    showPageControl->setGeometry(0, r.height() - 50, r.width(), 20);
}

// Below the honour block: the route table (its rows, or 0 high when the page shows no
// route), the routes button 24 points below it, then the counts, the profile rows and the
// evaluation; with no route the content is 1100 points high.
void PersonalDetailViewController::layoutBelowRoute(bool collapsed) {
    const int W = Window::kWidth;
    const int rows = collapsed ? 0 : routeTable->numberOfRows(0);
    int y = honorView->geometry().bottom() + 1;
    routeTable->setGeometry(20, y, W - 40, rows * kRowHeight);
    routeTable->setVisible(rows > 0);
    y += rows * kRowHeight + 24;
    routeBtn->setGeometry(20, y, W - 40, 36);
    y += 36 + 16;
    contentView->findChild<QWidget*>("countsView")->move(0, y);
    y += 44 + 1;
    personTable->setGeometry(0, y, W, 6 * kRowHeight);
    y += 6 * kRowHeight + 16;
    commentView->move(0, y);
    y += commentView->height() + 16;
    commentBtn->setGeometry(20, y, W - 40, 36);
    y += 36 + 24;
    scrollView->setContentSize(QSize(W, collapsed ? std::max(y, kCollapsedContentHeight) : y));
}

void PersonalDetailViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    images.clear();
    showHUDwithStr(localized("infoWaiting"));
    contentView->hide();
    btnView->hide();
    for (Button* button : {routeBtn, commentBtn}) {
        button->setCornerRadius(2);
        button->setBorder(kBorder, 0.5);
    }
}

void PersonalDetailViewController::setNavigationBarView() {
    setTitleText(route ? textOf(route->nick_name) : QString());
}

void PersonalDetailViewController::setTitleText(const QString& title) {
    // The user's nickname is most often the route's, shown since loading: the bar stays.
    if (navigationItem().titleView() && navigationItem().title == title)
        return;
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, title);
}

QSize PersonalDetailViewController::photoPixels() const {
    return QSize(Window::kWidth, kPhotoHeight) *
           std::max<qreal>(1, messageScroll->devicePixelRatioF());
}

bool PersonalDetailViewController::ownPage() const {
    const QString own = textOf(KuvoUserModles::sharedUseInfo().ID);
    return !own.isEmpty() && own == textOf(userInfo.user_id);
}

QString PersonalDetailViewController::pronoun() const {
    return gender.isEmpty() ? QStringLiteral("TA") : gender;
}

bool PersonalDetailViewController::showsNoRoute() const {
    return !route || textOf(route->from_addr).isEmpty();
}

// ---- The four requests

kuvo::Request PersonalDetailViewController::pageRequest(const QString& path,
                                                        const QVariantMap& parameters) {
    kuvo::Request request;
    request.path = path;
    request.parameters = parameters;
    // The page's own overlay, up since loading, goes with any reply but a success; a 410
    // does nothing more, but for the user request.
    request.overlay = kuvo::Request::Overlay::ShownByScreen;
    request.keepsOverlayOnSuccess = true;
    request.onExpiry = kuvo::Expiry::HideOverlay;
    request.onFailure = [this](const HttpError& error) { failed(error); };
    return request;
}

void PersonalDetailViewController::failed(const HttpError&) {
    if (!infoFailed) {
        infoFailed = true;
        showNotiView(view(), true, weakly(&PersonalDetailViewController::showView));
    }
}

void PersonalDetailViewController::sendFilling(kuvo::Request request) {
    // Whatever the answer, the page looks again at what it holds.
    request.onRefusal = [this](const kuvo::ReplyEnvelope&) { infoResult(); };
    auto failure = request.onFailure;
    request.onFailure = [this, failure](const HttpError& error) {
        failure(error);
        infoResult();
    };
    SuperViewController::request(std::move(request));
}

void PersonalDetailViewController::showView() {
    hiddenNotiView();
    obtainuserInfo();
}

void PersonalDetailViewController::obtainuserInfo() {
    kuvo::Request request = pageRequest("user_info/get", {{"id", userInfo.user_id}});
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        personalSuccess = true;
        KuvoUserModles user;
        user.setValuesForKeysWithDictionary(reply.infoMap());
        userInfo = user;
        obtainRoute();
        obtainImages();
        const QString g = textOf(userInfo.gender);
        gender = g == QLatin1String("male")     ? QStringLiteral("他")
                 : g == QLatin1String("female") ? QStringLiteral("她")
                                                : QString();
    };
    request.onExpiry = kuvo::Expiry::ReLogin;
    SuperViewController::request(std::move(request));
}

void PersonalDetailViewController::obtainRoute() {
    const bool byId = route.has_value();
    kuvo::Request request =
        byId ? pageRequest("route/get", {{"id", route->ID}})
             : pageRequest("route/getLastByUserId", {{"user_id", userInfo.user_id}});
    request.onSuccess = [this, byId](const kuvo::ReplyEnvelope& reply) {
        routeSuccess = true;
        const QVariant info = reply.info();
        if (byId || info.typeId() == QMetaType::QVariantMap) {
            KuvoCurrentRoute shown;
            shown.setValuesForKeysWithDictionary(reply.infoMap());
            route = shown;
        }
        commentGetLast();
        infoResult();
    };
    sendFilling(std::move(request));
}

void PersonalDetailViewController::obtainImages() {
    kuvo::Request request = pageRequest("user_img/getAll", {{"user_id", userInfo.user_id}});
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        imagesSuccess = true;
        images.clear();
        for (const QVariant& element : kuvo::field::list(reply.info()).valueOr({})) {
            KuvoImages image;
            image.setValuesForKeysWithDictionary(element.toMap());
            images.push_back(image);
        }
        // The photo in view is read and decoded at the strip's size while the other requests
        // are still out, so the filled page shows it from memory. Only that one: reading the
        // whole album then took the CPU from the last reply and the fill, on a phone's busy
        // core a millisecond and more, for pages nobody sees before a swipe; they are read
        // once the filled page has been painted.
        if (!images.empty())
            ImageLoader::shared().prefetch(QUrl(textOf(images.front().img)), photoPixels());
        infoResult();
    };
    sendFilling(std::move(request));
}

void PersonalDetailViewController::commentGetLast() {
    kuvo::Request request = pageRequest("comment/getLast", {{"user_id", userInfo.user_id}});
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        commentSuccess = true;
        const QVariantMap info = reply.infoMap();
        const qint64 count = platform::int64Value(info.value("count"));
        if (count <= 0) {
            commentBtn->setTitle("暂无评价");
            commentBtn->setEnabled(false);
            commentView->hide();
        } else {
            CommentModel last;
            last.setValuesForKeysWithDictionary(info.value("comment").toMap());
            comment = last;
            commentCountLabel->setText(QStringLiteral("%1条评价").arg(count));
        }
        infoResult();
    };
    sendFilling(std::move(request));
}

// ---- Filling

void PersonalDetailViewController::infoResult() {
    if (!(personalSuccess && routeSuccess && imagesSuccess && commentSuccess))
        return;
    // Everything is filled and placed while the content is hidden, then shown at once: the
    // views show in one pass at their final places and texts, instead of each text and
    // geometry change laying out and invalidating a visible page.
    const bool own = ownPage();
    routeBtn->setVisible(!own);
    setTitleText(textOf(userInfo.nick_name));
    hiddenNotiView();
    initMessageView();

    const QString signature = textOf(userInfo.signature);
    signatureLabel->setText(signature.isEmpty() ? localized("signature") : signature);
    const QString g = textOf(userInfo.gender);
    if (g == QLatin1String("male"))
        ageImage->setPixmap(Images::named("sex_male.png"));
    else if (g == QLatin1String("female"))
        ageImage->setPixmap(Images::named("sex_female.png"));
    ageLabel->setText(textOf(userInfo.age));
    constellationLabel->setText(textOf(userInfo.constellation));
    emotionLabel->setText(textOf(userInfo.emotion));
    levelLabel->setText(QString::number(kuvo::people::levelForPoints(userInfo.level)));
    const qint64 dis = route ? platform::int64Value(route->dis) : 0;
    distanceLabel->setText(QString::asprintf("%.2f", double(dis) / 1000) + QStringLiteral("公里"));
    punctualityLabel->setText(textOf(userInfo.punctuality));
    comfortableLabel->setText(textOf(userInfo.comfortable));
    reallyLabel->setText(textOf(userInfo.really));

    routeTable->reloadData();
    const bool noRoute = showsNoRoute();
    layoutBelowRoute(noRoute);
    if (noRoute) {
        greyOut(routeBtn, true);
        routeBtn->setTitle(pronoun() + QStringLiteral("暂无任何行程"));
        greyOut(kuvoBtn, false);
    } else {
        routeBtn->setEnabled(true);
        routeBtn->setBorder(kBorder, 0.5);
        routeBtn->setTitleColor(kBorder);
        routeBtn->setTitle(pronoun() + QStringLiteral("的所有行程"));
    }

    personTable->reloadData();
    ownerNumLabel->setText(textOf(userInfo.owner_num));
    passengerNumLabel->setText(textOf(userInfo.passenger_num));

    if (comment) {
        ImageLoader::shared().setImage(commentImage, QUrl(textOf(comment->thumb_avatar_img)),
                                       Images::named("defaultImg@2x"));
        commentNameLabel->setText(textOf(comment->nick_name));
        commentTimeLabel->setText(textOf(comment->dateRecorded));
        commentLabel->setText(textOf(comment->content));
        commentBtn->setTitle(pronoun() + QStringLiteral("的所有评价"));
    } else {
        commentView->hide();
        greyOut(commentBtn, true);
        commentBtn->setTitle(pronoun() + QStringLiteral("暂无任何评价"));
    }

    const QString relation = textOf(userInfo.relation);
    const bool follows = relation == QLatin1String("follow") || relation == QLatin1String("friend");
    setTag(followBtn, follows ? 2 : 1);
    followBtn->setTitle(follows ? QStringLiteral("取消关注") : QStringLiteral("关注"));

    kuvoBtn->setTitle(QStringLiteral("搭上") + pronoun());
    if (kuvoEnable()) {
        kuvoBtn->setEnabled(true);
        kuvoBtn->setTitleColor(Qt::white);
        kuvoBtn->setBackgroundColor(kuvo::form::kAccent);
    } else {
        greyOut(kuvoBtn, false);
    }

    contentView->show();
    btnView->setVisible(!own);
    btnView->raise();
    hideHUD();
    // Every view shown with the content posts itself a request to be painted, for the next
    // turn of the loop: left there, they came after the first frame of the filled page and
    // painted it all a second time. One mark of the content and the bar covers them all.
    for (QWidget* shown : {contentView, btnView}) {
        QCoreApplication::removePostedEvents(shown, QEvent::UpdateLater);
        for (QWidget* child : shown->findChildren<QWidget*>())
            QCoreApplication::removePostedEvents(child, QEvent::UpdateLater);
        shown->update();
    }
}

bool PersonalDetailViewController::kuvoEnable() const {
    if (!route)
        return false;
    const QString status = textOf(route->answer_status);
    const bool reopened =
        status == QLatin1String("refused") || status == QLatin1String("cancelled");
    const bool same = textOf(userInfo.user_id) == textOf(route->answer_id);
    return same ? reopened : (reopened || status.isEmpty());
}

// ---- Photos

void PersonalDetailViewController::initMessageView() {
    const int W = Window::kWidth;
    for (QWidget* child : messageScroll->contentView()->findChildren<QWidget*>(
             QString(), Qt::FindDirectChildrenOnly))
        delete child;
    for (QWidget* child : photoView->findChildren<ImageView*>("defaultPhoto"))
        delete child;
    messageCount = int(images.size());
    pageControl->setNumberOfPages(messageCount);
    pageControl->setCurrentPage(0);
    if (images.empty()) {
        auto* none = new ImageView(photoView, ImageView::ContentMode::AspectFill);
        none->setObjectName("defaultPhoto");
        none->setGeometry(0, 0, W, kPhotoHeight);
        none->setPixmap(Images::named("default_photo@2x.jpg"));
        none->show();
        messageScroll->hide();
        return;
    }
    messageScroll->show();
    messageScroll->setContentSize(QSize(messageCount * W, kPhotoHeight));
    messageScroll->setContentOffset(QPoint(0, 0));
    QWidget* content = messageScroll->contentView();
    // One tap area under every page opens the viewer; the pages let taps through to it.
    auto* tap = new Button(content);
    tap->setObjectName("photoButton");
    tap->setGeometry(0, 0, messageCount * W, kPhotoHeight);
    QObject::connect(tap, &QAbstractButton::clicked, tap, [this] { showPhotos(); });
    tap->show();
    // The page in view is made with the page, its photo most often read already. The other
    // pages' photos are read from now on, in the background while the filled page is painted
    // (the page's requests are all answered: they take nothing from a reply); their pages,
    // out of view, are made once that paint is done.
    QList<QUrl> urls;
    for (const KuvoImages& image : images)
        urls << QUrl(textOf(image.img));
    addPhotoPage(content, 0, urls.first(), true);
    ImageLoader::shared().prefetch(urls.mid(1), photoPixels());
    QTimer::singleShot(0, tap, [this, content, urls] {
        for (int i = 1; i < urls.size(); ++i)
            addPhotoPage(content, i, urls[i], false);
        // The strip may have been swiped meanwhile.
        showWaitingPhotos(messageScroll, messageCount);
    });
}

void PersonalDetailViewController::showPhotos() {
    const int W = Window::kWidth;
    makePhotoViewer();
    showImageView->show();
    showImageView->raise();
    if (NavigationController* navigation = navigationController())
        navigation->setNavigationBarHidden(true, true);
    const int H = showImageView->height();
    QWidget* content = showMessageScroll->contentView();
    for (QWidget* child : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    messageCount = int(images.size());
    showMessageScroll->setContentSize(QSize(messageCount * W, H));
    for (int i = 0; i < messageCount; ++i) {
        auto* page = new QWidget(content);
        page->setGeometry(i * W, 0, W, H);
        auto* spinner = new ActivityIndicator(page, Qt::white);
        spinner->setGeometry((W - 20) / 2, (H - 20) / 2, 20, 20);
        spinner->startAnimating();
        auto* photo = new ImageView(page, ImageView::ContentMode::AspectFit);
        photo->setObjectName(QStringLiteral("shownPhoto%1").arg(i));
        photo->setGeometry(0, 0, W, H);
        ImageLoader::shared().setImage(photo, QUrl(textOf(images[size_t(i)].img)));
        page->show();
        auto* close = new Button(content);
        close->setObjectName(QStringLiteral("closeButton%1").arg(i));
        close->setGeometry(W * i, 0, W, H);
        QObject::connect(close, &QAbstractButton::clicked, close, [this] { hidePhotos(); });
        close->show();
    }
    showPageControl->setNumberOfPages(messageCount);
    showPageControl->setCurrentPage(pageControl->currentPage());
    showMessageScroll->setContentOffset(messageScroll->contentOffset());
}

void PersonalDetailViewController::hidePhotos() {
    if (showImageView)
        showImageView->hide();
    if (NavigationController* navigation = navigationController())
        navigation->setNavigationBarHidden(false, true);
}

void PersonalDetailViewController::scrollViewDidScroll(ScrollView* scroll) {
    if (messageCount == 0 || !scroll || (scroll != messageScroll && scroll != showMessageScroll))
        return;
    const QPoint offset = scroll->contentOffset();
    for (PagedScrollView* other : {messageScroll, showMessageScroll})
        if (other && other != scroll && other->contentOffset() != offset)
            other->setContentOffset(offset);
    showWaitingPhotos(messageScroll, messageCount);
    const int page = offset.x() / Window::kWidth;
    pageControl->setCurrentPage(page);
    if (showPageControl)
        showPageControl->setCurrentPage(page);
}

// ---- Tables

int PersonalDetailViewController::numberOfRows(PersonalDetailTable* table, int) {
    if (table == personTable)
        return 6;
    if (!route)
        return 0;
    return textOf(route->type) == QLatin1String("passenger") ? 4 : 5;
}

void PersonalDetailViewController::fillRow(PersonalDetailTable* table, CommonTableViewCell* cell,
                                           IndexPath indexPath) {
    if (table == personTable)
        fillPersonCell(cell, indexPath.row);
    else
        fillRouteCell(cell, indexPath.row);
}

void PersonalDetailViewController::fillRouteCell(CommonTableViewCell* cell, int row) const {
    if (!route)
        return;
    const bool passenger = textOf(route->type) == QLatin1String("passenger");
    if (passenger && row >= 1)
        ++row; // the passenger's route has no car row
    const QString start = textOf(route->start_time);
    const auto show = [cell](const char* title, const QString& text) {
        cell->setTitle(QString::fromUtf8(title));
        cell->setContent(text, kuvo::form::kInk);
    };
    switch (row) {
    case 0:
        show("出发", QStringLiteral("%1 %2").arg(kuvo::dayText(start, Clock::now()),
                                                 kuvo::timeText(start)));
        break;
    case 1:
        show("座驾", textOf(route->car_brand_name));
        break;
    case 2:
        show("起点", textOf(route->from_addr));
        break;
    case 3:
        show("终点", textOf(route->to_addr));
        break;
    default:
        show("留言", textOf(route->message));
        break;
    }
}

void PersonalDetailViewController::fillPersonCell(CommonTableViewCell* cell, int row) const {
    const auto show = [cell](const QString& value, const char* placeholderKey) {
        if (value.isEmpty())
            cell->setContent(localized(QLatin1String(placeholderKey)), kGray);
        else
            cell->setContent(value, kuvo::form::kInk);
    };
    switch (row) {
    case 0:
        cell->setTitle(pronoun() + QStringLiteral("的职业"));
        show(textOf(userInfo.profession), "profession");
        break;
    case 1:
        cell->setTitle(pronoun() + QStringLiteral("的公司"));
        show(textOf(userInfo.company), "company");
        break;
    case 2:
        cell->setTitle(pronoun() + QStringLiteral("的家乡"));
        show(textOf(userInfo.hometown), "hometown");
        break;
    case 3:
        cell->setTitle(pronoun() + QStringLiteral("的爱好"));
        show(textOf(userInfo.favorite), "favorite");
        break;
    case 4: {
        cell->setTitle(pronoun() + QStringLiteral("的认证"));
        const bool car = textOf(userInfo.car_authenticated) == QLatin1String("1");
        const bool person = textOf(userInfo.user_authenticated) == QLatin1String("1");
        if (car || person)
            cell->setMarks(person, car);
        else
            cell->setContent(QStringLiteral("暂无认证"), kGray);
        break;
    }
    default: {
        cell->setTitle(pronoun() + QStringLiteral("的荣誉"));
        const auto& medals = userInfo.medalArray;
        if (medals && !medals->empty()) {
            for (const KuvoMedals& medal : *medals)
                cell->addMedal(QUrl(textOf(medal.img)));
        } else {
            cell->setContent(QStringLiteral("暂无荣誉"), kGray);
        }
        break;
    }
    }
}

// ---- Actions

void PersonalDetailViewController::didSelectRow(PersonalDetailTable* table, IndexPath indexPath) {
    if (table != personTable || indexPath.row != 5)
        return;
    auto screen = std::dynamic_pointer_cast<PersonalHonorController>(
        KuvoGlobal::obtainVcFromStoryBoard("Personal", "personalHonor"));
    if (!screen || !navigationController())
        return;
    screen->setUser(userInfo);
    navigationController()->push(screen, true);
}

void PersonalDetailViewController::followPerson(Button* sender) {
    if (ownPage()) {
        toastMake(this, "不能关注自己");
        return;
    }
    const int tag = sender ? platform::tag(sender) : 0;
    if (tag != 1 && tag != 2)
        return;
    kuvo::Request request;
    request.path = tag == 1 ? "friend/follow" : "friend/cancelFollow";
    request.parameters = {{"user_id", userInfo.user_id}};
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = localized("requestWaiting");
    request.onExpiry = kuvo::Expiry::HideOverlay;
    request.onSuccess = [this, tag](const kuvo::ReplyEnvelope&) {
        setTag(followBtn, tag == 1 ? 2 : 1);
        followBtn->setTitle(tag == 1 ? QStringLiteral("取消关注") : QStringLiteral("关注"));
    };
    SuperViewController::request(std::move(request));
}

void PersonalDetailViewController::answerRoute(Button*) {
    if (ownPage()) {
        toastMake(this, "不能应答自己");
        return;
    }
    if (!route)
        return;
    kuvo::Request request;
    request.path = "route/answer";
    request.parameters = {{"route_id", QVariantList{route->ID}}};
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = localized("requestWaiting");
    request.onExpiry = kuvo::Expiry::HideOverlay;
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) {
        if (auto home = preView.lock())
            home->setReloadRoute(true);
        toastMake(this, "已成功搭上");
        greyOut(kuvoBtn, false);
        const QString id = textOf(userInfo.user_id);
        const QString name = textOf(userInfo.nick_name);
        chatVc = sendMessageWithTargetId(id, name, QStringLiteral("[系统自动]我希望搭乘您的行程"));
        chatVc->setTargerId(id);
        chatVc->setTargetName(name);
        ChatViewController::showChat(chatVc, navigationController(), true);
    };
    SuperViewController::request(std::move(request));
}

void PersonalDetailViewController::chatWithPerson(Button*) {
    if (ownPage()) {
        toastMake(this, "不能和自己聊天");
        return;
    }
    const QString id = textOf(userInfo.user_id);
    if (!chatVc)
        chatVc = sendMessageWithTargetId(id, textOf(userInfo.nick_name), std::nullopt);
    chatVc->setTargerId(id);
    chatVc->setTargetName(textOf(userInfo.nick_name));
    ChatViewController::showChat(chatVc, navigationController(), true);
}

std::shared_ptr<ChatViewController> PersonalDetailViewController::sendMessageWithTargetId(
    const QString& targetId, const QString& targetName, const std::optional<QString>& content) {
    ChatViewController::sendMessageWithTargetId(
        targetId, targetName, content, route ? textOf(route->ID) : QString(), asSendDelegate());
    // The chat of this user wherever it is open (the Messages tab's, or one opened under this
    // page): one screen per conversation, which never goes stale under another.
    return ChatViewController::chatWithUser(targetId, targetName);
}

void PersonalDetailViewController::showAllRoute(Button*) {
    auto screen = std::dynamic_pointer_cast<PersonalCommonStrokeController>(
        KuvoGlobal::obtainVcFromStoryBoard("Personal", "commenRoute"));
    if (!screen || !navigationController())
        return;
    screen->setUser(userInfo);
    navigationController()->push(screen, true);
}

void PersonalDetailViewController::showAllComment(Button*) {
    auto screen = std::dynamic_pointer_cast<PersonalCreditController>(
        KuvoGlobal::obtainVcFromStoryBoard("Personal", "personalCredit"));
    if (!screen || !navigationController())
        return;
    screen->setUser(userInfo);
    navigationController()->push(screen, true);
}
