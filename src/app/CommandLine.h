#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QTextStream;

// What the command line asks for: run with the named files and folders, or
// end at once with `exitCode` (after --help, --version or a wrong option).
struct CommandLineRequest {
    bool run = true;
    int exitCode = 0;
    QList<QUrl> files;
};

// Reads `arguments` (the program name first, Qt's own options already taken
// out). --help and --version print to `out` (--help-all adds the toolkit's
// own options); an unknown option prints its
// error and the usage to `err` and asks to end with 2. Relative paths resolve
// against `workingDir`.
CommandLineRequest parseCommandLine(const QStringList& arguments, const QString& workingDir, QTextStream& out,
                                    QTextStream& err);

// Finds --help or --version in the raw arguments (before any "--"), so they
// can be answered before any GUI object exists and without a display. Gives
// the arguments to hand parseCommandLine() for that answer (the program name
// and the one option; help wins over version), or nothing when neither is
// asked for. Other options, Qt's own among them, are left to the full parse.
std::optional<QStringList> informationRequest(const QStringList& arguments);

// `arguments` without the toolkit's own options (-platform xcb, -style=fusion,
// -reverse ...), which the application object takes out itself; everything
// after "--" is kept as it stands.
QStringList withoutToolkitOptions(const QStringList& arguments);

// Whether parseCommandLine() would accept `arguments` (toolkit options already
// taken out); needs no application object, so a wrong option is answered
// before a display is opened.
bool commandLineIsValid(const QStringList& arguments);
