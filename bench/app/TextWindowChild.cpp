// The second baseline of the start-up bench: a Qt application showing a window of the
// client's size with one line of Chinese text in the client's CJK font, so finding,
// opening and shaping that font is paid here as well as in the client. It reports its
// first frame and idle memory like the other children.
#include "StartupProbe.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
    startup_probe::mark("main");
    QApplication application(argc, argv);
    startup_probe::mark("application");
    startup_probe::FirstFrame::install();
    // The families and size of the client's default font (platform::Fonts::system(14)),
    // spelled out so that this baseline links nothing but Qt Widgets.
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(14);
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);
    startup_probe::mark("fonts");
    QWidget window;
    window.resize(390, 844);
    auto* line = new QLabel(QStringLiteral("柯沃顺风车：上下班，顺路一起走"), &window);
    line->setGeometry(0, 400, 390, 44);
    line->setAlignment(Qt::AlignCenter);
    window.show();
    startup_probe::mark("launched");
    return application.exec();
}
