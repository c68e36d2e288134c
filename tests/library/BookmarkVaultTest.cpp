/*
 * Runs the vault against real files in a temporary folder and checks both what it returns and the
 * bytes it leaves on disk. Sources go in through addSources, which merges them into one property
 * list, and the tests read that list back as paths, as entries or raw. Comparing raw bytes before
 * and after a call shows whether a failed or empty operation rewrote the file.
 */
#include "library/BookmarkVault.h"
#include "library/LibraryPersistenceError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets a fresh folder, removed with its contents when the fixture is destroyed, so no
// property list carries over between tests.
struct VaultFixture : ::testing::Test {
    QTemporaryDir dir;
    QString plist() const { return dir.filePath(QStringLiteral("bookmarks.plist")); }
    QUrl makeFile(const QString& name, const QByteArray& content = "audio")
    {
        const QString path = dir.filePath(name);
        // Names may contain a folder, as in "Moved/a.mp3", and opening a file for writing does not
        // create its parent.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return QUrl::fromLocalFile(path);
    }
    // A file that cannot be opened gives an empty array, so comparisons here rely on the expected
    // bytes not being empty.
    QByteArray bytes(const QString& path) const
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

} // namespace

TEST_F(VaultFixture, AddingMergesEachPathOnceInOrder)
{
    BookmarkVault vault(plist(), true);
    const QUrl a = makeFile(QStringLiteral("a.mp3"));
    const QUrl b = makeFile(QStringLiteral("b.mp3"));
    const QUrl c = makeFile(QStringLiteral("c.mp3"));
    // The first call repeats a within one batch and the second repeats b from the stored list;
    // both collapse, leaving a, b, c in the order first met.
    vault.addSources({a, b, a});
    vault.addSources({b, c});
    EXPECT_EQ(vault.storedOriginalPaths(), (QStringList{a.toLocalFile(), b.toLocalFile(), c.toLocalFile()}));
    const auto persisted = vault.read();
    ASSERT_TRUE(persisted);
    EXPECT_EQ(persisted->version, 1);
    EXPECT_TRUE(bytes(plist()).startsWith("bplist00"));
}

TEST_F(VaultFixture, AnUnreadableFileIsSetAsideNotDropped)
{
    QFile f(plist());
    f.open(QIODevice::WriteOnly);
    // The header is right but the rest is not a property list, so the vault gets past a missing
    // file and fails on the content.
    f.write("bplist00 damaged");
    f.close();
    BookmarkVault vault(plist(), false);
    const QUrl a = makeFile(QStringLiteral("a.mp3"));
    vault.addSources({a});
    EXPECT_EQ(vault.storedOriginalPaths(), QStringList{a.toLocalFile()});
    EXPECT_EQ(bytes(plist() + QStringLiteral(".corrupt")), QByteArray("bplist00 damaged"));
}

TEST_F(VaultFixture, AFailedBookmarkLeavesTheFileUntouched)
{
    BookmarkVault vault(plist(), true);
    vault.addSources({makeFile(QStringLiteral("a.mp3"))});
    const QByteArray before = bytes(plist());
    // One good file does not save the batch: b.mp3 exists, gone.mp3 does not, and neither may
    // reach the file.
    EXPECT_THROW(vault.addSources({makeFile(QStringLiteral("b.mp3")), QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.mp3")))}),
                 BookmarkVaultError);
    EXPECT_EQ(bytes(plist()), before);
}

TEST_F(VaultFixture, ResolvingReportsReachableStaleAndLostSources)
{
    BookmarkVault vault(plist(), true);
    const QUrl kept = makeFile(QStringLiteral("kept.mp3"));
    const QUrl replaced = makeFile(QStringLiteral("replaced.mp3"));
    const QUrl lost = makeFile(QStringLiteral("lost.mp3"));
    vault.addSources({kept, replaced, lost});
    // Reads the file anew on each call, so it shows what is stored now; the vault must have
    // written a readable file first.
    const auto bookmarkOf = [&](const QString& path) {
        const auto persisted = vault.read();
        for (const auto& e : persisted->entries)
            if (e.originalPath == path)
                return e.bookmark;
        return QByteArray();
    };
    const QByteArray oldReplaced = bookmarkOf(replaced.toLocalFile());

    // Another file now stands at one path (a new identity), one file is gone.
    const QString aside = dir.filePath(QStringLiteral("holder.mp3"));
    QFile::rename(replaced.toLocalFile(), aside); // keeps the old inode busy
    makeFile(QStringLiteral("replaced.mp3"), "new");
    QFile::remove(lost.toLocalFile());

    const BookmarkVault::Resolutions results = vault.resolveAll();
    ASSERT_EQ(results.size(), 3u);
    // The two flags are staleness, then reachability: a replaced file is stale yet reachable, a
    // lost one is neither.
    EXPECT_EQ(results[0], (std::pair{kept, BookmarkVault::ResolvedSource{kept, false, true}}));
    EXPECT_EQ(results[1], (std::pair{replaced, BookmarkVault::ResolvedSource{replaced, true, true}}));
    EXPECT_EQ(results[2], (std::pair{lost, BookmarkVault::ResolvedSource{lost, false, false}}));
    EXPECT_NE(bookmarkOf(replaced.toLocalFile()), oldReplaced) << "a stale bookmark is refreshed";
    EXPECT_EQ(vault.storedOriginalPaths().size(), 3) << "a lost source stays in the file";
    // The second pass finds the refreshed bookmark, so the first pass must have written it back at
    // the same position.
    EXPECT_EQ(vault.resolveAll()[1].second.wasStale, false);
}

TEST_F(VaultFixture, RelinkingAccessAndReadOnlyVaults)
{
    BookmarkVault vault(plist(), true);
    const QUrl a = makeFile(QStringLiteral("a.mp3"));
    vault.addSources({a});
    const QByteArray before = bytes(plist());
    // An old path that is not stored matches nothing: the count is 0 and the file is not
    // rewritten.
    EXPECT_EQ(vault.relinkSources({{QStringLiteral("/nowhere.mp3"), a}}), 0);
    EXPECT_EQ(bytes(plist()), before);
    const QUrl moved = makeFile(QStringLiteral("Moved/a.mp3"));
    // The pair runs from the stored path to the new URL, and the return value counts the entries
    // changed.
    EXPECT_EQ(vault.relinkSources({{a.toLocalFile(), moved}}), 1);
    EXPECT_EQ(vault.storedOriginalPaths(), QStringList{moved.toLocalFile()});

    EXPECT_EQ(vault.startAccessingAll(), QList<QUrl>{moved});
    // With false as the second argument nothing is accessed, although the same file still holds
    // one entry.
    EXPECT_TRUE(BookmarkVault(plist(), false).startAccessingAll().isEmpty());

    BookmarkVault reader(plist(), true, nullptr, false);
    const QByteArray now = bytes(plist());
    try {
        reader.addSources({makeFile(QStringLiteral("b.mp3"))});
        // Reached only if nothing was thrown; without it a write that succeeded would slip through
        // to the byte comparison.
        ADD_FAILURE() << "a read-only vault wrote";
    } catch (const LibraryPersistenceError& e) {
        EXPECT_EQ(e.kind(), LibraryPersistenceError::Kind::readOnly);
    }
    EXPECT_EQ(bytes(plist()), now);
}

TEST_F(VaultFixture, AFileWithoutVersionReadsAsEmpty)
{
    QFile f(plist());
    f.open(QIODevice::WriteOnly);
    // This decodes as a proper property list but lacks the version key, and it then acts as an
    // empty vault in reading, resolving and relinking.
    f.write(BinaryPlist::encode(PlistValue(PlistValue::Dictionary{{QStringLiteral("entries"), PlistValue::Array{}}})));
    f.close();
    BookmarkVault vault(plist(), true);
    EXPECT_TRUE(vault.storedOriginalPaths().isEmpty());
    EXPECT_TRUE(vault.resolveAll().empty());
    EXPECT_EQ(vault.relinkSources({{QStringLiteral("/x"), QUrl::fromLocalFile(QStringLiteral("/y"))}}), 0);
}
