#pragma once

// Questions about a book's source files and the short display texts of the
// export window's source-to-output summary. Plain values that never fail: an
// answer that cannot be found falls back to a fixed value ("—" for unknown).

#include "model/Bookmark.h"
#include "model/ExportSettings.h"
#include "model/SourceTraits.h"
#include "model/Track.h"
#include "model/TrackLookup.h"
#include "model/ZedudizokSourceInfo.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

struct FormatInspector {
    // Sample rate, channels of a file read from the file itself (the cached
    // values are preferred); none when it cannot be read.
    struct FileFormat {
        bool isAAC = false;
        std::int64_t sampleRate = 0;
        std::int64_t channels = 0;
    };
    using FileReader = std::function<std::optional<FileFormat>(const QString& path)>;

    // Reads files in process with a 10-second limit unless replaced.
    FileReader readFile;

    bool isAACSource(const QUrl& url, const TrackLookup& tracks) const;
    bool cachedCodecMatchesTarget(const QUrl& url, AudioCodec target, const TrackLookup& tracks) const;

private:
    std::optional<FileFormat> read(const QUrl& url) const;
};

struct TranscodeDecisionService {
    // The first reason why `settings` force a re-encode of sources with `traits`; none to copy.
    std::optional<QString> transcodeReason(const SourceTraits& traits, const ExportSettings& settings) const;
};

struct SourceAnalyzer {
    struct SizeEstimate {
        std::int64_t bytes = 0;
        QString sizeText;
        QString detailText;
    };

    QList<Bookmark> bookmarks;
    std::optional<ZedudizokSourceInfo> sourceInfo;

    SizeEstimate outputSizeEstimate(const ExportSettings& settings) const;
    // The sibling parts of a book built in parts ("<stem> - Part 1.<ext>", 2, ...).
    static QList<QUrl> splitPartURLs(const QUrl& url);
    // "512 B", "29 MB", ...
    static QString byteCountText(std::int64_t bytes);
};

struct FormatStringService {
    std::optional<ZedudizokSourceInfo> sourceInfo;
    std::optional<std::int64_t> sourceBitrateKbps;
    SourceAnalyzer sourceAnalyzer;
    TranscodeDecisionService transcodeDecisionService;

    QString sourceBitrateText() const;
    QString sourceSampleRateText() const;
    QString sourceChannelsText() const;
    QString outputBitrateText(const ExportSettings& settings) const;
    QString outputSampleRateText(const ExportSettings& settings) const;
    QString outputChannelsText(const ExportSettings& settings) const;
    static QString outputFormatLabel(const ExportSettings& settings);
    // "44.1 kHz", "48 kHz", "22.1 kHz".
    static QString kilohertzText(std::int64_t hertz);
};
