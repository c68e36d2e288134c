#include "library/LibrarySortOrder.h"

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

} // namespace LibrarySortOrders

#include "library/LibraryBookSummary.h"
#include "platform/Localization.h"

#include <QLocale>

#include <unicode/ucol.h>

#include <algorithm>

namespace LibrarySortOrders {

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

// One collator per thread in the current locale: letter case ignored, runs
// of digits compared by their value.
struct SortOrderCollator {
    UCollator* collator = nullptr;
    SortOrderCollator()
    {
        UErrorCode status = U_ZERO_ERROR;
        collator = ucol_open(QLocale().name().toUtf8().constData(), &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            collator = ucol_open("", &status);
        }
        if (!collator)
            return;
        ucol_setStrength(collator, UCOL_SECONDARY);
        ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    ~SortOrderCollator()
    {
        if (collator)
            ucol_close(collator);
    }
    SortOrderCollator(const SortOrderCollator&) = delete;
    SortOrderCollator& operator=(const SortOrderCollator&) = delete;
};

// Names as a person orders them; a missing name counts as empty.
int sortOrderNameCompare(const std::optional<QString>& a, const std::optional<QString>& b)
{
    thread_local const SortOrderCollator finder;
    const QString left = a.value_or(QString());
    const QString right = b.value_or(QString());
    if (!finder.collator)
        return QString::compare(left, right, Qt::CaseInsensitive);
    const UCollationResult r =
        ucol_strcoll(finder.collator, reinterpret_cast<const UChar*>(left.utf16()), int32_t(left.size()),
                     reinterpret_cast<const UChar*>(right.utf16()), int32_t(right.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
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
