#pragma once
// From the ride record that links the user with a chat partner to what the booking bar
// shows: the bar mode, the user's role, the texts and the flags, and where the bar's views
// stand for a mode. Plain logic, without widgets: the chat screen binds it.

#include "BookingFlags.h"
#include "Records.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <optional>
#include <vector>

namespace kuvo::booking {

// The bar's buttons, each in a holder of its own.
inline constexpr int kRefuseTag = 4000;
inline constexpr int kAgreeTag = 4100;
inline constexpr int kPullBlackTag = 4200;

inline constexpr int kBarHeight = 120;
inline constexpr int kStripHeight = 50;
inline constexpr int kHolderSize = 80;
inline constexpr int kHolderY = 30;
// The table's top inset under the bar and under the strip.
inline constexpr int kBarInset = 130;
inline constexpr int kStripInset = 50;

// The bar's and the strip's background.
QColor barColor();
// The labels ("STHeitiSC-Light" 15) and the button titles (17, white, grey 151 highlighted).
QFont labelFont();
QFont titleFont();
QColor highlightedTitleColor();
// The round buttons' face: the radius inside the thin ring their pictures draw within the
// white rim (the ring stands at 31.5, one point wide).
inline constexpr double kRingInnerRadius = 31;
// The widest line of a title that stays inside the ring, at the title font's line height;
// a longer title ("取消预订") goes on two lines.
int titleWidthInRing();

// What the bar shows and the flags the rules read and write.
struct BarState {
    // 0 (nothing yet) to 8.
    int mode = 0;
    // 1: the user drives; 2: the user rides; 0 before any rule set it.
    int role = 0;
    // The bar's text and the strip's text.
    QString info;
    QString strip;
    BookingFlags flags;
};

// Who the user and the partner are in the record, comparing the ids by their text form.
enum class Pairing {
    // The user published, the partner answered.
    Publisher,
    // The user answered, the partner published.
    Answerer,
    Neither,
};
Pairing pairingOf(const ReelatedStatusModel& record, const QString& me, const QString& partner);

// Whether a reloaded record (the reply's "info") may be this chat's: the ids it names
// ("publisher_id", "answer_id") are the user and the partner, the partner among them. A
// reply that names neither (a partial record) is taken; one that names another user is
// another ride's.
bool linksUserAndPartner(const QVariantMap& info, const QString& me, const QString& partner);

// Applies the rules to the state: the cancel warning is cleared first, then the first row of
// the record's status whose conditions hold sets what it names. Returns whether the ride is
// driving now, which (re)starts the screen's position upload.
bool derive(BarState& state, const ReelatedStatusModel& record, const QString& me,
            const QString& partner);

// "2015-06-01 08:30:00" -> "06月01日08:30": the characters at 4, 7 and 10 become 年, 月
// and 日, the text is cut to 16 characters and the first 5 are dropped, each step only as
// far as the text reaches (characters, not bytes, are counted). No text: the empty text.
QString timeText(const QVariant& startTime);

enum class Holder { PullBlack, Refuse, Agree };

struct HolderPlace {
    Holder holder;
    int tag;
    QString title;
    // The holder's left edge; 80 by 80 at y 30.
    int x;
};

// Where the bar's views stand in a mode, on a screen of that width.
struct BarLayout {
    bool barShown = true;
    // Unset: the strip stays as it is.
    std::optional<bool> stripShown;
    // The table's top inset; unset: unchanged.
    std::optional<int> topInset;
    // The holders shown, left to right; the others are hidden. Unset in mode 0, which
    // lays nothing out.
    std::optional<std::vector<HolderPlace>> holders;
    // Mode 1 gives its three buttons their images again.
    bool setsImages = false;
};
BarLayout layoutFor(int mode, int width);

// A label's frame: the text measured in the label font within (width - 10, 30), at y 0,
// centred on the width.
QRect labelFrame(const QString& text, int width);

} // namespace kuvo::booking
