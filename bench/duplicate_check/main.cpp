// What the duplicate check of an import against a large library costs on the
// main thread. A library of N books, ten source files each, is described to
// the add-books service as its stored sources; the service makes the
// duplicate check's snapshot (away from the main thread), and then one
// planned book is classified against it on the main thread, as opening files
// in library mode does: a new book of 5,000 files, a book that is one of the
// stored books, and a book that has a stored book's names at other paths.
// Then the snapshot kept between adds, from a library folder of N books' source
// lists: its first reading, one after another book was added (what each later
// add costs the worker), and a full reading and indexing as every add made
// it before.
// A report, not a timed test.
//   build/bench/duplicate_check [sizes, comma separated]
#include "BenchApplication.h"

#include "library/BookmarkVault.h"
#include "library/LibraryDuplicateCheck.h"
#include "library/LibraryPathKey.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "platform/DelayClock.h"
#include "ui/library/LibraryAddBooksService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

QString sourcePath(int book, int file)
{
    return QStringLiteral("/Audio/Author %1/Book %2/chapter %3.mp3").arg(book % 97).arg(book).arg(file);
}

LibrarySourceAccess::DuplicateCheckSnapshot sourcesOf(int books)
{
    LibrarySourceAccess::DuplicateCheckSnapshot snapshot;
    for (int b = 0; b < books; ++b) {
        QSet<QString> identities, names;
        for (int f = 1; f <= 10; ++f) {
            identities.insert(LibraryPathKey::pathKey(sourcePath(b, f)));
            names.insert(LibraryPathKey::nameKey(sourcePath(b, f)));
        }
        const QUuid id = QUuid::createUuid();
        snapshot.identitiesByBook.insert(id, identities);
        snapshot.fileNamesByBook.insert(id, names);
    }
    return snapshot;
}

template <class T>
T finish(AsyncTask<T> task)
{
    while (!task.isDone())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return task.result();
}

} // namespace

int main(int argc, char** argv)
{
    prepareBenchProcess();
    QApplication app(argc, argv);
    const QList<int> sizes = sizesFrom(argc, argv, {10000, 50000});
    QTemporaryDir dir;
    LibraryPersistence persistence(dir.filePath(QStringLiteral("Library")), false);
    auto backend = std::make_shared<PersistenceStoreBackend>(persistence);
    LibraryStore store(backend, 700ms, std::make_shared<ManualDelayClock>());

    QList<QUrl> fresh;
    for (int f = 0; f < 5000; ++f)
        fresh.append(QUrl::fromLocalFile(QStringLiteral("/New/Book/part %1.mp3").arg(f)));

    std::fprintf(stdout, "books   snapshot s  classify ms: new 5,000 files  stored book  moved book\n");
    for (int n : sizes) {
        const LibrarySourceAccess::DuplicateCheckSnapshot sources = sourcesOf(n);
        LibraryAddBooksService::Services services;
        services.store = &store;
        services.readSourceIdentities = [&sources] { return sources; };
        LibraryAddBooksService adds(services);

        QElapsedTimer t;
        t.start();
        const LibraryDuplicateCheck::Snapshot snapshot = finish(adds.duplicateSnapshot());
        const double made = double(t.nsecsElapsed()) / 1e9;

        QList<QUrl> stored, moved;
        for (int f = 1; f <= 10; ++f) {
            stored.append(QUrl::fromLocalFile(sourcePath(n / 2, f)));
            moved.append(QUrl::fromLocalFile(QStringLiteral("/Moved/chapter %1.mp3").arg(f)));
        }
        const auto timed = [&](const QList<QUrl>& files, LibraryDuplicateCheck::Verdict::Kind expected) {
            QElapsedTimer c;
            c.start();
            const LibraryDuplicateCheck::Verdict verdict = LibraryDuplicateCheck::classify(files, snapshot);
            const double ms = double(c.nsecsElapsed()) / 1e6;
            if (verdict.kind != expected)
                std::fprintf(stderr, "unexpected verdict %d\n", int(verdict.kind));
            return ms;
        };
        using Kind = LibraryDuplicateCheck::Verdict::Kind;
        const double freshMs = timed(fresh, Kind::none);
        const double storedMs = timed(stored, Kind::exact);
        const double movedMs = timed(moved, Kind::probable);
        std::fprintf(stdout, "%6d  %9.3f   %27.1f  %11.1f  %10.1f\n", n, made, freshMs, storedMs, movedMs);
        std::fflush(stdout);
    }

    std::fprintf(stdout, "\nbooks   kept snapshot s: first  after one add  (a full reading and index s)\n");
    for (int n : sizes) {
        QTemporaryDir folder;
        LibraryPersistence library(folder.filePath(QStringLiteral("Library")), false);
        const auto writeSources = [&](int book) {
            BookmarkVault::Persisted sources;
            for (int f = 1; f <= 10; ++f)
                sources.entries.append({sourcePath(book, f), QByteArray("{}")});
            const QString file = library.vault(QUuid::createUuid()).fileURL();
            QDir().mkpath(QFileInfo(file).path());
            QFile out(file);
            return out.open(QIODevice::WriteOnly) && out.write(sources.encode()) > 0;
        };
        for (int b = 0; b < n; ++b)
            if (!writeSources(b)) {
                std::fprintf(stderr, "could not write the library\n");
                return 1;
            }
        // The kept snapshot reads a file changed within the last second again
        // each time: the library's files are older than that, as they are
        // between a user's adds.
        settle(1100);
        LibrarySourceAccess::KeptDuplicateSnapshot kept;
        const auto timedCurrent = [&] {
            QElapsedTimer t;
            t.start();
            const LibraryDuplicateCheck::Snapshot snapshot = kept.current(library);
            if (snapshot.identitiesByBook.isEmpty())
                std::fprintf(stderr, "the kept snapshot is empty\n");
            return double(t.nsecsElapsed()) / 1e9;
        };
        const double first = timedCurrent();
        writeSources(n);
        const double afterAdd = timedCurrent();
        const int readAfterAdd = kept.filesReadLastTime();
        QElapsedTimer t;
        t.start();
        LibrarySourceAccess::DuplicateCheckSnapshot read = LibrarySourceAccess::duplicateCheckSnapshot(library);
        const LibraryDuplicateCheck::Snapshot full =
            LibraryDuplicateCheck::Snapshot::indexed(std::move(read.identitiesByBook), std::move(read.fileNamesByBook));
        const double fullSeconds = double(t.nsecsElapsed()) / 1e9;
        std::fprintf(stdout, "%6d  %28.3f  %13.3f  (%.3f, %lld books; %d file(s) read after the add)\n", n, first,
                     afterAdd, fullSeconds, qlonglong(full.identitiesByBook.size()), readAfterAdd);
        std::fflush(stdout);
    }
    return 0;
}
