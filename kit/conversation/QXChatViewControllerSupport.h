#pragma once

// Helpers shared by the chat screen's source files (the screen, its bottom area, sending and
// receiving); not part of the kit's interface.

#include <QString>
#include <cstdint>

namespace qxchat {
// The input bar's height at rest.
inline constexpr int kInputBarHeight = 48;

// Trims spaces and tabs (not line ends) at both ends: the draft keeps a text's inner form.
QString trimSpacesAndTabs(const QString& text);

// Posts a message row's status ("CONVERSATION_CELL_STATUS_SEND_…") for one message id.
void postCellStatus(int64_t messageId, const char* type);
} // namespace qxchat
