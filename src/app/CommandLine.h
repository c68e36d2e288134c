#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTextStream;

// What the command line asks for: run with the named files and folders, or
// end at once with `exitCode` (after --help, --version or a wrong option).
struct CommandLineRequest {
    bool run = true;
    int exitCode = 0;
    QList<QUrl> files;
};

// Reads `arguments` (the program name first, Qt's own options already taken
// out). --help and --version print to `out`; an unknown option prints its
// error and the usage to `err` and asks to end with 2. Relative paths resolve
// against `workingDir`.
CommandLineRequest parseCommandLine(const QStringList& arguments, const QString& workingDir, QTextStream& out,
                                    QTextStream& err);
