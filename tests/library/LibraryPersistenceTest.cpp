/*
 * Drives LibraryPersistence against real folders in a temporary directory and checks both what
 * calls return and what lies on the disk afterwards. A book is a JSON record with its images in
 * separate files; a damaged record is set aside and replaced from the previous copy, and a lost
 * index is restored from its backup or rebuilt from the book folders. Only the instance that holds
 * the library's lock may write, so the lifetime of each instance matters to the tests. Several
 * tests overwrite files by hand between two calls to reach the repair paths. The last ones cover
 * source bookmarks, the duplicate check and work queued with run().
 */
#include "LibraryFixtures.h"

#include "TestMedia.h"
#include "Unprivileged.h"
#include "library/LibraryJson.h"
#include "library/LibrarySourceAccess.h"
#include "platform/FileSystemCase.h"
#include "platform/Localization.h"
#include "platform/RecoveryNotices.h"

#include <QLocale>
#include <QSemaphore>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace LibraryFixtures;


namespace {

// GoogleTest makes a new fixture for each test, so each starts with an empty temporary folder. The
// library lies one level below it, which leaves room for audio files beside the library and lets
// tree(root()) compare the library alone.
struct PersistenceFixture : ::testing::Test {
    QTemporaryDir dir;
    QString root() const { return dir.filePath(QStringLiteral("Library")); }
    // The second argument asks for the lock, and isWriter() tells whether it was granted. The lock
    // goes with the instance, so one that holds it must be destroyed before another can write to
    // the same library.
    std::unique_ptr<LibraryPersistence> open() { return std::make_unique<LibraryPersistence>(root(), true); }
    QString assets(const LibraryPersistence& p, const QUuid& id) const { return p.assetsURL(id); }
};

// Gives back a copy of the library error that the work threw, or nothing if it ran through.
// Exceptions of other types are not caught here, so they fail the test instead of passing for an
// expected refusal.
std::optional<LibraryPersistenceError> errorOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const LibraryPersistenceError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

TEST_F(PersistenceFixture, WritesAndReadsABookWithContentNamedAssetsAndAThumbnail)
{
    auto p = open();
    ASSERT_TRUE(p->isWriter());
    const BookStateDTO book = makeBook(QStringLiteral("Dune"));
    EXPECT_TRUE(p->writeBook(book));

    const QDir assets(p->assetsURL(book.id));
    // The file name is derived from the image's bytes, so the test can work out the expected name
    // without listing the folder.
    const QString coverName = LibraryAssetStore::assetFileName(*book.metadata.artworkData);
    EXPECT_TRUE(assets.exists(coverName));
    EXPECT_TRUE(assets.exists(LibraryAssetStore::assetFileName(*book.bookmarks[0].artworkData)));
    // .thumbsrc holds the file name of the cover that thumb.jpg was made from. As that name stands
    // for the cover's bytes, comparing it is enough to tell whether the thumbnail still fits.
    EXPECT_EQ(readBytes(assets.filePath(QStringLiteral(".thumbsrc"))), coverName.toUtf8());
    EXPECT_TRUE(assets.exists(QStringLiteral("thumb.jpg")));
    const QByteArray record = readBytes(p->bookRecordURL(book.id));
    EXPECT_FALSE(record.contains(book.metadata.artworkData->toBase64())) << "images live in files, not the record";
    EXPECT_TRUE(record.contains(R"("schemaVersion":1)"));

    const BookStateDTO back = p->readBook(book.id);
    EXPECT_EQ(back.id, book.id);
    EXPECT_EQ(back.metadata, book.metadata);
    // The record holds only references to the images, so equal bytes here show that reading
    // follows them to the asset files.
    EXPECT_EQ(back.bookmarks[0].artworkData, book.bookmarks[0].artworkData);
    EXPECT_EQ(back.bookmarks[1].tracks[0].url(), book.bookmarks[1].tracks[0].url());
    EXPECT_EQ(back.createdAt, book.createdAt);
}

TEST_F(PersistenceFixture, RewritingAnUnchangedBookTouchesOnlyItsRecord)
{
    auto p = open();
    const BookStateDTO book = makeBook(QStringLiteral("Same"));
    p->writeBook(book);
    const QDir assets(p->assetsURL(book.id));
    // Content names stand for their bytes: a file already there is not written again.
    const QString coverPath = assets.filePath(LibraryAssetStore::assetFileName(*book.metadata.artworkData));
    // Markers are put under the names the book already uses. If the second write rendered or
    // copied anything again, they would be gone. It also shows that an existing file is accepted
    // by its name, without its content being compared.
    writeBytes(coverPath, "marker: not rewritten");
    writeBytes(assets.filePath(QStringLiteral("thumb.jpg")), "thumb: not rendered again");
    EXPECT_TRUE(p->writeBook(book));
    EXPECT_EQ(readBytes(coverPath), QByteArray("marker: not rewritten"));
    EXPECT_EQ(readBytes(assets.filePath(QStringLiteral("thumb.jpg"))), QByteArray("thumb: not rendered again"));
    // The count goes up with each call, even one that left all the asset files as they were.
    EXPECT_EQ(p->writeBookCallCount(), 2);
}

TEST_F(PersistenceFixture, ChangingAndRemovingTheCoverPrunesAndKeepsThumbnailFiles)
{
    auto p = open();
    BookStateDTO book = makeBook(QStringLiteral("Covers"));
    p->writeBook(book);
    const QDir assets(p->assetsURL(book.id));
    const QString oldCover = LibraryAssetStore::assetFileName(*book.metadata.artworkData);
    const QByteArray oldThumb = readBytes(assets.filePath(QStringLiteral("thumb.jpg")));
    writeBytes(assets.filePath(QStringLiteral(".stray-leftover")), "x");

    book.metadata.artworkData = TestMedia::makeJpeg(90, 60);
    // A write with another cover also tidies the folder: the old cover and the hidden stray go,
    // since the book no longer names them. The thumbnail is rendered again because .thumbsrc still
    // names the old cover at that point.
    EXPECT_TRUE(p->writeBook(book));
    const QString newCover = LibraryAssetStore::assetFileName(*book.metadata.artworkData);
    EXPECT_FALSE(assets.exists(oldCover));
    EXPECT_FALSE(assets.exists(QStringLiteral(".stray-leftover")));
    EXPECT_TRUE(assets.exists(newCover));
    EXPECT_EQ(readBytes(assets.filePath(QStringLiteral(".thumbsrc"))), newCover.toUtf8());
    EXPECT_NE(readBytes(assets.filePath(QStringLiteral("thumb.jpg"))), oldThumb);

    // A cover that a chapter also shows survives as that chapter's file.
    book.bookmarks[1].artworkData = book.metadata.artworkData;
    // Cleared only after the chapter has taken its copy of the bytes. Both uses share one content
    // name, so the file must stay as long as either of them is left.
    book.metadata.artworkData = std::nullopt;
    // The result is false now that the book has no cover, where the writes with a cover gave true.
    // Both thumbnail files go with it.
    EXPECT_FALSE(p->writeBook(book));
    EXPECT_TRUE(assets.exists(newCover));
    EXPECT_FALSE(assets.exists(QStringLiteral("thumb.jpg")));
    EXPECT_FALSE(assets.exists(QStringLiteral(".thumbsrc")));

    p->writeAssets(book.id, {});
    EXPECT_FALSE(assets.exists(newCover));
    // Calling writeAssets directly with nothing to keep prunes the images but spares these two
    // files. Removing the thumbnail belongs to writeBook, which did so above when the cover was
    // cleared.
    writeBytes(assets.filePath(QStringLiteral("thumb.jpg")), "t");
    writeBytes(assets.filePath(QStringLiteral(".thumbsrc")), "n");
    p->writeAssets(book.id, {});
    EXPECT_TRUE(assets.exists(QStringLiteral("thumb.jpg")));
    EXPECT_TRUE(assets.exists(QStringLiteral(".thumbsrc")));
}

TEST_F(PersistenceFixture, BuildRecordsLeaveAssetsAndVersionAlone)
{
    auto p = open();
    const BookStateDTO book = makeBook(QStringLiteral("Built"));
    p->writeBook(book);
    // Taken from the assets folder alone, because the record beside it is meant to change. Any
    // image written, pruned or rendered by updateBuildRecord would show as a difference from this.
    const auto before = tree(p->assetsURL(book.id));
    BuildRecord record;
    record.outputs = {BuildRecord::Output{QUrl::fromLocalFile(QStringLiteral("/Out/Built.m4b")), std::nullopt,
                                          BuildRecord::Output::Kind::file}};
    record.format = OutputFormat::m4b;
    // The 700 milliseconds are there to be dropped: stored dates have whole seconds, so
    // 1736000000700 comes back as second 1736000000, cut and not rounded up.
    record.date = QDateTime::fromMSecsSinceEpoch(1736000000700, Qt::UTC);
    record.builtRevision = 4;
    p->updateBuildRecord(book.id, record);
    EXPECT_EQ(tree(p->assetsURL(book.id)), before);
    EXPECT_EQ(p->writeBookCallCount(), 1);
    const BookStateDTO back = p->readBook(book.id);
    ASSERT_TRUE(back.lastBuild);
    EXPECT_EQ(back.builtRevision, 4);
    EXPECT_EQ(back.lastBuild->date, QDateTime::fromSecsSinceEpoch(1736000000, Qt::UTC)) << "whole seconds";
    EXPECT_EQ(back.metadata.artworkData, book.metadata.artworkData);
    // A build record for an unknown book is refused and does not create one.
    EXPECT_EQ(errorOf([&] { p->updateBuildRecord(QUuid::createUuid(), record); })->kind(),
              LibraryPersistenceError::Kind::bookNotFound);
}

TEST_F(PersistenceFixture, StoredBookGoldenBytes)
{
    BookStateDTO state;
    // Fixed ids and dates in place of generated ones, since the whole output is compared byte for
    // byte.
    state.id = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    Bookmark chapter;
    chapter.id = QUuid::fromString(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"));
    chapter.title = QStringLiteral("One");
    TrackFields f;
    f.id = QUuid::fromString(QStringLiteral("BBBBBBBB-0000-0000-0000-000000000002"));
    f.url = QUrl::fromLocalFile(QStringLiteral("/Audio/a b.mp3"));
    f.title = QStringLiteral("a");
    // Only the track gets a duration. The chapter's stays 0.0 in the expected text, which shows
    // that encoding writes the fields as they are and adds nothing up.
    f.duration = 1.5;
    chapter.tracks = {Track(f)};
    state.bookmarks = {chapter};
    state.metadata.title = QStringLiteral("T/U");
    state.createdAt = QDateTime::fromMSecsSinceEpoch(1735689600700, Qt::UTC);
    state.editedAt = state.createdAt;
    StoredBook stored;
    stored.state = state;
    stored.assetRefs.insert(QStringLiteral("cover"), QStringLiteral("0123456789abcdef.jpg"));
    const QByteArray bytes = stored.encode();
    // These bytes pin the stored form: keys in alphabetical order, upper-case ids, slashes written
    // as \/, 0.0 for a zero duration, and unset optional fields left out. A change to any of these
    // would alter the records of existing libraries, even if both versions could still be decoded.
    EXPECT_EQ(bytes, QByteArray(
                  R"({"assetRefs":{"cover":"0123456789abcdef.jpg"},"schemaVersion":1,"state":{"bookmarks":[{"duration":0.0,)"
                  R"("id":"AAAAAAAA-0000-0000-0000-000000000001","isSidecarChapter":false,"startOffset":0.0,"title":"One",)"
                  R"("tracks":[{"chapters":[],"duration":1.5,"fromVideo":false,"id":"BBBBBBBB-0000-0000-0000-000000000002",)"
                  R"("title":"a","url":"file:\/\/\/Audio\/a%20b.mp3"}]}],"builtRevision":0,"createdAt":"2025-01-01T00:00:00Z",)"
                  R"("editedAt":"2025-01-01T00:00:00Z","id":"11111111-2222-3333-4444-555555555555","metadata":{"title":"T\/U"},)"
                  R"("revision":0,"schemaVersion":1}})")) << bytes.toStdString();
    const StoredBook back = StoredBook::decode(bytes);
    EXPECT_EQ(back.assetRefs, stored.assetRefs);
    EXPECT_EQ(back.state.createdAt, QDateTime::fromSecsSinceEpoch(1735689600, Qt::UTC));
}

// A record's chapters are coded one at a time into its text: the text is the
// same, byte for byte, as the whole state coded at once (which a record whose
// text holds the chapters' place mark is coded as), and it is the library's
// own form (written again, it stays as it is).
TEST_F(PersistenceFixture, ARecordCodedChapterByChapterIsTheWholeStateCoded)
{
    const auto book = [](const QString& title) {
        BookStateDTO state = makeBook(QStringLiteral("Chapters"), 3);
        state.metadata.title = title;
        state.bookmarks.clear();
        for (int c = 0; c < 3; ++c) {
            Bookmark chapter;
            // Letters outside ASCII and a slash, so that escaping and UTF-8 have to come out alike
            // in both ways of coding.
            chapter.title = QString::fromUtf8("Kapitel %1 — Ñandú/日本").arg(c);
            chapter.startOffset = 10.0 * c;
            chapter.duration = 10.25;
            for (int t = 0; t < 2; ++t) {
                TrackFields f;
                f.id = QUuid::createUuid();
                f.url = QUrl::fromLocalFile(QString("/Audio/Book/%1-%2.mp3").arg(c).arg(t));
                f.title = QString("Part %1.%2").arg(c).arg(t);
                f.duration = 5.125;
                f.cachedCodec = QStringLiteral("mp3");
                f.cachedFileModificationDate = QDateTime::fromMSecsSinceEpoch(1735689600700 + 1000 * t, Qt::UTC);
                chapter.tracks.append(Track(f));
            }
            state.bookmarks.append(chapter);
        }
        return state;
    };
    // The place mark is the word chapters between two control characters. The literal is split
    // after \x01 because the c that follows is a hex digit and would otherwise become part of the
    // escape.
    const QString mark = QString::fromUtf8("\x01" "chapters" "\x01");
    BookStateDTO plain = book(QStringLiteral("Title"));
    // Copied, not built by a second call of book(): the track ids are random, so two calls would
    // differ in more than the title.
    BookStateDTO marked = plain;
    marked.metadata.title = mark;
    StoredBook storedPlain;
    storedPlain.state = plain;
    StoredBook storedMarked;
    storedMarked.state = marked;
    const QByteArray bytes = storedPlain.encode();
    QByteArray whole = storedMarked.encode();
    // The title is the one intended difference between the two texts. Both sides are replaced in
    // their serialized form, since the control characters do not stand in the JSON as raw bytes.
    whole.replace(LibraryJson::serialize(Json(mark.toStdString())), LibraryJson::serialize(Json("Title")));
    EXPECT_EQ(bytes, whole);
    EXPECT_EQ(LibraryJson::serialize(LibraryJson::parse(bytes)), bytes);
    const StoredBook back = StoredBook::decode(bytes);
    ASSERT_EQ(back.state.bookmarks.size(), 3);
    EXPECT_EQ(back.state.bookmarks[2].title, plain.bookmarks[2].title);
    // The second track's time is 1735689600700 + 1000 = 1735689601700 milliseconds, which is
    // stored as second 1735689601.
    EXPECT_EQ(back.state.bookmarks[1].tracks[1].cachedFileModificationDate(),
              QDateTime::fromSecsSinceEpoch(1735689601, Qt::UTC));
}

TEST_F(PersistenceFixture, QuarantineAndSchemaTable)
{
    auto p = open();
    const BookStateDTO model = makeBook(QStringLiteral("Model"));
    p->writeBook(model);
    const QByteArray good = readBytes(p->bookRecordURL(model.id));
    QByteArray noRefs = good;
    // Cuts from the key up to and including the comma before the first "schemaVersion". That one
    // belongs to the outer object, as the state comes after it, so what is left is valid JSON that
    // lacks just this one key.
    noRefs.replace(noRefs.indexOf("\"assetRefs\""), noRefs.indexOf(",\"schemaVersion\"") - noRefs.indexOf("\"assetRefs\"") + 1, "");
    ASSERT_FALSE(noRefs.contains("assetRefs"));
    QByteArray fraction = good;
    fraction.replace("2025-01-01T00:00:00Z", "2025-01-01T00:00:00.250Z");
    ASSERT_NE(fraction, good);
    QByteArray schema2 = good;
    // Replaces both occurrences, the one of the outer object and the one inside the state.
    schema2.replace(R"("schemaVersion":1)", R"("schemaVersion":2)");
    schema2.replace(R"("state":{)", R"("state":{"bookmarks":7,)");

    struct Case {
        const char* name;
        QByteArray bytes;
        // True for a record that states a later schema. It is not damaged, so it is refused but
        // left in its place, while the other cases are moved aside to the .corrupt file.
        bool newer;
    };
    const std::vector<Case> cases{
        {"invalid JSON", QByteArray("{\"schemaVersion\":1,"), false},
        {"no assetRefs", noRefs, false},
        {"fractional date", fraction, false},
        {"no schemaVersion", QByteArray(R"({"assetRefs":{},"state":{}})"), false},
        {"schema 2 that this version cannot decode", schema2, true},
    };
    for (const auto& c : cases) {
        const QUuid id = QUuid::createUuid();
        const QString record = p->bookRecordURL(id);
        const QString corrupt = record + QStringLiteral(".corrupt");
        // Each check below may move the record away, so the starting position is made again before
        // it. The old .corrupt file goes too; otherwise its presence could come from an earlier
        // call.
        const auto reset = [&] {
            QFile::remove(corrupt);
            writeBytes(record, c.bytes);
        };

        reset();
        // Asking for a summary gives nothing for an unusable record and leaves its bytes where
        // they are. It takes readBook, updateBuildRecord or rebuildIndex to set the record aside.
        EXPECT_FALSE(p->summaryForBook(id)) << c.name;
        EXPECT_EQ(readBytes(record), c.bytes) << c.name;

        const auto readError = errorOf([&] { p->readBook(id); });
        ASSERT_TRUE(readError) << c.name;
        if (c.newer) {
            EXPECT_EQ(*readError, LibraryPersistenceError::unsupportedSchema(2)) << c.name;
            EXPECT_EQ(readBytes(record), c.bytes) << c.name;
            EXPECT_FALSE(QFileInfo::exists(corrupt)) << c.name;
        } else {
            EXPECT_EQ(*readError, LibraryPersistenceError::quarantined(id)) << c.name;
            EXPECT_EQ(readBytes(corrupt), c.bytes) << c.name;
            EXPECT_FALSE(QFileInfo::exists(record)) << c.name;
            // The first read moved the record away, so the second one finds no book at all. The
            // quarantine error is therefore given once, by the call that did the moving.
            EXPECT_EQ(*errorOf([&] { p->readBook(id); }), LibraryPersistenceError::bookNotFound(id)) << c.name;
        }

        reset();
        BuildRecord build;
        build.date = LibraryJson::now();
        const auto buildError = errorOf([&] { p->updateBuildRecord(id, build); });
        ASSERT_TRUE(buildError) << c.name;
        EXPECT_EQ(buildError->kind(), c.newer ? LibraryPersistenceError::Kind::unsupportedSchema
                                              : LibraryPersistenceError::Kind::quarantined)
            << c.name;

        reset();
        const auto rebuilt = p->rebuildIndex();
        // The book is not dropped from the list when nothing of it can be read. It gets a row that
        // needs attention, with revision 0 and one date for both creation and edit.
        const auto row = std::find_if(rebuilt.begin(), rebuilt.end(), [&](const auto& s) { return s.id == id; });
        ASSERT_NE(row, rebuilt.end()) << c.name;
        EXPECT_TRUE(row->needsAttention) << c.name;
        EXPECT_EQ(row->revision, 0) << c.name;
        EXPECT_EQ(row->createdAt, row->editedAt) << c.name;
        EXPECT_EQ(QFileInfo::exists(record), c.newer) << c.name;
        p->deleteBook(id);
    }
}

TEST_F(PersistenceFixture, ADamagedRecordComesBackFromItsPreviousCopyWithItsChapters)
{
    struct Case {
        const char* name;
        QByteArray damage;
    };
    const std::vector<Case> cases{
        {"cut short", QByteArray("{\"schemaVersion\":1,\"state\":{\"bookmarks\":[")},
        {"emptied", QByteArray()},
        {"overwritten with noise", QByteArray("\x01\x02garbage\xff", 10)},
    };
    for (const auto& c : cases) {
        auto p = open();
        const BookStateDTO first = makeBook(QStringLiteral("Kept"), 1);
        p->writeBook(first);
        BookStateDTO second = first;
        second.metadata.title = QStringLiteral("Edited");
        second.bookmarks[1].title = QStringLiteral("Renamed");
        // The second save makes the first one the previous copy. What comes back after the damage
        // is therefore "Kept" with the old chapter titles; the edits of the second save are lost.
        p->writeBook(second);
        const QString record = p->bookRecordURL(first.id);
        const QString corrupt = record + QStringLiteral(".corrupt");
        writeBytes(record, c.damage);

        const auto summary = p->summaryForBook(first.id);
        ASSERT_TRUE(summary) << c.name;
        EXPECT_EQ(summary->totalDuration, 90) << c.name;

        // The damage is written again before each check, because a call that finds it may already
        // have put the good record back.
        writeBytes(record, c.damage);
        const BookStateDTO back = p->readBook(first.id);
        EXPECT_EQ(back.metadata.title, first.metadata.title) << c.name;
        EXPECT_EQ(back.metadata.artworkData, first.metadata.artworkData) << c.name;
        ASSERT_EQ(back.bookmarks.size(), first.bookmarks.size()) << c.name;
        for (qsizetype i = 0; i < back.bookmarks.size(); ++i) {
            EXPECT_EQ(back.bookmarks[i].title, first.bookmarks[i].title) << c.name;
            EXPECT_EQ(back.bookmarks[i].tracks[0].url(), first.bookmarks[i].tracks[0].url()) << c.name;
        }
        EXPECT_EQ(back.bookmarks[0].artworkData, first.bookmarks[0].artworkData) << c.name;
        // The damaged bytes are kept aside and the record reads again.
        EXPECT_EQ(readBytes(corrupt), c.damage) << c.name;
        // Read without new damage in between: the first read must have repaired the record on disk
        // and not merely returned the copy.
        EXPECT_EQ(p->readBook(first.id).metadata.title, first.metadata.title) << c.name;

        // A rebuilt list finds the book by its kept copy, not as a row needing attention.
        writeBytes(record, c.damage);
        const auto rows = p->rebuildIndex();
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& s) { return s.id == first.id; });
        ASSERT_NE(row, rows.end()) << c.name;
        EXPECT_FALSE(row->needsAttention) << c.name;
        EXPECT_EQ(row->title, first.metadata.title) << c.name;

        // A write over a damaged record leaves the good copy kept.
        writeBytes(record, c.damage);
        BuildRecord build;
        build.date = LibraryJson::now();
        EXPECT_NO_THROW(p->updateBuildRecord(first.id, build)) << c.name;
        // With the record damaged once more, the title can only come from the previous copy. Had
        // the update kept the damaged bytes as that copy, this read would fail.
        writeBytes(record, c.damage);
        EXPECT_EQ(p->readBook(first.id).metadata.title, first.metadata.title) << c.name;
        p->deleteBook(first.id);
    }
}

// A damaged record is told on screen once, whichever read finds it: the
// book it was, what came back (the copy before its last save, with how many
// chapters) and where the damaged record was kept. A record with no usable
// copy is told too.
TEST_F(PersistenceFixture, ADamagedRecordIsToldOnceWithWhatCameBackAndWhereItWasKept)
{
    QList<RecoveryNotices::Notice> told;
    // The handler refers to the local list, so it is taken off again at the end of the test,
    // before the list goes.
    RecoveryNotices::setHandler([&](const RecoveryNotices::Notice& n) { told.append(n); });
    auto p = open();
    BookStateDTO first = makeBook(QStringLiteral("Kept"), 1);
    p->writeBook(first);
    BookStateDTO second = first;
    // Doubles the chapters to four, while the previous copy has two. The number in the message
    // then shows that the restored book was counted, not the one that was lost.
    second.bookmarks += second.bookmarks;
    p->writeBook(second);
    const QString record = p->bookRecordURL(first.id);
    // An hour back, so that the copy's time and the time of the damage read differently in the
    // message and cannot be swapped unnoticed. The file has to be open for its time to be set.
    const QDateTime copyAt = QDateTime::currentDateTime().addSecs(-3600);
    QFile bak(QFileInfo(record).path() + QStringLiteral("/book.json.bak"));
    ASSERT_TRUE(bak.open(QIODevice::ReadWrite));
    ASSERT_TRUE(bak.setFileTime(copyAt, QFileDevice::FileModificationTime));
    bak.close();
    writeBytes(record, "{\"schemaVersion\":1,\"state\":{\"bookmarks\":[");
    // Noted before the read, since the read moves this file aside and puts another in its place.
    const QDateTime damagedAt = QFileInfo(record).lastModified();

    EXPECT_EQ(p->readBook(first.id).bookmarks.size(), 2);
    // Damaged a second time and found by another call. The list must still hold one notice
    // afterwards, as the same book is not reported twice.
    writeBytes(record, "{");
    EXPECT_TRUE(p->summaryForBook(first.id));
    ASSERT_EQ(told.size(), 1);
    const QLocale locale(Localization::shared().language());
    EXPECT_EQ(told[0].what(),
              QStringLiteral("The library's record of \u201CKept\u201D was damaged. It was restored from its copy of "
                             "%1; what was changed after that, up to %2, is lost. The restored book has 2 chapters.")
                  .arg(locale.toString(copyAt, QLocale::ShortFormat), locale.toString(damagedAt, QLocale::ShortFormat)));
    EXPECT_EQ(told[0].keptAs, record + QStringLiteral(".corrupt"));

    // No usable copy: the book needs attention, and the user hears why.
    told.clear();
    // Saved only once, so there is no earlier record that could have been kept.
    const BookStateDTO lone = makeBook(QStringLiteral("Lone"), 2);
    p->writeBook(lone);
    writeBytes(p->bookRecordURL(lone.id), "{");
    EXPECT_TRUE(errorOf([&] { p->readBook(lone.id); }));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].what().contains(QStringLiteral("no earlier copy")));
    EXPECT_EQ(told[0].keptAs, p->bookRecordURL(lone.id) + QStringLiteral(".corrupt"));
    RecoveryNotices::setHandler({});
}

// Each save keeps the record it replaces beside it as the previous copy,
// when that record is sound: one the library wrote or read is known by its
// bytes and kept without being decoded again, and one changed on the disk
// since (damaged, or another record put in its place) is looked at anew.
TEST_F(PersistenceFixture, AReplacedRecordIsKeptBesideItOnlyWhenItIsSound)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> onDisk; // what lies there before the third save (none: as written)
        bool kept;
    };
    const BookStateDTO other = makeBook(QStringLiteral("Other"), 2);
    for (const Case& c : {Case{"as the library wrote it", std::nullopt, true},
                         Case{"cut short since", QByteArray("{\"schemaVersion\":1,\"state\":{\"bookmarks\":["), false},
                         Case{"noise since", QByteArray("\x01\x02garbage\xff", 10), false}}) {
        SCOPED_TRACE(c.name);
        auto p = open();
        BookStateDTO book = makeBook(QStringLiteral("Kept"), 1);
        p->writeBook(book);
        book.metadata.title = QStringLiteral("Second");
        p->writeBook(book);
        const QString record = p->bookRecordURL(book.id);
        const QString previous = QDir(p->bookFolder(book.id)).filePath(QStringLiteral("book.json.bak"));
        const QByteArray secondBytes = readBytes(record);
        // After two saves the copy holds the first and the record the second. A third save that
        // finds the record sound moves the copy on to the second; one that finds damage leaves it
        // at the first, so the last good state is not pushed out by broken bytes.
        const QByteArray firstBytes = readBytes(previous);
        if (c.onDisk)
            writeBytes(record, *c.onDisk);
        book.metadata.title = QStringLiteral("Third");
        p->writeBook(book);
        EXPECT_EQ(readBytes(previous), c.kept ? secondBytes : firstBytes);
        EXPECT_EQ(p->readBook(book.id).metadata.title, QStringLiteral("Third"));
        p->deleteBook(book.id);
    }
    // Another book's record put in the place of one the library wrote is a
    // sound record: it is decoded and kept.
    auto p = open();
    BookStateDTO book = makeBook(QStringLiteral("Kept"), 1);
    p->writeBook(book);
    p->writeBook(other);
    const QByteArray otherBytes = readBytes(p->bookRecordURL(other.id));
    // These bytes are not the ones the library last wrote here, so they have to be decoded before
    // they may be kept. The copy ends up with the other book's id: what counts is that the record
    // is sound, not whose it is.
    writeBytes(p->bookRecordURL(book.id), otherBytes);
    book.metadata.title = QStringLiteral("Again");
    p->writeBook(book);
    EXPECT_EQ(readBytes(QDir(p->bookFolder(book.id)).filePath(QStringLiteral("book.json.bak"))), otherBytes);
}

TEST_F(PersistenceFixture, AReadOnlyLibraryFolderIsToldAsSuchNotAsAnotherInstancesLock)
{
    // Permission bits do not hold back root, so the test needs a process without those rights.
    // When a child process has run it, nothing is left to do here.
    if (Unprivileged::ranInChild())
        return;
    // Without a lock file, it cannot be created in a folder of mode 0555; with one of mode 0444,
    // it cannot be opened for writing. Both failures must be told as a read-only folder and not as
    // a lock held elsewhere.
    for (const bool lockFileThere : {false, true}) {
        QTemporaryDir folder;
        const QString library = folder.filePath(QStringLiteral("Library"));
        // The Books folder is made first, while the library folder still accepts new entries.
        QDir().mkpath(QDir(library).filePath(QStringLiteral("Books")));
        if (lockFileThere) {
            writeBytes(QDir(library).filePath(QStringLiteral(".lock")), {});
            ::chmod(QFile::encodeName(QDir(library).filePath(QStringLiteral(".lock"))).constData(), 0444);
        }
        ::chmod(QFile::encodeName(library).constData(), 0555);
        // Opened only after the modes are set, because the lock is asked for on opening. The
        // folder's mode is put back at the end of each pass, or the temporary directory could not
        // be emptied.
        LibraryPersistence p(library, true);
        EXPECT_FALSE(p.isWriter()) << lockFileThere;
        EXPECT_TRUE(p.folderNotWritable()) << lockFileThere;
        const auto refused = errorOf([&] { p.writeBook(makeBook(QStringLiteral("New"))); });
        ASSERT_TRUE(refused) << lockFileThere;
        EXPECT_EQ(refused->kind(), LibraryPersistenceError::Kind::readOnly) << lockFileThere;
        EXPECT_TRUE(refused->description().contains(QStringLiteral("read-only"))) << refused->description().toStdString();
        EXPECT_FALSE(refused->description().contains(QStringLiteral("Another instance")))
            << refused->description().toStdString();
        // saveIndex does not throw. It returns the reason as text, here the same words that
        // writeBook's error carries.
        EXPECT_EQ(*p.saveIndex({}), refused->description()) << lockFileThere;
        ::chmod(QFile::encodeName(library).constData(), 0755);
    }

    // Another instance's lock is still told as that.
    auto owner = open();
    // Even within one process the second instance is refused, since the lock belongs to an
    // instance and not to the process.
    LibraryPersistence second(root(), true);
    EXPECT_FALSE(second.folderNotWritable());
    EXPECT_TRUE(errorOf([&] { second.writeBook(makeBook(QStringLiteral("Theirs"))); })
                    ->description()
                    .contains(QStringLiteral("Another instance")));
}

TEST_F(PersistenceFixture, RebuildListsRecordsAndIgnoresForeignEntries)
{
    auto p = open();
    const BookStateDTO a = makeBook(QStringLiteral("A"));
    p->writeBook(a);
    // A record whose id differs from its folder's name keeps its own id.
    const BookStateDTO b = makeBook(QStringLiteral("B"));
    p->writeBook(b);
    const QUuid folderName = QUuid::createUuid();
    // The folder's name and the record's id now disagree. A rebuild has to take the id from the
    // record and still find the thumbnail in the folder as it is named.
    QDir(p->booksURL()).rename(b.id.toString(QUuid::WithoutBraces).toUpper(), folderName.toString(QUuid::WithoutBraces).toUpper());
    QDir(p->booksURL()).mkpath(QStringLiteral("not-a-uuid"));
    QDir(p->booksURL()).mkpath(QStringLiteral(".") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir(p->booksURL()).mkpath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()); // empty folder

    auto rows = p->rebuildIndex();
    ASSERT_EQ(rows.size(), 2u);
    // Sorted by title so that the checks below do not depend on the order in which the folders are
    // listed.
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return *x.title < *y.title; });
    EXPECT_EQ(rows[0].id, a.id);
    EXPECT_TRUE(rows[0].hasThumb);
    EXPECT_EQ(rows[0].sourceHint, QStringLiteral("/Audio/A"));
    EXPECT_EQ(rows[0].sourceFormats, QStringList{QStringLiteral("mp3")});
    EXPECT_EQ(rows[0].hasArtwork, true);
    EXPECT_EQ(rows[0].missingTags, (QStringList{QStringLiteral("narrator"), QStringLiteral("year"), QStringLiteral("genre")}));
    EXPECT_EQ(rows[0].totalDuration, 90.0);
    EXPECT_FALSE(rows[0].needsAttention);
    EXPECT_EQ(rows[1].id, b.id);
    // The assets lie in the renamed folder, so looking them up by the book's own id would find no
    // thumbnail.
    EXPECT_TRUE(rows[1].hasThumb);
}

TEST_F(PersistenceFixture, LoadIndexTable)
{
    // The same book carries three titles: "Real" in its record, "from index" and "from backup" in
    // the two index files. The title that loadIndex returns thus tells which source was used.
    const BookStateDTO real = makeBook(QStringLiteral("Real"));
    {
        // The block ends the writer's life and frees the lock, which each pass of the loop below
        // needs for its own instance.
        auto p = open();
        p->writeBook(real);
    }
    LibraryBookSummary fromIndex = summaryOf(real, true);
    fromIndex.title = QStringLiteral("from index");
    LibraryBookSummary fromBackup = summaryOf(real, true);
    fromBackup.title = QStringLiteral("from backup");
    const auto indexBytes = [](const LibraryBookSummary& s, int version) {
        IndexFile f;
        f.schemaVersion = version;
        f.books = {s};
        return LibraryJson::serialize(f.toJson());
    };
    QByteArray badSummary = indexBytes(fromIndex, 1);
    // A summary without this field makes the whole index unusable, not just the one row.
    badSummary.replace(R"("needsAttention":false,)", "");
    QByteArray fractional = indexBytes(fromIndex, 1);
    fractional.replace("T00:00:00Z", "T00:00:00.5Z");
    // A case with these bytes writes no file. The later comparisons with readBytes rely on a
    // missing file being read as this same text.
    const QByteArray absent("<absent>");

    struct IndexCase {
        const char* name;
        QByteArray bytes;
        bool usable;
    };
    const std::vector<IndexCase> indexes{
        {"absent", absent, false},
        {"v1", indexBytes(fromIndex, 1), true},
        {"v0", indexBytes(fromIndex, 0), true},
        {"v2", indexBytes(fromIndex, 2), false},
        {"broken", QByteArray("{\"books\":[{"), false},
        {"bad summary", badSummary, false},
        {"fractional date", fractional, false},
    };
    const std::vector<IndexCase> backups{
        {"absent", absent, false},
        {"valid", indexBytes(fromBackup, 1), true},
        {"broken", QByteArray("not json"), false},
    };
    // All 21 pairs are tried. A usable index wins and neither file is touched. Otherwise a usable
    // backup is put in the index's place and stays as it was. If both fail, the list is rebuilt
    // from the book folders.
    for (const auto& index : indexes) {
        for (const auto& backup : backups) {
            const std::string name = std::string(index.name) + " / " + backup.name;
            const QString indexPath = QDir(root()).filePath(QStringLiteral("index.json"));
            const QString bakPath = QDir(root()).filePath(QStringLiteral("index.json.bak"));
            QFile::remove(indexPath);
            QFile::remove(bakPath);
            if (index.bytes != absent)
                writeBytes(indexPath, index.bytes);
            if (backup.bytes != absent)
                writeBytes(bakPath, backup.bytes);

            auto p = open();
            const auto books = p->loadIndex();
            ASSERT_EQ(books.size(), 1u) << name;
            if (index.usable) {
                EXPECT_EQ(books[0].title, QStringLiteral("from index")) << name;
                EXPECT_EQ(readBytes(indexPath), index.bytes) << name;
                EXPECT_EQ(readBytes(bakPath), backup.bytes) << name;
            } else if (backup.usable) {
                EXPECT_EQ(books[0].title, QStringLiteral("from backup")) << name;
                EXPECT_EQ(readBytes(indexPath), backup.bytes) << name;
                EXPECT_EQ(readBytes(bakPath), backup.bytes) << name;
            } else {
                EXPECT_EQ(books[0].title, QStringLiteral("Real")) << name;
                EXPECT_EQ(IndexFile::usableBooks(readBytes(indexPath))->size(), 1u) << name;
                EXPECT_TRUE(readBytes(indexPath).contains(R"("schemaVersion":1)")) << name;
                // Before the rebuilt index is saved, an index file that could not be used becomes
                // the backup, replacing whatever lay there. With no index file there is nothing to
                // keep, and the old backup stays.
                EXPECT_EQ(readBytes(bakPath), index.bytes == absent ? backup.bytes : index.bytes) << name;
            }
        }
    }
}

TEST_F(PersistenceFixture, LoadingReconcilesTheIndexWithTheBookFolders)
{
    const BookStateDTO listed = makeBook(QStringLiteral("Listed"));
    const BookStateDTO orphan = makeBook(QStringLiteral("Orphan"));
    const BookStateDTO vanished = makeBook(QStringLiteral("Vanished"));
    const QUuid corruptOnly = QUuid::createUuid();
    {
        auto p = open();
        p->writeBook(listed);
        p->writeBook(orphan);
        // The saved index lists one book that exists and one without a folder, and says nothing of
        // the orphan. Together with the folder that holds only a .corrupt file, this gives each
        // way in which list and folders can disagree.
        p->saveIndex({summaryOf(listed), summaryOf(vanished)});
        writeBytes(QDir(p->bookFolder(corruptOnly)).filePath(QStringLiteral("book.json.corrupt")), "damaged");
    }
    auto p = open();
    const auto books = p->loadIndex();
    std::vector<QUuid> ids;
    for (const auto& s : books)
        ids.push_back(s.id);
    // Four books are involved and three remain: the vanished one is dropped, while the orphan and
    // the damaged one are added. The listed book keeps its place at the front.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], listed.id);
    EXPECT_TRUE(std::find(ids.begin(), ids.end(), orphan.id) != ids.end());
    EXPECT_TRUE(std::find(ids.begin(), ids.end(), corruptOnly) != ids.end());
    // The corrected list is saved once for the whole load, not once for each difference.
    EXPECT_EQ(p->saveIndexCallCount(), 1);
    EXPECT_EQ(LibraryPersistence::openForReading(root())->loadIndex().size(), 3u);
    for (const auto& s : books)
        EXPECT_EQ(s.needsAttention, s.id == corruptOnly);

    auto again = open();
    EXPECT_EQ(again->loadIndex().size(), 3u);
    EXPECT_EQ(again->saveIndexCallCount(), 0) << "a consistent library is not saved again";
}

// A reader neither asks for the lock (so its owner's instance, in this
// process or another, is left undisturbed and nothing is logged) nor makes
// the library's folders; it reads what the owner wrote.
TEST_F(PersistenceFixture, AReaderLeavesTheLockToItsOwnerAndReadsWhatItWrote)
{
    // A missing library is no error for a reader. It opens, counts as having no books, and leaves
    // the folder uncreated.
    const auto missing = LibraryPersistence::openForReading(dir.filePath(QStringLiteral("Nowhere")));
    EXPECT_FALSE(missing->isWriter());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Nowhere"))));
    EXPECT_TRUE(LibrarySourceAccess::otherBooksSourcePaths(*missing, std::nullopt).isEmpty());

    auto writer = open();
    const BookStateDTO book = makeBook(QStringLiteral("Owned"));
    writer->writeBook(book);
    const QString audio = dir.filePath(QStringLiteral("source.mp3"));
    writeBytes(audio, "audio");
    writer->writeSourceBookmarks(book.id, {QUrl::fromLocalFile(audio)});

    // The message handler is a plain function pointer, so its lambda cannot capture a local list;
    // a static one needs no capture. It is cleared because it would keep its entries if the test
    // ran again in the same process.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { logged.append(message); });
    // The handler is in place only while the reader opens, so a message from any other step cannot
    // disturb the check.
    const auto reader = LibraryPersistence::openForReading(root());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(reader->isWriter());
    EXPECT_TRUE(writer->isWriter());
    EXPECT_EQ(LibrarySourceAccess::otherBooksSourcePaths(*reader, std::nullopt).size(), 1);
    EXPECT_EQ(errorOf([&] { reader->writeBook(makeBook(QStringLiteral("Not mine"))); })->kind(),
              LibraryPersistenceError::Kind::readOnly);

    // The owner keeps writing while a reader looks.
    EXPECT_NO_THROW(writer->updateBuildRecord(book.id, BuildRecord{}));
}

TEST_F(PersistenceFixture, AnInstanceWithoutTheLockChangesNothing)
{
    auto writer = open();
    const BookStateDTO book = makeBook(QStringLiteral("Held"));
    writer->writeBook(book);
    const QString audio = dir.filePath(QStringLiteral("a.mp3"));
    writeBytes(audio, "audio");
    writer->writeSourceBookmarks(book.id, {QUrl::fromLocalFile(audio)});
    writer->saveIndex({summaryOf(book)});
    // A broken index with a usable backup, and a damaged record: both would be repaired by a writer.
    writeBytes(writer->indexBakURL(), readBytes(writer->indexURL()));
    // Broken only after its good bytes were copied to the backup, so a loading instance has
    // something to fall back on.
    writeBytes(writer->indexURL(), "broken");
    const QUuid damaged = QUuid::createUuid();
    writeBytes(writer->bookRecordURL(damaged), "{");
    // Taken once all the damage is in place. The later steps are compared with this one picture,
    // so even a repair would count as a change.
    const auto before = tree(root());

    LibraryPersistence reader(root(), true);
    EXPECT_FALSE(reader.isWriter());
    const auto unchanged = [&](const char* step) { EXPECT_EQ(tree(root()), before) << step; };
    // Expects the read-only error and an untouched library together. An ASSERT inside a lambda
    // leaves only the lambda, so after a failure the remaining steps still run.
    const auto refused = [&](const char* step, const std::function<void()>& work) {
        const auto e = errorOf(work);
        ASSERT_TRUE(e) << step;
        EXPECT_EQ(e->kind(), LibraryPersistenceError::Kind::readOnly) << step;
        unchanged(step);
    };

    // The one row comes from the backup. The folder with the damaged record adds none, and the
    // broken index is not replaced.
    EXPECT_EQ(reader.loadIndex().size(), 1u);
    unchanged("loadIndex");
    reader.rebuildIndex();
    unchanged("rebuildIndex");
    // The caller gets the same error a writer would get, though the record stays where it is.
    EXPECT_EQ(errorOf([&] { reader.readBook(damaged); })->kind(), LibraryPersistenceError::Kind::quarantined);
    unchanged("readBook of a damaged record");
    EXPECT_EQ(reader.readBook(book.id).id, book.id);
    refused("writeBook", [&] { reader.writeBook(makeBook(QStringLiteral("New"))); });
    refused("updateBuildRecord", [&] { reader.updateBuildRecord(book.id, BuildRecord{}); });
    refused("writeSourceBookmarks", [&] { reader.writeSourceBookmarks(book.id, {QUrl::fromLocalFile(audio)}); });
    refused("addSourceBookmarks", [&] { reader.addSourceBookmarks(book.id, {QUrl::fromLocalFile(audio)}); });
    // A returned text means failure here, so an instance without the lock must give one.
    EXPECT_TRUE(reader.saveIndex({}));
    unchanged("saveIndex");
    // These four do nothing without the lock and throw nothing either, so only the comparison that
    // follows can show that they held back.
    reader.writeAssets(book.id, {});
    reader.writeThumbnail(book.id, std::nullopt, std::nullopt);
    reader.quarantineBook(damaged);
    reader.deleteBook(book.id);
    unchanged("writeAssets, writeThumbnail, quarantineBook, deleteBook");
    QFile::rename(audio, dir.filePath(QStringLiteral("a-old.mp3"))); // keeps the old inode in use
    writeBytes(audio, "replaced: a stale bookmark");
    unchanged("replacing a source outside the library");
    const auto resolved = reader.vault(book.id).resolveAll();
    // The file at the path is no longer the one the bookmark was made for. Resolving reports this,
    // but the stored bookmark must not be renewed, since that would be a write.
    EXPECT_TRUE(resolved.at(0).second.wasStale);
    EXPECT_EQ(tree(root()), before) << "resolving";
}

TEST_F(PersistenceFixture, SourceBookmarksAndSourceAccess)
{
    auto p = open();
    const auto file = [&](const QString& name) {
        writeBytes(dir.filePath(name), "x");
        return QUrl::fromLocalFile(dir.filePath(name));
    };
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    p->writeSourceBookmarks(a, {file(QStringLiteral("Src/One.MP3")), file(QStringLiteral("Src/two.mp3"))});
    const QByteArray first = readBytes(p->vault(a).fileURL());
    p->writeSourceBookmarks(a, {});
    EXPECT_EQ(readBytes(p->vault(a).fileURL()), first) << "an empty list leaves the file";
    // two.mp3 is already stored and counts once, so the two files from before and three.mp3 make
    // three. writeSourceBookmarks replaces the list, whereas this call adds to it.
    p->addSourceBookmarks(a, {file(QStringLiteral("Src/two.mp3")), file(QStringLiteral("Src/three.mp3"))});
    EXPECT_EQ(p->vault(a).storedOriginalPaths().size(), 3);

    QFile::link(dir.filePath(QStringLiteral("Src")), dir.filePath(QStringLiteral("Link")));
    // Link points to the folder Src, so this book refers by another path to the same file as the
    // first book's One.MP3.
    p->writeSourceBookmarks(b, {QUrl::fromLocalFile(dir.filePath(QStringLiteral("Link/One.MP3")))});
    writeBytes(QDir(p->bookFolder(QUuid::createUuid())).filePath(QStringLiteral("bookmarks.plist")), "damaged");
    QDir(p->booksURL()).mkpath(QStringLiteral("Foreign"));
    writeBytes(QDir(p->booksURL()).filePath(QStringLiteral(".hidden")), "x");

    // The folder with the damaged bookmark file counts as a book, though it contributes no sources
    // below. A folder whose name is no id, and a hidden file, do not count.
    EXPECT_EQ(LibrarySourceAccess::storedBookIDs(*p).size(), 3);
    // The key folds letter case only where the file system does.
    const QString oneKey
        = FileSystemCase::keyed(QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/Src/One.MP3"));
    const auto all = LibrarySourceAccess::otherBooksSourcePaths(*p, std::nullopt);
    EXPECT_EQ(all.size(), 3) << "the link and its destination are one source";
    EXPECT_TRUE(all.contains(oneKey));
    EXPECT_EQ(LibrarySourceAccess::otherBooksSourcePaths(*p, QUuid::createUuid()), all);
    // With the first book left out, only the second remains. Its path through the link appears as
    // the path under Src.
    EXPECT_EQ(LibrarySourceAccess::otherBooksSourcePaths(*p, a), QSet<QString>{oneKey});
    const auto keysWithoutA = LibrarySourceAccess::otherBooksSourceKeys(*p, a);
    // Unlike path keys, the name key is in lower case whatever the file system does.
    EXPECT_EQ(keysWithoutA.nameKeys, QSet<QString>{QStringLiteral("one.mp3")});
    EXPECT_EQ(LibrarySourceAccess::bookSourcePathKeys(*p, b), QSet<QString>{oneKey});
    const auto snapshot = LibrarySourceAccess::duplicateCheckSnapshot(*p);
    EXPECT_EQ(snapshot.identitiesByBook.size(), 2);
    EXPECT_EQ(snapshot.fileNamesByBook.value(a).size(), 3);
}

TEST_F(PersistenceFixture, QueuedOperationsRunOneAtATimeInOrder)
{
    auto p = open();
    std::vector<BookStateDTO> books;
    for (int i = 0; i < 4; ++i)
        books.push_back(makeBook(QStringLiteral("Q%1").arg(i), i));
    // The futures are kept so that the results can be collected after everything is queued. Each
    // operation captures its own copy of the book, as it may run after the loop has gone on.
    std::vector<QFuture<bool>> writes;
    for (const auto& b : books)
        writes.push_back(p->run([b](LibraryPersistence& lp) { return lp.writeBook(b); }));
    auto listed = p->run([](LibraryPersistence& lp) { return lp.rebuildIndex(); });
    for (auto& w : writes)
        EXPECT_TRUE(w.result());
    EXPECT_EQ(listed.result().size(), books.size()) << "the listing ran after every queued write";
    EXPECT_EQ(p->writeBookCallCount(), 4);
}

// The leftovers of saves cut short go wherever they lie, a portion of book
// folders at a time: an operation queued during the sweep runs before it ends.
TEST_F(PersistenceFixture, TheSweepInPortionsRemovesLeftoversAndLetsQueuedWorkIn)
{
    auto p = open();
    std::vector<BookStateDTO> books;
    for (int i = 0; i < 4; ++i) {
        books.push_back(makeBook(QStringLiteral("S%1").arg(i), i));
        p->writeBook(books.back());
    }
    const QString tmp = QStringLiteral(".book.json.tmp-0badf00d");
    // What these names share is a leading dot and ".tmp-" followed by eight hex digits. They lie
    // in the library folder, among the books, in a book, in its assets and in a folder the library
    // does not know, so the sweep has to go through the whole tree.
    const QStringList leftovers{
        QDir(root()).filePath(QStringLiteral(".index.json.tmp-12345678")),
        QDir(p->booksURL()).filePath(QStringLiteral(".stray.tmp-abcdef01")),
        QDir(p->bookFolder(books[0].id)).filePath(tmp),
        QDir(p->assetsURL(books[1].id)).filePath(QStringLiteral(".cover.jpg.tmp-00000001")),
        QDir(p->bookFolder(books[3].id)).filePath(tmp),
        QDir(root()).filePath(QStringLiteral("Other/deeper/") + tmp),
    };
    // A hidden trash folder is removed whole, together with the record inside it.
    const QString trash = QDir(p->booksURL()).filePath(QStringLiteral(".trash-ABC-1"));
    // Each of these fails one part of the pattern, the dot or the hex digits, and must be left
    // alone.
    const QStringList kept{
        QDir(p->bookFolder(books[2].id)).filePath(QStringLiteral("book.json.tmp-0badf00d")), // not hidden
        QDir(p->bookFolder(books[2].id)).filePath(QStringLiteral(".book.json.tmp-nothex00")),
    };
    for (const QString& path : leftovers + kept + QStringList{trash + QStringLiteral("/book.json")}) {
        QDir().mkpath(QFileInfo(path).path());
        writeBytes(path, "x");
    }

    // The executor is held while the sweep and a read are queued behind it.
    QSemaphore hold;
    // Without this the sweep could end before the next two operations were even queued, and the
    // test would depend on timing. The semaphore is captured by reference, which is sound because
    // the test waits for the queue before leaving.
    p->run([&hold](LibraryPersistence&) { hold.acquire(); });
    // One book folder for each portion. After the first, the rest of the sweep queues up behind
    // the check and the read, so with four books it cannot be finished when the check runs.
    QFuture<void> sweep = p->sweepLeftoversInPortions(1);
    QFuture<bool> sweepEndedFirst = p->run([sweep](LibraryPersistence&) { return sweep.isFinished(); });
    QFuture<BookStateDTO> read = p->run([id = books[3].id](LibraryPersistence& lp) { return lp.readBook(id); });
    hold.release();
    sweep.waitForFinished();
    EXPECT_FALSE(sweepEndedFirst.result()) << "work queued during the sweep waits for one portion only";
    EXPECT_EQ(read.result().id, books[3].id);

    for (const QString& path : leftovers)
        EXPECT_FALSE(QFileInfo::exists(path)) << qPrintable(path);
    EXPECT_FALSE(QFileInfo::exists(trash));
    for (const QString& path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
    for (const auto& b : books)
        EXPECT_EQ(p->readBook(b.id).id, b.id);
}

// Between adds the duplicate check's snapshot is kept, not read anew: each
// step reads only the book files written since, and the kept maps and index
// are what a full read would make, so every verdict is the same.
TEST_F(PersistenceFixture, TheKeptDuplicateSnapshotFollowsEachAddEditAndRemoval)
{
    using LibraryDuplicateCheck::Verdict;
    auto p = open();
    const auto file = [&](const QString& name) {
        writeBytes(dir.filePath(name), "x");
        return QUrl::fromLocalFile(dir.filePath(name));
    };
    const QList<QUrl> oneTwo {file(QStringLiteral("one.mp3")), file(QStringLiteral("two.mp3"))};
    const QList<QUrl> three {file(QStringLiteral("three.mp3")), file(QStringLiteral("four.mp3"))};
    const QList<QUrl> fiveSix {file(QStringLiteral("five.mp3")), file(QStringLiteral("six.mp3"))};
    const QUrl seven = file(QStringLiteral("seven.mp3"));
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // A file last written a while ago (each at its own time), as between two adds.
    int age = 0;
    // Sets the modification time about an hour back and one second later with each call, so that a
    // file written again is told from its former state by its time. UTIME_OMIT leaves the access
    // time as it is.
    const auto aged = [&](const QUuid& book) {
        const timespec times[2] {{0, UTIME_OMIT}, {std::time(nullptr) - 3600 + ++age, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(p->vault(book).fileURL()).constData(), times, 0), 0);
    };
    LibrarySourceAccess::KeptDuplicateSnapshot kept;
    struct Step {
        const char* name;
        std::function<void()> change;
        // How many book files current() should have to open at this step; the others are taken
        // from what it kept.
        int filesRead;
        QList<std::pair<QList<QUrl>, Verdict>> verdicts;
    };
    // The steps build on one another and share the library and the kept snapshot, so their order
    // matters. For example, once seven.mp3 has joined the first book, one and two are merely
    // contained in it, and all three together are the exact match. The last two steps leave out
    // aged(): a file this new could change again without its time changing, so it has to be read
    // each time.
    const std::vector<Step> steps {
        {"the first add reads its book", [&] { p->writeSourceBookmarks(a, oneTwo); aged(a); }, 1,
         {{oneTwo, Verdict::exact(a)}, {three, Verdict::none()}}},
        {"a second add is seen beside the first", [&] { p->writeSourceBookmarks(b, three); aged(b); }, 1,
         {{oneTwo, Verdict::exact(a)}, {three, Verdict::exact(b)}}},
        {"nothing written, nothing read", [] {}, 0, {{oneTwo, Verdict::exact(a)}, {three, Verdict::exact(b)}}},
        {"a file added to a book", [&] { p->addSourceBookmarks(a, {seven}); aged(a); }, 1,
         {{oneTwo, Verdict::contained(a)}, {oneTwo + QList<QUrl> {seven}, Verdict::exact(a)}}},
        {"a book's files replaced", [&] { p->writeSourceBookmarks(a, fiveSix); aged(a); }, 1,
         {{oneTwo, Verdict::none()}, {fiveSix, Verdict::exact(a)}, {three, Verdict::exact(b)}}},
        {"a book removed", [&] { p->deleteBook(b); }, 0, {{three, Verdict::none()}, {fiveSix, Verdict::exact(a)}}},
        {"a file written just now is read again until it is a second old",
         [&] { p->writeSourceBookmarks(b, three); }, 1, {{three, Verdict::exact(b)}}},
        {"...and again", [] {}, 1, {{three, Verdict::exact(b)}}},
    };
    // Keeps what was handed out after the first step, when only the first book existed. The later
    // steps must not reach into it.
    std::optional<LibraryDuplicateCheck::Snapshot> first;
    for (const Step& step : steps) {
        step.change();
        const LibraryDuplicateCheck::Snapshot snapshot = kept.current(*p);
        if (!first)
            first = snapshot;
        EXPECT_EQ(kept.filesReadLastTime(), step.filesRead) << step.name;
        // A full read of the library serves as the reference: the kept maps and the index must
        // equal it after each step, not only lead to the same verdicts.
        const auto full = LibrarySourceAccess::duplicateCheckSnapshot(*p);
        EXPECT_EQ(snapshot.identitiesByBook, full.identitiesByBook) << step.name;
        EXPECT_EQ(snapshot.fileNamesByBook, full.fileNamesByBook) << step.name;
        ASSERT_TRUE(snapshot.index) << step.name;
        EXPECT_EQ(*snapshot.index, LibraryDuplicateCheck::Index::of(full.identitiesByBook, full.fileNamesByBook))
            << step.name;
        for (const auto& [planned, verdict] : step.verdicts)
            EXPECT_EQ(LibraryDuplicateCheck::classify(planned, snapshot), verdict) << step.name;
    }
    EXPECT_EQ(LibraryDuplicateCheck::classify(oneTwo, *first), Verdict::exact(a)) << "a snapshot handed out stays";
    EXPECT_EQ(LibraryDuplicateCheck::classify(three, *first), Verdict::none()) << "a snapshot handed out stays";

    // Another library folder starts anew.
    QTemporaryDir other;
    LibraryPersistence elsewhere(other.filePath(QStringLiteral("Library")), true);
    // The kept data belongs to the first library. If it were carried over, its books would be
    // reported as duplicates in a library that has none.
    EXPECT_EQ(kept.current(elsewhere).identitiesByBook.size(), 0);
}
