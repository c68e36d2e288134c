/*
 * Checks how a dropped chapter file ends up as the book's bookmarks, which inputs are refused, and
 * when chapters inside the audio take precedence. Most tests write a CUE sheet to a temporary
 * folder, queue it on the coordinator, apply it directly and then compare bookmark titles. A
 * refused file leaves the single bookmark titled after the audio file, so the title "book.mp3" is
 * the sign of refusal. The last test runs a whole import instead, with a load it completes by
 * hand.
 */
#include "ImportTestSupport.h"
#include "ProcessBounds.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The file is flushed and closed when f goes out of scope, so the returned path can be read at
// once. EXPECT is used because ASSERT macros need a function returning void.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QStringList titles(const BookmarksStore& store)
{
    QStringList out;
    for (const Bookmark& b : store.bookmarks())
        out << b.title;
    return out;
}

// A book of one ten-minute file, ready for a dropped chapter file.
struct SidecarBench {
    ImportBench bench;
    // Must stay below bench, whose temporary folder gives the path.
    Track audio = track(bench.dir.filePath(QStringLiteral("book.mp3")), 600);
    SidecarBench() { bench.bookmarks->replaceBookmarks(BookmarksStore::makeBookmarks({audio})); }
    void apply(const QList<QString>& paths)
    {
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        bench.coordinator->setPendingSidecarFiles(urls);
        bench.coordinator->applyPendingSidecarFile(*bench.bookmarks, 600000);
    }
};

// CUE times are minutes:seconds:frames, so the second track starts at five minutes, halfway
// through the ten-minute file.
const QByteArray cue = "TITLE \"Book\"\n"
                       "  TRACK 01 AUDIO\n    TITLE \"Début\"\n    INDEX 01 00:00:00\n"
                       "  TRACK 02 AUDIO\n    TITLE \"Milieu\"\n    INDEX 01 05:00:00\n";

} // namespace

TEST(ImportDroppedChapterFile, OnlyTheFirstIsReadAndItsChaptersBecomeTheUneditedLayout)
{
    SidecarBench s;
    const QString first = writeFile(s.bench.dir, QStringLiteral("a.cue"), cue);
    // Works on a copy of the shared sheet. If the second file were read, the title "Other" would
    // show up.
    const QString second = writeFile(s.bench.dir, QStringLiteral("b.cue"), QByteArray(cue).replace("Milieu", "Other"));
    s.apply({first, second});
    EXPECT_EQ(titles(*s.bench.bookmarks), (QStringList{"Début", "Milieu"}));
    EXPECT_TRUE(s.bench.coordinator->pendingSidecarFiles().isEmpty());
    // The chapters count as the starting layout, not as an edit: a snapshot exists and there is
    // nothing to undo.
    EXPECT_TRUE(s.bench.bookmarks->originalChapterSnapshot());
    EXPECT_FALSE(s.bench.undo->canUndo());
}

TEST(ImportDroppedChapterFile, EncodingsSizeCapAndValidation)
{
    // Windows-1252 titles are read through the second encoding.
    {
        SidecarBench s;
        QByteArray latin = cue;
        // The literal is split because "b" is a hex digit and would otherwise be taken into the
        // \xE9 escape.
        latin.replace("Début", "D\xE9" "but");
        s.apply({writeFile(s.bench.dir, QStringLiteral("w.cue"), latin)});
        EXPECT_EQ(titles(*s.bench.bookmarks), (QStringList{"Début", "Milieu"}));
    }
    // A file above the cap is refused without being read whole.
    {
        SidecarBench s;
        QByteArray big = cue;
        big.append(QByteArray(1'024'001, ' '));
        s.apply({writeFile(s.bench.dir, QStringLiteral("big.cue"), big)});
        EXPECT_EQ(titles(*s.bench.bookmarks), QStringList{"book.mp3"});
        EXPECT_TRUE(s.bench.coordinator->pendingSidecarFiles().isEmpty());
    }
    // A named pipe is never opened for a blocking read.
    {
        SidecarBench s;
        const QString fifo = s.bench.dir.filePath(QStringLiteral("pipe.cue"));
        // Nothing ever writes to this pipe, so a blocking open for reading would hang the test.
        ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        s.apply({fifo});
        EXPECT_EQ(titles(*s.bench.bookmarks), QStringList{"book.mp3"});
    }
    // One chapter in a CUE sheet passes the lenient check.
    {
        SidecarBench c;
        c.apply({writeFile(c.bench.dir, QStringLiteral("one.cue"),
                           "  TRACK 01 AUDIO\n    TITLE \"Only\"\n    INDEX 01 00:00:00\n")});
        EXPECT_EQ(titles(*c.bench.bookmarks), QStringList{"Only"});
    }
}

TEST(ImportDroppedChapterFile, EmbeddedChaptersWinOverADroppedFile)
{
    ImportBench bench;
    const QString chapters = bench.dir.filePath(QStringLiteral("x.cue"));
    QFile f(chapters);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(cue);
    // Closing writes out the buffered bytes; f stays in scope for the whole import.
    f.close();
    const QUrl book = QUrl::fromLocalFile(bench.dir.filePath(QStringLiteral("book.m4b")));
    // An automatic load would return a track without chapters, so the batch is held open and
    // completed below with two marks.
    bench.loader->autoLoad = false;
    bench.coordinator->setPendingSidecarFiles({QUrl::fromLocalFile(chapters)});
    bench.start({book});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->batches.size() == 1; }, workBoundMs));
    TrackLoadOutcome outcome;
    outcome.tracks << track(book.toLocalFile(), 600, {mark("One", 0), mark("Two", 300)});
    bench.loader->completeBatch(0, outcome);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    EXPECT_EQ(titles(*bench.bookmarks), (QStringList{"One", "Two"}));
    // The unused file stays queued, unlike an applied or oversized one, which leaves the list.
    EXPECT_EQ(bench.coordinator->pendingSidecarFiles(), QList<QUrl>{QUrl::fromLocalFile(chapters)});
}
