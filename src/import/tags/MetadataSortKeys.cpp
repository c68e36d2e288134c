/*
 * Derives the sort forms of title, artist and album from a book's metadata and composes the
 * encoding-tool text. In the sort functions an explicit sort value wins, and only without one is a
 * form derived from the plain fields. Title forms go through sortableTitle, which drops a leading
 * article, or through seriesTitle, which puts series and number in front.
 */
#include "import/tags/MetadataSortKeys.h"

#include "model/TextHelpers.h"

#include <QCoreApplication>

namespace MetadataSortKeys {

namespace {

bool sortKeysNonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

const QRegularExpression& seriesTitlePattern()
{
    // Matches "Saga 03 — " at the start: text, exactly two digits and a dash, colon or C-like
    // letter, each set off by white space.
    static const QRegularExpression pattern(QString::fromUtf8("^(.*?)\\s(\\d{2})\\s([\\p{Pd}]|[\u0421\u0441Cc:])\\s"));
    return pattern;
}

QString sortableTitle(const QString& title)
{
    const QString t = title.trimmed();
    // The match is case-sensitive and includes the space, so "Another Day" is not taken for a
    // title with an article.
    if (!t.startsWith(QLatin1String("The ")) && !t.startsWith(QLatin1String("A "))
        && !t.startsWith(QLatin1String("An ")))
        return t;
    const QString s = makeSortTitle(t);
    // Without its article, "The Saga 03 — Dawn" would read like a generated series sort title, so
    // the title is returned whole.
    const QRegularExpression& pattern = seriesTitlePattern();
    if (pattern.isValid() && pattern.match(s).hasMatch())
        return t;
    return s;
}

QString seriesTitle(const QString& title, const std::optional<QString>& seriesName,
                    const std::optional<std::int64_t>& seriesIndex)
{
    // The number is padded to two digits, so 3 becomes "03" and sorts before "12". All three texts
    // go into one arg call, so a "%1" inside a series name is not replaced in turn.
    if (sortKeysNonEmpty(seriesName) && seriesIndex)
        return QStringLiteral("%1 %2 \u2014 %3")
            .arg(*seriesName, QString::asprintf("%02lld", static_cast<long long>(*seriesIndex)), title);
    return sortableTitle(title);
}

QString sortTitle(const BookMetadata& metadata)
{
    if (sortKeysNonEmpty(metadata.sortTitle))
        return *metadata.sortTitle;
    // Tested here although seriesTitle tests it again: its fallback would return a plain title
    // where this function must return an empty text.
    if (sortKeysNonEmpty(metadata.seriesName) && metadata.seriesIndex)
        return seriesTitle(metadata.title, metadata.seriesName, metadata.seriesIndex);
    const QString sortable = sortableTitle(metadata.title);
    // "The Dawn" gives "Dawn", while "Dawn" gives the empty text, since its sort form adds
    // nothing.
    return sortable != metadata.title.trimmed() ? sortable : QString();
}

QString sortArtist(const BookMetadata& metadata)
{
    if (sortKeysNonEmpty(metadata.sortAuthor))
        return *metadata.sortAuthor;
    if (sortKeysNonEmpty(metadata.author))
        return makeSortAuthor(metadata.author->trimmed()).value_or(QString());
    return {};
}

QString sortAlbum(const BookMetadata& metadata)
{
    if (sortKeysNonEmpty(metadata.sortAlbum))
        return *metadata.sortAlbum;
    if (sortKeysNonEmpty(metadata.sortTitle))
        return *metadata.sortTitle;
    // Unlike sortTitle, this returns the title even when removing an article changes nothing, and
    // it does not look at the series.
    if (!metadata.title.isEmpty())
        return sortableTitle(metadata.title);
    return {};
}

QString sortAlbumArtist(const BookMetadata& metadata)
{
    if (sortKeysNonEmpty(metadata.sortAlbumArtist))
        return *metadata.sortAlbumArtist;
    return sortArtist(metadata);
}

} // namespace MetadataSortKeys

namespace EncodingToolTag {

QString compose(const QString& name, const QString& version, const QString& build)
{
    const QString n = name.isEmpty() ? QStringLiteral("Tolvane") : name;
    const QString v = version.isEmpty() ? QStringLiteral("1.0.0") : version;
    QString text = n + QStringLiteral(" | ") + v;
    // A build equal to the version is left out; version "1.2.0" with build "45" gives "1.2.0
    // (45)".
    if (!build.isEmpty() && build != v)
        text += QStringLiteral(" (") + build + QStringLiteral(")");
    return text + QStringLiteral(" | ") + QString::fromLatin1(webPage);
}

QString value()
{
    // The application's own version comes first, then the compiled-in one; if both are empty,
    // compose supplies its default.
    QString version = QCoreApplication::applicationVersion();
#ifdef TOLVANE_VERSION
    if (version.isEmpty())
        version = QStringLiteral(TOLVANE_VERSION);
#endif
    QString build;
#ifdef TOLVANE_BUILD
    build = QStringLiteral(TOLVANE_BUILD);
#endif
    return compose(QCoreApplication::applicationName(), version, build);
}

} // namespace EncodingToolTag
