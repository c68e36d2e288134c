/*
 * Orders tracks by folder, series, disc, track number and file name, or by a chosen sort mode.
 * Natural order first builds one key per track, taking numbers from the tags and otherwise from
 * folder names, file name or title, and then sorts positions by those keys. The explicit modes
 * compare the tracks directly, still folder by folder, with the file name as the last tie-breaker.
 * Both ways sort indices stably and copy the tracks out at the end, so ties keep their input
 * order. The only shared state is the pattern tables, built on first use and then only read.
 */
#include "import/TrackOrdering.h"

#include "platform/NaturalOrder.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

namespace {

// The largest value stands for a missing number, so a track without one sorts after those that
// have one.
constexpr std::int64_t orderingUnknown = std::numeric_limits<std::int64_t>::max();

// The values natural order compares, declared in the order they are compared. Building them once
// per track keeps the pattern matching out of the sort's comparisons.
struct OrderKey {
    QString folder;
    QString seriesName;
    std::int64_t seriesIndex = orderingUnknown;
    std::int64_t disc = orderingUnknown;
    std::int64_t track = orderingUnknown;
    QString name;
};

QList<QRegularExpression> compileOrderingPatterns(std::initializer_list<const char*> patterns)
{
    QList<QRegularExpression> out;
    for (const char* p : patterns) {
        QRegularExpression re(QString::fromUtf8(p));
        // A pattern that does not compile is left out, and the others keep their relative order,
        // which decides which of them is tried first.
        if (re.isValid()) {
            re.optimize();
            out.append(re);
        }
    }
    return out;
}

const QRegularExpression& leadingNumberPattern()
{
    // A separator must follow the digits: "01 - Intro" gives 1, while "01" alone and "12345 x"
    // give nothing.
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]{1,4})[\\s._)-]"));
    return re;
}

const QList<QRegularExpression>& trackPatterns()
{
    static const auto list = compileOrderingPatterns(
        {"(?i)track\\s*([0-9]{1,4})", "(?i)trk\\s*([0-9]{1,4})", "(?i)pt\\s*([0-9]{1,4})"});
    return list;
}

const QList<QRegularExpression>& discPatterns()
{
    static const auto list = compileOrderingPatterns(
        {"(?i)cd\\s*([0-9]{1,2})", "(?i)disc\\s*([0-9]{1,2})", "(?i)disk\\s*([0-9]{1,2})",
         "(?i)диск\\s*([0-9]{1,2})", "(?i)часть\\s*([0-9]{1,2})", "(?i)книга\\s*([0-9]{1,2})",
         "(?i)том\\s*([0-9]{1,2})"});
    return list;
}

std::optional<std::int64_t> firstCapture(const QRegularExpression& re, const QString& text)
{
    if (!re.isValid())
        return std::nullopt;
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    // Group 1 must hold the digits, so a pattern added to the tables needs its number in the first
    // capturing group.
    const qlonglong n = m.captured(1).toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(n) : std::nullopt;
}

std::optional<std::int64_t> firstOfPatterns(const QList<QRegularExpression>& patterns, const QString& text)
{
    // The order of the patterns counts, not the place in the text: "pt 2 track 5" gives 5, because
    // "track" is tried before "pt".
    for (const QRegularExpression& re : patterns)
        if (const auto n = firstCapture(re, text))
            return n;
    return std::nullopt;
}

QString trackPath(const Track& t)
{
    return t.url().isLocalFile() ? t.url().toLocalFile() : t.url().path();
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    // A file directly under the root keeps "/" as its folder, since cutting at position 0 would
    // leave an empty text, the result for a path without any slash.
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole path is the name.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

std::int64_t discOf(const Track& t, const QString& name)
{
    // The tag wins, then the folder names, then the file name. "/Book/CD 2/disc 5.mp3" without a
    // tag gets 2.
    if (t.discNumber())
        return *t.discNumber();
    if (const auto n = TrackOrdering::discFromFolders(t.url()))
        return *n;
    return TrackOrdering::discFromName(name).value_or(orderingUnknown);
}

std::int64_t trackOf(const Track& t, const QString& name)
{
    if (t.trackNumber())
        return *t.trackNumber();
    if (const auto n = TrackOrdering::trackFromName(name))
        return *n;
    // A number that opens the title goes before one that opens the file name: an untagged "03 -
    // a.mp3" titled "7. Intro" gets 7.
    if (const auto n = TrackOrdering::leadingNumber(t.title()))
        return *n;
    return TrackOrdering::leadingNumber(name).value_or(orderingUnknown);
}

OrderKey makeOrderKey(const Track& t)
{
    OrderKey k;
    const QString path = trackPath(t);
    k.folder = folderOf(path);
    k.name = nameOf(path);
    k.seriesName = t.seriesName().value_or(QString());
    k.seriesIndex = t.seriesIndex().value_or(orderingUnknown);
    k.disc = discOf(t, k.name);
    k.track = trackOf(t, k.name);
    return k;
}

template <class T>
int threeWay(const T& a, const T& b)
{
    // Uses only "<", so it serves both the numbers and the dates compared below.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int naturalCompare(const OrderKey& a, const OrderKey& b)
{
    // The first difference decides. Later values matter only between tracks equal in all earlier
    // ones, so disc numbers are compared within one folder and series.
    if (int c = naturalCompare(a.folder, b.folder))
        return c;
    if (int c = naturalCompare(a.seriesName, b.seriesName))
        return c;
    if (int c = threeWay(a.seriesIndex, b.seriesIndex))
        return c;
    if (int c = threeWay(a.disc, b.disc))
        return c;
    if (int c = threeWay(a.track, b.track))
        return c;
    return naturalCompare(a.name, b.name);
}

QList<Track> inOrder(const QList<Track>& tracks, const std::vector<qsizetype>& order)
{
    QList<Track> out;
    out.reserve(tracks.size());
    for (qsizetype i : order)
        out.append(tracks[i]);
    return out;
}

} // namespace

namespace TrackOrdering {

std::optional<std::int64_t> leadingNumber(const QString& text)
{
    return firstCapture(leadingNumberPattern(), text);
}

std::optional<std::int64_t> trackFromName(const QString& text)
{
    return firstOfPatterns(trackPatterns(), text);
}

std::optional<std::int64_t> discFromName(const QString& text)
{
    return firstOfPatterns(discPatterns(), text);
}

std::optional<std::int64_t> discFromFolders(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    // The file name is cut off first, so only folder names are searched. Going backwards, "/Set CD
    // 1/Disc 2/a.mp3" gives 2, from the innermost folder.
    QStringList parts = folderOf(path).split(u'/', Qt::SkipEmptyParts);
    parts.prepend(QStringLiteral("/"));
    for (qsizetype i = parts.size() - 1; i >= 0; --i)
        if (const auto n = discFromName(parts[i]))
            return n;
    return std::nullopt;
}

std::vector<qsizetype> naturalOrderPositions(const QList<Track>& tracks)
{
    std::vector<OrderKey> keys;
    keys.reserve(size_t(tracks.size()));
    for (const Track& t : tracks)
        keys.push_back(makeOrderKey(t));
    std::vector<qsizetype> order(size_t(tracks.size()));
    std::iota(order.begin(), order.end(), 0);
    // The sort must be stable: tracks with equal keys, such as duplicates, then stay in input
    // order.
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return naturalCompare(keys[size_t(a)], keys[size_t(b)]) < 0; });
    return order;
}

QList<Track> naturalOrder(const QList<Track>& tracks)
{
    return inOrder(tracks, naturalOrderPositions(tracks));
}

bool sameOrderValues(const Track& a, const Track& b)
{
    if (a.sharesFieldsWith(b))
        return true;
    // These must cover whatever makeOrderKey reads. A value added to the key but not here would
    // let a changed track pass as having the same order.
    return sameUrl(a.url(), b.url()) && a.title() == b.title() && a.seriesName() == b.seriesName()
        && a.seriesIndex() == b.seriesIndex() && a.discNumber() == b.discNumber() && a.trackNumber() == b.trackNumber();
}

int compare(const Track& a, const Track& b, TrackSortMode mode)
{
    const QString pa = trackPath(a), pb = trackPath(b);
    // Folders come first in each mode, so the mode only arranges the files inside one folder.
    if (int c = naturalCompare(folderOf(pa), folderOf(pb)))
        return c;
    const QString na = nameOf(pa), nb = nameOf(pb);
    switch (mode) {
    case TrackSortMode::automatic:
        return naturalCompare(makeOrderKey(a), makeOrderKey(b));
    case TrackSortMode::filename:
        break;
    case TrackSortMode::trackNumber:
        if (int c = threeWay(discOf(a, na), discOf(b, nb)))
            return c;
        if (int c = threeWay(trackOf(a, na), trackOf(b, nb)))
            return c;
        break;
    case TrackSortMode::title: {
        // A track without a title takes part under its file name instead of being grouped with
        // other empty titles.
        const QString ta = a.title().isEmpty() ? na : a.title();
        const QString tb = b.title().isEmpty() ? nb : b.title();
        if (int c = naturalCompare(ta, tb))
            return c;
        break;
    }
    case TrackSortMode::dateModified: {
        // Stands in for a missing date, so that such files sort after those with an ordinary one.
        static const QDateTime distantFuture(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
        const QDateTime da = a.cachedFileModificationDate().value_or(distantFuture);
        const QDateTime db = b.cachedFileModificationDate().value_or(distantFuture);
        if (int c = threeWay(da, db))
            return c;
        break;
    }
    }
    // Decides filename mode alone and breaks the ties that the other modes leave by breaking out
    // of the switch.
    return naturalCompare(na, nb);
}

QList<Track> sorted(const QList<Track>& tracks, TrackSortMode mode)
{
    // Automatic mode goes through the prebuilt keys. Calling compare for it would build two keys,
    // with their pattern matching, for each comparison.
    if (mode == TrackSortMode::automatic)
        return naturalOrder(tracks);
    std::vector<qsizetype> order(size_t(tracks.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return compare(tracks[a], tracks[b], mode) < 0; });
    return inOrder(tracks, order);
}

} // namespace TrackOrdering
