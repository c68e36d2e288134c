#include "Eventually.h"
#include "ExportBuildTestSupport.h"
#include "ExportModelTestSupport.h"

#include "TestMedia.h"
#include "book/ContentDigest.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QImageReader>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace {

// An eligibility answer the test sets.
class FixedEligibility : public InPlaceEligibilityService {
public:
    InPlaceEligibility answer = InPlaceEligibility::eligible(InPlaceUpdateMode::singleFile(QUrl(), InPlaceSourceFormat::m4b));
    mutable int calls = 0;
    InPlaceEligibility checkEligibility(const QList<Bookmark>&, const std::optional<ZedudizokSourceInfo>&,
                                        const std::optional<QList<ChapterSnapshot>>&) const override
    {
        ++calls;
        return answer;
    }
};

// The first question is answered with `first` once the test opens its gate;
// every later one with `later` at once. Notes the thread of the first.
class GatedEligibility : public InPlaceEligibilityService {
public:
    GatedEligibility(InPlaceEligibility first, InPlaceEligibility later) : first(std::move(first)), later(std::move(later)) {}
    const InPlaceEligibility first;
    const InPlaceEligibility later;
    mutable std::atomic<bool> open = false;
    mutable std::atomic<int> calls = 0;
    mutable std::atomic<QThread*> firstAskedOn = nullptr;
    InPlaceEligibility checkEligibility(const QList<Bookmark>&, const std::optional<ZedudizokSourceInfo>&,
                                        const std::optional<QList<ChapterSnapshot>>&) const override
    {
        if (calls++ > 0)
            return later;
        firstAskedOn = QThread::currentThread();
        while (!open)
            QThread::msleep(1);
        return first;
    }
};

} // namespace

// Opening the export window must not wait for a look at every file of the
// book: the check runs on a worker, the window learns the answer when it
// comes, and an answer overtaken by a newer refresh is dropped.
TEST_F(ExportModelFixture, InPlaceEligibilityOfTheOpeningComesFromAWorker)
{
    const InPlaceEligibility eligible = InPlaceEligibility::eligible(InPlaceUpdateMode::singleFile(QUrl(), InPlaceSourceFormat::m4b));
    const InPlaceEligibility readOnly = InPlaceEligibility::ineligible({IneligibilityReason::fileNotWritable});
    auto gated = std::make_shared<GatedEligibility>(readOnly, eligible);
    inPlace = std::make_unique<InPlaceUpdateViewModel>(gated, &bookmarks);
    inPlace->setIsEligible(true);
    auto vm = makeModel();
    int published = 0;
    QObject::connect(vm.get(), &ExportViewModel::inPlaceEligibilityChanged, [&] { ++published; });

    inPlace->refreshEligibilityInBackground();
    ASSERT_EVENTUALLY(gated->firstAskedOn.load() != nullptr);
    EXPECT_NE(gated->firstAskedOn.load(), QThread::currentThread());
    QCoreApplication::processEvents();
    EXPECT_TRUE(inPlace->isEligible()) << "published before the answer came";
    // The window is told only that the check runs, so it gives no reason yet.
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(inPlace->isChecking());
    EXPECT_EQ(vm->updateMetadataTooltip(), QStringLiteral("Checking whether the original files can be updated\u2026"));
    gated->open = true;
    ASSERT_EVENTUALLY(!inPlace->isEligible());
    EXPECT_EQ(inPlace->ineligibilityReasons(), readOnly.reasons);
    EXPECT_EQ(inPlace->cachedEligibility(), std::optional<InPlaceEligibility>(readOnly));
    EXPECT_GE(published, 2) << "the window's views learn of the answer";
    EXPECT_FALSE(inPlace->isChecking());

    // A refresh while a worker still asks wins over that worker's answer.
    auto overtaken = std::make_shared<GatedEligibility>(readOnly, eligible);
    InPlaceUpdateViewModel model(overtaken, &bookmarks);
    model.refreshEligibilityInBackground();
    ASSERT_EVENTUALLY(overtaken->firstAskedOn.load() != nullptr);
    model.refreshEligibility();
    EXPECT_TRUE(model.isEligible());
    overtaken->open = true;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.isEligible());
    EXPECT_EQ(model.cachedEligibility(), std::optional<InPlaceEligibility>(eligible));
}

TEST_F(ExportModelFixture, CoverSizeChoicesFromTheCoverHeaderReadOncePerCover)
{
    int headerReads = 0;
    env.coverPixelDimensions = [&headerReads](const QByteArray& data) -> std::optional<QSize> {
        ++headerReads;
        QByteArray bytes = data;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        const QSize size = QImageReader(&buffer).size();
        return size.isValid() ? std::optional(size) : std::nullopt;
    };
    auto vm = makeModel();
    headerReads = 0;
    using C = CoverSize;
    struct Row {
        int width, height;
        QList<C> choices;
    };
    const Row rows[] = {{1000, 800, {C::original, C::px600}},
                        {1200, 1000, {C::original, C::px1000, C::px600}},
                        {600, 600, {C::original}}};
    for (const Row& row : rows) {
        const QByteArray jpeg = TestMedia::makeJpeg(row.width, row.height);
        metadata.update([&](BookMetadataFields& f) { f.artworkData = jpeg; });
        headerReads = 0;
        EXPECT_EQ(vm->availableCoverSizes(), row.choices) << row.width << "x" << row.height;
        EXPECT_EQ(vm->availableCoverSizes(), row.choices);
        EXPECT_EQ(headerReads, 1) << "the same cover is measured once";
    }
    metadata.update([](BookMetadataFields& f) { f.artworkData.reset(); });
    EXPECT_EQ(vm->availableCoverSizes(), (QList<C>{C::original, C::px1000, C::px600}));
    // Unreadable data offers everything and is read again next time.
    metadata.update([](BookMetadataFields& f) { f.artworkData = QByteArray("not an image"); });
    headerReads = 0;
    EXPECT_EQ(vm->availableCoverSizes().size(), 3);
    EXPECT_EQ(vm->availableCoverSizes().size(), 3);
    EXPECT_EQ(headerReads, 2);

    // The default reader reads the header without any hook.
    env.coverPixelDimensions = {};
    auto plain = makeModel();
    metadata.update([](BookMetadataFields& f) { f.artworkData = TestMedia::makeJpeg(900, 700); });
    EXPECT_EQ(plain->availableCoverSizes(), (QList<C>{C::original, C::px600}));

    // A preset's cover size the cover cannot reach falls back to the original.
    plain->applyPreset(ExportSettings::Preset::highDetail);
    EXPECT_EQ(plain->settings().coverSize, C::original);

    EXPECT_FALSE(plain->coverPixelSize().has_value());
    metadata.update([](BookMetadataFields& f) { f.artwork = QImage(640, 480, QImage::Format_RGB32); });
    EXPECT_EQ(plain->coverPixelSize(), QSizeF(640, 480));
}

TEST_F(ExportModelFixture, ChangesSinceLoadAndTheUpdateMetadataWarning)
{
    auto eligibility = std::make_shared<FixedEligibility>();
    inPlace = std::make_unique<InPlaceUpdateViewModel>(eligibility, &bookmarks);
    const QList<Track> tracks{exportSourceTrack(dir.filePath(QStringLiteral("1.m4a")), 600),
                              exportSourceTrack(dir.filePath(QStringLiteral("2.m4a")), 600)};
    QList<Bookmark> loaded = chaptersOf(tracks);
    loaded[0].artworkData = QByteArray("AAAA");

    struct Row {
        const char* what;
        std::function<void(QList<Bookmark>&, BookMetadataStore&)> edit;
        bool eligible;
        QList<IneligibilityReason> reasons;
        bool changes;
        bool warning;
    };
    using R = IneligibilityReason;
    const Row rows[] = {
        {"nothing changed", [](auto&, auto&) {}, true, {}, false, false},
        {"tags edited", [](auto&, BookMetadataStore& m) { m.update([](auto& f) { f.title = "New"; }); }, true, {}, true, false},
        {"title edited", [](QList<Bookmark>& b, auto&) { b[1].title = "Renamed"; }, true, {}, true, false},
        {"title set back", [](QList<Bookmark>& b, auto&) { b[1].title = b[1].tracks[0].title(); }, true, {}, false, false},
        {"artwork added", [](QList<Bookmark>& b, auto&) { b[1].artworkData = QByteArray("CCCC"); }, true, {}, true, false},
        {"artwork removed", [](QList<Bookmark>& b, auto&) { b[0].artworkData.reset(); }, true, {}, true, false},
        // A different picture of the same byte count is still a change.
        {"artwork replaced, same size", [](QList<Bookmark>& b, auto&) { b[0].artworkData = QByteArray("BBBB"); }, true, {}, true, false},
        {"chapter removed, tags edited",
         [](QList<Bookmark>& b, BookMetadataStore& m) {
             b.removeLast();
             m.update([](auto& f) { f.title = "New"; });
         },
         true, {}, false, true},
        {"ineligible, chapters added", [](auto&, auto&) {}, false, {R::chaptersAddedOrRemoved}, false, true},
        {"ineligible, boundaries", [](auto&, auto&) {}, false, {R::fileNotWritable, R::chapterBoundariesChanged}, false, true},
        {"ineligible, file missing", [](auto&, auto&) {}, false, {R::fileNotFound}, false, false},
    };
    for (const Row& row : rows) {
        bookmarks.setBookmarks(loaded);
        bookmarks.captureChapterSnapshot();
        metadata.update([](BookMetadataFields& f) { f.title = "Loaded"; });
        metadata.captureOriginalFingerprint();
        QList<Bookmark> now = loaded;
        row.edit(now, metadata);
        bookmarks.setBookmarks(now);
        eligibility->answer.isEligible = row.eligible;
        eligibility->answer.reasons = row.reasons;
        inPlace->refreshEligibility();
        auto vm = makeModel();
        EXPECT_EQ(vm->hasChangesSinceLoad(), row.changes) << row.what;
        EXPECT_EQ(vm->shouldShowUpdateMetadataWarning(), row.warning) << row.what;
    }

    // Nothing to write while the open book builds or a single build runs.
    bookmarks.setBookmarks(loaded);
    bookmarks.captureChapterSnapshot();
    metadata.update([](BookMetadataFields& f) { f.title = "Edited again"; });
    eligibility->answer.isEligible = true;
    inPlace->refreshEligibility();
    bool building = false;
    bool singleActive = false;
    env.queueIsProcessing = [] { return false; };
    env.currentBookIsBuilding = [&] { return building; };
    env.singleExportActive = [&] { return singleActive; };
    auto vm = makeModel();
    EXPECT_TRUE(vm->hasChangesSinceLoad());
    building = true;
    EXPECT_FALSE(vm->hasChangesSinceLoad());
    building = false;
    singleActive = true;
    EXPECT_FALSE(vm->hasChangesSinceLoad());
    // Without the in-place model there is nothing to offer.
    singleActive = false;
    inPlace.reset();
    EXPECT_FALSE(vm->hasChangesSinceLoad());
    EXPECT_FALSE(vm->shouldShowUpdateMetadataWarning());
}

TEST_F(ExportModelFixture, InPlaceModelPublishesEachRefreshAndKeepsReasonsWhenTheStoreGoes)
{
    auto eligibility = std::make_shared<FixedEligibility>();
    eligibility->answer = InPlaceEligibility::ineligible({IneligibilityReason::mixedFormats});
    auto store = std::make_unique<BookmarksStore>();
    InPlaceUpdateViewModel model(eligibility, store.get());
    EXPECT_FALSE(model.isEligible());
    EXPECT_TRUE(model.ineligibilityReasons().isEmpty());
    EXPECT_FALSE(model.cachedEligibility().has_value());

    int eligibleSignals = 0;
    int reasonSignals = 0;
    QObject::connect(&model, &InPlaceUpdateViewModel::isEligibleChanged, [&] { ++eligibleSignals; });
    QObject::connect(&model, &InPlaceUpdateViewModel::ineligibilityReasonsChanged, [&] { ++reasonSignals; });
    model.refreshEligibility();
    model.refreshEligibility();
    EXPECT_EQ(eligibleSignals, 2);
    EXPECT_EQ(reasonSignals, 2);
    EXPECT_EQ(model.ineligibilityReasons(), QList<IneligibilityReason>{IneligibilityReason::mixedFormats});

    eligibility->answer = InPlaceEligibility::eligible(InPlaceUpdateMode::singleFile(QUrl(), InPlaceSourceFormat::m4b));
    model.refreshEligibility();
    EXPECT_TRUE(model.isEligible());
    const std::optional<InPlaceEligibility> cached = model.cachedEligibility();

    store.reset();
    model.setIneligibilityReasons({IneligibilityReason::fileNotFound});
    model.refreshEligibility();
    EXPECT_FALSE(model.isEligible());
    EXPECT_EQ(model.ineligibilityReasons(), QList<IneligibilityReason>{IneligibilityReason::fileNotFound});
    EXPECT_EQ(model.cachedEligibility(), cached);
    EXPECT_EQ(eligibility->calls, 3);
}

// The window's views ask without waiting: the answer comes from a worker,
// once for questions asked together, and only for the chapters as they are.
TEST_F(ExportModelFixture, KnownPassthroughComesLaterForTheChaptersAsTheyAre)
{
    const ExportSettings settings = ExportSettings::defaults();
    const Track whole = exportSourceTrack(dir.filePath(QStringLiteral("book.m4b")), 1000);
    QList<Bookmark> ten;
    for (int i = 0; i < 10; ++i)
        ten << exportChapter(QStringLiteral("Chapter %1").arg(i + 1), {whole}, i * 100.0, 100);
    QList<Bookmark> gap = ten;
    gap[4].startOffset = 400.2;
    ExportSettings mono = settings;
    mono.channels = ChannelSetting::mono;

    bookmarks.setBookmarks(ten);
    auto vm = makeModel();
    QSignalSpy answers(vm.get(), &ExportViewModel::passthroughAnswersChanged);
    EXPECT_EQ(vm->knownPassthrough(settings), std::nullopt);
    EXPECT_EQ(vm->knownPassthrough(mono), std::nullopt);
    EXPECT_EQ(vm->knownPassthrough(settings), std::nullopt);
    ASSERT_EVENTUALLY(answers.count() == 1);
    EXPECT_EQ(vm->knownPassthrough(settings), std::optional<bool>(true));
    EXPECT_EQ(vm->knownPassthrough(mono), std::optional<bool>(false));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.count(), 1);

    // Asked about one chapter list, which changes before the answer comes:
    // the answer given is the new list's.
    bookmarks.setBookmarks(gap);
    EXPECT_EQ(vm->knownPassthrough(settings), std::nullopt);
    bookmarks.setBookmarks(ten.mid(0, 9));
    EXPECT_EQ(vm->knownPassthrough(settings), std::nullopt);
    ASSERT_EVENTUALLY(vm->knownPassthrough(settings).has_value());
    EXPECT_EQ(vm->knownPassthrough(settings), std::optional<bool>(true));
    bookmarks.setBookmarks(gap);
    ASSERT_EVENTUALLY(vm->knownPassthrough(settings).has_value());
    EXPECT_EQ(vm->knownPassthrough(settings), std::optional<bool>(false));
    EXPECT_EQ(vm->knownPassthrough(settings), std::optional<bool>(passthroughAnswer(*vm, settings)));

    // The rate and size a view shows wait for the answer too.
    bookmarks.setBookmarks(ten);
    EXPECT_EQ(vm->shownOutputTexts().bitrate, QStringLiteral("\u2014"));
    EXPECT_EQ(vm->shownOutputTexts().size, QStringLiteral("\u2014"));
    ASSERT_EVENTUALLY(vm->shownOutputTexts().bitrate != QStringLiteral("\u2014"));
    EXPECT_EQ(vm->shownOutputTexts().bitrate, vm->outputBitrateText());
    EXPECT_EQ(vm->shownOutputTexts().size, vm->estimatedOutputSizeText());

    // Nothing to copy: known at once.
    bookmarks.setBookmarks({});
    EXPECT_EQ(vm->knownPassthrough(settings), std::optional<bool>(false));
}

TEST_F(ExportModelFixture, WouldPassthroughFollowsTheBuildsRule)
{
    auto vm = makeModel();
    const ExportSettings settings = ExportSettings::defaults(); // AAC-LC 128 kbps: no reason to re-encode 64 kbps AAC

    // One M4B file split by the book into ten chapters that cover it from its start.
    const QString single = dir.filePath(QStringLiteral("book.m4b"));
    const Track whole = exportSourceTrack(single, 1000);
    QList<Bookmark> ten;
    for (int i = 0; i < 10; ++i)
        ten << exportChapter(QStringLiteral("Chapter %1").arg(i + 1), {whole}, i * 100.0, 100);
    bookmarks.setBookmarks(ten);
    EXPECT_TRUE(passthroughAnswer(*vm, settings));
    // Fewer chapters than the file holds: still one run from the start, copied.
    bookmarks.setBookmarks(ten.mid(0, 9));
    EXPECT_TRUE(passthroughAnswer(*vm, settings));
    // A gap between two chapters cuts ranges out of the file: re-encoded.
    QList<Bookmark> gap = ten;
    gap[4].startOffset = 400.2;
    bookmarks.setBookmarks(gap);
    EXPECT_FALSE(passthroughAnswer(*vm, settings));
    // So is a book that starts later than the file.
    QList<Bookmark> late = ten;
    late[0].startOffset = 0.05;
    late[0].duration = 99.95;
    bookmarks.setBookmarks(late);
    EXPECT_FALSE(passthroughAnswer(*vm, settings));

    // Settings that force a re-encode never pass through.
    ExportSettings mono = settings;
    mono.channels = ChannelSetting::mono;
    bookmarks.setBookmarks(ten);
    EXPECT_FALSE(passthroughAnswer(*vm, mono));

    // Two M4B files whose first tracks differ in sample rate.
    const QString a = dir.filePath(QStringLiteral("a.m4b"));
    const QString b = dir.filePath(QStringLiteral("b.m4b"));
    bookmarks.setBookmarks(chaptersOf({exportSourceTrack(a, 600, QStringLiteral("aac-lc"), 64000, 44100),
                                       exportSourceTrack(b, 600, QStringLiteral("aac-lc"), 64000, 22050)}));
    EXPECT_FALSE(passthroughAnswer(*vm, settings));
    // A rate the import did not cache is read from the file; one that cannot be read is no match.
    TrackFields unknownRate = exportSourceTrack(b, 600).fields();
    unknownRate.cachedSampleRate.reset();
    bookmarks.setBookmarks(chaptersOf({exportSourceTrack(a, 600), Track(unknownRate)}));
    EXPECT_FALSE(passthroughAnswer(*vm, settings));

    // M4B, M4A and MP4 files are one container; a file of another kind is re-encoded.
    bookmarks.setBookmarks(chaptersOf({exportSourceTrack(a, 600), exportSourceTrack(dir.filePath("c.m4a"), 600),
                                       exportSourceTrack(dir.filePath("d.mp4"), 600)}));
    EXPECT_TRUE(passthroughAnswer(*vm, settings));
    bookmarks.setBookmarks(chaptersOf({exportSourceTrack(a, 600), exportSourceTrack(dir.filePath("c.aac"), 600)}));
    EXPECT_FALSE(passthroughAnswer(*vm, settings));
    // Raw AAC files alone have their frames copied.
    bookmarks.setBookmarks(chaptersOf({exportSourceTrack(dir.filePath("c.aac"), 600),
                                       exportSourceTrack(dir.filePath("e.aac"), 600)}));
    EXPECT_TRUE(passthroughAnswer(*vm, settings));

    bookmarks.setBookmarks({});
    EXPECT_FALSE(passthroughAnswer(*vm, settings));
}

TEST_F(ExportModelFixture, BuildEntryGuardsAndResets)
{
    bool processing = false;
    bool exclusive = false;
    QList<bool> singleExport;
    prefs->setValue(QStringLiteral("library.enabled"), false);
    env.queueIsProcessing = [&] { return processing; };
    env.exclusiveOperationInProgress = [&] { return exclusive; };
    env.setSingleExportActive = [&](bool active) { singleExport << active; };
    // The destination step that follows: no default folder, the save panel cancelled.
    env.build.dialogs = std::make_shared<FakeBuildDialogs>();
    env.build.defaultExportFolder = [] { return std::optional<QUrl>(); };
    auto vm = makeModel();
    int starts = 0;
    QObject::connect(vm.get(), &ExportViewModel::startExportRequested, [&] { ++starts; });

    auto dirty = [&] {
        vm->setErrorMessage(QStringLiteral("old"));
        vm->setRecoveredCopyURL(QUrl::fromLocalFile(QStringLiteral("/tmp/x")));
        vm->setProgress(0.5);
    };

    // Library on, queue running: beep, nothing changes.
    prefs->setValue(QStringLiteral("library.enabled"), true);
    processing = true;
    dirty();
    vm->startBuild();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(vm->errorMessage(), QStringLiteral("old"));
    EXPECT_EQ(vm->progress(), 0.5);
    EXPECT_FALSE(vm->currentExportId().has_value());

    // The library book is busy: silence.
    processing = false;
    exclusive = true;
    vm->startBuild();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(singleExport.isEmpty());

    // Free: the queue learns of the single build and the model is reset.
    exclusive = false;
    vm->startBuild();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(singleExport, (QList<bool>{true, false}));
    EXPECT_FALSE(vm->errorMessage().has_value());
    EXPECT_FALSE(vm->recoveredCopyURL().has_value());
    EXPECT_EQ(vm->progress(), 0);
    EXPECT_FALSE(vm->wasCancelledByUser());
    const std::optional<QUuid> firstId = vm->currentExportId();
    ASSERT_TRUE(firstId.has_value());

    // Library off: no queue checks at all.
    prefs->setValue(QStringLiteral("library.enabled"), false);
    processing = true;
    exclusive = true;
    dirty();
    vm->startBuild();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(starts, 2);
    EXPECT_NE(vm->currentExportId(), firstId);
    EXPECT_EQ(vm->progress(), 0);
}

TEST_F(ExportModelFixture, AddToQueueBeepsWithoutAQueueAndConfirmsAnAcceptedBook)
{
    auto vm = makeModel();
    vm->addToQueue();
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(vm->enqueueConfirmed());

    using O = ExportWindowEnvironment::EnqueueOutcome;
    O next = O::accepted;
    std::optional<BookMetadata> queuedMetadata;
    int answers = 0;
    env.enqueueOpenBook = [&](const ExportSettings&, const BookMetadata& m, ExportWindowEnvironment::EnqueueCompletion done) {
        queuedMetadata = m;
        // The queue answers later, on the main thread.
        QMetaObject::invokeMethod(qApp, [done, outcome = next, &answers] {
            done(outcome);
            ++answers;
        }, Qt::QueuedConnection);
    };
    metadata.update([](BookMetadataFields& f) {
        f.title = "Queued";
        f.author = "";
    });
    vm = makeModel();
    vm->addToQueue();
    EXPECT_FALSE(vm->enqueueConfirmed());
    ASSERT_EVENTUALLY(vm->enqueueConfirmed());
    ASSERT_TRUE(queuedMetadata.has_value());
    EXPECT_EQ(queuedMetadata->title, QStringLiteral("Queued"));
    EXPECT_FALSE(queuedMetadata->author.has_value()) << "the queue gets the build's tags";

    for (O refused : {O::noActiveBook, O::noDestination, O::refused}) {
        next = refused;
        const int before = beeps;
        vm->addToQueue();
        ASSERT_EVENTUALLY_EQ(beeps, before + 1);
    }
    // A book already on its way into the queue counts as accepted: confirmed,
    // without a sound.
    next = O::alreadyBeingAdded;
    vm = makeModel();
    int before = beeps;
    vm->addToQueue();
    ASSERT_EVENTUALLY(vm->enqueueConfirmed());
    EXPECT_EQ(beeps, before);

    // The window's model went away before the queue answered: the answer
    // still arrives; an acceptance is silent and a refusal is still heard.
    for (O outcome : {O::alreadyBeingAdded, O::accepted, O::refused}) {
        next = outcome;
        vm = makeModel();
        vm->addToQueue();
        vm.reset();
        before = beeps;
        const int answered = answers;
        ASSERT_EVENTUALLY_EQ(answers, answered + 1);
        EXPECT_EQ(beeps, before + (outcome == O::refused ? 1 : 0)) << int(outcome);
    }
}

TEST_F(ExportModelFixture, BuildMetadataAndOutputName)
{
    auto vm = makeModel();
    // No pattern stored, no title, author or series.
    EXPECT_EQ(vm->outputFileName(), QStringLiteral("Untitled Book"));
    metadata.update([](BookMetadataFields& f) { f.title = "   "; });
    EXPECT_EQ(vm->outputFileName(), QStringLiteral("Untitled Book"));

    metadata.update([](BookMetadataFields& f) {
        f.title = "The Book";
        f.author = "An Author";
        f.sortTitle = "Book, The";
        f.coverSourceURL = QUrl("https://example.invalid/cover.jpg");
    });
    prefs->setValue(QStringLiteral("exportFilenameFormat"), QStringLiteral("noSuchPattern"));
    EXPECT_EQ(vm->outputFileName(), QStringLiteral("An Author - The Book"));
    prefs->setValue(QStringLiteral("exportFilenameFormat"), QStringLiteral("title"));
    EXPECT_EQ(vm->outputFileName(), QStringLiteral("The Book"));

    BookMetadata m = vm->currentBookMetadata();
    EXPECT_EQ(m.author, QStringLiteral("An Author"));
    EXPECT_EQ(m.sortTitle, QStringLiteral("Book, The"));
    EXPECT_FALSE(m.coverSourceURL.has_value());
    EXPECT_FALSE(m.sortAlbum.has_value());
    EXPECT_FALSE(m.sortAlbumArtist.has_value());
    EXPECT_FALSE(m.encodedWith.has_value());
    EXPECT_FALSE(m.coverImageData.has_value());

    // An empty author is no author; a cover shown without its bytes goes as PNG.
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    metadata.update([&](BookMetadataFields& f) {
        f.author = "";
        f.narrator = "";
        f.artwork = image;
    });
    m = vm->exportMetadata();
    EXPECT_FALSE(m.author.has_value());
    EXPECT_EQ(m.narrator, QStringLiteral(""));
    ASSERT_TRUE(m.coverImageData.has_value());
    EXPECT_TRUE(m.coverImageData->startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(*m.coverImageData).size(), QSize(8, 6));
    // Stored bytes win over the image.
    metadata.update([](BookMetadataFields& f) { f.artworkData = QByteArray("jpeg bytes"); });
    EXPECT_EQ(vm->exportMetadata().coverImageData, QByteArray("jpeg bytes"));
}

TEST_F(ExportModelFixture, SavePanelRefusesSystemFolders)
{
    auto vm = makeModel();
    const auto refusal = vm->savePanelValidator().validate(QStringLiteral("/book.m4b"));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->code(), 513);
    EXPECT_TRUE(vm->savePanelValidator().validate(QStringLiteral("/usr/lib/book.m4b")).has_value());
    EXPECT_FALSE(vm->savePanelValidator().validate(dir.filePath(QStringLiteral("book.m4b"))).has_value());
}
