#include "import/tags/SortForms.h"

#include "import/tags/BookMetadataExtractor.h"

namespace {

QString cleanControls(const QString& text)
{
    QString s = text;
    s.remove(QChar(0));
    s.replace(u'\n', u' ');
    s.remove(u'\r');
    s.replace(u'\t', u' ');
    qsizetype start = 0;
    qsizetype end = s.size();
    auto isControl = [](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; };
    while (start < end && isControl(s.at(start)))
        ++start;
    while (end > start && isControl(s.at(end - 1)))
        --end;
    return s.mid(start, end - start);
}

} // namespace

namespace SortForms {

QString makeSortTitle(const QString& title)
{
    const QString s = cleanControls(title);
    if (s.startsWith(QStringLiteral("The ")))
        return s.mid(4);
    if (s.startsWith(QStringLiteral("A ")))
        return s.mid(2);
    if (s.startsWith(QStringLiteral("An ")))
        return s.mid(3);
    return s;
}

std::optional<QString> makeSortAuthor(const std::optional<QString>& name)
{
    if (!name || name->isEmpty())
        return std::nullopt;
    const QString s = cleanControls(*name);
    if (s.contains(u','))
        return s;
    QStringList words = s.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2)
        return s;
    const QString last = words.takeLast();
    return last + QStringLiteral(", ") + words.join(u' ');
}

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
