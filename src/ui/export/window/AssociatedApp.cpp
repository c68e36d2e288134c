/*
 * Finds the desktop application for a built file and starts it. A format or a file extension
 * becomes MIME types, a type becomes desktop ids from the mimeapps.list files and then the
 * mimeinfo.cache files, and an id leads to a desktop file whose entry fills the result. The first
 * id with a usable entry ends the search, so the order of types, groups and folders decides the
 * winner. Nothing is cached: a lookup reads the files from disk again.
 */
#include "ui/export/window/AssociatedApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTextStream>

namespace {

// The XDG base folders, read from the environment with their standard defaults.
QStringList xdgList(const char* variable, const QString& fallback)
{
    // An unset variable and an empty one both give the fallback. Empty parts are dropped, and the
    // order is kept because it is the order of the search.
    const QString value = qEnvironmentVariable(variable);
    QStringList out;
    for (const QString& part : (value.isEmpty() ? fallback : value).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        out << part;
    return out;
}

QStringList configFolders()
{
    return xdgList("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"))
           + xdgList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
}

QStringList applicationFolders()
{
    QStringList out;
    for (const QString& dir : xdgList("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"))
                                  + xdgList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
        out << dir + QStringLiteral("/applications");
    return out;
}

// The mimeapps.list files in the XDG order: the config folders, then the application folders.
QStringList mimeappsFiles()
{
    QStringList files;
    for (const QString& dir : configFolders())
        files << dir + QStringLiteral("/mimeapps.list");
    for (const QString& dir : applicationFolders())
        files << dir + QStringLiteral("/mimeapps.list");
    return files;
}

// Reads one group of an INI-like desktop file: key -> value (no locale variants).
QHash<QString, QString> readGroup(const QString& path, const QString& group)
{
    // A file that cannot be opened gives an empty map, the same as a missing group, so callers can
    // try each folder without testing for the file first.
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    QTextStream in(&file);
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any line that opens with a bracket ends the group before it, so the Exec key of a
            // later section never reaches the map.
            inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
            continue;
        }
        if (!inGroup || line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Only the first equals sign splits the line: "Exec=env A=1 player" keeps "env A=1 player"
        // as its value.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (!values.contains(key))
            values.insert(key, line.mid(eq + 1).trimmed());
    }
    return values;
}

QString desktopFilePath(const QString& desktopId)
{
    for (const QString& dir : applicationFolders()) {
        const QString path = dir + QLatin1Char('/') + desktopId;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

// Gives nothing for an id without a desktop file, a hidden entry or one without an Exec line,
// which lets defaultFor go on to the next id.
std::optional<AssociatedApp> appFromDesktopId(const QString& desktopId)
{
    const QString path = desktopFilePath(desktopId);
    if (path.isEmpty())
        return std::nullopt;
    const auto entry = readGroup(path, QStringLiteral("Desktop Entry"));
    if (entry.value(QStringLiteral("Hidden")) == QLatin1String("true") || entry.value(QStringLiteral("Exec")).isEmpty())
        return std::nullopt;
    AssociatedApp app;
    app.desktopId = desktopId;
    // Without a Name the id minus its last suffix is used: "org.example.Player.desktop" gives
    // "org.example.Player".
    app.name = entry.value(QStringLiteral("Name"), QFileInfo(desktopId).completeBaseName());
    app.exec = entry.value(QStringLiteral("Exec"));
    const QString iconName = entry.value(QStringLiteral("Icon"));
    if (!iconName.isEmpty())
        app.icon = QFileInfo(iconName).isAbsolute() ? QIcon(iconName) : QIcon::fromTheme(iconName);
    return app;
}

// The groups form the outer loop, so a default in the last file still beats an added association
// in the first. An id with no usable application is passed over: with "a.desktop;b.desktop" the
// second is taken when the first is not installed.
std::optional<AssociatedApp> defaultFor(const QString& mimeType)
{
    for (const char* group : {"Default Applications", "Added Associations"}) {
        for (const QString& file : mimeappsFiles()) {
            const QString ids = readGroup(file, QString::fromLatin1(group)).value(mimeType);
            for (const QString& id : ids.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                if (auto app = appFromDesktopId(id.trimmed()))
                    return app;
        }
    }
    // The desktop database's cache of what each application declares.
    for (const QString& dir : applicationFolders()) {
        const QString ids = readGroup(dir + QStringLiteral("/mimeinfo.cache"), QStringLiteral("MIME Cache")).value(mimeType);
        for (const QString& id : ids.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (auto app = appFromDesktopId(id.trimmed()))
                return app;
    }
    return std::nullopt;
}

} // namespace

QStringList AssociatedApp::mimeTypes(OutputFormat format)
{
    switch (format) {
    case OutputFormat::m4b:
        return {QStringLiteral("audio/x-m4b"), QStringLiteral("audio/mp4")};
    case OutputFormat::mp3:
        return {QStringLiteral("audio/mpeg")};
    case OutputFormat::m4a:
        return {QStringLiteral("audio/mp4")};
    }
    return {};
}

std::optional<AssociatedApp> AssociatedApp::forFormat(OutputFormat format)
{
    for (const QString& type : mimeTypes(format))
        if (auto app = defaultFor(type))
            return app;
    return std::nullopt;
}

std::optional<AssociatedApp> AssociatedApp::forFile(const std::optional<QUrl>& file)
{
    // No file gives an empty suffix and so ends at M4B. The suffix is lowered first, so "Book.MP3"
    // counts as mp3.
    const QString ext = file ? QFileInfo(file->toLocalFile()).suffix().toLower() : QString();
    if (ext == QLatin1String("m4a"))
        return forFormat(OutputFormat::m4a);
    if (ext == QLatin1String("mp3"))
        return forFormat(OutputFormat::mp3);
    return forFormat(OutputFormat::m4b);
}

std::optional<QStringList> AssociatedApp::commandLine(const QString& exec, const QList<QUrl>& files)
{
    // The line is split before any file is put in, so a path with spaces stays one argument. With
    // two files, "player --add %F" gives player, --add, /a.m4b and /b.m4b.
    QStringList parts = QProcess::splitCommand(exec);
    if (parts.isEmpty())
        return std::nullopt;
    QStringList out;
    bool placed = false;
    for (const QString& part : parts) {
        if (part == QLatin1String("%F") || part == QLatin1String("%U")) {
            for (const QUrl& f : files)
                out << (part == QLatin1String("%F") ? f.toLocalFile() : f.toString());
            placed = true;
        } else if (part == QLatin1String("%f") || part == QLatin1String("%u")) {
            if (!files.isEmpty())
                out << (part == QLatin1String("%f") ? files.first().toLocalFile() : files.first().toString());
            placed = true;
        } else if (part.size() == 2 && part.startsWith(QLatin1Char('%'))) {
            continue; // %i, %c, %k and the deprecated codes
        } else {
            QString arg = part;
            arg.replace(QLatin1String("%%"), QLatin1String("%"));
            out << arg;
        }
    }
    if (!placed)
        for (const QUrl& f : files)
            out << f.toLocalFile();
    return out;
}

bool AssociatedApp::open(const QList<QUrl>& files) const
{
    // %f and %u take one file per run.
    const bool onePerRun = exec.contains(QLatin1String("%f")) || exec.contains(QLatin1String("%u"));
    // Three files with "player %f" make three runs of one file each; with "player %F" they make a
    // single run of three.
    QList<QList<QUrl>> runs;
    if (onePerRun)
        for (const QUrl& f : files)
            runs.append({f});
    else
        runs.append(files);
    bool started = true;
    for (const auto& run : runs) {
        const auto command = commandLine(exec, run);
        if (!command || command->isEmpty())
            return false;
        // The start call stands to the left of &&, so the remaining runs are still tried after one
        // has failed, while a single failure makes the result false.
        started = QProcess::startDetached(command->first(), command->mid(1)) && started;
    }
    return started;
}
