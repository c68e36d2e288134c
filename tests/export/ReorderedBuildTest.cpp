// Books whose chapters are not in the order of their sources, built through
// the transcode road: every chapter keeps its own title and its own audio.

#include "BookChecks.h"
#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "ToneChecks.h"
#include "export/service/DefaultExportService.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "media/BinaryResolver.h"
#include "model/ExportError.h"
#include "model/Track.h"
#include "mp4/MP4LanguageAtomWriter.h"
#include "mp4/Mp4MovieFile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

namespace reordered_build {

// The decoder and the tone searches must share this rate, because sample positions turn into
// seconds through it. At 22050 samples a second tones up to 11025 Hz survive, well above the 1500
// Hz of the highest test tone.
constexpr int decodeRate = 22050;

// Gives each test its own folder, preferences file and export service. A test makes its sources
// with tones(), describes them with track() and chapter(), runs build(), and hands the result to
// expectChapters() together with the expected order.
class ReorderedBuildFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A tools folder already set in the environment wins over the one compiled in.
        if (qEnvironmentVariableIsEmpty("TOLVANE_TOOLS_DIR"))
            qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
        ASSERT_TRUE(dir.isValid());
        DefaultExportService::Parts parts;
        const QString prefs = dir.filePath("prefs.ini");
        parts.preferences = [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); };
        // Reports that no sleep lock could be had. The builds below must still succeed, so a
        // refused lock may not stop an export.
        parts.inhibit = [](const QString&, QString* error) {
            *error = QStringLiteral("no sleep lock in tests");
            return -1;
        };
        service = DefaultExportService::create(parts);
    }

    // An MP3 of consecutive tones, `seconds` each.
    QString tones(const QString& name, const QList<int>& frequencies, double seconds)
    {
        QStringList args;
        QString graph;
        for (int i = 0; i < frequencies.size(); ++i) {
            // Each tone is an ffmpeg input of its own, and its label joins the filter graph in
            // list order. For {400, 900} the graph becomes "[0:a][1:a]concat=n=2:v=0:a=1[a]", so
            // 900 Hz starts where 400 Hz ends.
            args << "-f" << "lavfi" << "-i"
                 << QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(frequencies[i]).arg(seconds);
            graph += QStringLiteral("[%1:a]").arg(i);
        }
        const QString path = dir.filePath(name);
        args << "-filter_complex" << graph + QStringLiteral("concat=n=%1:v=0:a=1[a]").arg(frequencies.size()) << "-map"
             << "[a]" << "-ac" << "2" << "-c:a" << "libmp3lame" << "-b:a" << "128k" << path;
        EXPECT_TRUE(TestMedia::runFFmpeg(args));
        return path;
    }

    static Track track(const QString& path, double seconds)
    {
        // These fields are stated, not read from the file, so they must agree with what tones()
        // encodes: stereo MP3 at 44100 Hz and 128 kbit/s.
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        f.duration = seconds;
        f.cachedCodec = QStringLiteral("mp3");
        f.cachedSampleRate = 44100;
        f.cachedChannels = 2;
        f.cachedBitrate = 128000;
        return Track(f);
    }

    // With start and duration left at 0 the chapter stands for its whole track, as the test with
    // one file per chapter expects. Chapters that share a file pass both values in seconds.
    static Bookmark chapter(const QString& title, const QList<Track>& tracks, double start = 0, double duration = 0)
    {
        Bookmark b;
        b.title = title;
        b.tracks = tracks;
        b.startOffset = start;
        b.duration = duration;
        return b;
    }

    BookChecks::Book build(const QList<Bookmark>& book, const QString& name)
    {
        const QString output = dir.filePath(name);
        // Stays empty until the completion callback fills it, which is what the wait loop below
        // watches.
        std::optional<ExportOutcome> outcome;
        ExportSettings settings;
        settings.cbrBitrateKbps = 64;
        service->exportBook(book, {}, QUrl::fromLocalFile(output), settings,
                            ExportInputs::protectedSourceIdentities(book), {},
                            [&](const ExportOutcome& o) { outcome = o; });
        QElapsedTimer timer;
        timer.start();
        // The event loop has to be pumped here, or work and callbacks queued to this thread would
        // not run. After 120 seconds the wait gives up and the check below reports "no outcome".
        while (!outcome && timer.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        EXPECT_TRUE(outcome && outcome->succeeded())
            << (outcome ? localizedDescription(outcome->error).toStdString() : std::string("no outcome"));
        BookChecks::keepForInspection({output}, QStringLiteral("reordered-"));
        return BookChecks::read(output);
    }

    // Titles in both chapter lists, every chunk inside an mdat, and each
    // chapter's tone at its mark for its whole length.
    void expectChapters(const QString& output, const BookChecks::Book& out, const QStringList& titles,
                        const QList<int>& frequencies, double seconds)
    {
        EXPECT_EQ(out.layoutProblems, QStringList());
        for (const auto* list : {&out.quickTime, &out.chpl}) {
            // The sizes must match before the loop indexes both lists. A failed ASSERT leaves this
            // helper only, not the test that called it.
            ASSERT_EQ(list->size(), titles.size());
            for (qsizetype i = 0; i < titles.size(); ++i)
                EXPECT_EQ(list->at(i).title, titles[i]) << i;
        }
        const QVector<float> samples = ToneChecks::decode(output, decodeRate);
        for (qsizetype i = 0; i < titles.size(); ++i) {
            const double mark = out.quickTime.at(i).start;
            // The onset is searched from the mark to half a chapter later, as the change from the
            // previous chapter's tone to this one. The second chapter of the first test looks for
            // 400 Hz after 900 Hz between about 1.0 and 1.5 s. The first chapter has no
            // predecessor, so 50 Hz, which no source contains, takes that place.
            const double begins = ToneChecks::onset(samples, decodeRate, frequencies[i], i > 0 ? frequencies[i - 1] : 50,
                                                    mark, mark + seconds / 2);
            EXPECT_NEAR(begins, mark, 0.03) << titles[i].toStdString();
            const double ends = ToneChecks::end(samples, decodeRate, frequencies[i], begins + 0.1, begins + seconds / 2);
            // A one-second tone must last more than 0.994 s, so audio cut off at either edge of a
            // chapter shows up here.
            EXPECT_GT(ends - begins, seconds - 0.006) << titles[i].toStdString();
        }
    }

    // Declared before the service, so it is destroyed after it and the folder outlives the object
    // that uses it.
    QTemporaryDir dir;
    std::shared_ptr<DefaultExportService> service;
};

// Sorting the sources by name would give 400, 900, 1500 Hz, while the book asks for 900, 400,
// 1500. Only a build that follows the chapter list passes.
TEST_F(ReorderedBuildFixture, FilesInAnotherOrderThanTheirNames)
{
    const QString a = tones("01.mp3", {400}, 1.0);
    const QString b = tones("02.mp3", {900}, 1.0);
    const QString c = tones("03.mp3", {1500}, 1.0);
    const QList<Bookmark> book{chapter("Zweites", {track(b, 1)}), chapter("Erstes", {track(a, 1)}),
                               chapter("Drittes", {track(c, 1)})};
    const auto out = build(book, "files.m4b");
    expectChapters(dir.filePath("files.m4b"), out, {"Zweites", "Erstes", "Drittes"}, {900, 400, 1500}, 1.0);
}

// All chapters share one track, so only their start offsets tell them apart: offset 1 picks the
// 900 Hz second, offset 0 the 400 Hz one and offset 2 the 1500 Hz one.
TEST_F(ReorderedBuildFixture, ChaptersOfOneFileInAnotherOrder)
{
    const QString path = tones("one.mp3", {400, 900, 1500}, 1.0);
    const Track t = track(path, 3);
    const QList<Bookmark> book{chapter("Mitte", {t}, 1, 1), chapter("Anfang", {t}, 0, 1), chapter("Ende", {t}, 2, 1)};
    const auto out = build(book, "one.m4b");
    expectChapters(dir.filePath("one.m4b"), out, {"Mitte", "Anfang", "Ende"}, {900, 400, 1500}, 1.0);
}

} // namespace reordered_build


namespace reordered_build {

// `path`, whose moov ends it behind the audio and the chapter text, laid out
// with the moov between them, as other chapter tools leave it.
void putMoovBetweenTheMedia(const QString& path)
{
    const Mp4MovieFile file = Mp4MovieFile::open(path);
    const QList<Mp4TopBox>& boxes = file.topLevel();
    // The second-last and last boxes are taken as chapter text and moov, with the audio somewhere
    // before them, so fewer than three boxes cannot have the expected layout.
    ASSERT_GE(boxes.size(), 3);
    const Mp4TopBox& text = boxes[boxes.size() - 2];
    ASSERT_EQ(text.type, "mdat");
    ASSERT_EQ(boxes.last().type, "moov");
    const QByteArray bytes = Mp4Test::readFile(path);
    Mp4Box moov = file.moov();
    // The text moves behind the moov: its offsets grow by the moov's size.
    Mp4BoxTree::mapChunkOffsets(moov, [&](quint64 entry, bool) -> std::optional<quint64> {
        // Entries outside the text box belong to audio that stays in place. With the text at
        // offset 1000, 200 bytes long, and a moov of 500 bytes, entry 1100 becomes 1600 and entry
        // 900 is left out.
        if (qint64(entry) < text.offset || qint64(entry) >= text.offset + text.size)
            return std::nullopt;
        return entry + quint64(boxes.last().size);
    });
    // The shift used the old moov's size, so the new offsets are right only if serialize() returns
    // that same number of bytes.
    ASSERT_TRUE(
        Mp4Test::writeFile(path, bytes.left(text.offset) + moov.serialize() + bytes.mid(text.offset, text.size)));
}

// Other chapter tools may leave the moov between the audio and the chapter
// text; the language and own-atom writers then grow the moov in place, and
// the text that follows must move with it (its titles read back intact).
TEST(MoovBetweenMediaTest, GrowingMoovMovesTheMediaAfterIt)
{
    BinaryResolver::setToolsFolderOverride(QStringLiteral(TOLVANE_TOOLS_DIR));
    QTemporaryDir dir;
    const QString path = dir.filePath("book.m4b");
    ASSERT_TRUE(TestMedia::makeTone(path, 2));
    QFile text(dir.filePath("book.chapters.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("00:00:00.000 Erstes\n00:00:01.000 Zweites\n");
    text.close();
    EXPECT_EQ(Mp4Test::runTool("mp4tags", {"-song", "Buch", path}).exitCode, 0);
    // mp4chaps gets only the book's path and finds the titles by name: book.m4b goes with
    // book.chapters.txt.
    EXPECT_EQ(Mp4Test::runTool("mp4chaps", {"--import", "--chapter-qt", path}).exitCode, 0);
    EXPECT_EQ(Mp4Test::runTool("mp4chaps", {"--import", "--chapter-nero", path}).exitCode, 0);
    // A failed ASSERT inside the helper would return from the helper alone; this wrapper ends the
    // test too.
    ASSERT_NO_FATAL_FAILURE(putMoovBetweenTheMedia(path));
    const QByteArrayList before = BookChecks::read(path).topLevel;
    // Proves the starting layout of audio, moov, text. Without it the test could pass on a file
    // where nothing follows the moov.
    ASSERT_TRUE(before.indexOf("moov") > before.indexOf("mdat") && before.lastIndexOf("mdat") > before.indexOf("moov"))
        << before.join(' ').toStdString();

    // The atom writer below works on the file this call leaves, so the text offsets must hold
    // after both edits.
    MP4LanguageAtomWriter::writeLanguage(QStringLiteral("German"), QStringLiteral("deu"), path);
    DefaultMetadataWritingService::writeCustomAtomsInFile({{QStringLiteral("\u00A9pub"), QStringLiteral("Haus")}}, path);
    const BookChecks::Book out = BookChecks::read(path);
    EXPECT_EQ(out.layoutProblems, QStringList());
    ASSERT_EQ(out.quickTime.size(), 2);
    EXPECT_EQ(out.quickTime[0].title, QStringLiteral("Erstes"));
    EXPECT_EQ(out.quickTime[1].title, QStringLiteral("Zweites"));
    EXPECT_EQ(out.texts.value(QStringLiteral("\u00A9pub")), QStringLiteral("Haus"));
    EXPECT_EQ(out.audioLanguage, QByteArray("deu"));
    // The override is shared by the whole process and would otherwise reach later tests.
    BinaryResolver::setToolsFolderOverride(QString());
}

} // namespace reordered_build
