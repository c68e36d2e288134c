#include "ExportBuildTestSupport.h"

#include "SmallVolume.h"
#include "SpanningBook.h"
#include "TestMedia.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "export/ChapterTiming.h"
#include "export/strategies/OutOfSpace.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "media/MediaAsset.h"
#include "platform/DelayClock.h"
#include "ui/library/ActiveBookCoordinator.h"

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

// A chapter that starts in the first file, holds all of the second and ends
// in the third. The book built through the window holds every file's audio in
// its place, whether its chapters were just laid over the files or the book
// was read back from the library.
class SpanningChapterBuildTest : public BuildRoadFixture {
protected:
    void SetUp() override
    {
        BuildRoadFixture::SetUp();
        files = SpanningBook::makeFiles(dir.filePath(QStringLiteral("spanning")));
        ASSERT_EQ(files.size(), 3);
    }

    // Builds the book of `store` through the window into the default folder
    // and gives the built file (empty after a failure).
    QString buildThroughTheWindow(BookmarksStore& store, BookMetadataStore& book)
    {
        InPlaceUpdateViewModel inPlaceModel(nullptr, &store);
        ExportViewModel vm(realBuildService(dir.filePath(QStringLiteral("service.ini"))), &store, &book, &inPlaceModel,
                           env);
        ExportSettings s = vm.settings();
        s.passthroughPolicy = PassthroughPolicy::disabled;
        vm.setSettings(s);
        vm.startBuild();
        if (!roadWaitFor([&] { return !vm.state().is<ExportState::Progress>(); }, 120000) || !settled(vm)) {
            ADD_FAILURE() << "the build did not end";
            return {};
        }
        if (!vm.state().is<ExportState::Completed>()) {
            ADD_FAILURE() << vm.state().caseName().toStdString() << " " << vm.errorMessage().value_or("").toStdString();
            return {};
        }
        const QString built = vm.state().get<ExportState::Completed>()->url.toLocalFile();
        EXPECT_EQ(decodeRealBuild(built).value_or(RealBuildDecoded{}).chapters, 4);
        return built;
    }

    QList<Track> files;
};

TEST_F(SpanningChapterBuildTest, TheWindowBuildsEveryFile)
{
    // The open book's own file list, as the application hands it to the store.
    bookmarks.setSourceTracksProvider([this] { return files; });
    ASSERT_TRUE(SpanningBook::layChapters(bookmarks, files));
    const QString built = buildThroughTheWindow(bookmarks, metadata);
    ASSERT_FALSE(built.isEmpty());
    EXPECT_EQ(SpanningBook::problems(built), QString());

    // The chapter list export gives the built book's own marks.
    const auto asset = MediaAsset::open(built, MediaAsset::Clock::now() + std::chrono::seconds(60));
    const QList<double> exported = ChapterTiming::bookChapterStartTimes(bookmarks.bookmarks());
    ASSERT_EQ(asset->chapters().size(), exported.size());
    for (qsizetype i = 0; i < exported.size(); ++i)
        EXPECT_NEAR(asset->chapters()[i].start, exported[i], 1024.0 / 44100) << "chapter " << i;
}

TEST_F(SpanningChapterBuildTest, ABookReadBackFromTheLibraryBuildsEveryFile)
{
    using namespace std::chrono_literals;
    ASSERT_TRUE(SpanningBook::layChapters(bookmarks, files));
    LibraryPersistence persistence(dir.filePath(QStringLiteral("Library")), false);
    LibraryStore library(std::make_shared<PersistenceStoreBackend>(persistence), 700ms,
                         std::make_shared<ManualDelayClock>());
    library.setMountedTest([](const QString&) { return true; });
    BookSnapshot snapshot;
    snapshot.title = QStringLiteral("Book");
    const BookStateDTO state = BookStateDTO::makeNew(bookmarks.bookmarks(), snapshot);
    QList<QUrl> urls;
    for (const Track& t : files)
        urls.append(t.url());
    auto created = library.createBook(state, urls);
    ASSERT_TRUE(roadWaitFor([&] { return created.isDone(); }, 60000));
    ASSERT_TRUE(created.result().ok());

    // An editor wired as the application wires it: the store's file list is
    // the open book's track list, which a reopened book rebuilds from its chapters.
    const ActiveBookCoordinator::Editor editor{std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>(),
                                               std::make_shared<ChapterViewModel>(),
                                               std::make_shared<BookmarksUndoManager>()};
    editor.bookmarks->setSourceTracksProvider([chapters = editor.chapters] { return chapters->tracks(); });
    ActiveBookCoordinator coordinator(&library, editor, ActiveBookCoordinator::Importer{[] { return false; }, [] {}},
                                      [] {}, [] {}, prefs.get());
    auto opened = coordinator.switchTo(state.id);
    ASSERT_TRUE(roadWaitFor([&] { return opened.isDone(); }, 60000));
    ASSERT_EQ(opened.result().kind, ActiveBookCoordinator::SwitchResult::Kind::switched);
    ASSERT_EQ(editor.bookmarks->bookmarks().size(), 4);

    const QString built = buildThroughTheWindow(*editor.bookmarks, *editor.book);
    ASSERT_FALSE(built.isEmpty());
    EXPECT_EQ(SpanningBook::problems(built), QString());
}
