// The natural order of names and its sort keys: comparing two names' keys
// bytewise orders them as comparing the names does.
#include "platform/NaturalOrder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks that naturalSortKey and naturalCompare agree, by running both over every ordered pair
// from a list of names and comparing the signs of the results. Two checks on the keys alone
// follow, since agreement would also hold if both functions were wrong in the same way.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

TEST(NaturalOrder, SortKeysOrderNamesAsTheirComparison)
{
    const QStringList names{QString(),
                            QStringLiteral("a"),
                            QStringLiteral("A"),
                            QStringLiteral("CD 2"),
                            QStringLiteral("CD 10"),
                            QStringLiteral("cd 10"),
                            QStringLiteral("Book 007"),
                            QStringLiteral("Book 7"),
                            QStringLiteral("\u00c9mile"),
                            QStringLiteral("Emile"),
                            QStringLiteral("Zo\u00eb"),
                            QStringLiteral("\u0414\u044e\u043d\u0430"),
                            QStringLiteral("\u6771\u4eac"),
                            QStringLiteral("x\U0001F4D6"),
                            QStringLiteral("  spaced"),
                            QStringLiteral("Part 1: The Start"),
                            QStringLiteral("Part 1 - The Start")};
    // Each name also meets itself, which must give 0, and each pair comes in both orders.
    for (const QString& a : names)
        for (const QString& b : names) {
            const QByteArray ka = naturalSortKey(a), kb = naturalSortKey(b);
            // Equal keys give 0, so names that compare as equal must have identical keys.
            const int byKeys = ka < kb ? -1 : (kb < ka ? 1 : 0);
            EXPECT_EQ(byKeys, sign(naturalCompare(a, b))) << qPrintable(a) << " / " << qPrintable(b);
        }
    // Plain byte order of the names would put "CD 10" first, as '1' sorts before '2'.
    EXPECT_LT(naturalSortKey(QStringLiteral("CD 2")), naturalSortKey(QStringLiteral("CD 10")));
    EXPECT_EQ(naturalSortKey(QStringLiteral("Dune")), naturalSortKey(QStringLiteral("dune")));
}
