#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

// Fonts, colours, images and tags as the screens name them.
namespace platform {

inline QColor rgb(int red, int green, int blue, qreal alpha = 1.0) {
    QColor color(red, green, blue);
    color.setAlphaF(float(alpha));
    return color;
}

class Fonts {
public:
    // The phone's font names mapped to the fonts installed here: "STHeitiSC-Medium" and
    // "STHeitiSC-Light" to "Noto Sans CJK SC" (medium and light weight), "HelveticaNeue" to
    // a Latin sans; every one falls back to "Noto Color Emoji" after the CJK family. Sizes
    // are in points of the 390 x 844 screen (one point, one pixel).
    static QFont named(const QString& name, qreal size);
    // The system font of that size (the CJK sans, so Chinese texts render).
    static QFont system(qreal size, bool bold = false);
    // Whether that system font keeps its engines (on the calling thread): it does once the
    // installed fonts are listed, and, after loadConfigurationEarly, once the first frame is
    // drawn.
    static bool holdsEngines(qreal size, bool bold = false);
    // Makes the system font of 14 points the application's default. After
    // loadConfigurationEarly, it also has that thread go on to list the installed fonts in
    // Qt's font database, while the main thread builds the first screen; the main thread
    // waits for it before its first paint, or before the application quits.
    static void applyDefault();
    // Reads the system's font configuration on a thread of its own, so that the first text
    // the program lays out finds it loaded instead of reading it then. Call at the top of
    // main, before the application object exists; it does nothing where fonts are not
    // configured that way.
    static void loadConfigurationEarly();
    // True while that thread is still loading fonts for the application.
    static bool loadingEarly();
};

class Images {
public:
    // The image shipped under that name ("tab_home", "nav.png"); a name without a suffix
    // also finds "<name>.png". Searches the added folders in order, then ":/images"; in each
    // folder a PNG wins, else "<name>.svg" (for "x.png" or "x") is drawn at the size it
    // declares, one point to a pixel. A missing image gives a null pixmap.
    static QPixmap named(const QString& name);
    static void addSearchPath(const QString& folder);
};

// A label with its text, font and colour set, and clear background. It is an ElidedLabel: a
// one-line text wider than the label shows its start and "…", never cut through a glyph.
QLabel* makeLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& color,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// An image view: the named image scaled into the label's frame.
QLabel* makeImageView(QWidget* parent, const QString& imageName, const QRect& frame);
// The same picture for a backdrop as large as the screen: a drawing is drawn straight into
// the window at each paint, scaled to the frame, so the screen holds no window-sized copy
// of it (one that every start would have to allocate, clear, draw and copy again). A PNG of
// that name is drawn as the image view draws it. Looks the same as makeImageView.
QWidget* makeBackdropView(QWidget* parent, const QString& imageName, const QRect& frame);
// Sets the colour a label (or other widget) draws its text in.
void setTextColor(QWidget* widget, const QColor& color);
// Fills the widget's background with the colour.
void setBackgroundColor(QWidget* widget, const QColor& color);

// Tags identify views within a screen (2000 + i, 1001, ...). A tag is also the widget's
// object name, so tests find tagged controls by name.
void setTag(QObject* object, int tag);
int tag(const QObject* object); // 0 when untagged
QWidget* viewWithTag(QWidget* root, int tag);

} // namespace platform
