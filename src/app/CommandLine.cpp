/*
 * Turns the program's arguments into a request to run with files or to end with an exit code. The
 * work is split into steps that need no window: a scan of the raw arguments for help or version,
 * the removal of the toolkit's options, a plain validity check, and the full parse that writes the
 * answers. One table of toolkit options drives both the removal and the extra help text, so the
 * two agree.
 */
#include "app/CommandLine.h"

#include "app/Application.h"
#include "platform/BuildInfo.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <array>

namespace {

// The toolkit's own options, which the application object takes out of the
// command line before Tolvane reads it (the X11 platform's among them).
struct ToolkitOption {
    const char* name;
    const char* value; // empty: the option takes no value
    const char* description;
};

// The array size has to match the number of rows: a size larger than the list would leave null
// pointers at the end, which toolkitHelp() would dereference. Whether a row has a value also
// decides if withoutToolkitOptions() drops the following word.
constexpr std::array<ToolkitOption, 19> toolkitOptions{{
    {"platform", "name[:options]", "The platform plugin to use (xcb, wayland, offscreen, ...)."},
    {"platformpluginpath", "path", "A folder to load platform plugins from."},
    {"platformtheme", "name", "The platform theme to use."},
    {"plugin", "plugin", "An additional plugin to load (may be repeated)."},
    {"qwindowgeometry", "geometry", "The geometry of the first window, as WIDTHxHEIGHT+X+Y."},
    {"qwindowicon", "icon", "The icon of the first window."},
    {"qwindowtitle", "title", "The title of the first window."},
    {"reverse", "", "Lays the windows out from right to left."},
    {"session", "session", "Restores the application from an earlier session."},
    {"style", "style", "The widget style to use (Fusion, Windows, ...)."},
    {"stylesheet", "file", "A style sheet to apply to every widget."},
    {"widgetcount", "", "Prints how many widgets were left undestroyed at exit."},
    {"display", "hostname:screen", "The X display to use instead of $DISPLAY."},
    {"geometry", "geometry", "The same as -qwindowgeometry."},
    {"name", "name", "The application name on the X display."},
    {"title", "title", "The same as -qwindowtitle."},
    {"nograb", "", "Never grabs the mouse or the keyboard."},
    {"dograb", "", "Grabs as usual even under a debugger."},
    {"qmljsdebugger", "port", "Enables the QML debugger (as -qmljsdebugger=port:1234)."},
}};

// Gives the table row for an argument, or null when it is not a toolkit option. One or two leading
// dashes are accepted and the name ends at the first "=", so "--style=fusion" is looked up as
// "style". The whole name must match, with its case: "-styles" finds nothing.
const ToolkitOption* toolkitOption(const QString& argument)
{
    if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-") || argument == QLatin1String("--"))
        return nullptr;
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    name = name.section(QLatin1Char('='), 0, 0);
    for (const ToolkitOption& option : toolkitOptions)
        if (name == QLatin1String(option.name))
            return &option;
    return nullptr;
}

QString toolkitHelp()
{
    QString text = QStringLiteral("\nToolkit options (read by Qt before Tolvane starts):\n");
    for (const ToolkitOption& option : toolkitOptions) {
        QString left = QStringLiteral("  -") + QLatin1String(option.name);
        if (*option.value)
            left += QStringLiteral(" <") + QLatin1String(option.value) + QLatin1Char('>');
        // Pads the option to 34 characters so the descriptions line up; a longer one would not be
        // cut, only push its description to the right.
        text += left.leftJustified(34) + QLatin1Char(' ') + QLatin1String(option.description) + QLatin1Char('\n');
    }
    return text;
}

} // namespace

// Copies the arguments one by one and leaves out toolkit options with their values: "tolvane
// -style fusion a.mp3" becomes "tolvane a.mp3". An option that lacks its value at the very end
// just ends the loop.
QStringList withoutToolkitOptions(const QStringList& arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg == QLatin1String("--")) {
            // The "--" itself is kept too, since the later parse needs it to take names such as
            // "-a.mp3" as files.
            kept << arguments.mid(i);
            break;
        }
        // The first argument is the program name and is kept whatever it looks like. Among options
        // with a value, "qmljsdebugger" is the exception below: it has its value only after "=",
        // so the next word is not dropped.
        const ToolkitOption* option = i > 0 ? toolkitOption(arg) : nullptr;
        if (!option) {
            kept << arg;
            continue;
        }
        // "-style fusion" takes the next word; "-style=fusion" holds its value.
        if (*option->value && !arg.contains(QLatin1Char('=')) && QLatin1String(option->name) != QLatin1String("qmljsdebugger"))
            ++i;
    }
    return kept;
}

bool commandLineIsValid(const QStringList& arguments)
{
    // The same options as parseCommandLine(); no application object needed.
    QCommandLineParser parser;
    // An option added to parseCommandLine() has to be added here as well, or this check would
    // reject it. The positional arguments need no declaration, as that only shapes the help text.
    parser.addHelpOption();
    parser.addVersionOption();
    return parser.parse(arguments);
}

// Uses parse() rather than process(), which would print and end the process by itself; here the
// caller gets the exit code. An error is answered before help, and help before version. Only an
// error changes the exit code from 0.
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
        if (parser.isSet(QStringLiteral("help-all")))
            out << toolkitHelp();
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

// Compares whole words only and ignores all others, so "tolvane --bogus -h" still gives "tolvane
// --help" instead of an error. The short forms come back as the long ones.
std::optional<QStringList> informationRequest(const QStringList& arguments)
{
    bool help = false;
    bool helpAll = false;
    bool version = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg == QLatin1String("--"))
            break;
        // "--help-all" sets both flags, so the test after the loop need not look at it separately.
        help = help || arg == QLatin1String("-h") || arg == QLatin1String("--help") || arg == QLatin1String("--help-all");
        helpAll = helpAll || arg == QLatin1String("--help-all");
        version = version || arg == QLatin1String("-v") || arg == QLatin1String("--version");
    }
    if (!help && !version)
        return std::nullopt;
    const QString program = arguments.isEmpty() ? QStringLiteral("tolvane") : arguments.first();
    return QStringList{program, helpAll ? QStringLiteral("--help-all")
                                : help  ? QStringLiteral("--help")
                                        : QStringLiteral("--version")};
}
