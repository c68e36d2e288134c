/*
 * Checks how a book takes over the length of an audio file that was replaced on disk under the
 * same name. The fixture writes short tones, reads them into tracks and hands those same tracks to
 * the chapter model and the bookmarks store, which the watcher under test shares with a player on
 * a fake engine. Playing a chapter starts the check, and its result arrives later, so the test
 * waits for the stores to change. A second, table-driven test calls the static length function
 * directly and needs no files or player.
 */
#include "BookFixtures.h"
#include "Eventually.h"
#include "FakePlaybackEngine.h"
#include "TestMedia.h"

#include "book/BookmarksStore.h"
#include "book/ChapterMetaNote.h"
#include "book/ChapterViewModel.h"
#include "book/PlayerStore.h"
#include "book/ReplacedFileLengths.h"
#include "export/ChapterTiming.h"
#include "import/AudioMetadataService.h"
#include "model/DurationFormatter.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A book of two files, read as the import reads them, with its player.
class ReplacedFileLengthsFixture : public ::testing::Test {
protected:
    // The order matters: the files are written and dated before they are read, because the tracks
    // take their stored modification date from that reading. A fatal failure here keeps the test
    // body from running.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(TestMedia::makeTone(path("one.flac"), 10));
        ASSERT_TRUE(TestMedia::makeTone(path("two.flac"), 3));
        // Dated an hour back, as a book read earlier.
        for (const QString& name : {QStringLiteral("one.flac"), QStringLiteral("two.flac")})
            ASSERT_TRUE(setModified(path(name), QDateTime::currentDateTimeUtc().addSecs(-3600)));
        const TrackLoadOutcome loaded = metadata->loadBatch({url("one.flac"), url("two.flac")}, false);
        ASSERT_EQ(loaded.tracks.size(), 2);
        const QList<Track> read = metadata->refreshCachedFormats(loaded.tracks);
        ASSERT_TRUE(read[0].cachedFileModificationDate());
        chapters.setTracks(read);
        chapters.tracksDidChange();
        bookmarks.setBookmarks(BookmarksStore::makeBookmarks(read));
        settings = std::make_unique<QSettings>(path("prefs.ini"), QSettings::IniFormat);
        factory = std::make_shared<FakePlaybackEngineFactory>();
        player = std::make_unique<PlayerStore>(&bookmarks, settings.get(), factory);
        lengths = std::make_unique<ReplacedFileLengths>(&bookmarks, &chapters, player.get(), metadata);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }

    // Changing a file's time through QFile needs the file open, and ReadWrite opens it without
    // cutting its content.
    static bool setModified(const QString& file, const QDateTime& when)
    {
        QFile f(file);
        return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
    }

    // `name` replaced by another recording of `seconds` under the same name.
    void replace(const QString& name, double seconds)
    {
        // The new tone is written beside the old file and then renamed, after a removal because
        // QFile::rename does not overwrite. A failed ASSERT leaves only this helper, so the
        // calling test would carry on.
        ASSERT_TRUE(TestMedia::makeTone(path("new.flac"), seconds));
        ASSERT_TRUE(QFile::remove(path(name)));
        ASSERT_TRUE(QFile::rename(path("new.flac"), path(name)));
    }

    // Reads the length of the chapter's first track, which can differ from the chapter's own
    // duration.
    double shownLength(qsizetype chapter) const { return bookmarks.bookmarks().at(chapter).tracks.first().duration(); }

    QTemporaryDir dir;
    std::shared_ptr<const AudioMetadataService> metadata = std::make_shared<const AudioMetadataService>();
    ChapterViewModel chapters;
    BookmarksStore bookmarks;
    std::unique_ptr<QSettings> settings;
    std::shared_ptr<FakePlaybackEngineFactory> factory;
    std::unique_ptr<PlayerStore> player;
    // Declared last and so destroyed first: it was built with plain pointers to the bookmarks, the
    // chapters and the player, which have to outlive it.
    std::unique_ptr<ReplacedFileLengths> lengths;
};

} // namespace

TEST_F(ReplacedFileLengthsFixture, AFileReplacedByAShorterOneShowsItsNewLengthOncePlayedAndMovesTheChaptersAfterIt)
{
    ASSERT_NEAR(ChapterTiming::bookChapterStartTimes(bookmarks.bookmarks()).at(1), 10, 0.01);
    // Copies with the old 10 s length, put back further down to play the part of an undo.
    const QList<Bookmark> listBefore = bookmarks.bookmarks();
    const QList<Track> tracksBefore = chapters.tracks();
    replace(QStringLiteral("one.flac"), 4);

    player->playBookmark(bookmarks.bookmarks().first().id);
    ASSERT_NE(factory->last(), nullptr);
    FakePlaybackEngine* playing = factory->last();
    playing->becomeReady(4);
    drainPlayerTasks();
    // Any bound between the old 10 s and the new 4 s would do; 9 tells them apart without
    // depending on the exact encoded length.
    ASSERT_EVENTUALLY(shownLength(0) < 9);

    EXPECT_EQ(DurationFormatter::format(shownLength(0)), QStringLiteral("0:04"));
    EXPECT_NEAR(bookmarks.bookmarks().first().duration, 4, 0.01) << "the chapter's own length follows its file";
    EXPECT_NEAR(chapters.tracks().first().duration(), 4, 0.01) << "the track list shows the new length too";
    EXPECT_NEAR(ChapterTiming::bookChapterStartTimes(bookmarks.bookmarks()).at(1), 4, 0.01)
        << "the chapter after it starts 6 s earlier";
    EXPECT_NEAR(shownLength(1), 3, 0.01);
    // The file goes on playing: the change stops nothing.
    drainPlayerTasks();
    // The same engine object shows that no new one was made to reload the file.
    EXPECT_EQ(factory->last(), playing);
    EXPECT_TRUE(player->playingState().isPlaying);
    // The track keeps the new file's date: the next play reads nothing again.
    QSignalSpy checked(lengths.get(), &ReplacedFileLengths::checked);
    player->playBookmark(bookmarks.bookmarks().first().id);
    drainPlayerTasks();
    EXPECT_EQ(checked.count(), 0) << "the file as the book now holds it is not read again";

    // An undo of an earlier edit puts both lists back as they were then.
    chapters.setTracks(tracksBefore);
    chapters.tracksDidChange();
    bookmarks.setBookmarks(listBefore);
    // The lists put back say 10 s again, so both must be corrected. The spy still counts nothing
    // at the end, so the known length is applied without another check.
    ASSERT_EVENTUALLY(shownLength(0) < 9 && chapters.tracks().first().duration() < 9);
    EXPECT_NEAR(ChapterTiming::bookChapterStartTimes(bookmarks.bookmarks()).at(1), 4, 0.01);
    EXPECT_EQ(checked.count(), 0);
}

TEST(ReplacedFileLengths, OnlyTracksThatHoldTheWholeFileTakeItsNewLength)
{
    const QString file = QStringLiteral("/book/one.mp3");
    const Track fresh = track(file, 4);
    struct Case {
        const char* name;
        Bookmark chapter;
        std::optional<double> chapterLength; // none: nothing changes
    };
    Bookmark whole;
    whole.tracks = {track(file, 10)};
    whole.duration = 10;
    Bookmark ownLength = whole;
    ownLength.duration = 7; // a length the chapter was given, not its file's
    Bookmark twoFiles;
    twoFiles.tracks = {track(file, 10), track(QStringLiteral("/book/two.mp3"), 3)};
    // 10 s and 3 s. With the first file now 4 s, the chapter must come to 4 + 3 = 7 s, while the 7
    // s of the case before is a given length that stays although its track changes.
    twoFiles.duration = 13;
    Bookmark marked;
    // The note in the track's comment marks it as a piece of the file, so the new length of the
    // whole file says nothing about its 6 s.
    marked.tracks = {track(file, 6, {}, false, ChapterMetaNote::appended(std::nullopt, 2))};
    marked.duration = 6;
    Bookmark listed = whole;
    listed.isSidecarChapter = true;
    const Case cases[] = {
        {"one file", whole, 4},
        {"a length of its own", ownLength, 7},
        {"two files", twoFiles, 7},
        {"a piece of the file", marked, std::nullopt},
        {"a listed chapter", listed, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto out = ReplacedFileLengths::withFileLength(QList<Bookmark>{c.chapter}, fresh);
        // Fatal on purpose: past this line a result and an expected length are either both there
        // or both absent, so reading them is valid.
        ASSERT_EQ(out.has_value(), c.chapterLength.has_value()) << c.name;
        if (!out)
            continue;
        EXPECT_DOUBLE_EQ(out->first().tracks.first().duration(), 4) << c.name;
        // Only the length comes from the fresh reading; the track keeps its id, by which the rest
        // of the book knows it.
        EXPECT_EQ(out->first().tracks.first().id(), c.chapter.tracks.first().id()) << c.name;
        EXPECT_DOUBLE_EQ(out->first().duration, *c.chapterLength) << c.name;
    }
}
