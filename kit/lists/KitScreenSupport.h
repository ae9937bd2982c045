#pragma once

// Small helpers the kit's list screens share over the kit's facade, data center and
// utilities: bundle images as pixmaps, summaries as plain texts, resize watching.

#include "QXMessage.h"

#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;
class QPushButton;
class QXMessageContent;

namespace kitscreens {

// An image of the kit bundle "Qexon.bundle" by its name without suffix; null when missing.
QPixmap kitImage(const QString& name);
// The summary line of a content ("" for none or an unknown type).
QString localizedDescription(const std::shared_ptr<QXMessageContent>& content);
// Whether the network can be reached now; tests may fix the answer.
bool netWorkAvailable();
void setNetWorkAvailableForTesting(std::optional<bool> answer);
// A text button of a navigation bar: white title in the system font of 16 on a clear
// ground, 35 points high and that wide.
QPushButton* barTextButton(const QString& title, int width);
// Runs fit each time the root view resizes (the screens keep their views fitted to it).
void onResize(QWidget* root, std::function<void()> fit);
// The kit's back button for a navigation bar: "navigator_btn_back" and "返回" in white, in
// (0, 6, 42, 23); a tap calls onTap.
QWidget* backBarButton(std::function<void()> onTap);

} // namespace kitscreens
