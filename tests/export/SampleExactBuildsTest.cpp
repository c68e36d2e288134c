// Books built as a user builds them (files imported, a chapter list laid
// over them as a dropped chapter file is, the build through the export
// service) measured against their sources: one continuous signal is cut
// into files of lengths that are no whole number of milliseconds, and the
// decoded book is laid against the decoded sources at every join, to the
// sample (cross-correlation) and to the decibel (1 ms windows).

#include "ExportRoadSupport.h"
#include "JoinChecks.h"
#include "MetadataWritingFixture.h"
#include "TestMedia.h"
#include "book/BookmarksStore.h"
#include "export/ExportDecision.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/service/DefaultExportService.h"
#include "import/sidecar/SidecarModels.h"
#include "import/tags/TagItemReader.h"
#include "media/FreshConfig.h"
#include "media/OggChain.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"
#include "ui/library/HeadlessBookImporter.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cmath>
#include <optional>

namespace sample_exact_builds_test {

// A source: its file's ending (the codec follows it), rate and length.
struct Source {
    const char* suffix;
    int rate;
    double seconds;
};

// The four files of the book, FLAC, MP3, M4A and Opus, in that order.
const QList<Source> fourCodecs{{"flac", 44100, 3.1234}, {"mp3", 44100, 2.3456}, {"m4a", 44100, 2.9876}, {"opus", 48000, 2.7171}};

// What an ffmpeg run lists of a file's audio packets: each one's size and checksum.
QStringList packetSums(const QStringList& input)
{
    QProcess ffmpeg;
    ffmpeg.start(TestMedia::ffmpegPath(), QStringList{"-v", "error"} + input
                                              + QStringList{"-map", "0:a:0", "-c", "copy", "-f", "framemd5", "-"});
    ffmpeg.waitForFinished(60000);
    QStringList sums;
    for (const QString& line : QString::fromUtf8(ffmpeg.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (!line.startsWith(QLatin1Char('#')) && !line.isEmpty())
            sums << line.section(QLatin1Char(','), 4, 5).simplified();
    return sums;
}

// The file's first audio stream's length in its own samples, as its container states it.
std::int64_t statedSamples(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                            "stream=duration_ts", "-of", "default=nw=1:nk=1", path});
    probe.waitForFinished(60000);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toLongLong();
}

class SampleExactBuilds : public MetadataWritingFixture {
protected:
    // The ffmpeg the wrappers find is looked up once per configuration
    // service: a fresh one finds this test's tools folder.
    void SetUp() override
    {
        MetadataWritingFixture::SetUp();
        m_configuration.emplace();
    }
    void TearDown() override
    {
        m_configuration.reset();
        MetadataWritingFixture::TearDown();
    }

    // The sources in `folder` ("1 part.<suffix>", …), one continuous signal
    // cut at their lengths in their own samples; the paths in order.
    QStringList makeSources(const QString& folder, const QList<Source>& sources, int channels = 2)
    {
        QDir().mkpath(work.filePath(folder));
        QStringList paths;
        double at = 0;
        for (qsizetype i = 0; i < sources.size(); ++i) {
            const Source& s = sources[i];
            const auto samples = std::int64_t(std::llround(s.seconds * s.rate));
            const QString path = work.filePath(QStringLiteral("%1/%2 part.%3").arg(folder).arg(i + 1).arg(s.suffix));
            QStringList codec = JoinChecks::codecFor(QString::fromLatin1(s.suffix));
            // An M4A file whose edit list ends where its audio does.
            if (QLatin1String(s.suffix) == QLatin1String("m4a"))
                codec << "-movie_timescale" << QString::number(s.rate);
            EXPECT_TRUE(JoinChecks::writePiece(path, at, samples, s.rate, channels, codec)) << path.toStdString();
            paths << path;
            at += double(samples) / s.rate;
        }
        return paths;
    }

    static QList<Bookmark> import(const QStringList& paths)
    {
        const std::optional<HeadlessBookImporter::MadeBook> made = ExportRoadSupport::importBook(paths);
        EXPECT_TRUE(made);
        if (!made)
            return {};
        EXPECT_TRUE(made->unreadable.isEmpty());
        return made->state.bookmarks;
    }

    // The book with a chapter list of marks at `marksMs` laid over it, as a
    // dropped chapter file is.
    static QList<Bookmark> withChapterList(const QList<Bookmark>& book, const QList<std::int64_t>& marksMs)
    {
        BookmarksStore store;
        store.setBookmarks(book);
        QList<NormalizedChapter> chapters;
        for (qsizetype c = 0; c < marksMs.size(); ++c)
            chapters << NormalizedChapter::make(QStringLiteral("Chapter %1").arg(c + 1), marksMs[c]);
        double seconds = 0;
        for (const Bookmark& b : book)
            for (const Track& t : b.tracks)
                seconds += t.duration();
        EXPECT_TRUE(store.applyChapters(chapters, std::int64_t(seconds * 1000)).matched);
        return store.bookmarks();
    }

    // Builds the book into `output` (a file for an M4B, else a folder) and
    // waits for it; the build's log in `log` when given.
    void build(const QList<Bookmark>& book, const QString& output, const ExportSettings& settings,
               QString* log = nullptr)
    {
        const auto service = ExportRoadSupport::makeService(work.filePath(QStringLiteral("prefs.ini")));
        if (settings.outputFormat != OutputFormat::m4b)
            QDir().mkpath(output);
        ExportDiagnosticLogger::shared().startSilentSession();
        BookMetadata metadata;
        metadata.title = QStringLiteral("Joins");
        const std::optional<ExportOutcome> outcome
            = ExportRoadSupport::build(*service, book, metadata, QUrl::fromLocalFile(output), settings);
        if (log)
            *log = ExportDiagnosticLogger::shared().joinedLines();
        ExportDiagnosticLogger::shared().endSession();
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
    }

    // The book's files in order: the M4B, or the chapter files by name.
    static QStringList builtFiles(const QString& output, OutputFormat format)
    {
        if (format == OutputFormat::m4b)
            return {output};
        QStringList files;
        const QString suffix = format == OutputFormat::mp3 ? QStringLiteral("*.mp3") : QStringLiteral("*.m4a");
        for (const QString& name : QDir(output).entryList({suffix}, QDir::Files, QDir::Name))
            files << QDir(output).filePath(name);
        return files;
    }

    // Every place in `at` (samples) where the book lies at its sources,
    // neither early nor late by half a sample, and no 1 ms window of the
    // book more than 1 dB off the sources'.
    static void expectJoinsWhole(const QVector<float>& book, const QVector<float>& sources, const QList<qsizetype>& at,
                                 int rate, const char* what)
    {
        const qsizetype window = rate / 25;
        for (const qsizetype place : at) {
            for (const qsizetype from : {place - window - rate / 200, place + rate / 200}) {
                const JoinChecks::Lag lag = JoinChecks::lagAt(book, sources, from, window, 400);
                EXPECT_GT(lag.correlation, 0.99) << what << ", around sample " << place;
                EXPECT_LT(std::abs(lag.samples), 0.5) << what << ", " << lag.samples << " samples off around sample "
                                                      << place;
            }
        }
        const double worst = JoinChecks::worstWindowDb(book, sources, 0, sources.size(), rate);
        EXPECT_LT(std::abs(worst), 1.0) << what << ": a 1 ms window lies " << worst << " dB off the sources";
    }

    std::optional<FreshConfig> m_configuration;
};

} // namespace sample_exact_builds_test

using namespace sample_exact_builds_test;

// Files of four codecs and uneven lengths, a chapter list with every file
// join inside a chapter and every mark inside a file: the M4B (the chapter
// road) and the chapter files in MP3 and M4A lose and gain no sample at any
// join or mark, keep the sources' level there, and last what the sources
// last.
TEST_F(SampleExactBuilds, FilesOfFourCodecsJoinToTheSampleOnEveryRoad)
{
    const QStringList paths = makeSources(QStringLiteral("four"), fourCodecs);
    const QList<std::int64_t> marks{0, 1500, 4000, 6500, 9000};
    const QList<Bookmark> book = withChapterList(import(paths), marks);
    ASSERT_EQ(book.size(), marks.size());
    // Laid against the sources at the rate of most of them (the book is
    // made at 48 kHz, the highest): each decoded and brought to it as one.
    constexpr int rate = 44100;
    const QVector<float> sources = JoinChecks::decodeInTurn(paths, rate);
    QList<qsizetype> places;
    double at = 0;
    for (qsizetype i = 0; i + 1 < fourCodecs.size(); ++i) {
        at += std::llround(fourCodecs[i].seconds * fourCodecs[i].rate) / double(fourCodecs[i].rate);
        places << qsizetype(std::llround(at * rate));
    }
    for (const std::int64_t mark : marks.mid(1))
        places << qsizetype(mark * rate / 1000);

    const struct {
        const char* road;
        OutputFormat format;
    } roads[] = {{"M4B", OutputFormat::m4b}, {"chapter files, M4A", OutputFormat::m4a}, {"chapter files, MP3", OutputFormat::mp3}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        ExportSettings settings;
        settings.outputFormat = road.format;
        const QString output = work.filePath(road.format == OutputFormat::m4b ? QStringLiteral("four.m4b")
                                                                             : QStringLiteral("four-") + road.road);
        build(book, output, settings);
        const QStringList files = builtFiles(output, road.format);
        ASSERT_EQ(files.size(), road.format == OutputFormat::m4b ? 1 : marks.size());
        const QVector<float> built = JoinChecks::decodeInTurn(files, rate);
        EXPECT_LE(std::abs(built.size() - sources.size()), 2) << built.size() << " samples for " << sources.size();
        expectJoinsWhole(built, sources, places, rate, road.road);
    }
}

// A book of one codec (FLAC, the gapless road) ends at its sources' last
// sample: its movie counts in samples. AAC parts copied into a book (one
// chapter each) end at the last part's own end, its padding left out: the
// book holds every part's frames but the first part's priming.
TEST_F(SampleExactBuilds, ABookEndsWhereItsSourcesEnd)
{
    const QList<Source> sources{{"flac", 44100, 3.1234}, {"flac", 44100, 2.3456}, {"flac", 44100, 2.9876},
                                {"flac", 44100, 2.7171}};
    std::int64_t total = 0;
    for (const Source& source : sources)
        total += std::llround(source.seconds * source.rate);
    build(import(makeSources(QStringLiteral("flac"), sources)), work.filePath(QStringLiteral("flac.m4b")),
          ExportSettings{});
    EXPECT_EQ(statedSamples(work.filePath(QStringLiteral("flac.m4b"))), total);

    const QStringList aac = makeSources(QStringLiteral("aac"), {{"m4a", 44100, 3.1234}, {"m4a", 44100, 2.3456}});
    QString log;
    build(import(aac), work.filePath(QStringLiteral("aac.m4b")), ExportSettings{}, &log);
    EXPECT_TRUE(log.contains(QStringLiteral("strategy=passthroughConcat"))) << log.toStdString();
    // The encoder's priming (1024) before each part and its frames' padding
    // after it: the first part's priming hidden, the last part's padding cut.
    const auto frames = [](std::int64_t samples) { return (samples + 1024 + 1023) / 1024; };
    EXPECT_EQ(statedSamples(work.filePath(QStringLiteral("aac.m4b"))), frames(137742) * 1024 + 103441);
}

// Four AAC parts with a chapter list whose marks lie inside them: copied,
// each part's priming and padding would leave a hole in the sound at every
// join. The book is encoded instead, and says why; the joins keep every
// sample and the sources' level.
TEST_F(SampleExactBuilds, AacPartsThatMeetInsideChaptersJoinWithoutAHole)
{
    const QList<Source> parts{{"m4a", 44100, 3.1234}, {"m4a", 44100, 2.3456}, {"m4a", 44100, 2.9876}, {"m4a", 44100, 2.7171}};
    const QStringList paths = makeSources(QStringLiteral("parts"), parts);
    const QList<Bookmark> book = withChapterList(import(paths), {0, 1500, 4000, 6500, 9000});
    const ExportDecision decision = ExportDecisionService().decideForBook(ExportSettings{}, book);
    EXPECT_EQ(decision.reasons,
              QStringList{"parts join inside a chapter (their encoder delay and padding would leave a gap)"});
    EXPECT_EQ(decision.strategy, ExportDecision::Strategy::transcode);
    QString log;
    const QString output = work.filePath(QStringLiteral("parts.m4b"));
    build(book, output, ExportSettings{}, &log);
    EXPECT_TRUE(log.contains(QStringLiteral("parts join inside a chapter"))) << log.toStdString();
    constexpr int rate = 44100;
    const QVector<float> sources = JoinChecks::decodeInTurn(paths, rate);
    const QVector<float> built = JoinChecks::decode(output, rate);
    EXPECT_EQ(built.size(), sources.size());
    QList<qsizetype> joins;
    qsizetype at = 0;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        joins << (at += qsizetype(std::llround(parts[i].seconds * rate)));
    expectJoinsWhole(built, sources, joins, rate, "M4B");
}

// One chapter of 257 files, FLAC and MP3 in turn (more than one ffmpeg run
// reads each on its own): it builds, every sample of every file in place.
TEST_F(SampleExactBuilds, AChapterOfManyFilesOfTwoCodecsBuildsWhole)
{
    constexpr int count = 257;
    constexpr int rate = 44100;
    const QString folder = work.filePath(QStringLiteral("many"));
    QDir().mkpath(folder);
    // One ffmpeg run cuts the signal into the files.
    QList<std::int64_t> lengths;
    std::int64_t total = 0;
    QString points;
    QString outputs;
    for (int i = 0; i < count; ++i) {
        lengths << 6001 + 37 * (i % 11);
        if (i > 0)
            points += (i > 1 ? QStringLiteral("|") : QString()) + QString::number(total);
        total += lengths.last();
        outputs += QStringLiteral("[o%1]").arg(i);
    }
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("aevalsrc=exprs=%1:s=%2:d=%3").arg(JoinChecks::signal(0)).arg(rate).arg(double(total) / rate + 1),
                     "-filter_complex",
                     QStringLiteral("[0]atrim=end_sample=%1,aformat=channel_layouts=stereo,asegment=samples=%2%3")
                         .arg(total)
                         .arg(points, outputs)};
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString suffix = i % 2 ? QStringLiteral("mp3") : QStringLiteral("flac");
        paths << QDir(folder).filePath(QStringLiteral("%1.%2").arg(i, 3, 10, QLatin1Char('0')).arg(suffix));
        args << "-map" << QStringLiteral("[o%1]").arg(i) << JoinChecks::codecFor(suffix) << paths.last();
    }
    ASSERT_TRUE(TestMedia::runFFmpeg(args));
    const QList<Bookmark> imported = import(paths);
    ASSERT_EQ(imported.size(), count);
    Bookmark chapter = imported.first();
    chapter.tracks.clear();
    for (const Bookmark& b : imported)
        chapter.tracks += b.tracks;
    const QString output = work.filePath(QStringLiteral("many.m4b"));
    build({chapter}, output, ExportSettings{});
    const QVector<float> sources = JoinChecks::decodeInTurn(paths, rate);
    ASSERT_EQ(sources.size(), total);
    const QVector<float> built = JoinChecks::decode(output, rate);
    EXPECT_EQ(built.size(), total);
    QList<qsizetype> joins;
    qsizetype at = 0;
    for (int i = 0; i + 1 < count; i += 32)
        joins << (at += lengths[i]);
    expectJoinsWhole(built, sources, joins, rate, "M4B");
}

// A chained Ogg file (a Vorbis stream at 44.1 kHz and one at 48 kHz, or two
// Opus streams, one after another) is imported at the length of both and
// built to that length, as an M4B and as a chapter file.
TEST_F(SampleExactBuilds, AChainedOggIsReadAsAllItsLinks)
{
    const QList<QList<Source>> chains{{{"ogg", 44100, 1.5}, {"ogg", 48000, 4.5}}, {{"opus", 48000, 3.0}, {"opus", 48000, 3.0}}};
    for (const QList<Source>& links : chains) {
        const QString name = QStringLiteral("chained.") + QLatin1String(links.first().suffix);
        SCOPED_TRACE(name.toStdString());
        const QStringList parts = makeSources(name + QStringLiteral("-links"), links);
        const QString chained = work.filePath(name);
        QFile out(chained);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (const QString& part : parts) {
            QFile in(part);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            out.write(in.readAll());
        }
        out.close();
        const auto found = OggChain::links(chained);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 2);
        EXPECT_EQ(found->at(1).sampleRate, links[1].rate);

        const QList<Bookmark> book = import({chained});
        ASSERT_EQ(book.size(), 1);
        EXPECT_NEAR(book.first().tracks.first().duration(), 6.0, 1e-6);
        for (const OutputFormat format : {OutputFormat::m4b, OutputFormat::mp3}) {
            ExportSettings settings;
            settings.outputFormat = format;
            const QString output = work.filePath(name + (format == OutputFormat::m4b ? QStringLiteral(".m4b")
                                                                                     : QStringLiteral("-mp3")));
            build(book, output, settings);
            const QStringList files = builtFiles(output, format);
            ASSERT_EQ(files.size(), 1);
            EXPECT_NEAR(double(JoinChecks::decode(files.first(), 48000).size()) / 48000, 6.0, 2.0 / 44100);
        }
    }
    // One stream is one link; a file of another kind none.
    const QStringList plain = makeSources(QStringLiteral("plain"), {{"opus", 48000, 1.0}, {"flac", 44100, 1.0}});
    ASSERT_TRUE(OggChain::links(plain[0]));
    EXPECT_EQ(OggChain::links(plain[0])->size(), 1);
    EXPECT_FALSE(OggChain::chainedSeconds(plain[0]));
    EXPECT_FALSE(OggChain::links(plain[1]));
}

// Sources whose every channel reaches -1 dBFS on a tone of its own (a 5.1
// file; a mono chapter file that starts in the loud part, cut from inside a
// file): no road writes a sample at full scale.
TEST_F(SampleExactBuilds, NoSampleOfABookReachesFullScale)
{
    const QString surround = work.filePath(QStringLiteral("surround.flac"));
    QStringList tones;
    for (const double frequency : {310.0, 470.0, 620.0, 55.0, 830.0, 1090.0})
        tones << QStringLiteral("0.891251*sin(2*PI*%1*t)").arg(frequency);
    // Quiet for a second, then loud on every channel at once.
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i",
                                      QStringLiteral("aevalsrc=exprs=%1:s=44100:d=4.3217:c=5.1").arg(tones.join('|')),
                                      "-af", "volume=enable='lt(t,1)':volume=0.05", "-c:a", "flac", surround}));
    const QList<Bookmark> whole = import({surround});
    ASSERT_EQ(whole.size(), 1);
    // The second chapter starts in the loud part.
    const QList<Bookmark> cut = withChapterList(whole, {0, 1500});
    const struct {
        const char* road;
        QList<Bookmark> book;
        OutputFormat format;
        ChannelSetting channels;
    } rows[] = {
        {"stereo M4B", whole, OutputFormat::m4b, ChannelSetting::automatic},
        {"mono M4B", whole, OutputFormat::m4b, ChannelSetting::mono},
        {"mono chapter files, M4A", cut, OutputFormat::m4a, ChannelSetting::mono},
        {"mono chapter files, MP3", cut, OutputFormat::mp3, ChannelSetting::mono},
        {"stereo chapter files, M4A", cut, OutputFormat::m4a, ChannelSetting::automatic},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.road);
        ExportSettings settings;
        settings.outputFormat = row.format;
        settings.channels = row.channels;
        const QString output = work.filePath(QStringLiteral("loud-") + row.road + (row.format == OutputFormat::m4b
                                                                                        ? QStringLiteral(".m4b")
                                                                                        : QString()));
        build(row.book, output, settings);
        for (const QString& file : builtFiles(output, row.format)) {
            const JoinChecks::Peaks peaks = JoinChecks::peaks(file);
            ASSERT_FALSE(peaks.channelPeaks.isEmpty()) << file.toStdString();
            EXPECT_EQ(peaks.atFullScale, 0) << file.toStdString();
            for (const double peak : peaks.channelPeaks)
                EXPECT_GT(peak, 0.5) << file.toStdString() << ": the loud part is kept loud";
        }
    }
}

// Raw AAC (ADTS) files, one chapter each, the first with an MP3's ID3v2
// tag in front: the tag is read as an MP3's is, and the book holds the
// files' packets as they are. Beside an M4A file (whose packets have no
// frame headers to take off) a raw file is encoded, and sounds whole.
TEST_F(SampleExactBuilds, RawAacIsCopiedIntoTheBook)
{
    const QString tags = work.filePath(QStringLiteral("tags.mp3"));
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "anullsrc=d=0.1", "-metadata", "title=Das Buch",
                                      "-metadata", "artist=Jörg Ärger", "-id3v2_version", "3", "-c:a", "libmp3lame", tags}));
    const QStringList raw = makeSources(QStringLiteral("raw"), {{"aac", 44100, 2.3456}, {"aac", 44100, 2.9876}});
    // The MP3's ID3v2 tag laid in front of the ADTS frames.
    QFile tagged(tags);
    ASSERT_TRUE(tagged.open(QIODevice::ReadOnly));
    const QByteArray head = tagged.read(10);
    const int size = (head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9];
    const QByteArray tag = head + tagged.read(size);
    const QString source = work.filePath(QStringLiteral("Book.aac"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QFile frames(raw.first());
    ASSERT_TRUE(frames.open(QIODevice::ReadOnly));
    file.write(tag + frames.readAll());
    file.close();

    const QList<Bookmark> book = import({source, raw.last()});
    ASSERT_EQ(book.size(), 2);
    EXPECT_EQ(book.first().tracks.first().title(), QStringLiteral("Das Buch"));
    const MetadataItemSets items = TagItemReader::read(source);
    EXPECT_TRUE(std::any_of(items.all.begin(), items.all.end(), [](const MetadataItem& item) {
        return item.stringValue == QStringLiteral("Jörg Ärger");
    }));
    QString log;
    const QString output = work.filePath(QStringLiteral("raw.m4b"));
    build(book, output, ExportSettings{}, &log);
    EXPECT_TRUE(log.contains(QStringLiteral("strategy=passthroughConcat"))) << log.toStdString();
    const QStringList copied = packetSums({"-i", output});
    EXPECT_EQ(copied.size(), (103441 + 1024 + 1023) / 1024 + (131753 + 1024 + 1023) / 1024);
    EXPECT_EQ(copied, packetSums({"-i", source, "-bsf:a", "aac_adtstoasc"})
                          + packetSums({"-i", raw.last(), "-bsf:a", "aac_adtstoasc"}));

    const QStringList mixed = makeSources(QStringLiteral("mixed"), {{"m4a", 44100, 2.3456}, {"aac", 44100, 2.9876}});
    const QString beside = work.filePath(QStringLiteral("mixed.m4b"));
    build(import(mixed), beside, ExportSettings{}, &log);
    EXPECT_FALSE(log.contains(QStringLiteral("strategy=passthrough"))) << log.toStdString();
    constexpr int rate = 44100;
    const QVector<float> sources = JoinChecks::decodeInTurn(mixed, rate);
    const QVector<float> built = JoinChecks::decode(beside, rate);
    EXPECT_LE(std::abs(built.size() - sources.size()), 1024 + 1) << "one frame at the end at most";
    expectJoinsWhole(built, sources, {103441}, rate, "M4A beside raw AAC");
}

// Two MP3 files of one format (LAME, 128 kb/s, 44.1 kHz), and two M4A
// files, one chapter each, recorded as a saved book records them (each with
// its whole file's span): chapter files of their kind copy them, every
// packet the source's, at the bit rate asked for or above it.
TEST_F(SampleExactBuilds, ChapterFilesCopyWholeSourcesOfTheirKind)
{
    const struct {
        const char* suffix;
        OutputFormat format;
    } kinds[] = {{"mp3", OutputFormat::mp3}, {"m4a", OutputFormat::m4a}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.suffix);
        const QStringList paths = makeSources(QStringLiteral("copy-") + QLatin1String(kind.suffix),
                                              {{kind.suffix, 44100, 2.3456}, {kind.suffix, 44100, 2.7171}});
        QList<Bookmark> book = import(paths);
        ASSERT_EQ(book.size(), 2);
        for (Bookmark& chapter : book)
            chapter.duration = chapter.tracks.first().duration();
        for (const std::int64_t kbps : {128, 192}) {
            ExportSettings settings;
            settings.outputFormat = kind.format;
            settings.cbrBitrateKbps = kbps;
            const QString output = work.filePath(QStringLiteral("copies-%1-%2").arg(kind.suffix).arg(kbps));
            build(book, output, settings);
            const QStringList files = builtFiles(output, kind.format);
            ASSERT_EQ(files.size(), 2);
            for (qsizetype i = 0; i < files.size(); ++i)
                EXPECT_EQ(packetSums({"-i", files[i]}), packetSums({"-i", paths[i]})) << kbps << " kb/s, chapter " << i + 1;
        }
    }
}
