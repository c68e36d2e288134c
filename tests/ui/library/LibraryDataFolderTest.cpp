/*
 * Checks that revealing the library folder does nothing for a null store, and with a store calls
 * back once with a single local file URL.
 */
#include "FakeLibraryBackend.h"

#include "library/LibraryStore.h"
#include "ui/library/LibraryDataFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(LibraryDataFolderTest, ShowsTheLibraryFolderOnlyWhenTheLibraryIsWired)
{
    QList<QList<QUrl>> shown;
    const auto record = [&](const QList<QUrl>& urls) { shown.append(urls); };
    LibraryDataFolder::reveal(nullptr, record);
    EXPECT_TRUE(shown.isEmpty());

    LibraryStore store(std::make_shared<FakeLibraryBackend>(), std::chrono::milliseconds(700));
    LibraryDataFolder::reveal(&store, record);
    // Ends the test on an empty list, since the next line indexes it.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/nonexistent"))}));
}

} // namespace
