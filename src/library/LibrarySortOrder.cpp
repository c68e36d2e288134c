#include "library/LibrarySortOrder.h"

#include "library/LibraryBookSummary.h"
#include "platform/Localization.h"
#include "platform/NaturalOrder.h"

#include <algorithm>
#include <array>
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

// Names as a person orders them; a missing name counts as empty.
int sortOrderNameCompare(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return naturalCompare(a.value_or(QString()), b.value_or(QString()));
}

QString canonicalID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

bool tieBreak(const LibraryBookSummary& a, const LibraryBookSummary& b)
{
    const int byTitle = sortOrderNameCompare(a.title, b.title);
    if (byTitle != 0)
        return byTitle < 0;
    return canonicalID(a.id) < canonicalID(b.id);
}

} // namespace

bool compare(LibrarySortOrder order, const LibraryBookSummary& a, const LibraryBookSummary& b)
{
    switch (order) {
    case LibrarySortOrder::recentlyEdited:
        if (a.editedAt != b.editedAt)
            return a.editedAt > b.editedAt;
        if (a.createdAt != b.createdAt)
            return a.createdAt > b.createdAt;
        return tieBreak(a, b);
    case LibrarySortOrder::title:
    case LibrarySortOrder::author:
    case LibrarySortOrder::narrator: {
        const auto field = [order](const LibraryBookSummary& s) {
            return order == LibrarySortOrder::title ? s.title
                                                    : (order == LibrarySortOrder::author ? s.author : s.narrator);
        };
        const int result = sortOrderNameCompare(field(a), field(b));
        if (result != 0)
            return result < 0;
        return tieBreak(a, b);
    }
    case LibrarySortOrder::dateAdded:
        if (a.createdAt != b.createdAt)
            return a.createdAt > b.createdAt;
        return tieBreak(a, b);
    }
    return false;
}

std::vector<LibraryBookSummary> sorted(LibrarySortOrder order, std::vector<LibraryBookSummary> rows)
{
    std::stable_sort(rows.begin(), rows.end(),
                     [order](const LibraryBookSummary& a, const LibraryBookSummary& b) { return compare(order, a, b); });
    return rows;
}

} // namespace LibrarySortOrders
