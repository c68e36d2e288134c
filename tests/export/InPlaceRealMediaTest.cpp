/*
 * Runs in-place metadata updates on short generated audio files and reads the results back with
 * ffprobe, a decode and the project's own MP4 parser. The tests enter at updateMetadata, which
 * returns the path of a backup that the test then removes, at writeM4BMetadata, or straight at the
 * ffmpeg fallback; two of them use a fake writer that throws at a chosen step. Repeated updates
 * show that covers, chapter tracks and old data do not pile up and that the audio packets stay the
 * same. The refusal tests compare the book's bytes before and after. The fixture points the tool
 * lookup at the built MP4 tools for the length of a test and gives it folders of its own.
 */
#include "InPlaceTestSupport.h"
#include "Mp4TestSupport.h"
#include "TestMedia.h"

#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/inplace/MetadataWritingInPlaceAdapter.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "media/BinaryResolver.h"
#include "model/ExportError.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using replace_test::readAll;

// What ffprobe reads back from one file.
struct RealProbe {
    QString title;
    QString album;
    // Number and total in one text, such as "1/3".
    QString track;
    int chapters = 0;
    // Streams flagged as attached pictures. A chapter picture track can count here beside the
    // cover item, so a book with both may give 2.
    int covers = 0;
};

// Missing keys and unreadable output come back as empty texts and zeros, because Qt's JSON lookups
// yield an empty value instead of failing. A failed probe therefore shows up as a wrong title or
// count in the caller's checks.
RealProbe realProbe(const QString& path)
{
    const QJsonObject root = QJsonDocument::fromJson(Mp4Test::ffprobe({QStringLiteral("-print_format"), QStringLiteral("json"),
                                                                       QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                                                                       QStringLiteral("-show_chapters")},
                                                                      path)
                                                         .toUtf8())
                                 .object();
    RealProbe probe;
    // These are the tags of the container as a whole; tags that ffprobe lists under a single
    // stream are not looked at.
    const QJsonObject tags = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject();
    probe.title = tags.value(QStringLiteral("title")).toString();
    probe.album = tags.value(QStringLiteral("album")).toString();
    probe.track = tags.value(QStringLiteral("track")).toString();
    probe.chapters = int(root.value(QStringLiteral("chapters")).toArray().size());
    for (const auto& s : root.value(QStringLiteral("streams")).toArray())
        if (s.toObject().value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt() == 1)
            ++probe.covers;
    return probe;
}

class InPlaceRealMediaFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The override is set through a static function and would carry over to later tests in the
        // same process, so TearDown resets it. GoogleTest runs TearDown after a skip in SetUp too,
        // which makes it fine to set it before the check.
        BinaryResolver::setToolsFolderOverride(QFileInfo(Mp4Test::toolPath(QStringLiteral("mp4tags"))).absolutePath());
        if (!QFile::exists(Mp4Test::toolPath(QStringLiteral("mp4tags"))))
            GTEST_SKIP() << "the project's MP4 tools are not built";
    }
    void TearDown() override { BinaryResolver::setToolsFolderOverride(QString()); }

    replace_test::ScopedAppFolders m_folders;
};

// The second round starts from a file that already has a cover and chapters, so an update that
// added instead of replacing would show two covers or four chapters.
TEST_F(InPlaceRealMediaFixture, OneM4BUpdatedTwiceStaysValidWithOneCover)
{
    const QString book = m_folders.scratch() + QStringLiteral("/Book.m4b");
    ASSERT_TRUE(TestMedia::makeTone(book, 3));
    DefaultInPlaceUpdateService service;
    ManualCancellationToken token;
    const auto mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b);
    const QList<ChapterInfo> chapters = {{QStringLiteral("Opening"), 0, std::nullopt},
                                         {QStringLiteral("Middle"), 1.5, std::nullopt}};
    for (const QString& title : {QStringLiteral("First Title"), QStringLiteral("Second Title")}) {
        BookMetadata metadata{.title = title, .author = QStringLiteral("A. Writer")};
        // The width follows the title's length: 11 characters give 44 and 12 give 48, so the
        // second cover is a different picture from the first.
        metadata.coverImageData = TestMedia::makeJpeg(title.size() * 4, 32);
        const QString backup = service.updateMetadata(mode, metadata, chapters, token, {});
        const RealProbe probe = realProbe(book);
        EXPECT_EQ(probe.title, title);
        EXPECT_EQ(probe.chapters, 2);
        EXPECT_EQ(probe.covers, 1);
        EXPECT_EQ(Mp4Test::decodeErrors(book), QString());
        EXPECT_TRUE(Mp4Test::layoutProblems(book).isEmpty());
        // A successful update leaves its backup in place; removing it is up to the caller, as the
        // next line does.
        EXPECT_TRUE(QFile::exists(backup));
        DefaultInPlaceUpdateService::removeBackup(backup);
    }
    EXPECT_EQ(InPlaceWriteCounter::value(), 0);
}

TEST_F(InPlaceRealMediaFixture, PerChapterM4AFolderUpdatedTwice)
{
    QList<InPlaceUpdateMode::FileUpdate> files;
    for (int i = 1; i <= 3; ++i) {
        const QString path = m_folders.scratch() + QStringLiteral("/0%1.m4a").arg(i);
        ASSERT_TRUE(TestMedia::makeTone(path, 1.5));
        files.append({QUrl::fromLocalFile(path), QStringLiteral("Chapter %1").arg(i), std::nullopt});
    }
    // Only the second file brings a picture of its own; the other two have just the book's cover
    // to go by. The check below expects one cover in each file, so a file's own picture must not
    // come on top of the book's.
    files[1].artworkData = TestMedia::makeJpeg(20, 20);
    DefaultInPlaceUpdateService service;
    ManualCancellationToken token;
    for (const QString& title : {QStringLiteral("Album One"), QStringLiteral("Album Two")}) {
        BookMetadata metadata{.title = title};
        metadata.coverImageData = TestMedia::makeJpeg(40, 40);
        // For several files the returned path is a folder with one backup per file, three here,
        // and removeBackup takes the whole folder away.
        const QString session =
            service.updateMetadata(InPlaceUpdateMode::multipleFiles(files), metadata, {}, token, {});
        for (int i = 0; i < 3; ++i) {
            const QString path = files[i].url.toLocalFile();
            const RealProbe probe = realProbe(path);
            // In a folder of chapters each file's title is its chapter's, while the book's title
            // goes into the album.
            EXPECT_EQ(probe.title, files[i].chapterTitle) << i;
            EXPECT_EQ(probe.album, title) << i;
            EXPECT_EQ(probe.track, QStringLiteral("%1/3").arg(i + 1)) << i;
            EXPECT_EQ(probe.covers, 1) << i;
            // The update was given an empty chapter list, yet each file is expected to report one
            // chapter.
            EXPECT_EQ(probe.chapters, 1) << i;
            EXPECT_EQ(Mp4Test::decodeErrors(path), QString()) << i;
        }
        EXPECT_EQ(QDir(session).entryList(QDir::Files).size(), 3);
        DefaultInPlaceUpdateService::removeBackup(session);
        EXPECT_FALSE(QFileInfo::exists(session));
    }
}

TEST_F(InPlaceRealMediaFixture, FallbackNormalisesTheContainerAndCleansUp)
{
    const QString book = m_folders.scratch() + QStringLiteral("/Book.m4b");
    ASSERT_TRUE(TestMedia::makeTone(book, 2));
    auto writing = std::make_shared<MetadataWritingInPlaceAdapter>();
    DefaultInPlaceUpdateService service(writing);
    service.setFFmpegPath(TestMedia::ffmpegPath());
    ManualCancellationToken token;
    BookMetadata metadata{.title = QStringLiteral("Normalised")};
    metadata.coverImageData = TestMedia::makeJpeg(16, 16);
    // The fallback takes finished metadata items, so they are built first by the same adapter that
    // the service writes with.
    service.writeM4BMetadataViaFFmpeg(book, writing->makeItems(metadata),
                                                    {{QStringLiteral("Only"), 0, std::nullopt}}, std::nullopt, token);
    const RealProbe probe = realProbe(book);
    EXPECT_EQ(probe.title, QStringLiteral("Normalised"));
    EXPECT_EQ(probe.chapters, 1);
    EXPECT_EQ(probe.covers, 1);
    // An MP4 file opens with a four-byte size and the type "ftyp"; the major brand follows at byte
    // 8. It is four characters long, hence the space after M4B.
    EXPECT_TRUE(readAll(book).mid(8, 4) == "M4B ");
    EXPECT_TRUE(QDir(m_folders.temp()).entryList({QStringLiteral("inplace-avfallback-*")}, QDir::Dirs).isEmpty());
}

TEST_F(InPlaceRealMediaFixture, FallbackKeepsGoingWhenChaptersFailAndStopsWhenFFmpegFails)
{
    const QString book = m_folders.scratch() + QStringLiteral("/Book.m4a");
    ASSERT_TRUE(TestMedia::makeTone(book, 2));
    auto fake = std::make_shared<inplace_test::FakeInPlaceWriting>();
    // The error thrown at -1 is the one that turns up in the chapters warning below, so the tags
    // go through and only the chapter step fails.
    fake->beforeWrite = [](int n, const QString&) {
        if (n == -1)
            throw std::runtime_error("mp4chaps failed: broken");
    };
    DefaultInPlaceUpdateService service(fake);
    service.setFFmpegPath(TestMedia::ffmpegPath());
    ManualCancellationToken token;
    const QByteArray before = readAll(book);
    // This call must return normally: failed chapters are logged as a warning and do not undo the
    // rewritten container.
    service.writeM4BMetadataViaFFmpeg(book, {}, {{QStringLiteral("Only"), 0, std::nullopt}}, std::nullopt,
                                                    token);
    EXPECT_NE(readAll(book), before); // replaced by the normalised copy
    EXPECT_EQ(m_folders.logLines(QStringLiteral(
                  "[InPlaceUpdate] Warning: chapters failed on normalized container: mp4chaps failed: broken"))
                  .size(),
              1);

    // Not audio at all: ffmpeg fails, the file stays as it was.
    replace_test::writeAll(book, "not an mp4 file");
    try {
        service.writeM4BMetadataViaFFmpeg(book, {}, {}, std::nullopt, token);
        FAIL();
    } catch (const InPlaceUpdateError& e) {
        // The opening words are checked but not what follows them, since the rest may carry
        // ffmpeg's own report.
        EXPECT_TRUE(e.errorDescription().startsWith(QStringLiteral("ffmpeg could not rewrite the file\u2019s container: ")))
            << e.errorDescription().toStdString();
    }
    EXPECT_EQ(readAll(book), QByteArray("not an mp4 file"));
    // The working folder must be gone after a failed run as well as after the successful one
    // before it.
    EXPECT_TRUE(QDir(m_folders.temp()).entryList({QStringLiteral("inplace-avfallback-*")}, QDir::Dirs).isEmpty());

    // Without ffmpeg the user hears that, and what to do; the file stays.
    ASSERT_TRUE(TestMedia::makeTone(book, 2));
    // The book held plain text until now. With a playable file again, the missing ffmpeg is the
    // only reason left for the next failure.
    const QByteArray tone = readAll(book);
    service.setFFmpegPath(m_folders.scratch() + QStringLiteral("/no-ffmpeg-here"));
    try {
        service.writeM4BMetadataViaFFmpeg(book, {}, {}, std::nullopt, token);
        FAIL();
    } catch (const InPlaceUpdateError& e) {
        EXPECT_TRUE(e.errorDescription().contains(QStringLiteral("Install ffmpeg"))) << e.errorDescription().toStdString();
    }
    EXPECT_EQ(readAll(book), tone);
}

} // namespace

namespace {

TEST_F(InPlaceRealMediaFixture, AContainerTheToolsCannotEditTakesTheFallbackOnce)
{
    const QString book = m_folders.scratch() + QStringLiteral("/Book.m4b");
    ASSERT_TRUE(TestMedia::makeTone(book, 2));
    auto fake = std::make_shared<inplace_test::FakeInPlaceWriting>();
    fake->beforeWrite = [](int n, const QString&) {
        // The kind of error matters: a corrupted source that needs a transcode is what sends the
        // update to the ffmpeg fallback.
        if (n == 1)
            throw ExportError::corruptedSourceRequiresTranscode(QStringLiteral("unreadable moov"));
    };
    DefaultInPlaceUpdateService service(fake);
    service.setFFmpegPath(TestMedia::ffmpegPath());
    ManualCancellationToken token;
    QList<double> progress;
    service.writeM4BMetadata(book, BookMetadata{.title = QStringLiteral("T")}, {}, std::nullopt, token,
                             [&](double f, InPlaceUpdatePhase) { progress.append(f); });
    const auto plain = std::count_if(fake->calls.begin(), fake->calls.end(),
                                     [](const auto& c) { return c.op == QStringLiteral("plain"); });
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(m_folders.logLines(QStringLiteral("[InPlaceUpdate] writeM4BMetadata: SUCCESS for 'Book.m4b'")).size(), 1);
    // The change of road must not show in the progress: the caller sees 0.3 and then 0.9, with no
    // value repeated or taken back.
    EXPECT_EQ(progress, (QList<double>{0.3, 0.9}));
    EXPECT_EQ(Mp4Test::decodeErrors(book), QString());
}

} // namespace

namespace {

// A book made elsewhere carries both chapter lists; renamed chapters must
// reach both, on the tools' road and on the ffmpeg fallback, so no player
// (and no reader that merges the two, as ffprobe does) shows an old title.
TEST_F(InPlaceRealMediaFixture, RenamedChaptersReachBothChapterListsOnEveryRoad)
{
    // The marks are in milliseconds while ChapterInfo counts seconds, so the chapter at 1.5 below
    // has to come back as 1500, the time of the old one it replaces.
    const QList<std::pair<qint64, QString>> old{{0, QStringLiteral("Old Opening")}, {1500, QStringLiteral("Old Middle")}};
    const QList<ChapterInfo> renamed = {{QStringLiteral("Opening"), 0, std::nullopt},
                                        {QStringLiteral("Middle"), 1.5, std::nullopt}};
    const QList<std::pair<qint64, QString>> expectedMarks{{0, QStringLiteral("Opening")}, {1500, QStringLiteral("Middle")}};
    const QList<Mp4Chapter> expected{{0, QStringLiteral("Opening")}, {1500, QStringLiteral("Middle")}};
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "ffmpeg fallback" : "tools");
        const QString book = m_folders.scratch() + (fallback ? QStringLiteral("/Fallback.m4b") : QStringLiteral("/Tools.m4b"));
        ASSERT_TRUE(Mp4Test::makeBookWithBothChapterLists(book, 3, old));
        // Makes sure that the old titles can be read before the update; otherwise their absence
        // afterwards would prove nothing.
        ASSERT_EQ(Mp4Test::probedChapterMarks(book), old);
        auto writing = std::make_shared<MetadataWritingInPlaceAdapter>();
        DefaultInPlaceUpdateService service(writing);
        service.setFFmpegPath(TestMedia::ffmpegPath());
        ManualCancellationToken token;
        const BookMetadata metadata{.title = QStringLiteral("Renamed")};
        if (fallback) {
            // Called directly, because the tools can edit this book and an ordinary update would
            // have no reason to come this way.
            service.writeM4BMetadataViaFFmpeg(book, writing->makeItems(metadata), renamed, std::nullopt, token);
        } else {
            const auto mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b);
            DefaultInPlaceUpdateService::removeBackup(service.updateMetadata(mode, metadata, renamed, token, {}));
        }
        EXPECT_EQ(Mp4Test::probedChapterMarks(book), expectedMarks);
        const Mp4MovieFile file = Mp4MovieFile::open(book);
        // The two lists are read one by one here, so a failure tells which of them, the chapter
        // track or the chpl box, still has the old titles.
        EXPECT_EQ(Mp4Chapters::readQuickTimeChapters(file), expected);
        EXPECT_EQ(Mp4Chapters::readChpl(file.moov()), expected);
        EXPECT_EQ(realProbe(book).title, QStringLiteral("Renamed"));
        EXPECT_EQ(Mp4Test::decodeErrors(book), QString());
    }
}

} // namespace

namespace {

using Mp4Test::audioPackets;

// Each update writes new chapter texts (and chapter pictures, cover and
// item list) and retires the ones it replaces: the file stays the size of
// one update however often it is updated, and the audio is the same packets.
TEST_F(InPlaceRealMediaFixture, TenTitleEditsKeepTheFileSizeAndTheAudio)
{
    struct Layout {
        const char* name;
        QStringList muxer;
    };
    // The place of the moov decides what its growth does. Behind the audio it can grow without
    // moving any of it; in front, growth without spare room pushes the audio back, and the sample
    // offsets have to follow.
    const QList<Layout> layouts = {
        {"moov at the end", {"-c:a", "aac", "-b:a", "64k"}},
        {"moov in front", {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const QString book = m_folders.scratch() + QStringLiteral("/Edited.m4b");
        // Both layouts use the same path, so the book of the previous round has to go first.
        QFile::remove(book);
        ASSERT_TRUE(TestMedia::makeTone(book, 3, 44100, 2, layout.muxer));
        const QStringList packets = audioPackets(book);
        // Guards against comparing two nearly empty lists. Three seconds at 44,100 Hz make about
        // 129 AAC frames of 1,024 samples.
        ASSERT_GT(packets.size(), 100);
        DefaultInPlaceUpdateService service;
        ManualCancellationToken token;
        const auto mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b);
        qint64 sizeAfterFirst = 0;
        for (int edit = 1; edit <= 10; ++edit) {
            SCOPED_TRACE("edit " + std::to_string(edit));
            const QString title = QStringLiteral("Title of edit %1").arg(edit);
            BookMetadata metadata{.title = title, .author = QStringLiteral("A. Writer")};
            metadata.coverImageData = TestMedia::makeJpeg(48, 48);
            // Only the first chapter brings a picture, so each edit has a picture track to replace
            // along with the texts.
            const QList<ChapterInfo> chapters = {
                {QStringLiteral("Opening %1").arg(edit), 0, TestMedia::makeJpeg(40, 40)},
                {QStringLiteral("Middle %1").arg(edit), 1.5, std::nullopt}};
            DefaultInPlaceUpdateService::removeBackup(service.updateMetadata(mode, metadata, chapters, token, {}));

            const qint64 size = QFileInfo(book).size();
            // The first edit sets the measure, not the fresh file, because it is the one that adds
            // cover, item list and chapter tracks.
            if (edit == 1)
                sizeAfterFirst = size;
            // The tolerance covers small differences, such as the extra digit in "edit 10", but
            // not data left behind each time: 114 bytes an edit would come to 1,026 over the nine
            // later edits and fail.
            EXPECT_LE(std::abs(size - sizeAfterFirst), 1024) << "size " << size << " after the first edit "
                                                             << sizeAfterFirst;
            EXPECT_EQ(audioPackets(book), packets);
            EXPECT_TRUE(Mp4Test::layoutProblems(book).isEmpty()) << Mp4Test::layoutProblems(book).join(' ').toStdString();
            const Mp4MovieFile file = Mp4MovieFile::open(book);
            const QList<Mp4Chapter> expected{{0, QStringLiteral("Opening %1").arg(edit)},
                                             {1500, QStringLiteral("Middle %1").arg(edit)}};
            EXPECT_EQ(Mp4Chapters::readQuickTimeChapters(file), expected);
            const RealProbe probe = realProbe(book);
            EXPECT_EQ(probe.title, title);
            EXPECT_EQ(probe.chapters, 2);
            // One cover item, one chapter text track and one chapter picture track.
            const Mp4Box* ilst = Mp4BoxTree::itemList(file.moov());
            // A fatal check, since the next lines go through the pointer.
            ASSERT_NE(ilst, nullptr);
            EXPECT_EQ(std::count_if(ilst->children.cbegin(), ilst->children.cend(),
                                    [](const Mp4Box& b) { return b.type == "covr"; }),
                      1);
            QList<QByteArray> tracks;
            for (const Mp4Box& trak : file.moov().children)
                if (trak.type == "trak")
                    tracks.append(Mp4TrackSamples::handlerType(trak));
            // Sorting leaves the order of the tracks in the moov open; what counts is one audio,
            // one text and one picture track. A track left over from an earlier edit would make
            // the list longer.
            std::sort(tracks.begin(), tracks.end());
            EXPECT_EQ(tracks, (QList<QByteArray>{"soun", "text", "vide"}));
        }
        EXPECT_EQ(Mp4Test::decodeErrors(book), QString());
    }
    EXPECT_EQ(InPlaceWriteCounter::value(), 0);
}

} // namespace

namespace {

// The pictures of a book as its moov places them: the data of its cover
// items, then the samples of its picture tracks, each as the bytes found
// where its offsets say.
QList<QByteArray> pictures(const QString& path)
{
    // Sample offsets count from the start of the file, so the whole file is read and the samples
    // are cut out of it.
    const QByteArray bytes = readAll(path);
    const Mp4MovieFile file = Mp4MovieFile::open(path);
    QList<QByteArray> found;
    // The payload of a data box begins with two four-byte fields, type and locale, ahead of the
    // value; skipping 8 bytes leaves the picture itself. A book without an item list adds no
    // covers.
    if (const Mp4Box* ilst = Mp4BoxTree::itemList(file.moov()))
        for (const Mp4Box& item : ilst->children)
            if (item.type == "covr")
                for (const Mp4Box& data : item.children)
                    found.append(data.payload.mid(8));
    for (const Mp4Box& trak : file.moov().children)
        if (trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "vide")
            for (const Mp4SampleRef& sample : Mp4TrackSamples::samples(trak))
                found.append(bytes.mid(sample.offset, sample.size));
    return found;
}

// A fragmented book (moov, then movie fragments) as ffmpeg writes it.
bool makeFragmentedBook(const QString& path)
{
    // With empty_moov the samples live in the fragments and not in the moov. The fragment length
    // is in microseconds: 500000 is half a second, so three seconds of sound give about six
    // fragments.
    return TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac", "-b:a", "64k",
                                 "-movflags", "+frag_keyframe+empty_moov", "-frag_duration", "500000", "-f", "mp4",
                                 path});
}

// Updates of a fragmented book go through every writer of the update (tags,
// cover, both chapter lists, chapter pictures, language) and its put-back:
// the book keeps its moov in front of its fragments and every packet, and
// holds the same pictures as a book in one piece given the same update.
TEST_F(InPlaceRealMediaFixture, AFragmentedBookKeepsItsAudioThroughUpdates)
{
    const QString book = m_folders.scratch() + QStringLiteral("/Fragmented.m4b");
    ASSERT_TRUE(makeFragmentedBook(book));
    // The yardstick: a book in one piece that gets the same updates, so its pictures can be
    // compared byte for byte.
    const QString plain = m_folders.scratch() + QStringLiteral("/Plain.m4b");
    ASSERT_TRUE(TestMedia::makeTone(plain, 3));
    const QStringList packets = audioPackets(book);
    ASSERT_GT(packets.size(), 100);
    DefaultInPlaceUpdateService service;
    ManualCancellationToken token;
    const auto mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b);
    const auto plainMode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(plain), InPlaceSourceFormat::m4b);
    // The second title has 22 characters against 11, and the cover's width doubles with it from 44
    // to 88, so the second update has more to store than the first.
    for (const QString& title : {QStringLiteral("First Title"), QStringLiteral("A Second, Longer Title")}) {
        SCOPED_TRACE(title.toStdString());
        BookMetadata metadata{.title = title, .author = QStringLiteral("A. Writer")};
        metadata.language = QStringLiteral("English");
        metadata.coverImageData = TestMedia::makeJpeg(title.size() * 4, 32);
        const QList<ChapterInfo> chapters = {{QStringLiteral("Opening"), 0, TestMedia::makeJpeg(40, 40)},
                                             {QStringLiteral("Middle"), 1.5, std::nullopt}};
        DefaultInPlaceUpdateService::removeBackup(service.updateMetadata(mode, metadata, chapters, token, {}));
        DefaultInPlaceUpdateService::removeBackup(
            service.updateMetadata(plainMode, metadata, chapters, token, {}));

        EXPECT_EQ(audioPackets(book), packets);
        EXPECT_EQ(Mp4Test::decodeErrors(book), QString());
        const Mp4MovieFile file = Mp4MovieFile::open(book);
        EXPECT_EQ(file.sampleDataProblem(), std::nullopt);
        const auto lead = std::find_if(file.topLevel().cbegin(), file.topLevel().cend(),
                                       [](const Mp4TopBox& b) { return b.type == "moof"; });
        // Finding a movie fragment also shows that the update kept the book fragmented and did not
        // turn it into one piece.
        ASSERT_NE(lead, file.topLevel().cend());
        EXPECT_LT(file.moovBox().offset, lead->offset);
        const RealProbe probe = realProbe(book);
        EXPECT_EQ(probe.title, title);
        EXPECT_EQ(probe.chapters, 2);
        // The cover item and the chapter picture track: ffprobe shows each
        // as an attached picture.
        EXPECT_EQ(probe.covers, 2);
        EXPECT_EQ(probe.covers, realProbe(plain).covers);
        // One cover and two chapter pictures, whole where the moov says.
        const QList<QByteArray> written = pictures(book);
        // Only "Opening" was given a picture, yet the picture track is expected to hold a sample
        // for each of the two chapters.
        EXPECT_EQ(written.size(), 3);
        EXPECT_EQ(written, pictures(plain));
        // A JPEG starts with FF D8 and ends with FF D9, so a wrong offset or a size cut short
        // shows here even if both books had the same mistake.
        for (const QByteArray& jpeg : written)
            EXPECT_TRUE(jpeg.startsWith("\xff\xd8") && jpeg.endsWith("\xff\xd9"));
    }
}

// A fragmented book that already carries chapters keeps chapter samples in
// its fragments (or in its moov, for the first fragment). Update Metadata
// leaves exactly the chapters asked for, over every layout of the muxer,
// with the same audio packets and a clean decode.
TEST_F(InPlaceRealMediaFixture, UpdatedChaptersOfAFragmentedBookAreExactlyTheNewOnes)
{
    // Six old chapters against three new ones: a sample left in a fragment would show as an extra
    // mark, for instance at 1000 or 5000, where no new chapter starts.
    const QList<std::pair<qint64, QString>> old{{0, QStringLiteral("Old 1")},    {1000, QStringLiteral("Old 2")},
                                                {2000, QStringLiteral("Old 3")}, {3000, QStringLiteral("Old 4")},
                                                {4000, QStringLiteral("Old 5")}, {5000, QStringLiteral("Old 6")}};
    const QList<ChapterInfo> chapters = {{QStringLiteral("Opening"), 0, std::nullopt},
                                         {QStringLiteral("Middle"), 1.5, std::nullopt},
                                         {QStringLiteral("Close"), 3, std::nullopt}};
    const QList<std::pair<qint64, QString>> expected{
        {0, QStringLiteral("Opening")}, {1500, QStringLiteral("Middle")}, {3000, QStringLiteral("Close")}};
    for (const Mp4Test::FragmentedLayout& layout : Mp4Test::fragmentedChapterLayouts()) {
        SCOPED_TRACE(layout.name);
        const QString book = m_folders.scratch() + QStringLiteral("/Chaptered.m4b");
        QFile::remove(book);
        ASSERT_TRUE(Mp4Test::makeBookWithBothChapterLists(book, 6, old, layout.muxer));
        ASSERT_EQ(Mp4Test::probedChapterMarks(book), old);
        // Confirms that the muxer options really gave fragments; a book in one piece would pass
        // without testing them.
        ASSERT_TRUE(Mp4MovieFile::open(book).isFragmented());
        const QStringList packets = audioPackets(book);
        ASSERT_GT(packets.size(), 200);
        // Taken before the update, in milliseconds, so that the end of the last chapter is held
        // against the original audio. The six-second book must reach past 5,900.
        const qint64 audioEnd = Mp4Test::probedAudioEnd(book);
        ASSERT_GT(audioEnd, 5900);

        DefaultInPlaceUpdateService service;
        ManualCancellationToken token;
        const auto mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b);
        DefaultInPlaceUpdateService::removeBackup(
            service.updateMetadata(mode, BookMetadata{.title = QStringLiteral("Updated")}, chapters, token, {}));

        EXPECT_EQ(Mp4Test::probedChapterMarks(book), expected);
        // The last chapter runs to the end of the audio, which the moov of a
        // fragmented book does not time.
        EXPECT_NEAR(Mp4Test::probedLastChapterEnd(book), audioEnd, 2);
        // Each track that a fragment refers to must still be declared in the moov. Dropping an old
        // chapter track from the moov alone would leave its fragments pointing at nothing.
        EXPECT_EQ(Mp4Test::fragmentTracksMissingFromMoov(book), QList<quint32>());
        EXPECT_EQ(audioPackets(book), packets);
        EXPECT_EQ(Mp4Test::decodeErrors(book), QString());
        EXPECT_EQ(realProbe(book).title, QStringLiteral("Updated"));
    }
}

// A book whose audio setup claims 16,389 bytes inside its few dozen still
// plays, but the tools cannot promise to keep its audio whole: Update
// Metadata refuses it with the tools' reason and the book's name, the book
// keeps every byte.
TEST_F(InPlaceRealMediaFixture, AnAudioSetupThatOverrunsItsBoxIsRefusedUnchanged)
{
    const QString book = m_folders.scratch() + QStringLiteral("/Overrun.m4b");
    ASSERT_TRUE(TestMedia::makeTone(book, 2));
    QByteArray bytes = readAll(book);
    // The search finds the type name, and the box begins four bytes earlier with its size. If the
    // name is missing, the result is -1 - 4 = -5, which the next check rejects.
    const qint64 esds = bytes.indexOf("esds") - 4;
    ASSERT_GT(esds, 0);
    // Size, type and version with flags take 12 bytes, then comes a one-byte descriptor tag, so
    // the length starts at 13. A first byte of 0x80 says that more length bytes follow; the patch
    // needs all four of them.
    ASSERT_EQ(quint8(bytes.at(esds + 13)), 0x80) << "a four-byte descriptor length";
    // Each length byte gives its low seven bits, here 0, 1, 0 and 5, which makes 1 × 128 × 128 + 5
    // = 16,389. Four bytes replace four, so the file keeps its size and nothing else in it moves.
    bytes.replace(esds + 13, 4, QByteArray("\x80\x81\x80\x05", 4));
    ASSERT_TRUE(Mp4Test::writeFile(book, bytes));
    ASSERT_GT(Mp4Test::probedAudioEnd(book), 0) << "the damaged book still plays";
    DefaultInPlaceUpdateService service;
    ManualCancellationToken token;
    const auto mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b);
    QString told;
    try {
        service.updateMetadata(mode, BookMetadata{.title = QStringLiteral("Retitled")}, {}, token, {});
        // A non-fatal failure, so the checks on the message and on the book's bytes still run if
        // the update wrongly succeeds.
        ADD_FAILURE() << "the update was reported as done";
    } catch (const InPlaceUpdateError& e) {
        told = e.errorDescription();
    }
    // The user must learn both the cause, here the name of the box, and that the book was not
    // touched.
    EXPECT_TRUE(told.contains(QStringLiteral("esds"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("'Overrun.m4b' was left unchanged"))) << told.toStdString();
    EXPECT_EQ(readAll(book), bytes);
}

// A fragmented book whose fragments the tools cannot promise to keep whole is
// refused: the update fails with the tool's reason and the book's name, and
// the book keeps every byte.
TEST_F(InPlaceRealMediaFixture, AFragmentedBookTheToolsCannotEditIsRefusedUnchanged)
{
    const QString book = m_folders.scratch() + QStringLiteral("/Odd Book.m4b");
    ASSERT_TRUE(makeFragmentedBook(book));
    QByteArray bytes = readAll(book);
    // Adds a top-level uuid box behind the last fragment; its 16 bytes are just the identifier
    // that such a box carries. The audio in front of it is untouched, so this box alone is the
    // reason for the refusal.
    bytes += Mp4Test::box("uuid", QByteArray(16, '\x5a'));
    ASSERT_TRUE(Mp4Test::writeFile(book, bytes));
    DefaultInPlaceUpdateService service;
    ManualCancellationToken token;
    const auto mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b);
    QString told;
    try {
        service.updateMetadata(mode, BookMetadata{.title = QStringLiteral("A title long enough to grow the moov")}, {},
                               token, {});
        ADD_FAILURE() << "the update was reported as done";
    } catch (const InPlaceUpdateError& e) {
        told = e.errorDescription();
    }
    EXPECT_TRUE(told.contains(QStringLiteral("'Odd Book.m4b' was left unchanged"))) << told.toStdString();
    // Compared with the bytes after the box was added, so the refusal must not have removed the
    // box either.
    EXPECT_EQ(readAll(book), bytes);
}

} // namespace
