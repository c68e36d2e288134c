/*
 * Repairs tag texts that were read in the wrong single-byte code page. Titles are first decoded in
 * each candidate page and compared with their file names, and a match is a vote for that page.
 * Without votes, the page is judged from all text fields and chapter file bytes together; votes
 * for different pages stop the re-reading. With a verdict, every text field of every track is read
 * again, and at the end leftover C1 controls are replaced whether or not a page was found.
 */
#include "import/tags/TagEncodingRepair.h"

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
    // At least one separator must follow the number: "1-02 Dawn" loses "1-02 ", but the title
    // "1984" stays whole.
    static const QRegularExpression re(QStringLiteral("^\\s*\\d+(?:[-.]\\d+)?[\\s.\\-]+"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString comparisonKey(const QString& text, bool stripExtension)
{
    static const QRegularExpression separators(QStringLiteral("[\\p{Z}\\x{0009}-\\x{000D}\\x{0085}]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    // The order matters: the extension goes while it is still at the end, and underscores become
    // spaces before the number prefix is sought. "01_Dawn.mp3" becomes "01_dawn", then "01 dawn",
    // then "dawn". Composing at the end makes decomposed file names equal to composed titles.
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
    // Pure ASCII reads the same in all candidate pages and so proves nothing.
    if (std::none_of(bytes->begin(), bytes->end(), [](char b) { return uchar(b) >= 0x80; }))
        return Detection::none();
    const QString fileKey = comparisonKey(fileName, true);
    // A name such as "01 -.mp3" leaves nothing to compare once its extension and number are gone.
    if (fileKey.isEmpty())
        return Detection::none();
    // Tested before any decoding: a title that already agrees with its file name is right as it
    // stands.
    if (comparisonKey(title, false) == fileKey)
        return Detection::genuine();
    QList<CodePage> matches;
    for (CodePage page : candidateCodepages()) {
        if (comparisonKey(CodePageProof::decode(*bytes, page), false) == fileKey)
            matches.append(page);
    }
    // Several matching pages read these bytes alike, so the title cannot tell them apart and does
    // not vote.
    return matches.size() == 1 ? Detection::of(matches.front()) : Detection::none();
}

namespace {

// The verdict of every position, and whether the code-page votes among them disagree.
struct Votes {
    std::optional<Vote> vote;
    bool disagree = false;
};

Votes countVotes(const QList<QPair<QString, QString>>& titlesAndFileNames)
{
    Votes out;
    for (int i = 0; i < titlesAndFileNames.size(); ++i) {
        const Detection d = detect(titlesAndFileNames.at(i).first, titlesAndFileNames.at(i).second);
        // Titles found genuine abstain just like those without a finding.
        if (d.kind != Detection::Kind::codepage)
            continue;
        if (!out.vote)
            out.vote = Vote{d.codepage, {}};
        else if (out.vote->encoding != d.codepage)
            out.disagree = true;
        out.vote->indices.insert(i);
    }
    // The vote is cleared but the flag stays, so that repaired can tell a split from no votes at
    // all.
    if (out.disagree)
        out.vote.reset();
    return out;
}

} // namespace

std::optional<Vote> detectCodepage(const QList<QPair<QString, QString>>& titlesAndFileNames)
{
    // Returns no value both for a split and for no votes.
    return countVotes(titlesAndFileNames).vote;
}

QString redecode(const QString& text, CodePage page)
{
    const auto bytes = CodePageText::singleByteForm(text);
    // Text without a single-byte form is returned unchanged.
    if (!bytes)
        return text;
    return CodePageProof::decode(*bytes, page);
}

namespace {

// A byte that no code page proved a character of stays no character: like
// every control character the sanitiser does not keep, it becomes a space.
QList<Track> withoutC1Controls(QList<Track> tracks)
{
    for (Track& t : tracks) {
        const QStringList values = t.textFieldValues();
        // Tracks without such characters are not rebuilt.
        if (std::any_of(values.begin(), values.end(), CodePageText::hasC1Controls))
            t = t.mapTextFields(CodePageText::withoutC1Controls);
    }
    return tracks;
}

Repair repaired(const QList<Track>& tracks, const QList<QByteArray>& chapterFileBytes)
{
    QList<QPair<QString, QString>> pairs;
    // One pair for each track in the same order, so the indices in the vote are also indices into
    // tracks.
    pairs.reserve(tracks.size());
    for (const Track& t : tracks)
        pairs.append({t.title(), t.url().fileName()});
    const Votes votes = countVotes(pairs);
    // Files whose names prove different pages are no one album.
    if (votes.disagree)
        return {tracks, std::nullopt};

    Repair out;
    if (votes.vote) {
        // A vote for Windows-1252 ends the re-reading: the tracks go back as they came, with no
        // verdict.
        if (votes.vote->encoding == CodePage::windows1252)
            return {tracks, std::nullopt};
        QStringList proven;
        for (int index : votes.vote->indices)
            proven.append(redecode(tracks.at(index).title(), votes.vote->encoding));
        out.verdict = CodePageProof::verdictFor(votes.vote->encoding, proven);
    } else {
        // Without a vote the album is judged as a whole; only this branch uses the chapter file
        // bytes.
        CodePageProof::Evidence evidence;
        for (const Track& t : tracks)
            for (const QString& value : t.textFieldValues())
                evidence.addText(value);
        for (const QByteArray& bytes : chapterFileBytes)
            evidence.addBytes(bytes);
        out.verdict = evidence.verdict();
    }
    if (!out.verdict)
        return {tracks, std::nullopt};

    // Each text is read in the album's page where that page reads it
    // better (a correct "PEÑA" or "Ñandú" beside Windows-1251 or -1250 titles
    // stays as it is); a voting title is proved by its file name.
    const CodePageProof::Verdict verdict = *out.verdict;
    // Artist and album usually repeat across tracks; each distinct text is judged once and gets
    // the same result everywhere.
    QHash<QString, QString> memo;
    const auto reread = [&](const QString& value) {
        const auto known = memo.constFind(value);
        if (known != memo.constEnd())
            return *known;
        const QString result = CodePageProof::reread(value, verdict).value_or(value);
        memo.insert(value, result);
        return result;
    };
    out.tracks.reserve(tracks.size());
    for (int i = 0; i < tracks.size(); ++i) {
        const Track& t = tracks.at(i);
        const bool voting = votes.vote && votes.vote->indices.contains(i);
        const QString title = t.title();
        out.tracks.append(t.mapTextFields([&](const QString& v) {
            // The comparison is by value, so another field of a voting track that holds the same
            // text as its title is decoded along with it and the two stay equal.
            return voting && v == title ? redecode(v, verdict.page) : reread(v);
        }));
    }
    return out;
}

} // namespace

Repair repair(const QList<Track>& tracks, const QList<QByteArray>& chapterFileBytes)
{
    Repair out = repaired(tracks, chapterFileBytes);
    // Applied to every outcome of repaired, including those that return the tracks unchanged, and
    // after the re-reading, which still needs the original bytes.
    out.tracks = withoutC1Controls(std::move(out.tracks));
    return out;
}

QList<Track> repairTracks(const QList<Track>& tracks)
{
    return repair(tracks).tracks;
}

} // namespace TagEncodingRepair
