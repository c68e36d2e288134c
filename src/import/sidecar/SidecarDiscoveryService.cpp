/*
 * Collects chapter files that lie beside audio files, examines them and pairs the accepted ones
 * with the audio. Whole-book discovery gathers candidates by name and by folder scan, examines
 * them in turn and keeps the best-scoring match. Per-file discovery runs one evaluation per audio
 * file in parallel, looking only at files named after it, and afterwards gives a lone unmatched
 * file in a folder a whole-book search of its own. Both routes go through examine, which reads,
 * detects, parses and validates. The settings are plain members, so they must be in place before a
 * discovery starts.
 */
#include "import/sidecar/SidecarDiscoveryService.h"

#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SidecarText.h"
#include "platform/BackgroundWork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

// The order is a priority: evaluatePerFile takes the first candidate that is accepted, so for a
// base name "book" the file "book.chapters.txt" is tried before "book.cue", and both before
// "book.txt" from sidecarExtensions.
const QStringList& SidecarDiscoveryService::namedSuffixes()
{
    static const QStringList list = {QStringLiteral(".chapters.txt"), QStringLiteral(".cue"),
                                     QStringLiteral("_chapters.txt"), QStringLiteral("-chapters.txt"),
                                     QStringLiteral(".ffmetadata")};
    return list;
}

const QStringList& SidecarDiscoveryService::sidecarExtensions()
{
    static const QStringList list = {QStringLiteral("cue"), QStringLiteral("txt"), QStringLiteral("xml"),
                                     QStringLiteral("ffmetadata")};
    return list;
}

// Compared with lower-cased names, and only in the folder scan. A file named after the audio is
// still a candidate, such as "info.txt" for a base name "info".
const QStringList& SidecarDiscoveryService::ignoredFileNames()
{
    static const QStringList list = {QStringLiteral("readme.txt"), QStringLiteral("info.txt"),
                                     QStringLiteral("notes.txt"), QStringLiteral("license.txt"),
                                     QStringLiteral("changelog.txt")};
    return list;
}

SidecarReadResult SidecarDiscoveryService::readSidecarText(const QUrl& url) { return SidecarFileReader::read(url); }

bool SidecarDiscoveryService::fitsBook(const SidecarParseResult& result, qsizetype audioFileCount)
{
    // A sheet naming several files restarts its times in each of them: its
    // chapters fit the first file only, never a book of several files.
    return audioFileCount <= 1 || !CueParser::namesSeveralFiles(result);
}

// The key by which applyFallback recognises a chapter file already in use. canonicalFilePath is
// empty for a path that does not exist, and the cleaned path then stands in for it.
QString SidecarDiscoveryService::normalizedPath(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return (canonical.isEmpty() ? QDir::cleanPath(path) : canonical).toLower();
}

namespace {
QUrl fileInFolder(const QString& folder, const QString& name)
{
    // The root folder already ends in a slash; adding another would give "//name", a URL unequal
    // to the scanned one, and defeat the duplicate checks.
    return QUrl::fromLocalFile(folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name);
}
}

QList<QUrl> SidecarDiscoveryService::namedCandidates(const QList<QUrl>& audioURLs) const
{
    QList<QUrl> candidates;
    // The duplicate check is needed because ".cue" and ".ffmetadata" come from both lists, and
    // because several audio files can share a base name.
    const auto consider = [&](const QUrl& candidate) {
        if (!candidates.contains(candidate) && QFileInfo::exists(candidate.toLocalFile()))
            candidates.append(candidate);
    };
    for (const QUrl& audio : audioURLs) {
        const QString folder = SidecarText::folderPath(audio);
        const QString base = SidecarText::baseName(audio);
        for (const QString& suffix : namedSuffixes())
            consider(fileInFolder(folder, base + suffix));
        for (const QString& ext : sidecarExtensions())
            consider(fileInFolder(folder, base + QLatin1Char('.') + ext));
    }
    return candidates;
}

bool SidecarDiscoveryService::hasNamedCandidates(const QList<QUrl>& audioURLs) const
{
    return !namedCandidates(audioURLs).isEmpty();
}

QList<QUrl> SidecarDiscoveryService::scanFolder(const QUrl& folder) const
{
    QList<QUrl> found;
    const QDir dir(folder.toLocalFile());
    if (!dir.exists())
        return found;
    // Sorting by name keeps the candidate order stable, which decides ties in discover.
    // Directories and system entries such as pipes are listed too; the readers turn away whatever
    // is not a regular file.
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QUrl url = QUrl::fromLocalFile(dir.filePath(name));
        const QString ext = SidecarText::pathExtension(url).toLower();
        const QString lowerName = name.toLower();
        if (!sidecarExtensions().contains(ext) || ignoredFileNames().contains(lowerName))
            continue;
        // Extensions other than "txt" are specific enough to accept without opening the file. A
        // "txt" file can hold anything, so it counts only if the sniffer recognises a format in
        // its first bytes.
        if (ext != QLatin1String("txt")) {
            found.append(url);
            continue;
        }
        // Never blocks on a named pipe: only regular files are opened.
        const auto prefix = SidecarFileReader::readPrefix(url.toLocalFile(), sniffBytes);
        if (!prefix || prefix->isEmpty())
            continue;
        if (sniffer.sniff(SidecarFileReader::decodePrefix(*prefix), url).format)
            found.append(url);
    }
    return found;
}

QList<QByteArray> SidecarDiscoveryService::singleByteChapterTexts(const QList<QUrl>& audioURLs) const
{
    QList<QByteArray> texts;
    if (audioURLs.isEmpty())
        return texts;
    // Gathers candidates as discover does, named ones first and then the folder of the first audio
    // file, so the evidence comes from the same files that discovery would examine.
    QList<QUrl> candidates = namedCandidates(audioURLs);
    for (const QUrl& scanned : scanFolder(QUrl::fromLocalFile(SidecarText::folderPath(audioURLs.first()))))
        if (!candidates.contains(scanned))
            candidates.append(scanned);
    for (const QUrl& candidate : candidates)
        if (auto bytes = SidecarFileReader::singleByteText(candidate.toLocalFile()))
            texts.append(std::move(*bytes));
    return texts;
}

std::optional<SidecarParseResult> SidecarDiscoveryService::examine(const QUrl& candidate,
                                                                   std::optional<std::int64_t> durationMs,
                                                                   std::optional<SidecarReadError>* readError,
                                                                   const QList<CueParser::BookFile>& bookFiles) const
{
    const SidecarReadResult read = SidecarFileReader::read(candidate, albumCodePage);
    if (!read.ok()) {
        // Set only when reading fails. An unrecognised or invalid file also returns none but
        // leaves this empty, and that is how discover tells an error from a plain rejection.
        if (readError)
            *readError = read.error;
        return std::nullopt;
    }
    const auto detection = SidecarParserRegistry::detectParser(*read.text, candidate);
    if (!detection)
        return std::nullopt;
    // Laid over the book before validation, so the checks below see the chapter times as they will
    // be used.
    const SidecarParseResult parsed = CueParser::layOver(detection->parser->parse(*read.text, candidate), bookFiles);

    SidecarParseResult accepted;
    accepted.format = parsed.format;
    accepted.referencedAudioFile = parsed.referencedAudioFile;
    accepted.sourceURL = candidate;
    // Simple text is held to the strict check when the length is known. Without a length, and for
    // the other formats, the lenient check applies. The strict branch keeps the parser's own
    // warnings, while the lenient one takes those the validation returns.
    if (parsed.format == SidecarFormat::simpleText && durationMs) {
        const auto strict = validationService.validateStrict(parsed.chapters, *durationMs);
        if (!strict.isAccepted)
            return std::nullopt;
        accepted.chapters = strict.chapters;
        accepted.warnings = parsed.warnings;
    } else {
        const auto lenient = validationService.validate(parsed, durationMs);
        if (!lenient.isValid)
            return std::nullopt;
        accepted.chapters = lenient.chapters;
        accepted.warnings = lenient.warnings;
    }
    return accepted;
}

// The first accepted candidate wins, so namedCandidates order matters and the matching service is
// not consulted: the name match alone fixes the score at 70. Read errors are dropped because no
// place for them is passed. fitsBook is not needed, since a single audio file passes it in any
// case.
std::optional<SidecarMatchResult> SidecarDiscoveryService::evaluatePerFile(const QUrl& audioURL,
                                                                           std::optional<std::int64_t> durationMs) const
{
    for (const QUrl& candidate : namedCandidates({audioURL})) {
        const auto accepted = examine(candidate, durationMs, nullptr, {{audioURL, durationMs}});
        if (!accepted)
            continue;
        SidecarMatchResult match;
        match.sidecarURL = candidate;
        match.audioURL = audioURL;
        match.score = 70;
        match.confidence = SidecarMatchConfidence::high;
        match.matchLayers = SidecarMatchLayers::exactName;
        match.chapters = accepted->chapters;
        match.parseResult = *accepted;
        return match;
    }
    return std::nullopt;
}

SidecarDiscoveryResult SidecarDiscoveryService::discover(const QList<QUrl>& audioURLs,
                                                         std::optional<std::int64_t> totalDurationMs,
                                                         const DurationTable& durations) const
{
    SidecarDiscoveryResult result;
    if (audioURLs.isEmpty()) {
        result.errors.append(QStringLiteral("No audio files provided"));
        return result;
    }
    const QUrl folder = QUrl::fromLocalFile(SidecarText::folderPath(audioURLs.first()));
    QList<QUrl> candidates = namedCandidates(audioURLs);
    // Only the first audio file's folder is scanned; files in other folders contribute named
    // candidates alone.
    for (const QUrl& scanned : scanFolder(folder))
        if (!candidates.contains(scanned))
            candidates.append(scanned);
    // Recorded before anything is examined, so rejected files are included. applyFallback relies
    // on this to see whether a folder offered more than one choice.
    result.discoveredFiles = candidates;

    QList<SidecarMatchingService::Candidate> audio;
    QList<CueParser::BookFile> bookFiles;
    for (const QUrl& url : audioURLs) {
        // The length given to matching is that of the whole book, for every file in it.
        audio.append({url, totalDurationMs});
        const auto known = durations.constFind(url);
        // A length from the table comes first. The total can stand in only when there is a single
        // file; in a book of several, a file missing from the table stays without a length.
        bookFiles.append({url, known != durations.constEnd() ? std::optional<std::int64_t>(*known)
                                 : audioURLs.size() == 1 ? totalDurationMs
                                                         : std::nullopt});
    }

    for (const QUrl& candidate : candidates) {
        std::optional<SidecarReadError> readError;
        const auto accepted = examine(candidate, totalDurationMs, &readError, bookFiles);
        // One unreadable candidate is noted and the search goes on with the rest.
        if (readError) {
            result.errors.append(QStringLiteral("Failed to read ") + SidecarText::lastPathComponent(candidate)
                                 + QStringLiteral(": ") + readError->description);
            continue;
        }
        if (!accepted)
            continue;
        if (!fitsBook(*accepted, audioURLs.size()))
            continue;
        auto match = matchingService.match(*accepted, audio);
        if (!match || match->score < 1)
            continue;
        // Strictly greater, so on equal scores the earlier candidate stays, which puts named files
        // ahead of scanned ones.
        if (!result.match || match->score > result.match->score)
            result.match = std::move(match);
    }
    return result;
}

SidecarDiscoveryService::PerFileTable SidecarDiscoveryService::runPerFile(const QList<QUrl>& audioURLs,
                                                                          const DurationTable& durations) const
{
    PerFileTable table;
    std::mutex mutex;
    // A pool of this call's own: the evaluations block on file reads.
    QThreadPool pool;
    pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    for (const QUrl& audio : audioURLs) {
        const std::optional<std::int64_t> duration =
            durations.contains(audio) ? std::optional<std::int64_t>(durations.value(audio)) : std::nullopt;
        // The references to the table and mutex, and the use of this, stay valid because
        // waitForDone runs before the function returns.
        pool.start([this, audio, duration, &table, &mutex] {
            auto match = evaluatePerFile(audio, duration);
            // Taken after the evaluation, so file reads run in parallel and only the table update
            // is serialised.
            std::lock_guard lock(mutex);
            if (match)
                table.insert(audio, std::move(*match));
            else
                table.remove(audio);
        });
    }
    pool.waitForDone();
    return table;
}

// Handles audio files that the named search left unmatched. They are grouped by folder, and only a
// folder with exactly one of them is searched: with two, nothing tells which one a loosely named
// chapter file belongs to. It must run after runPerFile has finished, since it reads and extends
// the same table without a lock.
void SidecarDiscoveryService::applyFallback(PerFileTable& table, const QList<QUrl>& audioURLs,
                                            const DurationTable& durations) const
{
    // Chapter files already paired, so that one file is not given to two audio files.
    QSet<QString> used;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        used.insert(normalizedPath(it.value().sidecarURL));

    // The hash has no dependable order; this list keeps the folders in the order of the audio
    // files, which settles who claims a chapter file first.
    QList<QString> folderOrder;
    QHash<QString, QList<QUrl>> groups;
    for (const QUrl& audio : audioURLs) {
        if (table.contains(audio))
            continue;
        const QString folder = SidecarText::folderPath(audio);
        if (!groups.contains(folder))
            folderOrder.append(folder);
        groups[folder].append(audio);
    }
    for (const QString& folder : folderOrder) {
        const QList<QUrl>& group = groups[folder];
        if (group.size() != 1)
            continue;
        const QUrl& audio = group.first();
        const std::optional<std::int64_t> duration =
            durations.contains(audio) ? std::optional<std::int64_t>(durations.value(audio)) : std::nullopt;
        const SidecarDiscoveryResult found = discover({audio}, duration);
        // Two or more candidates make the choice ambiguous, even if only one of them was accepted,
        // so the audio file is left unmatched.
        if (!found.match || found.discoveredFiles.size() != 1)
            continue;
        const QString path = normalizedPath(found.match->sidecarURL);
        if (used.contains(path))
            continue;
        table.insert(audio, *found.match);
        used.insert(path);
    }
}

QFuture<SidecarDiscoveryService::PerFileTable>
SidecarDiscoveryService::discoverPerFile(const QList<QUrl>& audioURLs, const DurationTable& durations) const
{
    // Separate from the pool runPerFile creates: a task that waits here for its evaluations does
    // not hold a thread they need.
    static BackgroundWork::Pool parents;
    QThreadPool& pool = parents;
    // The task works on a copy, so the caller may change or destroy its own service before the
    // future finishes.
    const SidecarDiscoveryService service = *this;
    return QtConcurrent::run(&pool, [service, audioURLs, durations] {
        PerFileTable table = service.runPerFile(audioURLs, durations);
        service.applyFallback(table, audioURLs, durations);
        return table;
    });
}

SidecarDiscoveryService::PerFileTable SidecarDiscoveryService::discoverPerFileSync(const QList<QUrl>& audioURLs,
                                                                                   const DurationTable& durations) const
{
    // Without an application object there is no GUI thread to protect, so the call is allowed. The
    // check disappears in builds where Qt assertions are disabled.
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread(),
               "SidecarDiscoveryService::discoverPerFileSync", "must not block the GUI thread");
    return runPerFile(audioURLs, durations);
}
