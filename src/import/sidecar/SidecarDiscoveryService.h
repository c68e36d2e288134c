#pragma once

#include "import/sidecar/CueParser.h"
#include "import/sidecar/SidecarFileReader.h"
#include "import/sidecar/SidecarMatchingService.h"
#include "import/sidecar/SidecarModels.h"
#include "import/sidecar/SidecarSniffer.h"
#include "import/sidecar/SidecarValidationService.h"

#include <QFuture>
#include <QHash>
#include <QStringList>

#include <optional>

struct SidecarDiscoveryResult {
    std::optional<SidecarMatchResult> match;
    QList<QUrl> discoveredFiles;
    QStringList errors;

    bool operator==(const SidecarDiscoveryResult&) const = default;
};

// Finds chapter files lying beside imported audio files, reads, recognises,
// parses and validates them and pairs them with the audio. Never changes
// the open book: applying chapters is the caller's decision.
class SidecarDiscoveryService {
public:
    using PerFileTable = QHash<QUrl, SidecarMatchResult>;
    using DurationTable = QHash<QUrl, std::int64_t>;

    SidecarMatchingService matchingService;
    SidecarValidationService validationService;
    SidecarSniffer sniffer;
    // The code page the audio's tags proved: what a chapter file whose own
    // words prove none is read in.
    SidecarFileReader::AlbumCodePage albumCodePage;

    static const QStringList& namedSuffixes();
    static const QStringList& sidecarExtensions();
    static const QStringList& ignoredFileNames();
    // Bytes of a ".txt" file the folder scan reads before sniffing it.
    static constexpr qint64 sniffBytes = 500;

    // Per-file discovery, off the calling thread: for each audio file the
    // chapter file named after it; then, for a file that is alone unmatched
    // in its folder, whole-book discovery of that file.
    QFuture<PerFileTable> discoverPerFile(const QList<QUrl>& audioURLs, const DurationTable& durations) const;
    // The concurrent part of per-file discovery (no fallback); blocks the
    // calling thread, which must not be the GUI thread.
    PerFileTable discoverPerFileSync(const QList<QUrl>& audioURLs, const DurationTable& durations) const;
    // Whole-book discovery; blocks its thread while it reads files. With the
    // files' lengths a sheet of one file per track is laid over them.
    SidecarDiscoveryResult discover(const QList<QUrl>& audioURLs, std::optional<std::int64_t> totalDurationMs,
                                    const DurationTable& durations = {}) const;

    QList<QUrl> namedCandidates(const QList<QUrl>& audioURLs) const;
    bool hasNamedCandidates(const QList<QUrl>& audioURLs) const;
    QList<QUrl> scanFolder(const QUrl& folder) const;
    std::optional<SidecarMatchResult> evaluatePerFile(const QUrl& audioURL,
                                                      std::optional<std::int64_t> durationMs) const;

    static SidecarReadResult readSidecarText(const QUrl& url);

    // The chapter files discovery would examine for these audio files whose
    // text is single-byte (SidecarFileReader::singleByteText): evidence of
    // the album's code page.
    QList<QByteArray> singleByteChapterTexts(const QList<QUrl>& audioURLs) const;

    // Reads, recognises, parses and validates one candidate; the accepted
    // parse result, or none. A read failure is reported through `readError`.
    // A sheet of one file per track is first laid over `bookFiles`.
    std::optional<SidecarParseResult> examine(const QUrl& candidate, std::optional<std::int64_t> durationMs,
                                              std::optional<SidecarReadError>* readError = nullptr,
                                              const QList<CueParser::BookFile>& bookFiles = {}) const;

    // Whether a parsed chapter list may be laid over a book of `audioFileCount`
    // files: a sheet naming several files (a per-track rip, times restarting
    // in each file) fits a single file only. The import and the drop of a
    // chapter file apply the same rule.
    static bool fitsBook(const SidecarParseResult& result, qsizetype audioFileCount);

    // Symlink-resolved, cleaned, lower-cased path of a file URL.
    static QString normalizedPath(const QUrl& url);

private:
    PerFileTable runPerFile(const QList<QUrl>& audioURLs, const DurationTable& durations) const;
    void applyFallback(PerFileTable& table, const QList<QUrl>& audioURLs, const DurationTable& durations) const;
};
