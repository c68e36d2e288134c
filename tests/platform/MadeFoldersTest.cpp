#include "platform/MadeFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

// Only the folders a build made go again, deepest first, and only while
// they are empty: what was there before and whatever holds a file stays.
TEST(MadeFolders, RemovesOnlyTheEmptyFoldersItMade)
{
    struct Case {
        const char* name;
        QStringList existing; // folders there before, below the root
        QStringList made;     // make() calls, in order
        const char* file;     // a file put in afterwards (empty: none)
        QStringList left;     // folders below the root afterwards
    };
    const Case cases[] = {
        {"one new folder", {}, {"Book"}, "", {}},
        {"nested new folders", {}, {"a/b/Book"}, "", {}},
        {"two calls, the second inside the first", {}, {"a", "a/Book"}, "", {}},
        {"a folder that was there stays", {"a"}, {"a/b/Book"}, "", {"a"}},
        {"an existing folder is never made", {"Book"}, {"Book"}, "", {"Book"}},
        {"a file keeps its folder and those above", {}, {"a/b/Book"}, "a/b/Book/01.mp3", {"a", "a/b", "a/b/Book"}},
        {"a file beside keeps the outer folders", {}, {"a/b/Book"}, "a/b/cover.jpg", {"a", "a/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        for (const QString& folder : c.existing)
            ASSERT_TRUE(QDir().mkpath(root.filePath(folder)));
        MadeFolders made;
        for (const QString& folder : c.made)
            ASSERT_TRUE(made.make(root.filePath(folder)));
        if (*c.file) {
            QFile file(root.filePath(QString::fromUtf8(c.file)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        made.removeEmpty();
        QStringList left;
        const std::function<void(const QString&)> walk = [&](const QString& below) {
            for (const QString& name : QDir(root.filePath(below)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
                const QString path = below.isEmpty() ? name : below + QLatin1Char('/') + name;
                left << path;
                walk(path);
            }
        };
        walk(QString());
        EXPECT_EQ(left, c.left);
        EXPECT_TRUE(QFileInfo(root.path()).isDir());
    }
}
