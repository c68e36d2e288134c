#include "import/tags/TagEncodingRepair.h"

#include "import/tags/GraphemeText.h"

#include <QHash>

namespace TagEncodingRepair {

const QList<CodePage>& candidateCodepages()
{
    static const QList<CodePage> pages = {CodePage::windows1250, CodePage::windows1251, CodePage::windows1252};
    return pages;
}

const QRegularExpression& extensionPattern()
{
    static const QRegularExpression re(QStringLiteral("\\.[A-Za-z0-9]{1,4}$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& trackNumberPrefixPattern()
{
    static const QRegularExpression re(QStringLiteral("^\\s*\\d+(?:[-.]\\d+)?[\\s.\\-]+"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString comparisonKey(const QString& text, bool stripExtension)
{
    static const QRegularExpression separators(QStringLiteral("[\\p{Z}\\x{0009}-\\x{000D}\\x{0085}]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString s = text;
    if (stripExtension)
        s.remove(extensionPattern());
    s = s.toLower();
    s.replace(u'_', u' ');
    s.remove(trackNumberPrefixPattern());
    return s.split(separators, Qt::SkipEmptyParts).join(u' ').normalized(QString::NormalizationForm_C);
}

Detection detect(const QString& title, const QString& fileName)
{
    const auto bytes = CodePageText::singleByteForm(title);
    if (!bytes)
        return Detection::none();
    if (std::none_of(bytes->begin(), bytes->end(), [](char b) { return uchar(b) >= 0x80; }))
        return Detection::none();
    const QString fileKey = comparisonKey(fileName, true);
    if (fileKey.isEmpty())
        return Detection::none();
    if (comparisonKey(title, false) == fileKey)
        return Detection::genuine();
    QList<CodePage> matches;
    for (CodePage page : candidateCodepages()) {
        const auto decoded = CodePageText::decode(*bytes, page);
        if (decoded && comparisonKey(*decoded, false) == fileKey)
            matches.append(page);
    }
    return matches.size() == 1 ? Detection::of(matches.front()) : Detection::none();
}

std::optional<Vote> detectCodepage(const QList<QPair<QString, QString>>& titlesAndFileNames)
{
    std::optional<Vote> vote;
    for (int i = 0; i < titlesAndFileNames.size(); ++i) {
        const Detection d = detect(titlesAndFileNames.at(i).first, titlesAndFileNames.at(i).second);
        if (d.kind != Detection::Kind::codepage)
            continue;
        if (!vote)
            vote = Vote{d.codepage, {}};
        else if (vote->encoding != d.codepage)
            return std::nullopt;
        vote->indices.insert(i);
    }
    return vote;
}

QString redecode(const QString& text, CodePage page)
{
    const auto bytes = CodePageText::singleByteForm(text);
    if (!bytes)
        return text;
    const auto decoded = CodePageText::decode(*bytes, page);
    return decoded ? *decoded : text;
}

namespace {

// A byte that no code page proved a character of stays no character: like
// every control character the sanitiser does not keep, it becomes a space.
QList<Track> withoutC1Controls(QList<Track> tracks)
{
    for (Track& t : tracks) {
        const QStringList values = t.textFieldValues();
        if (std::any_of(values.begin(), values.end(), CodePageText::hasC1Controls))
            t = t.mapTextFields(CodePageText::withoutC1Controls);
    }
    return tracks;
}

QList<Track> repairedTracks(const QList<Track>& tracks)
{
    QList<QPair<QString, QString>> pairs;
    pairs.reserve(tracks.size());
    for (const Track& t : tracks)
        pairs.append({t.title(), t.url().fileName()});
    const auto vote = detectCodepage(pairs);
    if (!vote)
        return tracks;

    // The file name proves each voting title; any other text is re-read
    // only where the reading proves itself, so that a correct name beside a
    // mis-decoded title ("PEÑA" by a Windows-1251 title) is kept as it is.
    const CodePage page = vote->encoding;
    auto reread = [page](const QString& value, bool provenByFileName) -> std::optional<QString> {
        const QString decoded = redecode(value, page);
        if (GraphemeText::canonicallyEqual(decoded, value))
            return std::nullopt;
        if (!provenByFileName && !CodePageText::provesRereading(value, decoded, page))
            return std::nullopt;
        return decoded;
    };

    QHash<QString, QString> table;
    for (int index : vote->indices) {
        const Track& t = tracks.at(index);
        for (const QString& value : t.textFieldValues()) {
            if (table.contains(value))
                continue;
            if (const auto decoded = reread(value, value == t.title()))
                table.insert(value, *decoded);
        }
    }

    QList<Track> out;
    out.reserve(tracks.size());
    for (int i = 0; i < tracks.size(); ++i) {
        const Track& t = tracks.at(i);
        if (vote->indices.contains(i)) {
            const QString title = t.title();
            out.append(t.mapTextFields([&](const QString& v) { return reread(v, v == title).value_or(v); }));
        } else if (table.isEmpty()) {
            out.append(t);
        } else {
            out.append(t.mapTextFields(table));
        }
    }
    return out;
}

} // namespace

QList<Track> repairTracks(const QList<Track>& tracks)
{
    return withoutC1Controls(repairedTracks(tracks));
}

} // namespace TagEncodingRepair
