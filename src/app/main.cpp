#include "app/Application.h"
#include "app/CommandLine.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    configureApplicationIdentity();
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const CommandLineRequest request = parseCommandLine(app.arguments(), QDir::currentPath(), out, err);
    if (!request.run)
        return request.exitCode;
    setApplicationIcon();
    const int autoQuit = qEnvironmentVariableIntValue("TOLVANE_AUTOQUIT_MS");
    return runApplication(app, request.files, autoQuit);
}
