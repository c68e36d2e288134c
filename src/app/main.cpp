#include "app/Application.h"
#include "app/CommandLine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <optional>

int main(int argc, char** argv)
{
    configureApplicationIdentity();
    QTextStream out(stdout);
    QTextStream err(stderr);
    {
        // --help, --version and wrong options need no display: answered with
        // a core application only, before any GUI object exists.
        QStringList raw;
        for (int i = 0; i < argc; ++i)
            raw << QString::fromLocal8Bit(argv[i]);
        if (const std::optional<QStringList> asked = informationRequest(raw)) {
            QCoreApplication core(argc, argv);
            return parseCommandLine(*asked, QDir::currentPath(), out, err).exitCode;
        }
        // A wrong option is answered the same way, display or none.
        if (const QStringList own = withoutToolkitOptions(raw); !commandLineIsValid(own)) {
            QCoreApplication core(argc, argv);
            return parseCommandLine(own, QDir::currentPath(), out, err).exitCode;
        }
    }
    QApplication app(argc, argv);
    const CommandLineRequest request = parseCommandLine(app.arguments(), QDir::currentPath(), out, err);
    if (!request.run)
        return request.exitCode;
    setApplicationIcon();
    const int autoQuit = qEnvironmentVariableIntValue("TOLVANE_AUTOQUIT_MS");
    return runApplication(app, request.files, autoQuit);
}
