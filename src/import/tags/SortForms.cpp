#include "import/tags/SortForms.h"

#include "import/tags/BookMetadataExtractor.h"
#include "model/TextHelpers.h"

namespace SortForms {

QString sortableTitle(const QString& title)
{
    const QString t = title.trimmed();
    if (!t.startsWith(QStringLiteral("The ")) && !t.startsWith(QStringLiteral("A ")) && !t.startsWith(QStringLiteral("An ")))
        return t;
    const QString s = makeSortTitle(t);
    if (BookMetadataExtractor::sortNameSeriesPattern().match(s).hasMatch())
        return t;
    return s;
}

QString seriesTitle(const QString& title, const std::optional<QString>& seriesName,
                    const std::optional<qint64>& seriesNumber)
{
    if (seriesName && !seriesName->isEmpty() && seriesNumber)
        return QStringLiteral("%1 %2 \u2014 %3")
            .arg(*seriesName, QString::asprintf("%02lld", static_cast<long long>(*seriesNumber)), title);
    return sortableTitle(title);
}

} // namespace SortForms
