/*
 * Collects weighted votes for each metadata field and picks a cover image from a folder. mapTags
 * first turns the file names and the folder name into votes of 0.6 or 0.8, then gathers votes from
 * the tags of the tracks in a separate set, merges the two and takes the heaviest candidate per
 * field. Genre, language and the sort overrides are not voted on: the first usable value in track
 * order counts. The sort overrides are compared with the winning title, series and author, so they
 * have to come last. Between calls only constant tables and compiled patterns are kept.
 */
#include "import/tags/BookMetadataMappingService.h"

#include "import/tags/ImageCoding.h"
#include "import/tags/MetaParsing.h"
#include "import/tags/SortForms.h"
#include "model/TextHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>

namespace {

// Lets \s match Unicode white space too. A no-break space beside a dash is thus turned into a
// plain space in authorAndTitle, and the separator is still found.
constexpr auto kMappingUnicode = QRegularExpression::UseUnicodePropertiesOption;

// Weighted votes; ties go to the candidate seen first, so results never
// depend on hash order.
template <class Key>
class Tally {
public:
    void add(const Key& key, double weight)
    {
        // Has to run before the weight is added, because operator[] inserts the key and it would
        // then look known and miss its place in the order.
        if (!m_weights.contains(key))
            m_order.append(key);
        m_weights[key] += weight;
    }
    // Keys already here keep their earlier place, and new ones line up behind them in the other
    // tally's order, so a tie favours the votes cast before the merge.
    void merge(const Tally& other)
    {
        for (const Key& k : other.m_order)
            add(k, other.m_weights.value(k));
    }
    std::optional<Key> winner() const
    {
        std::optional<Key> best;
        double bestWeight = 0;
        for (const Key& k : m_order) {
            const double w = m_weights.value(k);
            // Strictly greater, so an equal weight does not displace an earlier key: with A at 1.0
            // and then B at 1.0, A stays.
            if (!best || w > bestWeight) {
                best = k;
                bestWeight = w;
            }
        }
        return best;
    }
    double weight(const Key& key) const { return m_weights.value(key); }

private:
    QList<Key> m_order;
    QHash<Key, double> m_weights;
};

struct Tallies {
    Tally<QString> title, author, narrator, series;
    Tally<qint64> seriesIndex;
    Tally<QString> year, copyright, comment, encodedBy, description, longDescription;

    // A field added to the struct needs a line here as well, or its per-track votes are lost when
    // mapTags merges them.
    void merge(const Tallies& o)
    {
        title.merge(o.title);
        author.merge(o.author);
        narrator.merge(o.narrator);
        series.merge(o.series);
        seriesIndex.merge(o.seriesIndex);
        year.merge(o.year);
        copyright.merge(o.copyright);
        comment.merge(o.comment);
        encodedBy.merge(o.encodedBy);
        description.merge(o.description);
        longDescription.merge(o.longDescription);
    }
};

std::optional<QString> presentTrimmed(const std::optional<QString>& v)
{
    return v ? trimmedOrNil(*v) : std::nullopt;
}

// An absent or blank value casts no vote, so tracks without a tag do not weigh against those that
// have it.
void voteText(Tally<QString>& tally, const std::optional<QString>& value, double weight)
{
    if (const auto t = presentTrimmed(value))
        tally.add(*t, weight);
}

std::optional<QString> winner(const Tally<QString>& tally)
{
    const auto w = tally.winner();
    return w ? trimmedOrNil(*w) : std::nullopt;
}

// An empty function counts as "not cancelled". The test before the call is needed because the
// default argument is empty and calling it would throw.
bool cancelled(const BookMetadataMappingService::CancellationCheck& check)
{
    return check && check();
}

const QString kOpeners = QString::fromUtf8("([［］【】");
const QString kClosers = QString::fromUtf8(")]］［】【");

// Cuts from the first opener to the end when the text ends in a closer, so "Dune (Book 1)
// [Unabridged]" becomes "Dune " and both groups go. The caller trims the space left behind. The
// kinds of bracket need not match each other.
QString removeBracketedTail(const QString& text)
{
    static const QRegularExpression tail(
        QStringLiteral("[") + QRegularExpression::escape(kOpeners) + QStringLiteral("].*[")
            + QRegularExpression::escape(kClosers) + QStringLiteral("]$"),
        kMappingUnicode | QRegularExpression::DotMatchesEverythingOption);
    // The empty test must come first, since back() needs at least one character.
    if (text.isEmpty() || !kClosers.contains(text.back()))
        return text;
    const auto m = tail.match(text);
    return m.hasMatch() ? text.left(m.capturedStart()) : text;
}

} // namespace

// The order is also the ranking used by findFolderCover: a name nearer the front wins over a later
// one, whatever the image sizes.
const QStringList& DefaultBookMetadataMappingService::coverBaseNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (const char* n : {"cover", "folder", "front", "artwork", "frontcover", "обложка", "обкладинка",
                              "couverture", "pochette", "jaquette", "portada", "caratula", "cubierta", "copertina",
                              "capa", "titelbild", "albumcover", "カバー", "ジャケット", "表紙", "커버", "표지",
                              "앨범커버", "封面", "专辑封面"})
            out.append(QString::fromUtf8(n));
        return out;
    }();
    return names;
}

// Between covers of equal rank and equal area the extension listed first wins, so the order
// matters here too.
const QStringList& DefaultBookMetadataMappingService::coverExtensions()
{
    static const QStringList exts = {"png", "jpg", "jpeg", "heic", "tif", "tiff", "webp", "bmp"};
    return exts;
}

// "Frank Herbert - Dune [Unabridged]" gives the author "Frank Herbert" and the title "Dune". When
// the left part does not look like a person's name it is left out altogether, and the title is
// still only the right part. Without a usable separator the whole cleaned text is the title.
DefaultBookMetadataMappingService::NameParts DefaultBookMetadataMappingService::authorAndTitle(const QString& name)
{
    static const QRegularExpression quoted(QStringLiteral("\".*?\""), kMappingUnicode);
    static const QRegularExpression spaces(QStringLiteral("\\s+"), kMappingUnicode);
    QString text = name;
    // Quoted passages go first, so a dash inside them cannot be taken for the separator.
    text.remove(quoted);
    text.replace(spaces, QStringLiteral(" "));
    text = text.trimmed();

    for (const QString& separator : {QString::fromUtf8(" – "), QString::fromUtf8(" — "), QStringLiteral(" - ")}) {
        if (!text.contains(separator))
            continue;
        const QStringList parts = text.split(separator);
        // Only a single split is clear enough to use. "A - B - C" gives three parts, so the next
        // separator is tried and in the end the whole text becomes the title.
        if (parts.size() != 2)
            continue;
        NameParts result;
        const QString left = parts[0].trimmed();
        if (MetaParsing::looksLikePersonName(left))
            result.author = left;
        result.title = trimmedOrNil(removeBracketedTail(parts[1].trimmed()).trimmed());
        return result;
    }
    return {std::nullopt, trimmedOrNil(text)};
}

std::optional<QString> DefaultBookMetadataMappingService::commonTitleWords(const QStringList& fileNames)
{
    const int n = int(fileNames.size());
    if (n == 0)
        return std::nullopt;
    QList<QStringList> words;
    QHash<QString, int> counts;
    for (const QString& name : fileNames) {
        // A name such as ".mp3" has an empty base name; the full name is used then.
        const QString stem = QFileInfo(name).completeBaseName().isEmpty() ? name : QFileInfo(name).completeBaseName();
        const QStringList w = MetaParsing::fileNameWords(stem);
        words.append(w);
        // The set counts a word once per file, so a word repeated within one name cannot reach the
        // threshold by itself.
        for (const QString& word : QSet<QString>(w.begin(), w.end()))
            ++counts[word];
    }
    // The product is cut down to a whole number: 10 names need 6, 4 names need int(2.4) = 2. The
    // floor of 2 means that a single file yields no common words, as each of its words has a count
    // of 1.
    const int threshold = std::max(2, int(n * 0.6));
    QStringList common;
    for (const QString& word : words.front())
        if (counts.value(word) >= threshold)
            common.append(word);
    return trimmedOrNil(common.join(u' '));
}

// The name runs over letters, spaces, full stops, apostrophes and hyphens and ends at the first
// other character: "Read by Jane Doe (2019)" gives "Jane Doe". Case does not matter.
std::optional<QString> DefaultBookMetadataMappingService::narratorPhrase(const QString& text)
{
    // Compiled once per thread: the tags of every file are asked.
    thread_local const QRegularExpression re(
        QString::fromUtf8("(?i)(narrated by|read by|чита(?:е|ет))\\s+([\\p{L} .'-]+)"), kMappingUnicode);
    if (!re.isValid())
        return std::nullopt;
    const auto m = re.match(text);
    if (!m.hasMatch() || m.lastCapturedIndex() < 2)
        return std::nullopt;
    return trimmedOrNil(m.captured(2).trimmed());
}

BookMetadataPatch DefaultBookMetadataMappingService::mapTags(const QList<Track>& tracks,
                                                             const std::optional<QUrl>& folderURL,
                                                             const CancellationCheck& isCancelled) const
{
    if (cancelled(isCancelled))
        return {};
    Tallies tallies;

    // Kept parallel to the tracks; the year search below reads both by the same index.
    QStringList fileNames;
    for (const Track& t : tracks)
        fileNames.append(t.url().fileName());
    std::optional<QString> folderName;
    // The trailing slash has to go first, because the file name of a path ending in "/" is empty.
    if (folderURL)
        folderName = QFileInfo(folderURL->adjusted(QUrl::StripTrailingSlash).path()).fileName();
    if (cancelled(isCancelled))
        return {};

    // Year from the names: the first name holding one decides. A number that
    // counts through the files ("Chapter 1000", "Chapter 1001") or is the
    // file's own track number is its place in the book, not a year.
    std::optional<QString> nameYear;
    QSet<QString> fileNumbers;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const auto number = MetaParsing::firstYear(fileNames.at(i));
        if (!number)
            continue;
        // Skipped before it enters the set, so a file's own track number neither becomes the year
        // nor spoils a real one found in other names.
        if (const auto& trackNumber = tracks.at(i).trackNumber(); trackNumber && *trackNumber == number->toLongLong())
            continue;
        fileNumbers.insert(*number);
        if (!nameYear)
            nameYear = number;
    }
    // Names that all carry 1965 leave one entry and keep the year; 1000 and 1001 leave two, and
    // the year is dropped. The folder name is still asked after that.
    if (fileNumbers.size() > 1)
        nameYear.reset();
    if (!nameYear && folderName)
        nameYear = MetaParsing::firstYear(*folderName);
    // One vote for all the names together. A single year tag at 1.0 outweighs it, while a tag with
    // the same year brings the total to 1.8.
    if (nameYear)
        tallies.year.add(*nameYear, 0.8);
    if (cancelled(isCancelled))
        return {};

    // The folder name.
    std::optional<QString> folderAuthor;
    std::optional<QString> folderNarrator;
    if (folderName && trimmedOrNil(*folderName)) {
        QString folderText = *folderName;
        // Underscores stand in for spaces in many folder names. "Frank_Herbert_-_Dune" only
        // contains the separator " - " once they are replaced.
        folderText.replace(u'_', u' ');
        const NameParts parts = authorAndTitle(folderText);
        if (parts.title && trimmedOrNil(*parts.title)) {
            if (const auto title = MetaParsing::removingNameCredits(*parts.title, parts.author, std::nullopt))
                tallies.title.add(*title, 0.8);
        }
        if (parts.author && trimmedOrNil(*parts.author)) {
            // Remembered beyond the vote: the author and narrator found here also serve to clean
            // the title candidates from the file names and tags below.
            folderAuthor = trimmedOrNil(*parts.author);
            tallies.author.add(*folderAuthor, 0.8);
        }
        if (const auto mention = MetaParsing::seriesMention(folderText)) {
            if (const auto name = presentTrimmed(mention->name))
                tallies.series.add(*name, 0.8);
            if (mention->number)
                tallies.seriesIndex.add(*mention->number, 0.8);
        }
        if (const auto narrator = narratorPhrase(folderText)) {
            tallies.narrator.add(*narrator, 0.8);
            folderNarrator = narrator;
        }
    }
    if (cancelled(isCancelled))
        return {};

    // The weakest vote, 0.6, yet it adds to the folder's 0.8 when both give the same title, making
    // 1.4.
    if (const auto common = commonTitleWords(fileNames))
        if (const auto title = MetaParsing::removingNameCredits(*common, folderAuthor, folderNarrator))
            tallies.title.add(*title, 0.6);

    // Per-track votes.
    Tallies perTrack;
    // The name to strip from a title comes from the same track where possible: album artist, then
    // artist, then the folder's author. Values listed in nonPersonNameWords are no titles and cast
    // no vote.
    auto voteTitleCandidate = [&](const std::optional<QString>& value, const Track& t) {
        const auto trimmed = presentTrimmed(value);
        if (!trimmed || MetaParsing::nonPersonNameWords().contains(trimmed->toLower()))
            return;
        std::optional<QString> authorHint = presentTrimmed(t.albumArtist());
        if (!authorHint)
            authorHint = presentTrimmed(t.artist());
        if (!authorHint)
            authorHint = folderAuthor;
        if (const auto title = MetaParsing::removingNameCredits(*trimmed, authorHint, folderNarrator))
            perTrack.title.add(*title, 1.0);
    };
    // The same narrator named in both the comment and the description collects 1.7 from one track,
    // more than a differing narrator tag at 1.0.
    auto voteMentions = [&](const std::optional<QString>& text) {
        const auto trimmed = presentTrimmed(text);
        if (!trimmed)
            return;
        if (const auto narrator = narratorPhrase(*trimmed))
            perTrack.narrator.add(*narrator, 0.85);
        if (const auto mention = MetaParsing::seriesMention(*trimmed)) {
            if (const auto name = presentTrimmed(mention->name))
                perTrack.series.add(*name, 0.85);
            if (mention->number)
                perTrack.seriesIndex.add(*mention->number, 0.85);
        }
    };
    for (const Track& t : tracks) {
        // Only leaves the loop. The check after the merge then discards the partial votes, so the
        // callback must keep returning true once it has done so.
        if (cancelled(isCancelled))
            break;
        voteTitleCandidate(t.album(), t);
        // With several files a track title usually names a chapter, so it is a candidate for the
        // book's title only when there is one file.
        if (tracks.size() == 1)
            voteTitleCandidate(t.title(), t);
        voteText(perTrack.author, t.albumArtist(), 1.0);
        if (const auto artist = presentTrimmed(t.artist())) {
            // An artist such as "Read by Jane Doe" votes for the narrator and not for the author.
            // A plain artist weighs 0.9, just below the album artist's 1.0, so the latter wins
            // when one track names both differently.
            if (const auto narrator = narratorPhrase(*artist))
                perTrack.narrator.add(*narrator, 0.85);
            else
                perTrack.author.add(*artist, 0.9);
        }
        voteText(perTrack.year, t.year(), 1.0);
        voteText(perTrack.copyright, t.copyright(), 1.0);
        voteText(perTrack.narrator, t.narrator(), 1.0);
        voteText(perTrack.series, t.seriesName(), 1.0);
        if (t.seriesIndex())
            perTrack.seriesIndex.add(*t.seriesIndex(), 1.0);
        voteMentions(t.comment());
        voteMentions(t.trackDescription());
        voteText(perTrack.comment, t.comment(), 1.0);
        voteText(perTrack.encodedBy, t.encodedBy(), 1.0);
        voteText(perTrack.description, t.trackDescription(), 1.0);
        voteText(perTrack.longDescription, t.longDescription(), 1.0);
    }
    tallies.merge(perTrack);
    if (cancelled(isCancelled))
        return {};

    BookMetadataPatch patch;
    patch.title = winner(tallies.title);
    patch.author = winner(tallies.author);
    patch.narrator = winner(tallies.narrator);
    patch.seriesName = winner(tallies.series);
    // Voted on separately from the series name, so the two may come from different sources.
    patch.seriesIndex = tallies.seriesIndex.winner();
    patch.year = winner(tallies.year);
    patch.copyright = winner(tallies.copyright);
    patch.comment = winner(tallies.comment);
    patch.encodedBy = winner(tallies.encodedBy);
    patch.description = winner(tallies.description);
    patch.summary = winner(tallies.longDescription);

    for (const Track& t : tracks)
        if (const auto genre = presentTrimmed(t.genre())) {
            patch.genre = genre;
            break;
        }
    for (const Track& t : tracks)
        if (const auto language = presentTrimmed(t.language())) {
            patch.language = language;
            break;
        }

    // Sort title: only a real override, not a form the program derives itself.
    std::optional<QString> sortTitle;
    // A lone file may carry the book's sort form under its title or its album, title first. With
    // several files only the album form speaks for the whole book.
    if (tracks.size() == 1) {
        sortTitle = tracks.front().sortTitleOverride() ? tracks.front().sortTitleOverride()
                                                       : tracks.front().sortAlbumOverride();
    } else {
        for (const Track& t : tracks)
            if (t.sortAlbumOverride()) {
                sortTitle = t.sortAlbumOverride();
                break;
            }
    }
    if (sortTitle) {
        if (patch.title && !patch.title->isEmpty()) {
            if (*sortTitle != *patch.title
                && *sortTitle != SortForms::seriesTitle(*patch.title, patch.seriesName, patch.seriesIndex))
                patch.sortTitle = sortTitle;
        } else {
            // Without a title there is nothing to compare with, so the override is taken as it
            // stands.
            patch.sortTitle = sortTitle;
        }
    }

    std::optional<QString> sortAuthor;
    for (const Track& t : tracks)
        if (t.sortAuthorOverride()) {
            sortAuthor = t.sortAuthorOverride();
            break;
        }
    if (sortAuthor) {
        if (patch.author && !patch.author->isEmpty()) {
            // When no sort form can be derived the comparison is with an empty string, so an empty
            // override is dropped as well.
            if (*sortAuthor != *patch.author
                && *sortAuthor != makeSortAuthor(patch.author->trimmed()).value_or(QString()))
                patch.sortAuthor = sortAuthor;
        } else {
            patch.sortAuthor = sortAuthor;
        }
    }
    return patch;
}

// Probes fixed paths, 25 names with 8 extensions each, instead of listing the folder. The lowest
// rank wins, then the largest area. If the winner cannot be opened or has no usable image header
// the result is nothing; the runners-up are not tried.
std::optional<DefaultBookMetadataMappingService::FolderCover>
DefaultBookMetadataMappingService::findFolderCover(const QUrl& folderURL, const CancellationCheck& isCancelled)
{
    // Cancellation is looked at only here, before the first file access.
    if (cancelled(isCancelled))
        return std::nullopt;
    const QDir folder(folderURL.toLocalFile());
    QStringList kept;
    for (const QString& base : coverBaseNames())
        for (const QString& ext : coverExtensions()) {
            const QString path = folder.filePath(base + u'.' + ext);
            if (QFileInfo(path).isFile())
                kept.append(path);
        }
    if (kept.isEmpty())
        return std::nullopt;

    // Matches by containment, so "frontcover" already hits "cover" and ranks 0 rather than 4,
    // level with "cover" itself.
    auto rankOf = [](const QString& path) {
        const QString stem = QFileInfo(path).completeBaseName().toLower();
        const QStringList& bases = coverBaseNames();
        for (int i = 0; i < bases.size(); ++i)
            if (stem.contains(bases.at(i)))
                return i;
        return int(bases.size());
    };
    // Asks the reader for the size without decoding the pixels. An unknown size counts as 0, so
    // such a file loses to a measurable one of the same rank. The product is taken in 64 bits to
    // avoid overflow.
    auto areaOf = [](const QString& path) {
        QImageReader reader(path);
        const QSize s = reader.size();
        return s.isValid() ? qint64(s.width()) * qint64(s.height()) : qint64(0);
    };
    QString best;
    int bestRank = 0;
    qint64 bestArea = 0;
    for (const QString& path : kept) {
        const int rank = rankOf(path);
        const qint64 area = areaOf(path);
        // Between cover.png at 500×500 and cover.jpg at 1000×1000 the second wins by area; a
        // folder.jpg of any size loses to both by rank.
        if (best.isEmpty() || rank < bestRank || (rank == bestRank && area > bestArea)) {
            best = path;
            bestRank = rank;
            bestArea = area;
        }
    }
    QFile file(best);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    const auto header = ImageCoding::readHeader(data);
    if (!header || header->imageCount == 0)
        return std::nullopt;
    return FolderCover{data, QUrl::fromLocalFile(best)};
}
