/*
 * Creates real files in a temporary folder and checks which chapter file the discovery service
 * picks for them. Two routes are compared: perFile looks for a chapter file for each audio file by
 * itself, while discover treats the list as one book and also reports the files it found and the
 * errors. evaluatePerFile is called directly where the effect of a known or unknown length
 * matters. Parsed files pass through a shared cache, which has to be emptied before each test and
 * whenever a test must not see an earlier reading.
 */
#include "import/sidecar/CueParser.h"
#include "import/sidecar/SidecarDiscoveryService.h"
#include "import/sidecar/SidecarFileCache.h"
#include "SidecarTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace SidecarTest;

namespace {
// The titles differ between the two texts, "Cue" here and "Txt" in the other, so a failed check
// shows which file was chosen.
const QString kCue = QStringLiteral("FILE \"Book.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"Cue A\"\nINDEX 01 00:00:00\n"
                                    "TRACK 02 AUDIO\nTITLE \"Cue B\"\nINDEX 01 10:00:00\n");
const QString kMp4chaps = QStringLiteral("0:00:00.000 Txt A\n0:10:00.000 Txt B\n0:20:00.000 Txt C\n");
constexpr std::int64_t kThirtyMinutes = 1'800'000;

// Each test gets a new folder and service, but the cache is shared by the process, so SetUp
// empties it. Otherwise a test could depend on what ran before it.
class SidecarDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SidecarFileCache::shared().removeAll();
    }
    QDir folder() const { return QDir(dir.path()); }
    // Text is empty by default, and the audio files are made that way. They hold no sound to
    // measure, so a length is known only when a test passes one.
    QUrl file(const QString& name, const QString& text = {}) { return write(folder(), name, text.toUtf8()); }
    QUrl path(const QString& name) const { return QUrl::fromLocalFile(folder().filePath(name)); }
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. A failed
    // ASSERT_EQ leaves only this helper, not the test that called it.
    void fifo(const QString& name) { ASSERT_EQ(::mkfifo(QFile::encodeName(folder().filePath(name)).constData(), 0600), 0); }

    SidecarDiscoveryService::PerFileTable perFile(const QList<QUrl>& audio, SidecarDiscoveryService::DurationTable d = {})
    {
        // Waits for the search to finish. With the default empty table every length is unknown.
        return service.discoverPerFile(audio, d).result();
    }

    QTemporaryDir dir;
    SidecarDiscoveryService service;
};
}

TEST_F(SidecarDiscoveryTest, AFileNamedAfterTheAudioIsMatchedByName)
{
    const QUrl book = file(QStringLiteral("Book.mp3"));
    file(QStringLiteral("Book.cue"), kCue);
    const auto table = perFile({book}, {{book, kThirtyMinutes}});
    ASSERT_EQ(table.size(), 1);
    const auto& match = table.value(book);
    EXPECT_EQ(match.sidecarURL, path(QStringLiteral("Book.cue")));
    EXPECT_EQ(match.audioURL, book);
    // The name alone is worth 70 and high confidence. The layers hold nothing else, although both
    // files share a folder and a length was given. The sheet's FILE line says Book.wav, which does
    // not stop it from matching Book.mp3.
    EXPECT_EQ(match.score, 70);
    EXPECT_EQ(match.confidence, SidecarMatchConfidence::high);
    EXPECT_EQ(match.matchLayers, SidecarMatchLayers::exactName);
    EXPECT_EQ(titles(match.chapters), QStringList({QStringLiteral("Cue A"), QStringLiteral("Cue B")}));
    EXPECT_EQ(match.parseResult.referencedAudioFile, QStringLiteral("Book.wav"));

    // With a Book.chapters.txt beside it as well, the first suffix wins.
    file(QStringLiteral("Book.chapters.txt"), kMp4chaps);
    EXPECT_EQ(perFile({book}).value(book).sidecarURL, path(QStringLiteral("Book.chapters.txt")));
    EXPECT_TRUE(service.hasNamedCandidates({book}));
    // The list follows the order of the suffixes, not of creation: Book.cue was written first but
    // comes second.
    EXPECT_EQ(service.namedCandidates({book}),
              QList<QUrl>({path(QStringLiteral("Book.chapters.txt")), path(QStringLiteral("Book.cue"))}));
}

TEST_F(SidecarDiscoveryTest, TwoFilesBesideOneSheetAreLeftToWholeBookDiscovery)
{
    const QUrl a = file(QStringLiteral("a.mp3"));
    const QUrl b = file(QStringLiteral("b.mp3"));
    file(QStringLiteral("album.cue"), kCue);
    // The sheet is named after neither file, and with two files present the folder fallback does
    // not apply.
    EXPECT_TRUE(perFile({a, b}).isEmpty());
    const auto result = service.discover({a, b}, kThirtyMinutes);
    EXPECT_EQ(result.discoveredFiles, QList<QUrl>({path(QStringLiteral("album.cue"))}));
    ASSERT_TRUE(result.match);
    EXPECT_EQ(result.match->sidecarURL, path(QStringLiteral("album.cue")));
    EXPECT_EQ(result.match->audioURL, a); // a tie keeps the first audio file
    EXPECT_TRUE(result.errors.isEmpty());
}

TEST_F(SidecarDiscoveryTest, ALoneFileGetsTheFolderFallback)
{
    const QUrl talk = file(QStringLiteral("talk.mp3"));
    file(QStringLiteral("chapters.txt"), kMp4chaps);
    const auto table = perFile({talk}, {{talk, kThirtyMinutes}});
    ASSERT_TRUE(table.contains(talk));
    EXPECT_EQ(table.value(talk).sidecarURL, path(QStringLiteral("chapters.txt")));
    // The name plays no part in this match: chapters.txt is accepted because it fits the length
    // and lies beside the only audio file.
    EXPECT_EQ(table.value(talk).matchLayers, (SidecarMatchLayers{SidecarMatchLayers::duration, SidecarMatchLayers::sameFolder}));
    // The synchronous form stops before the fallback.
    std::optional<SidecarDiscoveryService::PerFileTable> sync;
    // join() comes before sync is read, so the thread has finished writing and no lock is needed.
    // The optional then separates an empty table from a call that never delivered one.
    std::thread([&] { sync = service.discoverPerFileSync({talk}, {}); }).join();
    EXPECT_TRUE(sync && sync->isEmpty());

    // A second chapter-like text makes the choice ambiguous: nothing is entered.
    file(QStringLiteral("other.txt"), QStringLiteral("0:00 One\n5:00 Two\n"));
    EXPECT_TRUE(perFile({talk}, {{talk, kThirtyMinutes}}).isEmpty());
}

TEST_F(SidecarDiscoveryTest, IgnoredNamesAreStillNamedCandidates)
{
    const QUrl readme = file(QStringLiteral("readme.mp3"));
    file(QStringLiteral("readme.txt"), kMp4chaps);
    // The folder scan skips readme.txt by its name, yet the lookup by the audio file's name goes
    // straight to it.
    EXPECT_TRUE(service.scanFolder(QUrl::fromLocalFile(dir.path())).isEmpty());
    const auto table = perFile({readme});
    EXPECT_EQ(table.value(readme).sidecarURL, path(QStringLiteral("readme.txt")));
}

TEST_F(SidecarDiscoveryTest, AnOversizedSheetIsReportedByWholeBookDiscoveryOnly)
{
    const QUrl book = file(QStringLiteral("Book.mp3"));
    // 2,000,000 bytes are 1953 KB when divided by 1024 and cut, the number in the error text.
    write(folder(), QStringLiteral("Book.cue"), QByteArray(2'000'000, ' '));
    EXPECT_TRUE(perFile({book}).isEmpty());
    const auto result = service.discover({book}, std::nullopt);
    // Being listed as discovered means only that the file was found; reading it can still fail,
    // and then the reason is in errors.
    EXPECT_EQ(result.discoveredFiles, QList<QUrl>({path(QStringLiteral("Book.cue"))}));
    EXPECT_FALSE(result.match);
    EXPECT_EQ(result.errors,
              QStringList({QStringLiteral("Failed to read Book.cue: Sidecar file too large: Book.cue (1953 KB > 1 MB limit)")}));
}

TEST_F(SidecarDiscoveryTest, NamedPipesNeverBlockDiscovery)
{
    // If any step opened a pipe and waited, this test would hang instead of failing.
    const QUrl talk = file(QStringLiteral("talk.mp3"));
    fifo(QStringLiteral("chapters.txt"));
    fifo(QStringLiteral("talk.chapters.txt"));
    fifo(QStringLiteral("talk.cue"));
    EXPECT_TRUE(perFile({talk}).isEmpty());
    const auto result = service.discover({talk}, std::nullopt);
    EXPECT_FALSE(result.match);
    // The named lookup lists its two pipes, and each gives one error. chapters.txt could come only
    // from the folder scan, which leaves the pipe out, so it is neither listed nor reported.
    EXPECT_EQ(result.discoveredFiles,
              QList<QUrl>({path(QStringLiteral("talk.chapters.txt")), path(QStringLiteral("talk.cue"))}));
    EXPECT_EQ(result.errors.size(), 2);
}

TEST_F(SidecarDiscoveryTest, APerTrackRipSheetIsLaidOverItsTracksWhenTheirLengthsAreKnown)
{
    QList<QUrl> tracks;
    QString sheet = QStringLiteral("PERFORMER \"Band\"\nTITLE \"Album\"\n");
    for (int i = 1; i <= 12; ++i) {
        const QString name = QStringLiteral("%1 - Song.flac").arg(i, 2, 10, QLatin1Char('0'));
        tracks << file(name);
        // The name goes in first and fills %1; the number then fills both places of %2. This works
        // because the name has no percent sign that the second arg could replace.
        sheet += QStringLiteral("FILE \"%1\" WAVE\n  TRACK %2 AUDIO\n    TITLE \"Song %2\"\n    INDEX 01 00:00:00\n")
                     .arg(name)
                     .arg(i, 2, 10, QLatin1Char('0'));
    }
    file(QStringLiteral("album.cue"), sheet);
    // album.cue is named after none of the twelve tracks, so none can claim it.
    EXPECT_TRUE(perFile(tracks).isEmpty());
    const auto result = service.discover(tracks, 12 * 240'000);
    EXPECT_EQ(result.discoveredFiles, QList<QUrl>({path(QStringLiteral("album.cue"))}));
    // The sheet is found but not matched: without the length of each file the start of tracks 2 to
    // 12 cannot be placed, and the total alone does not help.
    EXPECT_FALSE(result.match);
    // For the first file alone the sheet's first track still fits.
    const auto single = service.discover({tracks.first()}, 240'000);
    ASSERT_TRUE(single.match);
    EXPECT_TRUE(CueParser::namesSeveralFiles(single.match->parseResult));
    // The same parse result fits a book of one file and not one of twelve, so the number of audio
    // files has to be passed with it.
    EXPECT_TRUE(SidecarDiscoveryService::fitsBook(single.match->parseResult, 1));
    EXPECT_FALSE(SidecarDiscoveryService::fitsBook(single.match->parseResult, 12));

    // With the files' lengths the sheet is the book's: each title where its file starts.
    SidecarDiscoveryService::DurationTable lengths;
    for (const QUrl& track : tracks)
        lengths.insert(track, 240'000);
    const auto laid = service.discover(tracks, 12 * 240'000, lengths);
    ASSERT_TRUE(laid.match);
    EXPECT_EQ(laid.match->confidence, SidecarMatchConfidence::high);
    EXPECT_EQ(laid.match->chapters.size(), 12);
    EXPECT_EQ(laid.match->chapters[11].title, QStringLiteral("Song 12"));
    // Eleven files of 240,000 ms come before the last track, so it starts at 2,640,000 ms.
    EXPECT_EQ(laid.match->chapters[11].startMs, 11 * 240'000);
    EXPECT_TRUE(SidecarDiscoveryService::fitsBook(laid.match->parseResult, 12));
}

TEST_F(SidecarDiscoveryTest, AFixedChapterFileIsReadAgain)
{
    const QUrl book = file(QStringLiteral("Book.mp3"));
    file(QStringLiteral("Book.chapters.txt"), kMp4chaps);
    // This first reading puts the old text in the cache, which the later call must not return.
    EXPECT_EQ(titles(service.evaluatePerFile(book, kThirtyMinutes)->chapters).first(), QStringLiteral("Txt A"));

    // "Fix A" is as long as "Txt A", so the file size stays the same and cannot reveal the edit.
    write(folder(), QStringLiteral("Book.chapters.txt"), "0:00:00.000 Fix A\n0:10:00.000 Txt B\n0:20:00.000 Txt C\n");
    // Sets a fixed modification time and leaves the access time alone. Two writes in quick
    // succession might otherwise carry the same time on a coarse file system clock. The new time
    // is older than the first, so a cache that looked only for newer files would miss it.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder().filePath(QStringLiteral("Book.chapters.txt"))).constData(),
                          times, 0),
              0);
    EXPECT_EQ(titles(service.evaluatePerFile(book, kThirtyMinutes)->chapters).first(), QStringLiteral("Fix A"));
}

TEST_F(SidecarDiscoveryTest, TimestampTextIsValidatedStrictlyWhenTheLengthIsKnown)
{
    const QUrl book = file(QStringLiteral("Book.mp3"));
    // The last chapter is 3 s long against a 600 s book.
    file(QStringLiteral("Book.txt"), QStringLiteral("[0:00] A\n[5:00] B\n[9:57] C\n"));
    // The third chapter would run from 597,000 to 600,000 ms, and with the length known the whole
    // list is refused, not just that chapter. Without a length there is no end to measure, and all
    // three are kept.
    EXPECT_FALSE(service.evaluatePerFile(book, 600'000));
    const auto lenient = service.evaluatePerFile(book, std::nullopt);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->format(), SidecarFormat::simpleText);
    EXPECT_EQ(lenient->chapters.size(), 3);
    // Accepted strictly: every chapter gets its end.
    file(QStringLiteral("Book.txt"), QStringLiteral("[0:00] A\n[5:00] B\n"));
    // Makes sure the next call parses the new two-chapter text and not the stored three-chapter
    // one.
    SidecarFileCache::shared().removeAll();
    const auto strict = service.evaluatePerFile(book, 600'000);
    ASSERT_TRUE(strict);
    // The last chapter has no successor, so its end is the length of the book.
    EXPECT_EQ(strict->chapters[1].endMs, 600'000);
}

TEST_F(SidecarDiscoveryTest, ListsWithNothingLeftAreNotMatched)
{
    const QUrl book = file(QStringLiteral("Book.mp3"));
    // Each start in both files is negative and is dropped. A recognised format with no chapters
    // left is no match, and trying the next candidate does not help as it ends up empty too.
    file(QStringLiteral("Book.chapters.txt"), QStringLiteral("[CHAPTER]\nTIMEBASE=1/1000\nSTART=-5\n"));
    file(QStringLiteral("Book.ffmetadata"), QStringLiteral(";FFMETADATA1\n[CHAPTER]\nSTART=-5000\n[CHAPTER]\nSTART=-1\n"));
    EXPECT_TRUE(perFile({book}).isEmpty());
}

TEST_F(SidecarDiscoveryTest, NamedCandidatesComeBeforeScannedOnesAndNoAudioIsAnError)
{
    const QUrl book = file(QStringLiteral("Book.mp3"));
    file(QStringLiteral("aaa.cue"), kCue);             // scanned, same score as the named one would get without its name
    file(QStringLiteral("Book.ffmetadata"), QStringLiteral(";FFMETADATA1\n[CHAPTER]\nSTART=0\nTITLE=Named\n[CHAPTER]\nSTART=600000\n"));
    const auto result = service.discover({book}, std::nullopt);
    // By name aaa.cue would sort first; the named file leads because its lookup comes before the
    // scan.
    EXPECT_EQ(result.discoveredFiles,
              QList<QUrl>({path(QStringLiteral("Book.ffmetadata")), path(QStringLiteral("aaa.cue"))}));
    ASSERT_TRUE(result.match);
    EXPECT_EQ(result.match->sidecarURL, path(QStringLiteral("Book.ffmetadata")));

    const auto none = service.discover({}, std::nullopt);
    EXPECT_FALSE(none.match);
    EXPECT_TRUE(none.discoveredFiles.isEmpty());
    EXPECT_EQ(none.errors, QStringList({QStringLiteral("No audio files provided")}));
    // Without audio the per-file route returns an empty table and has no place for an error.
    EXPECT_TRUE(perFile({}).isEmpty());
}

TEST_F(SidecarDiscoveryTest, ManyFilesAtOnce)
{
    // Two hundred files, every other one with its own chapter file, read concurrently.
    QList<QUrl> audio;
    SidecarDiscoveryService::DurationTable durations;
    for (int i = 0; i < 200; ++i) {
        const QString base = QStringLiteral("part%1").arg(i, 3, 10, QLatin1Char('0'));
        audio << file(base + QStringLiteral(".mp3"));
        durations.insert(audio.last(), kThirtyMinutes);
        // Files with an odd number get no chapter file and must not borrow a neighbour's, so
        // exactly 100 entries are expected.
        if (i % 2 == 0)
            file(base + QStringLiteral(".chapters.txt"), kMp4chaps);
    }
    const auto table = perFile(audio, durations);
    EXPECT_EQ(table.size(), 100);
    for (int i = 0; i < 200; i += 2)
        EXPECT_EQ(table.value(audio[i]).chapters.size(), 3);
}
