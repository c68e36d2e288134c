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
    // --help-all is offered by the help itself; it shows the same text.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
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

std::optional<QStringList> informationRequest(const QStringList& arguments)
{
    bool help = false;
    bool version = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg == QLatin1String("--"))
            break;
        help = help || arg == QLatin1String("-h") || arg == QLatin1String("--help") || arg == QLatin1String("--help-all");
        version = version || arg == QLatin1String("-v") || arg == QLatin1String("--version");
    }
    if (!help && !version)
        return std::nullopt;
    const QString program = arguments.isEmpty() ? QStringLiteral("tolvane") : arguments.first();
    return QStringList{program, help ? QStringLiteral("--help") : QStringLiteral("--version")};
}
