#include "app/CommandLine.h"

#include "app/Application.h"
#include "platform/BuildInfo.h"

#include <QCommandLineParser>
#include <QTextStream>

CommandLineRequest parseCommandLine(const QStringList& arguments, const QString& workingDir, QTextStream& out,
                                    QTextStream& err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Build and edit chaptered zedudizoks."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Audio files or folders to add."),
                                 QStringLiteral("[files or folders...]"));

    CommandLineRequest request;
    if (!parser.parse(arguments)) {
        err << parser.errorText() << '\n' << '\n' << parser.helpText();
        err.flush();
        request.run = false;
        request.exitCode = 2;
        return request;
    }
    if (parser.isSet(help)) {
        out << parser.helpText();
        out.flush();
        request.run = false;
        return request;
    }
    if (parser.isSet(version)) {
        out << QStringLiteral("Tolvane ") << BuildInfo::versionText() << '\n';
        out.flush();
        request.run = false;
        return request;
    }
    // Everything left is a file or folder, even a name that starts with "-"
    // after "--".
    request.files = filesFromArguments(QStringList{QStringLiteral("--")} + parser.positionalArguments(), workingDir);
    return request;
}
