#include "app/Application.h"

#include <QApplication>

int main(int argc, char** argv)
{
    configureApplicationIdentity();
    QApplication app(argc, argv);
    const int autoQuit = qEnvironmentVariableIntValue("TOLVANE_AUTOQUIT_MS");
    return runApplication(app, autoQuit);
}
