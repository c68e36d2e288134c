// A rebuild's new output takes the name of the earlier one only when what it
// sets aside or trades out is the earlier output as the rebuild found it:
// the very file, or the very folder with the very files it held. Whatever
// else came under the name meanwhile stays as it is, and the new output goes
// beside it with the user told. Also where the file system has no second
// links or cannot trade two names.

#include "export/replace/BuildJournal.h"
#include "export/replace/FileOperations.h"
#include "export/replace/OutputReplacement.h"
#include "ReplaceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// Every file under `path` (itself when a file) with its bytes, by relative name.
QMap<QString, QByteArray> tree(const QString& path)
{
    QMap<QString, QByteArray> files;
    if (!QFileInfo(path).isDir()) {
        if (QFileInfo::exists(path))
            files.insert(QString(), read(path));
        return files;
    }
    for (const QString& name : QDir(path).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, read(path + QLatin1Char('/') + name));
    return files;
}

QStringList trashed()
{
    const QDir trash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files"));
    QStringList paths;
    for (const QString& name : trash.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        paths << trash.filePath(name);
    return paths;
}

} // namespace

TEST(OutputReplacementTest, WhatCameUnderTheNameBeforeItIsTakenStays)
{
    enum class Change {
        none,          // the earlier output is replaced and goes to the Trash
        fileRenamedOn, // another file renamed onto the name
        fileAdded,     // another file put into the earlier folder
        folderSwapped, // the earlier folder moved away, another folder under its name
    };
    struct Case {
        const char* name;
        bool folder;
        bool links;
        bool exchanges;
        Change change;
    };
    const Case cases[] = {
        {"a file where links are refused, unchanged", false, false, true, Change::none},
        {"a file where links are refused, another file renamed onto it", false, false, true, Change::fileRenamedOn},
        {"a file, another file renamed onto it before the link", false, true, true, Change::fileRenamedOn},
        {"a file where names cannot be traded, unchanged", false, true, false, Change::none},
        {"a file where names cannot be traded, another file renamed onto it", false, true, false, Change::fileRenamedOn},
        {"a folder, another file put into it", true, true, true, Change::fileAdded},
        {"a folder, another folder put under its name", true, true, true, Change::folderSwapped},
        {"a folder where names cannot be traded, unchanged", true, true, false, Change::none},
        {"a folder where names cannot be traded, another file put into it", true, true, false, Change::fileAdded},
    };
    QList<BuildJournal::Notice> notices;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) { notices.append(n); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // (Under the home folder, whose Trash is looked at.)
        QTemporaryDir dir(QDir::homePath() + QStringLiteral("/rebuild-XXXXXX"));
        ASSERT_TRUE(dir.isValid());
        notices.clear();
        const QString name = c.folder ? QStringLiteral("Book") : QStringLiteral("Book.m4b");
        const QString target = dir.filePath(name);
        const QString beside = dir.filePath(c.folder ? QStringLiteral("Book 2") : QStringLiteral("Book 2.m4b"));
        const QString chapter = c.folder ? QStringLiteral("/01 Chapter.m4a") : QString();
        write(target + chapter, "OLD BOOK");
        const QStringList trashedBefore = trashed();

        // A file system where a step is refused as some refuse it.
        replace_test::FaultyFileOperations steps;
        if (!c.links) {
            steps.failCall(QStringLiteral("linkItem"));
            steps.setErrorCode(EPERM);
        }
        if (!c.exchanges) {
            steps.failCall(QStringLiteral("exchangeItems"));
            steps.setErrorCode(EINVAL);
        }
        OutputReplacement replacement(target, steps);
        write(replacement.stagedPath() + chapter, "NEW BOOK");

        // What the name holds once the rebuild looked at it, just before it
        // links, sets aside or trades anything.
        OutputReplacement::setMomentObserver([&](OutputReplacement::Moment moment) {
            if (moment != OutputReplacement::Moment::beforeRename)
                return;
            switch (c.change) {
            case Change::none:
                break;
            case Change::fileRenamedOn:
                write(dir.filePath("mine"), "THE USER'S FILE");
                ASSERT_EQ(std::rename(QFile::encodeName(dir.filePath("mine")).constData(),
                                      QFile::encodeName(target).constData()),
                          0);
                break;
            case Change::fileAdded:
                write(target + "/notes.txt", "THE USER'S NOTES");
                break;
            case Change::folderSwapped:
                ASSERT_TRUE(QDir().rename(target, dir.filePath("moved away")));
                write(target + "/01 Chapter.m4a", "THE USER'S CHAPTER");
                break;
            }
        });
        const QMap<QString, QByteArray> expectedAtTheName = [&] {
            switch (c.change) {
            case Change::none:
                return QMap<QString, QByteArray>{{chapter.mid(1), "NEW BOOK"}};
            case Change::fileRenamedOn:
                return QMap<QString, QByteArray>{{QString(), "THE USER'S FILE"}};
            case Change::fileAdded:
                return QMap<QString, QByteArray>{{"01 Chapter.m4a", "OLD BOOK"}, {"notes.txt", "THE USER'S NOTES"}};
            case Change::folderSwapped:
                return QMap<QString, QByteArray>{{"01 Chapter.m4a", "THE USER'S CHAPTER"}};
            }
            return QMap<QString, QByteArray>{};
        }();
        const QString placed = replacement.place();
        OutputReplacement::setMomentObserver({});

        EXPECT_EQ(tree(target), expectedAtTheName);
        QStringList added = trashed();
        for (const QString& path : trashedBefore)
            added.removeOne(path);
        if (c.change == Change::none) {
            EXPECT_EQ(placed, target);
            EXPECT_EQ(added.size(), 1) << "the earlier output went to the Trash";
            for (const QString& path : added)
                EXPECT_EQ(tree(path), (QMap<QString, QByteArray>{{chapter.mid(1), "OLD BOOK"}}));
            EXPECT_TRUE(notices.isEmpty());
        } else {
            EXPECT_EQ(placed, beside);
            EXPECT_EQ(tree(beside), (QMap<QString, QByteArray>{{chapter.mid(1), "NEW BOOK"}}));
            EXPECT_TRUE(added.isEmpty()) << "nothing went to the Trash";
            EXPECT_EQ(notices.size(), 1);
            for (const BuildJournal::Notice& notice : notices) {
                EXPECT_EQ(notice.name, name);
                EXPECT_EQ(notice.keptAs, beside);
                EXPECT_EQ(notice.cause, BuildJournal::Notice::Cause::changedOutside);
            }
        }
        if (c.change == Change::folderSwapped) {
            EXPECT_EQ(tree(dir.filePath("moved away")), (QMap<QString, QByteArray>{{"01 Chapter.m4a", "OLD BOOK"}}));
        }
        const QStringList hidden = QDir(dir.path()).entryList({".tolvane-*"}, QDir::AllEntries | QDir::Hidden);
        EXPECT_TRUE(hidden.isEmpty()) << hidden.join(", ").toStdString();
        EXPECT_TRUE(BuildJournal::notes().isEmpty());
    }
    BuildJournal::setNoticeHandler({});
}
