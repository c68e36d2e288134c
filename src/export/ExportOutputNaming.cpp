// The default output name of a book from its metadata and the chosen pattern.

#include "model/BookMetadata.h"
#include "model/ExportFilenameFormat.h"
#include "model/TextHelpers.h"

#include <QRegularExpression>

namespace output_naming_detail {

QString trimmedOrEmpty(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

const QString& untitledBook()
{
    static const QString text = QStringLiteral("Untitled Book");
    return text;
}

}

QString ExportFilenameFormat::yearText(const std::optional<QString>& year)
{
    // The pattern is not anchored, so a full date works as well: "2019-05-01" gives "2019". Text
    // without four digits in a row gives an empty result, which makes outputBaseName's year
    // patterns drop their parentheses.
    if (!year)
        return {};
    const QString text = year->trimmed();
    if (text.isEmpty())
        return {};
    static const QRegularExpression fourDigits(QStringLiteral("\\d{4}"));
    const auto match = fourDigits.match(text);
    return match.hasMatch() ? match.captured(0) : QString();
}

QString ExportFilenameFormat::seriesText(const QString& name, std::optional<std::int64_t> number)
{
    // Without a number the name comes back unchanged, even when it is empty, and an empty result
    // is how fileName recognises that there is no series.
    if (!number)
        return name;
    // Pads to two digits so that names sort in reading order: 3 becomes "03" while 12 and 120 stay
    // as they are. A number without a name still counts as a series, shown as "03" alone.
    const QString digits = QString::asprintf("%02lld", static_cast<long long>(*number));
    return name.isEmpty() ? digits : name + QLatin1Char(' ') + digits;
}

QString ExportFilenameFormat::joinedParts(const QStringList& parts)
{
    // Empty parts are left out before joining, so a missing author never leaves a dangling " - "
    // at either end.
    QStringList kept;
    for (const QString& part : parts)
        if (!part.isEmpty())
            kept.append(part);
    if (kept.isEmpty())
        return output_naming_detail::untitledBook();
    QString joined = kept.join(QStringLiteral(" - "));
    joined.replace(QStringLiteral(" -  - "), QStringLiteral(" - "));
    joined.replace(QStringLiteral("  "), QStringLiteral(" "));
    return joined.trimmed();
}

QString ExportFilenameFormat::appendingParenthetical(const QString& base, const QString& extra)
{
    return extra.isEmpty() ? base : base + QStringLiteral(" (") + extra + QLatin1Char(')');
}

QString ExportFilenameFormat::outputBaseName(const BookMetadata& metadata, const QVariant& storedPattern)
{
    // The fallback is tested again after sanitizing, because a name made up only of characters
    // that get removed would otherwise end up empty.
    const QString name = sanitizeFileName(fromPreference(storedPattern).fileName(metadata));
    return name.isEmpty() ? output_naming_detail::untitledBook() : name;
}

QString ExportFilenameFormat::fileName(const BookMetadata& metadata) const
{
    using output_naming_detail::trimmedOrEmpty;
    const QString T = metadata.title.trimmed();
    const QString A = trimmedOrEmpty(metadata.author);
    const QString N = trimmedOrEmpty(metadata.narrator);
    const QString Y = yearText(metadata.year);
    const QString S = seriesText(trimmedOrEmpty(metadata.seriesName), metadata.seriesIndex);
    // Used by the patterns built on the title alone. The joined patterns drop an empty title
    // instead: with author "Ann" and no title, authorTitle gives "Ann" while title gives "Untitled
    // Book".
    const QString titleFallback = T.isEmpty() ? output_naming_detail::untitledBook() : T;

    // The brackets belong to the value, so an empty value takes them away with it and leaves the
    // base untouched.
    const auto withSuffix = [](const QString& base, const QString& open, const QString& value, const QString& close) {
        return value.isEmpty() ? base : base + open + value + close;
    };
    const QString joinedAT = joinedParts({A, T});
    const QString joinedAST = S.isEmpty() ? joinedAT : joinedParts({A, S, T});

    switch (m_value) {
    case title: return titleFallback;
    case authorTitle: return joinedAT;
    case titleAuthor: return joinedParts({T, A});
    case seriesTitle: return S.isEmpty() ? titleFallback : joinedParts({S, T});
    case authorSeriesTitle: return joinedAST;
    case authorTitleSeries: return S.isEmpty() ? joinedAT : joinedParts({A, T, S});
    case authorTitleSeriesBrackets: return withSuffix(joinedAT, QStringLiteral(" ["), S, QStringLiteral("]"));
    case authorTitleNarratorBraces: return withSuffix(joinedAT, QStringLiteral(" {"), N, QStringLiteral("}"));
    case authorTitleNarratorParens: return withSuffix(joinedAT, QStringLiteral(" ("), N, QStringLiteral(")"));
    case authorSeriesTitleNarratorBraces: return withSuffix(joinedAST, QStringLiteral(" {"), N, QStringLiteral("}"));
    case authorSeriesTitleNarratorParens: return withSuffix(joinedAST, QStringLiteral(" ("), N, QStringLiteral(")"));
    case authorTitleYear: return appendingParenthetical(joinedAT, Y);
    case titleYear: return appendingParenthetical(titleFallback, Y);
    }
    // Reached only if m_value holds something outside the cases above; a new pattern without a
    // case of its own would get the bare title.
    return titleFallback;
}
