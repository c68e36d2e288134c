/*
 * Checks finished export files against the settings, metadata and chapters they were built from,
 * and writes the outcome to the diagnostic log. validate() is the outer call: validateAll() finds
 * the files and runs validateFile() on them, which gathers format, chapter, tag and cover checks
 * into one report per file. Tag loads run under a deadline, and a failed inspection becomes a
 * warning, so one unreadable part doesn't cost the rest of the report. For per-chapter output,
 * files and chapters are paired by position, which makes the file name order part of the result.
 */
#include "export/validation/ExportValidationService.h"

#include "platform/ExportDiagnosticLogger.h"
#include "export/validation/ValidationFileReaders.h"
#include "import/tags/LanguageCodeMapper.h"
#include "media/BlockingBridge.h"
#include "media/FFprobeInspector.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace validation_entry_detail {

// The expected length is the sum of the track durations; a chapter without tracks gives 0, which
// validateAll() takes as nothing to compare.
double chapterDuration(const Bookmark& chapter)
{
    double total = 0;
    for (const Track& t : chapter.tracks)
        total += t.duration();
    return total;
}

QString seconds1(double value)
{
    return QString::asprintf("%.1f", value) + QStringLiteral("s");
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A load that may hang (a bad file) gets the validation's deadline.
template <class T>
T withDeadline(T fallback, std::function<T()> load)
{
    // The deadline is a point in time counted from this call, so successive loads don't share one
    // allowance. The loads passed in capture their path by value and so don't depend on the
    // caller's variables.
    return syncBridge<T>(std::move(fallback), std::chrono::steady_clock::now() + ExportValidationService::loadDeadline,
                         std::move(load));
}

QList<ValidationTagItem> loadGeneral(const QString& path)
{
    const bool mp3 = QFileInfo(path).suffix().toLower() == QLatin1String("mp3");
    return mp3 ? ValidationFileReaders::ffmpegItems(path, ExportValidationService::loadDeadline)
               : ValidationFileReaders::mp4Items(path);
}

} // namespace validation_entry_detail

namespace validation_entry_detail {

// Finder-like order: runs of digits compare by value, other text by the
// locale, ignoring case.
int fileNameOrder(const QString& a, const QString& b)
{
    // Both names are cut into runs that are all digits or all non-digits and compared run by run.
    // "Part 2" and "Part 10" agree on "Part ", then 2 is less than 10, where a plain text
    // comparison would put "10" first.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a.at(i).isDigit();
        const bool db = b.at(j).isDigit();
        qsizetype ei = i, ej = j;
        while (ei < a.size() && a.at(ei).isDigit() == da)
            ++ei;
        while (ej < b.size() && b.at(ej).isDigit() == db)
            ++ej;
        const QString ra = a.mid(i, ei - i);
        const QString rb = b.mid(j, ej - j);
        int c = 0;
        if (da && db) {
            QString na = ra, nb = rb;
            // Leading zeros are dropped but one digit stays: "007" becomes "7", "000" becomes "0".
            while (na.size() > 1 && na.startsWith(QLatin1Char('0')))
                na.remove(0, 1);
            while (nb.size() > 1 && nb.startsWith(QLatin1Char('0')))
                nb.remove(0, 1);
            // Without leading zeros the longer number is the larger, and equal lengths compare
            // digit by digit. Nothing is converted to an integer, so a run of digits of any length
            // can't overflow.
            c = na.size() != nb.size() ? (na.size() < nb.size() ? -1 : 1) : na.compare(nb);
        } else {
            // Also used when a digit run meets a text run.
            c = QString::localeAwareCompare(ra.toCaseFolded(), rb.toCaseFolded());
        }
        if (c != 0)
            return c;
        i = ei;
        j = ej;
    }
    // At least one name is used up here, so the one with text left comes later: "Book" before
    // "Book 2".
    return (a.size() - i) == (b.size() - j) ? 0 : (a.size() - i < b.size() - j ? -1 : 1);
}

} // namespace validation_entry_detail

void sortURLsByFileName(QList<QUrl>& urls)
{
    // Names can compare equal though they differ, such as "07.mp3" and "7.mp3"; the stable sort
    // keeps those in the order they were listed.
    std::stable_sort(urls.begin(), urls.end(), [](const QUrl& a, const QUrl& b) {
        return validation_entry_detail::fileNameOrder(QFileInfo(a.toLocalFile()).fileName(),
                                                      QFileInfo(b.toLocalFile()).fileName())
            < 0;
    });
}

QList<QUrl> ExportValidationService::filesToValidate(const QUrl& output)
{
    const QString path = output.toLocalFile();
    const QFileInfo info(path);
    // A folder stands for a per-chapter or multi-part export: its audio files are taken by suffix,
    // in any letter case, and subfolders aren't searched.
    if (info.isDir()) {
        QList<QUrl> out;
        for (const QFileInfo& entry : QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs
                                                               | QDir::NoDotAndDotDot)) {
            const QString ext = entry.suffix().toLower();
            if (ext == QLatin1String("mp3") || ext == QLatin1String("m4a") || ext == QLatin1String("m4b"))
                out << QUrl::fromLocalFile(entry.filePath());
        }
        sortURLsByFileName(out);
        return out;
    }
    // Any one part leads to the whole set: "Book - Part 2.m4b" has the base name "Book - Part 2",
    // the pattern leaves "Book", and siblings beginning with "Book - Part " and having the same
    // suffix are collected. A name without a part number is used as it is, so "Book.m4b" finds the
    // same parts.
    QString base = info.completeBaseName();
    static const QRegularExpression partPattern(QStringLiteral(R"(^(.+?) - Part \d+$)"));
    if (const auto m = partPattern.match(base); m.hasMatch())
        base = m.captured(1);
    const QString prefix = base + QStringLiteral(" - Part ");
    const QString ext = info.suffix().toLower();
    QList<QUrl> parts;
    for (const QFileInfo& entry : info.dir().entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs
                                                           | QDir::NoDotAndDotDot)) {
        if (entry.suffix().toLower() == ext && entry.completeBaseName().startsWith(prefix))
            parts << QUrl::fromLocalFile(entry.filePath());
    }
    sortURLsByFileName(parts);
    // Fewer than two matches don't make a set, so the given file is validated alone.
    return parts.size() >= 2 ? parts : QList<QUrl>{output};
}

std::optional<QString> ExportValidationService::readTrackLanguage(const QString& path)
{
    const auto code = validation_entry_detail::withDeadline<std::optional<QString>>(
        std::nullopt, [path] { return ValidationFileReaders::mp4TrackLanguage(path); });
    // "und" is the standard code for an undetermined language, so it counts as no language, the
    // same as a failed load.
    if (!code || *code == QLatin1String("und"))
        return std::nullopt;
    return code;
}

QList<ValidationTagItem> ExportValidationService::loadMetadataItems(const QString& path,
                                                                    ValidationMetadataFormat format)
{
    const bool mp3 = QFileInfo(path).suffix().toLower() == QLatin1String("mp3");
    // A format that doesn't fit the file type gives an empty list rather than an error, which lets
    // validateFile() ask for both formats without looking at the suffix.
    if (format == ValidationMetadataFormat::iTunes)
        return mp3 ? QList<ValidationTagItem>{} : ValidationFileReaders::mp4Items(path);
    return mp3 ? ValidationFileReaders::ffmpegItems(path, loadDeadline) : QList<ValidationTagItem>{};
}

void ExportValidationService::compareChapters(const QList<ParsedChapter>& parsed, const QList<Bookmark>& chapters,
                                              FileValidationReport& report)
{
    using namespace validation_entry_detail;
    // Chapters are paired by position, so one missing in the middle shifts all later pairs. An
    // expected chapter with no counterpart still gets an entry, with its actual values unset;
    // parsed chapters beyond the expected ones get none here.
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const Bookmark& chapter = chapters.at(i);
        const double expected = chapterDuration(chapter);
        ChapterComparisonEntry entry;
        entry.index = i + 1;
        entry.expectedTitle = chapter.title;
        entry.expectedDuration = expected;
        if (i < parsed.size()) {
            const ParsedChapter& p = parsed.at(i);
            entry.actualTitle = p.title;
            // Outer white space is ignored, but letter case counts.
            entry.titleMatch = chapter.title.trimmed() == p.title.trimmed();
            entry.actualDuration = p.endTime - p.startTime;
            entry.durationMatch = std::fabs(expected - *entry.actualDuration) <= matchTolerance;
            if (i > 0) {
                // The absolute value treats an overlap like a hole: a previous end of 120.0 and a
                // start of 118.5 give "1.5s". A gap within matchTolerance adds no check, one up to
                // failureThreshold warns, and a larger one fails. The first chapter has no
                // predecessor and is left out.
                const double gap = std::fabs(p.startTime - parsed.at(i - 1).endTime);
                if (gap > matchTolerance)
                    report.checks << ValidationCheck{
                        QStringLiteral("Chapter ") + QString::number(i + 1) + QStringLiteral(" Position"),
                        gap <= failureThreshold ? ValidationStatus::warn : ValidationStatus::fail,
                        formatTime(parsed.at(i - 1).endTime), formatTime(p.startTime),
                        QStringLiteral("Gap from previous chapter: ") + seconds1(gap)};
            }
        }
        report.chaptersComparison << entry;
    }
}

FileValidationReport ExportValidationService::validateFile(const QUrl& file, const ExportSettings& settings,
                                                           const BookMetadata& metadata,
                                                           const QList<Bookmark>& chapters,
                                                           bool isPerChapterFile) const
{
    using namespace validation_entry_detail;
    FileValidationReport report;
    const QString path = file.toLocalFile();
    const QFileInfo info(path);
    const bool exists = info.exists();
    report.checks << ValidationCheck{QStringLiteral("File Exists"), exists ? ValidationStatus::pass : ValidationStatus::fail,
                                     QStringLiteral("true"), exists ? QStringLiteral("true") : QStringLiteral("false"),
                                     std::nullopt};
    // A missing file or a folder counts as 0 bytes and fails the size check. The lower bound of 0
    // keeps a negative size from turning into a huge unsigned one.
    const std::uint64_t size = exists && info.isFile() ? std::uint64_t(std::max<qint64>(info.size(), 0)) : 0;
    report.fileSize = size;
    report.checks << ValidationCheck{QStringLiteral("File Size"), size > 0 ? ValidationStatus::pass : ValidationStatus::fail,
                                     QStringLiteral("> 0"), size > 0 ? formatSize(size) : QStringLiteral("0"),
                                     std::nullopt};

    try {
        const AudioSourceFormat format = FFprobeInspector().inspect(path);
        if (settings.outputFormat == OutputFormat::mp3) {
            // Matching a part of the name accepts variants such as "mp3float" as well as "mp3".
            const bool mp3 = format.codec.toLower().contains(QLatin1String("mp3"));
            report.checks << ValidationCheck{QStringLiteral("Codec"), mp3 ? ValidationStatus::pass : ValidationStatus::fail,
                                             QStringLiteral("MP3"), format.codec, std::nullopt};
        } else {
            report.checks << checkCodec(format, settings);
        }
        report.checks << checkSampleRate(format, settings) << checkChannels(format, settings)
                      << checkBitrate(format, settings);
        // A per-chapter file holds one chapter, so the total of all chapters would never suit it;
        // validateAll() compares its length with its own chapter instead.
        if (!isPerChapterFile)
            report.checks << checkDuration(format, chapters);
    } catch (const std::exception& e) {
        report.checks << ValidationCheck{QStringLiteral("FFprobe"), ValidationStatus::warn, QStringLiteral("inspectable"),
                                         QStringLiteral("error"), QString::fromUtf8(e.what())};
    }

    if (!isPerChapterFile) {
        // The same parsed list serves both steps: one check for the list as a whole, then the
        // entries chapter by chapter.
        const QList<ParsedChapter> parsed = readChapterDump(path);
        report.checks << checkChapterList(parsed, chapters);
        compareChapters(parsed, chapters, report);
    }

    // Tags: the general list, then the iTunes and ID3 items it lacks.
    QList<ValidationTagItem> items
        = withDeadline<QList<ValidationTagItem>>({}, [path] { return loadGeneral(path); });
    for (ValidationMetadataFormat format : {ValidationMetadataFormat::iTunes, ValidationMetadataFormat::id3}) {
        const auto extra
            = withDeadline<QList<ValidationTagItem>>({}, [path, format] { return loadMetadataItems(path, format); });
        for (const ValidationTagItem& item : extra) {
            // Items are told apart by identifier alone, and the one already in the list is kept,
            // so the general list takes precedence. An item with an empty identifier is never
            // taken for a known one.
            const bool known = !item.identifier.isEmpty()
                && std::any_of(items.begin(), items.end(),
                               [&](const ValidationTagItem& i) { return i.identifier == item.identifier; });
            if (!known)
                items << item;
        }
    }
    const QString extension = info.suffix();
    report.metadataDump = makeMetadataDump(items, metadata, extension, isPerChapterFile);
    // "mdhd" is a header of MP4 tracks, so the row is left out for MP3.
    if (extension.toLower() != QLatin1String("mp3")) {
        const std::optional<QString> expected
            = metadata.language ? LanguageCodeMapper::resolveISO6392(*metadata.language) : std::nullopt;
        const std::optional<QString> actual = readTrackLanguage(path);
        // The status stays unset when neither side names a language, as there is nothing to judge.
        // Expected "eng" and found "eng" passes; "eng" against "deu", or a language on one side
        // only, fails.
        std::optional<ValidationStatus> status;
        if (expected && actual && *expected == *actual)
            status = ValidationStatus::pass;
        else if (expected || actual)
            status = ValidationStatus::fail;
        report.metadataDump << MetadataEntry{QStringLiteral("Language (mdhd)"), expected,
                                             actual.value_or(QStringLiteral("(none)")), status};
    }
    report.checks << checkTags(items, metadata, extension, isPerChapterFile)
                  << checkCoverArt(items, metadata.coverImageData);
    report.fileURL = file;
    return report;
}

QList<FileValidationReport> ExportValidationService::validateAll(const QUrl& output, const ExportSettings& settings,
                                                                 const BookMetadata& metadata,
                                                                 const QList<Bookmark>& chapters) const
{
    using namespace validation_entry_detail;
    const QList<QUrl> files = filesToValidate(output);
    // These two formats are written as one file per chapter; with others, a file is checked
    // against the full chapter list.
    const bool perChapter = settings.outputFormat == OutputFormat::mp3 || settings.outputFormat == OutputFormat::m4a;
    QList<FileValidationReport> reports;
    for (qsizetype i = 0; i < files.size(); ++i) {
        FileValidationReport report = validateFile(files.at(i), settings, metadata, chapters, perChapter);
        // File i is held against chapter i, which relies on the numeric order from
        // filesToValidate(): sorted as plain text, "10" would come before "2" and be compared with
        // the wrong chapter. Files beyond the last chapter get no duration check.
        if (perChapter && i < chapters.size()) {
            const Bookmark& chapter = chapters.at(i);
            const double expected = chapterDuration(chapter);
            try {
                const double actual = FFprobeInspector().inspect(files.at(i).toLocalFile()).duration;
                if (expected > 0) {
                    const double d = std::fabs(actual - expected);
                    // The difference is graded on the same two limits as the chapter gaps, both
                    // inclusive. If 100.0 s are expected, 103.2 s found and 3.2 is above
                    // matchTolerance, the detail reads "Diff: 3.2s vs bookmark" and the quoted
                    // title.
                    const ValidationStatus status = d <= matchTolerance ? ValidationStatus::pass
                        : d <= failureThreshold                         ? ValidationStatus::warn
                                                                        : ValidationStatus::fail;
                    const QString detail = d <= matchTolerance
                        ? QStringLiteral("Matches bookmark ") + quoted(chapter.title)
                        : QStringLiteral("Diff: ") + QString::asprintf("%.1f", d) + QStringLiteral("s vs bookmark ")
                            + quoted(chapter.title);
                    report.checks << ValidationCheck{QStringLiteral("Chapter Duration"), status, seconds1(expected),
                                                     seconds1(actual), detail};
                }
            } catch (...) {
            }
        }
        reports << report;
    }
    return reports;
}

void ExportValidationService::validate(const QUrl& output, const ExportSettings& settings,
                                       const BookMetadata& metadata, const QList<Bookmark>& chapters) const
{
    try {
        // The text for all files is complete before anything is logged, so the log gets one whole
        // block or, after an exception, none of it.
        const QString text = makeReportText(validateAll(output, settings, metadata, chapters), settings);
        auto& logger = ExportDiagnosticLogger::shared();
        if (logger.isActive())
            logger.logRaw(QStringLiteral("\n") + text);
    } catch (...) {
        // The validation is a diagnostic: it never fails a build.
    }
}
