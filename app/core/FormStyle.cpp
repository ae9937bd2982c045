/*
 * Builds the widgets of form screens with shared colours, fonts and spacing. A card is a stack of
 * rows kRowHeight tall, and field() and separator() work out their places from a row number and
 * the card's width at the time of the call. The card must therefore have its final width before
 * rows are added; card() sees to that by setting the frame itself.
 */
#include "FormStyle.h"

#include "Style.h"

using namespace platform;

namespace kuvo::form {

QWidget* page(QWidget* parent) {
    auto* view = new QWidget(parent);
    // A plain child widget lets its parent show through unless it fills its own background.
    view->setAutoFillBackground(true);
    setBackgroundColor(view, kPage);
    return view;
}

RoundedView* card(QWidget* parent, const QRect& frame) {
    auto* view = new RoundedView(parent);
    view->setColor(Qt::white);
    view->setCornerRadius(10);
    view->setGeometry(frame);
    return view;
}

// Row 1 of a card 350 wide starts at y 52: the label spans x 16 to 86, and the field starts at x
// 90, y 58 and measures 248 by 40 with no inset. rightInset shortens the field to leave room at
// its right. A parameter named label would hide the function called here, hence labelText.
TextField* field(QWidget* card, int row, const QString& name, const QString& labelText,
                 const QString& placeholder, int rightInset) {
    const int y = row * kRowHeight;
    label(card, name + "Label", labelText, QRect(16, y, 70, kRowHeight), 15);
    auto* textField = new TextField(card);
    textField->setObjectName(name);
    textField->setGeometry(90, y + 6, card->width() - 90 - 12 - rightInset, kRowHeight - 12);
    textField->setFrame(false);
    textField->setFont(Fonts::system(15));
    textField->setPlaceholderText(placeholder);
    textField->setPlaceholderColor(QColor(190, 190, 190));
    textField->setTextColor(kInk);
    return textField;
}

// Drawn on the top edge of the given row, so row 1 parts the first two rows; it starts level with
// the labels and runs to the card's right edge.
void separator(QWidget* card, int row) {
    auto* line = new QWidget(card);
    line->setAutoFillBackground(true);
    setBackgroundColor(line, QColor(230, 233, 233));
    line->setGeometry(16, row * kRowHeight, card->width() - 16, 1);
}

Button* primaryButton(QWidget* parent, const QString& name, const QString& title,
                      const QRect& frame) {
    auto* button = new Button(title, parent);
    button->setObjectName(name);
    button->setGeometry(frame);
    button->setBackgroundColor(kAccent);
    // Half the height gives fully round ends: 22 for a button 44 tall.
    button->setCornerRadius(frame.height() / 2.0);
    button->setTitleColor(Qt::white);
    button->setTitleColor(QColor(255, 255, 255, 170), Button::Highlighted);
    button->setTitleFont(Fonts::named("STHeitiSC-Medium", 17));
    return button;
}

// Created without a parent, so the caller must hand it to an owner; only its size is set here, not
// its position.
Button* barButton(const QString& name, const QString& title) {
    auto* button = new Button(title, nullptr);
    button->setObjectName(name);
    button->setTitleFont(Fonts::named("STHeitiSC-Medium", 15));
    button->setTitleColor(Qt::white);
    button->resize(56, 32);
    return button;
}

Button* choiceButton(QWidget* parent, const QString& name, const QString& title,
                     const QRect& frame) {
    auto* button = new Button(title, parent);
    button->setObjectName(name);
    button->setGeometry(frame);
    button->setCornerRadius(frame.height() / 2.0);
    button->setTitleColor(kGrey);
    // The chosen one is filled: a coloured title alone does not tell it from the others.
    button->setBackgroundColor(kAccent, Button::Selected);
    button->setBorder(kTeal, 1);
    button->setTitleColor(Qt::white, Button::Selected);
    button->setTitleFont(Fonts::system(14));
    return button;
}

Button* linkButton(QWidget* parent, const QString& name, const QString& title, const QRect& frame,
                   const QColor& color) {
    auto* button = new Button(title, parent);
    button->setObjectName(name);
    button->setGeometry(frame);
    button->setTitleColor(color);
    button->setTitleColor(color.lighter(130), Button::Highlighted);
    button->setTitleFont(Fonts::system(14));
    return button;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text, const QRect& frame,
              int size, const QColor& color, Qt::Alignment alignment) {
    auto* view = new platform::ElidedLabel(text, parent);
    view->setObjectName(name);
    view->setGeometry(frame);
    view->setFont(Fonts::system(size));
    view->setAlignment(alignment);
    setTextColor(view, color);
    return view;
}

void tagKeepingName(QObject* control, int value) {
    // Read before tagging and put back after it, so the name survives whatever setTag() does to
    // it.
    const QString name = control->objectName();
    platform::setTag(control, value);
    control->setObjectName(name);
}

} // namespace kuvo::form
