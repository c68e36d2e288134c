// The export window's copy-or-encode prediction against the road the build
// then takes, on a book imported from real M4A files.

#include "ExportBuildTestSupport.h"

#include "TestMedia.h"
#include "import/AudioMetadataService.h"
#include "media/MediaAsset.h"

#include <mutex>

namespace {

// Any strategy not listed here counts as encoding, so a new strategy that copies audio must be
// added or the comparison below will misjudge it.
bool isCopyRoad(ExportDecision::Strategy strategy)
{
    return strategy == ExportDecision::Strategy::passthroughEntireFile
        || strategy == ExportDecision::Strategy::passthroughRange
        || strategy == ExportDecision::Strategy::passthroughConcat;
}

// The strategies a real export service was asked for, in order; any thread.
struct AskedStrategies {
    // Guards `asked`: the strategy factory appends under it and the test body reads and clears
    // under it.
    std::mutex lock;
    QList<ExportDecision::Strategy> asked;
};

} // namespace

// The book is two stereo AAC tones of 2 s at 44.1 kHz, loaded through the real importer, so the
// prediction works from imported format facts rather than hand-written ones.
class PredictionMatchesBuildTest : public BuildRoadFixture {
protected:
    void SetUp() override
    {
        BuildRoadFixture::SetUp();
        QList<QUrl> urls;
        for (int i = 1; i <= 2; ++i) {
            const QString path = QDir(sources).filePath(QStringLiteral("part-%1.m4a").arg(i));
            ASSERT_TRUE(TestMedia::makeTone(path, 2.0, 44100, 2, {QStringLiteral("-b:a"), QStringLiteral("96k")}));
            urls << QUrl::fromLocalFile(path);
        }
        const AudioMetadataService importer;
        const QList<Track> tracks = importer.refreshCachedFormats(importer.loadTracks(urls));
        ASSERT_EQ(tracks.size(), 2);
        bookmarks.setBookmarks(BookmarksStore::makeBookmarks(tracks));
    }

    // The standard export service, except that it notes each strategy its decision asks for.
    std::shared_ptr<DefaultExportService> recordingService()
    {
        // A tools folder already set in the environment wins over the compiled-in one.
        if (qEnvironmentVariableIsEmpty("TOLVANE_TOOLS_DIR"))
            qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
        DefaultExportService::Parts parts;
        const QString prefsPath = dir.filePath(QStringLiteral("service.ini"));
        parts.preferences = [prefsPath] { return std::make_unique<QSettings>(prefsPath, QSettings::IniFormat); };
        // Every request for a sleep lock fails here, so the builds have to complete without one.
        parts.inhibit = [](const QString&, QString* error) {
            *error = QStringLiteral("no sleep lock in tests");
            return -1;
        };
        // Created before `strategyFactory` is replaced, so `makeStrategy` on it does not come back
        // into the recording lambda.
        const auto standard = DefaultExportService::create(parts);
        // The lambda shares ownership of the record instead of capturing the fixture, so the
        // record lives as long as any service that may still append to it.
        const auto asked = strategies;
        parts.strategyFactory = [standard, asked](ExportDecision::Strategy strategy) {
            {
                std::lock_guard guard(asked->lock);
                asked->asked.append(strategy);
            }
            return standard->makeStrategy(strategy);
        };
        return DefaultExportService::create(parts);
    }

    std::shared_ptr<AskedStrategies> strategies = std::make_shared<AskedStrategies>();
};

TEST_F(PredictionMatchesBuildTest, WindowPredictsTheRoadTheBuildTakes)
{
    struct Case {
        const char* name;
        std::function<void(ExportSettings&)> change;
        bool copied;
    };
    // `copied` is the expected road. A request for 48 kHz still copies the 44.1 kHz sources, while
    // mono or HE-AAC forces an encode.
    const QList<Case> cases{
        {"the settings in force", [](ExportSettings&) {}, true},
        {"48 kHz asked of 44.1 kHz sources", [](ExportSettings& s) { s.sampleRate = SampleRateOption::hz48000; }, true},
        {"mono", [](ExportSettings& s) { s.channels = ChannelSetting::mono; }, false},
        {"HE-AAC", [](ExportSettings& s) { s.codec = AudioCodec::heAAC; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = QDir(out).filePath(QString::fromUtf8(c.name));
        QDir().mkpath(target);
        // Must be set before the model is made, since `env` is handed to its constructor.
        env.build.defaultExportFolder = [target] { return std::optional<QUrl>(QUrl::fromLocalFile(target)); };
        auto vm = std::make_unique<ExportViewModel>(recordingService(), &bookmarks, &metadata, inPlace.get(), env);
        ExportSettings s = vm->settings();
        s.outputFormat = OutputFormat::m4b;
        s.splitMode = SplitMode::off;
        s.snapToChapters = false;
        s.passthroughPolicy = PassthroughPolicy::automatic;
        // Applied after the common settings, so a case can override any of them.
        c.change(s);
        vm->setSettings(s);
        // Asked before the build starts, and with the settings read back from the model, so that
        // the answer is for what the model holds.
        const bool predicted = passthroughAnswer(*vm, vm->settings());

        vm->startBuild();
        // Any state but Progress ends the wait, an error included; the next check tells them
        // apart.
        ASSERT_TRUE(roadWaitFor([&] { return !vm->state().is<ExportState::Progress>(); }, 120000));
        ASSERT_TRUE(vm->state().is<ExportState::Completed>())
            << vm->state().caseName().toStdString() << " " << vm->errorMessage().value_or("").toStdString();
        QList<ExportDecision::Strategy> asked;
        {
            std::lock_guard guard(strategies->lock);
            asked = strategies->asked;
            // The record is shared by all cases; without this the next case would count this
            // build's strategy too.
            strategies->asked.clear();
        }
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(predicted, isCopyRoad(asked.first())) << ExportDecision::strategyName(asked.first()).toStdString();
        // Pins the expected answer as well, because a prediction and a build that were wrong in
        // the same way would still agree above.
        EXPECT_EQ(predicted, c.copied);

        const QString output = vm->state().get<ExportState::Completed>()->url.toLocalFile();
        const auto asset = MediaAsset::open(output, MediaAsset::Clock::now() + std::chrono::seconds(20));
        // Two sources of 2 s each give 4 s; the tolerance allows for small differences in length.
        EXPECT_NEAR(asset->duration(), 4.0, 0.3);
        EXPECT_TRUE(workFolderEmpty());
    }
}
