/*
 * Runs the metadata writing service and the cover and tag services on small real books, then reads
 * the files back to check tags, covers, chapters, layout and sound. Tests steer the road a write
 * takes with the fresh-build flag, the file size, setOneEditInPlace and the hooks, and confirm it
 * by the captured log or by scripts that stand in for a tool. Failure tests also compare the book
 * byte for byte with what it was. Because TMPDIR points into the fixture's folder, an empty
 * listing there shows that no work file was left behind.
 */
#include "BookChecks.h"
#include "MetadataWritingFixture.h"
#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "mp4/FastStartRelocator.h"
#include "mp4/ItemListEdit.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MovieFile.h"
#include "export/tags/MP4MetadataItemBuilder.h"
#include "export/tags/MP4ToolServices.h"
#include "import/tags/MetadataSortKeys.h"
#include "media/BinaryResolver.h"
#include "model/ExportError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace {

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray flowBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<MetadataItem> flowItems(const BookMetadata& book)
{
    return MP4MetadataItemBuilder::makeItems(book, ExportSettings{});
}

const QString kNam = QStringLiteral("\u00A9nam");

// Gives the book items of each kind ffmpeg's "ipod" muxer does not keep:
// texts it does not know, numbers and flags, a freeform item.
void addItemsFfmpegDoesNotKnow(const QString& path)
{
    Mp4MovieFile movie = Mp4MovieFile::open(path);
    // The list is a reference into the movie's box tree, so the items pushed below are part of
    // what the commit at the end is given.
    Mp4Box& ilst = Mp4BoxTree::ensureItemList(movie.moov());
    // The payload is four bytes of type, four zero bytes and then the value. For example data(1,
    // "B00KEPT") holds 00 00 00 01, 00 00 00 00 and the seven letters, 15 bytes in all.
    const auto data = [](quint32 type, const QByteArray& value) {
        QByteArray payload;
        MP4BoxIO::appendUInt32(payload, type);
        MP4BoxIO::appendUInt32(payload, 0);
        return Mp4Box::leaf("data", payload + value);
    };
    for (const QString& code : {QStringLiteral("\u00A9des"), QStringLiteral("\u00A9mvn"), QStringLiteral("\u00A9mvi"),
                               QStringLiteral("\u00A9pub"), QStringLiteral("\u00A9lan"), QStringLiteral("\u00A9nrt"),
                               QStringLiteral("\u00A9st3"), QStringLiteral("sosn"), QStringLiteral("soco"),
                               QStringLiteral("catg"), QStringLiteral("purd")})
        ilst.children.push_back(ItemListEdit::textItemBox(MP4BoxIO::atomCode(code), ("kept " + code).toUtf8()));
    ilst.children.push_back(Mp4Box::node("rtng", {data(21, QByteArray(1, '\x01'))}));
    // The length is given because the value starts with a zero byte, which would end a plain C
    // string at once. The two bytes 00 78 are the number 120.
    ilst.children.push_back(Mp4Box::node("tmpo", {data(21, QByteArray("\x00\x78", 2))}));
    // In a freeform item the mean and name boxes carry four bytes of version and flags before
    // their text, hence the zero bytes in front of both.
    ilst.children.push_back(Mp4Box::node("----", {Mp4Box::leaf("mean", QByteArray(4, '\0') + "com.apple.iTunes"),
                                                  Mp4Box::leaf("name", QByteArray(4, '\0') + "ASIN"),
                                                  data(1, "B00KEPT")}));
    movie.commit();
}

// The items of a book beside its cover, each as its code and its stored
// bytes, in the order of their codes.
QStringList itemsBesideCover(const QString& path)
{
    QStringList items;
    const Mp4MovieFile movie = Mp4MovieFile::open(path);
    // A book without an item list gives an empty list. The cover is left out because the fallbacks
    // are meant to change it. Of each item the first eight bytes, its size and type, are cut off;
    // the type is put back as readable text in front of the hex.
    if (const Mp4Box* ilst = Mp4BoxTree::itemList(movie.moov()))
        for (const Mp4Box& item : ilst->children)
            if (item.type != "covr")
                items.append(QString::fromLatin1(item.type) + QLatin1Char(' ')
                             + QString::fromLatin1(item.serialize().mid(8).toHex()));
    // Only the four-letter code is compared, so the place of an item among other codes does not
    // matter. The sort is stable, so several items of one code, such as two "----" items, keep
    // their file order and a swap between them still shows as a difference.
    std::stable_sort(items.begin(), items.end(), [](const QString& a, const QString& b) { return a.left(4) < b.left(4); });
    return items;
}

} // namespace

class MetadataWritingFlowTest : public MetadataWritingFixture {};

// Writes the same book twice as a fresh build. The second write finds a cover and a picture track
// already there and has to replace them; if it only added its own, the counts would be 2 where 1
// is expected.
TEST_F(MetadataWritingFlowTest, PassthroughCopyGetsItsCoverAndChapterPicturesReplaced)
{
    const QList<double> seconds{1.5, 1.5, 1.5};
    const QString book = makeBook(QStringLiteral("Source.m4b"), seconds);
    DefaultMetadataWritingService service;
    BookMetadata first = sampleBook();
    // The two covers differ in size, 200x200 and then 120x90, so the size read back tells which
    // write it came from.
    first.coverImageData = TestMedia::makeJpeg(200, 200);
    service.writeMetadataAndChapters(flowItems(first), sampleChapters(seconds, 0), book, true, nullptr);
    const BookChecks::Book before = BookChecks::read(book);
    ASSERT_EQ(before.coverCount, 1);
    ASSERT_EQ(before.imageTracks, 1);

    // The whole-file passthrough output is a byte copy of such a source.
    BookMetadata second = sampleBook();
    second.coverImageData = TestMedia::makeJpeg(120, 90);
    // Only the last chapter gets its blue picture here and the first a green one by hand. The
    // middle one stays without, to show that a chapter in between still gets a sample of its own.
    QList<ChapterInfo> chapters = sampleChapters(seconds, 2);
    chapters[0].artworkData = pngPicture(30, 30, Qt::green);
    service.writeMetadataAndChapters(flowItems(second), chapters, book, true, nullptr);

    const BookChecks::Book after = BookChecks::read(book);
    EXPECT_EQ(after.coverCount, 1);
    EXPECT_EQ(QImage::fromData(after.cover).size(), QSize(120, 90));
    EXPECT_EQ(after.imageTracks, 1);
    EXPECT_EQ(after.imageSamples, 3); // green, the cover for the chapter without one, blue
    EXPECT_EQ(after.quickTime.size(), 3);
    EXPECT_TRUE(after.layoutProblems.isEmpty()) << after.layoutProblems.join(QLatin1Char('\n')).toStdString();
    // An empty string means that decoding the whole book reported nothing, so the sound survived
    // two rewrites of the tags around it.
    EXPECT_EQ(BookChecks::decodeErrors(book), QString());
    EXPECT_EQ(BookChecks::chapterPictureProblems(book, work.path()), QStringList());
}

// Starts from a book that has a cover and checks that an update without one takes it away, while
// the new title and the new chapter title arrive. The assertion after the first write matters:
// without it a cover that was never written would pass as removed.
TEST_F(MetadataWritingFlowTest, InPlaceUpdateWithoutCoverRemovesTheOldOne)
{
    const QList<double> seconds{1.0, 1.0};
    const QString book = makeBook(QStringLiteral("Book.m4b"), seconds);
    DefaultMetadataWritingService service;
    service.writeMetadataAndChapters(flowItems(sampleBook()), sampleChapters(seconds, -1), book, true, nullptr);
    ASSERT_EQ(BookChecks::read(book).coverCount, 1);

    BookMetadata noCover = sampleBook();
    noCover.coverImageData.reset();
    noCover.title = QStringLiteral("Renamed");
    QList<ChapterInfo> renamed = sampleChapters(seconds, -1);
    renamed[1].title = QStringLiteral("Zwei");
    // The false marks the file as no fresh build, so this is an update of an existing book.
    service.writeMetadataAndChapters(flowItems(noCover), renamed, book, false, nullptr);
    const BookChecks::Book after = BookChecks::read(book);
    EXPECT_EQ(after.coverCount, 0);
    EXPECT_EQ(after.texts.value(kNam), QStringLiteral("Renamed"));
    ASSERT_EQ(after.chpl.size(), 2);
    EXPECT_EQ(after.chpl[1].title, QStringLiteral("Zwei"));
}

TEST_F(MetadataWritingFlowTest, CoverFallbackThroughFfmpegKeepsTagsAndTheBookBrand)
{
    const QList<double> seconds{1.0, 1.0};
    const QString book = makeBook(QStringLiteral("Book.m4b"), seconds);
    // Only --add is refused. Other calls, such as --remove, report success without touching the
    // file, so the run gets as far as adding the cover and fails just there, which is what sends
    // it to ffmpeg.
    scriptTool(QStringLiteral("mp4art"),
               QStringLiteral("if [ \"$1\" = --add ]; then echo 'cannot add art' >&2; exit 1; fi\nexit 0"));
    // The tools' road, which a book the one edit declines takes.
    DefaultMetadataWritingService service;
    service.setOneEditInPlace(false);
    Mp4Test::LogCapture log;
    service.writeMetadataAndChapters(flowItems(sampleBook()), sampleChapters(seconds), book, false, nullptr);

    // The log proves that the fallback ran; a cover in the result alone would not tell which tool
    // put it there.
    EXPECT_TRUE(log.contains(QStringLiteral("[MetadataWriting] FFmpeg cover fallback OK in ")));
    const BookChecks::Book after = BookChecks::read(book);
    // The ipod muxer writes a brand of its own, which is why makeBook patches it. After a re-mux
    // the book has to end up with "M4B " all the same.
    EXPECT_EQ(after.majorBrand, QByteArray("M4B "));
    EXPECT_EQ(after.coverCount, 1);
    EXPECT_EQ(after.texts.value(kNam), sampleBook().title);
    // The sort title is made from the series, the index in two digits and the title, so index 2
    // appears as "02" before the dash.
    EXPECT_EQ(after.texts.value(QStringLiteral("sonm")), QStringLiteral("Harbor Tales 02 \u2014 ") + sampleBook().title);
    EXPECT_EQ(after.chpl.size(), 2);
    EXPECT_EQ(after.quickTime.size(), 2);
    EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty()) << BookChecks::entries(temp.path()).join(' ').toStdString();
}

// The cover service's own fallback (the per-chapter files' cover), where
// mp4art refuses the picture: the ffmpeg re-mux puts the picture in as the
// one cover, and keeps the sound (samples copied, not encoded again), the
// title and the chapters.
TEST_F(MetadataWritingFlowTest, TheCoverServicesFfmpegFallbackEmbedsTheCoverAndKeepsTheRest)
{
    const QList<double> seconds{1.0, 1.5};
    const QString book = makeBook(QStringLiteral("Book.m4b"), seconds);
    DefaultMetadataWritingService writer;
    BookMetadata noCover = sampleBook();
    noCover.coverImageData.reset();
    // The book is first written without a cover, so the one found later can only come from the
    // cover service.
    writer.writeMetadataAndChapters(flowItems(noCover), sampleChapters(seconds, -1), book, false, nullptr);
    const BookChecks::Book before = BookChecks::read(book);
    ASSERT_EQ(before.coverCount, 0);
    // Taken before the re-mux as the measure for the sound afterwards: a cut or doubled stream
    // would miss it by far more than the 0.05 seconds allowed.
    const double durationBefore = BookChecks::probedDuration(book);

    // From here on mp4art cannot add a picture, while ffmpeg is still the real one, so the service
    // has only the re-mux left to do it with.
    scriptTool(QStringLiteral("mp4art"),
               QStringLiteral("if [ \"$1\" = --add ]; then echo 'cannot add art' >&2; exit 1; fi\nexit 0"));
    const QByteArray picture = TestMedia::makeJpeg(160, 120);
    MP4ArtService(BinaryResolver::shared()).embedCover(book, picture, nullptr);

    const BookChecks::Book after = BookChecks::read(book);
    EXPECT_EQ(after.coverCount, 1);
    EXPECT_EQ(after.cover, picture) << "the picture goes in as it was given";
    EXPECT_EQ(QImage::fromData(after.cover).size(), QSize(160, 120));
    EXPECT_EQ(BookChecks::probedAttachedPictures(book), 1);
    EXPECT_EQ(after.texts.value(kNam), noCover.title);
    EXPECT_EQ(BookChecks::probedChapters(book).size(), 2);
    EXPECT_NEAR(BookChecks::probedDuration(book), durationBefore, 0.05);
    EXPECT_EQ(BookChecks::decodeErrors(book), QString());
    EXPECT_TRUE(after.layoutProblems.isEmpty()) << after.layoutProblems.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty()) << BookChecks::entries(temp.path()).join(' ').toStdString();
}

// The ffmpeg re-mux keeps only the items it knows: both cover fallbacks
// leave a book every item it had, as the tools would have, beside the new
// cover. The writer's fallback ends as the tools' road does; the cover
// service changes no item at all.
TEST_F(MetadataWritingFlowTest, TheFfmpegCoverFallbacksKeepEveryItem)
{
    // Both books get the same first write and the same extra items. One is then retitled and
    // covered with the real tools, the other through the ffmpeg fallback, so the first serves as
    // the expected result for the second.
    const QList<double> seconds{1.0, 1.0};
    const QString tooled = makeBook(QStringLiteral("Tooled.m4b"), seconds);
    const QString remuxed = makeBook(QStringLiteral("Remuxed.m4b"), seconds);
    DefaultMetadataWritingService writer;
    writer.setOneEditInPlace(false);
    BookMetadata book = sampleBook();
    book.coverImageData.reset();
    for (const QString& path : {tooled, remuxed}) {
        writer.writeMetadataAndChapters(flowItems(book), sampleChapters(seconds, -1), path, false, nullptr);
        addItemsFfmpegDoesNotKnow(path);
    }
    BookMetadata covered = sampleBook();
    covered.title = QStringLiteral("Retitled");
    // This write has to come before mp4art is replaced below, or the model book would go through
    // the fallback too and the comparison would prove nothing.
    writer.writeMetadataAndChapters(flowItems(covered), sampleChapters(seconds, -1), tooled, false, nullptr);

    scriptTool(QStringLiteral("mp4art"),
               QStringLiteral("if [ \"$1\" = --add ]; then echo 'cannot add art' >&2; exit 1; fi\nexit 0"));
    Mp4Test::LogCapture log;
    writer.writeMetadataAndChapters(flowItems(covered), sampleChapters(seconds, -1), remuxed, false, nullptr);
    ASSERT_TRUE(log.contains(QStringLiteral("[MetadataWriting] FFmpeg cover fallback OK in ")));
    const auto expected = itemsBesideCover(tooled);
    // Guards the comparison below: if the extra items had been lost from both books, the two lists
    // would still be equal.
    ASSERT_EQ(expected.filter(QStringLiteral("rtng ")).size(), 1);
    EXPECT_EQ(itemsBesideCover(remuxed), expected);
    EXPECT_EQ(BookChecks::read(remuxed).texts.value(kNam), QStringLiteral("Retitled"));
    EXPECT_EQ(BookChecks::read(remuxed).coverCount, 1);
    EXPECT_EQ(BookChecks::read(remuxed).majorBrand, QByteArray("M4B "));

    // The cover service on a book of every item.
    const auto before = itemsBesideCover(tooled);
    // mp4art is still the refusing script here, so this call also depends on the re-mux. The book
    // already has a cover of another size, and the byte comparison below shows that the new one
    // took its place.
    const QByteArray picture = TestMedia::makeJpeg(160, 120);
    MP4ArtService(BinaryResolver::shared()).embedCover(tooled, picture, nullptr);
    EXPECT_EQ(itemsBesideCover(tooled), before);
    EXPECT_EQ(BookChecks::read(tooled).cover, picture);
    EXPECT_EQ(BookChecks::probedAttachedPictures(tooled), 1);
    EXPECT_EQ(BookChecks::decodeErrors(tooled), QString());
    EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty()) << BookChecks::entries(temp.path()).join(' ').toStdString();
}

// Breaks one step after the other and checks three things each time: the error text, a book that
// is byte for byte the old one, and an empty temporary folder.
TEST_F(MetadataWritingFlowTest, FailuresLeaveTheBookAndNoWorkFiles)
{
    const QList<double> seconds{1.0, 1.0};
    const QString book = makeBook(QStringLiteral("Book.m4b"), seconds);
    const QByteArray original = flowBytes(book);
    // The tools' road, which a book the one edit declines takes.
    DefaultMetadataWritingService service;
    service.setOneEditInPlace(false);
    // The scripts keep their notes in the work folder. In the temporary folder the file would
    // itself count as left over.
    const QString calls = work.filePath(QStringLiteral("calls.txt"));

    struct Case {
        const char* name;
        QString tool;
        QString script;
        bool noFfmpeg;
        QString expected;
    };
    // In the first case mp4art refuses and there is no ffmpeg to fall back on, so the error of
    // mp4art is the one reported. In the second, mp4tags keeps a counter: its first run reads 0,
    // stores 1 and hands over to the real tool; the second reads 1 and exits with 2. In the third,
    // mp4chaps notes its second argument and complains on stdout only, and that text must still
    // reach the error.
    const Case cases[] = {
        {"cover fallback without ffmpeg", QStringLiteral("mp4art"),
         QStringLiteral("if [ \"$1\" = --add ]; then echo 'art refused' >&2; exit 1; fi"), true,
         QStringLiteral("mp4art failed: art refused\n")},
        {"repeated mp4tags of the cover fallback fails", QStringLiteral("mp4tags"),
         QStringLiteral("n=$(cat '%1' 2>/dev/null || echo 0); echo $((n+1)) > '%1'\n"
                        "if [ $n -ge 1 ]; then echo 'second run broke' >&2; exit 2; fi\n"
                        "exec '%2' \"$@\"")
             .arg(calls, Mp4Test::toolPath(QStringLiteral("mp4tags"))),
         false, QStringLiteral("mp4tags failed: second run broke\n")},
        {"QuickTime chapters fail with output only on stdout", QStringLiteral("mp4chaps"),
         QStringLiteral("echo \"$2\" >> '%1'; echo 'no chapters today'; exit 1").arg(calls), false,
         QStringLiteral("mp4chaps failed: QuickTime: no chapters today\n")},
    };
    for (const Case& c : cases) {
        // The counter must start from nothing in each case. As the file is removed only here, the
        // notes of the last case are still there after the loop.
        QFile::remove(calls);
        scriptTool(c.tool, c.script);
        // A second mp4tags run happens only in the cover fallback, so this case also needs an
        // mp4art that refuses to add.
        if (QString(c.name).startsWith(QLatin1String("repeated")))
            scriptTool(QStringLiteral("mp4art"), QStringLiteral("if [ \"$1\" = --add ]; then exit 1; fi"));
        if (c.noFfmpeg)
            removeTool(QStringLiteral("ffmpeg"));
        try {
            service.writeMetadataAndChapters(flowItems(sampleBook()), sampleChapters(seconds), book, false, nullptr);
            // Reached only if the write did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const MetadataWritingError& e) {
            EXPECT_EQ(e.description(), c.expected) << c.name;
        }
        EXPECT_EQ(flowBytes(book), original) << c.name;
        EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty()) << c.name;
        // Restore the real tools for the next case.
        TearDown();
        // The folder is emptied and made anew because a link cannot be created over an existing
        // file; SetUp would fail on the links and scripts still in it.
        QDir(tools.path()).removeRecursively();
        QDir().mkpath(tools.path());
        // SetUp may only follow TearDown: otherwise it would save the test's own TMPDIR as the old
        // one. The last round leaves the fixture set up, which is what the framework's final
        // TearDown expects.
        SetUp();
    }
    // The QuickTime failure ran no Nero pass.
    EXPECT_EQ(flowBytes(calls), QByteArray("--chapter-qt\n"));
}

TEST_F(MetadataWritingFlowTest, EmptyInputsAndMissingTools)
{
    const QString book = makeBook(QStringLiteral("Book.m4b"), {1.0});
    const QByteArray original = flowBytes(book);
    DefaultMetadataWritingService service;
    {
        Mp4Test::LogCapture log;
        service.writeMetadataAndChapters({}, {}, book, true, nullptr);
        service.writeChapters({}, book);
        // Both calls have nothing to write, yet only one line is logged: the write without items
        // and chapters stays silent, and writeChapters says that it skips.
        EXPECT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("[MetadataWriting] skipping writeChapters: empty")));
    }
    removeTool(QStringLiteral("mp4chaps"));
    try {
        // With one chapter there is work to do, so the missing tool now matters and the error has
        // to name it.
        service.writeChapters({{QStringLiteral("One"), 0, {}}}, book);
        ADD_FAILURE() << "no error";
    } catch (const BinaryResolverError& e) {
        EXPECT_EQ(e.toolName(), QStringLiteral("mp4chaps"));
    }
    removeTool(QStringLiteral("mp4art"));
    try {
        // mp4chaps is still missing too, but with an empty chapter list it is not the one asked
        // for, so the error must name mp4art.
        service.writeMetadataAndChapters(flowItems(BookMetadata{}), {}, book, true, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const BinaryResolverError& e) {
        EXPECT_EQ(e.toolName(), QStringLiteral("mp4art"));
    }
    EXPECT_EQ(flowBytes(book), original);
    EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty());
}

// The exit code of the tag tool is no proof of a good file. The service has to notice that the
// copy can no longer be read, report that the source needs a transcode, and leave the book as it
// was.
TEST_F(MetadataWritingFlowTest, UnreadableCopyAfterTagsAsksForATranscode)
{
    const QString book = makeBook(QStringLiteral("Book.m4b"), {1.0, 1.0});
    const QByteArray original = flowBytes(book);
    // A tag tool that reports success but leaves a damaged file behind.
    scriptTool(QStringLiteral("mp4tags"), QStringLiteral("for f; do :; done; printf 'garbage' > \"$f\"; exit 0"));
    DefaultMetadataWritingService service;
    try {
        service.writeMetadataAndChapters(flowItems(sampleBook()), sampleChapters({1.0, 1.0}), book, true, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const ExportError& e) {
        EXPECT_TRUE(e.is<ExportError::CorruptedSourceRequiresTranscode>());
    }
    EXPECT_EQ(flowBytes(book), original);
    EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty());
}

// A backup made by the caller serves twice: the working copy is cloned from it, and it is handed
// on as the file to roll back to.
TEST_F(MetadataWritingFlowTest, SessionBackupIsTheCopySourceAndTheRollback)
{
    const QString book = makeBook(QStringLiteral("Book.m4b"), {1.0, 1.0});
    const QString backup = work.filePath(QStringLiteral("backup.m4b"));
    ASSERT_TRUE(QFile::copy(book, backup));
    std::optional<QString> rollback;
    DefaultMetadataWritingService::Hooks hooks;
    // Takes the place of the final swap and notes which existing file it was offered for a
    // rollback. The assertion inside returns from the lambda alone, which works because the lambda
    // returns nothing.
    hooks.replace = [&](const QString& destination, const QString& replacement, const std::optional<QString>& existing,
                        const CancellationToken*) {
        rollback = existing;
        // QFile::rename does not overwrite, so the old book has to be gone before the new one can
        // take its name.
        QFile::remove(destination);
        ASSERT_TRUE(QFile::rename(replacement, destination));
    };
    // The tools' working copy: the one edit needs none.
    DefaultMetadataWritingService service(BinaryResolver::shared(), hooks);
    service.setOneEditInPlace(false);
    Mp4Test::LogCapture log;
    service.writeMetadataAndChaptersFromBackup(flowItems(sampleBook()), sampleChapters({1.0, 1.0}), book, false,
                                               nullptr, backup);
    EXPECT_TRUE(log.contains(QStringLiteral(" (cloned from session backup, book not re-read)")));
    // The value is an optional, so this also fails if the hook was never called and it stayed
    // unset.
    EXPECT_EQ(rollback, backup);
    EXPECT_EQ(BookChecks::read(book).texts.value(kNam), sampleBook().title);
}

TEST_F(MetadataWritingFlowTest, FfmpegRouteForXheBooksRestoresWhatTheMuxerDrops)
{
    const QList<double> seconds{1.0, 1.5};
    const QString book = makeBook(QStringLiteral("Book.m4b"), seconds);
    DefaultMetadataWritingService::Hooks hooks;
    // Claims that the plain AAC test book is xHE-AAC, which sends it down the ffmpeg route without
    // a real sample of that format.
    hooks.isXHEAACFile = [](const QString&) { return true; };
    DefaultMetadataWritingService service(BinaryResolver::shared(), hooks);
    Mp4Test::LogCapture log;
    service.writeMetadataAndChapters(flowItems(sampleBook()), sampleChapters(seconds), book, false, nullptr);

    EXPECT_TRUE(log.contains(QStringLiteral("exit: in-place update completed")));
    // No logged mp4tags arguments means that the tags read below were not written by that tool.
    EXPECT_FALSE(log.contains(QStringLiteral("mp4tags args")));
    const BookChecks::Book after = BookChecks::read(book);
    EXPECT_EQ(after.majorBrand, QByteArray("M4B "));
    EXPECT_TRUE(BookChecks::moovBeforeMdat(after));
    EXPECT_EQ(after.texts.value(kNam), sampleBook().title);
    EXPECT_EQ(after.texts.value(QStringLiteral("soar")), QStringLiteral("Ashcombe, Zo\u00EB"));
    EXPECT_EQ(after.texts.value(QStringLiteral("\u00A9enc")), QStringLiteral("Tolvane tests"));
    EXPECT_TRUE(after.texts.value(QStringLiteral("\u00A9too")).contains(QString::fromLatin1(EncodingToolTag::webPage)))
        << after.texts.value(QStringLiteral("\u00A9too")).toStdString();
    EXPECT_EQ(after.texts.value(QStringLiteral("\u00A9pub")), QStringLiteral("Merrow House"));
    EXPECT_FALSE(after.texts.contains(QStringLiteral("\u00A9mvn"))); // own atoms stay off on this route
    // The book gives its language as "German"; the audio track must carry the three-letter code
    // made from it.
    EXPECT_EQ(after.audioLanguage, QByteArray("deu"));
    EXPECT_EQ(after.coverCount, 1);
    // Only the second chapter has a picture, so there must be a single picture track.
    EXPECT_EQ(after.imageTracks, 1);
    const QList<BookChecks::Chapter> chapters = BookChecks::probedChapters(book);
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[0].title, sampleChapters(seconds)[0].title);
    // The first chapter lasts 1.0 seconds, so the second starts there. An AAC frame of 1024
    // samples lasts about 0.023 seconds at 44100 Hz, so the tolerance is a little more than one
    // frame.
    EXPECT_NEAR(chapters[1].start, 1.0, 0.03);
    EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty());
}

TEST_F(MetadataWritingFlowTest, LargeBookRouteWritesOwnAtomsAndLeavesMoovAtTheEnd)
{
    const QList<double> seconds{1.0, 1.0};
    const QString book = makeBook(QStringLiteral("Book.m4b"), seconds);
    DefaultMetadataWritingService service;
    Mp4Test::LogCapture log;
    // The pass is called directly, as the two-second book is far too small to be sent here by its
    // size.
    service.runFFmpegMetadataPass(flowItems(sampleBook()), sampleChapters(seconds), book, false, true,
                                  QStringLiteral("LargeBook"), nullptr, std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("exit: moov left at end for FastStartRelocator")));
    const BookChecks::Book after = BookChecks::read(book);
    // The moov must be the last box, because on this route moving it to the front is left to a
    // later relocation.
    EXPECT_EQ(after.topLevel.last(), QByteArray("moov"));
    EXPECT_EQ(after.texts.value(QStringLiteral("\u00A9mvn")), QStringLiteral("Harbor Tales"));
    // The series index stands alone as "2" here, while the sort title below pads it to "02".
    EXPECT_EQ(after.texts.value(QStringLiteral("\u00A9mvi")), QStringLiteral("2"));
    EXPECT_EQ(after.texts.value(QStringLiteral("\u00A9lan")), QStringLiteral("German"));
    EXPECT_EQ(after.freeforms.value(QStringLiteral("LANGUAGE")), QStringLiteral("deu"));
    EXPECT_EQ(after.texts.value(QStringLiteral("sonm")), QStringLiteral("Harbor Tales 02 \u2014 ") + sampleBook().title);
}

// A freshly built file of 600 MiB (629,145,600 bytes) or more takes the one
// ffmpeg stream-copy pass; one byte less, and a file that is no fresh build,
// take the tools. The files are sparse: only their sizes count here, and the
// tools are stand-ins that fail, so only the road taken is looked at.
TEST_F(MetadataWritingFlowTest, SixHundredMebibytesIsWhereAFreshBuildTakesTheFfmpegPass)
{
    // With no working tool, each run ends soon after the choice of road, which is the only thing
    // looked at.
    scriptTool(QStringLiteral("ffmpeg"), QStringLiteral("exit 3"));
    scriptTool(QStringLiteral("mp4tags"), QStringLiteral("exit 3"));
    scriptTool(QStringLiteral("mp4chaps"), QStringLiteral("exit 3"));
    scriptTool(QStringLiteral("mp4art"), QStringLiteral("exit 3"));
    struct Case {
        const char* name;
        qint64 size;
        bool fresh;
        bool largeRoad;
    };
    const qint64 boundary = DefaultMetadataWritingService::largeBookBytes;
    // The limit is 600 * 1024 * 1024 = 629,145,600. Fixing the number here makes a change of the
    // constant show up as a failure.
    ASSERT_EQ(boundary, 629145600);
    const Case cases[] = {
        {"one byte below", boundary - 1, true, false},
        {"at the boundary", boundary, true, true},
        {"above it", boundary + 4096, true, true},
        {"at the boundary, no fresh build", boundary, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString book = temp.filePath(QStringLiteral("Sparse.m4b"));
        QFile::remove(book);
        {
            QFile file(book);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Growing the file by resize sets its length without writing that much data.
            ASSERT_TRUE(file.resize(c.size));
        }
        DefaultMetadataWritingService service;
        Mp4Test::LogCapture log;
        try {
            service.writeMetadataAndChapters(flowItems(sampleBook()), sampleChapters({1.0, 1.0}), book, c.fresh,
                                             nullptr);
        } catch (...) {
        }
        // Checked in both directions: a fresh file of 629,145,599 bytes must not log this line,
        // one of 629,145,600 must, and the same size without the fresh flag must not.
        EXPECT_EQ(log.contains(QStringLiteral("large book \u2014 routing metadata write through memory-safe FFmpeg")),
                  c.largeRoad);
        QFile::remove(book);
    }
}

TEST_F(MetadataWritingFlowTest, FfmpegPassFailureNamesTheRun)
{
    const QString book = makeBook(QStringLiteral("Book.m4b"), {1.0});
    const QByteArray original = flowBytes(book);
    scriptTool(QStringLiteral("ffmpeg"), QStringLiteral("exit 3"));
    DefaultMetadataWritingService::Hooks hooks;
    // Sends even a write of chapters alone to the ffmpeg route, so the failing script is the one
    // that gets run.
    hooks.isXHEAACFile = [](const QString&) { return true; };
    DefaultMetadataWritingService service(BinaryResolver::shared(), hooks);
    try {
        service.writeChapters({{QStringLiteral("One"), 0, {}}}, book);
        ADD_FAILURE() << "no error";
    } catch (const MetadataWritingError& e) {
        // The script prints nothing, so the message has to make do with the exit code and say that
        // no output was captured.
        EXPECT_EQ(e.description(),
                  QStringLiteral("mp4tags failed: FFmpeg USAC pass failed (exit 3): exit 3 \u2014 no output captured"));
    }
    EXPECT_EQ(flowBytes(book), original);
    EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty());
}

TEST_F(MetadataWritingFlowTest, ChapterFileOfTheWorkingCopyIsNamedAfterIt)
{
    const QString book = makeBook(QStringLiteral("My.Book.m4b"), {1.0, 1.0});
    // mp4chaps reports the chapter file it was given a copy of.
    const QString seen = work.filePath(QStringLiteral("seen.txt"));
    // The loop leaves the last argument, the book's working copy, in f. The listing of its folder
    // goes to the work folder, where it can still be read once the service has cleaned up.
    scriptTool(QStringLiteral("mp4chaps"),
               QStringLiteral("for f; do :; done; d=$(dirname \"$f\"); ls \"$d\" > '%1'; exit 0").arg(seen));
    DefaultMetadataWritingService service;
    service.writeChapters(sampleChapters({1.0, 1.0}, -1), book);
    const QByteArray listing = flowBytes(seen);
    // Only the last extension is dropped, so "My.Book.m4b" gives "My.Book.chapters.txt" and not
    // "My.chapters.txt".
    EXPECT_TRUE(listing.contains("My.Book.chapters.txt")) << listing.toStdString();
    EXPECT_TRUE(listing.contains("My.Book.m4b"));
}

TEST_F(MetadataWritingFlowTest, CoverServiceReplacesAndFallsBack)
{
    const QString file = work.filePath(QStringLiteral("01 - One.m4a"));
    ASSERT_TRUE(TestMedia::makeTone(file, 1.0));
    const MP4ArtService art(BinaryResolver::shared());
    art.embedCover(file, TestMedia::makeJpeg(50, 50), nullptr);
    // The second picture has another size than the first, so the checks below tell a replaced
    // cover from an added or an unchanged one.
    art.embedCover(file, TestMedia::makeJpeg(60, 40), nullptr);
    BookChecks::Book book = BookChecks::read(file);
    EXPECT_EQ(book.coverCount, 1);
    EXPECT_EQ(book.cover, TestMedia::makeJpeg(60, 40));

    // Now every call of mp4art fails, not only --add, and the picture still has to get in.
    scriptTool(QStringLiteral("mp4art"), QStringLiteral("exit 1"));
    art.embedCover(file, TestMedia::makeJpeg(30, 30), nullptr);
    EXPECT_EQ(BookChecks::probedAttachedPictures(file), 1);

    MP4TagsService::ExtendedMetadata tags;
    tags.sortTitle = QStringLiteral("One, The");
    tags.encodedBy = QStringLiteral("Tests");
    tags.mediaType = MP4TagsService::ExtendedMetadata::MediaType::zedudizok;
    MP4TagsService(BinaryResolver::shared()).writeExtendedMetadata(file, tags, nullptr);
    book = BookChecks::read(file);
    EXPECT_EQ(book.texts.value(QStringLiteral("sonm")), QStringLiteral("One, The"));
    // The byte array is built from a count and a fill value: one byte holding the number 2.
    EXPECT_EQ(book.raw.value(QStringLiteral("stik")), QByteArray(1, 2));
    EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty());
}

// A built book (moov behind the media data) is tagged with cheap moov writes
// only: no mp4art run when neither the book nor the file has a cover, no
// unused backup copy, language and own atoms as one new moov, never a rewrite
// of the whole file; a cover the file already carries is still removed.
TEST_F(MetadataWritingFlowTest, BuiltBookIsTaggedWithoutWholeFileRewrites)
{
    const QList<double> seconds{1.0, 1.0, 1.0};
    const QString book = makeBook(QStringLiteral("Book.m4b"), seconds);
    const QString runs = work.filePath(QStringLiteral("runs.txt"));
    // The wrapper notes its first argument and then hands over to the real tool with the same
    // arguments, so the book is tagged as usual. Both wrappers append to one file.
    scriptTool(QStringLiteral("mp4art"), QStringLiteral("echo \"mp4art $1\" >> '%1'\nexec '%2' \"$@\"")
                                             .arg(runs, Mp4Test::toolPath(QStringLiteral("mp4art"))));
    // Lists the working folder while the tags are written (the file is the last argument).
    scriptTool(QStringLiteral("mp4tags"),
               QStringLiteral("for last; do :; done\nls \"$(dirname \"$last\")\" >> '%1'\nexec '%2' \"$@\"")
                   .arg(runs, Mp4Test::toolPath(QStringLiteral("mp4tags"))));
    BookMetadata noCover = sampleBook();
    noCover.coverImageData.reset();
    DefaultMetadataWritingService service;
    {
        Mp4Test::LogCapture log;
        service.writeMetadataAndChapters(flowItems(noCover), sampleChapters(seconds, -1), book, true, nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("mp4art --remove: skipped (the file carries no cover art)")));
        EXPECT_TRUE(log.contains(QStringLiteral("Combined language+FFmpeg atoms written via fast path")));
        for (const QString& line : log.lines())
            EXPECT_FALSE(line.contains(QStringLiteral("full-file"))) << line.toStdString();
    }
    // The file name in the notes proves that the mp4tags wrapper ran. Without that check, the two
    // absences would also hold for an empty file.
    const QString seen = QString::fromUtf8(flowBytes(runs));
    EXPECT_FALSE(seen.contains(QStringLiteral("mp4art"))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("Book.m4b"))) << seen.toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("backup"))) << seen.toStdString();

    BookChecks::Book after = BookChecks::read(book);
    EXPECT_TRUE(after.layoutProblems.isEmpty()) << after.layoutProblems.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(after.texts.value(kNam), noCover.title);
    // The language is kept in three places: the full name in one text item, and the code "deu"
    // both in the freeform item and on the audio track.
    EXPECT_EQ(after.texts.value(QStringLiteral("\u00A9lan")), QStringLiteral("German"));
    EXPECT_EQ(after.freeforms.value(QStringLiteral("LANGUAGE")), QStringLiteral("deu"));
    EXPECT_EQ(after.audioLanguage, QByteArray("deu"));
    EXPECT_EQ(after.texts.value(QStringLiteral("\u00A9mvn")), QStringLiteral("Harbor Tales"));
    EXPECT_EQ(after.coverCount, 0);
    EXPECT_EQ(after.chpl.size(), 3);
    EXPECT_EQ(after.quickTime.size(), 3);
    // The build's one relocation then puts the moov in front.
    FastStartRelocator::relocate(book);
    after = BookChecks::read(book);
    EXPECT_TRUE(BookChecks::moovBeforeMdat(after));
    EXPECT_TRUE(after.layoutProblems.isEmpty()) << after.layoutProblems.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(after.quickTime.size(), 3);
    EXPECT_EQ(BookChecks::decodeErrors(book), QString());

    // A file that carries a cover (a copied source) still has it removed when the book has none.
    service.writeMetadataAndChapters(flowItems(sampleBook()), sampleChapters(seconds, -1), book, true, nullptr);
    ASSERT_EQ(BookChecks::read(book).coverCount, 1);
    // The write just before gave the book a cover and left notes of its own. They are cleared so
    // that the --remove found below belongs to the next write.
    QFile::remove(runs);
    service.writeMetadataAndChapters(flowItems(noCover), sampleChapters(seconds, -1), book, true, nullptr);
    EXPECT_TRUE(QString::fromUtf8(flowBytes(runs)).contains(QStringLiteral("mp4art --remove")));
    EXPECT_EQ(BookChecks::read(book).coverCount, 0);
    EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty()) << BookChecks::entries(temp.path()).join(' ').toStdString();
}
