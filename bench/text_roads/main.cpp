// One book's text on every road, as the application reads, builds and
// updates it: the sources in a folder are imported as a drop imports them,
// built as one M4B (copied, encoded, from mixed sources) and one file per
// chapter (MP3, M4A), then updated three times (one field changed, nothing
// changed, a new cover and a chapter renamed) and one chapter file updated
// opened alone. After every step it writes what the application shows and
// which files it wrote, for other programs to read them beside it:
//
//   build/bench/text_roads SOURCES OUT
//
// SOURCES holds "mixed/" (sources of any format) and "aac/" (AAC sources
// that can be copied), "cover2.jpg" is the second cover. OUT gets one folder
// per road and "steps.json". Update Metadata runs as the application runs
// it, on the built files opened as the book.

#include "BenchApplication.h"
#include "book/BookMetadataStore.h"
#include "book/ImportFinalizer.h"
#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/service/DefaultExportService.h"
#include "export/strategies/MultiFileExportStrategy.h"
#include "export/service/ExportContext.h"
#include "import/AudioMetadataService.h"
#include "import/FileImportService.h"
#include "import/TrackOrdering.h"
#include "import/tags/TagEncodingRepair.h"
#include "model/ExportError.h"
#include "platform/CancellationToken.h"
#include "ui/export/ExportViewModel.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace {

// A book as the application would show it. It serves both as the result of an import and, once its
// fields are edited, as the expectation an update is held against.
struct Shown {
    BookMetadata metadata;
    QList<Bookmark> chapters;
};

// An unset field becomes JSON null, which keeps it apart from a field set to an empty string.
QJsonValue optional(const std::optional<QString>& s) { return s ? QJsonValue(*s) : QJsonValue(); }

// Flattens a book to JSON. The cover is reduced to whether there is one, so a swapped cover shows
// only in the copied files.
QJsonObject describe(const Shown& shown)
{
    const BookMetadata& m = shown.metadata;
    QJsonObject o{{"title", m.title},         {"author", optional(m.author)},     {"narrator", optional(m.narrator)},
                  {"genre", optional(m.genre)}, {"comment", optional(m.comment)}, {"year", optional(m.year)},
                  {"sortTitle", optional(m.sortTitle)}, {"sortAuthor", optional(m.sortAuthor)},
                  {"cover", bool(m.coverImageData && !m.coverImageData->isEmpty())}};
    QJsonArray chapters;
    double start = 0;
    for (const Bookmark& b : shown.chapters) {
        // Chapters that are whole tracks carry no offset, so their start is the sum of the lengths
        // before them: tracks of 60 s and 30 s start at 0 and 60. A chapter mark's own offset
        // takes precedence.
        const double at = b.startOffset > 0 ? b.startOffset : start;
        chapters.append(QJsonObject{{"title", b.title}, {"start", at}});
        start = at + (b.duration > 0 ? b.duration : (b.tracks.isEmpty() ? 0 : b.tracks.first().duration()));
    }
    o["chapters"] = chapters;
    return o;
}

// The files imported as a drop imports them: read, repaired across tracks, in
// natural order, the book's fields from their tags; one chapter per track,
// or a single file's own chapter marks.
Shown importFiles(const QList<QUrl>& urls, const std::optional<QUrl>& folder)
{
    const AudioMetadataService importer;
    const TrackLoadOutcome loaded = importer.loadTracksWithOutcome(FileImportService().collectAudioFiles(urls));
    // Repair sees all the tracks together before they are put in order, and both come before the
    // cached formats are refreshed.
    const QList<Track> tracks =
        importer.refreshCachedFormats(TrackOrdering::naturalOrder(TagEncodingRepair::repairTracks(loaded.tracks)));
    // The store lives only for this call; finalize() fills it from the tracks and the folder, if
    // there is one, and the metadata is taken out of it.
    BookMetadataStore store;
    ImportFinalizerService().finalize(store, tracks, folder);
    Shown shown{store.makeBookMetadata(), {}};
    // Marks count only when the book is a single file. With several files each one is a chapter,
    // even if it has marks inside.
    if (tracks.size() == 1 && !tracks.front().chapters().isEmpty()) {
        const QList<ChapterMarker>& marks = tracks.front().chapters();
        for (qsizetype i = 0; i < marks.size(); ++i) {
            Bookmark b;
            b.title = marks.at(i).title();
            b.startOffset = marks.at(i).time();
            // A chapter ends where the next begins, and the last at the end of the track: marks at
            // 0 and 40 in a 100 s file give 40 s and 60 s.
            b.duration = (i + 1 < marks.size() ? marks.at(i + 1).time() : tracks.front().duration()) - b.startOffset;
            b.tracks = {tracks.front()};
            shown.chapters << b;
        }
        return shown;
    }
    for (const Track& t : tracks) {
        Bookmark b;
        b.title = t.title();
        b.tracks = {t};
        shown.chapters << b;
    }
    return shown;
}

// One way to build the book. The name is both the output folder and the label in steps.json;
// sources is a subfolder of SOURCES.
struct Road {
    QString name;
    QString sources;
    OutputFormat format;
    PassthroughPolicy passthrough;
};

} // namespace

// Takes each road in turn through import, build and updates, collecting the records in one array.
// A failure is counted and the run goes on, so the exit code is 1 if anything failed, and 2 for
// missing arguments.
int main(int argc, char** argv)
{
    prepareBenchProcess();
    QApplication app(argc, argv);
    useBuiltTools();
    if (argc < 3) {
        std::fprintf(stderr, "usage: text_roads SOURCES OUT\n");
        return 2;
    }
    const QDir sources(QString::fromLocal8Bit(argv[1]));
    const QDir out(QString::fromLocal8Bit(argv[2]));
    QFile cover2(sources.filePath("cover2.jpg"));
    cover2.open(QIODevice::ReadOnly);
    const QByteArray secondCover = cover2.readAll();

    DefaultExportService::Parts parts;
    const QString prefs = out.filePath("prefs.ini");
    // Each call opens the same INI file in OUT, so the preferences used here are kept with the
    // run's output.
    parts.preferences = [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); };
    // Reports failure on every call, so the builds run without a sleep lock.
    parts.inhibit = [](const QString&, QString* error) {
        *error = QStringLiteral("no sleep lock");
        return -1;
    };
    const auto service = DefaultExportService::create(parts);

    // The first two roads share their sources and differ only in the passthrough policy, which
    // lets a copied and an encoded book be compared.
    const QList<Road> roads{{"m4b-copy", "aac", OutputFormat::m4b, PassthroughPolicy::force},
                            {"m4b-encode", "aac", OutputFormat::m4b, PassthroughPolicy::disabled},
                            {"m4b-mixed", "mixed", OutputFormat::m4b, PassthroughPolicy::automatic},
                            {"mp3-chapters", "mixed", OutputFormat::mp3, PassthroughPolicy::automatic},
                            {"m4a-chapters", "mixed", OutputFormat::m4a, PassthroughPolicy::automatic}};
    QJsonArray steps;
    int failures = 0;
    for (const Road& road : roads) {
        const QString folder = sources.filePath(road.sources);
        Shown shown = importFiles({QUrl::fromLocalFile(folder)}, QUrl::fromLocalFile(folder));
        steps.append(QJsonObject{{"road", road.name}, {"step", "imported"}, {"shown", describe(shown)}});

        const bool book = road.format == OutputFormat::m4b;
        const QString target = out.filePath(road.name);
        // Clears an earlier run, including the copies record() keeps below this folder;
        // QFile::copy() does not overwrite, so old copies would otherwise stay.
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        // The export takes a file path for one M4B but a folder for one file per chapter.
        const QUrl output = QUrl::fromLocalFile(book ? QDir(target).filePath("Book.m4b") : target);
        ExportSettings settings;
        settings.outputFormat = road.format;
        settings.passthroughPolicy = road.passthrough;
        settings.cbrBitrateKbps = 64;
        std::optional<ExportOutcome> outcome;
        auto task = service->exportBook(shown.chapters, shown.metadata, output, settings,
                                        ExportInputs::protectedSourceIdentities(shown.chapters), {},
                                        [&](const ExportOutcome& o) { outcome = o; });
        // Serves events until the callback has set the outcome. There is no time limit, and the
        // callback writes to a local, so the loop must not be left early.
        while (!outcome)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!outcome->succeeded()) {
            std::fprintf(stderr, "%s: build failed: %s\n", qPrintable(road.name),
                         qPrintable(localizedDescription(outcome->error)));
            // Without built files there is nothing to update, so only the "imported" record of
            // this road remains.
            ++failures;
            continue;
        }
        // The paths are worked out once, from the titles the build used and numbers counted from
        // 1. Later renames change a title but not this list, so the updates keep addressing the
        // files as built.
        QStringList files;
        if (book)
            files << output.toLocalFile();
        else
            for (qsizetype i = 0; i < shown.chapters.size(); ++i)
                files << QDir(target).filePath(
                    MultiFileExportStrategy::chapterFileName(int(i + 1), shown.chapters.at(i).title, road.format));
        const QString ext = road.format == OutputFormat::mp3 ? "mp3" : "m4a";

        // Reads the written files back through the same import and stores that beside what was
        // expected. It compares nothing itself; a difference shows only in steps.json.
        auto record = [&](const QString& step, const Shown& expected, const QStringList& written) {
            QList<QUrl> urls;
            for (const QString& f : written)
                urls << QUrl::fromLocalFile(f);
            const Shown reread = importFiles(urls, std::nullopt);
            // The files as this step left them, for the readers.
            const QString kept = out.filePath(QStringLiteral("%1/step %2").arg(road.name).arg(steps.size()));
            // The number in the folder's name is the index of this record in steps.json and runs
            // on across roads: the first road's "built" is step 1, since "imported" is 0.
            QDir().mkpath(kept);
            QStringList copies;
            for (const QString& f : written) {
                copies << QDir(kept).filePath(QFileInfo(f).fileName());
                // The next update works on the same paths, so each state has to be copied before
                // it.
                QFile::copy(f, copies.back());
            }
            steps.append(QJsonObject{{"road", road.name},
                                     {"step", step},
                                     {"format", book ? "m4b" : ext},
                                     {"files", QJsonArray::fromStringList(copies)},
                                     {"shown", describe(expected)},
                                     {"reread", describe(reread)}});
            std::printf("%s: %s\n", qPrintable(road.name), qPrintable(step));
            std::fflush(stdout);
        };
        // Writes the book's fields and chapters into files that exist already. An M4B gets all
        // chapters in one file; otherwise file i takes the title of chapter i, so both lists must
        // have the same order and length.
        auto update = [&](const Shown& s, const QStringList& written) {
            DefaultInPlaceUpdateService updater;
            ManualCancellationToken token;
            InPlaceUpdateMode mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(written.front()),
                                                                   InPlaceSourceFormat::m4b);
            if (!book) {
                QList<InPlaceUpdateMode::FileUpdate> updates;
                for (qsizetype i = 0; i < written.size(); ++i)
                    updates.append({QUrl::fromLocalFile(written.at(i)), s.chapters.at(i).title, std::nullopt});
                mode = InPlaceUpdateMode::multipleFiles(updates);
            }
            try {
                // The backup is dropped only after the update returned. If it throws, the failure
                // is counted and the following record shows the files as they then are.
                DefaultInPlaceUpdateService::removeBackup(
                    updater.updateMetadata(mode, s.metadata, ExportViewModel::chapterInfos(s.chapters), token, {}));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: update failed: %s\n", qPrintable(road.name), e.what());
                ++failures;
            }
        };
        // Here the expectation still comes from the source files, so this record sets the import
        // of the sources against that of the result.
        record("built", shown, files);
        // Update Metadata edits the book the application opens: the files it built.
        QList<QUrl> builtUrls;
        for (const QString& f : files)
            builtUrls << QUrl::fromLocalFile(f);
        // From here on the expectation starts from what the built files themselves say, and each
        // edit below adds to it.
        shown = importFiles(builtUrls, std::nullopt);
        // The emoji and its skin tone lie beyond 16 bits, so each takes a surrogate pair in the
        // QString and four bytes in UTF-8.
        shown.metadata.comment = QStringLiteral("Changed \u2713 comment \U0001F44D\U0001F3FD");
        update(shown, files);
        record("updated one field", shown, files);
        // The same book is written a second time, which shows what an update does to the files
        // when no field differs.
        update(shown, files);
        record("updated nothing changed", shown, files);
        shown.metadata.coverImageData = secondCover;
        // Needs a book of at least two chapters. The title joins Devanagari with an emoji made of
        // four code points, one of them a zero-width joiner, so cutting it between them would
        // show.
        shown.chapters[1].title = QStringLiteral("Renamed \u0928\u092F\u093E \U0001F9D1\U0001F3FF\u200D\U0001F4BB");
        update(shown, files);
        record("updated cover and a chapter renamed", shown, files);
        if (!book) {
            // The second file opened alone: the book is that file.
            const QString second = files.at(1);
            // Imported by itself, the file gives a book of its own, with fields from its tags
            // alone.
            Shown alone = importFiles({QUrl::fromLocalFile(second)}, std::nullopt);
            alone.metadata.narrator = QStringLiteral("Another \u0646\u0627\u0638\u0631");
            DefaultInPlaceUpdateService updater;
            ManualCancellationToken token;
            try {
                // Only one chapter is passed, starting at 0 and with the title just read, so the
                // narrator is the one field that changes.
                DefaultInPlaceUpdateService::removeBackup(updater.updateMetadata(
                    InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(second), road.format == OutputFormat::mp3
                                                                                  ? InPlaceSourceFormat::mp3
                                                                                  : InPlaceSourceFormat::m4a),
                    alone.metadata, {ChapterInfo{alone.chapters.front().title, 0, std::nullopt}}, token, {}));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: update alone failed: %s\n", qPrintable(road.name), e.what());
                ++failures;
            }
            record("one file updated alone", alone, {second});
        }
    }
    // Written after the last road, so a run that is broken off leaves its copies but no new
    // steps.json.
    QFile json(out.filePath("steps.json"));
    json.open(QIODevice::WriteOnly);
    json.write(QJsonDocument(steps).toJson());
    return failures == 0 ? 0 : 1;
}
