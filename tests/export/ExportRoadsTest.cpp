// Real builds of small generated books through each road, checked by
// decoding the output: chapter marks must sit where each chapter's tone
// begins, to the last chapter.

#include "export/service/DefaultExportService.h"
#include "export/strategies/PassthroughStrategies.h"
#include "export/settings/SourceFormatServices.h"
#include "export/strategies/MultiFileExportStrategy.h"
#include "import/AudioMetadataService.h"
#include "import/FileImportService.h"
#include "platform/ExportDiagnosticLogger.h"

#include "ExportRoadSupport.h"
#include "Mp4TestSupport.h"

#include "TestMedia.h"
#include "ToneChecks.h"
#include "media/MediaAsset.h"
#include "model/ExportError.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>

#include <unistd.h>

namespace {

namespace roads = ExportRoadSupport;

class ExportRoadsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("src");
        QDir(dir.path()).mkpath("out");
        service = roads::makeService(dir.filePath("prefs.ini"));
    }

    // One tone file per chapter, each of its own frequency.
    QList<Bookmark> makeBook(int chapters, const QString& ext, const QStringList& codecArgs, const QString& codecName)
    {
        auto book = roads::makeToneBook(dir.filePath("src"), chapters, ext, codecArgs, codecName);
        EXPECT_EQ(book.size(), chapters);
        return book;
    }

    std::optional<ExportOutcome> build(const QList<Bookmark>& book, const QUrl& output, const ExportSettings& settings,
                                       std::function<void(ExportTask&)> whileRunning = {})
    {
        return roads::build(*service, book, {}, output, settings, whileRunning);
    }

    QStringList listing(const QString& folder) { return roads::listing(folder); }

    void expectMarksOnToneChanges(const QString& output, int chapters)
    {
        std::unique_ptr<MediaAsset> asset;
        try {
            asset = MediaAsset::open(output, MediaAsset::Clock::now() + std::chrono::seconds(10));
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        const auto marks = asset->chapters();
        ASSERT_EQ(marks.size(), chapters);
        EXPECT_EQ(marks.first().title, "Chapter 1");
        const QVector<float> samples = roads::decode(output);
        ASSERT_GT(samples.size(), roads::decodeRate * roads::chapterSeconds * (chapters - 1));
        // Each chapter's tone begins at its mark (after the silence a join
        // may leave) and plays its whole length: no audio lost at a join.
        double worst = 0;
        for (int k = 1; k < chapters; ++k) {
            const double mark = marks.at(k).start;
            const double change = roads::toneChange(samples, k, mark);
            if (qEnvironmentVariableIsSet("ROADS_DEBUG"))
                printf("chapter %d mark %.4f change %.4f\n", k + 1, mark, change);
            ASSERT_GE(change, 0) << "no tone change near chapter " << k + 1;
            worst = std::max(worst, std::abs(change - mark));
            EXPECT_NEAR(mark, change, 0.030) << "chapter " << k + 1;
            const double toneEnd = ToneChecks::end(samples, roads::decodeRate, roads::frequency(k), change + 0.1,
                                                   change + roads::chapterSeconds / 2);
            EXPECT_GT(toneEnd - change, roads::chapterSeconds - 0.006) << "chapter " << k + 1;
        }
        RecordProperty("worstOffsetMs", int(worst * 1000));
    }

    QTemporaryDir dir;
    std::shared_ptr<DefaultExportService> service;
};

ExportSettings roadSettings()
{
    ExportSettings s;
    s.cbrBitrateKbps = 64;
    return s;
}

} // namespace

TEST_F(ExportRoadsFixture, TranscodedBookOfFortyChaptersKeepsMarksOnTheAudio)
{
    const int roadCount = qEnvironmentVariableIntValue("ROADS_COUNT") > 0 ? qEnvironmentVariableIntValue("ROADS_COUNT") : 40;
    const auto book = makeBook(roadCount, "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3");
    const QUrl output = QUrl::fromLocalFile(dir.filePath("out/book.m4b"));
    const auto outcome = build(book, output, roadSettings());
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
    expectMarksOnToneChanges(output.toLocalFile(), roadCount);
}

// Chapters joined from several MP3 files are encoded from one concatenated
// input, whose decoder starts after the first file's encoder delay. Their
// segments must hide their AAC priming like any other, or the joined
// chapter's mark lands before its audio and a first chapter opens on a gap.
TEST_F(ExportRoadsFixture, JoinedMp3ChaptersKeepTheirMarksOnTheAudio)
{
    const auto files = makeBook(7, "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3");
    ASSERT_EQ(files.size(), 7);
    // Chapters of files {0,1}, {2}, {3,4,5}, {6}: the first and a middle one joined.
    const QList<QList<int>> layout = {{0, 1}, {2}, {3, 4, 5}, {6}};
    QList<Bookmark> book;
    for (const auto& members : layout) {
        Bookmark b;
        b.title = QString("Chapter %1").arg(book.size() + 1);
        for (int i : members)
            b.tracks.append(files.at(i).tracks.first());
        book.append(b);
    }
    const QUrl output = QUrl::fromLocalFile(dir.filePath("out/joined.m4b"));
    const auto outcome = build(book, output, roadSettings());
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();

    const auto asset = MediaAsset::open(output.toLocalFile(), MediaAsset::Clock::now() + std::chrono::seconds(10));
    const auto marks = asset->chapters();
    ASSERT_EQ(marks.size(), layout.size());
    const QVector<float> samples = roads::decode(output.toLocalFile());
    // The book opens on its first tone, not on a joined segment's priming.
    const double opening =
        ToneChecks::onset(samples, roads::decodeRate, roads::frequency(0), 60, 0, roads::chapterSeconds / 2, 0.1);
    ASSERT_GE(opening, 0);
    EXPECT_LT(opening, 0.010);
    QList<double> changes = {opening};
    for (qsizetype k = 1; k < layout.size(); ++k) {
        const int first = layout.at(k).first();
        const double mark = marks.at(k).start;
        changes.append(roads::toneChange(samples, first, mark));
        ASSERT_GE(changes.last(), 0) << "no tone change near chapter " << k + 1;
        EXPECT_NEAR(mark, changes.last(), 0.010) << "chapter " << k + 1;
    }
    // Inside a joined chapter the files follow one another without a gap.
    for (qsizetype k : {0, 2}) {
        for (qsizetype j = 1; j < layout.at(k).size(); ++j) {
            const double expected = changes.at(k) + j * roads::chapterSeconds;
            const double next = roads::toneChange(samples, layout.at(k).at(j), expected);
            EXPECT_NEAR(next, expected, 0.005) << "chapter " << k + 1 << ", file " << j + 1;
        }
    }
}

// No HE-AAC encoder exists here: an HE-AAC setting is built as AAC-LC, and
// its chapters are joined like any AAC-LC book, losing no audio.
TEST_F(ExportRoadsFixture, HeAacSettingIsBuiltAndJoinedAsAacLc)
{
    const auto book = makeBook(6, "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3");
    const QUrl output = QUrl::fromLocalFile(dir.filePath("out/he.m4b"));
    ExportSettings settings = roadSettings();
    settings.codec = AudioCodec::heAAC;
    const auto outcome = build(book, output, settings);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
    expectMarksOnToneChanges(output.toLocalFile(), 6);
}

TEST_F(ExportRoadsFixture, ConcatenatedAacBookOfFortyChaptersKeepsMarksOnTheAudio)
{
    const auto book = makeBook(40, "m4b", {"-c:a", "aac", "-b:a", "64k"}, "aac");
    const QUrl output = QUrl::fromLocalFile(dir.filePath("out/book.m4b"));
    ExportSettings settings;
    const auto outcome = build(book, output, settings);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
    expectMarksOnToneChanges(output.toLocalFile(), 40);
}

TEST_F(ExportRoadsFixture, SingleM4bIsCopiedWholeWithChapters)
{
    auto book = makeBook(1, "m4b", {"-c:a", "aac", "-b:a", "64k"}, "aac");
    const QString source = book.first().tracks.first().url().toLocalFile();
    // Two chapters inside the one file.
    Bookmark second = book.first();
    second.id = QUuid::createUuid();
    second.title = "Later";
    second.startOffset = 0.4;
    book.first().title = "Opening";
    book.first().startOffset = 0;
    book.first().duration = 0.4;
    second.duration = 0.3;
    const QList<Bookmark> listed = {book.first(), second};
    const QUrl output = QUrl::fromLocalFile(dir.filePath("out/whole.m4b"));
    ExportSettings settings;
    settings.passthroughPolicy = PassthroughPolicy::force;
    const auto outcome = build(listed, output, settings);
    ASSERT_TRUE(outcome);
    if (!outcome->succeeded())
        FAIL() << localizedDescription(outcome->error).toStdString();
    const auto asset = MediaAsset::open(output.toLocalFile(), MediaAsset::Clock::now() + std::chrono::seconds(10));
    ASSERT_EQ(asset->chapters().size(), 2);
    EXPECT_EQ(asset->chapters().at(0).title, "Opening");
    EXPECT_EQ(asset->chapters().at(1).title, "Later");
    EXPECT_NEAR(asset->chapters().at(1).start, 0.4, 0.01);
    EXPECT_TRUE(QFile::exists(source));
}

TEST_F(ExportRoadsFixture, FailedAndCancelledBuildsLeaveTheFolderAsItWas)
{
    const auto book = makeBook(3, "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3");
    const QString out = dir.filePath("out");
    QFile old(dir.filePath("out/book.m4b"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an earlier build the user keeps");
    old.close();
    QFile other(dir.filePath("out/notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("notes");
    other.close();
    const QStringList before = listing(out);

    // A source that is not audio at all fails the build.
    auto broken = book;
    const QString junk = dir.filePath("src/junk.mp3");
    QFile j(junk);
    ASSERT_TRUE(j.open(QIODevice::WriteOnly));
    j.write(QByteArray(4096, 'x'));
    j.close();
    TrackFields f = broken.last().tracks.first().fields();
    f.url = QUrl::fromLocalFile(junk);
    broken.last().tracks = {Track(f)};
    const auto failed = build(broken, QUrl::fromLocalFile(dir.filePath("out/book.m4b")), roadSettings());
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->succeeded());
    EXPECT_EQ(listing(out), before);
    const auto failedFresh = build(broken, QUrl::fromLocalFile(dir.filePath("out/new.m4b")), roadSettings());
    ASSERT_TRUE(failedFresh);
    EXPECT_FALSE(failedFresh->succeeded());
    EXPECT_EQ(listing(out), before);

    // A cancel while encoding: as soon as the build reports progress, which a
    // fast machine reaches long before the build ends.
    ExportTask* running = nullptr;
    bool cancelSent = false;
    const auto cancelled = roads::build(
        *service, book, {}, QUrl::fromLocalFile(dir.filePath("out/new.m4b")), roadSettings(),
        [&](ExportTask& task) { running = &task; },
        [&](const ExportProgress& p) {
            if (p.fraction > 0 && running && !cancelSent) {
                cancelSent = true;
                running->cancel();
            }
        });
    EXPECT_TRUE(cancelSent);
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled->succeeded());
    EXPECT_EQ(listing(out), before);
}

// No road may write its output over a file the book is made from: not by
// the same path, not through a symbolic link, not through a hard link.
TEST_F(ExportRoadsFixture, OutputThatIsASourceIsRefusedOnEveryRoad)
{
    const auto mp3Book = roads::makeToneBook(dir.filePath("src"), 2, "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3");
    const auto m4bBook = roads::makeToneBook(dir.filePath("m4b"), 2, "m4b", {"-c:a", "aac", "-b:a", "64k"}, "aac");
    ASSERT_EQ(mp3Book.size(), 2);
    ASSERT_EQ(m4bBook.size(), 2);
    const QString m4bSource = dir.filePath("m4b/01.m4b");
    ASSERT_TRUE(QFile::link(m4bSource, dir.filePath("out/link.m4b")));
    ASSERT_EQ(::link(QFile::encodeName(m4bSource).constData(), QFile::encodeName(dir.filePath("out/hard.m4b")).constData()), 0);

    struct Case {
        const char* name;
        QList<Bookmark> book;
        QString output;
        ExportSettings settings;
    };
    ExportSettings copy;
    copy.passthroughPolicy = PassthroughPolicy::force;
    const QList<Case> cases = {
        {"transcode, same path", mp3Book, dir.filePath("src/00.mp3"), roadSettings()},
        {"copy road, same path", m4bBook, m4bSource, copy},
        {"copy road, symbolic link", m4bBook, dir.filePath("out/link.m4b"), copy},
        {"transcode, hard link", m4bBook, dir.filePath("out/hard.m4b"), roadSettings()},
    };
    const QStringList sourcesBefore = listing(dir.filePath("src")) + listing(dir.filePath("m4b"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = build(c.book, QUrl::fromLocalFile(c.output), c.settings);
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(outcome->succeeded());
        EXPECT_TRUE(localizedDescription(outcome->error).contains("one of the book's source files"))
            << localizedDescription(outcome->error).toStdString();
        EXPECT_EQ(listing(dir.filePath("src")) + listing(dir.filePath("m4b")), sourcesBefore);
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("out/link.m4b")).isSymLink());

    // One file per chapter: a chapter file whose name is taken by a source
    // is written beside it under another name.
    auto named = mp3Book;
    const QString taken = dir.filePath("src/01 - Chapter 1.mp3");
    ASSERT_TRUE(QFile::rename(dir.filePath("src/00.mp3"), taken));
    TrackFields f = named.first().tracks.first().fields();
    f.url = QUrl::fromLocalFile(taken);
    named.first().tracks = {Track(f)};
    const QStringList before = listing(dir.filePath("src"));
    ExportSettings perChapter = roadSettings();
    perChapter.outputFormat = OutputFormat::mp3;
    const auto outcome = build(named, QUrl::fromLocalFile(dir.filePath("src")), perChapter);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
    const QStringList after = listing(dir.filePath("src"));
    for (const QString& entry : before)
        EXPECT_TRUE(after.contains(entry)) << entry.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("src/01 - Chapter 1 2.mp3")));
}

// Any name Linux allows goes through every road: line breaks, quotes,
// backslashes and a leading dash.
TEST_F(ExportRoadsFixture, SourcesWithAnyLegalNameAreJoined)
{
    const QStringList names = {"line\nbreak", "carriage\rreturn", "it's \"quoted\"", "back\\slash", "-dash"};
    const auto renamed = [&](QList<Bookmark> book, const QString& ext) {
        for (qsizetype i = 0; i < book.size(); ++i) {
            TrackFields f = book[i].tracks.first().fields();
            const QString target = QFileInfo(f.url.toLocalFile()).path() + "/" + names.at(i) + "." + ext;
            EXPECT_TRUE(QFile::rename(f.url.toLocalFile(), target));
            f.url = QUrl::fromLocalFile(target);
            book[i].tracks = {Track(f)};
        }
        return book;
    };
    const auto m4b = renamed(roads::makeToneBook(dir.filePath("m4b"), 5, "m4b", {"-c:a", "aac", "-b:a", "64k"}, "aac"), "m4b");
    const auto mp3 = renamed(roads::makeToneBook(dir.filePath("mp3"), 5, "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3"), "mp3");
    ASSERT_EQ(m4b.size(), 5);
    ASSERT_EQ(mp3.size(), 5);

    ExportSettings copy;
    copy.passthroughPolicy = PassthroughPolicy::force;
    ExportSettings perChapter = roadSettings();
    perChapter.outputFormat = OutputFormat::m4a;
    struct Case {
        const char* name;
        QList<Bookmark> book;
        QString output;
        ExportSettings settings;
    };
    const QList<Case> cases = {
        {"copy road", m4b, dir.filePath("out/copy.m4b"), copy},
        {"transcode", mp3, dir.filePath("out/transcode.m4b"), roadSettings()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = build(c.book, QUrl::fromLocalFile(c.output), c.settings);
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
        expectMarksOnToneChanges(c.output, 5);
    }
    QDir().mkpath(dir.filePath("out/chapters"));
    const auto outcome = build(mp3, QUrl::fromLocalFile(dir.filePath("out/chapters")), perChapter);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
    EXPECT_EQ(QDir(dir.filePath("out/chapters")).entryList({"*.m4a"}).size(), 5);
}

// A part cut short after its front moov promises audio it does not hold:
// the copy road must not join it into a short book with misplaced marks.
TEST_F(ExportRoadsFixture, PartCutShortIsNotCopiedIntoAShortBook)
{
    const auto book = roads::makeToneBook(dir.filePath("m4b"), 3, "m4b",
                                          {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}, "aac");
    ASSERT_EQ(book.size(), 3);
    const QString middle = book.at(1).tracks.first().url().toLocalFile();
    QFile cut(middle);
    ASSERT_TRUE(cut.resize(cut.size() * 6 / 10));
    ExportSettings copy;
    copy.passthroughPolicy = PassthroughPolicy::force;
    const QString output = dir.filePath("out/book.m4b");
    const auto outcome = build(book, QUrl::fromLocalFile(output), copy);
    ASSERT_TRUE(outcome);
    if (outcome->succeeded()) {
        // Built by decoding: each mark sits where its chapter's audio begins.
        expectMarksOnToneChanges(output, 3);
    } else {
        EXPECT_TRUE(localizedDescription(outcome->error).contains("01.m4b"))
            << localizedDescription(outcome->error).toStdString();
    }
}

TEST(ExportRoadsUnitTest, WholeFileChaptersKeepTitlesWithTheirRanges)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile("/nowhere/book.m4b");
    f.duration = 300;
    const Track track(f);
    ExportContext context;
    context.allTracks = {track};
    for (auto [title, start] : {std::pair{"A", 0.0}, std::pair{"B", 100.0}, std::pair{"", 50.0}}) {
        Bookmark b;
        b.title = title;
        b.tracks = {track};
        b.startOffset = start;
        b.artworkData = QByteArray(title);
        context.bookmarks.append(b);
    }
    PassthroughEntireFileStrategy strategy(nullptr);
    const auto chapters = strategy.wholeFileChapters(context, track.url());
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_EQ(chapters[0].title, "A");
    EXPECT_EQ(chapters[1].title, "Chapter 3"); // the untitled third chapter, at 50 s
    EXPECT_EQ(chapters[1].startTime, 50);
    EXPECT_EQ(chapters[1].artworkData, QByteArray(""));
    EXPECT_EQ(chapters[2].title, "B");
    EXPECT_EQ(chapters[2].startTime, 100);
}

// A part cut short after its index (moov at the front) still claims its whole
// length. The build must not pass the shorter book as whole: it names the
// part and the seconds missing.
TEST_F(ExportRoadsFixture, APartCutShortIsNamedWithTheSecondsMissing)
{
    auto book = makeBook(3, "m4a", {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}, "aac-lc");
    ASSERT_EQ(book.size(), 3);
    // A longer middle part, then cut to about half of its bytes.
    const QString middle = dir.filePath("src/middle.m4a");
    ASSERT_TRUE(TestMedia::makeTone(middle, 6, 44100, 2, {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}));
    const double claimed = roads::measuredSeconds(middle);
    QFile file(middle);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() / 2));
    file.close();
    EXPECT_NEAR(roads::measuredSeconds(middle), claimed, 0.1) << "the index still claims the whole length";
    TrackFields f = book[1].tracks.first().fields();
    f.url = QUrl::fromLocalFile(middle);
    f.duration = claimed;
    book[1].tracks = {Track(f)};

    const QUrl output = QUrl::fromLocalFile(dir.filePath("out/short.m4b"));
    const auto outcome = build(book, output, roadSettings());
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->succeeded()) << "a book about 3 s short passed as whole";
    const QString text = localizedDescription(outcome->error);
    EXPECT_TRUE(text.contains("middle.m4a")) << text.toStdString();
    EXPECT_TRUE(text.contains(" s ")) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output.toLocalFile()));
}

// AAC-LC at 22.05 kHz, as low-rate spoken-word files often are: the import
// shows it as what its stream says (no SBR, its own rate), the book is
// copied where nothing asks for another bit rate, and re-encoded it keeps
// every chapter as long as its source (to one frame).
TEST_F(ExportRoadsFixture, LowRateAacLcIsShownCopiedAndBuiltAsItIs)
{
    const int chapters = 8;
    QList<QUrl> urls;
    for (int i = 0; i < chapters; ++i) {
        urls << QUrl::fromLocalFile(dir.filePath(QString("src/%1.m4a").arg(i, 2, 10, QChar('0'))));
        ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i",
                                          QString("sine=frequency=%1:sample_rate=22050:duration=2").arg(roads::frequency(i)),
                                          "-ac", "1", "-c:a", "aac", "-b:a", "48k", urls.last().toLocalFile()}));
    }
    const AudioMetadataService importer;
    const QList<Track> tracks = importer.refreshCachedFormats(importer.loadTracks(urls));
    ASSERT_EQ(tracks.size(), chapters);
    QList<Bookmark> book;
    for (const Track& track : tracks) {
        EXPECT_EQ(track.cachedCodec(), QStringLiteral("aac-lc"));
        EXPECT_EQ(track.cachedSampleRate(), 22050);
        Bookmark b;
        b.title = QString("Chapter %1").arg(book.size() + 1);
        b.tracks = {track};
        book << b;
    }
    const auto info = ZedudizokSourceInfo::make(book);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->formatLabel(), QStringLiteral("M4A (AAC-LC)"));
    EXPECT_EQ(FormatStringService{info}.sourceSampleRateText(), QStringLiteral("22.1 kHz"));

    const auto buildLogged = [&](const QString& name, const ExportSettings& settings) {
        ExportDiagnosticLogger::shared().startSilentSession();
        const auto outcome = build(book, QUrl::fromLocalFile(dir.filePath("out/" + name)), settings);
        const QString log = ExportDiagnosticLogger::shared().joinedLines();
        ExportDiagnosticLogger::shared().endSession();
        EXPECT_TRUE(outcome && outcome->succeeded());
        return log;
    };
    const QString copied = buildLogged("copied.m4b", ExportSettings{});
    EXPECT_TRUE(copied.contains("Decision: strategy=passthroughConcat")) << copied.toStdString();

    ExportSettings lower;
    lower.cbrBitrateKbps = 32;
    lower.channels = ChannelSetting::mono;
    const QString encoded = buildLogged("encoded.m4b", lower);
    EXPECT_TRUE(encoded.contains("Decision: strategy=transcode")) << encoded.toStdString();
    const QString output = dir.filePath("out/encoded.m4b");
    const auto asset = MediaAsset::open(output, MediaAsset::Clock::now() + std::chrono::seconds(10));
    const auto marks = asset->chapters();
    ASSERT_EQ(marks.size(), chapters);
    EXPECT_EQ(asset->tracks(MediaAsset::TrackKind::audio).first().sampleRate, 22050);
    const double frame = 1024.0 / 22050;
    for (int i = 0; i < chapters; ++i) {
        const double end = i + 1 < chapters ? marks[i + 1].start : asset->duration();
        EXPECT_NEAR(end - marks[i].start, tracks[i].duration(), frame) << "chapter " << i + 1;
    }
    expectMarksOnToneChanges(output, chapters);
}

// A book the gapless road declines (48 kHz sources built at 44.1 kHz) is
// decoded chapter by chapter and encoded as one: no chapter keeps an
// encoder's priming or padding, so the marks stay on the tones to the last
// chapter and the book is as long as its sources, within a frame.
TEST_F(ExportRoadsFixture, ResampledBookKeepsEachChapterAsLongAsItsSource)
{
    const int chapters = 24;
    const auto book = makeBook(chapters, "mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-ar", "48000"}, "mp3");
    const QUrl output = QUrl::fromLocalFile(dir.filePath("out/resampled.m4b"));
    ExportSettings settings = roadSettings();
    settings.sampleRate = SampleRateOption::hz44100;
    const auto outcome = build(book, output, settings);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
    expectMarksOnToneChanges(output.toLocalFile(), chapters);
    double sources = 0;
    for (const Bookmark& chapter : book)
        sources += chapter.tracks.first().duration();
    EXPECT_NEAR(roads::measuredSeconds(output.toLocalFile()), sources, 1024.0 / 44100);
    std::unique_ptr<MediaAsset> asset = MediaAsset::open(output.toLocalFile(), MediaAsset::Clock::now() + std::chrono::seconds(10));
    const auto marks = asset->chapters();
    ASSERT_EQ(marks.size(), chapters);
    double start = 0;
    for (int k = 0; k < chapters; ++k) {
        EXPECT_NEAR(marks.at(k).start, start, 1024.0 / 44100) << "chapter " << k + 1;
        start += book.at(k).tracks.first().duration();
    }
}

// Raw AAC in ADTS frames is imported like any AAC file: found in its
// folder, counted to the frame (the library only guesses its length from the
// bit rate) and built on every road that takes AAC, each chapter as long as
// its file plays.
TEST_F(ExportRoadsFixture, RawAdtsFilesAreImportedAndBuiltOnEveryRoad)
{
    // ".aac" makes ffmpeg write ADTS frames; 96 kb/s VBR-like content keeps a guess from the bit rate off.
    makeBook(2, "aac", {"-c:a", "aac", "-b:a", "96k"}, "aac");
    const QList<QUrl> found = FileImportService().collectAudioFiles({QUrl::fromLocalFile(dir.filePath("src"))});
    ASSERT_EQ(found.size(), 2);
    TrackLoadOutcome loaded = AudioMetadataService().loadBatch(found, false);
    ASSERT_EQ(loaded.tracks.size(), 2);
    loaded.tracks = AudioMetadataService().refreshCachedFormats(loaded.tracks);
    QList<Bookmark> book;
    for (const Track& t : loaded.tracks) {
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
                                "csv=p=0", t.url().toLocalFile()});
        ASSERT_TRUE(probe.waitForFinished(60000));
        const int packets = QString::fromLatin1(probe.readAllStandardOutput()).trimmed().toInt();
        ASSERT_GT(packets, 0);
        EXPECT_DOUBLE_EQ(t.duration(), packets * 1024.0 / 44100.0) << t.url().fileName().toStdString();
        EXPECT_EQ(t.cachedCodec().value_or(QString()).left(3), QStringLiteral("aac"));
        Bookmark b;
        b.title = QStringLiteral("Chapter %1").arg(book.size() + 1);
        b.tracks = {t};
        book.append(b);
    }
    const double total = book[0].tracks[0].duration() + book[1].tracks[0].duration();

    struct Road {
        const char* name;
        OutputFormat format;
        PassthroughPolicy passthrough;
    };
    for (const Road& road : {Road{"m4b", OutputFormat::m4b, PassthroughPolicy::automatic},
                             Road{"m4b re-encoded", OutputFormat::m4b, PassthroughPolicy::disabled},
                             Road{"m4a per chapter", OutputFormat::m4a, PassthroughPolicy::automatic},
                             Road{"mp3 per chapter", OutputFormat::mp3, PassthroughPolicy::automatic}}) {
        SCOPED_TRACE(road.name);
        ExportSettings settings = roadSettings();
        settings.outputFormat = road.format;
        settings.passthroughPolicy = road.passthrough;
        const bool single = road.format == OutputFormat::m4b;
        const QString out = dir.filePath(QStringLiteral("out/") + QString::fromLatin1(road.name) + (single ? ".m4b" : ""));
        const auto outcome = build(book, QUrl::fromLocalFile(out), settings);
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
        if (single) {
            EXPECT_NEAR(roads::measuredSeconds(out), total, 0.03);
            expectMarksOnToneChanges(out, 2);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            const QString file = QDir(out).filePath(
                MultiFileExportStrategy::chapterFileName(i + 1, book[i].title, road.format));
            const double played = double(roads::decodeInTurn({file}).size()) / roads::decodeRate;
            EXPECT_NEAR(played, book[i].tracks[0].duration(), 0.03) << file.toStdString();
        }
    }
}

namespace {

// What ffprobe says of a file's audio stream: its packets, the first one's
// time (the priming, as a negative time), and the samples it plays (from the
// edit list, in the stream's own time base, which is its sample rate here).
struct ProbedStream {
    std::int64_t packets = 0;
    std::int64_t firstPts = 0;
    std::int64_t durationTs = 0;
    int rate = 0;
};

ProbedStream probedStream(const QString& path)
{
    ProbedStream s;
    const QStringList facts = Mp4Test::ffprobe({"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                "stream=nb_frames,duration_ts,sample_rate", "-of",
                                                "default=noprint_wrappers=1"},
                                               path)
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : facts) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const qint64 value = line.section(QLatin1Char('='), 1).toLongLong();
        if (key == QLatin1String("nb_frames"))
            s.packets = value;
        else if (key == QLatin1String("duration_ts"))
            s.durationTs = value;
        else if (key == QLatin1String("sample_rate"))
            s.rate = int(value);
    }
    s.firstPts = Mp4Test::ffprobe({"-v", "error", "-select_streams", "a:0", "-read_intervals", "%+#1", "-show_entries",
                                   "packet=pts", "-of", "csv=p=0"},
                                  path)
                     .trimmed()
                     .toLongLong();
    return s;
}

} // namespace

// A book ends where its sources' audio ends: the edit list of every road
// that writes one leaves the last AAC frame's padding unplayed. Checked with
// ffprobe (the length the edit list declares, which counts milliseconds,
// within one of the sources' length) and by decoding (every source sample there,
// the decoder giving the last frame whole). 0.7 s chapters at 44.1 kHz are
// 30870 samples each.
TEST_F(ExportRoadsFixture, EveryRoadsBookEndsWhereItsSourcesEnd)
{
    constexpr int R = 44100;
    constexpr std::int64_t chapterSamples = 30870;
    auto wav = [&](const QString& folder, const QStringList& extra) {
        return roads::makeToneBook(dir.filePath(folder), 3, "wav", QStringList{"-c:a", "pcm_s16le"} + extra,
                                   "pcm_s16le", 1411200);
    };
    QList<Bookmark> mixedRates = wav("src44", {});
    {
        // The middle chapter at 48 kHz: the gapless road declines the book.
        Bookmark at48 = wav("src48", {"-ar", "48000"}).at(1);
        TrackFields f = at48.tracks.first().fields();
        f.cachedSampleRate = 48000;
        at48.tracks = {Track(f)};
        mixedRates[1] = at48;
    }
    const QList<Bookmark> aac = makeBook(3, "m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac");
    // The copy road keeps every source's packets: the book plays them all but
    // the first source's priming and the last one's padding.
    std::int64_t copied = 0;
    for (qsizetype i = 0; i < aac.size(); ++i) {
        const ProbedStream s = probedStream(aac.at(i).tracks.first().url().toLocalFile());
        ASSERT_GT(s.packets, 0);
        const std::int64_t whole = s.packets * 1024;
        copied += i == 0 ? whole + s.firstPts : i + 1 == aac.size() ? -s.firstPts + s.durationTs : whole;
    }
    ExportSettings at44 = roadSettings();
    at44.sampleRate = SampleRateOption::hz44100;
    ExportSettings perChapter = roadSettings();
    perChapter.outputFormat = OutputFormat::m4a;
    const struct {
        const char* name;
        QList<Bookmark> book;
        ExportSettings settings;
        const char* logged;
        std::int64_t samples; // each output's
    } cases[] = {
        {"gapless road", wav("srcGapless", {}), roadSettings(), "Joined ", 3 * chapterSamples},
        {"chapter road", mixedRates, at44, "[ChapterBook]", 3 * chapterSamples},
        {"copy road", aac, ExportSettings{}, "strategy=passthroughConcat", copied},
        {"per-chapter M4A", wav("srcPerChapter", {}), perChapter, "strategy=", chapterSamples},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool split = c.settings.outputFormat == OutputFormat::m4a;
        const QString output = dir.filePath(split ? QStringLiteral("out/%1").arg(c.name) : QStringLiteral("out/%1.m4b").arg(c.name));
        ExportDiagnosticLogger::shared().startSilentSession();
        const auto outcome = build(c.book, QUrl::fromLocalFile(output), c.settings);
        const QString log = ExportDiagnosticLogger::shared().joinedLines();
        ExportDiagnosticLogger::shared().endSession();
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
        EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << log.toStdString();
        QStringList files{output};
        if (split) {
            files.clear();
            for (const QString& name : QDir(output).entryList({"*.m4a"}, QDir::Files, QDir::Name))
                files << QDir(output).filePath(name);
            ASSERT_EQ(files.size(), c.book.size());
        }
        for (const QString& file : files) {
            SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
            const ProbedStream built = probedStream(file);
            ASSERT_EQ(built.rate, R);
            EXPECT_NEAR(double(built.durationTs), double(c.samples), R / 1000.0);
            const qsizetype decoded = ToneChecks::decodeRaw({"-i", file}).size();
            EXPECT_GE(decoded, c.samples);
            EXPECT_LT(decoded, c.samples + 1024);
        }
    }
}
