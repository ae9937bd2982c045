#include "Style.h"

#include "Controls.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QStringList>
#include <QSvgRenderer>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <condition_variable>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {
const QString kCjkSans = QStringLiteral("Noto Sans CJK SC");
// Emoji typed into a field are drawn from here; without it they show as boxes.
const QString kEmoji = QStringLiteral("Noto Color Emoji");

QStringList& searchPaths() {
    static QStringList paths;
    return paths;
}

QHash<QString, QPixmap>& imageCache() {
    static QHash<QString, QPixmap> cache;
    return cache;
}

// Offers the places the named image may come from to `take`, in order, until it accepts
// one: in each added folder and then ":/images", the name itself and "<name>.png", then the
// drawing "<stem>.svg" for a PNG name or a name without a suffix. True when one was taken.
template <typename Take> bool findImage(const QString& name, Take take) {
    QStringList folders = searchPaths();
    folders << QStringLiteral(":/images");
    QStringList candidates{name};
    if (!name.contains(QLatin1Char('.')))
        candidates << name + QStringLiteral(".png");
    // Pictures ship as vector sources: a name without a PNG behind it is drawn from
    // "<stem>.svg" at the size the drawing declares.
    const QString stem = name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)
                             ? name.chopped(4)
                             : (name.contains(QLatin1Char('.')) ? QString() : name);
    for (const QString& folder : folders) {
        for (const QString& candidate : candidates) {
            const QString path = folder + QLatin1Char('/') + candidate;
            if (QFile::exists(path) && take(path, false))
                return true;
        }
        const QString drawing = folder + QLatin1Char('/') + stem + QStringLiteral(".svg");
        if (!stem.isEmpty() && QFile::exists(drawing) && take(drawing, true))
            return true;
    }
    return false;
}

// Draws a vector picture at its declared size (its width and height in points, one point
// to a pixel), on a transparent ground. Null when the file is missing or unreadable.
QPixmap renderSvg(const QString& path) {
    if (!QFile::exists(path))
        return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    const QSize size = renderer.defaultSize();
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    // Handed over, not copied: an opaque picture is turned into an opaque pixmap in place,
    // where a shared image would be copied whole first.
    return QPixmap::fromImage(std::move(image));
}

// A backdrop's picture, drawn at every paint into the frame: a drawing through its parsed
// renderer, straight into the window, with the hints renderSvg draws with; a bitmap as the
// image view draws it.
class BackdropView : public QWidget {
public:
    explicit BackdropView(QWidget* parent) : QWidget(parent) {}
    QSvgRenderer drawing;
    QPixmap bitmap;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (drawing.isValid()) {
            painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            drawing.render(&painter, QRectF(rect()));
        } else if (!bitmap.isNull()) {
            painter.drawPixmap(rect(), bitmap);
        }
    }
};

QFont sized(QStringList families, qreal size, QFont::Weight weight) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}
} // namespace

QFont Fonts::named(const QString& name, qreal size) {
    if (name == QLatin1String("STHeitiSC-Medium"))
        return sized({kCjkSans, kEmoji}, size, QFont::Medium);
    if (name == QLatin1String("STHeitiSC-Light"))
        return sized({kCjkSans, kEmoji}, size, QFont::Light);
    if (name.startsWith(QLatin1String("HelveticaNeue"))) {
        const bool bold = name.contains(QLatin1String("Bold"));
        return sized(
            {QStringLiteral("Helvetica Neue"), QStringLiteral("DejaVu Sans"), kCjkSans, kEmoji},
            size, bold ? QFont::Bold : QFont::Normal);
    }
    return system(size);
}

namespace {
bool fontsListedEarly();
bool holdingUntilFirstFrame();
void afterFirstFrame(std::function<void()> job);

// The system fonts made on this thread, by size and weight, and those of them that hold
// their engines.
struct SystemFonts {
    QHash<int, QFont> made;
    QSet<int> holding;
    QSet<int> heldBack; // asked for before the first frame; held once it is drawn
};

SystemFonts& systemFonts() {
    thread_local SystemFonts fonts;
    return fonts;
}

int systemKey(qreal size, bool bold) {
    return std::max(1, int(std::lround(size))) * 2 + (bold ? 1 : 0);
}

// Looks the font's engines up for Latin and for Chinese text, and keeps them with it.
void holdEngines(SystemFonts& fonts, int key) {
    if (fonts.holding.contains(key))
        return;
    fonts.holding.insert(key);
    QFontMetrics(fonts.made.value(key)).horizontalAdvance(QStringLiteral("a\u4e2d"));
}
} // namespace

QFont Fonts::system(qreal size, bool bold) {
    // Every label and row asks for its font; one font per size and weight is shared, so a
    // screen of fifty views makes no fifty fonts, and the views that share one share its
    // resolved font engines instead of looking them up again. Per thread: a font's engines
    // belong to the thread that looks them up.
    SystemFonts& fonts = systemFonts();
    const int key = systemKey(size, bold);
    auto found = fonts.made.constFind(key);
    if (found == fonts.made.constEnd())
        found = fonts.made.insert(key, sized({kCjkSans, kEmoji, QStringLiteral("DejaVu Sans")},
                                             size, bold ? QFont::Bold : QFont::Normal));
    // The shared font holds its engines, for Latin and for Chinese text: held by the views
    // alone, they went with the last view using them, Qt's font cache dropped them, and the
    // next screen opened loaded the font files and their fallbacks again. Only once the
    // installed fonts are listed: the early thread lists them while the first screen is built.
    // Nor before the first frame: the first screen asks for fonts it does not draw then (the
    // progress overlay's bold face, the size a label has before it is given its own font),
    // and loading one costs about as much as drawing the whole frame. Those the frame draws
    // are loaded by its paint anyway; all are held once it is on screen.
    if (fonts.holding.contains(key) ||
        !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return *found;
    if (holdingUntilFirstFrame()) {
        if (fonts.heldBack.isEmpty())
            afterFirstFrame([] {
                SystemFonts& waiting = systemFonts();
                for (int key : std::exchange(waiting.heldBack, {}))
                    holdEngines(waiting, key);
            });
        fonts.heldBack.insert(key);
    } else if (fontsListedEarly()) {
        holdEngines(fonts, key);
    }
    return *found;
}

bool Fonts::holdsEngines(qreal size, bool bold) {
    return systemFonts().holding.contains(systemKey(size, bold));
}

namespace {

// The thread that reads the font configuration at the top of main and then, once the
// application exists, has Qt's font database list the installed fonts.
//
// Both are shared by every thread: fontconfig's configuration, and Qt's font database
// (thread-safe, under its own lock). A font's engines, its FreeType face and its shaping
// tables belong to the thread that made them, so the thread makes none.
class EarlyFonts : public QObject {
public:
    static EarlyFonts& shared() {
        // Lives to the end of the process: the thread is joined from its destructor, so
        // the reading never runs under static destruction.
        static EarlyFonts early;
        return early;
    }

    void start(int (*readConfiguration)()) {
        std::lock_guard hold(stateLock_);
        if (thread_.joinable())
            return;
        thread_ = std::thread([this, readConfiguration] { run(readConfiguration); });
    }

    // Lets the thread go on to Qt's font database, and makes the main thread wait for it
    // before its first paint, or when the application quits if it never painted, so that
    // the thread is done with Qt before the application object goes. (Its destruction is
    // only the last resort, for a program that neither paints nor runs its event loop.)
    void loadDatabase() {
        QCoreApplication* application = QCoreApplication::instance();
        {
            std::lock_guard hold(stateLock_);
            if (!thread_.joinable() || stage_ != Stage::Reading || !application)
                return;
            stage_ = Stage::Loading;
        }
        stageChanged_.notify_all();
        application->installEventFilter(this);
        watchingFirstPaint_ = true;
        QObject::connect(application, &QCoreApplication::aboutToQuit, this, [this] { wait(); });
        QObject::connect(application, &QObject::destroyed, this, [this] { wait(); });
    }

    // On the main thread, between the start of the font database's loading and the first
    // paint: the first frame is being built.
    bool beforeFirstFrame() const {
        return QThread::currentThread() == thread() && watchingFirstPaint_;
    }

    // Runs the job on the main thread once the first frame is drawn (never if none is).
    void afterFirstFrame(std::function<void()> job) { afterFirstFrame_.push_back(std::move(job)); }

    bool loading() {
        std::lock_guard hold(stateLock_);
        return stage_ == Stage::Loading;
    }

    // Whether the thread, if there is one, is done with the fonts.
    bool done() {
        std::lock_guard hold(stateLock_);
        return !thread_.joinable() || stage_ == Stage::Done;
    }

    // Until the thread is done with Qt (at once when it was never asked to start there).
    void wait() {
        std::unique_lock hold(stateLock_);
        stageChanged_.wait(hold, [this] { return stage_ != Stage::Loading; });
    }

    ~EarlyFonts() override {
        {
            std::lock_guard hold(stateLock_);
            if (stage_ == Stage::Reading)
                stage_ = Stage::Done;
        }
        stageChanged_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            wait();
            if (QCoreApplication* application = QCoreApplication::instance())
                application->removeEventFilter(this);
            // The whole window is painted in this one pass; what waits for it runs once the
            // event loop has nothing else to do, so it delays neither the frame's showing nor
            // the first touch.
            watchingFirstPaint_ = false;
            if (!afterFirstFrame_.empty()) {
                if (auto* dispatcher = QAbstractEventDispatcher::instance())
                    idle_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                             this, [this] { runAfterFirstFrame(); });
                else
                    QTimer::singleShot(0, this, [this] { runAfterFirstFrame(); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    enum class Stage { Reading, Loading, Done };

    void runAfterFirstFrame() {
        QObject::disconnect(idle_);
        for (auto& job : std::exchange(afterFirstFrame_, {}))
            job();
    }

    void run(int (*readConfiguration)()) {
        if (readConfiguration)
            readConfiguration();
        {
            std::unique_lock hold(stateLock_);
            stageChanged_.wait(hold, [this] { return stage_ != Stage::Reading; });
            if (stage_ == Stage::Done)
                return;
        }
        // The list of installed fonts, which the first text of any font needs. Only that:
        // looking a font up here would also open its face and shaping tables for this
        // thread alone, work the main thread does again for itself, and on a busy machine
        // the two threads share the same cores.
        QFontDatabase::families();
        {
            std::lock_guard hold(stateLock_);
            stage_ = Stage::Done;
        }
        stageChanged_.notify_all();
    }

    // The main thread's alone.
    bool watchingFirstPaint_ = false;
    std::vector<std::function<void()>> afterFirstFrame_;
    QMetaObject::Connection idle_;

    std::mutex stateLock_; // guards stage_ and the start of thread_
    std::condition_variable stageChanged_;
    Stage stage_ = Stage::Reading;
    std::thread thread_;
};

bool fontsListedEarly() {
    return EarlyFonts::shared().done();
}

bool holdingUntilFirstFrame() {
    return EarlyFonts::shared().beforeFirstFrame();
}

void afterFirstFrame(std::function<void()> job) {
    EarlyFonts::shared().afterFirstFrame(std::move(job));
}

} // namespace

void Fonts::loadConfigurationEarly() {
    // Qt's font database starts with the system font configuration, a few dozen files and
    // their caches read at the first text, on the main thread and before the first frame.
    // Read here it overlaps the start of the application on another core; when Qt comes to
    // it the configuration is already the current one. The library is Qt's own dependency,
    // already loaded, so it is found rather than linked.
    using Init = int (*)();
    const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"));
    if (!init)
        return;
    EarlyFonts::shared().start(init);
}

bool Fonts::loadingEarly() {
    return EarlyFonts::shared().loading();
}

void Fonts::applyDefault() {
    QApplication::setFont(system(14));
    // The fonts themselves are found at the first paint; where the configuration is being
    // read early, its thread finds them meanwhile, while the first screen is built.
    EarlyFonts::shared().loadDatabase();
}

QPixmap Images::named(const QString& name) {
    auto cached = imageCache().constFind(name);
    if (cached != imageCache().constEnd())
        return *cached;
    QPixmap found;
    findImage(name, [&](const QString& path, bool drawing) {
        if (drawing)
            found = renderSvg(path);
        else if (!found.load(path))
            found = QPixmap();
        return !found.isNull();
    });
    imageCache().insert(name, found);
    return found;
}

void Images::addSearchPath(const QString& folder) {
    searchPaths() << folder;
    imageCache().clear();
}

QLabel* makeLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& color,
                  Qt::Alignment alignment) {
    auto* label = new ElidedLabel(text, parent);
    label->setFont(font);
    label->setAlignment(alignment);
    setTextColor(label, color);
    return label;
}

QLabel* makeImageView(QWidget* parent, const QString& imageName, const QRect& frame) {
    auto* view = new QLabel(parent);
    view->setGeometry(frame);
    view->setScaledContents(true);
    view->setPixmap(Images::named(imageName));
    return view;
}

QWidget* makeBackdropView(QWidget* parent, const QString& imageName, const QRect& frame) {
    auto* view = new BackdropView(parent);
    view->setGeometry(frame);
    findImage(imageName, [&](const QString& path, bool drawing) {
        if (!drawing)
            return view->bitmap.load(path);
        if (view->drawing.load(path) && !view->drawing.defaultSize().isEmpty())
            return true;
        view->drawing.load(QByteArray()); // an empty drawing is passed over, as by named()
        return false;
    });
    return view;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    widget->setPalette(p);
}

void setBackgroundColor(QWidget* widget, const QColor& color) {
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, color);
    widget->setPalette(p);
}

void setTag(QObject* object, int tag) {
    object->setProperty("tag", tag);
    object->setObjectName(QString::number(tag));
}

int tag(const QObject* object) {
    return object->property("tag").toInt();
}

QWidget* viewWithTag(QWidget* root, int tag) {
    if (!root)
        return nullptr;
    if (platform::tag(root) == tag)
        return root;
    const auto children = root->findChildren<QWidget*>();
    for (QWidget* child : children)
        if (platform::tag(child) == tag)
            return child;
    return nullptr;
}

} // namespace platform
