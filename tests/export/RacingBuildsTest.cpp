// Two real builds of two books writing one output name at the same time, as
// two instances of the application on their own data folders writing into
// one folder do: both books are kept, the one put in place second beside the
// first under a numbered name, and the user is told where it went.

#include "ExportRoadSupport.h"
#include "Mp4TestSupport.h"

#include "export/replace/BuildJournal.h"
#include "export/replace/FileSetCommit.h"
#include "export/replace/OutputPart.h"
#include "model/ExportError.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

namespace roads = ExportRoadSupport;

// Two services of their own (two data folders), each with a book of tone
// files, and an output folder both build into.
class RacingBuilds : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(dir.filePath("out"));
        firstService = roads::makeService(dir.filePath("first.ini"));
        secondService = roads::makeService(dir.filePath("second.ini"));
        firstBook = roads::makeToneBook(dir.filePath("first"), 2, "m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac");
        secondBook = roads::makeToneBook(dir.filePath("second"), 3, "m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac");
        ASSERT_EQ(firstBook.size(), 2);
        ASSERT_EQ(secondBook.size(), 3);
    }

    QTemporaryDir dir;
    decltype(roads::makeService(QString())) firstService;
    decltype(roads::makeService(QString())) secondService;
    QList<Bookmark> firstBook;
    QList<Bookmark> secondBook;
};

TEST_F(RacingBuilds, TwoServicesWritingOneNameKeepBothBooks)
{
    const QString name = dir.filePath("out/Book.m4b");
    const QUrl output = QUrl::fromLocalFile(name);
    ExportSettings settings;
    settings.outputFormat = OutputFormat::m4b;

    // Whichever build reaches its rename first waits there until the other
    // has put its book in place: both started on a free name.
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    bool placed = false;
    OutputPart::setMomentObserver([&](OutputPart::Moment at, const QString& finalPath) {
        if (QFileInfo(finalPath).fileName() != QLatin1String("Book.m4b"))
            return;
        std::unique_lock guard(lock);
        if (at == OutputPart::Moment::afterRename) {
            placed = true;
            changed.notify_all();
        } else if (arrived++ == 0) {
            changed.wait_for(guard, std::chrono::minutes(4), [&] { return placed; });
        }
    });
    std::mutex noticeLock;
    QList<BuildJournal::Notice> notices;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) {
        std::lock_guard guard(noticeLock);
        notices.append(n);
    });

    std::optional<ExportOutcome> second;
    const std::optional<ExportOutcome> first
        = roads::build(*firstService, firstBook, BookMetadata{.title = QStringLiteral("First")}, output, settings,
                       [&](ExportTask&) {
                           second = roads::build(*secondService, secondBook,
                                                 BookMetadata{.title = QStringLiteral("Second")}, output, settings);
                       });
    OutputPart::setMomentObserver({});
    BuildJournal::setNoticeHandler({});

    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->succeeded()) << localizedDescription(first->error).toStdString();
    ASSERT_TRUE(second->succeeded()) << localizedDescription(second->error).toStdString();
    const QString beside = dir.filePath("out/Book 2.m4b");
    const QStringList written{first->url->toLocalFile(), second->url->toLocalFile()};
    EXPECT_TRUE(written.contains(name));
    EXPECT_TRUE(written.contains(beside));
    // Each file is the book its outcome names.
    EXPECT_EQ(Mp4Test::probedChapterMarks(first->url->toLocalFile()).size(), 2);
    EXPECT_EQ(Mp4Test::probedChapterMarks(second->url->toLocalFile()).size(), 3);
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"Book 2.m4b", "Book.m4b"}));
    std::lock_guard guard(noticeLock);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].name, QStringLiteral("Book.m4b"));
    EXPECT_EQ(notices[0].keptAs, beside);
    // Both began on a free name: the other file took it.
    EXPECT_EQ(notices[0].cause, BuildJournal::Notice::Cause::nameTaken);
}

// Two per-chapter builds into one folder at once: the one whose chapter
// files are ready first waits there until the other has put its whole set
// in place. Its files then go beside the other's under numbered names; no
// file of the other book is replaced, and the user hears of each name.
TEST_F(RacingBuilds, TwoPerChapterBuildsIntoOneFolderKeepBothBooks)
{
    const QString out = dir.filePath("out");
    ExportSettings settings;
    settings.outputFormat = OutputFormat::m4a;

    // Chapter files are first put in place inside each build's hidden
    // folder; the first build to get there waits until the other's set is in.
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false;
    bool setIn = false;
    OutputPart::setMomentObserver([&](OutputPart::Moment at, const QString&) {
        if (at != OutputPart::Moment::beforeRename)
            return;
        std::unique_lock guard(lock);
        if (!waiting && !setIn) {
            waiting = true;
            changed.wait_for(guard, std::chrono::minutes(4), [&] { return setIn; });
        }
    });
    FileSetCommit::setRenameObserver([&](int done, const QString& next) {
        if (done == 0 || !next.isEmpty())
            return;
        std::lock_guard guard(lock);
        setIn = true;
        changed.notify_all();
    });
    std::mutex noticeLock;
    QList<BuildJournal::Notice> notices;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) {
        std::lock_guard guard(noticeLock);
        notices.append(n);
    });

    std::optional<ExportOutcome> second;
    const QUrl folder = QUrl::fromLocalFile(out);
    const std::optional<ExportOutcome> first
        = roads::build(*firstService, firstBook, BookMetadata{.title = QStringLiteral("First")}, folder, settings,
                       [&](ExportTask&) {
                           second = roads::build(*secondService, secondBook,
                                                 BookMetadata{.title = QStringLiteral("Second")}, folder, settings);
                       });
    OutputPart::setMomentObserver({});
    FileSetCommit::setRenameObserver({});
    BuildJournal::setNoticeHandler({});

    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->succeeded()) << localizedDescription(first->error).toStdString();
    ASSERT_TRUE(second->succeeded()) << localizedDescription(second->error).toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"01 - Chapter 1 2.m4a", "01 - Chapter 1.m4a", "02 - Chapter 2 2.m4a", "02 - Chapter 2.m4a",
                           "03 - Chapter 3.m4a"}));
    // Each file is whole and carries its own book's title as album; which
    // build waited decides which book holds the plain names.
    const auto album = [&](const QString& name) {
        EXPECT_GT(Mp4Test::probedAudioEnd(QDir(out).filePath(name)), 0) << name.toStdString();
        return Mp4Test::ffprobe({"-show_entries", "format_tags=album", "-of", "csv=p=0"}, QDir(out).filePath(name))
            .trimmed();
    };
    const QString plain = album("01 - Chapter 1.m4a");
    ASSERT_TRUE(plain == QStringLiteral("First") || plain == QStringLiteral("Second")) << plain.toStdString();
    const QString numbered = plain == QStringLiteral("First") ? QStringLiteral("Second") : QStringLiteral("First");
    EXPECT_EQ(album("02 - Chapter 2.m4a"), plain);
    EXPECT_EQ(album("01 - Chapter 1 2.m4a"), numbered);
    EXPECT_EQ(album("02 - Chapter 2 2.m4a"), numbered);
    EXPECT_EQ(album("03 - Chapter 3.m4a"), QStringLiteral("Second"));
    std::lock_guard guard(noticeLock);
    ASSERT_EQ(notices.size(), 2);
    for (const BuildJournal::Notice& notice : notices)
        EXPECT_EQ(notice.cause, BuildJournal::Notice::Cause::nameTaken) << notice.name.toStdString();
}

// A per-chapter build asked for a new folder that another build made a
// moment before for its own new book (and is still filling) does not take
// that folder for one it may add to: its set goes whole into a new folder
// beside ("Book 2"), the other's into "Book", never the two mixed.
TEST_F(RacingBuilds, ABuildThatFindsAnotherNewBooksFolderMakesItsOwn)
{
    const QString out = dir.filePath("out");
    const QUrl book = QUrl::fromLocalFile(QDir(out).filePath("Book"));
    ExportSettings settings;
    settings.outputFormat = OutputFormat::m4a;

    // The first build stops once its first chapter's part file is made (its
    // folder and set folder are there) until the second build is done.
    std::mutex lock;
    std::condition_variable changed;
    bool firstStopped = false;
    bool secondDone = false;
    OutputPart::setMomentObserver([&](OutputPart::Moment at, const QString&) {
        if (at != OutputPart::Moment::partMade)
            return;
        std::unique_lock guard(lock);
        if (firstStopped)
            return;
        firstStopped = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::minutes(4), [&] { return secondDone; });
    });
    QList<BuildJournal::Notice> notices;
    std::mutex noticeLock;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) {
        std::lock_guard guard(noticeLock);
        notices.append(n);
    });
    std::optional<ExportOutcome> second;
    const std::optional<ExportOutcome> first = roads::build(
        *firstService, firstBook, BookMetadata{.title = QStringLiteral("First")}, book, settings, [&](ExportTask&) {
            {
                std::unique_lock guard(lock);
                ASSERT_TRUE(changed.wait_for(guard, std::chrono::minutes(4), [&] { return firstStopped; }));
            }
            second = roads::build(*secondService, secondBook, BookMetadata{.title = QStringLiteral("Second")}, book,
                                  settings);
            std::lock_guard guard(lock);
            secondDone = true;
            changed.notify_all();
        });
    OutputPart::setMomentObserver({});
    BuildJournal::setNoticeHandler({});

    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->succeeded()) << localizedDescription(first->error).toStdString();
    ASSERT_TRUE(second->succeeded()) << localizedDescription(second->error).toStdString();
    EXPECT_EQ(first->url->toLocalFile(), QDir(out).filePath("Book"));
    EXPECT_EQ(second->url->toLocalFile(), QDir(out).filePath("Book 2"));
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"Book", "Book 2"}));
    EXPECT_EQ(QDir(QDir(out).filePath("Book")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"01 - Chapter 1.m4a", "02 - Chapter 2.m4a"}));
    EXPECT_EQ(QDir(QDir(out).filePath("Book 2")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"01 - Chapter 1.m4a", "02 - Chapter 2.m4a", "03 - Chapter 3.m4a"}));
    const auto album = [&](const QString& path) {
        return Mp4Test::ffprobe({"-show_entries", "format_tags=album", "-of", "csv=p=0"}, path).trimmed();
    };
    EXPECT_EQ(album(QDir(out).filePath("Book/02 - Chapter 2.m4a")), QStringLiteral("First"));
    EXPECT_EQ(album(QDir(out).filePath("Book 2/02 - Chapter 2.m4a")), QStringLiteral("Second"));
    std::lock_guard guard(noticeLock);
    EXPECT_TRUE(notices.isEmpty());
}

// A file renamed onto the output's name once the build has begun, at the
// moment its part file is set up (for a set of chapter files: its hidden
// folder, before the set looks at its names), took a name that was free when
// the build was asked for: it stays byte for byte and the book's file goes
// beside it, and the user is told.
TEST_F(RacingBuilds, AFileRenamedOntoTheNameAsThePartAppearsStays)
{
    struct Case {
        const char* name;
        OutputFormat format;
        const char* taken;  // the name the user's file comes to, in out/
        const char* beside; // where the book's file of that name goes
    };
    const Case cases[] = {
        {"one file", OutputFormat::m4b, "Book.m4b", "Book 2.m4b"},
        {"a set of chapter files", OutputFormat::m4a, "02 - Chapter 2.m4a", "02 - Chapter 2 2.m4a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.filePath("out");
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const QString taken = QDir(out).filePath(QString::fromLatin1(c.taken));
        const QString other = dir.filePath("other");
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("THE USER'S FILE");
        file.close();
        const auto renameOnto = [&] {
            if (QFileInfo::exists(other))
                ::rename(QFile::encodeName(other).constData(), QFile::encodeName(taken).constData());
        };
        OutputPart::setMomentObserver([&](OutputPart::Moment at, const QString&) {
            if (at == OutputPart::Moment::partMade)
                renameOnto();
        });
        FileSetCommit::setMadeObserver([&](const QString&) { renameOnto(); });
        QList<BuildJournal::Notice> notices;
        std::mutex noticeLock;
        BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) {
            std::lock_guard guard(noticeLock);
            notices.append(n);
        });
        ExportSettings settings;
        settings.outputFormat = c.format;
        const QUrl output = QUrl::fromLocalFile(c.format == OutputFormat::m4b ? QDir(out).filePath("Book.m4b") : out);
        const std::optional<ExportOutcome> outcome
            = roads::build(*firstService, firstBook, BookMetadata{.title = QStringLiteral("First")}, output, settings);
        OutputPart::setMomentObserver({});
        FileSetCommit::setMadeObserver({});
        BuildJournal::setNoticeHandler({});
        ASSERT_TRUE(outcome && outcome->succeeded()) << (outcome ? localizedDescription(outcome->error).toStdString() : "");
        QFile kept(taken);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("THE USER'S FILE"));
        const QString beside = QDir(out).filePath(QString::fromLatin1(c.beside));
        EXPECT_GT(Mp4Test::probedAudioEnd(beside), 0);
        if (c.format == OutputFormat::m4b) {
            EXPECT_EQ(outcome->url->toLocalFile(), beside);
        } else {
            // The set's other file took its own name.
            EXPECT_GT(Mp4Test::probedAudioEnd(QDir(out).filePath("01 - Chapter 1.m4a")), 0);
            EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden),
                      (QStringList{"01 - Chapter 1.m4a", "02 - Chapter 2 2.m4a", "02 - Chapter 2.m4a"}));
        }
        std::lock_guard guard(noticeLock);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0].name, QString::fromLatin1(c.taken));
        EXPECT_EQ(notices[0].keptAs, beside);
        EXPECT_EQ(notices[0].cause, BuildJournal::Notice::Cause::nameTaken);
    }
}

} // namespace
