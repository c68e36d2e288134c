/*
 * Drives the metadata editor's view model without a window and checks what reaches the draft, the
 * save service, the chapter store and the undo histories. Values enter through setters, cover
 * intake, paste or a fetched lookup result, and the tests then read the draft and the warnings to
 * see what was kept, cleaned or refused. Two histories are in play: the fixture's own records
 * chapter commands, while a QUndoStack made by the test stands for the window's and gets one step
 * for a fetch. Undoing that step has to take the fetch's chapter commands back from the first
 * history, so the fetch tests watch both.
 */
#include "EditorTestSupport.h"

#include "book/ChapterListCommands.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QUrl>

#include <gtest/gtest.h>

using namespace EditorTest;

namespace {

QStringList chapterTitles(const BookmarksStore& store)
{
    return titles(store.bookmarks());
}

// Author and year are fixed, so two snapshots from here differ only in the title and cover passed
// in. A test can therefore rebuild the expected snapshot by title alone and compare it whole.
// Leaving out the cover means no cover at all, which is not the same as a cover of zero bytes.
MetadataDraftSnapshot snapshotOf(const QString& title, std::optional<QByteArray> cover = std::nullopt)
{
    MetadataDraftSnapshot s;
    s.title = title;
    s.author = QStringLiteral("Old Author");
    s.year = QStringLiteral("1990");
    s.coverData = std::move(cover);
    return s;
}

} // namespace

// A new session has no restore waiting; one appears only after a fetch step is undone, as the
// fetch tests below show.
TEST(EditorViewModel, StartsFromAnEmptySession)
{
    Editor e;
    EXPECT_EQ(e.vm->draft().title, QString());
    EXPECT_TRUE(sameDraft(e.vm->draft(), BookMetadata {}));
    EXPECT_FALSE(e.vm->coverImageData());
    EXPECT_EQ(e.vm->selectedTab(), 0);
    EXPECT_FALSE(e.vm->pendingRestore());
    EXPECT_TRUE(e.vm->sanitizationWarnings().isEmpty());
}

// The year is picked out of the surrounding text: "Published 1999-05" gives 1999, and "12345"
// gives its first four digits, 1234. Four digits are not enough by themselves, since "0999" and
// "3000" are both refused.
TEST(EditorViewModel, YearSetterKeepsFourDigitYearsOnly)
{
    const struct {
        const char* input;
        std::optional<QString> stored;
    } cases[] = {
        {"Published 1999-05", QStringLiteral("1999")},
        {"0999", std::nullopt},
        {"12345", QStringLiteral("1234")},
        {"2023a", QStringLiteral("2023")},
        {"", std::nullopt},
        {"1998", QStringLiteral("1998")},
        {"3000", std::nullopt},
    };
    // One editor serves the whole table, so the order of the rows matters. "0999" comes right
    // after 1999 was stored, which proves that refused input clears the old year instead of
    // leaving it in place.
    Editor e;
    for (const auto& c : cases) {
        e.vm->setYear(QString::fromUtf8(c.input));
        EXPECT_EQ(e.vm->draft().year, c.stored) << c.input;
        EXPECT_TRUE(e.mirrored()) << c.input;
    }
}

// Only a whole number without a minus sign is stored: "+7" gives 7, while "2.5" is refused, not
// rounded. Long input is cut to eight digits, so "123456789" becomes 12345678. As the editor is
// shared between rows, "-2" after 7 and the empty text after 12345678 also show that refusal
// clears the earlier index.
TEST(EditorViewModel, SeriesIndexSetterStoresWholeNumbers)
{
    const struct {
        const char* input;
        std::optional<std::int64_t> stored;
    } cases[] = {
        {"3", 3},
        {"+7", 7},
        {"-2", std::nullopt},
        {"2.5", std::nullopt},
        {"abc", std::nullopt},
        {"123456789", 12345678},
        {"", std::nullopt},
    };
    Editor e;
    for (const auto& c : cases) {
        e.vm->setSeriesIndex(QString::fromUtf8(c.input));
        EXPECT_EQ(e.vm->draft().seriesIndex, c.stored) << c.input;
        EXPECT_TRUE(e.mirrored()) << c.input;
    }
}

TEST(EditorViewModel, SortSettersClearOnNothingAndCleanTheRest)
{
    Editor e;
    // Four kinds of nothing: no value, a null string, spaces, and spaces around a tab. All must
    // end as an absent sort field, not as an empty text.
    const std::optional<QString> blanks[] = {std::nullopt, QString(), QStringLiteral("   "), QStringLiteral(" \t ")};
    for (const auto& blank : blanks) {
        // Both fields are filled again in each round; otherwise the blanks after the first would
        // have nothing to clear and would pass without proving anything.
        e.vm->setSortTitle(QStringLiteral("Hobbit"));
        e.vm->setSortAuthor(QStringLiteral("Talbridge, M."));
        ASSERT_EQ(e.vm->draft().sortTitle, QStringLiteral("Hobbit"));
        e.vm->setSortTitle(blank);
        e.vm->setSortAuthor(blank);
        EXPECT_FALSE(e.vm->draft().sortTitle) << blank.value_or("<none>").toStdString();
        EXPECT_FALSE(e.vm->draft().sortAuthor);
        EXPECT_TRUE(e.mirrored());
    }
    // The untrimmed text is cleaned (the cleaner trims it).
    e.vm->setSortTitle(QStringLiteral("  Keep  "));
    EXPECT_EQ(e.vm->draft().sortTitle, QStringLiteral("Keep"));
}

TEST(EditorViewModel, PlainSettersMakeEmptyValuesAbsent)
{
    Editor e;
    // U+200B is a zero-width space. It is removed from the middle of the name as well as the outer
    // spaces being trimmed, and a text made only of such characters counts as empty, so the
    // narrator set here is cleared by the next call.
    e.vm->setNarrator(QStringLiteral("  Oswin\u200B Pell "));
    EXPECT_EQ(e.vm->draft().narrator, QStringLiteral("Oswin Pell"));
    e.vm->setNarrator(QStringLiteral(" \u200B "));
    EXPECT_FALSE(e.vm->draft().narrator);
    e.vm->setGenre(QStringLiteral("Fantasy"));
    e.vm->setLanguage(QStringLiteral("de"));
    e.vm->setSeriesName(QStringLiteral("Deep Keep"));
    EXPECT_EQ(e.vm->draft().genre, QStringLiteral("Fantasy"));
    EXPECT_EQ(e.vm->draft().language, QStringLiteral("de"));
    EXPECT_EQ(e.vm->draft().seriesName, QStringLiteral("Deep Keep"));
    e.vm->updateDraft([](BookMetadata& d) { d.comment = QString(); });
    EXPECT_EQ(e.vm->draft().comment, QString());
    EXPECT_TRUE(e.mirrored());
}

TEST(EditorViewModel, SaveHandsTheServiceACleanedCopy)
{
    Editor e;
    // These raw values go in through updateDraft, not the setters, so that save has something left
    // to clean.
    e.vm->updateDraft([](BookMetadata& d) {
        d.title = QStringLiteral("  Bones ");
        d.author.reset();
        d.narrator = QStringLiteral("\u200B");
        d.comment = QStringLiteral("line one\nline two");
        d.publisher = QStringLiteral("  kept as is ");
    });
    e.vm->setYear(QStringLiteral("1998"));
    const QByteArray cover = png(4, 4, Qt::red);
    e.vm->setCoverImage(cover);
    // A copy, not a reference: it is compared with the draft after saving, to catch a save that
    // writes its cleaned values back.
    const BookMetadata before = e.vm->draft();
    e.vm->save();
    ASSERT_EQ(e.service->calls, 1);
    EXPECT_EQ(e.service->last.title, QStringLiteral("Bones"));
    // An absent author arrives present and empty; a narrator that cleans to "" arrives absent.
    ASSERT_TRUE(e.service->last.author);
    EXPECT_EQ(*e.service->last.author, QString());
    EXPECT_FALSE(e.service->last.narrator);
    EXPECT_EQ(e.service->last.comment, QStringLiteral("line one\nline two"));
    // Cleaning on save does not cover every field: the title loses its outer spaces, the publisher
    // keeps them.
    EXPECT_EQ(e.service->last.publisher, QStringLiteral("  kept as is "));
    EXPECT_EQ(e.service->last.year, QStringLiteral("1998"));
    // The cover travels beside the metadata. It is compared with the bytes the view model holds,
    // not with those passed in, because intake may rewrite a picture.
    EXPECT_EQ(e.service->lastCover, e.vm->coverImageData());
    // Saving leaves the draft as it was.
    EXPECT_TRUE(sameDraft(e.vm->draft(), before));
}

TEST(EditorCoverIntake, AcceptsImagesAndRefusesTheRest)
{
    Editor e;
    // A 1 × 1 PNG is taken.
    e.vm->setCoverImage(png(1, 1, Qt::blue), QUrl::fromLocalFile("/covers/a.png"));
    ASSERT_TRUE(e.vm->coverImageData());
    EXPECT_EQ(e.vm->draft().coverSourceURL, QUrl::fromLocalFile("/covers/a.png"));
    EXPECT_TRUE(e.mirrored());
    // Taken from the view model after intake, so the refusals below can be checked byte for byte
    // against what was really stored.
    const QByteArray accepted = *e.vm->coverImageData();
    const qsizetype warningsBefore = e.vm->sanitizationWarnings().size();

    // Text bytes are refused with one warning; the cover stays.
    e.vm->setCoverImage(QByteArray("this is not a picture"), QUrl::fromLocalFile("/covers/x.png"));
    EXPECT_EQ(e.vm->coverImageData(), accepted);
    ASSERT_EQ(e.vm->sanitizationWarnings().size(), warningsBefore + 1);
    EXPECT_EQ(e.vm->sanitizationWarnings().last(), QStringLiteral("Invalid or corrupted image data"));

    // One byte over 20 MiB is refused before decoding; exactly 20 MiB passes the size check.
    QByteArray big = png(8, 8, Qt::green);
    // Zero bytes are added after the end of the PNG to reach 20971520 + 1 bytes. The picture at
    // the front stays decodable, so the size is the only reason to refuse it.
    big.append(QByteArray(20971520 + 1 - big.size(), '\0'));
    e.vm->setCoverImage(big);
    EXPECT_EQ(e.vm->coverImageData(), accepted);
    // Both figures read 20 MB because a single byte over the limit vanishes in the rounding.
    EXPECT_EQ(e.vm->sanitizationWarnings().last(), QStringLiteral("Image too large (20 MB). Maximum allowed: 20 MB"));
    // Dropping one byte leaves exactly 20971520, which shows that the limit itself is still
    // allowed.
    big.chop(1);
    e.vm->setCoverImage(big);
    EXPECT_NE(e.vm->coverImageData(), accepted);

    // Removing keeps the source address.
    e.vm->removeCoverImage();
    EXPECT_FALSE(e.vm->coverImageData());
    EXPECT_FALSE(e.vm->draft().coverImageData);
    EXPECT_TRUE(e.mirrored());
}

TEST(EditorCoverIntake, TurnsAJpegWithOrientationSixUpright)
{
    // A 40 × 20 picture stored with Exif orientation 6 (turn 90° clockwise to show).
    QImage wide(40, 20, QImage::Format_RGB32);
    wide.fill(Qt::white);
    QByteArray jpeg = encode(wide, "JPEG", 90);
    // An APP1 Exif block right after SOI: one IFD entry, Orientation = 6.
    const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0x00, 0x00, 'M',  'M',
                                  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0x00, 0x03,
                                  0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Offset 2 is just past the two-byte SOI marker that opens a JPEG.
    jpeg.insert(2, reinterpret_cast<const char*>(exif), sizeof exif);
    Editor e;
    e.vm->setCoverImage(jpeg);
    ASSERT_TRUE(e.vm->coverImageData());
    const QImage stored = QImage::fromData(*e.vm->coverImageData());
    // A quarter turn swaps the sides, so 40 × 20 must come out as 20 × 40 in the stored pixels.
    EXPECT_EQ(stored.size(), QSize(20, 40));
    // The metadata was written out, so the warning names the strip.
    ASSERT_FALSE(e.vm->sanitizationWarnings().isEmpty());
    EXPECT_TRUE(
        e.vm->sanitizationWarnings().last().startsWith(QStringLiteral("Cover image was modified for compatibility")));
}

TEST(EditorCoverIntake, PasteTakesFilesThenDataThenImages)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath("cover.png");
    const QString text = dir.filePath("x.png");
    {
        // The inner scope closes both files, which flushes their contents to disk before the view
        // model reads them.
        QFile f(picture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png(3, 3, Qt::red));
        QFile t(text);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("plain text, not a picture");
    }
    Editor e;
    // A file and PNG data: the file wins, with its address.
    QMimeData both;
    both.setUrls({QUrl::fromLocalFile(picture)});
    // Every source in this test has its own picture size (3, 5, 6 or 7 pixels square), so the size
    // of the stored cover tells which source was taken.
    both.setData("image/png", png(5, 5, Qt::blue));
    EXPECT_TRUE(BookMetadataEditorViewModel::canPasteCoverImage(&both));
    EXPECT_TRUE(e.vm->pasteCoverImage(&both));
    EXPECT_EQ(QImage::fromData(*e.vm->coverImageData()).size(), QSize(3, 3));
    EXPECT_EQ(e.vm->draft().coverSourceURL, QUrl::fromLocalFile(picture));

    // A text file named like an image: offered, but skipped in favour of the data, which clears the address.
    QMimeData textFile;
    textFile.setUrls({QUrl::fromLocalFile(text)});
    EXPECT_TRUE(BookMetadataEditorViewModel::canPasteCoverImage(&textFile));
    // A yes from canPasteCoverImage is only an offer. The paste itself can still fail once the
    // contents are read, so callers need its return value.
    EXPECT_FALSE(e.vm->pasteCoverImage(&textFile));
    textFile.setData("image/png", png(6, 6, Qt::green));
    EXPECT_TRUE(e.vm->pasteCoverImage(&textFile));
    EXPECT_EQ(QImage::fromData(*e.vm->coverImageData()).size(), QSize(6, 6));
    // The address left by the first paste must go, or it would name a file the new cover did not
    // come from.
    EXPECT_FALSE(e.vm->draft().coverSourceURL);

    // An image object alone.
    QMimeData object;
    QImage image(7, 7, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    object.setImageData(image);
    EXPECT_TRUE(BookMetadataEditorViewModel::canPasteCoverImage(&object));
    EXPECT_TRUE(e.vm->pasteCoverImage(&object));
    EXPECT_EQ(QImage::fromData(*e.vm->coverImageData()).size(), QSize(7, 7));

    // Text only: nothing to paste.
    QMimeData words;
    words.setText("hello");
    EXPECT_FALSE(BookMetadataEditorViewModel::canPasteCoverImage(&words));
    EXPECT_FALSE(e.vm->pasteCoverImage(&words));
}

TEST(EditorFetchedMetadata, PatchFieldsReachTheDraft)
{
    Editor e;
    // Set beforehand so that the patch's own summary, which a fetch does not apply, would be seen
    // overwriting it.
    e.vm->updateDraft([](BookMetadata& d) { d.summary = QStringLiteral("kept summary"); });
    MetadataLookupResult result;
    result.patch.title = QStringLiteral("Bones");
    result.patch.author = QStringLiteral("M.E. Talbridge");
    result.patch.narrator = QStringLiteral("  Oswin Pell ");
    // Fetched texts are cleaned as typed ones are: the year is picked out as 2001, and the
    // narrator above loses its outer spaces.
    result.patch.year = QStringLiteral("Released 2001-04-02");
    result.patch.genre = QStringLiteral("Fantasy");
    result.patch.language = QStringLiteral("en");
    result.patch.publisher = QStringLiteral("Hollow Press");
    result.patch.seriesName = QStringLiteral("Deep Keep");
    result.patch.seriesIndex = 3;
    result.patch.description = QStringLiteral("Blurb");
    result.patch.summary = QStringLiteral("not applied");
    result.patch.sortTitle = QStringLiteral("not applied");
    result.patch.coverImageData = png(2, 2, Qt::red);
    QUndoStack stack;
    // The snapshot holds the values to offer again if this step is undone; the caller supplies it.
    e.vm->applyFetchedMetadata(result, snapshotOf("Before"), &stack);
    const BookMetadata& d = e.vm->draft();
    EXPECT_EQ(d.title, QStringLiteral("Bones"));
    EXPECT_EQ(d.author, QStringLiteral("M.E. Talbridge"));
    EXPECT_EQ(d.narrator, QStringLiteral("Oswin Pell"));
    EXPECT_EQ(d.year, QStringLiteral("2001"));
    EXPECT_EQ(d.genre, QStringLiteral("Fantasy"));
    EXPECT_EQ(d.language, QStringLiteral("en"));
    EXPECT_EQ(d.publisher, QStringLiteral("Hollow Press"));
    EXPECT_EQ(d.seriesName, QStringLiteral("Deep Keep"));
    EXPECT_EQ(d.seriesIndex, 3);
    EXPECT_EQ(d.description, QStringLiteral("Blurb"));
    EXPECT_EQ(d.summary, QStringLiteral("kept summary"));
    EXPECT_FALSE(d.sortTitle);
    EXPECT_TRUE(e.vm->coverImageData());
    EXPECT_FALSE(d.coverSourceURL);
    EXPECT_TRUE(e.mirrored());
    // However many fields a fetch fills, the window's history gets a single step.
    EXPECT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.undoText(), QStringLiteral("Fetch Metadata"));
}

TEST(EditorFetchedMetadata, NamesRenameOnlyWhenTheCountsMatch)
{
    Editor e;
    QUndoStack stack;
    MetadataLookupResult five;
    // Five names for the fixture's four chapters: none is applied, not even to the first four, and
    // no chapter command is recorded.
    five.chapterNames = QList<QString> {"a", "b", "c", "d", "e"};
    e.vm->applyFetchedMetadata(five, snapshotOf("x"), &stack);
    EXPECT_EQ(chapterTitles(*e.store), (QStringList {"One", "Two", "Three", "Four"}));
    EXPECT_EQ(e.undo->undoCount(), 0);

    MetadataLookupResult four;
    four.chapterNames = QList<QString> {"I", "II", "III", "IV"};
    e.vm->applyFetchedMetadata(four, snapshotOf("x"), &stack);
    EXPECT_EQ(chapterTitles(*e.store), (QStringList {"I", "II", "III", "IV"}));
    // All four renames form one command.
    EXPECT_EQ(e.undo->undoCount(), 1);
}

TEST(EditorFetchedMetadata, TimesRunBeforeTheNamesAreCounted)
{
    Editor e;
    QUndoStack stack;
    // Two chapter times over the 100 s book, then two names for the two chapters they make.
    MetadataLookupResult result;
    // Times are in milliseconds, so the two chapters meet at 50 s and end with the book at 100 s.
    result.chapterTimestamps = QList<LookupChapterTime> {{QUuid::createUuid(), "Part A", 0, 50000},
                                                         {QUuid::createUuid(), "Part B", 50000, 100000}};
    // Two names fit only the two new chapters. Counted against the four old ones they would be
    // dropped, and the titles would stay "Part A" and "Part B".
    result.chapterNames = QList<QString> {"First", "Second"};
    e.vm->applyFetchedMetadata(result, snapshotOf("x"), &stack);
    EXPECT_EQ(chapterTitles(*e.store), (QStringList {"First", "Second"}));
    // One command for the times and one for the names, in that order, so the first on the stack is
    // the one that set the times.
    EXPECT_EQ(e.undo->undoCount(), 2);
    EXPECT_TRUE(e.undo->undoStack().first()->actionName().contains(QStringLiteral("Audible")));

    // Undoing the step takes both commands back and asks for the restore.
    stack.undo();
    EXPECT_EQ(chapterTitles(*e.store), (QStringList {"One", "Two", "Three", "Four"}));
    EXPECT_EQ(e.undo->undoCount(), 0);
    ASSERT_TRUE(e.vm->pendingRestore());
    EXPECT_EQ(e.vm->pendingRestore()->title, QStringLiteral("x"));
    // Nothing is left to redo on the window's history.
    EXPECT_FALSE(stack.canRedo());
    EXPECT_FALSE(stack.canUndo());
}

TEST(EditorFetchedMetadata, UndoLeavesALaterChapterEditAlone)
{
    Editor e;
    QUndoStack stack;
    QSignalSpy remain(e.vm.get(), &BookMetadataEditorViewModel::fetchedChapterChangesRemain);
    MetadataLookupResult four;
    four.chapterNames = QList<QString> {"I", "II", "III", "IV"};
    e.vm->applyFetchedMetadata(four, snapshotOf("Before"), &stack);
    // A chapter edit after the fetch.
    const Bookmark first = e.store->bookmarks().first();
    // Runs through the same chapter history, so this command now lies on top of the fetch's
    // rename. Undoing from the top would take back the user's edit first.
    e.undo->execute(std::make_shared<BatchRenameCommand>(
        e.store, QList<BatchRenameCommand::Rename> {{first.id, first.title, QStringLiteral("Edited later")}}));
    ASSERT_EQ(chapterTitles(*e.store), (QStringList {"Edited later", "II", "III", "IV"}));

    stack.undo();
    // The later edit stays, and so do the fetched names; the user is told.
    EXPECT_EQ(chapterTitles(*e.store), (QStringList {"Edited later", "II", "III", "IV"}));
    // The fetch's rename and the later edit are both still there to be undone one by one.
    EXPECT_EQ(e.undo->undoCount(), 2);
    EXPECT_EQ(remain.count(), 1);
    // The drafts come back all the same.
    ASSERT_TRUE(e.vm->pendingRestore());
    EXPECT_EQ(*e.vm->pendingRestore(), snapshotOf("Before"));
}

TEST(EditorFetchedMetadata, RejectedCoverAddsAWarningAndAnEmptyStep)
{
    Editor e;
    QUndoStack stack;
    // A good cover is in place first, so that the broken one has something to replace if it were
    // wrongly accepted.
    e.vm->setCoverImage(png(2, 2, Qt::red));
    const auto cover = e.vm->coverImageData();
    const qsizetype warnings = e.vm->sanitizationWarnings().size();
    const BookMetadata before = e.vm->draft();
    MetadataLookupResult result;
    result.patch.coverImageData = QByteArray("broken");
    e.vm->applyFetchedMetadata(result, snapshotOf("x"), &stack);
    EXPECT_TRUE(sameDraft(e.vm->draft(), before));
    EXPECT_EQ(e.vm->coverImageData(), cover);
    EXPECT_EQ(e.vm->sanitizationWarnings().size(), warnings + 1);
    // The step is registered although the draft did not change; undoing it must leave the chapter
    // history empty.
    EXPECT_EQ(stack.count(), 1);
    stack.undo();
    EXPECT_EQ(e.undo->undoCount(), 0);

    // Without a window history nothing is registered and the values stay.
    MetadataLookupResult title;
    title.patch.title = QStringLiteral("Stays");
    e.vm->applyFetchedMetadata(title, snapshotOf("x"), nullptr);
    EXPECT_EQ(e.vm->draft().title, QStringLiteral("Stays"));
}

TEST(EditorSnapshot, EqualityIsCanonicalForTextsAndExactForCovers)
{
    // The same word in two encodings: a single é here, and below a plain e followed by the
    // combining accent U+0301. A plain QString comparison would call them different.
    MetadataDraftSnapshot a = snapshotOf(QStringLiteral("Caf\u00e9"), QByteArray("1"));
    MetadataDraftSnapshot b = snapshotOf(QStringLiteral("Cafe\u0301"), QByteArray("1"));
    EXPECT_EQ(a, b);
    b.coverData = QByteArray("2");
    EXPECT_FALSE(a == b);
    // An absent cover must also differ from a present one.
    b.coverData.reset();
    EXPECT_FALSE(a == b);
}
