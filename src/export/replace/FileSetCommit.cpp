#include "export/replace/FileSetCommit.h"

#include "export/replace/AppFolders.h"
#include "export/replace/BuildJournal.h"
#include "export/replace/FileOperations.h"
#include "export/replace/OutputPart.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Log.h"
#include "platform/WorkArea.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fileset_detail {

const QString& prefix = BuildJournal::filePrefix;
const QString commitName = QStringLiteral("commit");
// Inside a set folder: the build made the folder around it for this set.
const QString madeName = QStringLiteral("made");

std::mutex& observerLock()
{
    static std::mutex m;
    return m;
}

std::function<void(int, const QString&)>& observer()
{
    static std::function<void(int, const QString&)> o;
    return o;
}

std::function<void(const QString&)>& madeObserver()
{
    static std::function<void(const QString&)> o;
    return o;
}

void notifyMade(const QString& folder)
{
    std::function<void(const QString&)> o;
    {
        std::lock_guard guard(observerLock());
        o = madeObserver();
    }
    if (o)
        o(folder);
}

void notify(int done, const QString& name)
{
    std::function<void(int, const QString&)> o;
    {
        std::lock_guard guard(observerLock());
        o = observer();
    }
    if (o)
        o(done, name);
}


void log(const QString& line)
{
    ExportDiagnosticLogger::shared().log(QStringLiteral("[FileSet] ") + line);
    Log::line(QStringLiteral("FileSet"), line);
}

// A name the "commit" list may name: one plain entry of the folder.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// One name of a decided set: its new file, and the earlier file under the
// name when the set was decided (none when the name was free).
struct Listed {
    QString name;
    std::optional<FileContentIdentity> placed;
    std::optional<FileContentIdentity> earlier;
};

struct CommitList {
    QList<Listed> names;
    // Written by an earlier version: names only, no identities.
    bool legacy = false;
};

CommitList readCommitList(const QString& setFolder)
{
    CommitList list;
    QFile file(QDir(setFolder).filePath(commitName));
    if (!file.open(QIODevice::ReadOnly))
        return list;
    const QByteArray text = file.readAll();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        for (const QJsonValue& value : document.object().value(QStringLiteral("files")).toArray()) {
            const QJsonObject entry = value.toObject();
            const QString name = entry.value(QStringLiteral("name")).toString();
            if (isPlainName(name))
                list.names.append(Listed{name, BuildJournal::identityFromText(entry.value(QStringLiteral("placed")).toString()),
                                         BuildJournal::identityFromText(entry.value(QStringLiteral("earlier")).toString())});
        }
        return list;
    }
    list.legacy = true;
    for (const QString& name : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (isPlainName(name))
            list.names.append(Listed{name, std::nullopt, std::nullopt});
    return list;
}

// Moves each listed name's staged file in, the earlier file of that name
// into "old" first; a name already swapped is passed over. A name gives up
// only the earlier file the list recorded (or nothing), and no step ever
// replaces a file. Any other file under the name stays: a live commit puts
// the new file under the first free numbered name beside it (each such name
// goes into `beside`, for the commit to tell once the set is in), settling
// puts it back there as an interrupted build's. Throws on the first step
// that fails.
void swapIn(const QString& folder, const QString& setFolder, const CommitList& list, bool live,
            QList<BuildJournal::Notice>* beside = nullptr)
{
    FileOperations& files = FileOperations::standard();
    int done = 0;
    for (qsizetype i = 0; i < list.names.size(); ++i) {
        const Listed& entry = list.names.at(i);
        const QString staged = setFolder + QStringLiteral("/new/") + entry.name;
        const QString target = folder + QLatin1Char('/') + entry.name;
        const QString old = setFolder + QStringLiteral("/old/") + entry.name;
        if (!files.exists(staged))
            continue; // swapped before
        if (live) {
            if (files.exists(old))
                throw FileOperationError::fromErrno(QStringLiteral("Cannot set aside"), target, EEXIST);
            // The name gives up only the earlier file recorded; also a file
            // that comes under it at this very moment stays.
            const std::optional<FileContentIdentity> earlier
                = list.legacy ? std::nullopt : entry.earlier;
            const OutputPart::Placement placement = OutputPart::place(staged, target, earlier, files);
            if (placement.replaced) {
                // The earlier file now lies under the staged name.
                try {
                    files.moveItem(staged, old);
                } catch (...) {
                    OutputPart::place(staged, target, BuildJournal::identityAt(target), files);
                    throw;
                }
            } else if (placement.path != target && beside) {
                // A name that held a file when the build began was changed; a free one was taken.
                beside->append({entry.name, placement.path,
                                entry.earlier ? BuildJournal::Notice::Cause::changedOutside
                                              : BuildJournal::Notice::Cause::nameTaken});
            }
        } else if (!list.legacy && entry.earlier && BuildJournal::matches(staged, entry.earlier)
                   && BuildJournal::matches(target, entry.placed)) {
            // Killed as the name was taken: the two files had traded places,
            // the new one is in and the earlier one waits under the staged name.
            if (!files.exists(old))
                files.moveItem(staged, old);
        } else {
            if (files.exists(target)) {
                const bool earlier = !list.legacy && BuildJournal::matches(target, entry.earlier);
                if (earlier && !files.exists(old)) {
                    files.moveItem(target, old);
                } else {
                    if (!BuildJournal::putBack(staged, target, QStringLiteral("FileSet")))
                        throw FileOperationError::fromErrno(QStringLiteral("Cannot put back"), staged, EEXIST);
                    continue;
                }
            }
            files.moveItem(staged, target);
        }
        ++done;
        if (live)
            notify(done, i + 1 < list.names.size() ? list.names.at(i + 1).name : QString());
    }
    syncFolder(folder);
}

} // namespace fileset_detail

FileSetCommit::FileSetCommit(const QString& folder, bool madeForIt)
    // The folder with every link on its way resolved, as the journal names it.
    : m_folder(QFileInfo(folder).canonicalFilePath().isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath())
                                                               : QFileInfo(folder).canonicalFilePath())
{
    m_setFolder = m_folder + QLatin1Char('/') + BuildJournal::newFolderName(fileset_detail::prefix);
    BuildJournal::markLive(m_setFolder);
    m_note = BuildJournal::open(BuildJournal::Kind::fileSet, m_setFolder);
    QStringList subfolders{QStringLiteral("new"), QStringLiteral("old")};
    if (madeForIt)
        subfolders.append(fileset_detail::madeName);
    BuildJournal::makeHiddenFolder(m_setFolder, subfolders, m_note);
    fileset_detail::notifyMade(m_folder);
}

FileSetCommit::~FileSetCommit()
{
    if (!m_done)
        abandon();
}

QString FileSetCommit::stagingFolder() const { return m_setFolder + QStringLiteral("/new"); }

QString FileSetCommit::stagedPath(const QString& finalPath) const
{
    return stagingFolder() + QLatin1Char('/') + QFileInfo(finalPath).fileName();
}

void FileSetCommit::abandon()
{
    m_done = true;
    FileOperations::standard().removeItemQuietly(m_setFolder);
    if (!QFileInfo::exists(m_setFolder))
        BuildJournal::close(m_note);
    BuildJournal::markEnded(m_setFolder);
}

void FileSetCommit::holdNames(const QStringList& names)
{
    for (const QString& name : names)
        if (fileset_detail::isPlainName(name) && !m_held.contains(name))
            m_held.insert(name, BuildJournal::identityAt(m_folder + QLatin1Char('/') + name));
}

void FileSetCommit::holdAsAtStart(const Held& held)
{
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        if (fileset_detail::isPlainName(it.key()) && !m_held.contains(it.key()))
            m_held.insert(it.key(), it.value());
}

void FileSetCommit::writeCommitList(const QString& setFolder, const QStringList& names, const Held& held)
{
    using namespace fileset_detail;
    const QString folder = QFileInfo(setFolder).path();
    QJsonArray files;
    for (const QString& name : names) {
        QJsonObject entry{{QStringLiteral("name"), name},
                          {QStringLiteral("placed"), BuildJournal::identityText(BuildJournal::identityAt(setFolder + QStringLiteral("/new/") + name))}};
        const auto earlier = held.contains(name) ? held.value(name)
                                                 : BuildJournal::identityAt(folder + QLatin1Char('/') + name);
        if (earlier)
            entry.insert(QStringLiteral("earlier"), BuildJournal::identityText(earlier));
        files.append(entry);
    }
    QSaveFile list(QDir(setFolder).filePath(commitName));
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson(QJsonDocument::Compact);
    if (!list.open(QIODevice::WriteOnly) || list.write(text) != text.size() || !list.commit())
        throw FileOperationError(QStringLiteral("Could not write the list of the new files in ") + setFolder
                                 + QStringLiteral(": ") + list.errorString());
    syncFolder(setFolder);
}

QList<BuildJournal::Notice> FileSetCommit::commit(const QStringList& wanted)
{
    using namespace fileset_detail;
    FileOperations& files = FileOperations::standard();
    QStringList names;
    for (const QString& name : wanted)
        if (isPlainName(name) && !names.contains(name) && files.exists(stagingFolder() + QLatin1Char('/') + name))
            names.append(name);
    for (const QString& name : names) {
        const QString target = m_folder + QLatin1Char('/') + name;
        if (files.isDirectory(target))
            throw FileOperationError::fromErrno(QStringLiteral("Could not replace the folder"), target, EISDIR);
    }
    syncFolder(stagingFolder());

    // The moment the new set is decided: from here on, a kill finishes it.
    writeCommitList(m_setFolder, names, m_held);
    notify(0, names.value(0));

    QList<BuildJournal::Notice> beside;
    try {
        swapIn(m_folder, m_setFolder, readCommitList(m_setFolder), true, &beside);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Undone name by name: the new file back into the staging folder, the
        // earlier one back under its name. A name that holds another file
        // keeps it: its new file comes back from beside it.
        bool undone = true;
        for (auto it = names.crbegin(); it != names.crend(); ++it) {
            const QString staged = stagingFolder() + QLatin1Char('/') + *it;
            const QString target = m_folder + QLatin1Char('/') + *it;
            const QString old = m_setFolder + QStringLiteral("/old/") + *it;
            const auto placed = std::find_if(beside.cbegin(), beside.cend(),
                                             [&](const BuildJournal::Notice& n) { return n.name == *it; });
            try {
                if (placed != beside.cend()) {
                    if (!files.exists(staged))
                        files.moveItem(placed->keptAs, staged);
                    continue;
                }
                if (!files.exists(staged) && files.exists(target))
                    files.moveItem(target, staged);
                if (files.exists(old) && !files.exists(target))
                    files.moveItem(old, target);
            } catch (...) {
                undone = false;
            }
        }
        if (undone) {
            QFile::remove(QDir(m_setFolder).filePath(commitName));
            syncFolder(m_setFolder);
            syncFolder(m_folder);
            abandon();
        } else {
            // The hidden folder and its note stay: the next start finishes the swap.
            m_done = true;
            BuildJournal::markEnded(m_setFolder);
            log(QStringLiteral("CRITICAL: could not undo a half-done swap in '") + QFileInfo(m_folder).fileName()
                + QStringLiteral("'; '") + QFileInfo(m_setFolder).fileName()
                + QStringLiteral("' keeps the files, and the next start finishes the swap"));
        }
        std::rethrow_exception(error);
    }
    m_done = true;
    files.removeItemQuietly(m_setFolder);
    BuildJournal::close(m_note);
    BuildJournal::markEnded(m_setFolder);
    // The set as it now stands in the folder: what a later replace of it
    // may give up, and nothing else.
    QHash<QString, FileContentIdentity> written;
    for (const QString& name : names) {
        const auto placed = std::find_if(beside.cbegin(), beside.cend(),
                                         [&](const BuildJournal::Notice& n) { return n.name == name; });
        const QString path = placed != beside.cend() ? placed->keptAs : m_folder + QLatin1Char('/') + name;
        if (const auto identity = BuildJournal::identityAt(path))
            written.insert(QFileInfo(path).fileName(), *identity);
    }
    recordWrittenSet(m_folder, written);
    for (const BuildJournal::Notice& notice : beside) {
        log(QStringLiteral("'") + notice.name + QStringLiteral("' holds another file than when the build began; it "
                                                               "stays as it is and the new file is '")
            + QFileInfo(notice.keptAs).fileName() + QStringLiteral("'"));
        BuildJournal::tellKeptAside(notice);
    }
    return beside;
}

namespace fileset_detail {

QString canonicalFolder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

// One record for each folder, named by a hash of its path.
QString recordPath(const QString& folder)
{
    const QByteArray key = QCryptographicHash::hash(canonicalFolder(folder).toUtf8(), QCryptographicHash::Sha1).toHex();
    return AppFolders::releaseFolder() + QStringLiteral("/ChapterSets/") + QString::fromLatin1(key)
        + QStringLiteral(".json");
}

} // namespace fileset_detail

QHash<QString, FileContentIdentity> FileSetCommit::writtenSet(const QString& folder)
{
    QHash<QString, FileContentIdentity> set;
    QFile file(fileset_detail::recordPath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return set;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    if (root.value(QStringLiteral("folder")).toString() != fileset_detail::canonicalFolder(folder))
        return set;
    for (const QJsonValue& value : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        const auto identity = BuildJournal::identityFromText(entry.value(QStringLiteral("identity")).toString());
        if (fileset_detail::isPlainName(name) && identity)
            set.insert(name, *identity);
    }
    return set;
}

void FileSetCommit::recordWrittenSet(const QString& folder, const QHash<QString, FileContentIdentity>& files)
{
    QJsonArray list;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        list.append(QJsonObject{{QStringLiteral("name"), it.key()},
                                {QStringLiteral("identity"), BuildJournal::identityText(it.value())}});
    const QString path = fileset_detail::recordPath(folder);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile record(path);
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("folder"), fileset_detail::canonicalFolder(folder)},
                                                      {QStringLiteral("files"), list}})
                                .toJson(QJsonDocument::Compact);
    if (!record.open(QIODevice::WriteOnly) || record.write(text) != text.size() || !record.commit())
        Log::line(QStringLiteral("Export"), QStringLiteral("Could not record the chapter files written in '")
                                                + QFileInfo(folder).fileName() + QStringLiteral("': ")
                                                + record.errorString());
}

bool FileSetCommit::isNewFolderOfABuild(const QString& folder)
{
    const FolderHold hold(folder, false);
    const QStringList entries
        = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    bool made = false;
    for (const QString& name : entries) {
        if (!isSetFolderName(name))
            return false;
        made = made || QFileInfo(QDir(folder).filePath(name + QLatin1Char('/') + fileset_detail::madeName)).isDir();
    }
    return made;
}

FileSetCommit::FolderHold::FolderHold(const QString& folder, bool exclusive)
    : m_descriptor(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (m_descriptor < 0)
        return;
    for (int tries = 0; tries < 300; ++tries) {
        if (::flock(m_descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        ::usleep(10000);
    }
    fileset_detail::log(QStringLiteral("'") + QFileInfo(folder).fileName()
                        + QStringLiteral("' stayed held by another build; going on unheld"));
}

FileSetCommit::FolderHold::~FolderHold()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool FileSetCommit::isSetFolderName(const QString& name) { return !ownerOf(name).isEmpty(); }

QString FileSetCommit::ownerOf(const QString& name)
{
    return name.startsWith(fileset_detail::prefix) ? BuildJournal::ownerOfFolderName(name) : QString();
}

bool FileSetCommit::settle(const QString& setFolder)
{
    using namespace fileset_detail;
    FileOperations& files = FileOperations::standard();
    const QFileInfo info(setFolder);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isSymLink() || !info.isDir() || !isSetFolderName(info.fileName()) || BuildJournal::isLive(setFolder))
        return false;
    const QString folder = info.absolutePath();
    if (files.exists(QDir(setFolder).filePath(commitName))) {
        try {
            swapIn(folder, setFolder, readCommitList(setFolder), false);
        } catch (...) {
            log(QStringLiteral("could not finish the swap of an interrupted build in '") + QFileInfo(folder).fileName()
                + QStringLiteral("': ") + localizedDescription(std::current_exception()));
            return false;
        }
        log(QStringLiteral("finished the swap of an interrupted build in '") + QFileInfo(folder).fileName()
            + QStringLiteral("'"));
    } else {
        // Never decided: the folder still holds the earlier set as it was,
        // and what is staged is the build's own unfinished work.
        log(QStringLiteral("removed the unfinished new files of an interrupted build in '")
            + QFileInfo(folder).fileName() + QStringLiteral("'"));
    }
    // The earlier files the swap displaced go to the Trash, never away for good.
    QStringList displaced;
    try {
        displaced = files.contentsOfDirectory(setFolder + QStringLiteral("/old"));
    } catch (...) {
    }
    bool kept = false;
    for (const QString& name : displaced)
        kept = !BuildJournal::trash(setFolder + QStringLiteral("/old/") + name, QStringLiteral("FileSet")) || kept;
    if (kept)
        return false;
    files.removeItemQuietly(setFolder);
    return !QFileInfo::exists(setFolder);
}

int FileSetCommit::settleEnded(const QString& folder) { return BuildJournal::recoverIn(folder); }

void FileSetCommit::setRenameObserver(std::function<void(int, const QString&)> o)
{
    std::lock_guard guard(fileset_detail::observerLock());
    fileset_detail::observer() = std::move(o);
}

void FileSetCommit::setMadeObserver(std::function<void(const QString&)> o)
{
    std::lock_guard guard(fileset_detail::observerLock());
    fileset_detail::madeObserver() = std::move(o);
}
