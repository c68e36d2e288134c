/*
 * Follows a video from the drop to an audio track in the book: choosing a stream, extracting it
 * with ffmpeg into a folder, importing the result, and later deleting soundtracks that nothing
 * refers to. VideoBench joins the coordinator to a fake loader, a scripted picker and the real
 * ffmpeg or a stub, so extraction is real and loading is not. Extraction records its sources in
 * the process-wide VideoSourceStore, which each bench clears. Clean-up during imports and edits
 * runs on a queue, so tests wait for it before looking at the folder. The last tests cover the
 * picker dialog, the library reader and the clean-ups at launch and quit.
 */
#include "ImportTestSupport.h"

#include "book/ChapterListCommands.h"
#include "book/DeleteCommands.h"
#include "import/video/ExtractedAudioFolder.h"
#include "import/video/VideoSourceStore.h"
#include "library/BookmarkVault.h"
#include "media/ChildProcessReaper.h"
#include "media/FakeTools.h"
#include "ui/import/ExtractedAudioCleanup.h"
#include "ui/import/VideoTrackPicker.h"

#include "TestMedia.h"
#include "VideoFixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

class NoLibrary : public ExtractedAudioLibrary {
public:
    bool exists() const override { return false; }
    // An empty list means that no stored book refers to anything. That differs from an empty
    // optional, which says the books could not be read.
    std::optional<QStringList> sourcePaths() const override { return QStringList(); }
};

// A library on disk whose stored books list `paths`.
class ListingLibrary : public ExtractedAudioLibrary {
public:
    // Set after the coordinator is built, because the soundtrack's path is known only once the
    // video has been imported.
    QStringList paths;
    bool exists() const override { return true; }
    std::optional<QStringList> sourcePaths() const override { return paths; }
};

// An edit that cannot tell which files it holds.
class OpaqueStep : public UndoCommand {
public:
    // Does nothing in either direction and overrides nothing about the files it holds. The
    // clean-up test expects soundtracks to stay while such a step is in the history.
    QSet<QUuid> execute() override { return {}; }
    QSet<QUuid> undo() override { return {}; }
    QString actionName() const override { return QStringLiteral("Opaque"); }
};

struct PickerCall {
    QString fileName;
    int streams = 0;
    bool offerApplyToAll = false;
};

// The coordinator over a fake loader, the real ffmpeg (or a stub) and a
// picker that answers as told.
struct VideoBench {
    // Declared first because folder, prefs and settings take their paths from it; it is also
    // removed last, after the coordinator is gone.
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("ExtractedAudio"));
    std::shared_ptr<QSettings> prefs =
        std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    AppSettingsService settings{prefs, dir.filePath(QStringLiteral("support"))};
    std::shared_ptr<FakeTrackLoader> loader = std::make_shared<FakeTrackLoader>();
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<ChapterViewModel> chapters = std::make_shared<ChapterViewModel>();
    std::shared_ptr<BookMetadataStore> metadata = std::make_shared<BookMetadataStore>();
    std::shared_ptr<BookmarksStore> bookmarks = std::make_shared<BookmarksStore>();
    QList<PickerCall> pickerCalls;
    // The answer: a stream by index (none: Cancel) and the checkbox.
    std::function<std::optional<VideoTrackPicker::Result>(const QList<VideoAudioStream>&)> answer;
    std::unique_ptr<ImportCoordinator> coordinator;

    std::shared_ptr<BookmarksUndoManager> undo = std::make_shared<BookmarksUndoManager>();

    explicit VideoBench(const QString& ffmpeg = TestMedia::ffmpegPath(),
                        std::shared_ptr<const ExtractedAudioLibrary> library = std::make_shared<NoLibrary>())
    {
        // The store outlives a single test, so entries left by an earlier bench would otherwise be
        // found here.
        VideoSourceStore::shared().clear();
        prefs->setValue(QStringLiteral("playSoundOnImportCompletion"), false);
        ImportCoordinator::Services services;
        services.loader = loader;
        services.alerts = alerts;
        services.settings = &settings;
        services.log = ImportLogSink{};
        services.videoFFmpegPath = ffmpeg;
        services.extractedAudioFolder = folder;
        services.library = std::move(library);
        services.pickStream = [this](const QString& name, const QList<VideoAudioStream>& streams, bool offer) {
            pickerCalls << PickerCall{name, int(streams.size()), offer};
            // Without an answer the picker behaves like Cancel. The call is recorded before that,
            // so a test can show that no question was asked.
            return answer ? answer(streams) : std::optional<VideoTrackPicker::Result>();
        };
        coordinator = std::make_unique<ImportCoordinator>(services);
    }

    QUrl video(const QString& fixture, const QString& name)
    {
        const QString path = dir.filePath(name);
        VideoFixtures::copyTo(fixture, path);
        return QUrl::fromLocalFile(path);
    }
    // Waits for the import first and the folder queue second, because the end of an import is what
    // queues the clean-up. Without history the coordinator gets a null undo manager. A failed
    // ASSERT leaves this helper, not the calling test.
    void importAndWait(const QList<QUrl>& urls, bool withHistory = false)
    {
        coordinator->startImport(urls, chapters, metadata, bookmarks, withHistory ? undo : nullptr);
        ASSERT_TRUE(coordinator->waitForIdle(60000));
        ASSERT_TRUE(ExtractedAudioFolder::waitForQueue(60000));
    }
    // A book of one audio file (its first import keeps no undo step), then
    // the video added to it as an undoable step; the video's soundtrack.
    QString bookWithVideo(const QUrl& video)
    {
        // Intro.mp3 is not written to disk; the fake loader makes a track from its URL alone.
        importAndWait({QUrl::fromLocalFile(dir.filePath(QStringLiteral("Intro.mp3")))}, true);
        importAndWait({video}, true);
        // The soundtrack takes the video's name without the last suffix, so Film.mkv gives
        // Film.m4a.
        const QString soundtrack = QDir(folder).filePath(QFileInfo(video.toLocalFile()).completeBaseName() + ".m4a");
        EXPECT_TRUE(trackPaths().contains(soundtrack));
        // Older than any clean-up asked for from here on.
        QFile file(soundtrack);
        // Setting the time needs an open file, and opening for writing alone would empty it.
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
        return soundtrack;
    }
    QStringList trackPaths() const
    {
        QStringList paths;
        for (const Track& t : chapters->tracks())
            paths << t.url().toLocalFile();
        return paths;
    }
    QStringList soundtracks() const { return QDir(folder).entryList({QStringLiteral("*.m4a")}, QDir::Files, QDir::Name); }
    // Runs the extraction without the import that normally follows. The result comes through a
    // callback, so the loop keeps processing events until it arrives. After 60 seconds it records
    // a failure and returns an empty result.
    ImportCoordinator::VideoExtraction extract(const QList<QUrl>& videos,
                                               std::shared_ptr<ManualCancellationToken> token = nullptr)
    {
        std::optional<ImportCoordinator::VideoExtraction> result;
        coordinator->extractAudioFromVideos(videos, token, [&](const auto& r) { result = r; });
        QDeadlineTimer deadline(60000);
        while (!result && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Keeps the wait from using a whole processor core while ffmpeg works.
            QThread::msleep(5);
        }
        EXPECT_TRUE(result.has_value());
        return result.value_or(ImportCoordinator::VideoExtraction{});
    }
    // Looks up the soundtrack, not the video, and gives the stream it was made from, or nothing
    // when the store has no entry for it.
    std::optional<int> selectedIndexOf(const QUrl& extracted) const
    {
        const auto info = VideoSourceStore::shared().info(extracted);
        return info ? std::optional<int>(info->selectedAudioIndex) : std::nullopt;
    }
};

VideoAudioStream stream(int index, const char* language, bool isDefault = false)
{
    VideoAudioStream s;
    s.audioIndex = index;
    // A null pointer makes a stream without a language; the field then keeps its default.
    if (language)
        s.language = QString::fromLatin1(language);
    s.isDefault = isDefault;
    return s;
}

} // namespace

TEST(VideoImport, ADroppedVideoBecomesATrackWithItsTitleAndCover)
{
    VideoBench bench;
    // Takes the second of two streams, so a result made from the first stream would be noticed
    // below.
    bench.answer = [](const QList<VideoAudioStream>& streams) {
        return std::optional<VideoTrackPicker::Result>({streams.at(1), false});
    };
    QList<double> fractions;
    QStringList messages;
    // One signal announces both the fraction and the message, so both are read each time. The
    // message is optional and is empty again once the extraction is over.
    QObject::connect(bench.coordinator.get(), &ImportCoordinator::videoExtractionChanged, [&] {
        fractions << bench.coordinator->videoExtractionFraction();
        if (bench.coordinator->videoExtractionMessage())
            messages << *bench.coordinator->videoExtractionMessage();
    });
    // A stale soundtrack of an earlier book: swept at the end of the import.
    QDir().mkpath(bench.folder);
    QFile stale(QDir(bench.folder).filePath(QStringLiteral("Old.m4a")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    stale.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);

    bench.importAndWait({bench.video(VideoFixtures::movie(), QStringLiteral("Film.mkv"))});

    ASSERT_EQ(bench.pickerCalls.size(), 1);
    EXPECT_EQ(bench.pickerCalls[0].fileName, QStringLiteral("Film.mkv"));
    EXPECT_EQ(bench.pickerCalls[0].streams, 2);
    // With a single video there are no remaining ones to apply the choice to, so the checkbox is
    // not offered.
    EXPECT_FALSE(bench.pickerCalls[0].offerApplyToAll);
    ASSERT_EQ(bench.chapters->tracks().size(), 1);
    const Track track = bench.chapters->tracks().first();
    EXPECT_EQ(track.url().toLocalFile(), QDir(bench.folder).filePath(QStringLiteral("Film.m4a")));
    EXPECT_TRUE(track.fromVideo());
    EXPECT_TRUE(bench.alerts->shown.isEmpty());
    EXPECT_TRUE(messages.contains(QStringLiteral("Film.mkv")));
    EXPECT_TRUE(fractions.contains(1.0));
    EXPECT_FALSE(bench.coordinator->videoExtractionMessage());

    // Title and cover come from the video itself, through the extraction; the fake loader supplies
    // neither.
    EXPECT_EQ(bench.metadata->fields().title, QStringLiteral("My Movie"));
    EXPECT_EQ(bench.metadata->fields().artworkData, VideoFixtures::movieCover());
    EXPECT_TRUE(bench.metadata->fields().artwork);

    // The store leads from the soundtrack back to its video. Variants are keyed by stream index,
    // so entry 1 is the very file now in the book.
    const auto source = VideoSourceStore::shared().info(track.url());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->selectedAudioIndex, 1);
    EXPECT_EQ(source->streams.size(), 2);
    EXPECT_EQ(source->displayName, QStringLiteral("Film.mkv"));
    EXPECT_EQ(source->variants.value(1).toLocalFile(), track.url().toLocalFile());

    // Also shows that the stale Old.m4a was removed.
    EXPECT_EQ(QDir(bench.folder).entryList(QDir::Files), QStringList{QStringLiteral("Film.m4a")});
}

TEST(VideoImport, TheBatchChoiceAppliesToTheRemainingVideos)
{
    VideoBench bench;
    const QUrl first = bench.video(VideoFixtures::twoStreamVideo("fra", "jpn"), QStringLiteral("One.mp4"));
    const QUrl second = bench.video(VideoFixtures::twoStreamVideo("jpn", "fra"), QStringLiteral("Two.mp4"));
    const QUrl third = bench.video(VideoFixtures::twoStreamVideo("eng", "fra"), QStringLiteral("Three.mp4"));

    // The Japanese stream, for all: asked once; the others follow by language, else by index.
    bench.answer = [](const QList<VideoAudioStream>& streams) {
        return std::optional<VideoTrackPicker::Result>({streams.at(1), true});
    };
    const auto all = bench.extract({first, second, third});
    ASSERT_EQ(bench.pickerCalls.size(), 1);
    EXPECT_TRUE(bench.pickerCalls[0].offerApplyToAll);
    ASSERT_EQ(all.extracted.size(), 3);
    // The choice was stream 1 of the first video, "jpn". The second video has "jpn" at index 0, so
    // 0 is taken. The third has "eng" and "fra" but no "jpn", so the chosen index, 1, decides.
    EXPECT_EQ(bench.selectedIndexOf(all.extracted[0]), 1);
    EXPECT_EQ(bench.selectedIndexOf(all.extracted[1]), 0);
    EXPECT_EQ(bench.selectedIndexOf(all.extracted[2]), 1);
    EXPECT_TRUE(all.failures.isEmpty());

    // Without the checkbox every video asks; Cancel skips a video without a failure.
    bench.pickerCalls.clear();
    int calls = 0;
    bench.answer = [&](const QList<VideoAudioStream>& streams) -> std::optional<VideoTrackPicker::Result> {
        if (calls++ == 0)
            return std::nullopt;
        return VideoTrackPicker::Result{streams.at(0), false};
    };
    // Both videos were already extracted above, yet the picker asks twice: an earlier soundtrack
    // does not answer the question for the user.
    const auto asked = bench.extract({first, second});
    EXPECT_EQ(bench.pickerCalls.size(), 2);
    ASSERT_EQ(asked.extracted.size(), 1);
    EXPECT_EQ(bench.selectedIndexOf(asked.extracted[0]), 0);
    EXPECT_TRUE(asked.failures.isEmpty());
}

// Each rule applies when the one before it finds nothing: the same language, the same index, the
// default stream, the first stream. In the last row there is no language and -1 lies outside 0 to
// 2, so the default at index 1 is used.
TEST(VideoImport, StreamForTheBatchChoice)
{
    const QList<VideoAudioStream> streams{stream(0, "fra"), stream(1, nullptr, true), stream(2, "jpn")};
    struct Row {
        std::optional<QString> language;
        int index;
        int expected;
    };
    const Row rows[] = {
        {QStringLiteral("jpn"), 0, 2},  // by language first
        {QStringLiteral("JPN"), 0, 0},  // exact comparison; then by index
        {QStringLiteral("eng"), 2, 2},  // no such language: the same index
        {QStringLiteral("eng"), 5, 1},  // index out of range: the default
        {std::nullopt, -1, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ImportCoordinator::streamForBatchChoice(streams, r.language, r.index).audioIndex, r.expected);
    EXPECT_EQ(ImportCoordinator::streamForBatchChoice({stream(0, "fra"), stream(1, "deu")}, std::nullopt, 9)
                  .audioIndex,
              0); // no default: the first
}

TEST(VideoImport, FailuresAreListedAndTheOtherVideosImported)
{
    VideoBench bench;
    const QString silent = bench.dir.filePath(QStringLiteral("silent.mkv"));
    // Makes one second of plain colour without any audio stream.
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "color=s=64x64:d=1", "-c:v", "mpeg4", silent}));
    const QUrl single = bench.video(VideoFixtures::singleStreamVideo(), QStringLiteral("Single.mkv"));
    // This file is not created. It ends up with the same message as a video that has no sound.
    const QUrl missing = QUrl::fromLocalFile(bench.dir.filePath(QStringLiteral("gone.mov")));
    bench.importAndWait({QUrl::fromLocalFile(silent), single, missing});
    // The one good video has a single stream, so there is nothing to choose, and the two failures
    // do not reach the picker either.
    EXPECT_TRUE(bench.pickerCalls.isEmpty());
    // Both failures share one alert, in the order of the drop, although a good video came between
    // them.
    ASSERT_EQ(bench.alerts->shown.size(), 1);
    EXPECT_EQ(bench.alerts->shown[0].title, QStringLiteral("Some videos couldn’t be imported"));
    EXPECT_EQ(bench.alerts->shown[0].message,
              QStringLiteral("• silent.mkv: “silent.mkv” has no audio track to import.\n"
                             "• gone.mov: “gone.mov” has no audio track to import."));
    ASSERT_EQ(bench.chapters->tracks().size(), 1);
    EXPECT_EQ(bench.chapters->tracks().first().url().fileName(), QStringLiteral("Single.m4a"));
    // No title and no cover in that video: the book stays without them.
    EXPECT_TRUE(bench.metadata->fields().title.isEmpty());
    EXPECT_FALSE(bench.metadata->fields().artworkData);
}

TEST(VideoImport, CancellingDuringTheSecondExtractionKeepsTheFirstOnly)
{
    // ffmpeg itself, except for the extraction of "Second" (its part file): that one hangs.
    QTemporaryDir tools;
    const QString stub = tools.filePath(QStringLiteral("ffmpeg"));
    // The script searches its joined arguments for the part file of "Second" and loops on a match.
    // Otherwise exec replaces the shell with the real ffmpeg, so the process being watched is
    // ffmpeg itself.
    FakeTools::writeExecutable(stub, "#!/bin/sh\ncase \"$*\" in *.Second.tolvane-part-*) while true; do sleep 0.1; done;; esac\n"
                                     "exec '" + TestMedia::ffmpegPath().toUtf8() + "' \"$@\"\n");
    VideoBench bench(stub);
    const QUrl first = bench.video(VideoFixtures::singleStreamVideo(), QStringLiteral("First.mkv"));
    const QUrl second = bench.video(VideoFixtures::singleStreamVideo(), QStringLiteral("Second.mkv"));
    const QUrl third = bench.video(VideoFixtures::singleStreamVideo(), QStringLiteral("Third.mkv"));
    auto token = std::make_shared<ManualCancellationToken>();
    // Cancels 300 ms after the message first names the second video, which gives the hanging
    // process time to start.
    QObject::connect(bench.coordinator.get(), &ImportCoordinator::videoExtractionChanged, [&] {
        if (bench.coordinator->videoExtractionMessage() == QStringLiteral("Second.mkv"))
            QTimer::singleShot(300, [token] { token->cancel(); });
    });
    const auto result = bench.extract({first, second, third}, token);
    ASSERT_EQ(result.extracted.size(), 1);
    EXPECT_EQ(result.extracted[0].fileName(), QStringLiteral("First.m4a"));
    // Cancelling is not a failure: the finished soundtrack is kept, and neither the interrupted
    // video nor the one still waiting is reported.
    EXPECT_TRUE(result.failures.isEmpty());
    EXPECT_EQ(QDir(bench.folder).entryList(QDir::Files), QStringList{QStringLiteral("First.m4a")});
    // The hanging child must be gone too, not merely abandoned.
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}

// A video imported again takes the soundtrack made from it before, when it is
// the same file and the same stream; a changed file or another stream gets
// a soundtrack of its own, and the first one, which nothing holds any more
// (the import dropped the step that could redo it), goes.
TEST(VideoImport, AVideoImportedAgainAfterUndoReusesItsSoundtrack)
{
    struct Case {
        const char* again;
        bool touchVideo;
        int stream;
        QStringList soundtracks;
    };
    // Film.m4a still exists when the second extraction needs a name, so a new soundtrack becomes
    // "Film (2).m4a". The first is swept afterwards, which leaves one file in each case.
    const QList<Case> cases = {
        {"the same file", false, 0, {"Film.m4a"}},
        {"the file changed since", true, 0, {"Film (2).m4a"}},
        {"another of its streams", false, 1, {"Film (2).m4a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.again);
        VideoBench bench;
        int pick = 0;
        // pick is captured by reference, so the same picker can choose another stream for the
        // second import.
        bench.answer = [&pick](const QList<VideoAudioStream>& streams) {
            return std::optional<VideoTrackPicker::Result>({streams.at(pick), false});
        };
        const QUrl film = bench.video(VideoFixtures::movie(), QStringLiteral("Film.mkv"));
        const QString first = bench.bookWithVideo(film);
        bench.undo->undo();
        ASSERT_FALSE(bench.trackPaths().contains(first));
        EXPECT_TRUE(QFileInfo::exists(first)) << "a redo still needs it";

        if (c.touchVideo) {
            QFile video(film.toLocalFile());
            ASSERT_TRUE(video.open(QIODevice::ReadWrite));
            // Moves the modification time back by an hour and leaves the content alone; the time
            // by itself is enough for the video to count as changed.
            ASSERT_TRUE(video.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        pick = c.stream;
        bench.importAndWait({film}, true);
        EXPECT_EQ(bench.soundtracks(), c.soundtracks);
        const QString taken = QDir(bench.folder).filePath(c.soundtracks.first());
        EXPECT_TRUE(bench.trackPaths().contains(taken));
        // Intro.mp3 and the soundtrack: the undone import must not leave a second track behind.
        EXPECT_EQ(bench.trackPaths().size(), 2);
        const auto source = VideoSourceStore::shared().info(QUrl::fromLocalFile(taken));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->selectedAudioIndex, c.stream);
    }
}

// A soundtrack goes from the extracted-audio folder once nothing refers to
// it any more: not the open book, no step of the edit history, no stored
// book. Steps leaving the history (a new edit after Undo) clean the folder.
TEST(VideoImport, ASoundtrackGoesOnceNothingRefersToIt)
{
    struct Case {
        const char* holder;
        bool kept;
        std::function<void(VideoBench&, const QString& soundtrack)> setUp;
    };
    const QList<Case> cases = {
        {"nothing: its import was undone", false, [](VideoBench& b, const QString&) { b.undo->undo(); }},
        {"the open book", true, [](VideoBench&, const QString&) {}},
        {"an undo step that deleted its track", true,
         [](VideoBench& b, const QString& soundtrack) {
             QSet<QUuid> ids;
             for (const Track& t : b.chapters->tracks())
                 if (t.url().toLocalFile() == soundtrack)
                     ids.insert(t.id());
             // The track leaves the open book, but undoing this step would bring it back, so its
             // file is still needed.
             b.undo->execute(std::make_shared<DeleteTracksCommand>(b.bookmarks, ids, b.metadata, b.chapters));
             ASSERT_FALSE(b.trackPaths().contains(soundtrack));
         }},
        {"a stored book", true, [](VideoBench& b, const QString&) { b.undo->undo(); }},
        {"a step that cannot tell what it holds", true,
         [](VideoBench& b, const QString&) {
             b.undo->undo();
             // This edit already drops the undone import from the history. The opaque step is then
             // the sole possible holder, and not knowing has to count as holding.
             b.undo->execute(std::make_shared<OpaqueStep>());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        auto library = std::make_shared<ListingLibrary>();
        // The label itself selects the library, so renaming that row would silently change what it
        // tests.
        const bool stored = QByteArray(c.holder) == "a stored book";
        VideoBench bench(TestMedia::ffmpegPath(),
                         stored ? std::shared_ptr<const ExtractedAudioLibrary>(library) : std::make_shared<NoLibrary>());
        bench.prefs->setValue(QStringLiteral("library.enabled"), stored);
        // Lets the coordinator clean up by itself when steps leave the history. The function is
        // called at that moment, so it sees the book's current tracks.
        bench.coordinator->followHistory(bench.undo, [&bench] { return bench.chapters->tracks(); });
        bench.answer = [](const QList<VideoAudioStream>& streams) {
            return std::optional<VideoTrackPicker::Result>({streams.at(0), false});
        };
        const QString soundtrack = bench.bookWithVideo(bench.video(VideoFixtures::movie(), QStringLiteral("Film.mkv")));
        // Matters in the stored-book case alone; the other benches were given a NoLibrary and do
        // not see this list.
        library->paths = {soundtrack};
        c.setUp(bench, soundtrack);

        // A new edit: what could be redone leaves the history.
        bench.undo->execute(std::make_shared<BatchRenameCommand>(bench.bookmarks, QList<BatchRenameCommand::Rename>{}));
        ASSERT_TRUE(ExtractedAudioFolder::waitForQueue(60000));
        EXPECT_EQ(QFileInfo::exists(soundtrack), c.kept);
        // Any later clean-up agrees.
        bench.coordinator->cleanExtractedAudio(bench.chapters->tracks(), bench.undo.get());
        ASSERT_TRUE(ExtractedAudioFolder::waitForQueue(60000));
        EXPECT_EQ(QFileInfo::exists(soundtrack), c.kept);
        EXPECT_TRUE(QFileInfo::exists(bench.dir.filePath(QStringLiteral("Film.mkv")))) << "the video is never touched";
    }
}

TEST(VideoImport, HintsFillOnlyWhatTheBookLacks)
{
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/x/a.m4a"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/x/b.m4a"));
    const QList<Track> tracks{track(QStringLiteral("/x/a.m4a"), 1), track(QStringLiteral("/x/b.m4a"), 1)};
    const QByteArray jpeg = TestMedia::makeJpeg(8, 8);
    QHash<QUrl, ImportCoordinator::VideoMetadataHint> hints;
    // A title of blanks and an empty cover offer nothing, so this hint must not keep the next
    // track's hint from being used.
    hints.insert(a, {QStringLiteral(" \t "), QByteArray()});
    // The blanks around the title are trimmed, which gives "Second Film".
    hints.insert(b, {QStringLiteral("\t Second Film "), jpeg});
    // Belongs to no track of the book and must be ignored.
    hints.insert(QUrl::fromLocalFile(QStringLiteral("/x/none.m4a")), {QStringLiteral("Not in the book"), jpeg});

    BookMetadataStore empty;
    ImportCoordinator::applyVideoMetadataHints(hints, empty, tracks);
    EXPECT_EQ(empty.fields().title, QStringLiteral("Second Film"));
    EXPECT_EQ(empty.fields().artworkData, jpeg);
    EXPECT_TRUE(empty.fields().artwork);

    BookMetadataStore titled;
    // For the book itself the rule is stricter: a title of two spaces and a cover that is set but
    // empty count as present, so the hints leave both alone.
    titled.update([](BookMetadataFields& f) {
        f.title = QStringLiteral("  ");
        f.artworkData = QByteArray();
    });
    ImportCoordinator::applyVideoMetadataHints(hints, titled, tracks);
    EXPECT_EQ(titled.fields().title, QStringLiteral("  "));
    EXPECT_EQ(titled.fields().artworkData, QByteArray());
}

TEST(VideoTrackPickerDialog, EntriesDefaultCheckboxAndAnswer)
{
    VideoAudioStream english = stream(0, "eng");
    english.codec = QStringLiteral("aac");
    english.channelLayout = QStringLiteral("mono");
    VideoAudioStream commentary = stream(1, "jpn", true);
    // A stream's own title replaces the language name in its entry: this one reads "Commentary"
    // rather than Japanese, while the untitled stream reads "English".
    commentary.title = QStringLiteral("Commentary");
    commentary.codec = QStringLiteral("ac3");
    commentary.channelLayout = QStringLiteral("5.1");
    const QList<VideoAudioStream> streams{english, commentary};

    // Builds the box without showing it, so the widgets can be read and set here without a modal
    // loop.
    VideoTrackPicker::Dialog dialog = VideoTrackPicker::build(QStringLiteral("Film.mkv"), streams, true);
    EXPECT_EQ(dialog.box->text(), QStringLiteral("Choose an audio track"));
    EXPECT_EQ(dialog.box->informativeText(),
              QStringLiteral("“Film.mkv” has several audio tracks. Pick the one to use for the zedudizok."));
    ASSERT_EQ(dialog.popup->count(), 2);
    EXPECT_EQ(dialog.popup->itemText(0), QStringLiteral("English · AAC · mono"));
    EXPECT_EQ(dialog.popup->itemText(1), QStringLiteral("Commentary · AC-3 · 5.1"));
    EXPECT_EQ(dialog.popup->currentIndex(), 1); // the default stream
    EXPECT_EQ(dialog.popup->width(), 260);
    EXPECT_EQ(dialog.popup->accessibleName(), QStringLiteral("Audio track"));
    ASSERT_TRUE(dialog.applyAll);
    EXPECT_EQ(dialog.applyAll->text(), QStringLiteral("Apply to all remaining videos"));
    EXPECT_FALSE(dialog.applyAll->isChecked());
    const QList<QAbstractButton*> buttons = dialog.box->buttons();
    ASSERT_EQ(buttons.size(), 2);

    dialog.popup->setCurrentIndex(0);
    dialog.applyAll->setChecked(true);
    // The last argument says whether the dialog was accepted. The stream comes from the popup's
    // index, here 0. With false the answer is empty, even though the selection is still there.
    const auto used = VideoTrackPicker::answer(dialog, streams, true);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->stream.audioIndex, 0);
    EXPECT_TRUE(used->applyToAll);
    EXPECT_FALSE(VideoTrackPicker::answer(dialog, streams, false));

    // Built without the offer, the dialog has no checkbox at all, so applyAll has to be tested
    // before use.
    const VideoTrackPicker::Dialog lone = VideoTrackPicker::build(QStringLiteral("One.mkv"), {english, english}, false);
    EXPECT_FALSE(lone.applyAll);
    EXPECT_EQ(lone.popup->currentIndex(), 0); // no default: the first
}

TEST(ExtractedAudioCleanupLibrary, ReadsTheStoredBooksAndStopsOnAnUnreadableOne)
{
    QTemporaryDir dir;
    DiskLibrarySources none(dir.filePath(QStringLiteral("Library")));
    // The folder has not been created yet, which is how a missing library is recognised.
    EXPECT_FALSE(none.exists());

    const QString books = dir.filePath(QStringLiteral("Library/Books"));
    // Book folders are named by an uppercase UUID without braces. The folder "not-a-book" does not
    // fit that pattern, so the junk inside it must not count as an unreadable book.
    const QString bookA = QDir(books).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString bookB = QDir(books).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QDir().mkpath(bookA);
    QDir().mkpath(bookB); // a book without sources yet
    QDir().mkpath(QDir(books).filePath(QStringLiteral("not-a-book")));
    BookmarkVault::Persisted persisted;
    persisted.entries = {{QStringLiteral("/media/a.m4a"), QByteArray("x")},
                         {QStringLiteral("/media/b.m4a"), QByteArray("y")}};
    QFile plist(QDir(bookA).filePath(QStringLiteral("bookmarks.plist")));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write(persisted.encode());
    plist.close();
    QFile junk(QDir(books).filePath(QStringLiteral("not-a-book/bookmarks.plist")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("junk");
    junk.close();

    DiskLibrarySources library(dir.filePath(QStringLiteral("Library")));
    EXPECT_TRUE(library.exists());
    // A book folder without a bookmarks file adds nothing and does not make the answer fail.
    EXPECT_EQ(library.sourcePaths(), (QStringList{"/media/a.m4a", "/media/b.m4a"}));

    QFile broken(QDir(bookB).filePath(QStringLiteral("bookmarks.plist")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a property list");
    broken.close();
    // The same object reads the disk again. One unreadable book makes the whole answer empty
    // instead of giving a partial list, since files missing from such a list would look
    // unreferenced.
    EXPECT_FALSE(library.sourcePaths());
}

TEST(ExtractedAudioCleanupMoments, QuitWipesWithoutALibraryAndLaunchAndQuitPruneWithOne)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("library.enabled"), false);
    // The clean-up functions take no folder, so this test works in the application's own
    // locations. It removes a library left there before it starts and clears both places at the
    // end.
    const QString folder = ExtractedAudioFolder::location();
    const QString libraryRoot = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                    .filePath(QStringLiteral("Library"));
    QDir(libraryRoot).removeRecursively();
    // Creates empty files; the clean-up judges them by path, so their content does not matter.
    const auto make = [&](const QStringList& names) {
        QDir().mkpath(folder);
        for (const QString& name : names) {
            QFile f(QDir(folder).filePath(name));
            f.open(QIODevice::WriteOnly);
        }
    };
    const auto left = [&] { return QDir(folder).entryList(QDir::Files, QDir::Name); };

    make({"a.m4a", "lib.m4a"});
    // Without a library on disk and with no open tracks, the folder itself is removed, not just
    // its files.
    EXPECT_TRUE(ExtractedAudioCleanup::atQuit(settings, {}, false));
    EXPECT_FALSE(QDir(folder).exists());

    // A library on disk (switched off or not) is pruned against, never wiped.
    const QString book = QDir(libraryRoot).filePath(QStringLiteral("Books/")
                                                    + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QDir().mkpath(book);
    BookmarkVault::Persisted persisted;
    // The stored book refers to lib.m4a, which therefore has to survive each of the steps below.
    persisted.entries = {{QDir(folder).filePath(QStringLiteral("lib.m4a")), QByteArray("x")}};
    QFile plist(QDir(book).filePath(QStringLiteral("bookmarks.plist")));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write(persisted.encode());
    plist.close();
    make({"a.m4a", "b.m4a", "lib.m4a"});
    // The open book holds a.m4a and the stored book holds lib.m4a, so b.m4a is the one to go. The
    // quit clean-up is finished when the call returns, which is why the folder is read without
    // waiting.
    EXPECT_TRUE(ExtractedAudioCleanup::atQuit(settings, {QUrl::fromLocalFile(QDir(folder).filePath("a.m4a"))}, false));
    EXPECT_EQ(left(), (QStringList{"a.m4a", "lib.m4a"}));
    // At launch no book is open, so a.m4a has lost its holder. This clean-up goes through the
    // queue and has to be waited for.
    ExtractedAudioCleanup::atLaunch(settings);
    ASSERT_TRUE(ExtractedAudioFolder::waitForQueue(10000));
    EXPECT_EQ(left(), (QStringList{"lib.m4a"}));
    // While an import runs, quitting prunes nothing.
    make({"c.m4a"});
    settings.setValue(QStringLiteral("library.enabled"), true);
    // The last argument says that an import is running. Nothing refers to c.m4a, yet it stays,
    // because the import may be about to use it.
    EXPECT_TRUE(ExtractedAudioCleanup::atQuit(settings, {}, true));
    EXPECT_EQ(left(), (QStringList{"c.m4a", "lib.m4a"}));

    QDir(libraryRoot).removeRecursively();
    QDir(folder).removeRecursively();
}
