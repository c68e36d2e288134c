/*
 * Tests the import step that fills a book's metadata store from several sources. The mapped tag
 * patch goes in first, a fallback snapshot and a folder cover supply what is still missing, and
 * the title can come from the name of the tracks' folder. Values already in the store win. The
 * sources are stubs held by a rig that counts their calls, so a test can also show that a source
 * was not asked.
 */
#include "book/BookMetadataStore.h"
#include "platform/CancellationToken.h"
#include "book/ImportFinalizer.h"
#include "ImportTestPrinters.h"
#include "support/TestMedia.h"

#include <QCoreApplication>
#include <QImage>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

namespace {

class FinalizerMappingStub : public BookMetadataMappingService {
public:
    BookMetadataPatch patch;
    // Runs inside mapTags before the patch is returned, which lets a test cancel in the middle of
    // a run.
    std::function<void()> onMap;
    // Mutable because mapTags is const and still has to count its calls.
    mutable int calls = 0;
    BookMetadataPatch mapTags(const QList<Track>&, const std::optional<QUrl>&, const CancellationCheck&) const override
    {
        ++calls;
        if (onMap)
            onMap();
        return patch;
    }
};

// The lambdas in service() capture this, so the rig must outlive the services made from it. They
// read fallback and folderCover when called, and the mapping is shared, so these may change after
// service() has run; coverConfig is passed on at that moment and must be set before. The counters
// are not reset, so they add up over several services of one rig.
struct FinalizerRig {
    std::shared_ptr<FinalizerMappingStub> mapping = std::make_shared<FinalizerMappingStub>();
    std::optional<BookSnapshot> fallback;
    QList<QUrl> fallbackUrls;
    int fallbackCalls = 0;
    std::optional<DefaultBookMetadataMappingService::FolderCover> folderCover;
    int folderCalls = 0;
    CoverImageSanitizer::Configuration coverConfig;

    ImportFinalizerService service()
    {
        return ImportFinalizerService(
            mapping, MetadataSanitizer{}, CoverImageSanitizer(coverConfig),
            [this](const QList<QUrl>& urls, int max) {
                ++fallbackCalls;
                // The limit comes from the finalizer; keeping only that many URLs makes it visible
                // to a test.
                fallbackUrls = urls.mid(0, max);
                return fallback;
            },
            [this](const QUrl&) {
                ++folderCalls;
                return folderCover;
            });
    }
};

// The last part of the default folder is the title that the untitled store is expected to get.
QList<Track> finalizerTracks(int n, const QString& folder = "/books/The Folder Title")
{
    QList<Track> out;
    for (int i = 1; i <= n; ++i) {
        TrackFields f;
        f.id = QUuid::createUuid();
        // Padded to two digits, so track 8 is 08.mp3.
        f.url = QUrl::fromLocalFile(QStringLiteral("%1/%2.mp3").arg(folder).arg(i, 2, 10, QChar('0')));
        f.title = QStringLiteral("t%1").arg(i);
        f.duration = 1;
        out << Track(f);
    }
    return out;
}

// Some values are raw on purpose: the full date must be stored as 2019, the spaces around the
// language must survive, and the publisher must not reach the store.
BookMetadataPatch fullPatch()
{
    BookMetadataPatch p;
    p.title = "Patch Title";
    p.author = "Patch Author";
    p.narrator = "Patch Narrator";
    p.year = "2019-05-01";
    p.genre = "Fantasy";
    p.language = "  English  ";
    p.copyright = "(c) Someone";
    p.comment = "A comment";
    p.encodedBy = "Encoder";
    p.description = "Description";
    p.summary = "Summary";
    p.seriesName = "Saga";
    p.seriesIndex = 3;
    p.sortTitle = "Title, Patch";
    p.sortAuthor = "Author, Patch";
    p.coverImageData = TestMedia::makeJpeg(40, 40);
    p.coverSourceURL = QUrl::fromLocalFile("/books/cover.jpg");
    p.publisher = "never used";
    return p;
}

} // namespace

TEST(ImportFinalizer, EmptyStoreTakesEveryPatchField)
{
    FinalizerRig rig;
    rig.mapping->patch = fullPatch();
    BookMetadataStore store;
    rig.service().finalize(store, finalizerTracks(3), std::nullopt);
    const BookMetadataFields& f = store.fields();
    EXPECT_EQ(f.title, "Patch Title");
    EXPECT_EQ(f.author, "Patch Author");
    EXPECT_EQ(f.narrator, "Patch Narrator");
    EXPECT_EQ(f.year, "2019");
    EXPECT_EQ(f.genre, "Fantasy");
    EXPECT_EQ(f.language, "  English  ");  // taken as the patch has it
    EXPECT_EQ(f.comment, "A comment");
    EXPECT_EQ(f.encodedBy, "Encoder");
    EXPECT_EQ(f.seriesIndex, 3);
    EXPECT_EQ(f.sortTitle, "Title, Patch");
    EXPECT_EQ(f.sortAuthor, "Author, Patch");
    EXPECT_FALSE(f.publisher.has_value());
    EXPECT_TRUE(f.artworkData.has_value());
    EXPECT_EQ(f.coverSourceURL, QUrl::fromLocalFile("/books/cover.jpg"));
    EXPECT_EQ(rig.fallbackCalls, 0);  // nothing central is missing
    EXPECT_EQ(rig.folderCalls, 0);    // no folder given
}

TEST(ImportFinalizer, FilledStoreKeepsTheUsersValues)
{
    FinalizerRig rig;
    rig.mapping->patch = fullPatch();
    // The fallback and the folder cover hold values that would show in the store if they were
    // used.
    rig.fallback = BookSnapshot{.title = "Fallback", .author = "Someone Else", .artworkData = TestMedia::makeJpeg(8, 8)};
    rig.folderCover = DefaultBookMetadataMappingService::FolderCover{TestMedia::makeJpeg(9, 9), QUrl::fromLocalFile("/f/c.jpg")};
    BookMetadataStore store;
    store.update([](BookMetadataFields& f) {
        f.title = "Mine";
        f.author = "Me";
        f.narrator = "My Narrator";
        f.year = "2001";
        f.genre = "g";
        f.language = "l";
        f.copyright = "c";
        f.comment = "k";
        f.encodedBy = "e";
        f.description = "d";
        f.summary = "s";
        f.seriesName = "n";
        f.seriesIndex = 1;
        f.sortTitle = "st";
        f.sortAuthor = "sa";
        f.artworkData = TestMedia::makeJpeg(12, 12);
        f.artwork = QImage::fromData(*f.artworkData);
    });
    // Comparing whole snapshots avoids a separate check for each of the fields set above.
    const BookSnapshot before = store.makeSnapshot();
    rig.service().finalize(store, finalizerTracks(2), QUrl::fromLocalFile("/f"));
    EXPECT_EQ(store.makeSnapshot(), before);
    EXPECT_EQ(rig.fallbackCalls, 0);

    // A titled store takes no sort fields from the patch, even when it has none.
    BookMetadataStore titled;
    titled.update([](BookMetadataFields& f) { f.title = "Mine"; });
    rig.mapping->patch = fullPatch();
    // Applies the patch alone, without the fallback and folder steps. The empty author is filled,
    // but sortAuthor is held back along with sortTitle because the title was already set.
    rig.service().applyPatch(titled, rig.mapping->patch);
    EXPECT_FALSE(titled.fields().sortTitle.has_value());
    EXPECT_FALSE(titled.fields().sortAuthor.has_value());
    EXPECT_EQ(titled.fields().author, "Patch Author");
}

TEST(ImportFinalizer, YearAndCommentRules)
{
    const ImportFinalizerService service;
    // The year is the first fitting group of four digits, wherever it stands, so 1987 wins over
    // 2001. "19th century" has only two digits, and 0999 shows that not just any four will do.
    const std::pair<const char*, std::optional<QString>> years[] = {
        {"2019-05-01", QString("2019")}, {"1999s", QString("1999")}, {"19th century", std::nullopt},
        {"0999", std::nullopt}, {"Recorded in 1987, 2001", QString("1987")}};
    for (const auto& [in, out] : years)
        EXPECT_EQ(service.yearValue(QString::fromUtf8(in)), out) << in;

    // A whole number, with or without a sign, is dropped even with spaces or tabs around it.
    // Twenty nines exceed a 64-bit integer and stay as text. The line break keeps "12\n" from
    // being dropped, yet it is trimmed from the result.
    const std::pair<const char*, std::optional<QString>> comments[] = {
        {"42", std::nullopt},          {" -7 ", std::nullopt},           {"+12", std::nullopt},
        {"\t 9\t", std::nullopt},      {"4 2", QString("4 2")},          {"Track 3", QString("Track 3")},
        {"12\n", QString("12")},       {"99999999999999999999", QString("99999999999999999999")},
        {"   ", std::nullopt}};
    for (const auto& [in, out] : comments)
        EXPECT_EQ(service.commentValue(QString::fromUtf8(in)), out) << in;
}

TEST(ImportFinalizer, FallbackAndFolderCoverFillOnlyWhatIsMissing)
{
    FinalizerRig rig;
    // Has to be set before service() is called. The small folder cover fits this limit, the
    // patch's cover does not.
    rig.coverConfig.maxSizeBytes = 4000;
    BookMetadataPatch patch;
    patch.title = "Patch Title";
    patch.author = "   ";                             // white space only: not written
    patch.coverImageData = TestMedia::makeJpeg(1200, 1200);  // too large for this configuration
    rig.mapping->patch = patch;
    rig.fallback = BookSnapshot{.title = "Fallback Title", .seriesIndex = 7, .author = "Fallback Author",
                                .year = "1999", .comment = "42"};
    const QByteArray smallCover = TestMedia::makeJpeg(16, 16);
    // Guards the premise: a folder cover above the limit would make the checks below fail for
    // another reason.
    ASSERT_LT(smallCover.size(), 4000);
    rig.folderCover = DefaultBookMetadataMappingService::FolderCover{smallCover, QUrl::fromLocalFile("/books/x/folder.jpg")};

    BookMetadataStore store;
    rig.service().finalize(store, finalizerTracks(20), QUrl::fromLocalFile("/books/x"));
    const BookMetadataFields& f = store.fields();
    EXPECT_EQ(f.title, "Patch Title");
    EXPECT_EQ(f.author, "Fallback Author");
    EXPECT_EQ(f.year, "1999");
    EXPECT_FALSE(f.comment.has_value());  // a bare number
    EXPECT_EQ(f.seriesIndex, 7);
    // Of 20 tracks the fallback is given the first 8.
    ASSERT_EQ(rig.fallbackUrls.size(), 8);
    EXPECT_EQ(rig.fallbackUrls.last().fileName(), "08.mp3");
    // The patch's cover was refused, so the folder is asked once, and the stored cover URL is the
    // folder's.
    EXPECT_EQ(rig.folderCalls, 1);
    EXPECT_EQ(f.coverSourceURL, QUrl::fromLocalFile("/books/x/folder.jpg"));
    EXPECT_TRUE(f.artworkData.has_value());
}

TEST(ImportFinalizer, TrackListTitleAndCancellation)
{
    FinalizerRig rig;
    BookMetadataStore untitled;
    // The patch is empty and there is no fallback, so the title is left to the folder name.
    rig.service().finalize(untitled, finalizerTracks(2), std::nullopt);
    EXPECT_EQ(untitled.fields().title, "The Folder Title");

    ManualCancellationToken early;
    early.cancel();
    BookMetadataStore untouched;
    rig.mapping->patch = fullPatch();
    // Cancelled before the start, the run ends without asking for tags, although a full patch is
    // ready.
    rig.service().finalize(untouched, finalizerTracks(2), QUrl::fromLocalFile("/f"), &early);
    EXPECT_TRUE(untouched.fields().title.isEmpty());
    EXPECT_EQ(rig.mapping->calls, 1);  // the first run only

    ManualCancellationToken during;
    // Cancels while the mapping runs, so finalize has already begun its work when the token
    // changes.
    rig.mapping->onMap = [&] { during.cancel(); };
    rig.mapping->patch = BookMetadataPatch{.author = "Only Author"};
    BookMetadataStore partial;
    rig.service().finalize(partial, finalizerTracks(2), QUrl::fromLocalFile("/f"), &during);
    EXPECT_EQ(partial.fields().author, "Only Author");  // the patch still lands
    EXPECT_TRUE(partial.fields().title.isEmpty());      // later steps skipped
    EXPECT_EQ(rig.fallbackCalls, 1);                    // only from the untitled run
}

TEST(ImportFinalizer, RunsAwayFromTheStoresThread)
{
    FinalizerRig rig;
    rig.mapping->patch = fullPatch();
    BookMetadataStore store;
    const ImportFinalizerService service = rig.service();
    // The store and the service are captured by reference; the loop below keeps both in scope
    // until the worker is done.
    QFuture<void> done = QtConcurrent::run([&] { service.finalize(store, finalizerTracks(1), std::nullopt); });
    // Handles this thread's events while the worker runs. With a plain blocking wait, anything the
    // worker posts to this thread would stay undelivered, and a worker waiting for it would hang.
    while (!done.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(store.fields().title, "Patch Title");
}
