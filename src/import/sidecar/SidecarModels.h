#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>

// Values shared by everything that reads chapter files lying beside audio
// files: the parsed chapter, the seven formats, a parse outcome with its
// warnings, and the outcome of pairing a chapter file with audio.

struct NormalizedChapter {
    QUuid id;
    QString title;
    std::int64_t startMs = 0;
    std::optional<std::int64_t> endMs;

    NormalizedChapter() = default;
    // Cleans the title (chapter-title sanitising; "Untitled" when nothing is left).
    NormalizedChapter(const QUuid& id, const QString& title, std::int64_t startMs,
                      std::optional<std::int64_t> endMs = std::nullopt);
    // Same with a fresh random id.
    static NormalizedChapter make(const QString& title, std::int64_t startMs,
                                  std::optional<std::int64_t> endMs = std::nullopt);

    double startSeconds() const { return double(startMs) / 1000.0; }
    std::optional<double> endSeconds() const;
    std::optional<std::int64_t> durationMs() const;
    std::optional<double> durationSeconds() const;

    bool operator==(const NormalizedChapter&) const = default;

    // The title cleaning every chapter goes through.
    static QString cleanTitle(const QString& title);
};

Q_DECLARE_TYPEINFO(NormalizedChapter, Q_RELOCATABLE_TYPE);

enum class SidecarFormat { cue, ffmetadata, mkvSimple, mkvXML, mp4chaps, audacityLabels, simpleText };

namespace SidecarFormats {
// Declaration order.
const QList<SidecarFormat>& allCases();
QString rawValue(SidecarFormat format);
std::optional<SidecarFormat> fromRawValue(const QString& raw);
QString displayName(SidecarFormat format);
QStringList fileExtensions(SidecarFormat format);
}

inline size_t qHash(SidecarFormat f, size_t seed = 0) { return ::qHash(int(f), seed); }

enum class SidecarWarningSeverity { info, warning, error };

namespace SidecarWarningSeverities {
QString rawValue(SidecarWarningSeverity severity);
std::optional<SidecarWarningSeverity> fromRawValue(const QString& raw);
}

struct SidecarWarning {
    QUuid id;
    QString message;
    SidecarWarningSeverity severity = SidecarWarningSeverity::info;
    std::optional<int> lineNumber;

    SidecarWarning() = default;
    SidecarWarning(const QUuid& id, const QString& message, SidecarWarningSeverity severity,
                   std::optional<int> lineNumber);
    SidecarWarning(const QString& message, SidecarWarningSeverity severity,
                   std::optional<int> lineNumber = std::nullopt);

    static SidecarWarning info(const QString& message, std::optional<int> lineNumber = std::nullopt);
    static SidecarWarning warning(const QString& message, std::optional<int> lineNumber = std::nullopt);
    static SidecarWarning error(const QString& message, std::optional<int> lineNumber = std::nullopt);

    bool operator==(const SidecarWarning&) const = default;
};

Q_DECLARE_TYPEINFO(SidecarWarning, Q_RELOCATABLE_TYPE);

struct SidecarParseResult {
    QList<NormalizedChapter> chapters;
    SidecarFormat format = SidecarFormat::simpleText;
    QList<SidecarWarning> warnings;
    std::optional<QString> referencedAudioFile;
    QUrl sourceURL;
    // For a CUE sheet naming more than one audio file (a rip of one file per
    // track): the FILE each chapter's start (INDEX 01) stands in, beside
    // `chapters`, whose times count from the start of that file. Empty
    // otherwise.
    QStringList chapterFiles;

    bool hasErrors() const;
    bool hasWarnings() const;
    bool isSuccess() const { return !chapters.isEmpty() && !hasErrors(); }
    std::optional<std::int64_t> lastEndMs() const;

    static SidecarParseResult failure(SidecarFormat format, const QUrl& sourceURL, const QString& message);

    bool operator==(const SidecarParseResult&) const = default;
};

// Ranked none < low < medium < high (not the declaration order).
enum class SidecarMatchConfidence { high, medium, low, none };

namespace SidecarMatchConfidences {
QString rawValue(SidecarMatchConfidence confidence);
std::optional<SidecarMatchConfidence> fromRawValue(const QString& raw);
int rank(SidecarMatchConfidence confidence);
}

inline bool operator<(SidecarMatchConfidence a, SidecarMatchConfidence b)
{
    return SidecarMatchConfidences::rank(a) < SidecarMatchConfidences::rank(b);
}
inline bool operator>(SidecarMatchConfidence a, SidecarMatchConfidence b) { return b < a; }
inline bool operator<=(SidecarMatchConfidence a, SidecarMatchConfidence b) { return !(b < a); }
inline bool operator>=(SidecarMatchConfidence a, SidecarMatchConfidence b) { return !(a < b); }

// Evidence that paired a chapter file with an audio file.
struct SidecarMatchLayers {
    std::int64_t rawValue = 0;

    static const SidecarMatchLayers exactName;
    static const SidecarMatchLayers fileDirective;
    static const SidecarMatchLayers duration;
    static const SidecarMatchLayers sameFolder;
    static const SidecarMatchLayers similarName;
    static const SidecarMatchLayers all;

    constexpr SidecarMatchLayers() = default;
    constexpr explicit SidecarMatchLayers(std::int64_t raw) : rawValue(raw) {}
    SidecarMatchLayers(std::initializer_list<SidecarMatchLayers> members);

    bool isEmpty() const { return rawValue == 0; }
    bool contains(SidecarMatchLayers member) const { return (rawValue & member.rawValue) == member.rawValue; }
    void insert(SidecarMatchLayers member) { rawValue |= member.rawValue; }
    void remove(SidecarMatchLayers member) { rawValue &= ~member.rawValue; }
    SidecarMatchLayers unite(SidecarMatchLayers o) const { return SidecarMatchLayers(rawValue | o.rawValue); }
    SidecarMatchLayers intersection(SidecarMatchLayers o) const { return SidecarMatchLayers(rawValue & o.rawValue); }
    SidecarMatchLayers symmetricDifference(SidecarMatchLayers o) const
    {
        return SidecarMatchLayers(rawValue ^ o.rawValue);
    }

    // Labels of the set layers ("exact name, same folder"), "none" when empty.
    QString description() const;

    bool operator==(const SidecarMatchLayers&) const = default;
};

struct SidecarMatchResult {
    QUrl sidecarURL;
    std::optional<QUrl> audioURL;
    int score = 0;
    SidecarMatchConfidence confidence = SidecarMatchConfidence::none;
    SidecarMatchLayers matchLayers;
    QList<NormalizedChapter> chapters;
    SidecarParseResult parseResult;

    SidecarFormat format() const { return parseResult.format; }
    bool meetsMediumConfidence() const { return confidence >= SidecarMatchConfidence::medium; }
    QString layersDescription() const { return matchLayers.description(); }

    bool operator==(const SidecarMatchResult&) const = default;
};
