/*
 * Checks the decisions an import makes, without running one: which files may be combined, which
 * are protected or xHE-AAC, how new tracks join the book, where chapters come from, which folder
 * may hold the cover and how often progress is published. Tables of cases go straight into the
 * ImportRules functions, with tracks and paths that need not exist on disk. The two tests of
 * audioFilesLeftOut are different: they build real folders, because that function has to look at
 * the disk to name what a folder walk passed over.
 */
#include "book/BookFixtures.h"
#include "ui/import/ImportRules.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ImportRules;

namespace {

// Nothing exists at these paths, so the rules tested with them can go only by the names.
QList<QUrl> urls(const QStringList& names)
{
    QList<QUrl> out;
    for (const QString& n : names)
        out << QUrl::fromLocalFile(QStringLiteral("/books/") + n);
    return out;
}

// Builds a new Track from the changed fields of a plain one. An empty codec stands for a track
// whose format is not known.
Track coded(const QString& path, std::optional<QString> codec)
{
    TrackFields f = track(path, 1).fields();
    f.cachedCodec = std::move(codec);
    return Track(std::move(f));
}

QStringList names(const QList<Track>& tracks)
{
    QStringList out;
    for (const Track& t : tracks)
        out << t.url().fileName();
    return out;
}

} // namespace

TEST(ImportM4BRules, TableOfBookAndImportKinds)
{
    using V = M4BVerdict;
    const QStringList emptyBook;
    const QStringList m4bBook{"one.m4b"};
    const QStringList otherBook{"a.mp3", "b.m4a"};
    struct Case {
        QStringList book;
        QStringList import;
        V verdict;
        const char* what;
    };
    // A selection that is mixed in itself is reported as such whatever the book holds: an M4B book
    // given x.m4b and y.mp3 yields mixedSelection, not cannotMixM4B. Importing nothing is accepted
    // for each kind of book. The extension counts in any letter case, both in the book and in the
    // import.
    const Case cases[] = {
        {emptyBook, {"x.m4b", "y.m4b"}, V::accept, "empty book, M4B files"},
        {emptyBook, {"x.mp3", "y.flac"}, V::accept, "empty book, other files"},
        {emptyBook, {"x.m4b", "y.mp3"}, V::mixedSelection, "empty book, mixed"},
        {emptyBook, {}, V::accept, "empty book, nothing"},
        {m4bBook, {"two.m4b"}, V::accept, "M4B book, more M4B"},
        {m4bBook, {"one.m4b"}, V::accept, "M4B book, the same M4B again"},
        {m4bBook, {"x.mp3"}, V::cannotMixM4B, "M4B book, other files"},
        {m4bBook, {"x.m4b", "y.mp3"}, V::mixedSelection, "M4B book, mixed"},
        {m4bBook, {}, V::accept, "M4B book, nothing"},
        {otherBook, {"x.m4b"}, V::cannotAddM4B, "other book, M4B"},
        {otherBook, {"x.mp3"}, V::accept, "other book, other files"},
        {otherBook, {"x.mp3", "y.m4b"}, V::mixedSelection, "other book, mixed"},
        {otherBook, {}, V::accept, "other book, nothing"},
        {otherBook, {"BIG.M4B"}, V::cannotAddM4B, "upper-case extension is an M4B"},
        {emptyBook, {"BIG.M4B", "x.mp3"}, V::mixedSelection, "upper-case extension mixed"},
        {QStringList{"OLD.M4B"}, {"x.mp3"}, V::cannotMixM4B, "upper-case M4B in the book"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m4bVerdict(urls(c.book), urls(c.import)), c.verdict) << c.what;
}

TEST(ImportDetection, ProtectedAndXHEAACByCodecExtensionAndProbe)
{
    struct Case {
        const char* file;
        std::optional<QString> codec;
        bool probeSays;
        bool isProtected;
        bool isXHE;
        // Whether the probe has to be called at all, checked apart from its answer, so that a
        // needless call fails the test even when the result is right.
        bool probeAsked;
    };
    // The name "paac" marks protection and must match exactly, so "PAAC" does not. The name
    // "xhe-aac" settles the question without the probe. The other AAC names lead to the probe, but
    // only in m4a, m4b and mp4 files, with the extension in any letter case: a bare .aac, an MP3
    // or an unknown codec is not probed, even where the probe would say yes.
    const Case cases[] = {
        {"a.m4a", QStringLiteral("paac"), true, true, false, false},
        {"a.m4a", QStringLiteral("PAAC"), true, false, false, false},
        {"a.m4a", QStringLiteral("xhe-aac"), false, false, true, false},
        {"a.aac", QStringLiteral("xhe-aac"), false, false, true, false},
        {"a.m4a", QStringLiteral("aac"), true, false, true, true},
        {"a.m4a", QStringLiteral("aac"), false, false, false, true},
        {"a.M4B", QStringLiteral("he-aac"), true, false, true, true},
        {"a.mp4", QStringLiteral("he-aacv2"), true, false, true, true},
        {"a.m4b", QStringLiteral("aac-lc"), true, false, true, true},
        {"a.aac", QStringLiteral("aac"), true, false, false, false},
        {"a.mp3", QStringLiteral("mp3"), true, false, false, false},
        {"a.m4a", std::nullopt, true, false, false, false},
    };
    for (const Case& c : cases) {
        const Track t = coded(QStringLiteral("/books/") + c.file, c.codec);
        bool asked = false;
        const auto probe = [&](const QUrl& url) {
            asked = true;
            EXPECT_EQ(url, t.url());
            return c.probeSays;
        };
        EXPECT_EQ(isProtected(t), c.isProtected) << c.file << " " << c.codec.value_or("-").toStdString();
        EXPECT_EQ(isXHEAAC(t, probe), c.isXHE) << c.file << " " << c.codec.value_or("-").toStdString();
        EXPECT_EQ(asked, c.probeAsked) << c.file << " " << c.codec.value_or("-").toStdString();
    }
    // The lists keep the order of the tracks; one track can be in both.
    const QList<Track> all{coded("/b/1.m4a", "paac"), coded("/b/2.m4a", "aac"), coded("/b/3.m4a", "xhe-aac")};
    EXPECT_EQ(names(protectedTracks(all)), QStringList{"1.m4a"});
    // The probe says yes to everything, yet 1.m4a is missing: its codec "paac" never reaches the
    // probe.
    EXPECT_EQ(names(xheAACTracks(all, [](const QUrl&) { return true; })), (QStringList{"2.m4a", "3.m4a"}));
}

TEST(ImportMerge, AutoSortModesAndDuplicates)
{
    const Track old10 = track("/b/Chapter 10.mp3", 1);
    const Track old2 = track("/b/Chapter 2.mp3", 1);
    const Track new1 = track("/b/Chapter 1.mp3", 1);
    const Track new11 = track("/b/Chapter 11.mp3", 1);
    const Track dupOf2 = track("/b/Chapter 2.mp3", 1); // same file loaded again: new id
    // The book holds 10 before 2, out of natural order, so that the cases can tell whether its own
    // order was kept.
    const QList<Track> existing{old10, old2};
    const QList<Track> loaded{new11, dupOf2, new1};

    struct Case {
        bool autoSort;
        TrackSortMode mode;
        QStringList expected;
    };
    // With auto-sort the whole list is sorted. Without it the tracks of the book keep their
    // places, 10 then 2, and only the new ones are sorted among themselves and appended: 11, 2 and
    // 1 lose the duplicate 2 and follow as 1, 11.
    const Case cases[] = {
        {true, TrackSortMode::automatic, {"Chapter 1.mp3", "Chapter 2.mp3", "Chapter 10.mp3", "Chapter 11.mp3"}},
        {false, TrackSortMode::automatic, {"Chapter 10.mp3", "Chapter 2.mp3", "Chapter 1.mp3", "Chapter 11.mp3"}},
        {true, TrackSortMode::filename, {"Chapter 1.mp3", "Chapter 2.mp3", "Chapter 10.mp3", "Chapter 11.mp3"}},
        {false, TrackSortMode::filename, {"Chapter 10.mp3", "Chapter 2.mp3", "Chapter 1.mp3", "Chapter 11.mp3"}},
    };
    for (const Case& c : cases) {
        const QList<Track> merged = mergeImportedTracks(existing, loaded, c.autoSort, c.mode);
        EXPECT_EQ(names(merged), c.expected) << c.autoSort << " " << int(c.mode);
        // The copy already in the book wins over the one loaded again.
        EXPECT_TRUE(merged.contains(old2));
        // Both copies have the same path, so only the id tells them apart. Keeping the old copy
        // matters to whatever refers to the track by that id.
        EXPECT_FALSE(merged.contains(dupOf2));
    }
    // An unknown stored sort mode sorts as automatic.
    EXPECT_EQ(trackSortModeFromPreference(QStringLiteral("byMoonPhase")), TrackSortMode::automatic);
    // Adding only files already in the book changes nothing.
    EXPECT_EQ(mergeImportedTracks(existing, {dupOf2}, false, TrackSortMode::automatic), existing);
}

TEST(ImportChapterSources, EmbeddedThenDroppedThenDiscoveryForNewBooksOnly)
{
    const QList<Track> plain{track("/b/a.mp3", 10), track("/b/b.mp3", 10)};
    // Only the first of the two files has marks; one such file is enough to choose the embedded
    // chapters.
    const QList<Track> withMarks{track("/b/a.m4b", 10, {mark("One", 0), mark("Two", 5)}), track("/b/b.m4b", 10)};
    struct Case {
        QList<Track> tracks;
        bool dropped;
        // How much the book held before the import; zero means a new book.
        qsizetype prior;
        ChapterSource expected;
    };
    // Embedded marks win over a dropped chapter file, and that wins over discovery. Discovery is
    // left for a new book, so adding plain files to an existing one gives none.
    const Case cases[] = {
        {withMarks, true, 0, ChapterSource::embedded},  {withMarks, false, 0, ChapterSource::embedded},
        {withMarks, true, 3, ChapterSource::embedded},  {plain, true, 0, ChapterSource::droppedFile},
        {plain, true, 3, ChapterSource::droppedFile},   {plain, false, 0, ChapterSource::discovery},
        {plain, false, 3, ChapterSource::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chapterSourceFor(c.tracks, c.dropped, c.prior), c.expected) << c.dropped << " " << c.prior;
    // The durations are added before the conversion: 3.2354 s gives 3235 ms. Cutting each to whole
    // milliseconds first would give 1234 + 2000 = 3234.
    EXPECT_EQ(totalDurationMs({track("/b/a.mp3", 1.2345), track("/b/b.mp3", 2.0009)}), 3235);
}

TEST(ImportInputs, ChapterFilesBatchesAndVideos)
{
    // A .txt file counts by its name: chapters.txt is taken, while readme.txt in either letter
    // case and notes.txt are not. The result keeps the order of the input.
    const QList<QUrl> collected = urls({"01.mp3", "book.cue", "readme.txt", "README.TXT", "chapters.txt",
                                        "info.xml", "x.ffmetadata", "cover.jpg", "notes.txt"});
    EXPECT_EQ(chapterFilesAmong(collected), urls({"book.cue", "chapters.txt", "info.xml", "x.ffmetadata"}));

    QList<QUrl> many;
    for (int i = 0; i < 45; ++i)
        many << QUrl::fromLocalFile(QStringLiteral("/b/%1.mp3").arg(i));
    // 45 files split into 20 + 20 + 5; the last batch takes the remainder, and the order is kept.
    const QList<QList<QUrl>> batches = loadBatches(many);
    ASSERT_EQ(batches.size(), 3);
    EXPECT_EQ(batches[0].size(), 20);
    EXPECT_EQ(batches[1].size(), 20);
    EXPECT_EQ(batches[2].size(), 5);
    EXPECT_EQ(batches[2].last(), many.last());

    // No file exists at these paths, so the extension alone has to decide.
    EXPECT_TRUE(isVideoInput(QUrl::fromLocalFile("/b/film.mkv")));
    EXPECT_FALSE(isVideoInput(QUrl::fromLocalFile("/b/tone.m4a")));
}

TEST(ImportCoverFolder, NearestFolderHoldingAllTracksNeverAboveTheChosenFolder)
{
    const QList<Track> oneFolder{track("/x/Book/01.mp3", 1), track("/x/Book/02.mp3", 1)};
    // The nearest folder above all three is /x/Book, but none of the files lies directly in it. It
    // counts only when the user chose it, as the cases below show.
    const QList<Track> discs{track("/x/Book/CD 1/01.mp3", 1), track("/x/Book/CD 2/01.mp3", 1),
                             track("/x/Book/CD 10/01.mp3", 1)};
    const QUrl book = QUrl::fromLocalFile("/x/Book");
    EXPECT_EQ(commonSourceFolder(oneFolder), std::optional(book));
    EXPECT_EQ(commonSourceFolder(oneFolder, {book}), std::optional(book));
    // Disc folders: the book's folder, because the user chose it.
    EXPECT_EQ(commonSourceFolder(discs, {book}), std::optional(book));
    // A trailing slash in the chosen folder must not change the match or appear in the result.
    EXPECT_EQ(commonSourceFolder(discs, {QUrl::fromLocalFile("/x/Book/")}), std::optional(book));
    // Loose files from several folders, or disc folders dropped one by one: no folder.
    EXPECT_EQ(commonSourceFolder(discs), std::nullopt);
    EXPECT_EQ(commonSourceFolder(discs, {QUrl::fromLocalFile("/x/Book/CD 1"), QUrl::fromLocalFile("/x/Book/CD 2")}),
              std::nullopt);
    // A folder whose name merely starts like the chosen one is not inside it.
    EXPECT_EQ(commonSourceFolder({track("/x/Books/a/1.mp3", 1), track("/x/Books/b/1.mp3", 1)}, {book}), std::nullopt);
    // Without tracks there is no folder to find.
    EXPECT_EQ(commonSourceFolder({}), std::nullopt);
}

TEST(ImportCachingThrottle, OneUpdatePerIntervalAndTheLastAlways)
{
    ProgressThrottle throttle;
    QList<int> published;
    // Ten updates 0.1 s apart on a clock that starts at 0.
    for (int i = 1; i <= 10; ++i)
        if (throttle.shouldPublish(i, 10, 0.1 * i))
            published << i;
    // Update 1 passes at 0.1 s. Updates 2 to 4 come at most 0.3 s after it and are held back, 5
    // passes after 0.4 s and 9 after another 0.4 s. Update 10 follows only 0.1 s later but passes
    // because it is the last.
    EXPECT_EQ(published, (QList<int>{1, 5, 9, 10}));
    // A final update arriving at once still goes through.
    ProgressThrottle burst;
    // The first update passes whatever the clock shows, so a new throttle must not treat time zero
    // as its last update.
    EXPECT_TRUE(burst.shouldPublish(1, 3, 5.0));
    EXPECT_FALSE(burst.shouldPublish(2, 3, 5.01));
    EXPECT_TRUE(burst.shouldPublish(3, 3, 5.02));
}

TEST(ImportCachingThrottle, ManyFilesPublishInPortionsNotPerFile)
{
    // Files whose facts come slower than the interval (a busy machine, a slow
    // disk): time alone would let every file through, each update working
    // over the whole book on the main thread.
    for (const int total : {40, 5000, 20000}) {
        SCOPED_TRACE(total);
        ProgressThrottle throttle;
        QList<int> published;
        // The clock moves one second per file, more than the interval, so here only the limit on
        // portions can hold an update back.
        for (int done = 1; done <= total; ++done)
            if (throttle.shouldPublish(done, total, 1.0 * done))
                published << done;
        // The two extra updates leave room for the first and the last file, which are published
        // even when they do not fall on the edge of a portion.
        EXPECT_LE(published.size(), cachingUpdatePortions + 2);
        EXPECT_GE(published.size(), cachingUpdatePortions);
        ASSERT_FALSE(published.isEmpty());
        EXPECT_EQ(published.first(), 1);
        EXPECT_EQ(published.last(), total);
        // Evenly spread: no portion longer than twice its share.
        for (qsizetype i = 1; i < published.size(); ++i)
            EXPECT_LE(published[i] - published[i - 1], 2 * (total + cachingUpdatePortions - 1) / cachingUpdatePortions);
    }
}

TEST(ImportInputs, AudioFilesTheFolderWalkLeftOutAreNamed)
{
    QTemporaryDir dir;
    // Creates Book and CD 1 in one call, so the files below have their folders.
    QDir().mkpath(dir.filePath("Book/CD 1"));
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // The length is given because the header contains zero bytes, at the first of which a plain C
    // string would end.
    write("Book/01.mp3", QByteArray("ID3\x03\x00\x00\x00\x00\x00\x00", 10));
    // An empty file is reported as zeroDuration, while the one below, whose content is not audio,
    // is reported as other.
    write("Book/CD 1/02.mp3", {});
    write("Book/03.m4a", "plain words");
    // Missing from the import as well, but not audio, so it must not be named.
    write("Book/cover.jpg", "jpeg");
    const QUrl book = QUrl::fromLocalFile(dir.filePath("Book"));
    // The first list is what was dropped, the second what the walk found. Audio in the folders
    // that is absent from the second list is reported, so 01.mp3 is not.
    const auto leftOut = audioFilesLeftOut({book}, {QUrl::fromLocalFile(dir.filePath("Book/01.mp3"))});
    ASSERT_EQ(leftOut.size(), 2);
    // Looked up by name, so the test does not depend on the order in which the folders are read.
    QMap<QString, TrackLoadOutcome::FailureReason> byName;
    for (const auto& f : leftOut)
        byName.insert(f.url.fileName(), f.reason);
    EXPECT_EQ(byName.value("02.mp3"), TrackLoadOutcome::FailureReason::zeroDuration);
    EXPECT_EQ(byName.value("03.m4a"), TrackLoadOutcome::FailureReason::other);
}

// Names that are not valid text and paths longer than the system allows cannot
// be opened by any name: the summary names them instead of dropping them.
TEST(ImportInputs, NamesThatAreNotTextAndPathsBeyondTheLimitAreNamed)
{
    QTemporaryDir dir;
    // Kept as bytes in the encoding of the file system, since the names appended below have no
    // valid form as text.
    const QByteArray book = QFile::encodeName(dir.filePath("Book"));
    ASSERT_EQ(::mkdir(book.constData(), 0755), 0);
    // Names that are not text are not Qt's to remove: the folder goes by its bytes.
    const auto removeBook = qScopeGuard([&] {
        // The overload with an error code is used because this runs while the scope is being left,
        // where an exception must not escape.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(book.toStdString()), ignored);
    });
    // Opens by raw bytes, without a conversion that could alter the name. Its ASSERTs leave only
    // this lambda.
    const auto touch = [](const QByteArray& path) {
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        ASSERT_EQ(::write(fd, "ID3", 3), 3);
        ::close(fd);
    };
    touch(book + "/01.mp3");
    touch(book + "/caf\xe9 02.mp3");     // Latin-1, not UTF-8
    touch(book + "/notes \xe9.txt");      // not audio: not named
    // The byte 0xFF never occurs in UTF-8. The file inside has a proper name but cannot be reached
    // by text either, because of its folder.
    ASSERT_EQ(::mkdir((book + "/disc \xff").constData(), 0755), 0);
    touch(book + "/disc \xff/03.mp3");
    touch(book + "/.hidden \xe9.mp3");    // hidden: passed over as by the walk

    // Folders nested until their files' paths pass the limit, made through
    // descriptors since no path reaches the bottom.
    const QByteArray level(200, 'd');
    // One open descriptor per level, each the parent of the next, starting with the book folder.
    std::vector<int> chain{::open(book.constData(), O_DIRECTORY)};
    // Each level adds 201 bytes, the name and its slash. With a PATH_MAX of 4096 the loop runs
    // while depth × 201 is below 4496, which makes 23 folders and 4623 bytes. Each call names only
    // the next level, so none of them meets the limit.
    for (int depth = 0; depth * (level.size() + 1) < PATH_MAX + 400; ++depth) {
        ASSERT_EQ(::mkdirat(chain.back(), level.constData(), 0755), 0);
        chain.push_back(::openat(chain.back(), level.constData(), O_DIRECTORY));
        ASSERT_GE(chain.back(), 0);
    }
    const int deep = ::openat(chain.back(), "04.mp3", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(deep, 0);
    ::close(deep);
    const auto removeChain = qScopeGuard([&] {
        ::unlinkat(chain.back(), "04.mp3", 0);
        // Works from the bottom up, because a folder can be removed only once it is empty: close
        // the child, then remove it through its parent. Index 0 is the book folder, which is
        // closed here but left for removeBook. That guard was declared earlier and so runs after
        // this one.
        for (size_t i = chain.size() - 1; i > 0; --i) {
            ::close(chain[i]);
            ::unlinkat(chain[i - 1], level.constData(), AT_REMOVEDIR);
        }
        ::close(chain[0]);
    });

    const QUrl folder = QUrl::fromLocalFile(QFile::decodeName(book));
    const auto leftOut = audioFilesLeftOut({folder}, {QUrl::fromLocalFile(QFile::decodeName(book + "/01.mp3"))});
    // Grouped by reason, because the tests below care about why a file was left out and not about
    // the order.
    QMap<TrackLoadOutcome::FailureReason, QStringList> byReason;
    for (const auto& f : leftOut)
        byReason[f.reason].append(f.url.toLocalFile());
    using Reason = TrackLoadOutcome::FailureReason;
    const QStringList unreadable = byReason.value(Reason::unreadableName);
    // One entry for the file whose own name is not text and one for the file in the folder whose
    // name is not.
    ASSERT_EQ(unreadable.size(), 2) << unreadable.join(u'|').toStdString();
    // Compares only the readable part of the name, so nothing depends on how the invalid byte is
    // shown.
    EXPECT_TRUE(std::any_of(unreadable.begin(), unreadable.end(), [](const QString& p) { return p.contains("caf"); }));
    EXPECT_TRUE(std::any_of(unreadable.begin(), unreadable.end(), [](const QString& p) { return p.contains("disc "); }));
    const QStringList tooLong = byReason.value(Reason::pathTooLong);
    // The whole chain of folders gives a single entry, not one for each level past the limit.
    ASSERT_EQ(tooLong.size(), 1);
    // The entry must still begin with the real folders, so the user can tell where the file lies.
    EXPECT_TRUE(tooLong[0].startsWith(QFile::decodeName(book) + "/ddd"));
    // Two unreadable names and one path that is too long. The text file, the hidden file and the
    // imported 01.mp3 would raise this number if they were named.
    EXPECT_EQ(leftOut.size(), 3);
    EXPECT_FALSE(TrackLoadOutcome::message(Reason::unreadableName).isEmpty());
    // A path that is too long must not fall back to the general message, which would hide the
    // cause.
    EXPECT_NE(TrackLoadOutcome::message(Reason::pathTooLong), TrackLoadOutcome::message(Reason::other));
}
