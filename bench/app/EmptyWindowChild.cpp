// The baseline of the start-up bench: a Qt application showing an empty window of the
// client's size, reporting its first frame and idle memory like the client's child does.
#include "StartupProbe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    startup_probe::mark("main");
    QApplication application(argc, argv);
    startup_probe::mark("application");
    startup_probe::FirstFrame::install();
    QWidget window;
    window.resize(390, 844);
    window.show();
    startup_probe::mark("launched");
    return application.exec();
}
