// Real builds of small generated books through each road, checked by
// decoding the output: chapter marks must sit where each chapter's tone
// begins, to the last chapter.

#include "export/service/DefaultExportService.h"
#include "export/strategies/PassthroughStrategies.h"

#include "ExportRoadSupport.h"

#include "TestMedia.h"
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
        double worst = 0;
        for (int k = 1; k < chapters; ++k) {
            const double change = roads::toneChange(samples, k, marks.at(k).start);
            if (qEnvironmentVariableIsSet("ROADS_DEBUG"))
                printf("chapter %d mark %.4f change %.4f\n", k + 1, marks.at(k).start, change);
            ASSERT_GE(change, 0) << "no tone change near chapter " << k + 1;
            worst = std::max(worst, std::abs(change - marks.at(k).start));
            EXPECT_NEAR(marks.at(k).start, change, 0.030) << "chapter " << k + 1;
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

    // A cancel while encoding.
    const auto cancelled = build(book, QUrl::fromLocalFile(dir.filePath("out/new.m4b")), roadSettings(),
                                 [](ExportTask& task) {
                                     QThread::msleep(150);
                                     task.cancel();
                                 });
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled->succeeded());
    EXPECT_EQ(listing(out), before);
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
