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
