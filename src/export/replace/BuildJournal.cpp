/*
 * Keeps a note on disk for each hidden folder a build makes, so that a later run can settle what
 * an interrupted build left. The order is open, makeHiddenFolder, record, close: while a note
 * exists, its folder may still hold files. Recovery comes from two sides: recoverEnded goes
 * through the notes, recoverIn through the entries of one folder. Both pass over folders in use,
 * known from the live set for this process and from the owner mark for others, and leave the work
 * to settleFolder.
 */
#include "export/replace/BuildJournal.h"

#include "export/replace/AppFolders.h"
#include "export/replace/FileOperations.h"
#include "export/replace/FileSetCommit.h"
#include "export/replace/OutputReplacement.h"
#include "export/replace/ReplacedFilesStash.h"
#include "export/tags/ExportDestination.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Log.h"
#include "platform/WaitingHandler.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <mutex>
#include <optional>

#include <sys/stat.h>

namespace buildjournal_detail {

constexpr const char* noteSuffix = ".note";

// These words are stored in the notes and read back by kindFrom; changing one makes existing notes
// unreadable.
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
    // A new kind must be added to this list as well as to kindText, or its notes would be dropped
    // as unreadable.
    for (const BuildJournal::Kind kind :
         {BuildJournal::Kind::setAside, BuildJournal::Kind::previousBuild, BuildJournal::Kind::fileSet})
        if (kindText(kind) == text)
            return kind;
    return std::nullopt;
}

// The text of a note: the kind, the hidden folder, then one JSON record, each starting on its own
// line, as in setAside, /books/x, {"files":[{"name":"a"}]}. An identity that is not known is left
// out of its file's entry.
QByteArray noteText(const QString& kind, const QString& hiddenFolder, const QList<BuildJournal::Entry>& entries)
{
    QJsonArray files;
    for (const BuildJournal::Entry& entry : entries) {
        QJsonObject file{{QStringLiteral("name"), entry.name}};
        if (entry.setAside)
            file.insert(QStringLiteral("setAside"), BuildJournal::identityText(entry.setAside));
        if (entry.placed)
            file.insert(QStringLiteral("placed"), BuildJournal::identityText(entry.placed));
        files.append(file);
    }
    const QByteArray record = QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson(QJsonDocument::Compact);
    return (kind + QLatin1Char('\n') + hiddenFolder + QLatin1Char('\n')).toUtf8() + record;
}

bool writeNote(const QString& token, const QByteArray& text)
{
    // The note is replaced as a whole: when a write fails, the previous note is still there to be
    // read.
    QSaveFile file(token);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return false;
    // On the disk before the step it announces.
    syncFolder(QFileInfo(token).path());
    return true;
}

void log(const QString& tag, const QString& line)
{
    ExportDiagnosticLogger::shared().log(QStringLiteral("[") + tag + QStringLiteral("] ") + line);
    Log::line(tag, line);
}

// Only the hidden folders builds make are ever settled from a note: a note
// naming anything else is dropped without touching what it names.
bool namesAHiddenBuildFolder(BuildJournal::Kind kind, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // Only an absolute path already in its shortest form passes: "/a/../b" is refused, because
    // cleaning turns it into "/b".
    if (!QFileInfo(path).isAbsolute() || QDir::cleanPath(path) != path)
        return false;
    switch (kind) {
    case BuildJournal::Kind::fileSet: return FileSetCommit::isSetFolderName(name);
    case BuildJournal::Kind::setAside: return name.startsWith(BuildJournal::setAsidePrefix);
    case BuildJournal::Kind::previousBuild:
        return name.startsWith(BuildJournal::rebuildPrefix) || name.startsWith(BuildJournal::setAsidePrefix);
    }
    return false;
}

// Every component of the path is what it names: no link anywhere on the way,
// and the folder itself a real folder.
bool isPlainFolder(const QString& path)
{
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder fails here. The comparison below
    // catches links further up: if /a is a link to /b, then /a/x resolves to /b/x and differs.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return QFileInfo(path).canonicalFilePath() == path;
}

struct State {
    std::mutex lock;
    QSet<QString> live;
    WaitingHandler<BuildJournal::Notice> notices;
};

State& state()
{
    // Made on the heap and not destroyed, so it can still be used while other static objects are
    // torn down at exit.
    static State* s = new State();
    return *s;
}

// Held items go back one folder at a time, also when the launch sweep and a
// build settle the same folder at once.
std::recursive_mutex& settleLock()
{
    // Recursive, so that a thread already settling may enter a recovery again without blocking
    // itself.
    static std::recursive_mutex m;
    return m;
}

void tell(const BuildJournal::Notice& notice) { state().notices.tell(notice); }

// Settles one hidden folder; true when nothing of it is left.
bool settleFolder(const QString& path, const BuildJournal::Note* note)
{
    // The folder's name picks the code that settles it, not the note's kind, so this also works
    // without a note. Only a rebuild folder uses the recorded entries; an empty list and false
    // tell it that nothing was recorded.
    const QString name = QFileInfo(path).fileName();
    if (FileSetCommit::isSetFolderName(name))
        return FileSetCommit::settle(path);
    if (name.startsWith(BuildJournal::rebuildPrefix))
        return OutputReplacement::settle(path, note ? note->entries : QList<BuildJournal::Entry>(),
                                         note && note->recordsIdentities);
    return ReplacedFilesStash::returnHeld(path);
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
    // The token is the note's path: owner mark, underscore, fresh id. notes() takes the part
    // before the first underscore as the owner, so 12-100_<id>.note belongs to 12-100. The folder
    // is stored in resolved form because recovery compares it with canonical paths.
    const QString token = QDir(notes).filePath(OwnerMark::current() + QLatin1Char('_')
                                               + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                               + QLatin1String(noteSuffix));
    // The note reaches the disk before the folder it names is made.
    if (!writeNote(token, noteText(kindText(kind), resolvedPath(hiddenFolder), {}))) {
        QFile::remove(token);
        Log::warning(QStringLiteral("Export"), QStringLiteral("could not write the build journal note for ")
                                                   + QFileInfo(hiddenFolder).fileName());
        // With an empty token, record() returns false and close() does nothing, so a caller can
        // pass it on without a check.
        return {};
    }
    return token;
}

bool record(const QString& token, const QList<Entry>& entries)
{
    using namespace buildjournal_detail;
    if (token.isEmpty())
        return false;
    QFile file(token);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first two lines, kind and folder, are carried over. The entries are replaced and
    // not merged, so each call must pass the full list.
    const QStringList lines = QString::fromUtf8(file.read(16384)).split(QLatin1Char('\n'));
    file.close();
    if (lines.size() < 2)
        return false;
    if (!writeNote(token, noteText(lines.at(0), lines.at(1), entries))) {
        Log::warning(QStringLiteral("Export"), QStringLiteral("could not update the build journal note ")
                                                   + QFileInfo(token).fileName());
        return false;
    }
    return true;
}

void close(const QString& token)
{
    if (token.isEmpty())
        return;
    QFile::remove(token);
    // Syncs the folder so that the removal itself reaches the disk; otherwise the note could be
    // back after a crash.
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
        const QByteArray text = file.read(1 << 20);
        // For a note starting "setAside", newline, "/a/b", newline, `first` is 8 and `second` is
        // 13, so the folder is the 4 characters from 9 on. Without any newline the folder stays
        // empty, and the note counts as unreadable whatever its kind gave.
        const qsizetype first = text.indexOf('\n');
        const qsizetype second = first < 0 ? -1 : text.indexOf('\n', first + 1);
        Note note;
        note.token = dir.filePath(name);
        note.owner = name.section(QLatin1Char('_'), 0, 0);
        const std::optional<Kind> kind = kindFrom(QString::fromUtf8(text.left(first)));
        note.folder = first < 0 ? QString()
                                : QString::fromUtf8(second < 0 ? text.mid(first + 1)
                                                               : text.mid(first + 1, second - first - 1));
        // A note that ends after its folder line is still usable: it has no entries, and
        // recordsIdentities stays false.
        if (second >= 0) {
            QJsonParseError error;
            const QJsonDocument record = QJsonDocument::fromJson(text.mid(second + 1), &error);
            // True for any well-formed record, also for the empty list that open() writes. It
            // tells that the note has this format, not that identities are in it.
            note.recordsIdentities = error.error == QJsonParseError::NoError && record.isObject();
            for (const QJsonValue& value : record.object().value(QStringLiteral("files")).toArray()) {
                const QJsonObject file = value.toObject();
                Entry entry;
                entry.name = file.value(QStringLiteral("name")).toString();
                entry.setAside = identityFromText(file.value(QStringLiteral("setAside")).toString());
                entry.placed = identityFromText(file.value(QStringLiteral("placed")).toString());
                // Entry names stand for files directly inside a folder; a slash, "." or ".." would
                // lead somewhere else once joined to a path.
                if (!entry.name.isEmpty() && !entry.name.contains(QLatin1Char('/')) && entry.name != QLatin1String(".")
                    && entry.name != QLatin1String(".."))
                    note.entries.append(entry);
            }
        }
        if (!kind || note.folder.isEmpty() || note.owner.isEmpty()) {
            // The note is returned all the same, because its token is needed to remove it.
            note.folder.clear(); // unreadable: dropped by the sweep
        } else {
            note.kind = *kind;
        }
        found.append(note);
    }
    return found;
}

QString resolvedPath(const QString& path)
{
    // Only the parent is resolved and the last part is kept as given, since the folder may not
    // exist yet and canonicalFilePath() is empty for what does not exist. With /link leading to
    // /data, /link/x becomes /data/x.
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    // Without an existing parent there is nothing to resolve; the cleaned absolute path has to do.
    if (parent.isEmpty())
        return info.filePath();
    return parent == QLatin1String("/") ? parent + info.fileName() : parent + QLatin1Char('/') + info.fileName();
}

QString newFolderName(const QString& prefix)
{
    // Gives prefix, process id, start time and UUID joined by hyphens, the form that
    // ownerOfFolderName takes apart.
    return prefix + OwnerMark::current() + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString ownerOfFolderName(const QString& name)
{
    // The owner mark (process id, start time), then the folder's id: a UUID
    // of five groups (a set folder's id may be any text).
    const auto ownerOf = [](const QString& rest, bool anyId) {
        // Two pieces of owner mark and five of UUID make 7. With any id allowed, at least 3 are
        // needed: "12-100-abc" gives the owner "12-100". Pieces that are not numbers give no
        // owner.
        const QStringList pieces = rest.split(QLatin1Char('-'));
        if (anyId ? pieces.size() < 3 : pieces.size() != 7)
            return QString();
        bool pidOk = false;
        bool startOk = false;
        pieces.at(0).toLongLong(&pidOk);
        pieces.at(1).toULongLong(&startOk);
        return pidOk && startOk ? pieces.at(0) + QLatin1Char('-') + pieces.at(1) : QString();
    };
    for (const QString* prefix : {&filePrefix, &rebuildPrefix, &setAsidePrefix})
        if (name.startsWith(*prefix))
            return ownerOf(name.mid(prefix->size()), prefix == &filePrefix);
    return {};
}

void makeHiddenFolder(const QString& hiddenFolder, const QStringList& subfolders, const QString& token)
{
    FileOperations& files = FileOperations::standard();
    try {
        files.createDirectory(hiddenFolder, false, 0700);
        for (const QString& sub : subfolders)
            files.createDirectory(hiddenFolder + QLatin1Char('/') + sub, false, 0700);
    } catch (...) {
        // The folder goes before its note. If the process dies in between, the note names a folder
        // that is gone, and recoverEnded just drops it; the other way round, a folder would stay
        // without a note. After success, the note and any live mark stay for the caller to end.
        files.removeItemQuietly(hiddenFolder);
        close(token);
        markEnded(hiddenFolder);
        throw;
    }
}

bool isHiddenFolderName(const QString& name)
{
    // The first two prefixes suffice alone, so folders without an owner mark are found too; any
    // other name must carry a readable mark.
    return name.startsWith(setAsidePrefix) || name.startsWith(rebuildPrefix) || !ownerOfFolderName(name).isEmpty();
}

QString identityText(const std::optional<FileContentIdentity>& id)
{
    if (!id)
        return {};
    // Change time and edge digest are not written, so an identity read back from a note is weaker
    // than one taken in memory.
    return QStringLiteral("%1:%2:%3:%4").arg(id->device).arg(id->inode).arg(id->size).arg(id->modifiedNs);
}

std::optional<FileContentIdentity> identityFromText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    // An absent value arrives as empty text, which splits into one piece, and so comes out as no
    // identity.
    if (parts.size() != 4)
        return std::nullopt;
    bool ok[4] = {};
    FileContentIdentity id;
    id.device = parts[0].toULongLong(&ok[0]);
    id.inode = parts[1].toULongLong(&ok[1]);
    id.size = parts[2].toLongLong(&ok[2]);
    id.modifiedNs = parts[3].toLongLong(&ok[3]);
    return ok[0] && ok[1] && ok[2] && ok[3] ? std::optional(id) : std::nullopt;
}

std::optional<FileContentIdentity> identityAt(const QString& path) { return FileContentIdentity::ofEntry(path); }

// Tells whether the entry at `path` is still the one recorded. Without a recorded identity nothing
// matches, so a caller cannot mistake an unknown file for its own.
bool matches(const QString& path, const std::optional<FileContentIdentity>& identity, Check check)
{
    if (!identity)
        return false;
    const std::optional<FileContentIdentity> now = identityAt(path);
    if (!now || now->device != identity->device || now->inode != identity->inode)
        return false;
    // A folder's size and time change with its entries; its device and inode are it.
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        return true;
    if (now->size != identity->size || now->modifiedNs != identity->modifiedNs)
        return false;
    // Only the version check looks at the change time, which many file systems also update on a
    // mere rename. Zero means that none was recorded, and the test is skipped.
    if (check == Check::version && identity->changedNs != 0 && now->changedNs != identity->changedNs)
        return false;
    // The digest comes last, after the cheaper comparisons have passed, and only when one was
    // recorded.
    return check == Check::identity || identity->edgeDigest == 0
        || FileContentIdentity::edgeDigestOf(path) == identity->edgeDigest;
}

bool sameFile(const QString& a, const QString& b)
{
    const std::optional<FileContentIdentity> idA = identityAt(a);
    const std::optional<FileContentIdentity> idB = identityAt(b);
    // Two hard links to one file count as the same file; folders do not. Testing `a` is enough, as
    // both share device and inode by then.
    return idA && idB && idA->device == idB->device && idA->inode == idB->inode && !QFileInfo(a).isDir();
}

void markLive(const QString& hiddenFolder)
{
    auto& s = buildjournal_detail::state();
    std::lock_guard guard(s.lock);
    // Stored in resolved form, so that a path spelled through a link in its parent finds the same
    // entry. This works before the folder is made, too.
    s.live.insert(resolvedPath(hiddenFolder));
}

void markEnded(const QString& hiddenFolder)
{
    auto& s = buildjournal_detail::state();
    std::lock_guard guard(s.lock);
    s.live.remove(resolvedPath(hiddenFolder));
}

bool isLive(const QString& hiddenFolder)
{
    auto& s = buildjournal_detail::state();
    std::lock_guard guard(s.lock);
    return s.live.contains(resolvedPath(hiddenFolder));
}

// Moves a held item back to `target` or, if that name is taken, to a numbered name beside it, and
// returns where it went. No value means that no move succeeded.
std::optional<QString> putBack(const QString& held, const QString& target, const QString& tag)
{
    using namespace buildjournal_detail;
    FileOperations& files = FileOperations::standard();
    const QString name = QFileInfo(target).fileName();
    // A name taken in the moment between the look and the move is looked at again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<QString> free = ExportDestination::firstFreeURL(target, 999, {});
        if (!free) {
            log(tag, QStringLiteral("'") + name + QStringLiteral("' stays in '") + QFileInfo(held).path()
                    + QStringLiteral("': its name and every numbered name beside it are taken"));
            return std::nullopt;
        }
        try {
            files.moveItem(held, *free);
        } catch (const FileOperationError& error) {
            // EEXIST means that the name was taken after the look, so the next round looks for
            // another. Any other error ends the attempt at once.
            if (error.code() == EEXIST)
                continue;
            log(tag, QStringLiteral("could not put '") + name + QStringLiteral("' back from '")
                    + QFileInfo(QFileInfo(held).path()).fileName() + QStringLiteral("': ") + error.description());
            return std::nullopt;
        }
        syncFolder(QFileInfo(target).path());
        if (*free == target) {
            log(tag, QStringLiteral("returned '") + name + QStringLiteral("' left behind by an interrupted build"));
        } else {
            log(tag, QStringLiteral("'") + name + QStringLiteral("' of an interrupted build came back as '")
                    + QFileInfo(*free).fileName()
                    + QStringLiteral("': its name holds another file, which stays as it is"));
            // Told only when the name changed; a return to its own name is just logged.
            tell(Notice{name, *free});
        }
        return free;
    }
    log(tag, QStringLiteral("could not find a free name for '") + name + QStringLiteral("'"));
    return std::nullopt;
}

bool trash(const QString& path, const QString& tag)
{
    FileOperations& files = FileOperations::standard();
    // Nothing there counts as done, so calling this again after a success does no harm.
    if (!files.exists(path))
        return true;
    // The Trash records it where it stood before a build set it aside (the
    // folder that holds the hidden build folder), so that Restore puts it
    // back there and not into a folder that is gone by then.
    const QString name = QFileInfo(path).fileName();
    QString original = path;
    // Walks up from the parent until a folder is its own parent, which is the root. For
    // /books/H/sub/a, with H a hidden folder, the recorded place is /books/a: the levels inside H
    // are dropped. Outside any hidden folder the path itself is recorded.
    for (QString folder = QFileInfo(path).path(); QFileInfo(folder).path() != folder; folder = QFileInfo(folder).path())
        if (isHiddenFolderName(QFileInfo(folder).fileName())) {
            original = QFileInfo(folder).path() + QLatin1Char('/') + name;
            break;
        }
    try {
        files.trashItem(path, original);
        return true;
    } catch (...) {
        buildjournal_detail::log(tag, QStringLiteral("'") + name + QStringLiteral("' could not go to the Trash (")
                                          + localizedDescription(std::current_exception())
                                          + QStringLiteral("); it stays in '")
                                          + QFileInfo(QFileInfo(path).path()).fileName() + QStringLiteral("'"));
        return false;
    }
}

void tellKeptAside(const Notice& notice) { buildjournal_detail::tell(notice); }

void setNoticeHandler(std::function<void(const Notice&)> handler)
{
    buildjournal_detail::state().notices.setHandler(std::move(handler));
}

int recoverEnded()
{
    using namespace buildjournal_detail;
    std::lock_guard guard(settleLock());
    int settled = 0;
    for (const Note& note : notes()) {
        // The process that wrote the note still runs and may be using the folder.
        if (OwnerMark::isAlive(note.owner))
            continue;
        // Only the note is removed here; whatever it names is not touched.
        if (note.folder.isEmpty() || !namesAHiddenBuildFolder(note.kind, note.folder)) {
            close(note.token);
            continue;
        }
        // A note settles only the folders of the process that wrote it (the
        // folders of earlier versions carry no mark, and their notes no identities).
        const QString owner = ownerOfFolderName(QFileInfo(note.folder).fileName());
        // A folder without a mark goes only with a note without a record. Otherwise the marks must
        // be equal: a note of 12-100 does not settle a folder of 12-200, where the process id was
        // used again by a later process.
        if (owner.isEmpty() ? note.recordsIdentities : owner != note.owner) {
            log(QStringLiteral("Export"), QStringLiteral("a build journal note names '")
                                              + QFileInfo(note.folder).fileName()
                                              + QStringLiteral("', which its process did not make; the note goes"));
            close(note.token);
            continue;
        }
        const QFileInfo info(note.folder);
        // The folder is gone, so there is nothing left to settle. A link with no target still
        // counts as present and is left to the next test.
        if (!info.exists() && !info.isSymLink()) {
            close(note.token);
            continue;
        }
        // Reached through a link, or not a folder: not a folder a build made,
        // left alone, and so is its note.
        if (!isPlainFolder(note.folder) || isLive(note.folder))
            continue;
        bool done = false;
        try {
            // An exception counts as not done, so one bad folder does not keep the others from
            // being settled.
            done = settleFolder(note.folder, &note);
        } catch (...) {
            done = false;
        }
        // The note goes only when the folder is fully settled; otherwise it stays, and a later
        // recovery can try again.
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

int recoverIn(const QString& folderPath)
{
    using namespace buildjournal_detail;
    std::lock_guard guard(settleLock());
    // Resolved first, because isPlainFolder refuses a path that leads through a link, and the
    // notes are looked up by resolved path.
    const QString folder = QFileInfo(folderPath).canonicalFilePath();
    if (folder.isEmpty())
        return 0;
    QStringList names;
    try {
        names = FileOperations::standard().contentsOfDirectory(folder);
    } catch (...) {
        // A folder that cannot be listed counts as one with nothing to settle.
        return 0;
    }
    QHash<QString, Note> byFolder;
    bool listed = false;
    int settled = 0;
    for (const QString& name : names) {
        if (!isHiddenFolderName(name))
            continue;
        const QString path = folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
        if (isLive(path) || !isPlainFolder(path))
            continue;
        const QString owner = ownerOfFolderName(name);
        if (name.startsWith(filePrefix) && owner.isEmpty())
            continue;
        // A folder marked with this process's own owner goes on: the live test above has already
        // shown that its build is over.
        if (!owner.isEmpty() && owner != OwnerMark::current() && OwnerMark::isAlive(owner))
            continue; // a build of another running instance
        // The notes are read once, at the first folder that needs them, so a scan that finds no
        // hidden folder reads none. Should two notes name one folder, the later by name is used.
        if (!std::exchange(listed, true))
            for (const Note& note : notes())
                if (!note.folder.isEmpty())
                    byFolder.insert(note.folder, note);
        // The note must fit the folder by the same owner rule as in recoverEnded. One that does
        // not fit is ignored and left in place, and the folder is settled as if it had none.
        std::optional<Note> note;
        if (const auto it = byFolder.constFind(path); it != byFolder.constEnd()
            && (owner.isEmpty() ? !it->recordsIdentities : it->owner == owner))
            note = *it;
        bool done = false;
        try {
            done = settleFolder(path, note ? &*note : nullptr);
        } catch (...) {
            done = false;
        }
        if (done) {
            ++settled;
            if (note)
                close(note->token);
        }
    }
    return settled;
}

} // namespace BuildJournal
