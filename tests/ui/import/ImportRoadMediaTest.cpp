/*
 * Runs whole imports over real files made in temporary folders and checks what ends up in the
 * book. A test writes its media, builds a RealRoad, starts the import, waits until the coordinator
 * is idle and then reads the tracks, bookmarks, alerts and undo state from the stores the road
 * shares with it. Reading before the wait would see a half-built book. Covers and chapters
 * discovered beside a folder's files can arrive even after that, so those tests poll for them. A
 * second start on the same road adds to the book that the first one made.
 */
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "book/ImportFinalizer.h"
#include "import/tags/CodePageText.h"
#include "model/AppSettingsService.h"
#include "support/TestMedia.h"
#include "ImportTestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// An ASSERT here leaves only this helper: the failure is recorded, but the calling test goes on.
// The file is flushed and closed when `f` goes out of scope, so an import started afterwards reads
// the full content. Empty text makes a file of zero bytes.
void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Names come out in track order, so comparing the list also checks the sorting.
QStringList fileNames(const QList<Track>& tracks)
{
    QStringList out;
    for (const Track& t : tracks)
        out << t.url().fileName();
    return out;
}

QStringList chapterTitles(const QList<Bookmark>& list)
{
    QStringList out;
    for (const Bookmark& b : list)
        out << b.title;
    return out;
}

// A coordinator over the real services, with recorded alerts.
struct RealRoad {
    // Must stay the first member: the paths of the members below are built from it, and members
    // are initialised in the order they are declared. It is also destroyed last, so the folder
    // outlives the settings that write into it. Keeping preferences here leaves those of the user
    // alone.
    QTemporaryDir prefsDir;
    std::shared_ptr<QSettings> prefs =
        std::make_shared<QSettings>(prefsDir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    // Built on `prefs`, so it has to follow it.
    AppSettingsService settings{prefs, prefsDir.filePath(QStringLiteral("support"))};
    // The coordinator gets this same object, so an alert raised during an import can be read here
    // in `shown`.
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<ChapterViewModel> chapters = std::make_shared<ChapterViewModel>();
    std::shared_ptr<BookMetadataStore> metadata = std::make_shared<BookMetadataStore>();
    std::shared_ptr<BookmarksStore> bookmarks = std::make_shared<BookmarksStore>();
    std::shared_ptr<BookmarksUndoManager> undo = std::make_shared<BookmarksUndoManager>();
    // Declared last and so destroyed first: it was given the bare address of `settings`, which
    // must still exist while the coordinator does.
    std::unique_ptr<ImportCoordinator> coordinator;

    RealRoad()
    {
        // Set before the coordinator exists, so that no import of a test plays a sound.
        prefs->setValue(QStringLiteral("playSoundOnImportCompletion"), false);
        ImportCoordinator::Services services;
        services.alerts = alerts;
        services.settings = &settings;
        ImportLogSink quiet;
        services.log = quiet;
        coordinator = std::make_unique<ImportCoordinator>(services);
        coordinator->setFinalizer(std::make_shared<ImportFinalizerService>());
        // The answer is a constant, so no stored preference can switch auto-sort off during a
        // test.
        bookmarks->setAutoSortProvider([] { return true; });
    }
    // Returns while the import may still be running; call waitForIdle on the coordinator before
    // reading a store. Each call passes the same stores, which is how a later import finds the
    // book already filled.
    void start(const QList<QUrl>& urls) { coordinator->startImport(urls, chapters, metadata, bookmarks, undo); }
};

// Imports a book folder that `fill` makes (returning the files it wrote in
// it, audio and chapter files), once dropped as the folder and once as those
// files dropped along, and hands each road to `check` when it is idle.
void importBothWays(const std::function<QList<QUrl>(const QString& book)>& fill,
                    const std::function<void(RealRoad&)>& check)
{
    for (const bool folderDrop : {true, false}) {
        SCOPED_TRACE(folderDrop ? "folder dropped" : "dropped along");
        // Each pass gets a folder and a road of its own, so nothing from the folder drop can leak
        // into the second import.
        QTemporaryDir dir;
        const QString book = dir.filePath(QStringLiteral("Book"));
        ASSERT_TRUE(QDir().mkpath(book));
        // `fill` has to run in both passes because it writes the files; for the folder drop the
        // list it returns goes unused.
        const QList<QUrl> files = fill(book);
        RealRoad road;
        road.start(folderDrop ? QList<QUrl>{QUrl::fromLocalFile(book)} : files);
        // A timeout returns from this helper before `check`, so `check` never sees an unfinished
        // import. The calling test itself continues.
        ASSERT_TRUE(road.coordinator->waitForIdle(60000));
        check(road);
    }
}

} // namespace

TEST(ImportRoadMedia, AFolderBecomesOrderedTracksWithTheChaptersOfItsCueSheet)
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("Book"));
    ASSERT_TRUE(QDir().mkpath(book));
    // As plain text "Chapter 10" sorts before "Chapter 2"; the expected order below holds only if
    // the numbers are compared as numbers.
    ASSERT_TRUE(TestMedia::makeTone(book + QStringLiteral("/Chapter 10.mp3"), 3.0));
    ASSERT_TRUE(TestMedia::makeTone(book + QStringLiteral("/Chapter 2.mp3"), 3.0));
    // A text file that is no chapter list must yield neither chapters nor an alert.
    writeText(book + QStringLiteral("/readme.txt"), "Read me first.\n");
    // The sheet has no FILE line; it shares its base name with Chapter 2.mp3, whose single chapter
    // it replaces. INDEX times are minutes, seconds and frames, so 00:01:00 is one second and lies
    // inside the 3 s tone. Two chapters from the sheet and one for Chapter 10.mp3 make the three
    // titles expected below.
    writeText(book + QStringLiteral("/Chapter 2.cue"),
              "TITLE \"Chapter 2\"\n"
              "  TRACK 01 AUDIO\n    TITLE \"Opening\"\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    TITLE \"Turning Point\"\n    INDEX 01 00:01:00\n");

    RealRoad road;
    road.start({QUrl::fromLocalFile(book)});
    ASSERT_TRUE(road.coordinator->waitForIdle(60000));
    EXPECT_EQ(fileNames(road.chapters->tracks()), (QStringList{"Chapter 2.mp3", "Chapter 10.mp3"}));
    EXPECT_EQ(chapterTitles(road.bookmarks->bookmarks()), (QStringList{"Opening", "Turning Point", "Chapter 10"}));
    EXPECT_TRUE(road.alerts->shown.isEmpty());
    // The first import fills an empty book and leaves nothing to undo; only adding to a book does.
    EXPECT_FALSE(road.undo->canUndo());

    // Adding a file to the book is one undo step.
    const QString extra = dir.filePath(QStringLiteral("Epilogue.mp3"));
    ASSERT_TRUE(TestMedia::makeTone(extra, 0.5));
    // Taken once the first import is idle, so the comparison after the undo covers whole
    // bookmarks, not just their number.
    const QList<Bookmark> before = road.bookmarks->bookmarks();
    road.start({QUrl::fromLocalFile(extra)});
    ASSERT_TRUE(road.coordinator->waitForIdle(60000));
    EXPECT_EQ(road.chapters->tracks().size(), 3);
    // Three bookmarks from the first import and one for the new file, which has no chapters of its
    // own.
    EXPECT_EQ(road.bookmarks->bookmarks().size(), 4);
    ASSERT_TRUE(road.undo->canUndo());
    // One call must bring back both the bookmarks and the tracks. That nothing is left to undo
    // afterwards shows the import did not record them as separate steps.
    road.undo->undo();
    EXPECT_EQ(road.bookmarks->bookmarks(), before);
    EXPECT_EQ(road.chapters->tracks().size(), 2);
    EXPECT_FALSE(road.undo->canUndo());
}

TEST(ImportRoadMedia, HalfSecondSinesSortNaturallyAndGetTheirFormatFacts)
{
    QTemporaryDir dir;
    const QUrl ten = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Chapter 10.mp3")));
    const QUrl two = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Chapter 2.m4a")));
    ASSERT_TRUE(TestMedia::makeTone(ten.toLocalFile(), 0.5));
    ASSERT_TRUE(TestMedia::makeTone(two.toLocalFile(), 0.5));
    RealRoad road;
    // Dropped in the wrong order and with different extensions, so that the number in the name has
    // to decide.
    road.start({ten, two});
    ASSERT_TRUE(road.coordinator->waitForIdle(60000));
    EXPECT_EQ(fileNames(road.chapters->tracks()), (QStringList{"Chapter 2.m4a", "Chapter 10.mp3"}));
    for (const Track& t : road.chapters->tracks())
        EXPECT_TRUE(t.cachedCodec()) << t.url().fileName().toStdString();
    // Ordinary AAC and MP3 must not be taken for protected or xHE-AAC files.
    EXPECT_TRUE(road.coordinator->detectedDRMFiles().isEmpty());
    EXPECT_TRUE(road.coordinator->detectedXHEAACFiles().isEmpty());
}

namespace {

// An AAC file in MP4 whose sample entry is renamed to `entry` (an encrypted
// one: "enca", "drms") and whose audio is scrambled as encryption leaves it;
// with "mp4a" it is an ordinary file whose audio is damaged.
bool makeScrambledM4a(const QString& path, const QByteArray& entry)
{
    if (!TestMedia::makeTone(path, 2.0))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    // Both positions are found before anything is changed. They stay valid because each entry name
    // used here has four letters, like the one it replaces.
    const qsizetype sample = bytes.indexOf("mp4a");
    const qsizetype mdat = bytes.indexOf("mdat");
    // The four bytes before "mdat" hold the size of its box, so a position below 4 would read
    // before the start of the data.
    if (sample < 0 || mdat < 4)
        return false;
    bytes.replace(sample, 4, entry);
    // The size is a 32-bit big-endian number and counts the 8 header bytes too. With "mdat" at 44
    // and a size of 100, the box starts at 40, its audio runs from 48 to 139, and the loop below
    // covers just that range. The second bound of the loop stops at the end of the data if the
    // size claims more.
    const quint32 size = quint32(quint8(bytes[mdat - 4])) << 24 | quint32(quint8(bytes[mdat - 3])) << 16
        | quint32(quint8(bytes[mdat - 2])) << 8 | quint32(quint8(bytes[mdat - 1]));
    for (qsizetype i = mdat + 4; i < mdat - 4 + qsizetype(size) && i < bytes.size(); ++i)
        bytes[i] = char(quint8(bytes[i]) ^ quint8(0x5A + i * 31));
    // The length has not changed, so writing from the start replaces the whole content and leaves
    // no old bytes behind.
    f.seek(0);
    return f.write(bytes) == bytes.size();
}

} // namespace

// A copy-protected file (its sample entry says its audio is encrypted) is
// told as protected and taken out of the book, never reported as damaged;
// an ordinary file with the same scrambled audio still is.
TEST(ImportRoadMedia, ACopyProtectedSampleEntryIsToldAsProtected)
{
    struct Case {
        const char* name;
        // With "mp4a" the replacement changes nothing, so that row differs from the others only in
        // what the file says about itself, not in how its audio is scrambled.
        QByteArray entry;
        bool isProtected;
    };
    const Case cases[] = {
        {"common encryption", "enca", true},
        {"a store's protected AAC", "drms", true},
        {"ordinary AAC, damaged", "mp4a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Chapter 1.m4a"));
        ASSERT_TRUE(makeScrambledM4a(file, c.entry));
        RealRoad road;
        road.start({QUrl::fromLocalFile(file)});
        ASSERT_TRUE(road.coordinator->waitForIdle(60000));
        if (c.isProtected) {
            ASSERT_EQ(fileNames(road.coordinator->detectedDRMFiles()), QStringList{"Chapter 1.m4a"});
            // Both kinds of protected entry end up with the same codec name, "paac".
            EXPECT_EQ(road.coordinator->detectedDRMFiles().first().cachedCodec(), std::optional<QString>(QStringLiteral("paac")));
            // Whether an alert is shown for a protected file is left open; only the word "damaged"
            // is ruled out.
            for (const ImportAlertText& alert : road.alerts->shown)
                EXPECT_FALSE(alert.message.contains(QStringLiteral("damaged"))) << alert.message.toStdString();
        } else {
            EXPECT_TRUE(road.coordinator->detectedDRMFiles().isEmpty());
            // Must be an ASSERT, since the next line reads the first element.
            ASSERT_EQ(road.alerts->shown.size(), 1);
            EXPECT_TRUE(road.alerts->shown[0].message.contains(QStringLiteral("Chapter 1.m4a")));
        }
    }
}

TEST(ImportRoadMedia, EmptyAndFakeAudioFilesInAFolderAreReportedNotLost)
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("Book"));
    ASSERT_TRUE(QDir().mkpath(book));
    ASSERT_TRUE(TestMedia::makeTone(book + QStringLiteral("/01.mp3"), 0.5));
    // Two different ways to fail: a file of zero bytes, and one whose content is text despite its
    // audio extension. The report gives each its own reason.
    writeText(book + QStringLiteral("/02.mp3"), QByteArray());
    writeText(book + QStringLiteral("/03.m4a"), "just some words, not audio at all\n");

    RealRoad road;
    road.start({QUrl::fromLocalFile(book)});
    ASSERT_TRUE(road.coordinator->waitForIdle(60000));
    EXPECT_EQ(fileNames(road.chapters->tracks()), QStringList{"01.mp3"});
    // Both failures share one alert, while the good file is still imported.
    ASSERT_EQ(road.alerts->shown.size(), 1);
    const ImportAlertText report = road.alerts->shown[0];
    EXPECT_EQ(report.title, QStringLiteral("Some files couldn't be imported"));
    EXPECT_TRUE(report.message.contains(QStringLiteral("• 02.mp3 — no readable audio"))) << report.message.toStdString();
    EXPECT_TRUE(report.message.contains(QStringLiteral("• 03.m4a — file couldn't be opened"))) << report.message.toStdString();

    // A folder holding only such files still tells the user.
    const QString broken = dir.filePath(QStringLiteral("Broken"));
    ASSERT_TRUE(QDir().mkpath(broken));
    writeText(broken + QStringLiteral("/x.mp3"), QByteArray());
    // A fresh road, so that neither the book nor the alert of the first import counts here.
    RealRoad second;
    second.start({QUrl::fromLocalFile(broken)});
    ASSERT_TRUE(second.coordinator->waitForIdle(60000));
    ASSERT_EQ(second.alerts->shown.size(), 1);
    EXPECT_TRUE(second.alerts->shown[0].message.contains(QStringLiteral("• x.mp3")));
}

TEST(ImportRoadMedia, ABookWithDiscFoldersGetsTheCoverOfItsOwnFolder)
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("Book"));
    // The three files have the same name and differ only in their folder, so the disc folders have
    // to set the order. Plain text order would put CD 10 before CD 2.
    for (const char* disc : {"CD 1", "CD 2", "CD 10"}) {
        ASSERT_TRUE(QDir().mkpath(book + QLatin1Char('/') + QLatin1String(disc)));
        ASSERT_TRUE(TestMedia::makeTone(book + QLatin1Char('/') + QLatin1String(disc) + QStringLiteral("/01.mp3"), 0.5));
    }
    // The cover lies beside the disc folders and not in one of them, so looking only next to the
    // audio files would miss it.
    QFile cover(book + QStringLiteral("/cover.jpg"));
    ASSERT_TRUE(cover.open(QIODevice::WriteOnly));
    cover.write(TestMedia::makeJpeg(600, 600));
    cover.close();

    RealRoad road;
    road.start({QUrl::fromLocalFile(book)});
    ASSERT_TRUE(road.coordinator->waitForIdle(60000));
    ASSERT_EQ(road.chapters->tracks().size(), 3);
    EXPECT_TRUE(road.chapters->tracks()[2].url().path().contains(QStringLiteral("CD 10")));
    // The artwork may be set after the import is idle, hence the polling for up to 20 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return road.metadata->fields().artworkData.has_value(); }, 20000));
    // The tags' metadata is the book's unedited state.
    EXPECT_FALSE(road.metadata->metadataChangedSinceCapture());
}

// Chapter files saved as Windows editors save "Unicode" text (UTF-16 after
// its byte-order mark) or in a Cyrillic code page give their titles, both
// when the folder is dropped and when they are dropped along with the audio.
TEST(ImportRoadMedia, ChapterFilesInUtf16AndCodePagesGiveTheirTitlesOnBothRoads)
{
    // The second title has curly quotes and a dash beside Cyrillic. The third has an emoji outside
    // the basic plane, which UTF-16 stores as two units, so decoding must keep such pairs
    // together.
    const QStringList titles = {QStringLiteral("Opening"), QStringView(u"Привет — “Мир”").toString(),
                                QStringView(u"Příliš 😀").toString()};
    const QString cue = QStringLiteral("TITLE \"Book\"\n  TRACK 01 AUDIO\n    TITLE \"%1\"\n    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n    TITLE \"%2\"\n    INDEX 01 00:02:00\n"
                                       "  TRACK 03 AUDIO\n    TITLE \"%3\"\n    INDEX 01 00:04:00\n")
                            .arg(titles[0], titles[1], titles[2]);
    // The same starts as in the sheet, 0, 2 and 4 s, all inside the 6 s tone made below.
    const QString list = QStringLiteral("00:00:00.000 %1\n00:00:02.000 %2\n00:00:04.000 %3\n")
                             .arg(titles[0], titles[1], titles[2]);
    // Writes the byte-order mark first and uses Windows line ends. The text is copied because
    // replace changes a string in place.
    const auto utf16 = [](const QString& text, QStringConverter::Encoding e) {
        QStringEncoder encoder(e, QStringConverter::Flag::WriteBom);
        return QByteArray(encoder.encode(QString(text).replace(u'\n', QStringLiteral("\r\n"))));
    };
    struct Row {
        const char* name;
        QString fileName;
        QByteArray bytes;
        QStringList expected;
    };
    // Windows-1251 has neither the emoji nor the Czech letters of the titles above, so this row
    // needs titles of its own.
    const QStringList russian = {QStringLiteral("Один"), QStringLiteral("Два"), QStringLiteral("Три")};
    const Row rows[] = {
        {"CUE, UTF-16LE", QStringLiteral("book.cue"), utf16(cue, QStringConverter::Utf16LE), titles},
        {"CUE, UTF-16BE", QStringLiteral("book.cue"), utf16(cue, QStringConverter::Utf16BE), titles},
        {"text, UTF-16LE", QStringLiteral("chapters.txt"), utf16(list, QStringConverter::Utf16LE), titles},
        {"text, UTF-16BE", QStringLiteral("chapters.txt"), utf16(list, QStringConverter::Utf16BE), titles},
        {"text, Windows-1251", QStringLiteral("chapters.txt"),
         *CodePageText::encode(QStringLiteral("00:00:00.000 %1\r\n00:00:02.000 %2\r\n00:00:04.000 %3\r\n")
                                   .arg(russian[0], russian[1], russian[2]),
                               CodePage::windows1251),
         russian},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        importBothWays(
            [&](const QString& book) {
                const QString audio = book + QStringLiteral("/talk.mp3");
                // EXPECT and not ASSERT, because a fatal assertion returns without a value and
                // this lambda has to return the list of files.
                EXPECT_TRUE(TestMedia::makeTone(audio, 6.0));
                const QString chapters = book + u'/' + r.fileName;
                writeText(chapters, r.bytes);
                return QList<QUrl>{QUrl::fromLocalFile(audio), QUrl::fromLocalFile(chapters)};
            },
            [&](RealRoad& road) { EXPECT_EQ(chapterTitles(road.bookmarks->bookmarks()), r.expected); });
    }
}

// A rip of one FLAC per track with the sheet a ripper writes beside it
// (its FILE lines in another letter case) gives the sheet's titles at its
// INDEX 01 times, on a folder drop and when dropped along with the audio:
// with gaps appended, where the second track's pregap (INDEX 00) ends the
// first file, and with the pregap at the start of the track's own file.
TEST(ImportRoadMedia, AnEacSheetOfOneFilePerTrackIsLaidOverItsFiles)
{
    // The first file is named OPENING here but Opening on disk, so matching must ignore letter
    // case. Both rows share this beginning and differ in where the second track starts.
    const QByteArray head = "REM COMMENT \"ExactAudioCopy v1.6\"\r\nPERFORMER \"Author\"\r\nTITLE \"Book\"\r\n"
                            "FILE \"01 - OPENING.flac\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"Opening\"\r\n"
                            "    INDEX 01 00:00:00\r\n";
    struct Row {
        const char* name;
        QByteArray sheet;
        // Where the second chapter starts, in seconds from the beginning of the book.
        double secondStart;
    };
    // The first file lasts 10 s. With gaps appended, INDEX 00 falls at 3 s of the first file but
    // INDEX 01 at 0 of the second, so the chapter starts at 10 + 0 = 10. With the pregap in its
    // own file, INDEX 01 is 8 s into the second file, so it starts at 10 + 8 = 18. Taking INDEX 00
    // as the start would give 3 and 10.
    const Row rows[] = {
        {"gaps appended", head + "  TRACK 02 AUDIO\r\n    TITLE \"Ending\"\r\n    INDEX 00 00:03:00\r\n"
                                 "FILE \"02 - ending.flac\" WAVE\r\n    INDEX 01 00:00:00\r\n",
         10.0},
        {"pregap in its own file", head + "FILE \"02 - ending.flac\" WAVE\r\n  TRACK 02 AUDIO\r\n    TITLE \"Ending\"\r\n"
                                          "    INDEX 00 00:00:00\r\n    INDEX 01 00:08:00\r\n",
         18.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        importBothWays(
            [&](const QString& book) {
                const QString first = book + QStringLiteral("/01 - Opening.flac");
                const QString second = book + QStringLiteral("/02 - Ending.flac");
                EXPECT_TRUE(TestMedia::makeTone(first, 10.0, 44100, 1, {"-c:a", "flac"}));
                EXPECT_TRUE(TestMedia::makeTone(second, 12.0, 44100, 1, {"-c:a", "flac"}));
                const QString sheet = book + QStringLiteral("/Book.cue");
                writeText(sheet, r.sheet);
                return QList<QUrl>{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(sheet)};
            },
            [&](RealRoad& road) {
                // Discovery beside a folder's files finishes after the import's last step.
                ASSERT_TRUE(
                    QTest::qWaitFor([&] { return road.bookmarks->bookmarks().first().title == "Opening"; }, 30000));
                const QList<Bookmark> chapters = road.bookmarks->bookmarks();
                ASSERT_EQ(chapterTitles(chapters), (QStringList{"Opening", "Ending"}));
                // The parts of the first chapter add up to the start of the second. In the pregap
                // row these are all 10 s of the first file and the first 8 s of the second.
                double secondStart = 0;
                for (const Track& t : chapters[0].tracks)
                    secondStart += t.duration();
                EXPECT_NEAR(secondStart, r.secondStart, 0.001);
                EXPECT_TRUE(road.alerts->shown.isEmpty());
            });
    }
}
