// A build's own output is tagged where it stands: no copy of the book is made
// and none is put back, and the cover fallback still ends in the book.

#include "BookChecks.h"
#include "MetadataWritingFixture.h"
#include "TestMedia.h"

#include "export/tags/MP4MetadataItemBuilder.h"
#include "mp4/Mp4MovieFile.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QFileInfo>

#include <functional>

#include <sys/stat.h>

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class FreshBuildInPlaceTest : public MetadataWritingFixture {};

// The tools' road, which every file that is not a fresh build takes.
TEST_F(FreshBuildInPlaceTest, TagsCoverAndChaptersGoIntoTheBuildsOwnFile)
{
    struct Case {
        const char* name;
        bool coverToolFails;
        bool sameFile;           // the book was never replaced by another file
        const char* logged;
    };
    const QList<Case> cases{
        {"tools succeed", false, true, "Combined: written in place"},
        // The ffmpeg fallback writes a new file: that one is put back.
        {"cover tool fails", true, false, "Combined: copied back in"},
    };
    const QList<double> seconds{1.0, 1.0, 1.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.coverToolFails)
            scriptTool(QStringLiteral("mp4art"), QStringLiteral("echo 'art refused' >&2; exit 1"));
        const QString book = makeBook(QStringLiteral("%1.m4b").arg(QString::fromUtf8(c.name)), seconds);
        const ino_t before = inodeOf(book);
        BookMetadata metadata = sampleBook();
        metadata.coverImageData = TestMedia::makeJpeg(160, 120);
        DefaultMetadataWritingService service;
        service.setFreshBuildsInPlace(true);
        service.setOneEditForFreshBuilds(false);
        ExportDiagnosticLogger::shared().startSilentSession();
        service.writeMetadataAndChapters(MP4MetadataItemBuilder::makeItems(metadata, ExportSettings{}),
                                         sampleChapters(seconds, -1), book, true, nullptr);
        const QString log = ExportDiagnosticLogger::shared().joinedLines();
        ExportDiagnosticLogger::shared().endSession();

        EXPECT_FALSE(log.contains(QStringLiteral("Copied M4B to temp")));
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << log.toStdString();
        EXPECT_EQ(inodeOf(book) == before, c.sameFile);
        const BookChecks::Book built = BookChecks::read(book);
        EXPECT_TRUE(built.layoutProblems.isEmpty()) << built.layoutProblems.join("; ").toStdString();
        EXPECT_EQ(built.texts.value(QStringLiteral("\u00A9nam")), metadata.title);
        EXPECT_EQ(built.coverCount, 1);
        EXPECT_EQ(built.quickTime.size(), seconds.size());
        EXPECT_EQ(built.chpl.size(), seconds.size());
        EXPECT_EQ(BookChecks::decodeErrors(book), QString());
        // No working folder, link or chapter file is left in the temporary folder.
        EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty());
    }
}

// The same service without the setting keeps its working copy for fresh
// exports too (the in-place update and every other caller rely on it).
TEST_F(FreshBuildInPlaceTest, OffByDefault)
{
    const QString book = makeBook(QStringLiteral("Book.m4b"), {1.0, 1.0});
    DefaultMetadataWritingService service;
    ExportDiagnosticLogger::shared().startSilentSession();
    service.writeMetadataAndChapters(MP4MetadataItemBuilder::makeItems(sampleBook(), ExportSettings{}),
                                     sampleChapters({1.0, 1.0}, -1), book, true, nullptr);
    const QString log = ExportDiagnosticLogger::shared().joinedLines();
    ExportDiagnosticLogger::shared().endSession();
    EXPECT_TRUE(log.contains(QStringLiteral("Copied M4B to temp")));
    EXPECT_TRUE(log.contains(QStringLiteral("Combined: copied back in")));
}

namespace {

// The moov as bytes, with every chunk offset table emptied: two writers that
// place the same new media at different offsets must still agree on the rest.
// The moov without its chunk offsets, and without the free room beside its
// item list (sized by the last write of the tags: the tools write them in
// several steps).
QByteArray moovWithoutChunkOffsets(const QString& path)
{
    Mp4Box moov = Mp4MovieFile::open(path).moov();
    std::function<void(Mp4Box&)> blank = [&](Mp4Box& box) {
        if (box.type == "stco" || box.type == "co64")
            box.payload.clear();
        for (Mp4Box& child : box.children)
            blank(child);
    };
    blank(moov);
    if (Mp4Box* meta = moov.path({"udta", "meta"}))
        meta->removeChildren("free");
    return moov.serialize();
}

} // namespace

// A fresh build gets its tags, cover, chapter lists, chapter pictures,
// language and own atoms in one edit, with no tool started, and its moov is
// the one the tools would have written, byte for byte but for where the
// chapter texts and pictures lie.
TEST_F(FreshBuildInPlaceTest, OneEditWritesWhatTheToolsWouldWithoutStartingThem)
{
    const QList<double> seconds{1.0, 1.0, 1.0};
    BookMetadata metadata = sampleBook();
    metadata.coverImageData = TestMedia::makeJpeg(160, 120);
    metadata.language = QStringLiteral("German");
    const QList<MetadataItem> items = MP4MetadataItemBuilder::makeItems(metadata, ExportSettings{});
    const QList<ChapterInfo> chapters = sampleChapters(seconds, 1);

    const QString byTools = makeBook(QStringLiteral("tools.m4b"), seconds);
    {
        DefaultMetadataWritingService service;
        service.setFreshBuildsInPlace(true);
        service.setOneEditForFreshBuilds(false);
        service.writeMetadataAndChapters(items, chapters, byTools, true, nullptr);
    }

    for (const char* tool : {"mp4tags", "mp4art", "mp4chaps"})
        scriptTool(QString::fromLatin1(tool), QStringLiteral("echo 'no tool may run' >&2; exit 1"));
    const QString inOneEdit = makeBook(QStringLiteral("one-edit.m4b"), seconds);
    const ino_t before = inodeOf(inOneEdit);
    DefaultMetadataWritingService service;
    service.setFreshBuildsInPlace(true);
    ExportDiagnosticLogger::shared().startSilentSession();
    service.writeMetadataAndChapters(items, chapters, inOneEdit, true, nullptr);
    const QString log = ExportDiagnosticLogger::shared().joinedLines();
    ExportDiagnosticLogger::shared().endSession();

    EXPECT_TRUE(log.contains(QStringLiteral("Combined: written in place in one edit"))) << log.toStdString();
    EXPECT_EQ(inodeOf(inOneEdit), before);
    EXPECT_EQ(moovWithoutChunkOffsets(inOneEdit), moovWithoutChunkOffsets(byTools));

    const BookChecks::Book built = BookChecks::read(inOneEdit);
    EXPECT_TRUE(built.layoutProblems.isEmpty()) << built.layoutProblems.join("; ").toStdString();
    EXPECT_EQ(built.texts.value(QStringLiteral("\u00A9nam")), metadata.title);
    EXPECT_EQ(built.coverCount, 1);
    EXPECT_EQ(built.quickTime.size(), seconds.size());
    EXPECT_EQ(built.chpl.size(), seconds.size());
    EXPECT_EQ(built.imageTracks, 1);
    EXPECT_EQ(built.audioLanguage, QByteArray("deu"));
    const BookChecks::Book tooled = BookChecks::read(byTools);
    ASSERT_EQ(built.quickTime.size(), tooled.quickTime.size());
    for (qsizetype i = 0; i < built.quickTime.size(); ++i) {
        EXPECT_EQ(built.quickTime[i].title, tooled.quickTime[i].title);
        EXPECT_EQ(built.quickTime[i].start, tooled.quickTime[i].start);
    }
    EXPECT_EQ(BookChecks::decodeErrors(inOneEdit), QString());
    EXPECT_TRUE(BookChecks::entries(temp.path()).isEmpty());
}

// A build the one edit cannot take (its audio is not MPEG-4 audio) is left
// to the tools as it was, and still gets everything.
TEST_F(FreshBuildInPlaceTest, OneEditLeavesOtherAudioToTheTools)
{
    const QString book = work.filePath(QStringLiteral("lossless.m4b"));
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=44100", "-c:a",
                                      "alac", "-f", "ipod", book}));
    const QList<double> seconds{1.0, 2.0};
    DefaultMetadataWritingService service;
    service.setFreshBuildsInPlace(true);
    ExportDiagnosticLogger::shared().startSilentSession();
    service.writeMetadataAndChapters(MP4MetadataItemBuilder::makeItems(sampleBook(), ExportSettings{}),
                                     sampleChapters(seconds, -1), book, true, nullptr);
    const QString log = ExportDiagnosticLogger::shared().joinedLines();
    ExportDiagnosticLogger::shared().endSession();

    EXPECT_TRUE(log.contains(QStringLiteral("one-edit write declined (the audio's sample description is not MPEG-4 "
                                            "audio)")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("mp4tags OK")));
    const BookChecks::Book built = BookChecks::read(book);
    EXPECT_TRUE(built.layoutProblems.isEmpty()) << built.layoutProblems.join("; ").toStdString();
    EXPECT_EQ(built.texts.value(QStringLiteral("\u00A9nam")), sampleBook().title);
    EXPECT_EQ(built.chpl.size(), seconds.size());
    EXPECT_EQ(built.quickTime.size(), seconds.size());
}
