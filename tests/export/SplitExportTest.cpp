// Split builds: which chapters each part gets (in step with the part count the
// export window shows), the names the parts take beside files already in the
// folder, and real builds of a small book into parts, with a part that fails
// and a cancel in the middle.

#include "export/service/SplitExport.h"
#include "export/service/DefaultExportService.h"
#include "export/settings/ExportSourceFitting.h"
#include "export/settings/SourceFormatServices.h"

#include "BookChecks.h"
#include "ExportRoadSupport.h"

#include "export/tags/ExportDestination.h"
#include "model/ExportError.h"
#include "model/ExportFilenameFormat.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

namespace roads = ExportRoadSupport;

// Seconds in an hour: the cases are written in hours, while the plan works in seconds.
constexpr double hour = 3600;

// One row of the plan table. An empty firsts list expects no parts at all, which differs from {0},
// a single part holding the whole book.
struct PlanCase {
    const char* name;
    QList<double> hours; // chapter lengths
    ExportSettings settings;
    QList<int> firsts; // first chapter of each part
    // False where the estimate counts more parts than the plan makes; the test then demands a
    // strictly greater estimate.
    bool estimateAgrees = true;
};

// In the table below, snap alters the estimate but not the cuts: three chapters asked into five
// parts are planned as three either way, yet only the snapping row's estimate agrees.
ExportSettings byHours(std::int64_t hours, bool snap)
{
    ExportSettings s;
    s.splitMode = SplitMode::byDuration;
    s.splitHours = hours;
    s.snapToChapters = snap;
    return s;
}

// A size alone says nothing about where to cut, since the plan works in seconds; the bitrate turns
// it into a length.
ExportSettings bySize(std::int64_t megabytes, int kbps)
{
    ExportSettings s;
    s.splitMode = SplitMode::bySize;
    s.splitSizeMB = megabytes;
    s.cbrBitrateKbps = kbps;
    return s;
}

} // namespace

// Runs each row through plan() and checks the result in itself as well as against the expected
// starts. It then asks estimatedPartCount() about the same book, so the two calculations cannot
// drift apart unnoticed.
TEST(SplitExportPlan, PartsHoldWholeChaptersAndMatchTheWindowsEstimate)
{
    // Parentheses, not braces: QList<double>{10, 1.0} would be a list of two chapters instead of
    // ten.
    const QList<double> tenHours(10, 1.0);
    // The part count asked for is the total divided by the part length, rounded up: ten hours in
    // parts of three give 4. Cuts go to chapter starts near multiples of the part length. With
    // chapters of 0.5, 2.6, 0.4, 1.0 and 1.5 h the total is 6 h, the one mark is at 3 h and the
    // nearest start at 3.1 h, which is chapter 2.
    const PlanCase cases[] = {
        {"even chapters", tenHours, byHours(3, false), {0, 3, 6, 9}},
        {"even chapters, snapping", tenHours, byHours(3, true), {0, 3, 6, 9}},
        {"cut at the nearest chapter start", {0.5, 2.6, 0.4, 1.0, 1.5}, byHours(3, false), {0, 2}},
        {"long first chapter leaves one chapter to each later part", {7, 0.5, 0.5, 0.5}, byHours(3, true), {0, 1, 2}},
        // 100 MB at 64 kbps is 12500 s: cuts nearest 3.47 h and 6.94 h.
        {"by size", tenHours, bySize(100, 64), {0, 3, 7}},
        // Five parts asked for, three chapters: one chapter each.
        {"fewer chapters than parts, snapping", {3, 3, 3.5}, byHours(2, true), {0, 1, 2}},
        // Without snapping the window still counts five; no chapter is cut in two.
        {"fewer chapters than parts", {3, 3, 3.5}, byHours(2, false), {0, 1, 2}, false},
        {"shorter than one part", {0.5, 0.5}, byHours(2, false), {0}},
        {"splitting off", tenHours, ExportSettings {}, {}},
        {"no chapters", {}, byHours(1, true), {}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        QList<double> lengths;
        double total = 0;
        for (double h : c.hours) {
            lengths.append(h * hour);
            total += h * hour;
        }
        // splitSegmentDuration() gives one length whichever mode is set, so plan() sees neither
        // hours nor megabytes.
        const auto parts =
            SplitExport::plan(lengths, total, c.settings.splitSegmentDuration(), c.settings.snapToChapters);
        QList<int> firsts;
        int next = 0;
        double summed = 0;
        for (const SplitExport::PartRange& p : parts) {
            firsts.append(p.firstChapter);
            // A part starts where the one before it ended, and the first at chapter 0, so no
            // chapter is dropped or built twice.
            EXPECT_EQ(p.firstChapter, next);
            EXPECT_GE(p.chapterCount, 1);
            next = p.firstChapter + p.chapterCount;
            summed += p.duration;
        }
        EXPECT_EQ(firsts, c.firsts);
        // With splitting off there are no parts even for a book of ten chapters; next and summed
        // then stay 0 and could not match the book.
        if (!parts.isEmpty()) {
            EXPECT_EQ(next, lengths.size());
            EXPECT_NEAR(summed, total, 1e-6);
        }
        // A book without chapters is only planned; the estimate is not asked about it.
        if (lengths.isEmpty())
            continue;
        ZedudizokSourceInfo info;
        info.totalDuration = total;
        info.chapterCount = lengths.size();
        const std::int64_t estimate = ExportSourceFitting::estimatedPartCount(c.settings, info);
        if (c.estimateAgrees)
            EXPECT_EQ(parts.size(), estimate);
        else
            EXPECT_GT(estimate, parts.size());
    }
}

// freeStem() starts with the given stem and goes on to the stem with 2, 3 and so on, until the
// names of the parts and of the one after the last are free. Two parts are asked for here, so Part
// 1 to Part 3 count and Part 4 does not.
TEST(SplitExportNames, PartsNeverTakeANameThatIsInUse)
{
    struct Case {
        const char* name;
        QStringList existing;
        QStringList protectedNames;
        QString stem;
    };
    const Case cases[] = {
        {"empty folder", {}, {}, "Book"},
        {"an earlier Part 1", {"Book - Part 1.m4b"}, {}, "Book 2"},
        // A Part 3 would be found as a third part of a two-part build.
        {"the part after the last", {"Book - Part 3.m4b"}, {}, "Book 2"},
        {"a gap before it is never found", {"Book - Part 4.m4b"}, {}, "Book"},
        {"a folder of that name", {"Book - Part 2.m4b/"}, {}, "Book 2"},
        {"a source of the book", {}, {"Book - Part 2.m4b"}, "Book 2"},
        {"several taken", {"Book - Part 1.m4b", "Book 2 - Part 2.m4b"}, {}, "Book 3"},
        {"other extension is free", {"Book - Part 1.mp3"}, {}, "Book"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const QString& name : c.existing) {
            // A trailing slash marks a folder, which blocks a part's name just as a file does.
            if (name.endsWith('/'))
                QDir(dir.path()).mkpath(name);
            else {
                QFile f(dir.filePath(name));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            }
        }
        // Protected files are not created on disk, so the stem has to be refused because of this
        // set alone. It holds pathIdentity() values, not plain paths.
        QSet<QString> protectedPaths;
        for (const QString& name : c.protectedNames)
            protectedPaths.insert(ExportDestination::pathIdentity(dir.filePath(name)));
        EXPECT_EQ(SplitExport::freeStem(dir.path(), "Book", 2, protectedPaths), c.stem);
    }
    // With B and B 2 to B 999 all taken, the search gives up and returns no stem instead of
    // counting on.
    QTemporaryDir full;
    QFile(QDir(full.path()).filePath("B - Part 1.m4b")).open(QIODevice::WriteOnly);
    for (int n = 2; n <= 999; ++n)
        QFile(QDir(full.path()).filePath(QStringLiteral("B %1 - Part 1.m4b").arg(n))).open(QIODevice::WriteOnly);
    EXPECT_FALSE(SplitExport::freeStem(full.path(), "B", 1, {}).has_value());
}

namespace {

// Six chapters of 0.7 s, parts of 1.5 s: three parts of two chapters each.
class SplitBuildFixture : public ::testing::Test {
protected:
    // Sources and parts get separate folders, so a listing of out is free of source files.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("src");
        QDir(dir.path()).mkpath("out");
        out = dir.filePath("out");
        book = roads::makeToneBook(dir.filePath("src"), 6, "m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac");
        ASSERT_EQ(book.size(), 6);
        // The title holds characters a file name may not keep. The tests therefore take base from
        // outputBaseName() and never spell the name out, while the title tag must come back
        // unchanged.
        metadata.title = QStringLiteral("Split: Book?");
        metadata.author = QStringLiteral("Ann Writer");
        base = ExportFilenameFormat::outputBaseName(metadata, {});
        settings.cbrBitrateKbps = 64;
        // The mode turns splitting on, but 100 MB would never cut a book of 4.2 s. The 1.5 s given
        // in makeService() does: 4.2 / 1.5 rounds up to three parts.
        settings.splitMode = SplitMode::bySize;
        settings.splitSizeMB = 100;
    }

    // A service whose parts are 1.5 s long; `wrap` (when set) stands around
    // each part's strategy and is told the part's number.
    std::shared_ptr<DefaultExportService>
    makeService(std::function<void(int part, ExportStrategy& real, const ExportContext&)> wrap = {})
    {
        // A value already in the environment wins; otherwise the folder fixed at build time is
        // used. It is set for the whole process and outlasts the test.
        if (qEnvironmentVariableIsEmpty("TOLVANE_TOOLS_DIR"))
            qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
        DefaultExportService::Parts parts;
        // Settings go to a file in the temporary folder, so the user's own preferences neither
        // influence a build nor change.
        const QString prefs = dir.filePath("prefs.ini");
        parts.preferences = [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); };
        // Reports that no sleep lock could be taken; a build has to succeed all the same.
        parts.inhibit = [](const QString&, QString* error) {
            *error = QStringLiteral("no sleep lock in tests");
            return -1;
        };
        parts.splitSegment = [](const ExportSettings&) { return 1.5; };
        if (wrap) {
            // Created before the factory is set, so this service still makes the real strategies;
            // the one returned at the end gets them from here, wrapped. The factory holds shared
            // pointers to this service and to the counter, which keep both alive after the method
            // returns.
            auto real = DefaultExportService::create(parts);
            auto counter = std::make_shared<int>(0);
            // Owns the real strategy and hands it to the callback, which decides whether and when
            // it runs.
            struct Wrapped : ExportStrategy {
                std::unique_ptr<ExportStrategy> real;
                std::function<void(ExportStrategy&, const ExportContext&)> around;
                void run(const ExportContext& c) override { around(*real, c); }
            };
            parts.strategyFactory = [real, counter, wrap](ExportDecision::Strategy s) {
                auto w = std::make_unique<Wrapped>();
                w->real = real->makeStrategy(s);
                // Counts strategies from 1 as they are requested, which equals the part's number
                // as long as the parts ask for one each, in order. The lambda keeps its own copy,
                // so later requests do not change it.
                const int part = ++*counter;
                w->around = [wrap, part](ExportStrategy& r, const ExportContext& c) { wrap(part, r, c); };
                return std::unique_ptr<ExportStrategy>(std::move(w));
            };
        }
        return DefaultExportService::create(parts);
    }

    QString partPath(const QString& stem, int n) const
    {
        return QDir(out).filePath(SplitExport::partFileName(stem, n));
    }

    QTemporaryDir dir;
    QString out;
    QList<Bookmark> book;
    BookMetadata metadata;
    // The stem parts take when none of their names is in use; a later try adds its number to this.
    QString base;
    ExportSettings settings;
};

} // namespace

// The foreign Part 1 pushes the whole build onto the next stem, so all three parts carry the 2 and
// splitPartURLs() can find them from the returned URL.
TEST_F(SplitBuildFixture, BookIsBuiltAsPartsFoundFromPartOne)
{
    // Someone else's file under the first part's name stays as it is.
    {
        QFile foreign(partPath(base, 1));
        ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
        foreign.write("not ours");
    }
    auto service = makeService();
    QList<double> fractions;
    const auto outcome = roads::build(*service, book, metadata, QUrl::fromLocalFile(out), settings, {},
                                      [&](const ExportProgress& p) { fractions.append(p.fraction); });
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
    const QString stem = base + QStringLiteral(" 2");
    EXPECT_EQ(outcome->url->toLocalFile(), partPath(stem, 1));

    const QList<QUrl> found = SourceAnalyzer::splitPartURLs(*outcome->url);
    ASSERT_EQ(found.size(), 3);
    int chapters = 0;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(found.at(n - 1).toLocalFile(), partPath(stem, n));
        // Part n holds chapters 2n − 1 and 2n, so part 3 begins with Chapter 5. The marks count
        // from the part's own beginning, and its length is 2 × 0.7 = 1.4 s.
        const auto marks = BookChecks::probedChapters(partPath(stem, n));
        ASSERT_EQ(marks.size(), 2);
        EXPECT_NEAR(marks.first().start, 0, 0.01);
        EXPECT_EQ(marks.first().title, QStringLiteral("Chapter %1").arg(2 * n - 1));
        chapters += int(marks.size());
        EXPECT_NEAR(roads::measuredSeconds(partPath(stem, n)), 1.4, 0.1);
        EXPECT_EQ(BookChecks::probedFormatTags(partPath(stem, n)).value("title").toString(), metadata.title);
    }
    EXPECT_EQ(chapters, book.size());
    QFile foreign(partPath(base, 1));
    ASSERT_TRUE(foreign.open(QIODevice::ReadOnly));
    EXPECT_EQ(foreign.readAll(), QByteArray("not ours"));

    // An empty list would pass the loop unchecked, and max_element would then return an end
    // iterator that must not be dereferenced.
    ASSERT_FALSE(fractions.isEmpty());
    for (double f : fractions) {
        EXPECT_GE(f, 0);
        EXPECT_LE(f, 1);
    }
    // The last part's progress is shown in the last third.
    EXPECT_GT(*std::max_element(fractions.begin(), fractions.end()), 0.67);
}

// Failure and cancel must look the same on disk: the first part, already written, is taken away
// again.
TEST_F(SplitBuildFixture, FailedOrCancelledPartTakesAwayThePartsWrittenBefore)
{
    // Both cases share this folder, so anything the first leaves behind would show in the second
    // as well.
    const QStringList before = roads::listing(out);
    struct Case {
        const char* name;
        bool cancel;
    };
    for (const Case c : {Case {"second part fails", false}, Case {"cancel during the second part", true}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<ExportTask> task;
        // The strategy runs on another thread, possibly before exportBook() has returned and task
        // is assigned; this flag tells it when the pointer can be read.
        std::atomic<bool> taskReady {false};
        std::atomic<bool> firstPartWritten {false};
        auto service = makeService([&](int part, ExportStrategy& real, const ExportContext& context) {
            if (part != 2) {
                real.run(context);
                return;
            }
            // Without this check the final listing would also match if part one had never reached
            // the folder.
            firstPartWritten = QFile::exists(partPath(base, 1));
            if (!c.cancel)
                throw ExportError::validationFailed(QStringLiteral("part two broke"));
            // The user's cancel arrives while this part is being built.
            while (!taskReady)
                std::this_thread::yield();
            // cancel() comes from a thread of its own, so it can arrive while run() is under way
            // on this one.
            std::thread canceller([&] { task->cancel(); });
            try {
                real.run(context);
            } catch (...) {
                // Destroying a std::thread that is still joinable ends the program, so it is
                // joined before the exception travels on, and likewise after a normal return.
                canceller.join();
                throw;
            }
            canceller.join();
        });
        std::optional<ExportOutcome> outcome;
        task = service->exportBook(book, metadata, QUrl::fromLocalFile(out), settings, {}, {},
                                   [&](const ExportOutcome& o) { outcome = o; });
        taskReady = true;
        QElapsedTimer timer;
        timer.start();
        // The wait keeps events moving, since the outcome may be delivered through them, and gives
        // up after two minutes.
        while (!outcome && timer.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(outcome->succeeded());
        EXPECT_TRUE(firstPartWritten);
        try {
            // The error arrives as an exception pointer, and throwing it again reveals its type.
            // Anything but an ExportError passes the handler and fails the test.
            std::rethrow_exception(outcome->error);
        } catch (const ExportError& e) {
            if (c.cancel)
                EXPECT_TRUE(e.is<ExportError::Cancelled>());
            else
                EXPECT_TRUE(e.errorDescription().contains(QStringLiteral("part two broke")));
        }
        EXPECT_EQ(roads::listing(out), before);
    }
}
