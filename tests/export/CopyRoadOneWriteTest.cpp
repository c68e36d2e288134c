// The copy road writes the book once: the join reserves room for the moov at
// the front, the writers add tags, cover, chapters and pictures behind the
// media, and the finished moov goes into the room without a relocation pass.
// A room that turns out too small falls back to the relocation, and either
// way the book is complete and no stale moov is left inside it.

#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/service/DefaultExportService.h"
#include "export/strategies/PassthroughStrategies.h"
#include "export/tags/DefaultMetadataWritingService.h"

#include "BookChecks.h"
#include "ExportRoadSupport.h"
#include "TestMedia.h"

#include "media/BinaryResolver.h"
#include "media/FFprobeInspector.h"
#include "media/FFmpegWrapper.h"
#include "media/MediaAsset.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/MoovReserve.h"
#include "mp4/Mp4MovieFile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

namespace roads = ExportRoadSupport;

constexpr int parts = 5;

std::shared_ptr<DefaultExportService> serviceWithReserve(const QString& prefsPath, std::optional<qint64> reserve,
                                                         bool oneEdit = true)
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TOOLS_DIR"))
        qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
    auto writer = std::make_shared<DefaultMetadataWritingService>();
    writer->setFreshBuildsInPlace(true);
    writer->setOneEditForFreshBuilds(oneEdit);
    auto encoder = std::make_shared<FFmpegAudioEncoder>(std::make_shared<FFmpegWrapper>(),
                                                        std::make_shared<FFprobeInspector>());
    DefaultExportService::Parts p;
    p.metadataService = writer;
    p.encoder = encoder;
    p.preferences = [prefsPath] { return std::make_unique<QSettings>(prefsPath, QSettings::IniFormat); };
    p.inhibit = [](const QString&, QString* error) {
        *error = QStringLiteral("no sleep lock in tests");
        return -1;
    };
    p.strategyFactory = [writer, encoder, reserve](ExportDecision::Strategy) -> std::unique_ptr<ExportStrategy> {
        auto strategy = std::make_unique<PassthroughConcatStrategy>(writer, encoder);
        strategy->setMoovReserve(reserve);
        return strategy;
    };
    return DefaultExportService::create(p);
}

// Problems of the top-level layout: a free box holding anything but zeros
// (a stale moov), or more than one moov.
QStringList staleBoxes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("unreadable")};
    const QByteArray bytes = file.readAll();
    QStringList problems;
    int moovs = 0;
    qint64 at = 0;
    while (at + 8 <= bytes.size()) {
        const qint64 size = MP4BoxIO::readUInt32(bytes, at);
        const QByteArray type = bytes.mid(at + 4, 4);
        if (size < 8 || at + size > bytes.size()) {
            problems << QStringLiteral("bad box at %1").arg(at);
            break;
        }
        if (type == "moov")
            ++moovs;
        if ((type == "free" || type == "skip") && bytes.mid(at + 8, size - 8).count('\0') != size - 8)
            problems << QStringLiteral("%1 box at %2 holds old bytes").arg(QString::fromLatin1(type)).arg(at);
        at += size;
    }
    if (moovs != 1)
        problems << QStringLiteral("%1 moov boxes").arg(moovs);
    return problems;
}

class CopyRoadOneWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        book = roads::makeToneBook(dir.filePath("src"), parts, "m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac");
        ASSERT_EQ(book.size(), parts);
        // A chapter picture: stored behind the media by its writer, it has to
        // move into the room with the moov.
        book[2].artworkData = TestMedia::makeJpeg(320, 240);
        metadata.title = QStringLiteral("One Write");
        metadata.author = QStringLiteral("Ada Copyist");
        metadata.coverImageData = TestMedia::makeJpeg(600, 600);
    }

    QTemporaryDir dir;
    QList<Bookmark> book;
    BookMetadata metadata;
};

} // namespace

TEST_F(CopyRoadOneWrite, BuildsOneCompleteFileWithTheMoovAtTheFront)
{
    struct Case {
        const char* name;
        std::optional<qint64> reserve;
        bool oneEdit;            // the tags go in with one edit in this process, not by the tools
        const char* logged;      // the line that shows which way the build went
        const char* notLogged;
    };
    const QList<Case> cases{
        {"estimated room", std::nullopt, true, "one edit into the room at the front", "relocating"},
        {"estimated room, tools", std::nullopt, false, "moov written into the room reserved at the front", "relocating"},
        {"room too small for the muxer", 64, true, "joining again without the reserve", "into the room"},
        {"room too small for the finished moov", 4000, true, "the room at the front is too small", "into the room"},
        {"room too small for the finished moov, tools", 4000, false, "is too small", "moov written into the room"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = dir.filePath(QStringLiteral("out/%1.m4b").arg(QString::fromUtf8(c.name)));
        QDir().mkpath(dir.filePath("out"));
        auto service = serviceWithReserve(dir.filePath("prefs.ini"), c.reserve, c.oneEdit);
        ExportDiagnosticLogger::shared().startSilentSession();
        const auto outcome = roads::build(*service, book, metadata, QUrl::fromLocalFile(output), ExportSettings{});
        const QString log = ExportDiagnosticLogger::shared().joinedLines();
        ExportDiagnosticLogger::shared().endSession();
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Decision: strategy=passthroughConcat")));
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged)));
        EXPECT_FALSE(log.contains(QString::fromUtf8(c.notLogged)));
        // The build's own file was written in place: no copy of the book.
        EXPECT_FALSE(log.contains(QStringLiteral("Copied M4B to temp")));

        const BookChecks::Book built = BookChecks::read(output);
        EXPECT_TRUE(built.layoutProblems.isEmpty()) << built.layoutProblems.join("; ").toStdString();
        EXPECT_TRUE(BookChecks::moovBeforeMdat(built));
        EXPECT_EQ(built.majorBrand, QByteArray("M4B "));
        EXPECT_EQ(staleBoxes(output), QStringList());
        EXPECT_EQ(built.texts.value(QStringLiteral("\u00A9nam")), metadata.title);
        EXPECT_EQ(built.texts.value(QStringLiteral("\u00A9ART")), *metadata.author);
        EXPECT_EQ(built.coverCount, 1);
        ASSERT_EQ(built.chpl.size(), parts);
        ASSERT_EQ(built.quickTime.size(), parts);
        EXPECT_EQ(built.quickTime.at(2).title, QStringLiteral("Chapter 3"));
        EXPECT_EQ(built.imageTracks, 1);
        EXPECT_EQ(BookChecks::chapterPictureProblems(output, dir.path()), QStringList());
        EXPECT_EQ(BookChecks::decodeErrors(output), QString());
        // A stream copy keeps each part's whole frames: at most two more a join.
        const double length = roads::measuredSeconds(output);
        EXPECT_GE(length, parts * roads::chapterSeconds - 0.01);
        EXPECT_LE(length, parts * roads::chapterSeconds + parts * 2048.0 / 44100 + 0.01);

        // Every mark sits where its chapter's tone begins.
        const QVector<float> samples = roads::decode(output);
        for (int k = 1; k < parts; ++k) {
            const double mark = built.quickTime.at(k).start;
            const double change = roads::toneChange(samples, k, mark);
            ASSERT_GE(change, 0) << "chapter " << k + 1;
            EXPECT_NEAR(mark, change, 0.030) << "chapter " << k + 1;
        }
    }
}

// The room's own steps on a plain joined file: parked, the file is still a
// valid MP4 whose only moov sits behind the media; settled, the moov is the
// first box after the file type and the file ends with the media.
TEST_F(CopyRoadOneWrite, ParkedRoomIsClearedAndTheMoovMovesInOnce)
{
    QStringList files;
    for (const Bookmark& b : book)
        files << b.tracks.first().url().toLocalFile();
    QFile list(dir.filePath("list.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    for (const QString& f : files)
        list.write(("file '" + f + "'\n").toUtf8());
    list.close();
    const QString joined = dir.filePath("joined.m4b");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "concat", "-safe", "0", "-i", list.fileName(), "-c", "copy", "-moov_size",
                                      "20000", "-f", "ipod", joined}));
    const auto room = MoovReserve::park(joined);
    ASSERT_TRUE(room);
    EXPECT_EQ(staleBoxes(joined), QStringList());
    {
        const Mp4MovieFile parked = Mp4MovieFile::open(joined);
        EXPECT_EQ(parked.moovBox().offset + parked.moovBox().size, QFileInfo(joined).size());
        EXPECT_FALSE(parked.sampleDataProblem());
    }
    // A file whose moov is already at the front has no room to park.
    EXPECT_FALSE(MoovReserve::park(dir.filePath("src/00.m4a")).has_value());

    qint64 needed = 0;
    EXPECT_EQ(MoovReserve::settle(joined, &needed), MoovReserve::Outcome::settled);
    EXPECT_LT(needed, *room);
    const Mp4MovieFile settled = Mp4MovieFile::open(joined);
    ASSERT_GE(settled.topLevel().size(), 3);
    EXPECT_EQ(settled.topLevel().at(1).type, QByteArray("moov"));
    EXPECT_EQ(settled.topLevel().last().type, QByteArray("mdat"));
    EXPECT_FALSE(settled.sampleDataProblem());
    EXPECT_EQ(staleBoxes(joined), QStringList());
    EXPECT_EQ(BookChecks::decodeErrors(joined), QString());
    // Settled once, there is nothing more to settle.
    EXPECT_EQ(MoovReserve::settle(joined), MoovReserve::Outcome::noRoom);
}
