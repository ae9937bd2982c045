/*
 * Builds the parts of a route row and places them by hand, without a Qt layout. The constructor
 * creates the labels, the two round marks and the select button as children of the cell, which
 * therefore owns them; layoutParts then positions them from the cell's current size, and again on
 * each resize.
 */
#include "CommonStrokeCell.h"

#include "Controls.h"
#include "FormStyle.h"
#include "Style.h"

using namespace platform;

namespace {

// A one-line label: a title or place too long for it ends in "…".
QLabel* makeLabel(QWidget* parent, const char* name, int size, const QColor& color) {
    auto* label = new ElidedLabel(parent);
    label->setObjectName(name);
    label->setFont(Fonts::named(QStringLiteral("STHeitiSC-Light"), size));
    // The colour is set on a copy of the palette, which is then given back, since palette()
    // returns a constant reference.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QLabel* placeMark(QWidget* parent, const QString& text, const QColor& color) {
    auto* mark = new QLabel(text, parent);
    mark->setAlignment(Qt::AlignCenter);
    mark->setFont(Fonts::system(11, true));
    // The radius is half of the 16 by 16 that layoutParts gives the mark, which makes it a circle;
    // change the two together.
    mark->setStyleSheet(
        QStringLiteral("color: white; border-radius: 8px; background: %1;").arg(color.name()));
    return mark;
}

} // namespace

CommonStrokeCell::CommonStrokeCell(const QString& reuseIdentifier, QWidget* parent)
    : TableViewCell(reuseIdentifier, parent) {
    titleLab = makeLabel(this, "titleLab", 15, kuvo::form::kInk);
    stateLab = makeLabel(this, "stateLab", 13, kuvo::form::kWarning);
    stateLab->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    startLocation = makeLabel(this, "startLocation", 13, kuvo::form::kGrey);
    endLocation = makeLabel(this, "endLocation", 13, kuvo::form::kGrey);
    for (QLabel* label : {startLocation, endLocation})
        label->setWordWrap(false);
    startMark_ = placeMark(this, QStringLiteral("起"), kuvo::form::kDeepTeal);
    endMark_ = placeMark(this, QStringLiteral("终"), QColor(232, 106, 46));
    btnImageView = new QLabel(this);
    btnImageView->setObjectName("btnImageView");
    btnImageView->hide();
    selectBtn = new Button(this);
    selectBtn->setObjectName("selectBtn");
    selectBtn->setImage(Images::named("line_select_off.png"), Button::Normal);
    selectBtn->setImage(Images::named("line_select_on.png"), Button::Selected);
    // In the 40 by 40 button, insets of 10 leave 20 by 20 for the picture while the whole button
    // takes taps.
    selectBtn->setImageInsets(QMargins(10, 10, 10, 10));
    layoutParts();
}

void CommonStrokeCell::setShowsSelectButton(bool shows) {
    selectBtn->setVisible(shows);
}

// The maxima keep the widths from going negative in a very narrow cell. Marks and places share a
// centre line: 36 + 8 and 35 + 9 both give 44, and the second pair meets at 66. The button is
// centred in the height, at 21 for a height of 83.
void CommonStrokeCell::layoutParts() {
    const int w = width();
    titleLab->setGeometry(15, 8, std::max(0, w - 70), 22);
    stateLab->setGeometry(std::max(0, w - 120), 8, 105, 22);
    startMark_->setGeometry(15, 36, 16, 16);
    endMark_->setGeometry(15, 58, 16, 16);
    startLocation->setGeometry(38, 35, std::max(0, w - 85), 18);
    endLocation->setGeometry(38, 57, std::max(0, w - 85), 18);
    selectBtn->setGeometry(w - 50, (height() - 40) / 2, 40, 40);
}

void CommonStrokeCell::resizeEvent(QResizeEvent* event) {
    // The base cell handles the new size first, then the parts are moved to fit it.
    TableViewCell::resizeEvent(event);
    layoutParts();
}
