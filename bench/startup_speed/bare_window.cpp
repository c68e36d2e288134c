// The reference of the start-up benchmark: a bare Qt window, shown and left
// at its first idle turn (TOLVANE_AUTOQUIT_MS, as the application reads it).
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    QTimer::singleShot(qEnvironmentVariableIntValue("TOLVANE_AUTOQUIT_MS"), &app, &QApplication::quit);
    return app.exec();
}
