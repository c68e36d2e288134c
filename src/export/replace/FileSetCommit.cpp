#include "export/replace/FileSetCommit.h"

#include "export/replace/BuildJournal.h"
#include "export/replace/FileOperations.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Log.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace fileset_detail {

const QString prefix = QStringLiteral(".tolvane-set-");
const QString commitName = QStringLiteral("commit");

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

// A name the "commit" file may list: one plain entry of the folder.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QStringList committedNames(const QString& setFolder)
{
    QFile file(QDir(setFolder).filePath(commitName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QString& name : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (isPlainName(name))
            names.append(name);
    return names;
}

// Moves each listed name's staged file in, the earlier file of that name
// into "old" first; a name already swapped is passed over. Throws on the
// first step that fails.
void swapIn(const QString& folder, const QString& setFolder, const QStringList& names, bool observe)
{
    FileOperations& files = FileOperations::standard();
    int done = 0;
    for (const QString& name : names) {
        const QString staged = setFolder + QStringLiteral("/new/") + name;
        const QString target = folder + QLatin1Char('/') + name;
        const QString old = setFolder + QStringLiteral("/old/") + name;
        if (!files.exists(staged))
            continue; // swapped before
        if (files.exists(target)) {
            if (files.exists(old))
                throw FileOperationError::fromErrno(QStringLiteral("Cannot set aside"), target, EEXIST);
            files.moveItem(target, old);
        }
        files.moveItem(staged, target);
        ++done;
        if (observe)
            notify(done, names.value(names.indexOf(name) + 1));
    }
    syncFolder(folder);
}

} // namespace fileset_detail

FileSetCommit::FileSetCommit(const QString& folder)
    : m_folder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
    m_setFolder = m_folder + QLatin1Char('/') + fileset_detail::prefix + OwnerMark::current() + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_note = BuildJournal::open(BuildJournal::Kind::fileSet, m_setFolder);
    try {
        FileOperations& files = FileOperations::standard();
        files.createDirectory(m_setFolder, false, 0700);
        files.createDirectory(m_setFolder + QStringLiteral("/new"), false, 0700);
        files.createDirectory(m_setFolder + QStringLiteral("/old"), false, 0700);
    } catch (...) {
        FileOperations::standard().removeItemQuietly(m_setFolder);
        BuildJournal::close(m_note);
        m_done = true;
        throw;
    }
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
}

void FileSetCommit::commit(const QStringList& wanted)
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
    QSaveFile list(QDir(m_setFolder).filePath(commitName));
    const QByteArray text = names.join(QLatin1Char('\n')).toUtf8();
    if (!list.open(QIODevice::WriteOnly) || list.write(text) != text.size() || !list.commit())
        throw FileOperationError(QStringLiteral("Could not write the list of the new files in ") + m_setFolder
                                 + QStringLiteral(": ") + list.errorString());
    syncFolder(m_setFolder);
    notify(0, names.value(0));

    try {
        swapIn(m_folder, m_setFolder, names, true);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Undone name by name: the new file back into the staging folder, the
        // earlier one back under its name.
        bool undone = true;
        for (auto it = names.crbegin(); it != names.crend(); ++it) {
            const QString staged = stagingFolder() + QLatin1Char('/') + *it;
            const QString target = m_folder + QLatin1Char('/') + *it;
            const QString old = m_setFolder + QStringLiteral("/old/") + *it;
            try {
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
            log(QStringLiteral("CRITICAL: could not undo a half-done swap in '") + QFileInfo(m_folder).fileName()
                + QStringLiteral("'; '") + QFileInfo(m_setFolder).fileName()
                + QStringLiteral("' keeps the files, and the next start finishes the swap"));
        }
        std::rethrow_exception(error);
    }
    m_done = true;
    files.removeItemQuietly(m_setFolder);
    BuildJournal::close(m_note);
}

bool FileSetCommit::isSetFolderName(const QString& name) { return !ownerOf(name).isEmpty(); }

QString FileSetCommit::ownerOf(const QString& name)
{
    if (!name.startsWith(fileset_detail::prefix))
        return {};
    const QStringList pieces = name.mid(fileset_detail::prefix.size()).split(QLatin1Char('-'));
    if (pieces.size() < 3)
        return {};
    bool pidOk = false;
    bool startOk = false;
    pieces.at(0).toLongLong(&pidOk);
    pieces.at(1).toULongLong(&startOk);
    return pidOk && startOk ? pieces.at(0) + QLatin1Char('-') + pieces.at(1) : QString();
}

bool FileSetCommit::settle(const QString& setFolder)
{
    using namespace fileset_detail;
    FileOperations& files = FileOperations::standard();
    const QFileInfo info(setFolder);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isSymLink() || !info.isDir() || !isSetFolderName(info.fileName()))
        return false;
    const QString folder = info.absolutePath();
    if (!files.exists(QDir(setFolder).filePath(commitName))) {
        // Never decided: the folder still holds the earlier set as it was.
        files.removeItemQuietly(setFolder);
        log(QStringLiteral("removed the unfinished new files of an interrupted build in '")
            + QFileInfo(folder).fileName() + QStringLiteral("'"));
        return !QFileInfo::exists(setFolder);
    }
    try {
        swapIn(folder, setFolder, committedNames(setFolder), false);
    } catch (...) {
        log(QStringLiteral("could not finish the swap of an interrupted build in '") + QFileInfo(folder).fileName()
            + QStringLiteral("': ") + localizedDescription(std::current_exception()));
        return false;
    }
    // Only a whole swap lets the earlier files go: every new file in, every
    // earlier one replaced by a file of its name.
    const QDir staged(setFolder + QStringLiteral("/new"));
    const QDir old(setFolder + QStringLiteral("/old"));
    const auto entries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    bool whole = staged.entryList(entries).isEmpty();
    for (const QString& name : old.entryList(entries))
        whole = whole && files.exists(folder + QLatin1Char('/') + name);
    if (!whole) {
        log(QStringLiteral("an interrupted swap in '") + QFileInfo(folder).fileName()
            + QStringLiteral("' could not be finished; its files stay in '") + info.fileName() + QStringLiteral("'"));
        return false;
    }
    files.removeItemQuietly(setFolder);
    log(QStringLiteral("finished the swap of an interrupted build in '") + QFileInfo(folder).fileName()
        + QStringLiteral("'"));
    return !QFileInfo::exists(setFolder);
}

int FileSetCommit::settleEnded(const QString& folder)
{
    int settled = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({fileset_detail::prefix + QLatin1Char('*')},
                                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString owner = ownerOf(name);
        if (owner.isEmpty() || OwnerMark::isAlive(owner))
            continue;
        if (settle(dir.filePath(name)))
            ++settled;
    }
    return settled;
}

void FileSetCommit::setRenameObserver(std::function<void(int, const QString&)> o)
{
    std::lock_guard guard(fileset_detail::observerLock());
    fileset_detail::observer() = std::move(o);
}
