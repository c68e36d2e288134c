/*
 * Gives the replacement tests a private set of application folders, byte-level file helpers and
 * file operations that fail on request. ScopedAppFolders redirects process-wide settings while it
 * lives, so two of them must not overlap. FaultyFileOperations counts calls per operation name and
 * either throws or passes the call on to the real FileOperations. After a provoked failure,
 * findOriginalBytes searches the redirected folders for the content that must not be lost.
 */
#include "ReplaceTestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>

namespace replace_test {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing file and an empty one look alike
    // here. Tests that need the difference ask QFile::exists.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Creates missing parent folders and replaces old content. A failed ASSERT returns from this
// helper only, and the calling test goes on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

ScopedAppFolders::ScopedAppFolders()
{
    QDir().mkpath(support());
    QDir().mkpath(temp());
    QDir().mkpath(scratch());
    AppFolders::setApplicationSupportOverride(support());
    AppFolders::setTemporaryDirectoryOverride(temp());
    ExportDiagnosticLogger::setLogFolder(m_dir.path());
    // Closes any session still running, so that the silent one starts in the new log folder.
    ExportDiagnosticLogger::shared().endSession();
    ExportDiagnosticLogger::shared().startSilentSession();
}

// Empty strings lift the overrides. The temporary folder goes last, since members are destroyed
// after this body has run.
ScopedAppFolders::~ScopedAppFolders()
{
    ExportDiagnosticLogger::shared().endSession();
    // Deliver the live-feed calls queued for this session's lines now, not to a later test's listener.
    QCoreApplication::processEvents();
    ExportDiagnosticLogger::setLogFolder(QString());
    AppFolders::setApplicationSupportOverride(QString());
    AppFolders::setTemporaryDirectoryOverride(QString());
}

QStringList ScopedAppFolders::logLines(const QString& prefix) const
{
    QStringList out;
    for (const QString& line : ExportDiagnosticLogger::shared().lines()) {
        // Lines read "[+0.001s] message".
        const int start = line.indexOf(QStringLiteral("] "));
        // In "[+0.001s] text" the bracket is found at 8, so the message starts at 10. A line such
        // as "[Stash] text" also contains "] " but lacks the "[+" start and stays whole.
        const QString message = start >= 0 && line.startsWith(QStringLiteral("[+")) ? line.mid(start + 2) : line;
        if (message.startsWith(prefix))
            out.append(message);
    }
    return out;
}

// Calls are counted even when no fault is set, so a number given to failCall includes calls made
// before it. The first call of an operation is number 1.
void FaultyFileOperations::maybeFail(const QString& op)
{
    const int n = ++m_calls[op];
    const auto it = m_faults.constFind(op);
    if (it != m_faults.constEnd() && (it->contains(0) || it->contains(n)))
        throw FileOperationError(QStringLiteral("injected failure of ") + op, m_code);
}

// As in most overrides below, the fault check comes before the real operation, so an injected
// failure leaves the files untouched.
void FaultyFileOperations::replaceItem(const QString& destination, const QString& replacement)
{
    maybeFail(QStringLiteral("replaceItem"));
    FileOperations::replaceItem(destination, replacement);
}

void FaultyFileOperations::copyItem(const QString& from, const QString& to)
{
    maybeFail(QStringLiteral("copyItem"));
    FileOperations::copyItem(from, to);
}

void FaultyFileOperations::moveItem(const QString& from, const QString& to)
{
    maybeFail(QStringLiteral("moveItem"));
    FileOperations::moveItem(from, to);
}

void FaultyFileOperations::linkItem(const QString& existing, const QString& link)
{
    maybeFail(QStringLiteral("linkItem"));
    FileOperations::linkItem(existing, link);
}

void FaultyFileOperations::exchangeItems(const QString& a, const QString& b)
{
    maybeFail(QStringLiteral("exchangeItems"));
    FileOperations::exchangeItems(a, b);
}

void FaultyFileOperations::removeItem(const QString& path)
{
    maybeFail(QStringLiteral("removeItem"));
    FileOperations::removeItem(path);
}

void FaultyFileOperations::createFile(const QString& path, unsigned mode)
{
    maybeFail(QStringLiteral("createFile"));
    FileOperations::createFile(path, mode);
}

void FaultyFileOperations::copyContents(const QString& destination, const QString& source,
                                        const CancellationToken* token)
{
    // Looks ahead to the number maybeFail will assign, without counting, because the damage has to
    // be written before the exception leaves.
    const int n = m_calls.value(QStringLiteral("copyContents")) + 1;
    const auto it = m_faults.constFind(QStringLiteral("copyContents"));
    if (it != m_faults.constEnd() && (it->contains(0) || it->contains(n))) {
        QFile file(destination);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write("DAMAGED");
    }
    maybeFail(QStringLiteral("copyContents"));
    FileOperations::copyContents(destination, source, token);
}

void FaultyFileOperations::probeWritable(const QString& path)
{
    maybeFail(QStringLiteral("probeWritable"));
    FileOperations::probeWritable(path);
}

void FaultyFileOperations::trashItem(const QString& path, const QString& originalPath)
{
    maybeFail(QStringLiteral("trashItem"));
    FileOperations::trashItem(path, originalPath);
}

QString findOriginalBytes(const ScopedAppFolders& folders, const QString& destination, const QByteArray& bytes)
{
    // Pass content that is not empty, since a missing destination reads as empty and would match.
    if (readAll(destination) == bytes)
        return destination;
    for (const QString& folder : {folders.recovered(), folders.temp()}) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            // Files ending in ".origin" do not count as rescued copies, and in the work folder
            // only parked restore copies count.
            const bool known = folder == folders.recovered() ? !name.endsWith(QStringLiteral(".origin"))
                                                             : name.startsWith(QStringLiteral("safereplace-restore-"));
            if (known && readAll(path) == bytes)
                return path;
        }
    }
    return {};
}

} // namespace replace_test
