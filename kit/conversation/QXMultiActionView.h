#pragma once

#include "Controls.h"

#include <QWidget>

// The "+" panel under the input bar: up to four icon buttons with captions (album, camera,
// location, voice call) in slots 80 points apart. It only builds and arranges them; the chat
// screen attaches the actions and decides once which of the last two show.
class QXMultiActionView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanelHeight = 100;

    explicit QXMultiActionView(const QRect& frame, QWidget* parent = nullptr);

    platform::Button* albumBtn = nullptr;
    platform::Button* cameraBtn = nullptr;
    platform::Button* locationBtn = nullptr;
    platform::Button* phoneCallBtn = nullptr;
    qint64 actionButtonNum = 0;

    void setPhonecallBtnHidden(bool hidden);
    // Hiding moves a visible voice-call button into the location button's slot; showing
    // again changes nothing.
    void setLocationBtnHidden(bool hidden);

private:
    platform::Button* addSlot(const char* objectName, const char* image, const QString& caption,
                              int tag);
};
