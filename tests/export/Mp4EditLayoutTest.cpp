// What every edit of a built book leaves: a fast-start book stays fast start
// whatever edits come in whatever order, in a room reserved once and reused;
// a book whose moov ends it stays as tight as its moov; and a book whose
// audio an edit cannot promise to keep is refused by every edit, untouched.

#include "Mp4TestSupport.h"
#include "ReplaceTestSupport.h"
#include "TestMedia.h"

#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "media/BinaryResolver.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"
#include "platform/CancellationToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace mp4_edit_layout {

using namespace Mp4Test;

namespace {

// One edit of a book: a tool run, or Update Metadata in this process.
struct Edit {
    const char* name;
    std::function<QString(const QString& book)> run; // empty when it went through, else why not
};

class Mp4EditLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BinaryResolver::setToolsFolderOverride(QFileInfo(toolPath(QStringLiteral("mp4tags"))).absolutePath());
        cover = folders.scratch() + QStringLiteral("/cover.jpg");
        ASSERT_TRUE(writeFile(cover, TestMedia::makeJpeg(300, 300)));
    }
    void TearDown() override { BinaryResolver::setToolsFolderOverride(QString()); }

    static QString tool(const QString& name, const QStringList& args)
    {
        const RunResult r = runTool(name, args);
        return r.exitCode == 0 ? QString() : QStringLiteral("%1 exit %2: %3").arg(name).arg(r.exitCode).arg(r.err);
    }

    QList<Edit> edits() const
    {
        return {
            {"mp4tags",
             [](const QString& book) {
                 return tool("mp4tags", {"-song", "A Title of Some Length", book});
             }},
            {"mp4chaps",
             [](const QString& book) {
                 if (!writeFile(Mp4Chapters::chapterFilePath(book), "00:00:00.000 One\n00:00:01.500 Two\n"))
                     return QStringLiteral("no chapter file");
                 return tool("mp4chaps", {"--import", "--chapter-qt", book});
             }},
            {"mp4art",
             [this](const QString& book) {
                 return tool("mp4art", {"--add", cover, book});
             }},
            {"Update Metadata",
             [this](const QString& book) {
                 // A refused update keeps its backup; each starts with none.
                 QDir(folders.backupsRoot()).removeRecursively();
                 BookMetadata metadata;
                 metadata.title = QStringLiteral("Updated");
                 metadata.author = QStringLiteral("A. Writer");
                 metadata.coverImageData = TestMedia::makeJpeg(200, 200);
                 const QList<ChapterInfo> chapters {{QStringLiteral("Opening"), 0, std::nullopt},
                                                    {QStringLiteral("Close"), 2, std::nullopt}};
                 DefaultInPlaceUpdateService service;
                 ManualCancellationToken token;
                 try {
                     DefaultInPlaceUpdateService::removeBackup(service.updateMetadata(
                         InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b), metadata,
                         chapters, token, {}));
                 } catch (const InPlaceUpdateError& e) {
                     return e.errorDescription();
                 } catch (const std::exception& e) {
                     return QString::fromUtf8(e.what());
                 }
                 return QString();
             }},
        };
    }

    replace_test::ScopedAppFolders folders;
    QString cover;
};

struct Layout {
    qint64 moovAt = -1;
    qint64 firstMediaAt = -1;
    int freeBoxes = 0;
    int freeBoxesBehindMedia = 0;
};

Layout layoutOf(const QString& path)
{
    Layout l;
    const Mp4MovieFile file = Mp4MovieFile::open(path);
    l.moovAt = file.moovBox().offset;
    for (const Mp4TopBox& box : file.topLevel()) {
        if (box.type == "mdat" && l.firstMediaAt < 0)
            l.firstMediaAt = box.offset;
        if (box.type == "free" || box.type == "skip") {
            ++l.freeBoxes;
            l.freeBoxesBehindMedia += l.firstMediaAt >= 0 ? 1 : 0;
        }
    }
    return l;
}

} // namespace

// Each edit alone, and all four in every order, on a fast-start book as
// ffmpeg writes it (no room in front): the moov leads every media box after
// every edit; the first edit makes room once, which the later ones reuse
// (the file keeps its size, one free box beside the moov); the audio's
// packets, as ffmpeg reads them, are the book's own at the end.
TEST_F(Mp4EditLayoutTest, AFastStartBookStaysFastStartThroughEveryEditInEveryOrder)
{
    const QString base = folders.scratch() + QStringLiteral("/base.m4b");
    ASSERT_TRUE(TestMedia::makeTone(base, 3.0, 44100, 2, {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}));
    ASSERT_LT(layoutOf(base).moovAt, layoutOf(base).firstMediaAt);
    const QStringList packets = audioPackets(base);
    ASSERT_GT(packets.size(), 100);
    const QByteArray baseBytes = readFile(base);
    const QList<Edit> all = edits();

    std::vector<int> order {0, 1, 2, 3};
    do {
        std::string name;
        for (int i : order)
            name += std::string(name.empty() ? "" : " then ") + all[i].name;
        SCOPED_TRACE(name);
        const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
        ASSERT_TRUE(writeFile(book, baseBytes));
        qint64 sizeAfterFirst = 0;
        for (std::size_t step = 0; step < order.size(); ++step) {
            const Edit& edit = all[order[step]];
            SCOPED_TRACE(edit.name);
            ASSERT_EQ(edit.run(book), QString());
            const Layout l = layoutOf(book);
            EXPECT_LT(l.moovAt, l.firstMediaAt) << "moov behind a media box";
            EXPECT_LE(l.freeBoxes, 1);
            EXPECT_TRUE(layoutProblems(book).isEmpty()) << layoutProblems(book).join(' ').toStdString();
            if (step == 0) {
                sizeAfterFirst = QFileInfo(book).size();
                // Each edit alone leaves the audio as it was (asked once for each).
                if (std::is_sorted(order.begin() + 1, order.end())) {
                    EXPECT_EQ(audioPackets(book), packets);
                }
            } else {
                EXPECT_EQ(QFileInfo(book).size(), sizeAfterFirst) << "the room was not reused";
            }
        }
        EXPECT_EQ(audioPackets(book), packets);
    } while (std::next_permutation(order.begin(), order.end()));
}

// A book whose moov ends it (as ffmpeg writes it without +faststart), edited
// ten times by every edit, longer and shorter: it grows by no more than its
// moov did, holds no free box, and ends with its moov.
TEST_F(Mp4EditLayoutTest, AMoovAtTheEndEditedTenTimesGrowsByNoMoreThanItsMoov)
{
    const QString book = folders.scratch() + QStringLiteral("/End.m4b");
    ASSERT_TRUE(TestMedia::makeTone(book, 3.0, 44100, 2, {"-c:a", "aac", "-b:a", "64k"}));
    const qint64 sizeBefore = QFileInfo(book).size();
    ASSERT_EQ(Mp4MovieFile::open(book).topLevel().last().type, "moov");
    const QStringList packets = audioPackets(book);
    const QList<Edit> all = edits();
    const QList<Edit> more {
        {"mp4tags, a longer title",
         [](const QString& b) {
             return tool("mp4tags", {"-song", "A much longer title than the one before it", b});
         }},
        {"mp4art --remove",
         [](const QString& b) {
             return tool("mp4art", {"--remove", b});
         }},
    };
    for (int round = 0; round < 10; ++round) {
        const Edit& edit = round % 3 == 2 ? more[(round / 3) % 2] : all[round % all.size()];
        SCOPED_TRACE(std::to_string(round) + ": " + edit.name);
        ASSERT_EQ(edit.run(book), QString());
        const Mp4MovieFile file = Mp4MovieFile::open(book);
        EXPECT_EQ(file.topLevel().last().type, "moov");
        EXPECT_EQ(layoutOf(book).freeBoxesBehindMedia, 0) << "a retired moov is left in the file";
        EXPECT_LE(QFileInfo(book).size(), sizeBefore + file.moovBox().size) << "grew by more than its moov";
    }
    EXPECT_EQ(audioPackets(book), packets);
}

namespace {

// The samples of the first audio track of the file, as its tables place them.
QList<Mp4SampleRef> audioSamples(const QString& path)
{
    const Mp4MovieFile file = Mp4MovieFile::open(path);
    for (const Mp4Box& trak : file.moov().children)
        if (trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "soun")
            return Mp4TrackSamples::samples(trak);
    return {};
}

} // namespace

// Books whose audio an edit cannot promise to keep, each refused by every
// edit with the reason, every byte left as it was: samples at the start or
// the end that do not decode, a chapter list naming the audio track (players
// then read it as chapter titles), a sample description no decoder reads.
TEST_F(Mp4EditLayoutTest, ABookWhoseAudioCannotBeKeptIsRefusedByEveryEdit)
{
    for (const bool fastStart : {false, true}) {
        SCOPED_TRACE(fastStart ? "moov in front" : "moov at the end");
        const QString base = folders.scratch() + QStringLiteral("/good.m4b");
        QStringList muxer {"-c:a", "aac", "-b:a", "64k"};
        if (fastStart)
            muxer << "-movflags"
                  << "+faststart";
        ASSERT_TRUE(TestMedia::makeTone(base, 2.0, 44100, 2, muxer));
        const QByteArray good = readFile(base);
        const QList<Mp4SampleRef> samples = audioSamples(base);
        ASSERT_GT(samples.size(), 10);
        const Mp4MovieFile file = Mp4MovieFile::open(base);
        const qint64 moovAt = file.moovBox().offset;
        const auto zeroed = [&](QList<Mp4SampleRef> which) {
            QByteArray bytes = good;
            for (const Mp4SampleRef& s : which)
                bytes.replace(s.offset, s.size, QByteArray(s.size, '\0'));
            return bytes;
        };
        // tref/chap naming track 1 added to the audio track: a box of 20 bytes
        // in front of mdia, the sizes of trak and moov grown by it (the
        // tables' offsets behind the moov grow when it is in front).
        const auto chapterListNamingTheAudio = [&] {
            Mp4Box moov = file.moov();
            Mp4Box& trak = *std::find_if(moov.children.begin(), moov.children.end(),
                                         [](const Mp4Box& b) { return b.type == "trak"; });
            const QByteArray id = u32(Mp4TrackSamples::trackId(trak));
            trak.children.insert(trak.children.begin() + 1, Mp4Box::node("tref", {Mp4Box::leaf("chap", id)}));
            if (fastStart)
                Mp4BoxTree::shiftChunkOffsets(moov, moovAt + file.moovBox().size, 20);
            return good.left(moovAt) + moov.serialize() + good.mid(moovAt + file.moovBox().size);
        };
        // The AAC sample description's object type made one no decoder knows.
        const auto unknownCodec = [&] {
            QByteArray bytes = good;
            // esds: version and flags, the ES descriptor (tag 3, its length,
            // ES_ID and flags), then the decoder configuration (tag 4, its
            // length), whose first byte is the object type.
            qsizetype at = bytes.indexOf("esds", moovAt) + 8;
            EXPECT_EQ(bytes.at(at), 0x03);
            for (++at; bytes.at(at) & 0x80; ++at) { }
            at += 4;
            EXPECT_EQ(bytes.at(at), 0x04);
            for (++at; bytes.at(at) & 0x80; ++at) { }
            ++at;
            EXPECT_EQ(bytes.at(at), 0x40) << "MPEG-4 audio";
            bytes[at] = char(0xE0);
            return bytes;
        };
        const struct {
            const char* name;
            QByteArray bytes;
            const char* reason;
        } damaged[] = {
            {"first samples that do not decode", zeroed({samples[0], samples[1]}), "does not decode"},
            {"last samples that do not decode", zeroed({samples[samples.size() - 2], samples.last()}),
             "does not decode"},
            {"a chapter list naming the audio", chapterListNamingTheAudio(), "names its audio track"},
            {"a sample description no decoder reads", unknownCodec(), "does not decode"},
        };
        const QString book = folders.scratch() + QStringLiteral("/Damaged.m4b");
        for (const auto& d : damaged) {
            SCOPED_TRACE(d.name);
            for (const Edit& edit : edits()) {
                SCOPED_TRACE(edit.name);
                ASSERT_TRUE(writeFile(book, d.bytes));
                const QString refusal = edit.run(book);
                EXPECT_TRUE(refusal.contains(QStringLiteral("left unchanged"))) << refusal.toStdString();
                EXPECT_TRUE(refusal.contains(QString::fromLatin1(d.reason))) << refusal.toStdString();
                EXPECT_EQ(readFile(book), d.bytes) << "a refused edit changed the book";
            }
        }
    }
}

} // namespace mp4_edit_layout
