/*
 * Shows a plain incoming-call screen and finds the caller's id in a call message. The root widget
 * is created and sized first, then filled by a builder that the outgoing-call screen shares. The
 * target id is read once at that point, so it must be set before the view loads.
 */
#include "AcceptVoipViewController.h"

#include "QXMessageContent.h"
#include "Style.h"
#include "Window.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

AcceptVoipViewController::AcceptVoipViewController() = default;

QString AcceptVoipViewController::callerOf(const QXMessageContent& content) {
    std::optional<QXData> json = content.encode();
    if (!json)
        json = content.rawJSONData;
    // The size limit of 65536 bytes is checked before parsing, so oversized content costs no
    // parse.
    if (!json || json->empty() || json->size() > 64 * 1024)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(json->data()), qsizetype(json->size())));
    // Malformed JSON yields an empty object, and a missing or non-string "fromId" fails the check
    // below; both end as an empty string.
    const QJsonValue from = doc.object().value(QStringLiteral("fromId"));
    return from.isString() ? from.toString() : QString();
}

void AcceptVoipViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("acceptVoipView"));
    platform::setBackgroundColor(root, Qt::black);
    // The builder computes positions from the root's size, so it must be set here.
    root->resize(platform::Window::kWidth, platform::Window::kHeight);
    setView(root);
}

void AcceptVoipViewController::viewDidLoad() {
    buildCallStandInView(this, view(), targetId_, QStringLiteral("callerId"),
                         QStringLiteral("来电话了"));
}

void buildCallStandInView(platform::ViewController* screen, QWidget* root, const QString& who,
                          const QString& idName, const QString& caption) {
    auto* other =
        platform::makeLabel(root, who, platform::Fonts::system(24), Qt::white, Qt::AlignCenter);
    other->setObjectName(idName);
    other->setGeometry(0, 180, root->width(), 36);
    auto* line = platform::makeLabel(root, caption, platform::Fonts::system(17),
                                     QColor(200, 200, 200), Qt::AlignCenter);
    line->setGeometry(0, 230, root->width(), 26);
    auto* end = new QPushButton(QStringLiteral("结束"), root);
    end->setObjectName(QStringLiteral("endCall"));
    end->setFont(platform::Fonts::system(18));
    // Centred horizontally, with its lower edge 170 above the root's bottom: a root 320 wide puts
    // it at x = 80. The 25px radius is half the height, giving round ends.
    end->setGeometry((root->width() - 160) / 2, root->height() - 220, 160, 50);
    end->setStyleSheet(QStringLiteral(
        "QPushButton{background:rgb(228,82,82);color:white;border:none;border-radius:25px}"));
    // A weak pointer keeps the button from prolonging the screen's life. The screen must already
    // be owned by a shared_ptr here, or the tap does nothing.
    std::weak_ptr<platform::ViewController> weak = screen->weak_from_this();
    QObject::connect(end, &QPushButton::clicked, [weak] {
        if (auto self = weak.lock())
            self->dismiss(true);
    });
}
