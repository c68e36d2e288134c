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
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <tuple>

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

    // Saves the book of `bookmarks` in the library folder with the three
    // files as its own file list; a null id after a failure.
    QUuid saveInLibrary()
    {
        LibraryPersistence persistence(libraryFolder(), false);
        LibraryStore library(std::make_shared<PersistenceStoreBackend>(persistence), std::chrono::milliseconds(700),
                             std::make_shared<ManualDelayClock>());
        library.setMountedTest([](const QString&) { return true; });
        BookSnapshot snapshot;
        snapshot.title = QStringLiteral("Book");
        const BookStateDTO state = BookStateDTO::makeNew(bookmarks.bookmarks(), snapshot);
        saved = state.bookmarks;
        QList<QUrl> urls;
        for (const Track& t : files)
            urls.append(t.url());
        auto created = library.createBook(state, urls);
        if (!roadWaitFor([&] { return created.isDone(); }, 60000) || !created.result().ok()) {
            ADD_FAILURE() << "the book was not saved";
            return {};
        }
        return state.id;
    }

    // Rewrites the stored record of `id` so that its chapter "Middle" holds
    // only its first track, lasting the whole chapter, with `spans` (file,
    // start, length) as its segment list: the shape a chapter across files
    // was saved in before each file got a track of its own.
    bool writeOldShapeMiddle(const QUuid& id, const QList<std::tuple<QUrl, double, double>>& spans)
    {
        QFile record(LibraryPersistence(libraryFolder(), false).bookRecordURL(id));
        if (!record.open(QIODevice::ReadOnly))
            return false;
        QJsonObject root = QJsonDocument::fromJson(record.readAll()).object();
        record.close();
        QJsonObject state = root[QStringLiteral("state")].toObject();
        QJsonArray chapters = state[QStringLiteral("bookmarks")].toArray();
        QJsonObject middle = chapters[1].toObject();
        QJsonObject track = middle[QStringLiteral("tracks")].toArray().first().toObject();
        QStringList objects;
        double total = 0;
        for (const auto& [url, start, length] : spans) {
            objects << QStringLiteral(R"({"url":"%1","segStart":%2,"segDuration":%3,"full":%4})")
                           .arg(url.toLocalFile())
                           .arg(start)
                           .arg(length)
                           .arg(start == 0 && length == 2 ? "true" : "false");
            total += length;
        }
        track[QStringLiteral("comment")] = QStringLiteral("__CROSS_FILE_SEGMENTS__:[") + objects.join(u',') + u']';
        track[QStringLiteral("duration")] = 4.0;
        middle[QStringLiteral("tracks")] = QJsonArray{track};
        chapters[1] = middle;
        state[QStringLiteral("bookmarks")] = chapters;
        root[QStringLiteral("state")] = state;
        if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return record.write(QJsonDocument(root).toJson()) > 0 && total > 0;
    }

    // Opens the book `id` from the library in an editor wired as the
    // application wires it (the store's file list is the open book's track
    // list, which a reopened book rebuilds from its chapters), keeps its
    // chapters in `opened` and builds it through the window.
    QString reopenAndBuild(const QUuid& id)
    {
        LibraryPersistence persistence(libraryFolder(), false);
        LibraryStore library(std::make_shared<PersistenceStoreBackend>(persistence), std::chrono::milliseconds(700),
                             std::make_shared<ManualDelayClock>());
        library.setMountedTest([](const QString&) { return true; });
        const ActiveBookCoordinator::Editor editor{std::make_shared<BookmarksStore>(),
                                                   std::make_shared<BookMetadataStore>(),
                                                   std::make_shared<ChapterViewModel>(),
                                                   std::make_shared<BookmarksUndoManager>()};
        editor.bookmarks->setSourceTracksProvider([chapters = editor.chapters] { return chapters->tracks(); });
        ActiveBookCoordinator coordinator(&library, editor,
                                          ActiveBookCoordinator::Importer{[] { return false; }, [] {}}, [] {}, [] {},
                                          prefs.get());
        auto switched = coordinator.switchTo(id);
        if (!roadWaitFor([&] { return switched.isDone(); }, 60000) ||
            switched.result().kind != ActiveBookCoordinator::SwitchResult::Kind::switched) {
            ADD_FAILURE() << "the book did not open";
            return {};
        }
        opened = editor.bookmarks->bookmarks();
        if (opened.size() != 4) {
            ADD_FAILURE() << "the book opened with " << opened.size() << " chapters";
            return {};
        }
        return buildThroughTheWindow(*editor.bookmarks, *editor.book);
    }

    QString libraryFolder() const { return dir.filePath(QStringLiteral("Library")); }

    QList<Track> files;
    QList<Bookmark> saved;
    QList<Bookmark> opened;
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
    ASSERT_TRUE(SpanningBook::layChapters(bookmarks, files));
    const QUuid id = saveInLibrary();
    ASSERT_FALSE(id.isNull());
    const QString built = reopenAndBuild(id);
    ASSERT_FALSE(built.isEmpty());
    EXPECT_EQ(SpanningBook::problems(built), QString());
}

TEST_F(SpanningChapterBuildTest, ABookSavedWithOneTrackForAChapterAcrossFilesBuildsEveryFile)
{
    ASSERT_TRUE(SpanningBook::layChapters(bookmarks, files));
    const QUuid id = saveInLibrary();
    ASSERT_FALSE(id.isNull());
    // "Middle" as books were saved before each file got a track: the first
    // file's track alone, the second and third named only in its segments.
    ASSERT_TRUE(writeOldShapeMiddle(id, {{files[0].url(), 1, 1}, {files[1].url(), 0, 2}, {files[2].url(), 0, 1}}));

    const QString built = reopenAndBuild(id);
    ASSERT_FALSE(built.isEmpty());
    EXPECT_EQ(SpanningBook::problems(built), QString());
    ASSERT_EQ(opened.size(), 4);
    QList<QUrl> middle;
    for (const Track& t : opened[1].tracks)
        middle.append(t.url());
    EXPECT_EQ(middle, (QList<QUrl>{files[0].url(), files[1].url(), files[2].url()}));
    // The chapters around it are as they were saved.
    for (const qsizetype i : {0, 2, 3})
        EXPECT_EQ(opened[i].toJson(), saved[i].toJson()) << "chapter " << i;
}

TEST_F(SpanningChapterBuildTest, AnOldChapterNamingAFileOutsideTheBookLeavesItOut)
{
    const QString outside = dir.filePath(QStringLiteral("elsewhere/other.flac"));
    QDir().mkpath(QFileInfo(outside).path());
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=1900:sample_rate=44100:duration=1", "-ac",
                                      "1", "-c:a", "flac", outside}));
    ASSERT_TRUE(SpanningBook::layChapters(bookmarks, files));
    const QUuid id = saveInLibrary();
    ASSERT_FALSE(id.isNull());
    ASSERT_TRUE(writeOldShapeMiddle(id, {{files[0].url(), 1, 1},
                                         {files[1].url(), 0, 2},
                                         {QUrl::fromLocalFile(outside), 0, 1},
                                         {files[2].url(), 0, 1}}));

    const QString built = reopenAndBuild(id);
    ASSERT_FALSE(built.isEmpty());
    // Six seconds of the book's own three files, nothing of the other.
    EXPECT_EQ(SpanningBook::problems(built), QString());
    for (const Bookmark& b : opened)
        for (const Track& t : b.tracks) {
            EXPECT_NE(t.url(), QUrl::fromLocalFile(outside));
            EXPECT_FALSE(t.comment().value_or(QString()).contains(QStringLiteral("other.flac")));
        }
}
