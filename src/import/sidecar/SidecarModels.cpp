/*
 * Turns the chapter-file value types into names, numbers and text, and back. Format lookups go
 * through one static table, so a format's stored name, display name and extensions stay together
 * in a row. Severities and confidences use a switch for the name and search by that same switch
 * for the way back, so the two directions cannot disagree. Chapters clean their title on
 * construction, and parse results answer questions by scanning their warnings or reading their
 * last chapter. Match evidence is a bit mask whose bit positions also index its labels.
 */
#include "import/sidecar/SidecarModels.h"

#include "import/tags/MetadataSanitizer.h"

#include <QStringList>

// ------------------------------------------------------------ NormalizedChapter

NormalizedChapter::NormalizedChapter(const QUuid& id_, const QString& title_, std::int64_t startMs_,
                                     std::optional<std::int64_t> endMs_)
    : id(id_)
    , title(cleanTitle(title_))
    , startMs(startMs_)
    , endMs(endMs_)
{
}

// The id takes part in equality, so two chapters made from the same title and times still compare
// unequal.
NormalizedChapter NormalizedChapter::make(const QString& title, std::int64_t startMs,
                                          std::optional<std::int64_t> endMs)
{
    return NormalizedChapter(QUuid::createUuid(), title, startMs, endMs);
}

std::optional<double> NormalizedChapter::endSeconds() const
{
    if (!endMs)
        return std::nullopt;
    return double(*endMs) / 1000.0;
}

// The difference is signed and unchecked: an end before the start gives a negative length. A
// chapter without an end has no length, which is different from a length of 0.
std::optional<std::int64_t> NormalizedChapter::durationMs() const
{
    if (!endMs)
        return std::nullopt;
    return *endMs - startMs;
}

std::optional<double> NormalizedChapter::durationSeconds() const
{
    if (!endMs)
        return std::nullopt;
    // Subtracts in whole milliseconds and divides once, so 60000 to 61500 gives 1500 and then 1.5.
    return double(*endMs - startMs) / 1000.0;
}

QString NormalizedChapter::cleanTitle(const QString& title)
{
    const QString cleaned = MetadataSanitizer().clean(title, MetadataSanitizer::FieldKind::chapterTitle);
    // The emptiness test comes after cleaning, so a title that the sanitizer reduces to nothing
    // also gets the placeholder.
    return cleaned.isEmpty() ? QStringLiteral("Untitled") : cleaned;
}

// ------------------------------------------------------------ SidecarFormat

namespace {
struct FormatRow {
    SidecarFormat format;
    const char* raw;
    const char* displayName;
    QStringList extensions;
};

// Row order is what allCases() returns, so it has to follow the enum's declaration order. An
// extension does not identify a format: "txt" stands in five of the seven rows. The list is built
// on the first call and lives until the program ends, so references to its rows stay valid.
const QList<FormatRow>& formatRows()
{
    static const QList<FormatRow> rows = {
        {SidecarFormat::cue, "cue", "CUE Sheet", {QStringLiteral("cue")}},
        {SidecarFormat::ffmetadata, "ffmetadata", "FFmpeg Metadata",
         {QStringLiteral("ffmetadata"), QStringLiteral("txt")}},
        {SidecarFormat::mkvSimple, "mkvSimple", "MKV Simple Chapters", {QStringLiteral("txt")}},
        {SidecarFormat::mkvXML, "mkvXML", "MKV XML Chapters", {QStringLiteral("xml")}},
        {SidecarFormat::mp4chaps, "mp4chaps", "MP4 Chapters",
         {QStringLiteral("chapters.txt"), QStringLiteral("txt")}},
        {SidecarFormat::audacityLabels, "audacityLabels", "Audacity Labels", {QStringLiteral("txt")}},
        {SidecarFormat::simpleText, "simpleText", "Simple Text", {QStringLiteral("txt")}},
    };
    return rows;
}

const FormatRow& rowOf(SidecarFormat format)
{
    for (const auto& row : formatRows())
        if (row.format == format)
            return row;
    // Reached only for a value that has no row; a format added to the enum without a row would
    // pass for a CUE sheet here.
    return formatRows().front();
}
}

const QList<SidecarFormat>& SidecarFormats::allCases()
{
    static const QList<SidecarFormat> all = [] {
        QList<SidecarFormat> list;
        for (const auto& row : formatRows())
            list.append(row.format);
        return list;
    }();
    return all;
}

QString SidecarFormats::rawValue(SidecarFormat format) { return QString::fromLatin1(rowOf(format).raw); }

// The comparison is exact and case-sensitive: "mkvXML" is found, "mkvxml" gives none.
std::optional<SidecarFormat> SidecarFormats::fromRawValue(const QString& raw)
{
    for (const auto& row : formatRows())
        if (raw == QLatin1String(row.raw))
            return row.format;
    return std::nullopt;
}

QString SidecarFormats::displayName(SidecarFormat format) { return QString::fromLatin1(rowOf(format).displayName); }

QStringList SidecarFormats::fileExtensions(SidecarFormat format) { return rowOf(format).extensions; }

// ------------------------------------------------------------ SidecarWarning

QString SidecarWarningSeverities::rawValue(SidecarWarningSeverity severity)
{
    switch (severity) {
    case SidecarWarningSeverity::info:
        return QStringLiteral("info");
    case SidecarWarningSeverity::warning:
        return QStringLiteral("warning");
    case SidecarWarningSeverity::error:
        return QStringLiteral("error");
    }
    return {};
}

std::optional<SidecarWarningSeverity> SidecarWarningSeverities::fromRawValue(const QString& raw)
{
    // This list is separate from the switch in rawValue(), so a new severity has to be added to
    // both, or its name could be written but not read back.
    for (auto s : {SidecarWarningSeverity::info, SidecarWarningSeverity::warning, SidecarWarningSeverity::error})
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

SidecarWarning::SidecarWarning(const QUuid& id_, const QString& message_, SidecarWarningSeverity severity_,
                               std::optional<int> lineNumber_)
    : id(id_)
    , message(message_)
    , severity(severity_)
    , lineNumber(lineNumber_)
{
}

// Delegates with a fresh random id, which counts in equality: two warnings with the same text,
// severity and line are not equal.
SidecarWarning::SidecarWarning(const QString& message_, SidecarWarningSeverity severity_,
                               std::optional<int> lineNumber_)
    : SidecarWarning(QUuid::createUuid(), message_, severity_, lineNumber_)
{
}

SidecarWarning SidecarWarning::info(const QString& message, std::optional<int> lineNumber)
{
    return SidecarWarning(message, SidecarWarningSeverity::info, lineNumber);
}

SidecarWarning SidecarWarning::warning(const QString& message, std::optional<int> lineNumber)
{
    return SidecarWarning(message, SidecarWarningSeverity::warning, lineNumber);
}

SidecarWarning SidecarWarning::error(const QString& message, std::optional<int> lineNumber)
{
    return SidecarWarning(message, SidecarWarningSeverity::error, lineNumber);
}

// ------------------------------------------------------------ SidecarParseResult

bool SidecarParseResult::hasErrors() const
{
    return std::any_of(warnings.begin(), warnings.end(),
                       [](const SidecarWarning& w) { return w.severity == SidecarWarningSeverity::error; });
}

// Looks for the middle severity alone; a result holding only errors or infos answers false.
bool SidecarParseResult::hasWarnings() const
{
    return std::any_of(warnings.begin(), warnings.end(),
                       [](const SidecarWarning& w) { return w.severity == SidecarWarningSeverity::warning; });
}

// Takes the last chapter in list order, not the latest end. None means either that there are no
// chapters or that the last one has no end.
std::optional<std::int64_t> SidecarParseResult::lastEndMs() const
{
    if (chapters.isEmpty())
        return std::nullopt;
    return chapters.last().endMs;
}

// Leaves the chapter list empty and adds one error, so isSuccess() is false on both of its
// conditions.
SidecarParseResult SidecarParseResult::failure(SidecarFormat format, const QUrl& sourceURL, const QString& message)
{
    SidecarParseResult result;
    result.format = format;
    result.sourceURL = sourceURL;
    result.warnings.append(SidecarWarning::error(message));
    return result;
}

// ------------------------------------------------------------ matching values

QString SidecarMatchConfidences::rawValue(SidecarMatchConfidence confidence)
{
    switch (confidence) {
    case SidecarMatchConfidence::high:
        return QStringLiteral("high");
    case SidecarMatchConfidence::medium:
        return QStringLiteral("medium");
    case SidecarMatchConfidence::low:
        return QStringLiteral("low");
    case SidecarMatchConfidence::none:
        return QStringLiteral("none");
    }
    return {};
}

std::optional<SidecarMatchConfidence> SidecarMatchConfidences::fromRawValue(const QString& raw)
{
    for (auto c : {SidecarMatchConfidence::high, SidecarMatchConfidence::medium, SidecarMatchConfidence::low,
                   SidecarMatchConfidence::none})
        if (rawValue(c) == raw)
            return c;
    return std::nullopt;
}

// The enum is declared from high down to none, so its underlying numbers run opposite to the
// ranking. The comparison operators go through these ranks, and meetsMediumConfidence() depends on
// them.
int SidecarMatchConfidences::rank(SidecarMatchConfidence confidence)
{
    switch (confidence) {
    case SidecarMatchConfidence::none:
        return 0;
    case SidecarMatchConfidence::low:
        return 1;
    case SidecarMatchConfidence::medium:
        return 2;
    case SidecarMatchConfidence::high:
        return 3;
    }
    return 0;
}

// Each layer owns one bit, in the order of the labels in description(). The union of the five is 1
// + 2 + 4 + 8 + 16 = 31, so a new layer also changes `all`.
const SidecarMatchLayers SidecarMatchLayers::exactName{1};
const SidecarMatchLayers SidecarMatchLayers::fileDirective{2};
const SidecarMatchLayers SidecarMatchLayers::duration{4};
const SidecarMatchLayers SidecarMatchLayers::sameFolder{8};
const SidecarMatchLayers SidecarMatchLayers::similarName{16};
const SidecarMatchLayers SidecarMatchLayers::all{31};

// Joins the members' bits, so repeated members and their order make no difference.
SidecarMatchLayers::SidecarMatchLayers(std::initializer_list<SidecarMatchLayers> members)
{
    for (const auto& m : members)
        rawValue |= m.rawValue;
}

QString SidecarMatchLayers::description() const
{
    // Position in this array is the bit number, and the loop bound below must match its length.
    // For example, 9 is 1 + 8, bits 0 and 3, and gives "exact name, same folder". Bits above the
    // fifth are ignored, so a mask of 32 reads "none" although isEmpty() is false.
    static const char* const labels[] = {"exact name", "FILE directive", "duration", "same folder", "similar name"};
    QStringList parts;
    for (int bit = 0; bit < 5; ++bit)
        if (rawValue & (std::int64_t(1) << bit))
            parts.append(QString::fromLatin1(labels[bit]));
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}
