#include "export/replace/OutputReplacement.h"

#include "export/replace/FileOperations.h"
#include "export/replace/OutputPart.h"
#include "export/tags/ExportDestination.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace replacement_detail {

const QString tag = QStringLiteral("Rebuild");

std::mutex& observerLock()
{
    static std::mutex m;
    return m;
}

std::function<void(OutputReplacement::Moment)>& observer()
{
    static std::function<void(OutputReplacement::Moment)> o;
    return o;
}

void notify(OutputReplacement::Moment moment)
{
    std::function<void(OutputReplacement::Moment)> o;
    {
        std::lock_guard guard(observerLock());
        o = observer();
    }
    if (o)
        o(moment);
}

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool isFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QStringList entriesOf(const QString& folder)
{
    try {
        return FileOperations::standard().contentsOfDirectory(folder);
    } catch (...) {
        return {};
    }
}

// The file systems and calls that cannot make a second link of a file.
bool linksRefused(int code)
{
    return code == EPERM || code == EXDEV || code == EMLINK || code == EOPNOTSUPP || code == ENOSYS;
}

// Trades the two names in one step; false where the file system cannot.
// Any other failure throws.
bool trade(FileOperations& files, const QString& staged, const QString& finalPath)
{
    try {
        files.exchangeItems(staged, finalPath);
        return true;
    } catch (const FileOperationError& error) {
        const int code = error.code();
        if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP)
            return false;
        throw FileOperationError::fromErrno(QStringLiteral("Could not put the built output in place at"), finalPath,
                                            code);
    }
}

} // namespace replacement_detail

OutputReplacement::OutputReplacement(const QString& finalPath)
    : OutputReplacement(finalPath, FileOperations::standard())
{
}

OutputReplacement::OutputReplacement(const QString& finalPath, FileOperations& files)
    : m_finalPath(BuildJournal::resolvedPath(finalPath))
    , m_files(&files)
{
    const QString parent = QFileInfo(m_finalPath).path();
    m_folder = parent + QLatin1Char('/') + BuildJournal::newFolderName(BuildJournal::rebuildPrefix);
    m_entry.name = QFileInfo(m_finalPath).fileName();
    m_entry.setAside = BuildJournal::identityAt(m_finalPath);
    if (replacement_detail::isFolder(m_finalPath))
        m_setAsideContents = contentsOf(m_finalPath);
    BuildJournal::markLive(m_folder);
    // Without its note a kill could not be told from a finished rebuild:
    // no note, no hidden folder.
    m_note = BuildJournal::open(BuildJournal::Kind::previousBuild, m_folder);
    if (m_note.isEmpty() || !BuildJournal::record(m_note, {m_entry})) {
        BuildJournal::close(m_note);
        BuildJournal::markEnded(m_folder);
        throw FileOperationError(QStringLiteral("Could not write the build journal note for '") + m_entry.name
                                 + QStringLiteral("'"));
    }
    BuildJournal::makeHiddenFolder(m_folder, {QStringLiteral("new")}, m_note);
}

OutputReplacement::~OutputReplacement()
{
    if (!m_done)
        abandon();
}

QString OutputReplacement::stagedPath() const { return m_folder + QStringLiteral("/new/") + m_entry.name; }

OutputReplacement::Contents OutputReplacement::contentsOf(const QString& folder)
{
    Contents contents;
    for (const QString& name : replacement_detail::entriesOf(folder))
        contents.insert(name, BuildJournal::identityAt(folder + QLatin1Char('/') + name));
    return contents;
}

bool OutputReplacement::isEarlierOutput(const QString& path) const
{
    if (!BuildJournal::matches(path, m_entry.setAside))
        return false;
    return !replacement_detail::isFolder(path) || contentsOf(path) == m_setAsideContents;
}

QString OutputReplacement::place()
{
    using namespace replacement_detail;
    FileOperations& files = *m_files;
    const QString staged = stagedPath();
    const QString earlier = m_folder + QStringLiteral("/old/") + m_entry.name;
    if (!files.exists(staged))
        throw FileOperationError::fromErrno(QStringLiteral("Cannot put in place"), staged, ENOENT);
    // The new output is noted before it takes the name.
    m_entry.placed = BuildJournal::identityAt(staged);
    if (!BuildJournal::record(m_note, {m_entry}))
        throw FileOperationError(QStringLiteral("Could not note the new output for '") + m_entry.name
                                 + QStringLiteral("'"));
    files.createDirectory(m_folder + QStringLiteral("/old"), false, 0700);

    const bool present = files.exists(m_finalPath);
    if (present && !isEarlierOutput(m_finalPath))
        return placeBeside(staged);
    notify(Moment::beforeRename);
    // Something other than the earlier output came under the name since the
    // look above and was set aside: it goes back under the name as it was
    // (settling brings it back beside the name should that fail), and the
    // new output goes beside it.
    const auto giveBack = [&](const QString& setAside) {
        try {
            files.moveItem(setAside, m_finalPath);
        } catch (const FileOperationError& error) {
            ExportDiagnosticLogger::shared().log(QStringLiteral("[Rebuild] ") + error.description());
        }
        return placeBeside(staged);
    };
    if (!isFolder(staged) && !(present && isFolder(m_finalPath))) {
        // A file over a file: a second link keeps the earlier file, which
        // stays under the name until the two names trade places in one step.
        bool traded = false;
        if (present) {
            bool linked = false;
            try {
                files.linkItem(m_finalPath, earlier);
                linked = true;
            } catch (const FileOperationError& error) {
                if (!linksRefused(error.code()))
                    throw FileOperationError::fromErrno(QStringLiteral("Cannot keep"), m_finalPath, error.code());
            }
            if (linked && !isEarlierOutput(earlier)) {
                // The name came to hold another file before the link: only
                // the second link goes, the file stays under the name.
                ::unlink(native(earlier).constData());
                return placeBeside(staged);
            }
            if (linked) {
                try {
                    traded = trade(files, staged, m_finalPath);
                } catch (const FileOperationError&) {
                    ::unlink(native(earlier).constData());
                    throw;
                }
                // What came out from under the name must be the earlier
                // output (a second link of it is kept); anything else goes
                // back, and settling brings the earlier output back beside it.
                if (traded && !BuildJournal::sameFile(staged, earlier)) {
                    files.exchangeItems(staged, m_finalPath);
                    return placeBeside(staged);
                }
                ::unlink(native(traded ? staged : earlier).constData());
            }
            if (!traded) {
                // No links here, or no trading of two names: a moment
                // without the name.
                files.moveItem(m_finalPath, earlier);
                if (!isEarlierOutput(earlier))
                    return giveBack(earlier);
            }
        }
        if (!traded) {
            // Nothing is under the name now: it is taken only while it stays
            // free. The earlier output set aside goes back when it can, else
            // settling brings it back beside the name.
            try {
                files.moveItem(staged, m_finalPath);
            } catch (const FileOperationError& error) {
                if (present)
                    try {
                        files.moveItem(earlier, m_finalPath);
                    } catch (const FileOperationError&) {
                    }
                if (error.code() == EEXIST)
                    return placeBeside(staged);
                throw;
            }
        }
    } else if (!present) {
        try {
            files.moveItem(staged, m_finalPath);
        } catch (const FileOperationError& error) {
            if (error.code() == EEXIST)
                return placeBeside(staged);
            throw;
        }
    } else {
        if (trade(files, staged, m_finalPath)) {
            // The earlier output now stands where the new one was made;
            // anything else trades back.
            if (!isEarlierOutput(staged)) {
                files.exchangeItems(staged, m_finalPath);
                return placeBeside(staged);
            }
            try {
                files.moveItem(staged, earlier);
            } catch (const FileOperationError& error) {
                ExportDiagnosticLogger::shared().log(QStringLiteral("[Rebuild] ") + error.description());
            }
        } else {
            // A file system that cannot exchange two names: two renames.
            files.moveItem(m_finalPath, earlier);
            if (!isEarlierOutput(earlier))
                return giveBack(earlier);
            try {
                files.moveItem(staged, m_finalPath);
            } catch (...) {
                files.moveItem(earlier, m_finalPath);
                throw;
            }
        }
    }
    m_done = true;
    notify(Moment::afterRename);
    syncFolder(QFileInfo(m_finalPath).path());

    // The earlier output goes to the Trash; the hidden folder and its note
    // go once nothing is left in it.
    BuildJournal::markEnded(m_folder);
    if (settle(m_folder, {m_entry}, true))
        BuildJournal::close(m_note);
    return m_finalPath;
}

QString OutputReplacement::placeBeside(const QString& staged)
{
    const QString placed = OutputPart::moveToFreeName(staged, m_finalPath, FileOperations::standard());
    m_done = true;
    syncFolder(QFileInfo(m_finalPath).path());
    ExportDiagnosticLogger::shared().log(QStringLiteral("[Rebuild] '") + m_entry.name
                                         + QStringLiteral("' was changed by another program during the build; it "
                                                          "stays as it is and the book is '")
                                         + QFileInfo(placed).fileName() + QStringLiteral("'"));
    BuildJournal::markEnded(m_folder);
    if (settle(m_folder, {m_entry}, true))
        BuildJournal::close(m_note);
    BuildJournal::tellKeptAside({m_entry.name, placed, BuildJournal::Notice::Cause::changedOutside});
    return placed;
}

void OutputReplacement::abandon()
{
    m_done = true;
    FileOperations::standard().removeItemQuietly(m_folder + QStringLiteral("/new"));
    BuildJournal::markEnded(m_folder);
    // Anything set aside by a placing that failed halfway goes back.
    if (settle(m_folder, {m_entry}, true))
        BuildJournal::close(m_note);
}

bool OutputReplacement::settle(const QString& hiddenFolder, const QList<BuildJournal::Entry>& entries, bool recorded)
{
    using namespace replacement_detail;
    FileOperations& files = FileOperations::standard();
    const QString dir = BuildJournal::resolvedPath(hiddenFolder);
    const QString parent = QFileInfo(dir).path();
    if (!files.exists(dir))
        return true;
    if (BuildJournal::isLive(dir) || !isFolder(dir))
        return false;
    const BuildJournal::Entry entry = entries.value(0);

    // What the build made and never placed goes; only the earlier output is held.
    QStringList held;
    const QString made = dir + QStringLiteral("/new");
    for (const QString& name : entriesOf(made)) {
        const QString path = made + QLatin1Char('/') + name;
        // After an exchange of two folders the earlier one stands here until
        // it moves on: whatever is not the recorded new output.
        const bool swappedOut = entry.placed && name == entry.name && !BuildJournal::matches(path, entry.placed);
        if (OutputPart::isPartName(name) || (recorded && !swappedOut))
            files.removeItemQuietly(path);
        else
            held.append(path);
    }
    for (const QString& name : entriesOf(dir + QStringLiteral("/old")))
        held.append(dir + QStringLiteral("/old/") + name);
    for (const QString& name : entriesOf(dir))
        if (name != QLatin1String("new") && name != QLatin1String("old"))
            held.append(dir + QLatin1Char('/') + name);

    int left = 0;
    for (const QString& path : held) {
        const QString target = parent + QLatin1Char('/') + QFileInfo(path).fileName();
        if (BuildJournal::sameFile(path, target)) {
            // A second link of the very file under the name: nothing is lost.
            files.removeItemQuietly(path);
        } else if (recorded && QFileInfo(path).fileName() == entry.name && BuildJournal::matches(target, entry.placed)) {
            // The new output took the name: the earlier one goes to the Trash.
            if (!BuildJournal::trash(path, tag))
                ++left;
        } else if (!BuildJournal::putBack(path, target, tag)) {
            ++left;
        }
    }
    if (left == 0) {
        QDir().rmdir(made);
        QDir().rmdir(dir + QStringLiteral("/old"));
        QDir().rmdir(dir);
    }
    return !files.exists(dir);
}

void OutputReplacement::setMomentObserver(std::function<void(Moment)> o)
{
    std::lock_guard guard(replacement_detail::observerLock());
    replacement_detail::observer() = std::move(o);
}
