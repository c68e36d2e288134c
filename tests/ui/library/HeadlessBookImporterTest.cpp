/*
 * Runs whole imports on small media files made in temporary folders and checks the book, the
 * errors and the progress that come back. Tests build a request with requestFor, adjust its
 * fields, and hand it to runImport, which waits for the task while the event loop keeps turning.
 * The cases cover progress and cancellation over a large batch, unreadable files, names kept as
 * tagged, where chapters come from, fallbacks against tags, and the marking of video soundtracks.
 * The last test calls the path helpers directly and needs no media.
 */
#include "ui/library/HeadlessBookImporter.h"
#include "book/BookMetadataStore.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace headless_book_importer_test {

using HeadlessBookImporter::ImportError;
using HeadlessBookImporter::Outcome;

// Writes given fields into the store and nothing else, like a finaliser
// over tags that hold exactly these values.
class FixedFinalizer : public ImportFinalizing {
public:
    explicit FixedFinalizer(BookSnapshot tags) : m_tags(std::move(tags)) { }
    // Ignores the tracks, the folder and the cancellation token, so the outcome depends on the
    // given snapshot alone.
    void finalize(BookMetadataStore& store, const QList<Track>&, const std::optional<QUrl>&,
                  const CancellationToken*) const override
    {
        // The snapshot is applied on the store's own thread, and the call returns once that is
        // done, so the values are in place when finalize ends. The store's thread must be running
        // its event loop, and finalize must not run on that same thread, because a blocking queued
        // call to one's own thread deadlocks.
        QMetaObject::invokeMethod(
            &store, [&store, tags = m_tags] { store.applySnapshot(tags); }, Qt::BlockingQueuedConnection);
    }

private:
    BookSnapshot m_tags;
};

// Collects (done, total) pairs in the order they arrive. The mutex lets reports come from a thread
// other than the one that reads them.
struct ProgressLog {
    QMutex lock;
    std::vector<std::pair<int, int>> reports;
    // The returned function keeps a pointer to this log, so the log has to outlive the import that
    // reports to it.
    HeadlessBookImporter::Progress callback()
    {
        return [this](int done, int total) {
            QMutexLocker locker(&lock);
            reports.emplace_back(done, total);
        };
    }
};

// Waits up to 120 seconds for the import. The wait handles events, so queued calls to objects on
// the test thread still get through, which a plain blocking wait would hold up. After a timeout
// the expectation has failed and a default Outcome is returned, so that the result of an
// unfinished task is not read.
Outcome runImport(HeadlessBookImporter::Request request)
{
    QObject context;
    AsyncTask<Outcome> task = HeadlessBookImporter::makeBook(std::move(request), &context);
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 120000));
    return task.isDone() ? task.result() : Outcome {};
}

// A request with a new book id and a fixed creation time in whole seconds, so that the stored
// times can be compared exactly. Progress, cancellation, finaliser and fallbacks keep their
// defaults until a test sets them.
HeadlessBookImporter::Request requestFor(const QList<QUrl>& urls)
{
    HeadlessBookImporter::Request request;
    request.urls = urls;
    request.bookID = QUuid::createUuid();
    request.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    return request;
}

QStringList chapterTitles(const BookStateDTO& state)
{
    QStringList out;
    for (const Bookmark& b : state.bookmarks)
        out << b.title;
    return out;
}

// Paths of everything below the folder, hidden entries and subfolders included. Sorting is needed
// because the iterator promises no order, and two listings are compared for equality.
QStringList listing(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// Forty-five tiny copies of one tone, "Track 01.mp3" to "Track 45.mp3".
class ManyFilesTest : public ::testing::Test {
protected:
    // Runs once for the suite: the tone is encoded a single time and then copied, which is much
    // cheaper than 45 encodings. The tests share these files and must leave the folder as they
    // found it.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        const QString first = dir->filePath(QStringLiteral("Track 01.mp3"));
        ASSERT_TRUE(TestMedia::makeTone(first, 0.3));
        for (int i = 1; i <= 45; ++i) {
            // The number is padded to two digits, so 7 gives "Track 07.mp3" and 45 gives "Track
            // 45.mp3".
            const QString path = dir->filePath(QStringLiteral("Track %1.mp3").arg(i, 2, 10, QLatin1Char('0')));
            // Number 1 is the source of the copies and already exists; QFile::copy does not
            // overwrite, so copying it onto itself would fail.
            if (i > 1) {
                ASSERT_TRUE(QFile::copy(first, path));
            }
            files.append(QUrl::fromLocalFile(path));
        }
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
        // A repeated run of the suite in one process would otherwise append to a list that still
        // names files of the deleted folder.
        files.clear();
    }
    static QTemporaryDir* dir;
    static QList<QUrl> files;
};
QTemporaryDir* ManyFilesTest::dir = nullptr;
QList<QUrl> ManyFilesTest::files;

// The total is 90 because each of the 45 files counts twice, once for loading and once for the
// format pass. Loading reports after 20, 40 and 45 files; the second pass then climbs from above
// 45 to 90.
TEST_F(ManyFilesTest, LoadingFillsTheFirstHalfOfTheProgressInBatchesAndTheFormatPassTheSecond)
{
    ProgressLog progress;
    HeadlessBookImporter::Request request = requestFor(files);
    // The files go in backwards, so that the comparison with the ordered list proves that the
    // import sorts them.
    std::reverse(request.urls.begin(), request.urls.end());
    request.progress = progress.callback();
    const Outcome outcome = runImport(request);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.book->sourceURLs, files); // natural order, whatever the given order
    EXPECT_TRUE(outcome.book->unreadable.isEmpty());

    QMutexLocker locker(&progress.lock);
    // Stops the test before the fixed indexes below could run past the end, and asks for at least
    // one report from the second pass.
    ASSERT_GT(progress.reports.size(), 3u);
    EXPECT_EQ(progress.reports[0], std::make_pair(20, 90));
    EXPECT_EQ(progress.reports[1], std::make_pair(40, 90));
    EXPECT_EQ(progress.reports[2], std::make_pair(45, 90));
    for (std::size_t i = 3; i < progress.reports.size(); ++i) {
        EXPECT_EQ(progress.reports[i].second, 90);
        EXPECT_GT(progress.reports[i].first, 45);
        // Equal neighbours are allowed here: the second pass may repeat a figure but may not fall
        // back.
        EXPECT_GE(progress.reports[i].first, progress.reports[i - 1].first);
    }
    EXPECT_EQ(progress.reports.back(), std::make_pair(90, 90));
}

TEST_F(ManyFilesTest, ACancelBetweenBatchesEndsTheImportAndLeavesNothingBehind)
{
    const QStringList before = listing(dir->path());
    auto token = std::make_shared<ManualCancellationToken>();
    HeadlessBookImporter::Request request = requestFor(files);
    std::vector<std::pair<int, int>> reports;
    // Cancels from inside the first report, that is after 20 files, so the import has to notice
    // the token before the next batch would report 40.
    request.progress = [&reports, token](int done, int total) {
        reports.emplace_back(done, total);
        token->cancel();
    };
    request.cancellation = token;
    const Outcome outcome = runImport(request);
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error, ImportError::cancelled);
    // A single report shows that the second batch did not complete after the cancellation.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>> {{20, 90}}));
    // The folder of the sources holds the same entries as before, so the abandoned import left no
    // file among them.
    EXPECT_EQ(listing(dir->path()), before);

    // Cancelled before it starts: nothing is loaded, nothing reported.
    reports.clear();
    // The request still carries the token cancelled above, which makes this second run start out
    // cancelled.
    EXPECT_EQ(runImport(request).error, ImportError::cancelled);
    EXPECT_TRUE(reports.empty());
}

// Three files with a damaged one in the middle: the import succeeds with the two good ones and
// names the third. It fails with noReadableAudio when nothing readable remains, be it one damaged
// file or an empty list.
TEST(HeadlessImport, UnreadableFilesAreListedAndOnlyNoTrackAtAllFails)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("The Book"));
    QDir().mkpath(folder);
    ASSERT_TRUE(TestMedia::makeTone(
        folder + QStringLiteral("/01.mp3"), 0.5, 44100, 2,
        {"-c:a", "libmp3lame", "-metadata", "album=Tagged Album", "-metadata", "artist=Tagged Author"}));
    ASSERT_TRUE(TestMedia::makeTone(folder + QStringLiteral("/03.mp3"), 0.5));
    QFile damaged(folder + QStringLiteral("/02.mp3"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The bytes begin with "ID3", the marker of an MP3 tag, but hold only text: 27 bytes repeated
    // 40 times, 1080 in all. The file is therefore neither empty nor missing, and still has no
    // audio to load.
    damaged.write(QByteArray("ID3 this is no audio at all").repeated(40));
    damaged.close();
    const QUrl one = QUrl::fromLocalFile(folder + QStringLiteral("/01.mp3"));
    const QUrl two = QUrl::fromLocalFile(folder + QStringLiteral("/02.mp3"));
    const QUrl three = QUrl::fromLocalFile(folder + QStringLiteral("/03.mp3"));

    ProgressLog progress;
    HeadlessBookImporter::Request request = requestFor({one, two, three});
    request.progress = progress.callback();
    const Outcome outcome = runImport(request);
    ASSERT_TRUE(outcome.ok());
    const HeadlessBookImporter::MadeBook& made = *outcome.book;
    // The damaged file is absent from the sources while the other two keep their order.
    EXPECT_EQ(made.sourceURLs, (QList<QUrl> {one, three}));
    ASSERT_EQ(made.unreadable.size(), 1);
    EXPECT_EQ(made.unreadable[0].url, two);
    // One chapter for each readable file, none for the damaged one.
    EXPECT_EQ(made.state.bookmarks.size(), 2);
    // With a file unreadable the last report stays below the total.
    EXPECT_LT(progress.reports.back().first, 6);
    // The tags fill the metadata through the real finaliser.
    EXPECT_EQ(made.state.metadata.title, std::optional<QString>(QStringLiteral("Tagged Album")));
    EXPECT_EQ(made.state.metadata.author, std::optional<QString>(QStringLiteral("Tagged Author")));

    // The stored state of a new book.
    EXPECT_EQ(made.state.id, request.bookID);
    EXPECT_EQ(made.state.schemaVersion, 1);
    EXPECT_EQ(made.state.revision, 0);
    EXPECT_EQ(made.state.builtRevision, 0);
    EXPECT_FALSE(made.state.settings.has_value());
    EXPECT_FALSE(made.state.lastBuild.has_value());
    // Both times come from the request and not from the clock at the end of the import.
    EXPECT_EQ(made.state.createdAt, request.createdAt);
    EXPECT_EQ(made.state.editedAt, request.createdAt);

    EXPECT_EQ(runImport(requestFor({two})).error, ImportError::noReadableAudio);
    ProgressLog none;
    // An empty list gives the same error as a list of unreadable files, but without any progress
    // report.
    HeadlessBookImporter::Request empty = requestFor({});
    empty.progress = none.callback();
    EXPECT_EQ(runImport(empty).error, ImportError::noReadableAudio);
    EXPECT_TRUE(none.reports.empty());
}

// A new library book holds the names as the files' tags write them: correct
// letters are not "repaired", a leading "-" gets no space in front.
TEST(HeadlessImport, TheSavedBookKeepsTheNamesAsWritten)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Names"));
    QDir().mkpath(folder);
    const QString album = QStringView(u"-Ñuñoa").toString();
    const QString artist = QStringView(u"CARLOS MUÑOZ").toString();
    // Accented capitals and small letters, and a leading hyphen, are the spellings a clean-up step
    // would be likely to alter. UTF-16 literals keep them exact.
    const QStringList titles = {QStringView(u"Voilà").toString(), QStringView(u"Là-bas").toString(),
                                QStringView(u"PEÑA").toString(), QStringLiteral("-Prologue")};
    QList<QUrl> urls;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        // Numbering the files from 01 makes the import's natural order the same as the order of
        // the titles, so the two lists can be compared directly.
        urls << QUrl::fromLocalFile(folder + QStringLiteral("/%1.mp3").arg(i + 1, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(TestMedia::makeTone(urls.last().toLocalFile(), 0.3, 44100, 2,
                                        {"-c:a", "libmp3lame", "-metadata", "album=" + album, "-metadata",
                                         "artist=" + artist, "-metadata", "title=" + titles[i]}));
    }
    const Outcome outcome = runImport(requestFor(urls));
    ASSERT_TRUE(outcome.ok());
    const HeadlessBookImporter::MadeBook& made = *outcome.book;
    // The album tag becomes the title of the book and the artist tag its author, while the title
    // tag of a file names its chapter.
    EXPECT_EQ(made.state.metadata.title, std::optional<QString>(album));
    EXPECT_EQ(made.state.metadata.author, std::optional<QString>(artist));
    QStringList saved;
    for (const Bookmark& b : made.state.bookmarks)
        saved << b.title;
    EXPECT_EQ(saved, titles);
}

// Two runs use the same cue text: beside a plain MP3 its two titles become the chapters, beside a
// file with embedded chapters they are left unused.
TEST(HeadlessImport, ChapterFilesApplyOnlyWhenNoTrackCarriesChapterMarks)
{
    QTemporaryDir dir;
    // Cue times are minutes, seconds and frames, so 00:01:00 means one second. Both entries fall
    // inside the three-second tone.
    const QString cue = QStringLiteral("TITLE \"Book\"\n"
                                       "  TRACK 01 AUDIO\n    TITLE \"From The Sheet\"\n    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n    TITLE \"Sheet Two\"\n    INDEX 01 00:01:00\n");
    const auto writeCue = [&](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(cue.toUtf8());
    };

    // A plain file with its own cue sheet: the sheet's chapters.
    const QString plainFolder = dir.filePath(QStringLiteral("Plain"));
    QDir().mkpath(plainFolder);
    ASSERT_TRUE(TestMedia::makeTone(plainFolder + QStringLiteral("/book.mp3"), 3.0));
    // The sheet shares the base name of the audio file, which ties it to that file.
    writeCue(plainFolder + QStringLiteral("/book.cue"));
    Outcome outcome = runImport(requestFor({QUrl::fromLocalFile(plainFolder + QStringLiteral("/book.mp3"))}));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(chapterTitles(outcome.book->state), (QStringList {"From The Sheet", "Sheet Two"}));

    // A file with chapter marks inside: the sheet beside it is ignored.
    const QString markedFolder = dir.filePath(QStringLiteral("Marked"));
    QDir().mkpath(markedFolder);
    QFile meta(dir.filePath(QStringLiteral("chapters.txt")));
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    // With a time base of 1/1000 the marks are in milliseconds: 0 to 1500 and 1500 to 3000, which
    // fills the three seconds of the tone.
    meta.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Inside One\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Inside Two\n");
    meta.close();
    // Input 0 is the generated sine and input 1 the metadata file. Both map options name input 1,
    // so the tags and chapters are taken from the text and written into the M4B.
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-i", meta.fileName(),
                                      "-map_metadata", "1", "-map_chapters", "1", "-c:a", "aac", "-b:a", "128k",
                                      markedFolder + QStringLiteral("/book.m4b")}));
    writeCue(markedFolder + QStringLiteral("/book.cue"));
    outcome = runImport(requestFor({QUrl::fromLocalFile(markedFolder + QStringLiteral("/book.m4b"))}));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(chapterTitles(outcome.book->state), (QStringList {"Inside One", "Inside Two"}));
}

// A chapter file for the whole book beside several files (named after none
// of them): its chapters are laid over the files, across their joins.
TEST(HeadlessImport, AWholeBookChapterFileIsLaidAcrossTheFiles)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Book"));
    QDir().mkpath(folder);
    ASSERT_TRUE(TestMedia::makeTone(folder + QStringLiteral("/01.mp3"), 2.0));
    ASSERT_TRUE(TestMedia::makeTone(folder + QStringLiteral("/02.mp3"), 2.0));
    // Named after the folder and not after 01 or 02, so it belongs to the book as a whole.
    QFile cue(folder + QStringLiteral("/Book.cue"));
    ASSERT_TRUE(cue.open(QIODevice::WriteOnly));
    // The sheet names only 01.mp3, yet its last entry starts at 3 seconds while that file lasts 2.
    // The times can only be met if they are counted along both files.
    cue.write("TITLE \"Book\"\nFILE \"01.mp3\" MP3\n"
              "  TRACK 01 AUDIO\n    TITLE \"Opening\"\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    TITLE \"Across\"\n    INDEX 01 00:01:00\n"
              "  TRACK 03 AUDIO\n    TITLE \"Closing\"\n    INDEX 01 00:03:00\n");
    cue.close();
    const Outcome outcome = runImport(requestFor(
        {QUrl::fromLocalFile(folder + QStringLiteral("/01.mp3")), QUrl::fromLocalFile(folder + QStringLiteral("/02.mp3"))}));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(chapterTitles(outcome.book->state), (QStringList{"Opening", "Across", "Closing"}));
    // This is a reference into the outcome, which has to stay alive as long as the chapters are
    // read.
    const QList<Bookmark>& chapters = outcome.book->state.bookmarks;
    ASSERT_EQ(chapters.size(), 3);
    // "Across" runs from the first file's second second into the second file.
    EXPECT_NEAR(chapters[0].duration, 1.0, 0.1);
    // The chapter starts at 1 second and ends where the next one starts, at 3, across the join at
    // 2. The tolerance of 0.1 leaves room for the padding an MP3 encoder adds.
    EXPECT_NEAR(chapters[1].duration, 2.0, 0.1);
    EXPECT_NEAR(chapters[2].duration, 1.0, 0.1);
}

// Each case feeds fixed tags through FixedFinalizer and sets its own fallbacks, so that both sides
// are known. A value from the tags wins over its fallback, and an empty fallback does not create a
// series.
TEST(HeadlessImport, FallbacksFillOnlyWhatTheTagsLeaveOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.mp3"));
    ASSERT_TRUE(TestMedia::makeTone(path, 0.3));

    BookSnapshot nothing;
    BookSnapshot tagged;
    tagged.title = QStringLiteral("From Tags");
    tagged.seriesName = QStringLiteral("Tag Series");
    tagged.seriesIndex = 4;
    BookSnapshot spaces;
    // Spaces alone still count as a title given by the tags, so the fallback must not replace
    // them.
    spaces.title = QStringLiteral("   ");
    struct Case {
        const char* name;
        BookSnapshot tags;
        std::optional<QString> title;
        std::optional<QString> seriesName;
        std::optional<std::int64_t> seriesIndex;
        std::optional<QString> expectedTitle;
        std::optional<QString> expectedSeries;
        std::optional<std::int64_t> expectedIndex;
    };
    // Columns after the name: tags, the three fallbacks, then the three expected values. In "tags
    // win" the fallback index 2 gives way to 4.
    const QList<Case> cases {
        {"no tags", nothing, "Folder Title", "Folder Series", 2, "Folder Title", "Folder Series", 2},
        {"tags win", tagged, "Folder Title", "Folder Series", 2, "From Tags", "Tag Series", 4},
        {"empty fallbacks", nothing, "", "", std::nullopt, "", std::nullopt, std::nullopt},
        {"a title of spaces is a title", spaces, "Folder Title", std::nullopt, 1, "   ", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessBookImporter::Request request = requestFor({QUrl::fromLocalFile(path)});
        request.finalizer = std::make_shared<FixedFinalizer>(c.tags);
        request.fallbackTitle = c.title;
        request.fallbackSeriesName = c.seriesName;
        request.fallbackSeriesIndex = c.seriesIndex;
        const Outcome outcome = runImport(request);
        ASSERT_TRUE(outcome.ok());
        // A missing title and an empty one are treated as equal here. The series values are
        // compared as optionals, so there a missing value and an empty one would differ.
        EXPECT_EQ(outcome.book->state.metadata.title.value_or(QString()), c.expectedTitle.value_or(QString()));
        EXPECT_EQ(outcome.book->state.metadata.seriesName, c.expectedSeries);
        EXPECT_EQ(outcome.book->state.metadata.seriesIndex, c.expectedIndex);
    }
}

TEST(HeadlessImport, VideoSoundtracksAreMarkedThroughAnyPathSpelling)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.m4a"));
    const QString b = dir.filePath(QStringLiteral("b.m4a"));
    ASSERT_TRUE(TestMedia::makeTone(a, 0.3));
    ASSERT_TRUE(TestMedia::makeTone(b, 0.3));
    HeadlessBookImporter::Request request = requestFor({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    // The spelling takes a detour through "sub", a folder that is not created, so it matches b.m4a
    // only once the dots are resolved in the text of the path.
    request.videoSourceURLs = {QUrl::fromLocalFile(dir.path() + QStringLiteral("/./sub/../b.m4a"))};
    request.finalizer = std::make_shared<FixedFinalizer>(BookSnapshot {});
    const Outcome outcome = runImport(request);
    ASSERT_TRUE(outcome.ok());
    // One flag per track in chapter order, a before b; only the second was listed as a video
    // source.
    QList<bool> fromVideo;
    for (const Bookmark& bookmark : outcome.book->state.bookmarks)
        for (const Track& track : bookmark.tracks)
            fromVideo << track.fromVideo();
    EXPECT_EQ(fromVideo, (QList<bool> {false, true}));
}

TEST(HeadlessImport, CommonFolder)
{
    // Builds tracks from bare paths with new ids. The paths are plain text here, so no file has to
    // exist.
    const auto tracksIn = [](const QStringList& paths) {
        QList<Track> tracks;
        for (const QString& path : paths)
            tracks << Track(TrackFields {.id = QUuid::createUuid(), .url = QUrl::fromLocalFile(path)});
        return tracks;
    };
    // Files directly in one folder give that folder, even "/A" or "/". Files one level below a
    // shared folder give it too, as with d1 and d2 under /A/B/C, but not when it is as shallow as
    // /A. A file two levels down, such as d/e, gives no folder, and neither does an empty list.
    const QList<std::pair<QStringList, std::optional<QString>>> cases {
        {{"/A/B/C/d1/1.mp3", "/A/B/C/d2/2.mp3"}, "/A/B/C"},
        {{"/A/B/C/1.mp3", "/A/B/C/d/e/2.mp3"}, std::nullopt},
        {{"/A/x/1.mp3", "/B/y/2.mp3"}, std::nullopt},
        {{"/A/d1/1.mp3", "/A/d2/2.mp3"}, std::nullopt},
        {{"/A/1.mp3", "/A/./2.mp3"}, "/A"},
        {{"/1.mp3"}, "/"},
        {{"/A/B/C/1.mp3", "/A/B/C/d/2.mp3"}, "/A/B/C"},
        {{}, std::nullopt},
    };
    for (const auto& [paths, folder] : cases) {
        const std::optional<QUrl> found = HeadlessBookImporter::commonFolder(tracksIn(paths));
        EXPECT_EQ(found ? std::optional<QString>(found->toLocalFile()) : std::nullopt, folder)
            << paths.join(u',').toStdString();
    }
    // Resolves "." and ".." in the text: "b/.." cancels out, which leaves /A/c.m4a.
    EXPECT_EQ(HeadlessBookImporter::standardizedPaths({QUrl::fromLocalFile(QStringLiteral("/A/./b/../c.m4a"))}),
              QStringList {QStringLiteral("/A/c.m4a")});
}

} // namespace headless_book_importer_test
