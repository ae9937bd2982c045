/*
 * Builds a row of icon buttons with captions and later hides or moves the last two. The
 * constructor fills the slots from left to right through addSlot, which counts them in
 * actionButtonNum; that count gives both the next slot's x and the target of the move in
 * setLocationBtnHidden. A button and its caption are separate siblings, so the setters find the
 * caption by its tag and treat the pair alike.
 */
#include "QXMultiActionView.h"

#include "KitScreenSupport.h"
#include "Style.h"

#include <QLabel>

namespace {
QLabel* captionTagged(QWidget* panel, int tag) {
    for (QLabel* label : panel->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (platform::tag(label) == tag)
            return label;
    return nullptr;
}
} // namespace

QXMultiActionView::QXMultiActionView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("multiActionView"));
    setGeometry(frame);
    albumBtn = addSlot("albumBtn", "actionbar_picture_icon", QStringLiteral("相册"), 0);
    cameraBtn = addSlot("cameraBtn", "actionbar_camera_icon", QStringLiteral("拍照"), 0);
    locationBtn = addSlot("locationBtn", "actionbar_location_icon", QStringLiteral("位置"), 1002);
    phoneCallBtn = addSlot("phoneCallBtn", "actionbar_call_icon", QStringLiteral("语音通话"), 1003);
}

platform::Button* QXMultiActionView::addSlot(const char* objectName, const char* image,
                                             const QString& caption, int tag) {
    // Slot 0 starts at 15, slot 1 at 95, slot 2 at 175 and slot 3 at 255.
    const int x = int(80 * actionButtonNum + 15);
    auto* button = new platform::Button(this);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setGeometry(x, 15, 50, 50);
    button->setImage(kitscreens::kitImage(QString::fromLatin1(image)));
    auto* label = new QLabel(caption, this);
    label->setGeometry(x, 73, 50, 13);
    label->setFont(platform::Fonts::system(11));
    label->setAlignment(Qt::AlignCenter);
    platform::setTextColor(label, QColor::fromRgbF(0.4f, 0.4f, 0.4f));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Album and camera pass 0: no setter looks their captions up.
    if (tag)
        platform::setTag(label, tag);
    ++actionButtonNum;
    return button;
}

void QXMultiActionView::setPhonecallBtnHidden(bool hidden) {
    phoneCallBtn->setHidden(hidden);
    if (QLabel* caption = captionTagged(this, 1003))
        caption->setHidden(hidden);
}

void QXMultiActionView::setLocationBtnHidden(bool hidden) {
    if (!hidden)
        return;
    locationBtn->setHidden(true);
    if (QLabel* caption = captionTagged(this, 1002))
        caption->setHidden(true);
    // isHidden, not isVisible: the panel itself may not be shown yet.
    if (phoneCallBtn && !phoneCallBtn->isHidden()) {
        // With four slots filled this is 4 * 80 - 145 = 175, the x addSlot gave the third slot,
        // location's.
        const int x = int(actionButtonNum * 80 - 145);
        phoneCallBtn->setGeometry(x, 15, 50, 50);
        if (QLabel* caption = captionTagged(this, 1003))
            caption->setGeometry(x, 73, 50, 13);
    }
}
