/*
 * Generates short tone files, wraps them as books, runs them through the export service and
 * decodes the results for measuring. The path runs from makeToneBook or bookOfFiles through
 * makeService and build to decode or decodeInTurn, whose samples go to toneChange. The link
 * between the two ends is frequency: the same function sets a chapter's tone and tells the search
 * which tone to look for. Failures to generate, import, measure or build come back as an empty
 * book, no value or zero, so callers have to check before they go on.
 */
#include "ExportRoadSupport.h"

#include "TestMedia.h"
#include "ToneChecks.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "export/tags/MetadataWritingService.h"
#include "media/MediaAsset.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <cmath>

namespace ExportRoadSupport {

// Neighbours lie 180 Hz apart: chapter 0 is 250 Hz, chapter 1 is 430 Hz. Index 59 gives 10870 Hz,
// the last one below half of decodeRate (11025 Hz); a longer book would need closer tones or a
// higher rate.
double frequency(int chapter) { return 250.0 + 180.0 * chapter; }

namespace {

// The standard tag writer, after a step of the caller's.
class WriterAfterStep : public MetadataWritingService {
public:
    // The step must be set, since the writing methods call it unchecked; makeService uses this
    // class just when beforeTags is set. A step that throws keeps the tags from being written.
    explicit WriterAfterStep(std::function<void()> step)
        : m_step(std::move(step)), m_writer(DefaultExportService::makeMetadataWriter())
    {
    }
    void writeChapters(const QList<ChapterInfo>& chapters, const QString& path) override
    {
        m_step();
        m_writer->writeChapters(chapters, path);
    }
    void writeMetadataAndChapters(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                  const QString& path, bool isFreshExport, const CancellationToken* cancelToken) override
    {
        m_step();
        m_writer->writeMetadataAndChapters(items, chapters, path, isFreshExport, cancelToken);
    }
    void writeMetadataAndChaptersFromBackup(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                            const QString& path, bool isFreshExport,
                                            const CancellationToken* cancelToken,
                                            const std::optional<QString>& sessionBackup) override
    {
        m_step();
        m_writer->writeMetadataAndChaptersFromBackup(items, chapters, path, isFreshExport, cancelToken,
                                                     sessionBackup);
    }

private:
    std::function<void()> m_step;
    std::shared_ptr<MetadataWritingService> m_writer;
};

} // namespace

std::shared_ptr<DefaultExportService> makeService(const QString& prefsPath, BuildSteps steps)
{
    // A folder set in the environment wins over the built-in one. qputenv changes the whole
    // process, so the value stays for later services.
    if (qEnvironmentVariableIsEmpty("TOLVANE_TOOLS_DIR"))
        qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
    DefaultExportService::Parts parts;
    if (steps.beforeTags)
        parts.metadataService = std::make_shared<WriterAfterStep>(std::move(steps.beforeTags));
    if (steps.beforePlan)
        parts.planBuilder = [step = std::move(steps.beforePlan)](const QList<Bookmark>& b, const ExportSettings& s) {
            step();
            return ExportPlanBuilder::build(b, s);
        };
    parts.preferences = [prefsPath] { return std::make_unique<QSettings>(prefsPath, QSettings::IniFormat); };
    parts.inhibit = [](const QString&, QString* error) {
        *error = QStringLiteral("no sleep lock in tests");
        return -1;
    };
    return DefaultExportService::create(parts);
}

QList<Bookmark> bookOfFiles(const QString& folder, const QString& ext, const QString& codecName, int channels)
{
    QList<Bookmark> book;
    // Name order decides the chapter numbers, so numbers in file names need equal width: "10"
    // would come before "2".
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.") + ext}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(QDir(folder).filePath(name));
        f.title = name;
        f.duration = chapterSeconds;
        f.cachedCodec = codecName;
        f.cachedSampleRate = 44100;
        f.cachedChannels = channels;
        f.cachedBitrate = 64000;
        Bookmark b;
        b.title = QStringLiteral("Chapter %1").arg(book.size() + 1);
        b.tracks = {Track(f)};
        book.append(b);
    }
    return book;
}

QList<Bookmark> makeToneBook(const QString& folder, int chapters, const QString& ext, const QStringList& codecArgs,
                             const QString& codecName, int cachedBitrate)
{
    QDir().mkpath(folder);
    // All tone files in one ffmpeg run: one lavfi input and one output per chapter.
    QStringList args;
    QStringList paths;
    for (int i = 0; i < chapters; ++i)
        args << "-f" << "lavfi" << "-i"
             << QString("sine=frequency=%1:sample_rate=44100:duration=%2").arg(frequency(i)).arg(chapterSeconds);
    for (int i = 0; i < chapters; ++i) {
        paths << QDir(folder).filePath(QString("%1.%2").arg(i, 2, 10, QChar('0')).arg(ext));
        // Without the map ffmpeg would pick its own stream for each output, and the chapters would
        // share one tone. The sine source is mono; -ac 2 makes it the two channels noted in the
        // track below.
        args << "-map" << QString("%1:a").arg(i) << "-ac" << "2";
        args << codecArgs << paths.last();
    }
    QList<Bookmark> book;
    if (!TestMedia::runFFmpeg(args))
        return book;
    for (int i = 0; i < chapters; ++i) {
        const QString path = paths.at(i);
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        f.title = QString("Part %1").arg(i + 1);
        // Measured rather than assumed: a codec that works in whole frames can make the file a
        // little longer than chapterSeconds.
        f.duration = measuredSeconds(path);
        f.cachedCodec = codecName;
        f.cachedSampleRate = 44100;
        f.cachedChannels = 2;
        f.cachedBitrate = cachedBitrate;
        Bookmark b;
        b.title = QString("Chapter %1").arg(i + 1);
        b.tracks = {Track(f)};
        book.append(b);
    }
    return book;
}

std::optional<HeadlessBookImporter::MadeBook> importBook(const QStringList& paths)
{
    HeadlessBookImporter::Request request;
    for (const QString& path : paths)
        request.urls << QUrl::fromLocalFile(path);
    request.bookID = QUuid::createUuid();
    request.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    QObject context;
    AsyncTask<HeadlessBookImporter::Outcome> task = HeadlessBookImporter::makeBook(request, &context);
    // qWaitFor keeps the event loop running, and the order of the two conditions matters: result()
    // is read just when the task is done.
    if (!QTest::qWaitFor([&] { return task.isDone(); }, 120000) || !task.result().ok())
        return std::nullopt;
    return task.result().book;
}

double measuredSeconds(const QString& path)
{
    try {
        return MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10))->duration();
    } catch (...) {
        return 0;
    }
}

std::optional<ExportOutcome> build(DefaultExportService& service, const QList<Bookmark>& book,
                                   const BookMetadata& metadata, const QUrl& output, const ExportSettings& settings,
                                   const std::function<void(ExportTask&)>& whileRunning,
                                   const std::function<void(const ExportProgress&)>& progress)
{
    std::optional<ExportOutcome> outcome;
    auto task = service.exportBook(book, metadata, output, settings, ExportInputs::protectedSourceIdentities(book), progress,
                                   [&](const ExportOutcome& o) { outcome = o; });
    if (whileRunning)
        whileRunning(*task);
    QElapsedTimer timer;
    timer.start();
    while (!outcome && timer.elapsed() < 480000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing waits; the short sleep keeps this loop from
        // taking a whole core away from the build.
        QThread::msleep(2);
    }
    return outcome;
}

QVector<float> decode(const QString& path)
{
    return ToneChecks::decode(path, decodeRate);
}

QVector<float> decodeInTurn(const QStringList& paths)
{
    QStringList args{"-v", "error"};
    QString graph;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // The container's length ends the file; a decoder alone runs on to
        // the end of the last coded frame.
        const double seconds = measuredSeconds(paths.at(i));
        // Placed before its -i, the limit applies to this input alone. An unknown length (0) sets
        // no limit.
        if (seconds > 0)
            args << "-t" << QString::asprintf("%.6f", seconds);
        args << "-i" << paths.at(i);
        // Two files give [0:a][1:a]concat=n=2:v=0:a=1[out]. The labels must follow the input
        // order, since concat plays them as listed.
        graph += QString("[%1:a]").arg(i);
    }
    graph += QString("concat=n=%1:v=0:a=1[out]").arg(paths.size());
    args << "-filter_complex" << graph << "-map" << "[out]" << "-ac" << "1" << "-ar" << QString::number(decodeRate)
         << "-f" << "f32le" << "-";
    return ToneChecks::readFloats(args);
}

double toneChange(const QVector<float>& s, int k, double expected)
{
    // k must be at least 1, since chapter 0 has no tone before it. For k = 1 the search is for 430
    // Hz taking over from 250 Hz. Half a chapter, 0.35 s, keeps the joins on either side, some 0.7
    // s away, out of the search.
    return ToneChecks::onset(s, decodeRate, frequency(k), frequency(k - 1), expected, expected + chapterSeconds / 2);
}

QStringList listing(const QString& folder)
{
    QStringList out;
    for (const QFileInfo& info :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        // A folder can't be opened as a file, so it is listed by name with the hash of no data,
        // and what lies inside it isn't compared.
        QFile f(info.filePath());
        f.open(QIODevice::ReadOnly);
        out << info.fileName() + ":" + QString::number(qHash(f.readAll()));
    }
    return out;
}

} // namespace ExportRoadSupport
