#include "KitScreenSupport.h"

#include "ImageView.h"
#include "Paths.h"
#include "QXKitUtility.h"
#include "QXMessageContent.h"
#include "QXMessageUtility.h"
#include "Style.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QWidget>
#include <mutex>

namespace kitscreens {

namespace {

std::mutex networkLock;
std::optional<bool> networkAnswer;

class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QWidget* root, std::function<void()> fit) : QObject(root), fit_(std::move(fit)) {
        root->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            fit_();
        return false;
    }

private:
    std::function<void()> fit_;
};

} // namespace

QPixmap kitImage(const QString& name) {
    auto load = [&name] {
        return QPixmap::fromImage(QXKitUtility::imageNamed(name, QStringLiteral("Qexon.bundle")));
    };
    // Rows ask for the same few placeholders and icons every time they are filled, and an
    // SVG is parsed and drawn anew on every load: the main thread keeps each picture once and
    // hands out shared copies. The bundle's files do not change while the app runs; the key
    // holds the folder, which a test may point elsewhere.
    if (!qApp || QThread::currentThread() != qApp->thread())
        return load();
    static QHash<QString, QPixmap> loaded;
    const QString key = platform::Paths::resourcePath() + QLatin1Char('\n') + name;
    if (auto found = loaded.constFind(key); found != loaded.constEnd())
        return *found;
    // The names come from the kit's own code, a small set; a bound all the same.
    if (loaded.size() >= 512)
        loaded.clear();
    QPixmap image = load();
    if (!image.isNull())
        loaded.insert(key, image);
    return image;
}

QPushButton* barTextButton(const QString& title, int width) {
    auto* button = new QPushButton(title);
    button->setFixedSize(width, 35);
    button->setFont(platform::Fonts::system(16));
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:transparent;color:white;border:none}"));
    return button;
}

QString localizedDescription(const std::shared_ptr<QXMessageContent>& content) {
    return QXMessageUtility::localizedDescription(content).value_or(QString());
}

bool netWorkAvailable() {
    {
        std::lock_guard lock(networkLock);
        if (networkAnswer)
            return *networkAnswer;
    }
    return QXKitUtility::netWorkAvailable();
}

void setNetWorkAvailableForTesting(std::optional<bool> answer) {
    std::lock_guard lock(networkLock);
    networkAnswer = answer;
}

void onResize(QWidget* root, std::function<void()> fit) {
    if (root)
        new ResizeWatcher(root, std::move(fit));
}

QWidget* backBarButton(std::function<void()> onTap) {
    auto* back = new QPushButton;
    back->setObjectName(QStringLiteral("navigationBack"));
    back->setFlat(true);
    back->setGeometry(0, 6, 42, 23);
    back->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto* arrow = new platform::ImageView(back, platform::ImageView::ContentMode::ScaleToFill);
    arrow->setPixmap(kitImage(QStringLiteral("navigator_btn_back")));
    arrow->setGeometry(-10, 0, 22, 22);
    auto* label = new QLabel(QStringLiteral("返回"), back);
    label->setGeometry(12, 0, 40, 22);
    label->setFont(platform::Fonts::system(15));
    platform::setTextColor(label, Qt::white);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    back->setMinimumSize(42, 23);
    QObject::connect(back, &QPushButton::clicked, back, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
    return back;
}

} // namespace kitscreens
