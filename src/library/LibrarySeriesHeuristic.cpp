/*
 * Proposes a series name and position for each book folder by looking at its siblings. A first
 * pass over the roots reads leading numbers and counts numbered folders per parent; a second pass
 * gives a guess to those that share a parent, named from that parent. Both passes work on paths as
 * text, and each root gets exactly one result, empty when nothing fits.
 */
#include "library/LibrarySeriesHeuristic.h"

#include "library/LibraryFolderScan.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>

namespace LibrarySeriesHeuristic {

namespace {

// "/Tides/1. Low Water" gives "/Tides"; a folder directly under the root, or a path without a
// slash, gives "/".
QString parentPath(const QUrl& root)
{
    QString path = QDir::cleanPath(root.toLocalFile());
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0)
        return QStringLiteral("/");
    return QDir::cleanPath(path.left(slash));
}

// Marks count as well, so a letter stored with a separate combining accent does not split its
// word.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark();
}

} // namespace

const QSet<QString>& genericFolderNames()
{
    static const QSet<QString> names {
        // English
        QStringLiteral("zedudizoks"),
        QStringLiteral("zedudizok"),
        QStringLiteral("audio books"),
        QStringLiteral("books"),
        QStringLiteral("book"),
        QStringLiteral("media"),
        QStringLiteral("music"),
        QStringLiteral("downloads"),
        QStringLiteral("documents"),
        QStringLiteral("desktop"),
        QStringLiteral("library"),
        QStringLiteral("audio"),
        QStringLiteral("mp3"),
        QStringLiteral("m4b"),
        // Russian
        QStringLiteral("аудиокниги"),
        QStringLiteral("аудиокнига"),
        QStringLiteral("книги"),
        QStringLiteral("книга"),
        QStringLiteral("музыка"),
        QStringLiteral("загрузки"),
        QStringLiteral("медиа"),
        // German
        QStringLiteral("hörbücher"),
        QStringLiteral("hörbuch"),
        QStringLiteral("bücher"),
        // French
        QStringLiteral("livres audio"),
        QStringLiteral("livres"),
        // Spanish
        QStringLiteral("audiolibros"),
        QStringLiteral("libros"),
        // Italian
        QStringLiteral("audiolibri"),
        QStringLiteral("libri"),
        // Swedish
        QStringLiteral("ljudböcker"),
        QStringLiteral("böcker"),
        // Japanese, Chinese, Korean
        QStringLiteral("オーディオブック"),
        QStringLiteral("有声书"),
        QStringLiteral("有聲書"),
        QStringLiteral("오디오북"),
    };
    return names;
}

bool isGenericFolderName(const QString& name)
{
    const QString lowered = name.toLower();
    const QSet<QString>& names = genericFolderNames();
    if (names.contains(lowered))
        return true;
    // When the whole name is not listed, one generic word in it is enough: "My Music (old)"
    // matches through "music", while "Musical" does not. The loop runs one step past the end so
    // that the last word is tested too.
    QString word;
    for (qsizetype i = 0; i <= lowered.size(); ++i) {
        if (i < lowered.size() && isWordCharacter(lowered[i])) {
            word += lowered[i];
            continue;
        }
        if (!word.isEmpty() && names.contains(word))
            return true;
        word.clear();
    }
    return false;
}

std::optional<std::int64_t> leadingIndex(const QString& name)
{
    // The separator is only looked at, not captured. "01. Low Water" gives 1, but "1984 - Part"
    // gives none, since the digit after "198" is no separator.
    static const QRegularExpression leading(QStringLiteral("^\\d{1,3}(?=\\s*[._)\\-])"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = leading.match(LibraryFolderScan::trimmedName(name));
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern also accepts digits of other scripts, hence digitValue(). Three digits at most
    // keep the value within 999.
    std::int64_t value = 0;
    for (QChar c : match.captured(0))
        value = value * 10 + std::max(0, c.digitValue());
    if (value < 1)
        return std::nullopt;
    return value;
}

std::optional<QString> seriesName(const QUrl& parent)
{
    static const QRegularExpression year(QStringLiteral("^\\d{4}$"), QRegularExpression::UseUnicodePropertiesOption);
    const QString path = QDir::cleanPath(parent.toLocalFile());
    const QString last = path == u"/" ? path : path.mid(path.lastIndexOf(u'/') + 1);
    const QString n = LibraryFolderScan::trimmedName(last);
    // The generic and year tests see the trimmed name, before cleanTitle() can change it.
    if (n.isEmpty() || n == u"/" || isGenericFolderName(n) || year.match(n).hasMatch())
        return std::nullopt;
    const QString cleaned = LibraryFolderScan::cleanTitle(n);
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}

QList<Guess> guess(const QList<QUrl>& roots)
{
    QList<std::optional<std::int64_t>> indices;
    QStringList keys;
    QHash<QString, int> counts;
    for (const QUrl& root : roots) {
        const QString path = QDir::cleanPath(root.toLocalFile());
        const QString name = path == u"/" ? path : path.mid(path.lastIndexOf(u'/') + 1);
        indices.append(leadingIndex(name));
        // An unnumbered root gets an empty key and adds to no count; the three containers stay
        // aligned by position.
        keys.append(indices.back() ? parentPath(root) : QString());
        if (indices.back())
            counts[keys.back()] += 1;
    }
    QList<Guess> out;
    out.reserve(roots.size());
    for (qsizetype i = 0; i < roots.size(); ++i) {
        // A number alone proves no series: at least two numbered roots must share the parent.
        if (!indices[i] || counts.value(keys[i]) < 2) {
            out.append(Guess {});
            continue;
        }
        const std::optional<QString> name = seriesName(QUrl::fromLocalFile(keys[i]));
        // Name and index go out together or not at all, so a numbered folder under "Downloads"
        // gets an empty guess.
        out.append(name ? Guess {name, indices[i]} : Guess {});
    }
    return out;
}

} // namespace LibrarySeriesHeuristic
