// What a large library costs. Libraries of N books (small records, sources
// that are not there) are made once; then the application (offscreen) is
// started on each, and two of its books are opened one after the other.
// For each: the time until the window is usable (start-up finished, every
// book in the list), the time until an opened book is in the editor and its
// writes are done, the longest span the event loop gave no answer in, and how
// many book records and index writes each step made. The list is then
// searched, sorted by title and the search cleared, each through the
// toolbar's own controls. After each step the process's resident memory is
// given, and the peak it reached for that library. Last, 200 of its books
// are queued one after the other (as "Build All Edited" does) with the Build
// Queue window open. Between the two it is sorted by each order of the sort
// menu in turn (each time checking that the list took the new order) and
// searched once. With QT_QPA_PLATFORM=xcb on an X server with a window
// manager, each step after the start also gives the real main window's
// longest unanswered ping. A report, not a timed test.
//   build/bench/library_scale [sizes, comma separated] [--import N] [--rounds N] [--opens N]
//   LIBRARY_SCALE_DIR=<folder> keeps the libraries made for another run.
// With --import N a book of N files (one chapter each) is imported into the
// library before the books are opened, as a drop imports it; after the two
// books, that one is opened again, as a user goes back to it. --rounds N runs
// the five sorts N times over, --opens N opens N books in all (at least two).
#include "BenchApplication.h"
#include "BenchLibraryBook.h"
#include "BenchTools.h"
#include "EventLoopProbe.h"
#include "ProcessMemory.h"

#include "app/AppController.h"
#include "platform/BackgroundWrittenSettings.h"
#include "app/Dependencies.h"
#include "app/MainWindow.h"
#include "export/queue/LibraryBuildAll.h"
#include "export/queue/QueueController.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryBus.h"
#include "library/LibrarySortOrder.h"
#include "library/LibraryStore.h"
#include "model/AppSettingsService.h"
#include "model/BookStateDTO.h"
#include "library/LibraryBus.h"
#include "library/LibrarySortOrder.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/columns/LibraryBooksColumn.h"
#include "ui/library/columns/LibraryBooksModel.h"
#include "ui/queue/QueueWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <malloc.h>

namespace {

// The processor time the calling thread has used, in seconds.
double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        serveEvents(5);
    }
    return true;
}

bool makeLibrary(const QString& root, int books)
{
    LibraryPersistence p(root, false);
    if (!p.isWriter())
        return false;
    for (int i = 0; i < books; ++i)
        p.writeBook(benchLibraryBook(i));
    return p.loadIndex().size() == size_t(books);
}

// The rows of the library window's book list (-1 while there is none).
int listedBooks()
{
    static QPointer<QAbstractItemView> list;
    if (!list)
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->objectName() == QLatin1String("library.booksList"))
                list = qobject_cast<QAbstractItemView*>(widget);
    return list && list->model() ? list->model()->rowCount() : -1;
}

template <typename T>
T* widgetNamed(const char* name)
{
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == QLatin1String(name))
            if (auto* w = qobject_cast<T*>(widget))
                return w;
    return nullptr;
}

LibraryBooksColumn* booksColumn()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* column = qobject_cast<LibraryBooksColumn*>(widget))
            return column;
    return nullptr;
}

// The column shows what it was last asked for: sorted and every row in.
bool columnRests()
{
    const LibraryBooksColumn* column = booksColumn();
    return column && !column->isSorting() && !column->model()->isFilling();
}

// The model of the library window's book list (null while there is none).
LibraryBooksModel* booksModel()
{
    static QPointer<LibraryBooksModel> model;
    if (!model)
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->objectName() == QLatin1String("library.booksList"))
                if (auto* view = qobject_cast<QAbstractItemView*>(widget))
                    model = qobject_cast<LibraryBooksModel*>(view->model());
    return model;
}

// The books of the list's rows in row order, once every row is shown
// (nothing while it fills or there is no list).
std::optional<std::vector<QUuid>> listedOrder()
{
    LibraryBooksModel* model = booksModel();
    if (!model || model->isFilling())
        return std::nullopt;
    std::vector<QUuid> ids;
    ids.reserve(model->rows().size());
    for (const LibraryBookRowInputs& row : model->rows())
        ids.push_back(row.summary.id);
    return ids;
}

struct Step {
    double wall = 0, longest = 0;
    double gui = 0;     // the processor time the window's thread used in the step
    double window = -1; // the real window's longest unanswered ping (on an X server)
    qint64 records = 0, indexes = 0;
    ProcessMemory memory; // once the step is done
    int rows = -1;        // the rows listed after it
    double stallAt = 0;
};

struct SortStep {
    QString name;
    Step step;
    bool reordered = false; // the list changed its order and is in the asked one
    size_t rows = 0;
};

struct Result {
    bool ok = false;
    Step start, search, sort, clear, open, switchBook, queue;
    Step imported, reopen; // with --import: the import, and opening the imported book again
    std::vector<SortStep> sorts; // each order of the sort menu, then a search and its clearing
    std::vector<Step> more;      // the books opened after the first two
    int queued = 0;
};

// How many times the five sorts run, and how many books are opened in all
// (--rounds N, --opens N; 1 and 2 without them).
int sortRounds = 1;
int booksOpened = 2;

Result run(const QString& root, int books, const QString& prefsFolder, const QList<QUrl>& imports)
{
    QDir(prefsFolder).removeRecursively();
    // The build queue of an earlier run is not carried over.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/Queue").removeRecursively();
    QDir().mkpath(prefsFolder);
    auto store = std::make_shared<BackgroundWrittenSettings>(prefsFolder + "/prefs.ini", QSettings::IniFormat);
    store->setValue(QStringLiteral("library.enabled"), true);
    Result r;
    StallProbe probe;
    // What making the library used is not the application's.
    malloc_trim(0);
    resetPeakMemory();
    {
        QElapsedTimer t;
        probe.reset();
            const double cpu0 = threadSeconds();
        t.start();
        auto controller = std::make_unique<AppController>(store);
        controller->setLibraryFolder(root);
        controller->start();
        // On an X server the main window is pinged as soon as it shows.
        std::unique_ptr<windowping::Pinger> ping;
        const bool started = waitFor(
            [&] {
                if (!ping && controller->mainWindow() && controller->mainWindow()->isVisible())
                    ping = pingRealWindow(controller->mainWindow());
                return controller->isStartUpFinished() && controller->libraryStore()
                       && controller->libraryStore()->summaries().size() == size_t(books)
                       && listedBooks() == books;
            },
            120000);
        r.start.wall = double(t.nsecsElapsed()) / 1e9;
        settle(300);
        r.start.longest = probe.longestSeconds(); r.start.gui = threadSeconds() - cpu0; r.start.stallAt = probe.longestBeganMonotonic();
        r.start.window = realWindowLongest(ping.get());
        r.start.memory = processMemory();
        r.start.rows = listedBooks();
        if (!started || !controller->activeBook()) {
            std::fprintf(stderr, "the library did not come up with %d books\n", books);
            return r;
        }
        LibraryStore* library = controller->libraryStore();
        LibraryPersistence* persistence = library->backend().persistence();

        // The toolbar's search field and sort menu, as the user works them.
        const auto viewStep = [&](Step& step, const std::function<void()>& act) {
            settle(200);
            probe.reset();
            const double cpu0 = threadSeconds();
            realWindowLongest(ping.get());
            QElapsedTimer w;
            w.start();
            act();
            const bool done = waitFor(columnRests, 60000);
            step.wall = double(w.nsecsElapsed()) / 1e9;
            settle(500);
            step.longest = probe.longestSeconds(); step.gui = threadSeconds() - cpu0; step.stallAt = probe.longestBeganMonotonic();
            step.window = realWindowLongest(ping.get());
            step.memory = processMemory();
            step.rows = listedBooks();
            return done;
        };
        const auto search = [&](const QString& text) {
            if (auto* field = widgetNamed<QLineEdit>("library.toolbar.searchField")) {
                field->setText(text);
                emit field->textEdited(text);
            } else {
                LibraryBus::shared().postSearchChanged(QVariant(text));
            }
        };
        const auto sortBy = [&](LibrarySortOrder order) {
            if (auto* menu = widgetNamed<QMenu>("library.toolbar.sortMenu"))
                for (QAction* item : menu->actions())
                    if (item->data() == LibrarySortOrders::rawValue(order))
                        item->trigger();
        };
        if (!viewStep(r.search, [&] { search(QStringLiteral("Book 1")); })
            || !viewStep(r.sort, [&] { sortBy(LibrarySortOrder::title); })
            || !viewStep(r.clear, [&] { search(QString()); })) {
            std::fprintf(stderr, "the list did not come to rest\n");
            return r;
        }
        const auto open = [&](const QUuid& id, Step& step) {
            settle(200);
            const qint64 records = persistence->writeBookCallCount(), indexes = persistence->saveIndexCallCount();
            probe.reset();
            const double cpu0 = threadSeconds();
            realWindowLongest(ping.get());
            QElapsedTimer w;
            w.start();
            const auto task = controller->activeBook()->switchTo(id);
            const bool done = waitFor([&] { return task.isDone(); }, 60000);
            step.wall = double(w.nsecsElapsed()) / 1e9;
            settle(1500); // the writes that follow
            step.longest = probe.longestSeconds(); step.gui = threadSeconds() - cpu0; step.stallAt = probe.longestBeganMonotonic();
            step.window = realWindowLongest(ping.get());
            step.records = persistence->writeBookCallCount() - records;
            step.indexes = persistence->saveIndexCallCount() - indexes;
            step.memory = processMemory();
            return done && library->activeBookID() == id;
        };
        const QUuid first = library->summaries()[size_t(books / 2)].id;
        const QUuid second = library->summaries()[size_t(books / 3)].id;
        std::optional<QUuid> imported;
        if (!imports.isEmpty()) {
            settle(200);
            probe.reset();
            const double cpu0 = threadSeconds();
            realWindowLongest(ping.get());
            QElapsedTimer w;
            w.start();
            const bool done = importAsOneBook(*controller, imports);
            r.imported.wall = double(w.nsecsElapsed()) / 1e9;
            settle(1500);
            r.imported.longest = probe.longestSeconds(); r.imported.gui = threadSeconds() - cpu0;
            r.imported.window = realWindowLongest(ping.get());
            r.imported.memory = processMemory();
            imported = library->activeBookID();
            if (!done || !imported) {
                std::fprintf(stderr, "the import did not become a library book\n");
                return r;
            }
        }
        r.ok = open(first, r.open) && open(second, r.switchBook) && (!imported || open(*imported, r.reopen));
        // More books, each elsewhere in the list.
        for (int k = 2; r.ok && k < booksOpened; ++k) {
            r.more.emplace_back();
            r.ok = open(library->summaries()[size_t(books) * size_t(k + 1) / size_t(booksOpened + 2)].id, r.more.back());
        }
        if (!r.ok)
            std::fprintf(stderr, "a book did not open\n");

        // Each order of the sort menu in turn, the one in use last, in an
        // order where each one moves books (books are edited when added, so
        // "Date Added" lists them as "Recently Edited" does): the step ends
        // when the list shows every row in an order other than before. Then
        // a search that keeps about a tenth of the books, and its clearing.
        // The list is in title order from the toolbar's sort above.
        const std::vector<LibrarySortOrder> orders {LibrarySortOrder::dateAdded, LibrarySortOrder::author,
                                                    LibrarySortOrder::narrator, LibrarySortOrder::recentlyEdited,
                                                    LibrarySortOrder::title};
        const auto change = [&](const QString& name, const std::function<void()>& act,
                                const std::function<bool(const std::vector<QUuid>&)>& shows) {
            settle(300);
            const std::vector<QUuid> before = listedOrder().value_or(std::vector<QUuid>());
            SortStep s {name, {}, false};
            probe.reset();
            const double cpu0 = threadSeconds();
            realWindowLongest(ping.get());
            QElapsedTimer w;
            w.start();
            // The rows are looked at only after the model told of a change.
            bool told = false;
            QList<QMetaObject::Connection> tellers;
            if (LibraryBooksModel* model = booksModel()) {
                const auto tell = [&told] { told = true; };
                tellers = {QObject::connect(model, &QAbstractItemModel::modelReset, tell),
                           QObject::connect(model, &QAbstractItemModel::rowsInserted, tell),
                           QObject::connect(model, &QAbstractItemModel::rowsRemoved, tell),
                           QObject::connect(model, &QAbstractItemModel::rowsMoved, tell),
                           QObject::connect(model, &QAbstractItemModel::layoutChanged, tell),
                           QObject::connect(model, &QAbstractItemModel::dataChanged, tell)};
            }
            act();
            std::vector<QUuid> after;
            const bool done = waitFor(
                [&] {
                    if (!told)
                        return false;
                    told = false;
                    auto now = listedOrder();
                    if (!now || *now == before)
                        return false;
                    after = std::move(*now);
                    return true;
                },
                60000);
            s.step.wall = double(w.nsecsElapsed()) / 1e9;
            for (const QMetaObject::Connection& teller : tellers)
                QObject::disconnect(teller);
            settle(500);
            s.step.longest = probe.longestSeconds(); s.step.gui = threadSeconds() - cpu0; s.step.stallAt = probe.longestBeganMonotonic();
            s.step.window = realWindowLongest(ping.get());
            s.step.memory = processMemory();
            s.reordered = done && shows(after);
            s.rows = after.size();
            r.sorts.push_back(s);
        };
        std::vector<LibrarySortOrder> rounds;
        for (int k = 0; k < sortRounds; ++k)
            rounds.insert(rounds.end(), orders.begin(), orders.end());
        for (const LibrarySortOrder order : rounds) {
            if (!r.ok)
                break;
            const QString raw = LibrarySortOrders::rawValue(order);
            change(
                "sort " + raw, [&] { LibraryBus::shared().postSortChanged(raw); },
                [&](const std::vector<QUuid>& after) {
                    // The rows are the store's books in the asked order.
                    if (after.size() != library->summaries().size())
                        return false;
                    QHash<QUuid, const LibraryBookSummary*> byID;
                    for (const LibraryBookSummary& s : library->summaries())
                        byID.insert(s.id, &s);
                    for (size_t i = 1; i < after.size(); ++i)
                        if (!byID.contains(after[i]) || !byID.contains(after[i - 1])
                            || LibrarySortOrders::compare(order, *byID[after[i]], *byID[after[i - 1]]))
                            return false;
                    return true;
                });
        }
        if (r.ok) {
            // "Book 4" matches Book 4, Book 40..49, 400..499 and so on.
            change(
                QStringLiteral("search"), [] { LibraryBus::shared().postSearchChanged(QStringLiteral("Book 4")); },
                [](const std::vector<QUuid>& after) { return !after.empty(); });
            change(
                QStringLiteral("clear search"), [] { LibraryBus::shared().postSearchChanged(QString()); },
                [&](const std::vector<QUuid>& after) { return after.size() == library->summaries().size(); });
        }

        // 200 books queued, the queue window open, the queue not started.
        const Dependencies deps = Dependencies::shared();
        if (r.ok && deps.queueEnqueuer && deps.queueController) {
            AppSettingsService::shared().saveQueueOutputFolder(QUrl::fromLocalFile(prefsFolder));
            QueueWindow::show(deps.queueController.get());
            settle(500);
            QList<QUuid> books;
            for (size_t i = 0; i < library->summaries().size() && books.size() < 200; ++i)
                books.append(library->summaries()[i].id);
            probe.reset();
            const double cpu0 = threadSeconds();
            realWindowLongest(ping.get());
            QElapsedTimer w;
            w.start();
            auto task = LibraryBuildAll::enqueueBooks(books, *deps.queueEnqueuer);
            const bool done = waitFor([&] { return task.isDone(); }, 300000);
            r.queue.wall = double(w.nsecsElapsed()) / 1e9;
            settle(1000);
            r.queue.longest = probe.longestSeconds(); r.queue.gui = threadSeconds() - cpu0;
            r.queue.window = realWindowLongest(ping.get());
            r.queued = int(deps.queueController->jobs().size());
            r.queue.memory = processMemory();
            if (!done)
                std::fprintf(stderr, "queueing did not finish\n");
            QueueWindow::resetForTests();
        }
        controller->activeBook()->closeActiveBook();
        settle(500);
    }
    Dependencies::replaceShared(Dependencies::makeDefault());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    prepareBenchProcess();
    QApplication app(argc, argv);
    useBuiltTools();
    const QList<int> sizes = sizesFrom(argc, argv, {1000, 10000});
    QTemporaryDir temporary;
    const QStringList arguments = app.arguments();
    QList<QUrl> imports;
    if (const qsizetype at = arguments.indexOf("--rounds"); at >= 0 && at + 1 < arguments.size())
        sortRounds = std::clamp(arguments.at(at + 1).toInt(), 1, 20);
    if (const qsizetype at = arguments.indexOf("--opens"); at >= 0 && at + 1 < arguments.size())
        booksOpened = std::clamp(arguments.at(at + 1).toInt(), 2, 50);
    if (const qsizetype at = arguments.indexOf("--import"); at >= 0 && at + 1 < arguments.size()) {
        const int files = std::clamp(arguments.at(at + 1).toInt(), 1, 100000);
        const QString ffmpeg = ffmpegOnPath();
        const QString base = temporary.filePath(QStringLiteral("base.mp3"));
        if (ffmpeg.isEmpty() || !makeToneFile(ffmpeg, base, "libmp3lame", 1, "32k")) {
            std::fprintf(stderr, "could not make the file to import\n");
            return 1;
        }
        imports = linkedFiles(base, temporary.filePath(QStringLiteral("import")), files, [](int i) {
            return QString("%1 - Chapter %2.mp3").arg(i, 5, 10, QChar('0')).arg(i);
        });
        if (imports.isEmpty())
            return 1;
    }
    // LIBRARY_SCALE_DIR=<folder> keeps the libraries there and makes each only once.
    const QString base = qEnvironmentVariableIsEmpty("LIBRARY_SCALE_DIR") ? temporary.path()
                                                                           : qEnvironmentVariable("LIBRARY_SCALE_DIR");
    std::fprintf(stdout, "books   step          wall s  longest stall s  records  index writes\n");
    for (int n : sizes) {
        const QString root = QString("%1/library%2").arg(base).arg(n);
        std::fprintf(stdout, "making a library of %d books...\n", n);
        std::fflush(stdout);
        if (!QFileInfo::exists(root + "/index.json") && !makeLibrary(root, n)) {
            std::fprintf(stderr, "could not make the library\n");
            return 1;
        }
        // The import adds a book: it goes into a copy, so a kept library stays as made.
        QString used = root;
        if (!imports.isEmpty()) {
            used = temporary.filePath(QString("imported%1").arg(n));
            QDir(used).removeRecursively();
            if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), root, used}) != 0) {
                std::fprintf(stderr, "could not copy the library\n");
                return 1;
            }
        }
        const Result r = run(used, n, base + "/prefs", imports);
        if (!r.ok)
            return 1;
        const auto line = [n](const char* name, const Step& s, bool counts) {
            if (counts)
                std::fprintf(stdout, "%6d  %-12s  %6.3f  %6.3f           %5lld    %5lld", n, name, s.wall, s.longest,
                             qlonglong(s.records), qlonglong(s.indexes));
            else
                std::fprintf(stdout, "%6d  %-12s  %6.3f  %6.3f", n, name, s.wall, s.longest);
            if (s.window >= 0)
                std::fprintf(stdout, "   (real window %.3f s)", s.window);
            if (s.rows >= 0)
                std::fprintf(stdout, "   %d rows", s.rows);
            std::fprintf(stdout, "   window's thread %.3f s\n        %s\n", s.gui, qPrintable(describeMemory(s.memory)));
            std::fprintf(stdout, "        STALLAT %.3f\n", s.stallAt);
        };
        line("start", r.start, false);
        line("search", r.search, false);
        line("sort by title", r.sort, false);
        line("search cleared", r.clear, false);
        if (!imports.isEmpty())
            line("import", r.imported, false);
        line("open a book", r.open, true);
        line("open another", r.switchBook, true);
        for (size_t k = 0; k < r.more.size(); ++k)
            line(qPrintable(QString("open book %1").arg(k + 3)), r.more[k], true);
        if (!imports.isEmpty())
            line("reopen the imported book", r.reopen, true);
        for (const SortStep& s : r.sorts) {
            const QByteArray name = s.name.toUtf8();
            std::fprintf(stdout, "%6d  %-12s  %6.3f  %6.3f           %s", n, name.constData(), s.step.wall,
                         s.step.longest,
                         qPrintable(!s.name.startsWith(QLatin1String("sort")) ? QString("%1 rows").arg(s.rows)
                                    : s.reordered                              ? QStringLiteral("reordered")
                                                                               : QStringLiteral("NOT REORDERED")));
            if (s.step.window >= 0)
                std::fprintf(stdout, "   (real window %.3f s)", s.step.window);
            std::fprintf(stdout, "   window's thread %.3f s\n        %s\n", s.step.gui, qPrintable(describeMemory(s.step.memory)));
            std::fprintf(stdout, "        STALLAT %.3f\n", s.step.stallAt);
        }
        std::fprintf(stdout, "%6d  %-12s  %6.3f  %6.3f           (%d jobs)", n, "queue 200", r.queue.wall,
                     r.queue.longest, r.queued);
        if (r.queue.window >= 0)
            std::fprintf(stdout, "   (real window %.3f s)", r.queue.window);
        std::fprintf(stdout, "\n        %s\n", qPrintable(describeMemory(r.queue.memory)));
        std::fflush(stdout);
    }
    return 0;
}
