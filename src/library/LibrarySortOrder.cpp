#include "library/LibrarySortOrder.h"

#include "library/LibraryBookSummary.h"
#include "platform/InParts.h"
#include "platform/Localization.h"
#include "platform/NaturalOrder.h"

#include <QHash>
#include <QUuid>

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <numeric>
#include <shared_mutex>
#include <tuple>
#include <utility>

namespace LibrarySortOrders {

namespace {
constexpr std::array<std::pair<LibrarySortOrder, const char*>, 5> table{{
    {LibrarySortOrder::recentlyEdited, "recentlyEdited"},
    {LibrarySortOrder::title, "title"},
    {LibrarySortOrder::author, "author"},
    {LibrarySortOrder::narrator, "narrator"},
    {LibrarySortOrder::dateAdded, "dateAdded"},
}};
}

QString rawValue(LibrarySortOrder order)
{
    for (const auto& [o, name] : table)
        if (o == order)
            return QString::fromLatin1(name);
    return QStringLiteral("recentlyEdited");
}

std::optional<LibrarySortOrder> fromRawValue(const QString& text)
{
    for (const auto& [o, name] : table)
        if (text == QLatin1String(name))
            return o;
    return std::nullopt;
}


const std::array<LibrarySortOrder, 5>& allCases()
{
    static const std::array<LibrarySortOrder, 5> cases{LibrarySortOrder::recentlyEdited, LibrarySortOrder::title,
                                                       LibrarySortOrder::author, LibrarySortOrder::narrator,
                                                       LibrarySortOrder::dateAdded};
    return cases;
}

QString menuTitle(LibrarySortOrder order)
{
    switch (order) {
    case LibrarySortOrder::recentlyEdited:
        return tr_text("library.sort.recentlyEdited", "Recently Edited", "Library sort menu: most-recently-edited first");
    case LibrarySortOrder::title:
        return tr_text("library.sort.title", "Title", "Library sort menu: alphabetical by title");
    case LibrarySortOrder::author:
        return tr_text("library.sort.author", "Author", "Library sort menu: alphabetical by author");
    case LibrarySortOrder::narrator:
        return tr_text("library.sort.narrator", "Narrator", "Library sort menu: alphabetical by narrator");
    case LibrarySortOrder::dateAdded:
        return tr_text("library.sort.dateAdded", "Date Added", "Library sort menu: newest-added first");
    }
    return {};
}

namespace {

// What a row is ordered by: its dates, its name for the order (title,
// author or narrator) and its title as collation keys, and its identifier.
// Keys compare bytewise as the names compare as a person orders them; a
// missing name counts as empty.
// Names' keys as made before: the list is sorted again on most changes of
// the library, with mostly the same names. One table for every thread that
// sorts (a long list's keys are made in parts on the pool's threads): a table
// per thread held each name once for every thread its part happened to run
// on, and grew with each sort until every thread had seen most of them.
// Room for the titles, authors and narrators of 100,000 books.
QByteArray sortKeyOf(const QString& name)
{
    constexpr qsizetype keptKeys = 200000;
    static std::shared_mutex lock;
    // Never destroyed: a sort may still run on a worker while the process ends.
    static QHash<QString, QByteArray>& keys = *new QHash<QString, QByteArray>;
    {
        std::shared_lock reading(lock);
        if (const auto known = keys.constFind(name); known != keys.cend())
            return *known;
    }
    QByteArray key = naturalSortKey(name);
    std::unique_lock writing(lock);
    if (keys.size() >= keptKeys)
        keys.clear();
    keys.insert(name, key);
    return key;
}

struct SortEntry {
    qint64 edited = 0;
    qint64 created = 0;
    QByteArray name;
    QByteArray title;
    QUuid id;

    static SortEntry of(LibrarySortOrder order, const LibraryBookSummary& s)
    {
        SortEntry e;
        e.edited = s.editedAt.toMSecsSinceEpoch();
        e.created = s.createdAt.toMSecsSinceEpoch();
        e.title = sortKeyOf(s.title.value_or(QString()));
        if (order == LibrarySortOrder::author)
            e.name = sortKeyOf(s.author.value_or(QString()));
        else if (order == LibrarySortOrder::narrator)
            e.name = sortKeyOf(s.narrator.value_or(QString()));
        else
            e.name = e.title;
        e.id = s.id;
        return e;
    }
};

// The order of the identifiers' canonical strings (fixed-width upper-case
// hexadecimal), which is the order of their bytes.
bool idLess(const QUuid& a, const QUuid& b)
{
    return std::tie(a.data1, a.data2, a.data3) < std::tie(b.data1, b.data2, b.data3)
        || (std::tie(a.data1, a.data2, a.data3) == std::tie(b.data1, b.data2, b.data3)
            && std::lexicographical_compare(std::begin(a.data4), std::end(a.data4), std::begin(b.data4),
                                            std::end(b.data4)));
}

bool tieBreak(const SortEntry& a, const SortEntry& b)
{
    if (a.title != b.title)
        return a.title < b.title;
    return idLess(a.id, b.id);
}

bool less(LibrarySortOrder order, const SortEntry& a, const SortEntry& b)
{
    switch (order) {
    case LibrarySortOrder::recentlyEdited:
        if (a.edited != b.edited)
            return a.edited > b.edited;
        if (a.created != b.created)
            return a.created > b.created;
        return tieBreak(a, b);
    case LibrarySortOrder::title:
    case LibrarySortOrder::author:
    case LibrarySortOrder::narrator:
        if (a.name != b.name)
            return a.name < b.name;
        return tieBreak(a, b);
    case LibrarySortOrder::dateAdded:
        if (a.created != b.created)
            return a.created > b.created;
        return tieBreak(a, b);
    }
    return false;
}

} // namespace

bool compare(LibrarySortOrder order, const LibraryBookSummary& a, const LibraryBookSummary& b)
{
    return less(order, SortEntry::of(order, a), SortEntry::of(order, b));
}

std::vector<size_t> sortedPositions(LibrarySortOrder order, const std::vector<LibraryBookSummary>& rows,
                                    std::vector<size_t> at)
{
    // Each row's keys are made once, not at every comparison; those of a
    // long list in parts at once.
    std::vector<SortEntry> entries(at.size());
    InParts::run(qsizetype(at.size()), 1000, [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            entries[size_t(i)] = SortEntry::of(order, rows[at[size_t(i)]]);
    });
    std::vector<size_t> byEntry(at.size());
    std::iota(byEntry.begin(), byEntry.end(), size_t(0));
    std::stable_sort(byEntry.begin(), byEntry.end(),
                     [&](size_t a, size_t b) { return less(order, entries[a], entries[b]); });
    for (size_t& i : byEntry)
        i = at[i];
    return byEntry;
}

std::vector<LibraryBookSummary> sorted(LibrarySortOrder order, std::vector<LibraryBookSummary> rows)
{
    std::vector<size_t> all(rows.size());
    std::iota(all.begin(), all.end(), size_t(0));
    std::vector<LibraryBookSummary> result;
    result.reserve(rows.size());
    for (const size_t i : sortedPositions(order, rows, std::move(all)))
        result.push_back(std::move(rows[i]));
    return result;
}

} // namespace LibrarySortOrders
