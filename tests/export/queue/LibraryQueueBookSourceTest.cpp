// Reading a queued library book: the flush hook first, quarantined and
// missing books, moved source folders, and which outputs of the last build
// count as the book's previous build.

#include "QueueTestSupport.h"

#include "library/LibraryPersistence.h"
#include "model/BookStateDTO.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QFile>

using namespace queue_test;

namespace {

// Continues queue coroutines on the test thread.
class TestThreadExecutor : public QueueExecutor {
public:
    // The queued call runs once the test thread's event loop gets to it, not inside resume(). A
    // test that blocked that thread without processing events would keep its own coroutine from
    // going on, so load() waits with waitUntil() before it takes the result.
    void resume(std::coroutine_handle<> handle) override
    {
        QMetaObject::invokeMethod(qApp, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
};

class LibraryQueueBookSourceTest : public ::testing::Test {
protected:
    // Declared ahead of the library so that it is destroyed after it: members go in reverse order,
    // and the folder has to outlast the library that keeps its records in it.
    QTemporaryDir dir;
    std::shared_ptr<LibraryPersistence> library =
        std::make_shared<LibraryPersistence>(dir.filePath("Library"), false);
    std::shared_ptr<QueueExecutor> executor = std::make_shared<TestThreadExecutor>();

    // The content is plain text, which is enough for tests that compare paths. A test that needs a
    // codec read from the file makes a real tone instead.
    QString file(const QString& name)
    {
        const QString path = dir.filePath(name);
        writeBytes(path, "audio");
        return path;
    }

    // Each call gives a new id, so two tracks over one path are still different tracks. No codec,
    // bitrate or size is cached here; a test that wants cached values sets them on the stored
    // state afterwards.
    static Track track(const QString& path)
    {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        f.title = QFileInfo(path).completeBaseName();
        return Track(f);
    }

    // A stored book over the files, with bookmarks for them.
    BookStateDTO store(const QStringList& sources, BookSnapshot metadata = {}, std::vector<QString> outputs = {})
    {
        Bookmark chapter;
        chapter.title = "One";
        QList<QUrl> urls;
        for (const QString& s : sources) {
            chapter.tracks.append(track(s));
            urls.append(QUrl::fromLocalFile(s));
        }
        BookStateDTO state = BookStateDTO::makeNew({chapter}, metadata);
        // A fixed starting revision, different from the 9 that the flush test writes later, so
        // that test can tell which record was read.
        state.revision = 4;
        // Without outputs the book has no build record at all, rather than a record with an empty
        // list.
        if (!outputs.empty()) {
            BuildRecord record;
            record.date = QDateTime::fromSecsSinceEpoch(1735689600, Qt::UTC);
            for (const QString& o : outputs)
                record.outputs.push_back({QUrl::fromLocalFile(o), std::nullopt});
            state.lastBuild = record;
        }
        library->writeBook(state);
        library->writeSourceBookmarks(state.id, urls);
        return state;
    }

    std::optional<QueueBuildInput> load(LibraryQueueBookSource& source, const QUuid& book)
    {
        // The checks in this helper are EXPECT and not ASSERT because an ASSERT returns without a
        // value, which a function with a result cannot do.
        AsyncTask<std::optional<QueueBuildInput>> task = source.loadBuildInput(book, executor);
        EXPECT_TRUE(waitUntil([&] { return task.isDone(); }));
        return task.result();
    }

    static QStringList paths(const std::vector<BuildRecord::Output>& outputs)
    {
        QStringList out;
        for (const auto& o : outputs)
            out << o.url.toLocalFile();
        return out;
    }
};

} // namespace

TEST_F(LibraryQueueBookSourceTest, FlushesFirstThenReadsTheBook)
{
    BookSnapshot metadata;
    metadata.sortTitle = "Sort Me";
    metadata.sortAuthor = "Author, The";
    metadata.author = "Author";
    metadata.artworkData = QByteArray("cover");
    BookStateDTO state = store({file("a.mp3")}, metadata);
    QStringList order;
    // The empty second argument leaves out the quarantine hook; the third is the flush hook. It
    // captures the state by reference and stores it again with revision 9. Had the book been read
    // before the hook ran, the input would carry revision 4.
    LibraryQueueBookSource source(library, {}, [&](const QUuid& id) {
        EXPECT_EQ(id, state.id);
        order << "flush";
        // The pending edit reaches the library now.
        state.revision = 9;
        library->writeBook(state);
        return QtFuture::makeReadyFuture();
    });
    const std::optional<QueueBuildInput> input = load(source, state.id);
    ASSERT_TRUE(input);
    EXPECT_EQ(order, QStringList{"flush"});
    EXPECT_EQ(input->revision, 9);
    // No title was stored, and none is made up from the sort title or the file name.
    EXPECT_EQ(input->metadata.title, QString());
    EXPECT_EQ(input->metadata.author, QStringLiteral("Author"));
    EXPECT_EQ(input->metadata.coverImageData, QByteArray("cover"));
    EXPECT_EQ(input->metadata.sortTitle, QStringLiteral("Sort Me")) << "the user's own sort-as values stay";
    EXPECT_EQ(input->metadata.sortAuthor, QStringLiteral("Author, The"));
    EXPECT_FALSE(input->metadata.sortAlbum);
    EXPECT_TRUE(input->previousBuildOutputs.empty());
    ASSERT_TRUE(input->releaseAccess);
    await(input->releaseAccess());
}

TEST_F(LibraryQueueBookSourceTest, MissingOrQuarantinedBooksLoadAsNone)
{
    QList<QUuid> quarantined;
    LibraryQueueBookSource withHook(library, [&](const QUuid& id) {
        quarantined << id;
        return QtFuture::makeReadyFuture();
    });
    // An id that was never stored gives no input and does not call the hook: a missing book is not
    // a quarantined one.
    EXPECT_FALSE(load(withHook, QUuid::createUuid()));
    EXPECT_TRUE(quarantined.isEmpty());

    const BookStateDTO state = store({file("a.mp3")});
    // Overwriting the record in place keeps the book present but unreadable, which is what makes
    // the load report its id to the hook.
    writeBytes(library->bookRecordURL(state.id), "not a book");
    EXPECT_FALSE(load(withHook, state.id));
    EXPECT_EQ(quarantined, QList<QUuid>{state.id});

    const BookStateDTO other = store({file("b.mp3")});
    writeBytes(library->bookRecordURL(other.id), "{broken");
    // Both hooks are optional: a damaged record still loads as none when nobody listens.
    LibraryQueueBookSource noHooks(library);
    EXPECT_FALSE(load(noHooks, other.id));
}

TEST_F(LibraryQueueBookSourceTest, PreviousOutputsLeaveOutEverySourceFile)
{
    const QString own = file("Own/Track.mp3");
    const QString others = file("Other/Source.mp3");
    // This file is the source of a separate stored book. It is dropped from the outputs below all
    // the same, so the sources of the whole library count, not just those of the book being
    // loaded.
    store({others});
    const QString link = dir.filePath("LinkToTrack.mp3");
    // The link has its own path but leads to the book's source, so comparing path text alone would
    // not recognize it. It needs its target, created above by file().
    ASSERT_TRUE(QFile::link(own, link));
    const QString kept1 = file("Out/Book.m4b");
    const QString kept2 = file("Out/Book 2.m4b");
    // Five outputs go in and three come back in the same order: the other book's source and the
    // link to this book's own source fall out.
    const BookStateDTO state =
        store({own}, {}, {kept1, dir.filePath("own/TRACK.MP3"), others, link, kept2});
    LibraryQueueBookSource source(library);
    const std::optional<QueueBuildInput> input = load(source, state.id);
    ASSERT_TRUE(input);
    // "own/TRACK.MP3" is another file than "Own/Track.mp3" on this disk,
    // which tells letter case apart: no source, so it is kept.
    EXPECT_EQ(paths(input->previousBuildOutputs), (QStringList{kept1, dir.filePath("own/TRACK.MP3"), kept2}));
    await(input->releaseAccess());
}

TEST_F(LibraryQueueBookSourceTest, AGuessedHighEfficiencyCacheIsReadAgainBeforeTheBuild)
{
    const QString lc = dir.filePath("lc.m4a");
    // The load has to find the codec in the file itself, so this one must be real audio.
    ASSERT_TRUE(TestMedia::makeTone(lc, 2, 44100, 2, {"-c:a", "aac", "-b:a", "64k"}));
    const QString gone = dir.filePath("gone.m4a");
    BookStateDTO state = store({lc});
    // Added after store(), so this track is in the book but has no source bookmark and no file on
    // disk.
    state.bookmarks[0].tracks.append(track(gone));
    for (Track& t : state.bookmarks[0].tracks) {
        TrackFields f = t.fields();
        // Both tracks get the same stale values. A size of 1 cannot match the real file, so a
        // changed size below shows that the file was read again.
        f.cachedCodec = QStringLiteral("he-aac");
        f.cachedBitrate = 64000;
        f.cachedFileSize = 1;
        t = Track(f);
    }
    library->writeBook(state);
    LibraryQueueBookSource source(library);
    const std::optional<QueueBuildInput> input = load(source, state.id);
    ASSERT_TRUE(input);
    const QList<Track>& tracks = input->bookmarks[0].tracks;
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].cachedCodec(), std::optional<QString>(QStringLiteral("aac-lc")));
    EXPECT_EQ(tracks[0].cachedFileSize(), std::optional<std::uint64_t>(QFileInfo(lc).size()));
    // The missing file keeps what was stored.
    EXPECT_EQ(tracks[1].cachedCodec(), std::optional<QString>(QStringLiteral("he-aac")));
    EXPECT_EQ(tracks[1].cachedFileSize(), std::optional<std::uint64_t>(1));
    await(input->releaseAccess());
}
