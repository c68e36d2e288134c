#include "export/replace/OutputPart.h"

#include "export/replace/BuildJournal.h"
#include "export/replace/FileOperations.h"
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
    const QFileInfo info(m_finalPath);
    const QString suffix = info.suffix();
    const QString name = WorkArea::markedName(partStem(info), suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    m_path = QDir(info.absolutePath()).filePath(name);
    m_token = WorkArea::remember(m_path);
    m_heldAtStart = FileContentIdentity::ofEntry(m_finalPath);
}

OutputPart::~OutputPart()
{
    if (!m_committed)
        abandon();
}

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

void OutputPart::syncAndCheck()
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
    if (isMp4Container(m_finalPath)) {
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
    if (QFileInfo(m_finalPath).isDir())
        throw FileOperationError::fromErrno(QStringLiteral("Could not replace the folder"), m_finalPath, EISDIR);
    notify(Moment::beforeRename, m_finalPath);
    const QByteArray part = QFile::encodeName(m_path);
    const QByteArray final = QFile::encodeName(m_finalPath);
    if (!BuildJournal::matches(m_finalPath, m_heldAtStart)) {
        // Nothing stood under the name when the build began, or another file
        // stands there now.
        renameBeside();
    } else if (::renameat2(AT_FDCWD, part.constData(), AT_FDCWD, final.constData(), RENAME_EXCHANGE) == 0) {
        // The two names traded places in one step: what came out must be the
        // file the name held when the build began, else it goes back.
        if (BuildJournal::matches(m_path, m_heldAtStart)) {
            ::unlink(part.constData());
        } else if (::renameat2(AT_FDCWD, part.constData(), AT_FDCWD, final.constData(), RENAME_EXCHANGE) == 0) {
            renameBeside();
        } else {
            throw FileOperationError::fromErrno(QStringLiteral("Could not put back"), m_finalPath, errno);
        }
    } else if (const int code = errno; code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) {
        throw FileOperationError::fromErrno(QStringLiteral("Could not put the built file in place at"), m_finalPath,
                                            code);
    } else if (::rename(part.constData(), final.constData()) != 0) {
        // A file system that cannot trade two names: the look above has to do.
        throw FileOperationError::fromErrno(QStringLiteral("Could not put the built file in place at"), m_finalPath,
                                            errno);
    }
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

void OutputPart::renameBeside()
{
    const QString wanted = m_finalPath;
    const QString placed = moveToFreeName(m_path, wanted, FileOperations::standard());
    if (placed == wanted)
        return;
    m_finalPath = placed;
    const QString name = QFileInfo(wanted).fileName();
    ExportDiagnosticLogger::shared().log(QStringLiteral("[Output] '") + name
                                         + QStringLiteral("' came to hold another file during the build; it stays "
                                                          "as it is and the book is '")
                                         + QFileInfo(placed).fileName() + QStringLiteral("'"));
    // A file the build was to replace that changed, or a file that came to
    // a name that was free when the build began.
    BuildJournal::tellKeptAside({name, placed,
                                 m_heldAtStart ? BuildJournal::Notice::Cause::changedOutside
                                               : BuildJournal::Notice::Cause::nameTaken});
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
