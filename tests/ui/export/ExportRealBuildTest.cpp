#include "ExportBuildTestSupport.h"

#include "SmallVolume.h"
#include "TestMedia.h"
#include "export/strategies/OutOfSpace.h"
#include "media/MediaAsset.h"

#include <QDirIterator>

namespace {

// `partSeconds`: the length of one part of a split build (the settings' own when 0).
std::shared_ptr<DefaultExportService> realBuildService(const QString& prefsPath, double partSeconds = 0)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TOOLS_DIR"))
        qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
    DefaultExportService::Parts parts;
    parts.preferences = [prefsPath] { return std::make_unique<QSettings>(prefsPath, QSettings::IniFormat); };
    parts.inhibit = [](const QString&, QString* error) {
        *error = QStringLiteral("no sleep lock in tests");
        return -1;
    };
    if (partSeconds > 0)
        parts.splitSegment = [partSeconds](const ExportSettings&) { return partSeconds; };
    return DefaultExportService::create(parts);
}

struct RealBuildDecoded {
    double duration = 0;
    qsizetype chapters = 0;
};

std::optional<RealBuildDecoded> decodeRealBuild(const QString& path)
{
    try {
        const auto asset = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(20));
        return RealBuildDecoded{asset->duration(), asset->chapters().size()};
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// Small real builds through the whole road: into the default folder and
// through the save panel (answered by the test).
class RealBuildTest : public BuildRoadFixture {
protected:
    void SetUp() override
    {
        BuildRoadFixture::SetUp();
        QStringList paths;
        for (int i = 1; i <= 3; ++i) {
            const QString path = QDir(sources).filePath(QStringLiteral("tone-%1.m4a").arg(i));
            ASSERT_TRUE(TestMedia::makeTone(path, 2.0, 44100, 2, {"-b:a", "64k"}));
            paths << path;
        }
        QList<Track> tracks;
        for (const QString& p : paths)
            tracks.append(exportSourceTrack(p, decodeRealBuild(p)->duration, QStringLiteral("aac"), 64000));
        bookmarks.setBookmarks(chaptersOf(tracks));
    }
    std::unique_ptr<ExportViewModel> makeRealModel(double partSeconds = 0)
    {
        return std::make_unique<ExportViewModel>(realBuildService(dir.filePath("service.ini"), partSeconds), &bookmarks,
                                                 &metadata, inPlace.get(), env);
    }
};

TEST_F(RealBuildTest, DefaultFolderAndSavePanel)
{
    struct Case {
        const char* name;
        bool defaultFolder;
    };
    for (const Case c : {Case{"default folder", true}, Case{"save panel", false}}) {
        SCOPED_TRACE(c.name);
        const QString target = QDir(out).filePath(c.name);
        QDir().mkpath(target);
        env.build.defaultExportFolder = [&c, target] {
            return c.defaultFolder ? std::optional<QUrl>(QUrl::fromLocalFile(target)) : std::nullopt;
        };
        dialogs->saveAnswers = {QUrl::fromLocalFile(QDir(target).filePath("Chosen.m4b"))};
        dialogs->folderAnswers = {QUrl::fromLocalFile(target)};
        auto vm = makeRealModel();
        ExportSettings s = vm->settings();
        s.passthroughPolicy = PassthroughPolicy::disabled;
        vm->setSettings(s);
        vm->startBuild();
        ASSERT_TRUE(roadWaitFor([&] { return !vm->state().is<ExportState::Progress>(); }, 120000));
        ASSERT_TRUE(vm->state().is<ExportState::Completed>())
            << vm->state().caseName().toStdString() << " " << vm->errorMessage().value_or("").toStdString();
        const QString output = vm->state().get<ExportState::Completed>()->url.toLocalFile();
        EXPECT_EQ(QFileInfo(output).absolutePath(), target);
        EXPECT_EQ(QFileInfo(output).fileName(), c.defaultFolder ? QStringLiteral("Book.m4b")
                                                                : QStringLiteral("Chosen.m4b"));
        const std::optional<RealBuildDecoded> decoded = decodeRealBuild(output);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_NEAR(decoded->duration, 6.0, 0.5);
        EXPECT_EQ(decoded->chapters, 3);
        EXPECT_TRUE(workFolderEmpty());
        EXPECT_EQ(soundsPlayed, 1);
        soundsPlayed = 0;
    }
}

TEST_F(RealBuildTest, OneFilePerChapterIntoTheBooksFolder)
{
    dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
    auto vm = makeRealModel();
    ExportSettings s = vm->settings();
    s.outputFormat = OutputFormat::mp3;
    vm->setSettings(s);
    vm->startBuild();
    ASSERT_TRUE(roadWaitFor([&] { return !vm->state().is<ExportState::Progress>(); }, 120000));
    ASSERT_TRUE(vm->state().is<ExportState::Completed>()) << vm->errorMessage().value_or("").toStdString();
    const QDir folder(QDir(out).filePath(QStringLiteral("Book")));
    const QFileInfoList made = folder.entryInfoList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name);
    ASSERT_EQ(made.size(), 3);
    for (const QFileInfo& file : made) {
        const std::optional<RealBuildDecoded> decoded = decodeRealBuild(file.filePath());
        ASSERT_TRUE(decoded.has_value()) << file.fileName().toStdString();
        EXPECT_NEAR(decoded->duration, 2.0, 0.3);
    }
    EXPECT_TRUE(workFolderEmpty());
}

TEST_F(RealBuildTest, SplitPartsIntoTheChosenFolder)
{
    // Three chapters of 2 s in parts of 4 s: the first two chapters, then the last.
    dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
    auto vm = makeRealModel(4.0);
    ExportSettings s = vm->settings();
    s.splitMode = SplitMode::bySize;
    s.splitSizeMB = 100;
    s.passthroughPolicy = PassthroughPolicy::disabled;
    vm->setSettings(s);
    vm->startBuild();
    ASSERT_TRUE(roadWaitFor([&] { return !vm->state().is<ExportState::Progress>(); }, 120000));
    ASSERT_TRUE(vm->state().is<ExportState::Completed>())
        << vm->state().caseName().toStdString() << " " << vm->errorMessage().value_or("").toStdString();
    const QUrl first = vm->state().get<ExportState::Completed>()->url;
    EXPECT_EQ(first.toLocalFile(), QDir(out).filePath(QStringLiteral("Book - Part 1.m4b")));
    const QList<QUrl> parts = SourceAnalyzer::splitPartURLs(first);
    ASSERT_EQ(parts.size(), 2);
    const qsizetype expected[] = {2, 1};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<RealBuildDecoded> decoded = decodeRealBuild(parts.at(i).toLocalFile());
        ASSERT_TRUE(decoded.has_value()) << parts.at(i).fileName().toStdString();
        EXPECT_EQ(decoded->chapters, expected[i]);
        EXPECT_NEAR(decoded->duration, 2.0 * double(expected[i]), 0.3);
    }
    EXPECT_TRUE(workFolderEmpty());
    EXPECT_EQ(soundsPlayed, 1);
}

// A destination too small for the book is refused on every road as soon as
// the build starts: before the sources are copied and before any encoder
// runs. The user reads the volume with the room needed and the room free,
// the destination is as it was (no folder of the per-chapter road), and the
// window is free for the next build.
TEST_F(RealBuildTest, AFullDestinationIsRefusedBeforeAnythingStarts)
{
    struct Case {
        const char* name;
        OutputFormat format;
        SplitMode split;
    };
    const Case cases[] = {
        {"one file", OutputFormat::m4b, SplitMode::off},
        {"one file per chapter", OutputFormat::mp3, SplitMode::off},
        {"split into parts", OutputFormat::m4b, SplitMode::bySize},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString small = dir.filePath(QStringLiteral("small%1").arg(++n));
        SmallVolume volume(small, 8);
        volume.standIn();
        env.build.defaultExportFolder = [small] { return std::optional<QUrl>(QUrl::fromLocalFile(small)); };
        dialogs->folderAnswers = {QUrl::fromLocalFile(small)};
        auto vm = makeRealModel();
        ExportSettings s = vm->settings();
        s.passthroughPolicy = PassthroughPolicy::disabled;
        s.outputFormat = c.format;
        s.splitMode = c.split;
        s.splitSizeMB = 100;
        vm->setSettings(s);
        singleExport.clear();
        const int encodersBefore = TestMedia::encoderRuns();
        vm->startBuild();
        ASSERT_TRUE(settled(*vm));
        ASSERT_TRUE(vm->state().is<ExportState::Error>()) << vm->state().caseName().toStdString();
        EXPECT_EQ(TestMedia::encoderRuns() - encodersBefore, 0);
        const QString message = vm->errorMessage().value_or(QString());
        EXPECT_TRUE(message.startsWith(QString::fromUtf8("Not enough space on \u201C") + OutOfSpace::volumeName(small)
                                       + QString::fromUtf8("\u201D: ")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral(" needed, ")) && message.contains(QStringLiteral(" free.")))
            << message.toStdString();
        // Nothing was built, so nothing is said to have run out while building.
        EXPECT_TRUE(message.contains(QStringLiteral("Nothing has been written")) && !message.contains("ran out"))
            << message.toStdString();
        EXPECT_TRUE(roadListing(small).empty());
        EXPECT_TRUE(workFolderEmpty());
        ASSERT_FALSE(singleExport.isEmpty());
        EXPECT_FALSE(singleExport.last());
    }
}
