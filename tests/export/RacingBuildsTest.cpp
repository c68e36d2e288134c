// Two real builds of two books writing one output name at the same time, as
// two instances of the application on their own data folders writing into
// one folder do: both books are kept, the one put in place second beside the
// first under a numbered name, and the user is told where it went.

#include "ExportRoadSupport.h"
#include "Mp4TestSupport.h"

#include "export/replace/BuildJournal.h"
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

TEST(RacingBuilds, TwoServicesWritingOneNameKeepBothBooks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.filePath("out"));
    const auto firstService = roads::makeService(dir.filePath("first.ini"));
    const auto secondService = roads::makeService(dir.filePath("second.ini"));
    const QList<Bookmark> firstBook
        = roads::makeToneBook(dir.filePath("first"), 2, "m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac");
    const QList<Bookmark> secondBook
        = roads::makeToneBook(dir.filePath("second"), 3, "m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac");
    ASSERT_EQ(firstBook.size(), 2);
    ASSERT_EQ(secondBook.size(), 3);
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
    EXPECT_EQ(notices[0].cause, BuildJournal::Notice::Cause::changedOutside);
}

} // namespace
