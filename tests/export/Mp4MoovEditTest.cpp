#include "Mp4TestSupport.h"
#include "export/tags/ChapterArtworkTrackWriter.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/MP4LanguageAtomWriter.h"
#include "mp4/MP4MoovReader.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"

#include <QFile>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

// The language, custom item and chapter-picture writers all edit the moov as
// one box tree: edits made one after the other meet in one file, and media
// behind a moov that grows moves with it.

namespace moov_edit {

using namespace Mp4Test;

namespace {

const QByteArray media(48, 'm');

// What else a book's moov may hold: the movie's next track ID as written,
// and a text chapter track (ID 2) that the audio track lists in tref/chap.
struct BookShape {
    quint32 nextTrackId = 2;
    bool textChapters = false;
};

// ftyp, then a moov (one audio track whose one sample is the media, an item
// list) and an mdat, moov first or last.
QByteArray makeBook(bool moovFirst, bool wideMoov = false, BookShape shape = {})
{
    const QByteArray ftyp = box("ftyp", QByteArray("M4A ") + u32(0) + "M4A " + "isom");
    auto moovWith = [&](quint32 mediaOffset) {
        QByteArray mvhd(100, '\0');
        mvhd.replace(12, 4, u32(1000));  // timescale
        mvhd.replace(16, 4, u32(2000));  // duration
        mvhd.replace(96, 4, u32(shape.nextTrackId)); // next track ID
        QByteArray tkhd(80, '\0');
        tkhd.replace(12, 4, u32(1));
        const QByteArray mdhd = fullBox("mdhd", QByteArray(16, '\0') + u16(0x55C4) + u16(0));
        QByteArray textTrak;
        QByteArray tref;
        if (shape.textChapters) {
            QByteArray textTkhd(80, '\0');
            textTkhd.replace(12, 4, u32(2));
            textTrak = box("trak", {box("tkhd", textTkhd),
                                    box("mdia", {mdhd, fullBox("hdlr", u32(0) + "text" + QByteArray(13, '\0')),
                                                 box("minf", {box("stbl", {fullBox("stts", u32(0)),
                                                                           fullBox("stsc", u32(0)),
                                                                           fullBox("stsz", u32(0) + u32(0)),
                                                                           stco({})})})})});
            tref = box("tref", box("chap", u32(2)));
        }
        const QByteArray trak
            = box("trak", {box("tkhd", tkhd), tref,
                           box("mdia", {mdhd, fullBox("hdlr", u32(0) + "soun" + QByteArray(13, '\0')),
                                        box("minf", {box("stbl", {fullBox("stts", u32(1) + u32(1) + u32(2000)),
                                                                  fullBox("stsc", u32(1) + u32(1) + u32(1) + u32(1)),
                                                                  fullBox("stsz", u32(0) + u32(1) + u32(48)),
                                                                  stco({mediaOffset})})})})});
        const QByteArray children
            = box("mvhd", mvhd) + trak + textTrak
              + box("udta", fullBox("meta", fullBox("hdlr", u32(0) + "mdirappl" + QByteArray(9, '\0'))
                                                + box("ilst", textItem(code("©nam"), "T"))));
        return wideMoov ? wideBox("moov", children) : box("moov", children);
    };
    if (moovFirst) {
        const qint64 moovSize = moovWith(0).size();
        return ftyp + moovWith(quint32(ftyp.size() + moovSize + 8)) + box("mdat", media);
    }
    return ftyp + box("mdat", media) + moovWith(quint32(ftyp.size() + 8));
}

Mp4Box moovOf(const QString& path)
{
    const Mp4MovieFile movie = Mp4MovieFile::open(path);
    return movie.moov();
}

const Mp4Box* audioTrack(const Mp4Box& moov)
{
    for (const Mp4Box& trak : moov.children)
        if (trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "soun")
            return &trak;
    return nullptr;
}

using Mp4MoovEditTest = FileFixture;

} // namespace

// A language and then custom items, into one file of either layout: both end
// up in the item list, the audio still lies where the tables say.
TEST_F(Mp4MoovEditTest, LanguageThenCustomItemsInOneFile)
{
    for (const bool moovFirst : {false, true}) {
        const QByteArray before = makeBook(moovFirst);
        const QString path = write(before);
        MP4LanguageAtomWriter::writeLanguage(QStringLiteral("German"), QStringLiteral("deu"), path);
        DefaultMetadataWritingService::writeCustomAtoms({{QStringLiteral("\u00A9mvn"), QStringLiteral("Harbor Tales")},
                                                         {QStringLiteral("\u00A9nam"), QStringLiteral("Title")}},
                                                        path);
        const QByteArray after = readFile(path);
        EXPECT_GT(after.size(), before.size()) << moovFirst;
        EXPECT_EQ(layoutProblems(path), QStringList()) << moovFirst;
        const Mp4Box moov = moovOf(path);
        const Mp4Box* ilst = Mp4BoxTree::itemList(moov);
        ASSERT_TRUE(ilst) << moovFirst;
        QList<QByteArray> codes;
        for (const Mp4Box& item : ilst->children)
            codes << item.type;
        EXPECT_EQ(codes, (QList<QByteArray>{code("©lan"), "----", code("©mvn"), code("©nam")})) << moovFirst;
        EXPECT_EQ(Mp4ItemList::text(*ilst, code("©lan")), QStringLiteral("German"));
        EXPECT_EQ(Mp4ItemList::text(*ilst, code("©mvn")), QStringLiteral("Harbor Tales"));
        EXPECT_EQ(Mp4ItemList::text(*ilst, code("©nam")), QStringLiteral("Title"));
        EXPECT_EQ(Mp4ItemList::freeforms(*ilst).value(0).value, QByteArray("deu"));
        const QList<quint64> offsets = chunkOffsets(path);
        ASSERT_EQ(offsets.size(), 1) << moovFirst;
        EXPECT_EQ(after.mid(qint64(offsets[0]), media.size()), media) << moovFirst;
        if (!moovFirst) {
            EXPECT_EQ(after.left(before.indexOf("moov") - 4), before.left(before.indexOf("moov") - 4))
                << "bytes in front of a last moov changed";
        }
    }
}

// A moov with a 64-bit size field gets its new size in that field: the file
// stays readable after an edit that grows it.
TEST_F(Mp4MoovEditTest, GrowingAMoovWithA64BitSizeKeepsItConsistent)
{
    for (const bool moovFirst : {false, true}) {
        const QString path = write(makeBook(moovFirst, true));
        MP4LanguageAtomWriter::writeLanguage(QStringLiteral("German"), QStringLiteral("deu"), path);
        DefaultMetadataWritingService::writeCustomAtoms({{QStringLiteral("\u00A9mvn"), QStringLiteral("Harbor")}}, path);
        EXPECT_EQ(layoutProblems(path), QStringList()) << moovFirst;
        const QByteArray after = readFile(path);
        EXPECT_EQ(MP4BoxIO::readUInt32(after, after.indexOf("moov") - 4), 1u) << "the size form changed";
        const Mp4Box moov = moovOf(path);
        const Mp4Box* ilst = Mp4BoxTree::itemList(moov);
        ASSERT_TRUE(ilst) << moovFirst;
        EXPECT_EQ(Mp4ItemList::text(*ilst, code("©lan")), QStringLiteral("German")) << moovFirst;
        EXPECT_EQ(Mp4ItemList::text(*ilst, code("©mvn")), QStringLiteral("Harbor")) << moovFirst;
        const Mp4Box* table = audioTrack(moov)->path({"mdia", "minf", "stbl", "stco"});
        ASSERT_TRUE(table);
        EXPECT_EQ(after.mid(MP4BoxIO::readUInt32(table->payload, 8), media.size()), media) << moovFirst;
    }
}

// Growing a moov in front of the media moves the media: every custom-item
// growth or shrink on the whole-file path moves the chunk offsets with it.
TEST_F(Mp4MoovEditTest, GrowingOrShrinkingAMoovInFrontMovesTheChunkOffsets)
{
    const QString path = write(makeBook(true));
    for (const QString& value : {QStringLiteral("a much longer value than before"), QStringLiteral("x"), QString()}) {
        const qint64 sizeBefore = readFile(path).size();
        const quint64 offsetBefore = chunkOffsets(path).value(0);
        DefaultMetadataWritingService::writeCustomAtomsInFile({{QStringLiteral("\u00A9des"), value}}, path);
        const QByteArray after = readFile(path);
        EXPECT_EQ(chunkOffsets(path).value(0), offsetBefore + quint64(after.size() - sizeBefore)) << value.toStdString();
        EXPECT_EQ(after.mid(qint64(chunkOffsets(path).value(0)), media.size()), media) << value.toStdString();
        EXPECT_EQ(layoutProblems(path), QStringList()) << value.toStdString();
    }
}

// The picture track goes into a file of either layout through the tree: the
// audio track refers to it, its one sample is the picture, the audio stays.
TEST_F(Mp4MoovEditTest, ChapterPictureTrackInEitherLayout)
{
    const ChapterArtworkNormalizer::NormalizedImage picture{QByteArray("\xFF\xD8picture\xFF\xD9"), 4, 3};
    for (const bool moovFirst : {false, true}) {
        const QString path = write(makeBook(moovFirst));
        LogCapture log;
        ChapterArtworkTrackWriter::insertImageTrack({{0.0, picture}}, path, true);
        const QByteArray after = readFile(path);
        const Mp4Box moov = moovOf(path);
        const Mp4Box* audio = audioTrack(moov);
        ASSERT_TRUE(audio) << moovFirst;
        EXPECT_EQ(Mp4TrackSamples::chapterReferences(*audio), QList<quint32>{2}) << moovFirst;
        const Mp4Box* image = nullptr;
        for (const Mp4Box& trak : moov.children)
            if (trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "vide")
                image = &trak;
        ASSERT_TRUE(image) << moovFirst;
        EXPECT_EQ(Mp4TrackSamples::trackId(*image), 2u);
        const QList<Mp4SampleRef> samples = Mp4TrackSamples::samples(*image);
        ASSERT_EQ(samples.size(), 1) << moovFirst;
        EXPECT_EQ(after.mid(samples[0].offset, samples[0].size), picture.jpegData) << moovFirst;
        const Mp4Box* sound = audio->path({"mdia", "minf", "stbl", "stco"});
        ASSERT_TRUE(sound);
        EXPECT_EQ(after.mid(MP4BoxIO::readUInt32(sound->payload, 8), media.size()), media) << moovFirst;
        EXPECT_EQ(MP4BoxIO::readUInt32(moov.child("mvhd")->payload, 96), 3u) << "next track ID";
        EXPECT_TRUE(log.contains(moovFirst ? QStringLiteral("(faststart layout, old moov freed)")
                                           : QStringLiteral("image track written: 1 samples")));
        EXPECT_FALSE(Mp4MovieFile::open(path).sampleDataProblem().has_value()) << moovFirst;

        // The second run replaces the first track rather than adding one.
        ChapterArtworkTrackWriter::insertImageTrack({{0.0, picture}}, path, true);
        int images = 0;
        for (const Mp4Box& trak : moovOf(path).children)
            images += trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "vide";
        EXPECT_EQ(images, 1) << moovFirst;
        EXPECT_THROW(ChapterArtworkTrackWriter::insertImageTrack({{0.0, picture}}, path, false),
                     ChapterArtworkTrackWriter::WriterError);
    }
}

// A movie whose next track ID is 0 gets the highest track ID + 1 for its
// image track and keeps the 0; an audio track that lists a text chapter
// track lists both afterwards, and a second write that may not replace the
// image track is refused as one already there.
TEST_F(Mp4MoovEditTest, ThePictureTrackTakesAFreeIdAndJoinsTheTextChapterReference)
{
    const ChapterArtworkNormalizer::NormalizedImage picture{QByteArray("\xFF\xD8picture\xFF\xD9"), 4, 3};
    struct Case {
        const char* name;
        BookShape shape;
        quint32 imageId;
        QList<quint32> references;
        quint32 nextAfter;
    };
    const Case cases[] = {
        {"next track ID 0", {0, false}, 2, {2}, 0},
        {"a text chapter track", {3, true}, 3, {2, 3}, 4},
        {"both", {0, true}, 3, {2, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(makeBook(false, false, c.shape));
        ChapterArtworkTrackWriter::insertImageTrack({{0.0, picture}}, path, false);
        const Mp4Box moov = moovOf(path);
        const Mp4Box* audio = audioTrack(moov);
        ASSERT_TRUE(audio);
        EXPECT_EQ(Mp4TrackSamples::chapterReferences(*audio), c.references);
        QList<quint32> images;
        for (const Mp4Box& trak : moov.children)
            if (trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "vide")
                images << Mp4TrackSamples::trackId(trak);
        EXPECT_EQ(images, QList<quint32>{c.imageId});
        EXPECT_EQ(MP4BoxIO::readUInt32(moov.child("mvhd")->payload, 96), c.nextAfter);
        const QByteArray before = readFile(path);
        try {
            ChapterArtworkTrackWriter::insertImageTrack({{0.0, picture}}, path, false);
            ADD_FAILURE() << "a second image track was written";
        } catch (const ChapterArtworkTrackWriter::WriterError& e) {
            EXPECT_EQ(e.kind(), ChapterArtworkTrackWriter::WriterError::Kind::imageTrackAlreadyPresent);
        }
        EXPECT_EQ(readFile(path), before);
    }
}

// A write of a last moov that fails half way (here: the file may not grow)
// puts the old moov back, so the file is what it was.
TEST_F(Mp4MoovEditTest, FailedInPlaceWriteLeavesTheFileAsItWas)
{
    const QByteArray before = makeBook(false);
    const QString path = write(before);
    MP4MoovReader::MoovBuffer buffer = MP4MoovReader::read(path);
    Mp4BoxTree::editMoov(buffer.data, false, [](Mp4Box* moov) {
        Mp4BoxTree::itemList(*moov)->children.push_back(Mp4Box::leaf("free", QByteArray(4096, 'x')));
    });

    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit capped = old;
    capped.rlim_cur = rlim_t(before.size() + 100);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
    bool thrown = false;
    try {
        MP4MoovReader::writeBack(buffer, path);
    } catch (const Mp4FileError&) {
        thrown = true;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(readFile(path), before);
}

} // namespace moov_edit
