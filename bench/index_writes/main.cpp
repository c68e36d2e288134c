// What a title edit writes in a large library. A library of N books is
// listed (the books as the library-scale benchmark makes them; 200 of them
// stored for real), and then titles are edited one after the other and
// written as the library model does when a book is switched away from
// (its record, then the index). Counted at the library's file operations:
// the bytes that went to "index.json" and "index.json.bak", to the index
// journal, and to the book records; beside them the bytes the kernel counted
// as written by this process (/proc/self/io write_bytes). First with the whole
// index written on every edit (as before the journal), then with the journal
// (edits until it is written whole again: one whole round of the journal,
// so the mean includes that write),
// and last how long the index takes to read with its journal as full as it
// gets. A report, not a
// timed test.
//   build/bench/index_writes [sizes, comma separated]
#include "BenchApplication.h"
#include "BenchLibraryBook.h"

#include "library/LibraryJson.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "library/LibrarySummaryBuilder.h"
#include "model/BookStateDTO.h"
#include "platform/DelayClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

using namespace std::chrono_literals;

namespace {

// The real file operations, counting what goes where.
class CountingFileOperations : public DefaultLibraryFileOperations {
public:
    qint64 index = 0, journal = 0, records = 0, other = 0;
    int wholeIndexes = 0;

    void appendToFile(const QString& path, const QByteArray& bytes) override
    {
        count(path, bytes.size());
        DefaultLibraryFileOperations::appendToFile(path, bytes);
    }
    qint64 indexAndJournal() const { return index + journal; }

protected:
    QString writeTemporary(const QString& path, const QByteArray& bytes) override
    {
        count(path, bytes.size());
        if (QFileInfo(path).fileName() == QLatin1String("index.json"))
            ++wholeIndexes;
        return DefaultLibraryFileOperations::writeTemporary(path, bytes);
    }

private:
    void count(const QString& path, qint64 size)
    {
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(QLatin1String("index.json")))
            index += size;
        else if (name.startsWith(QLatin1String("index.journal")))
            journal += size;
        else if (name.startsWith(QLatin1String("book.json")))
            records += size;
        else
            other += size;
    }
};

qint64 kernelWriteBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("write_bytes:"))
            return line.mid(12).trimmed().toLongLong();
    return -1;
}

template <class T>
T waitFor(const AsyncTask<T>& task)
{
    while (!task.isDone())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return task.result();
}

struct Run {
    int edits = 0;
    int wholeIndexes = 0;
    double indexKB = 0, recordKB = 0, kernelKB = 0; // per edit
    double largestKB = 0;                           // index and journal, the largest single edit
    double seconds = 0;
};

// `journalLimit` 0: the whole index on every edit. `edits` < 0: until the
// index has been written whole once.
Run editTitles(const QString& root, int books, qint64 journalLimit, int edits)
{
    auto files = std::make_shared<CountingFileOperations>();
    LibraryPersistence persistence(root, false, files);
    persistence.setJournalLimit(journalLimit);
    auto backend = std::make_shared<PersistenceStoreBackend>(persistence);
    LibraryStore store(backend, 700ms, std::make_shared<ManualDelayClock>());

    std::vector<BookStateDTO> stored;
    std::vector<LibraryBookSummary> summaries;
    summaries.reserve(size_t(books));
    for (int i = 0; i < books; ++i) {
        BookStateDTO book = benchLibraryBook(i);
        summaries.push_back(LibrarySummaryBuilder::summary(book, {}, false));
        if (i % std::max(1, books / 200) == 0 && stored.size() < 200) {
            persistence.writeBook(book);
            stored.push_back(book);
        }
    }
    persistence.saveIndex(summaries); // the library as it stands, not counted
    store.setSummaries(summaries);
    const int wholeBefore = files->wholeIndexes;
    const qint64 indexBefore = files->indexAndJournal(), recordsBefore = files->records;
    const qint64 kernelBefore = kernelWriteBytes();

    Run run;
    QElapsedTimer t;
    t.start();
    for (int i = 0; edits < 0 ? files->wholeIndexes - wholeBefore < 1 && i < 100000 : i < edits; ++i) {
        BookStateDTO& book = stored[size_t(i) % stored.size()];
        book.metadata.title = QStringLiteral("Edited title %1").arg(i);
        ++book.revision;
        store.markEdited(book.id);
        const qint64 at = files->indexAndJournal();
        if (waitFor(store.flushPendingSave(book.id, book)).has_value()) {
            std::fprintf(stderr, "an edit was not written\n");
            break;
        }
        run.largestKB = std::max(run.largestKB, double(files->indexAndJournal() - at) / 1024);
        ++run.edits;
    }
    run.seconds = double(t.nsecsElapsed()) / 1e9;
    const double n = std::max(1, run.edits);
    run.wholeIndexes = files->wholeIndexes - wholeBefore;
    run.indexKB = double(files->indexAndJournal() - indexBefore) / 1024 / n;
    run.recordKB = double(files->records - recordsBefore) / 1024 / n;
    run.kernelKB = kernelBefore < 0 ? -1 : double(kernelWriteBytes() - kernelBefore) / 1024 / n;
    if (journalLimit < 0) {
        // The journal as full as it gets before the index is written whole
        // (a quarter of the index), for the read that follows.
        const qint64 full = std::max<qint64>(64 * 1024, QFileInfo(persistence.indexURL()).size() / 4);
        std::vector<LibraryBookSummary> changed = store.summaries();
        qint64 lines = QFileInfo(persistence.journalURL()).size();
        for (size_t i = 0; i < changed.size() && lines < full; ++i) {
            changed[i].title = QStringLiteral("Renamed %1").arg(i);
            lines += LibraryJson::serialize(changed[i].toJson()).size() + 40;
        }
        persistence.setJournalLimit(std::numeric_limits<qint64>::max());
        persistence.saveIndex(changed);
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    prepareBenchProcess();
    QApplication app(argc, argv);
    const QList<int> sizes = sizesFrom(argc, argv, {10000, 50000});
    std::fprintf(stdout, "books  index MB  writes                edits  whole  index+journal KB/edit  largest KB  "
                         "records KB/edit  kernel KB/edit  s/edit\n");
    for (int n : sizes) {
        for (const bool journal : {false, true}) {
            QTemporaryDir dir;
            const QString root = dir.filePath(QStringLiteral("Library"));
            const Run r = editTitles(root, n, journal ? -1 : 0, journal ? -1 : 30);
            const double indexMB = double(QFileInfo(root + "/index.json").size()) / 1024 / 1024;
            std::fprintf(stdout, "%5d  %8.2f  %-20s  %5d  %5d  %21.1f  %10.1f  %15.1f  %14.1f  %6.4f\n", n, indexMB,
                         journal ? "journal" : "whole index each", r.edits, r.wholeIndexes, r.indexKB, r.largestKB,
                         r.recordKB, r.kernelKB, r.seconds / std::max(1, r.edits));
            if (journal) {
                // Reading the index with what its journal holds.
                const qint64 journalBytes = QFileInfo(root + "/index.journal").size();
                QElapsedTimer t;
                t.start();
                const auto books = LibraryPersistence::openForReading(root)->loadIndex();
                std::fprintf(stdout, "%5d  read: %zu books from the index and a journal of %.0f KB in %.3f s\n", n,
                             books.size(), double(journalBytes) / 1024, double(t.nsecsElapsed()) / 1e9);
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
