#include "export/replace/OutputPart.h"

#include "export/replace/BuildJournal.h"
#include "export/replace/FileOperations.h"
#include "export/replace/ReplacedFilesStash.h"
#include "export/tags/ExportDestination.h"
#include "model/ExportError.h"
#include "mp4/MP4MoovReader.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/FileModes.h"
#include "platform/Localization.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex& observerLock()
{
    static std::mutex m;
    return m;
}

std::function<void(OutputPart::Moment, const QString&)>& observer()
{
    static std::function<void(OutputPart::Moment, const QString&)> o;
    return o;
}

void notify(OutputPart::Moment moment, const QString& finalPath)
{
    std::function<void(OutputPart::Moment, const QString&)> o;
    {
        std::lock_guard guard(observerLock());
        o = observer();
    }
    if (o)
        o(moment, finalPath);
}

void syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        throw FileOperationError::fromErrno(QStringLiteral("Could not open"), path, errno);
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the rename stands all the same.
    if (synced != 0 && !((flags & O_DIRECTORY) && (error == EINVAL || error == ENOTSUP)))
        throw FileOperationError::fromErrno(QStringLiteral("Could not sync"), path, error);
}

bool isMp4Container(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("m4b") || suffix == QLatin1String("m4a") || suffix == QLatin1String("mp4")
        || suffix == QLatin1String("m4v") || suffix == QLatin1String("mov");
}

QString incompleteText(const QString& finalPath, const QString& detail)
{
    QString text = Localization::text("export.error.output.incomplete",
                                      "The built file for \u201C%@\u201D is incomplete, so it was not put in place; "
                                      "any earlier file of that name was left as it was.",
                                      "Error when the file a build wrote fails the last check before it is put in place");
    ExportDiagnosticLogger::shared().log(QStringLiteral("[Output] check failed for '%1': %2")
                                             .arg(QFileInfo(finalPath).fileName(), detail));
    return text.replace(QStringLiteral("%@"), QFileInfo(finalPath).fileName());
}

// The final name's stem as part names carry it: room is left for the mark
// and the id within a name's 255 bytes.
QString partStem(const QFileInfo& info)
{
    QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    while (base.toUtf8().size() > 140)
        base.chop(1);
    return base;
}

} // namespace

OutputPart::OutputPart(const QString& finalPath)
    : m_finalPath(QFileInfo(finalPath).absoluteFilePath())
{
    setUp();
    // Nothing recorded what the name held when the build began: it gives up
    // what it holds now.
    m_heldAtStart = FileContentIdentity::ofEntry(m_finalPath);
}

OutputPart::OutputPart(const QString& finalPath, const std::optional<FileContentIdentity>& heldAtStart)
    : m_finalPath(QFileInfo(finalPath).absoluteFilePath())
    , m_heldAtStart(heldAtStart)
{
    setUp();
}

void OutputPart::setUp()
{
    const QFileInfo info(m_finalPath);
    const QString suffix = info.suffix();
    const QString name = WorkArea::markedName(partStem(info), suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    m_path = QDir(info.absolutePath()).filePath(name);
    m_token = WorkArea::remember(m_path);
    notify(Moment::partMade, m_finalPath);
}

OutputPart::~OutputPart()
{
    if (!m_committed)
        abandon();
}

FileOperations& OutputPart::files() const { return m_files ? *m_files : FileOperations::standard(); }

void OutputPart::sync() const { syncPath(m_path, O_RDONLY); }

void OutputPart::discardContent()
{
    QFile::remove(m_path);
}

void OutputPart::abandon()
{
    QFile::remove(m_path);
    WorkArea::forget(m_token);
    m_token.clear();
}

void OutputPart::syncAndCheck() { syncAndCheck(true); }

void OutputPart::syncAndCheck(bool readBack)
{
    const QFileInfo info(m_path);
    if (!info.isFile())
        throw ExportError::validationFailed(incompleteText(m_finalPath, QStringLiteral("no part file was written")));
    if (info.size() <= 0)
        throw ExportError::validationFailed(incompleteText(m_finalPath, QStringLiteral("the part file is empty")));
    // Whatever made the part (a copy of a private file, a tool), the book
    // gets the mode of any new file of the user's.
    if (::chmod(QFile::encodeName(m_path).constData(), FileModes::newFileMode()) != 0)
        throw FileOperationError::fromErrno(QStringLiteral("Could not set the permissions of"), m_path, errno);
    sync();
    if (readBack && isMp4Container(m_finalPath)) {
        try {
            MP4MoovReader::read(m_path);
        } catch (const MP4MoovReader::Error& error) {
            throw ExportError::validationFailed(incompleteText(m_finalPath, error.description()));
        } catch (const std::exception& error) {
            throw ExportError::validationFailed(incompleteText(m_finalPath, QString::fromUtf8(error.what())));
        }
    }
}

void OutputPart::rename()
{
    notify(Moment::beforeRename, m_finalPath);
    const QString wanted = m_finalPath;
    const Placement placement = place(m_path, wanted, m_heldAtStart, files());
    if (placement.path != wanted)
        toldBeside(wanted, placement.path);
    if (placement.replaced)
        disposeReplaced(wanted);
    m_committed = true;
    WorkArea::forget(m_token);
    m_token.clear();
    notify(Moment::afterRename, m_finalPath);
    try {
        syncPath(QFileInfo(m_finalPath).absolutePath(), O_RDONLY | O_DIRECTORY);
    } catch (const FileOperationError& error) {
        ExportDiagnosticLogger::shared().log(QStringLiteral("[Output] ") + QString::fromUtf8(error.what()));
    }
}

void OutputPart::disposeReplaced(const QString& wanted)
{
    const QString name = QFileInfo(wanted).fileName();
    if (!m_trash) {
        ::unlink(QFile::encodeName(m_path).constData());
        m_replaced = {Replaced::Fate::removed, {}};
        return;
    }
    // The Trash records it where it was, under its name, so that a file
    // manager's Restore puts it back there.
    try {
        files().trashItem(m_path, wanted);
        m_replaced = {Replaced::Fate::trashed, {}};
        return;
    } catch (...) {
        ExportDiagnosticLogger::shared().log(QStringLiteral("[Output] could not move the replaced '") + name
                                             + QStringLiteral("' to the Trash (")
                                             + localizedDescription(std::current_exception())
                                             + QStringLiteral("); it is kept beside the book"));
    }
    // Never removed for good: a volume whose Trash refuses it keeps it
    // under the first free numbered name beside the book.
    try {
        const QString kept = moveToFreeName(m_path, wanted, files());
        m_replaced = {Replaced::Fate::keptBeside, kept};
        ExportDiagnosticLogger::shared().log(QStringLiteral("[Output] the replaced '") + name
                                             + QStringLiteral("' is kept as '") + QFileInfo(kept).fileName()
                                             + QStringLiteral("'"));
    } catch (...) {
        // It stays under the part's name, which the sweep does not take
        // once the build forgot it: the log names it.
        m_replaced = {Replaced::Fate::keptBeside, m_path};
        ExportDiagnosticLogger::shared().log(QStringLiteral("[Output] the replaced '") + name
                                             + QStringLiteral("' stays as '") + QFileInfo(m_path).fileName()
                                             + QStringLiteral("' (") + localizedDescription(std::current_exception())
                                             + QStringLiteral(")"));
    }
}

void OutputPart::toldBeside(const QString& wanted, const QString& placed)
{
    m_finalPath = placed;
    const QString name = QFileInfo(wanted).fileName();
    ExportDiagnosticLogger::shared().log(QStringLiteral("[Output] '") + name
                                         + QStringLiteral("' came to hold another file during the build; it stays "
                                                          "as it is and the book is '")
                                         + QFileInfo(placed).fileName() + QStringLiteral("'"));
    // A file the build was to replace that changed, or a file that came to
    // a name that was free when the build began.
    if (m_tellsWhenBeside)
        BuildJournal::tellKeptAside({name, placed,
                                     m_heldAtStart ? BuildJournal::Notice::Cause::changedOutside
                                                   : BuildJournal::Notice::Cause::nameTaken});
}

OutputPart::Placement OutputPart::place(const QString& from, const QString& to,
                                        const std::optional<FileContentIdentity>& replacing, FileOperations& files)
{
    // A folder is never replaced; any file is only the very version the
    // build was to replace (a rewrite of it in place that kept its size and
    // time is another).
    if (QFileInfo(to).isDir() || !BuildJournal::matches(to, replacing, BuildJournal::Check::version))
        // Nothing stood under the name when the build began, or another file
        // (or a folder) stands there now.
        return {moveToFreeName(from, to, files), false};
    int code = 0;
    try {
        files.exchangeItems(from, to);
        // The two names traded places in one step: what came out must be the
        // file the name held when the build began (the trade changed its
        // change time, not its content), else it goes back.
        if (!QFileInfo(from).isDir() && BuildJournal::matches(from, replacing, BuildJournal::Check::content))
            return {to, true};
        files.exchangeItems(from, to);
        return {moveToFreeName(from, to, files), false};
    } catch (const FileOperationError& error) {
        code = error.code();
        if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP && code != ENOENT)
            throw;
    }
    if (code == ENOENT && !QFileInfo::exists(to) && QFileInfo::exists(from))
        // The file to replace went in the meantime: the name is free.
        return {moveToFreeName(from, to, files), false};
    if (code == ENOENT)
        throw FileOperationError::fromErrno(QStringLiteral("Could not put the built file in place at"), to, code);
    return placeBySettingAside(from, to, replacing, files);
}

OutputPart::Placement OutputPart::placeBySettingAside(const QString& from, const QString& to,
                                                      const std::optional<FileContentIdentity>& replacing,
                                                      FileOperations& files)
{
    // A file system that cannot trade two names: what the name holds is set
    // aside first, into a hidden folder the journal names (a kill puts it
    // back), and is looked at where it lies; only the very file the build
    // was to replace lets the book take the name, in a step that never
    // replaces anything.
    ReplacedFilesStash aside(QFileInfo(to).absolutePath());
    aside.stash(to, files);
    if (aside.stashed().isEmpty()) {
        aside.discard(files);
        return {moveToFreeName(from, to, files), false};
    }
    const QString held = aside.stashed().constFirst().held;
    // Puts the held file back under its name (beside it when another came
    // there meanwhile); a file that cannot move stays for the sweep.
    const auto giveBack = [&] {
        if (BuildJournal::putBack(held, to, QStringLiteral("Output")))
            aside.discard(files);
        else
            BuildJournal::markEnded(aside.stashDir());
    };
    if (QFileInfo(held).isDir() || !BuildJournal::matches(held, replacing, BuildJournal::Check::content)) {
        giveBack();
        return {moveToFreeName(from, to, files), false};
    }
    QString placed;
    try {
        placed = moveToFreeName(from, to, files);
    } catch (...) {
        giveBack();
        throw;
    }
    // As after a trade of the two names, the replaced file lies under `from`.
    try {
        files.moveItem(held, from);
    } catch (...) {
        ExportDiagnosticLogger::shared().log(QStringLiteral("[Output] the replaced '") + QFileInfo(to).fileName()
                                             + QStringLiteral("' stays in '") + QFileInfo(aside.stashDir()).fileName()
                                             + QStringLiteral("' (") + localizedDescription(std::current_exception())
                                             + QStringLiteral(")"));
        BuildJournal::markEnded(aside.stashDir());
        return {placed, false};
    }
    aside.discard(files);
    return {placed, true};
}

QString OutputPart::moveToFreeName(const QString& from, const QString& to, FileOperations& files)
{
    // A name taken between the look and the move is looked at again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::optional<QString> free = ExportDestination::firstFreeURL(to, 999, {});
        if (!free)
            break;
        try {
            files.moveItem(from, *free);
            return *free;
        } catch (const FileOperationError& error) {
            if (error.code() != EEXIST)
                throw;
        }
    }
    throw FileOperationError::fromErrno(QStringLiteral("No free name beside"), to, EEXIST);
}

void OutputPart::commit()
{
    try {
        syncAndCheck();
        rename();
    } catch (...) {
        abandon();
        throw;
    }
}

void OutputPart::commitCopy()
{
    try {
        syncAndCheck(false);
        rename();
    } catch (...) {
        abandon();
        throw;
    }
}

void OutputPart::commitAll(const QList<OutputPart*>& parts)
{
    try {
        for (OutputPart* part : parts)
            part->syncAndCheck();
        for (OutputPart* part : parts)
            part->rename();
    } catch (...) {
        for (OutputPart* part : parts)
            if (!part->committed())
                part->abandon();
        throw;
    }
}

bool OutputPart::isPartName(const QString& fileName)
{
    return !WorkArea::ownerOfMarkedName(fileName).isEmpty();
}

QString OutputPart::ownerOf(const QString& fileName) { return WorkArea::ownerOfMarkedName(fileName); }

int OutputPart::removeDeadParts(const QString& finalPath)
{
    const QFileInfo info(QFileInfo(finalPath).absoluteFilePath());
    const QDir dir(info.absolutePath());
    int removed = 0;
    const QStringList names = dir.entryList(QStringList{WorkArea::markedNamePattern(partStem(info))},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString owner = ownerOf(name);
        if (owner.isEmpty() || OwnerMark::isAlive(owner))
            continue;
        if (QFile::remove(dir.filePath(name)))
            ++removed;
    }
    return removed;
}

void OutputPart::setMomentObserver(std::function<void(Moment, const QString&)> o)
{
    std::lock_guard guard(observerLock());
    observer() = std::move(o);
}
