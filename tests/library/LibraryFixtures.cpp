/*
 * Builds sample books and their index rows, reads and writes raw files for comparison, and
 * simulates a process dying between changes on disk. CrashingFileOperations passes its work on to
 * the default operations, but each change first goes through step(), which throws once the allowed
 * number is used up.
 */
#include "LibraryFixtures.h"

#include "TestMedia.h"
#include "library/LibrarySummaryBuilder.h"

#include <QDirIterator>

namespace LibraryFixtures {

// The seed changes the size of both the book's cover and the first chapter's, so another seed
// gives other images; the second chapter has none.
BookStateDTO makeBook(const QString& title, int coverSeed)
{
    using namespace LibraryTestBooks;
    BookSnapshot metadata;
    metadata.title = title;
    metadata.author = QStringLiteral("Author");
    metadata.artworkData = TestMedia::makeJpeg(40 + coverSeed, 30);
    const QString folder = QStringLiteral("/Audio/") + title;
    QList<Bookmark> chapters{chapter(QStringLiteral("One"), {track(folder + QStringLiteral("/01.mp3"), 60)}, 0,
                                     TestMedia::makeJpeg(20, 20 + coverSeed)),
                             chapter(QStringLiteral("Two"), {track(folder + QStringLiteral("/02.mp3"), 30)})};
    return BookStateDTO::makeNew(chapters, metadata, QDateTime::fromSecsSinceEpoch(1735689600, Qt::UTC));
}

LibraryBookSummary summaryOf(const BookStateDTO& state, bool hasThumb)
{
    // Dates are cut to whole seconds, so 5.750 s becomes 5 s. Tests compare these rows with rows
    // loaded from disk.
    BookStateDTO truncated = state;
    truncated.createdAt = QDateTime::fromSecsSinceEpoch(state.createdAt.toSecsSinceEpoch(), Qt::UTC);
    truncated.editedAt = QDateTime::fromSecsSinceEpoch(state.editedAt.toSecsSinceEpoch(), Qt::UTC);
    return LibrarySummaryBuilder::summary(truncated, {}, hasThumb);
}

// A file that cannot be opened gives a marker, so it differs from an empty one.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<absent>");
    return f.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

QMap<QString, QByteArray> tree(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(base.relativeFilePath(path), it.fileInfo().isDir() ? QByteArray("<dir>") : readBytes(path));
    }
    return out;
}

// With a count of 2, two changes pass and the third throws. It runs before the change, so the disk
// stays without it.
void CrashingFileOperations::step()
{
    if (m_remaining-- == 0)
        throw SimulatedCrash{};
    ++m_performed;
}

void CrashingFileOperations::createFolder(const QString& path)
{
    // A folder that already exists is no change and uses up no step.
    if (!QFileInfo(path).isDir())
        step();
    DefaultLibraryFileOperations::createFolder(path);
}

bool CrashingFileOperations::moveItem(const QString& from, const QString& to)
{
    step();
    return DefaultLibraryFileOperations::moveItem(from, to);
}

bool CrashingFileOperations::linkItem(const QString& from, const QString& to)
{
    step();
    return DefaultLibraryFileOperations::linkItem(from, to);
}

bool CrashingFileOperations::removeItem(const QString& path)
{
    step();
    return DefaultLibraryFileOperations::removeItem(path);
}

void CrashingFileOperations::appendToFile(const QString& path, const QByteArray& bytes)
{
    // Half is written just before step() throws: of 5 bytes, 2 remain.
    if (m_remaining == 0)
        DefaultLibraryFileOperations::appendToFile(path, bytes.left(bytes.size() / 2));
    step();
    DefaultLibraryFileOperations::appendToFile(path, bytes);
}

QString CrashingFileOperations::writeTemporary(const QString& path, const QByteArray& bytes)
{
    step();
    return DefaultLibraryFileOperations::writeTemporary(path, bytes);
}

// Counted apart from writeTemporary(), so a death can fall between the two and leave the temporary
// file behind.
void CrashingFileOperations::commitTemporary(const QString& temporaryPath, const QString& path)
{
    step();
    DefaultLibraryFileOperations::commitTemporary(temporaryPath, path);
}

} // namespace LibraryFixtures
