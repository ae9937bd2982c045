#pragma once

#include "Controls.h"

#include <QLabel>

// The app's own look for forms: one palette, one spacing.
namespace kuvo::form {

// The brand's teal and its deep shade, as the bars draw them. Too light for text on white.
inline const QColor kTeal(129, 216, 208);
inline const QColor kDeepTeal(29, 150, 140);
// Text, and fills that carry white text, in shades that keep at least 4.5:1 against white
// and the page: the accent (5.5:1 on white), secondary grey (5.0:1), warnings (5.6:1).
inline const QColor kAccent(16, 118, 110);
inline const QColor kNavy(65, 85, 125);
inline const QColor kGrey(110, 110, 110);
inline const QColor kWarning(196, 52, 40);
inline const QColor kInk(51, 51, 51);
inline const QColor kPage(244, 247, 247);
inline constexpr int kMargin = 20;
inline constexpr int kRowHeight = 52;

// A page background for form screens.
QWidget* page(QWidget* parent);
// A white rounded card holding rows.
platform::RoundedView* card(QWidget* parent, const QRect& frame);
// A borderless text field in a card row, with a small leading label.
platform::TextField* field(QWidget* card, int row, const QString& name, const QString& label,
                           const QString& placeholder, int rightInset = 0);
// A hairline between card rows.
void separator(QWidget* card, int row);
// The filled main button of a screen.
platform::Button* primaryButton(QWidget* parent, const QString& name, const QString& title,
                                const QRect& frame);
// An outlined button (choices such as gender and role: selected fills it).
platform::Button* choiceButton(QWidget* parent, const QString& name, const QString& title,
                               const QRect& frame);
// A plain text button (links).
platform::Button* linkButton(QWidget* parent, const QString& name, const QString& title,
                             const QRect& frame, const QColor& color = kAccent);
// A text button of the navigation bar: white, 56 × 32 points.
platform::Button* barButton(const QString& name, const QString& title);
QLabel* label(QWidget* parent, const QString& name, const QString& text, const QRect& frame,
              int size, const QColor& color = kInk,
              Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// Tags a control for the actions that read its tag, keeping the name it is found by.
void tagKeepingName(QObject* control, int value);

} // namespace kuvo::form
