#include "export/replace/BuildJournal.h"

#include "export/replace/AppFolders.h"
#include "export/replace/FileOperations.h"
#include "export/replace/FileSetCommit.h"
#include "export/replace/ReplacedFilesStash.h"
#include "platform/Log.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace buildjournal_detail {

constexpr const char* noteSuffix = ".note";

QString kindText(BuildJournal::Kind kind)
{
    switch (kind) {
    case BuildJournal::Kind::setAside: return QStringLiteral("setAside");
    case BuildJournal::Kind::previousBuild: return QStringLiteral("previousBuild");
    case BuildJournal::Kind::fileSet: return QStringLiteral("fileSet");
    }
    return {};
}

std::optional<BuildJournal::Kind> kindFrom(const QString& text)
{
    for (const BuildJournal::Kind kind :
         {BuildJournal::Kind::setAside, BuildJournal::Kind::previousBuild, BuildJournal::Kind::fileSet})
        if (kindText(kind) == text)
            return kind;
    return std::nullopt;
}


// Only the hidden folders builds make are ever settled from a note: a note
// naming anything else is dropped without touching what it names.
bool namesAHiddenBuildFolder(BuildJournal::Kind kind, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (!QFileInfo(path).isAbsolute() || QDir::cleanPath(path) != path)
        return false;
    if (kind == BuildJournal::Kind::fileSet)
        return FileSetCommit::isSetFolderName(name);
    return name.startsWith(QStringLiteral(".tolvane-previous-"));
}

} // namespace buildjournal_detail

namespace BuildJournal {

QString folder() { return AppFolders::releaseFolder() + QStringLiteral("/InterruptedBuilds"); }

QString open(Kind kind, const QString& hiddenFolder)
{
    using namespace buildjournal_detail;
    const QString notes = folder();
    if (!QDir().mkpath(notes))
        return {};
    const QString token = QDir(notes).filePath(OwnerMark::current() + QLatin1Char('_')
                                               + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                               + QLatin1String(noteSuffix));
    QSaveFile file(token);
    const QByteArray text
        = (kindText(kind) + QLatin1Char('\n') + QDir::cleanPath(QFileInfo(hiddenFolder).absoluteFilePath())).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        Log::warning(QStringLiteral("Export"), QStringLiteral("could not write the build journal note for ")
                                                   + QFileInfo(hiddenFolder).fileName());
        return {};
    }
    // The note reaches the disk before the folder it names is made.
    syncFolder(notes);
    return token;
}

void close(const QString& token)
{
    if (token.isEmpty())
        return;
    QFile::remove(token);
    syncFolder(QFileInfo(token).path());
}

QList<Note> notes()
{
    using namespace buildjournal_detail;
    QList<Note> found;
    const QDir dir(folder());
    for (const QString& name : dir.entryList({QStringLiteral("*") + QLatin1String(noteSuffix)}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromUtf8(file.read(16384)).split(QLatin1Char('\n'));
        Note note;
        note.token = dir.filePath(name);
        note.owner = name.section(QLatin1Char('_'), 0, 0);
        const std::optional<Kind> kind = kindFrom(lines.value(0));
        note.folder = lines.value(1);
        if (!kind || note.folder.isEmpty() || note.owner.isEmpty()) {
            note.folder.clear(); // unreadable: dropped by the sweep
        } else {
            note.kind = *kind;
        }
        found.append(note);
    }
    return found;
}

int recoverEnded()
{
    using namespace buildjournal_detail;
    int settled = 0;
    for (const Note& note : notes()) {
        if (OwnerMark::isAlive(note.owner))
            continue;
        if (note.folder.isEmpty() || !namesAHiddenBuildFolder(note.kind, note.folder)) {
            close(note.token);
            continue;
        }
        const QFileInfo info(note.folder);
        if (!info.exists() && !info.isSymLink()) {
            close(note.token);
            continue;
        }
        if (info.isSymLink() || !info.isDir())
            continue; // not a folder a build made: left alone, and so is its note
        bool done = false;
        try {
            switch (note.kind) {
            case Kind::setAside: done = ReplacedFilesStash::returnHeld(note.folder, false); break;
            case Kind::previousBuild: done = ReplacedFilesStash::returnHeld(note.folder, true); break;
            case Kind::fileSet: done = FileSetCommit::settle(note.folder); break;
            }
        } catch (...) {
            done = false;
        }
        if (done) {
            ++settled;
            close(note.token);
        }
    }
    if (settled > 0)
        Log::info(QStringLiteral("Export"),
                  QStringLiteral("settled %1 folder(s) left by interrupted builds").arg(settled));
    return settled;
}

} // namespace BuildJournal
