#include "platform/BackgroundWrittenSettings.h"

#include "Eventually.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// A format of "key=value" lines that notes every write and the thread it ran on.
std::atomic<int> writes {0};
std::atomic<bool> writtenOnTestThread {false};
QThread* testThread = nullptr;

bool readLines(QIODevice& device, QSettings::SettingsMap& map)
{
    for (const QByteArray& line : device.readAll().split('\n'))
        if (const qsizetype at = line.indexOf('='); at > 0)
            map.insert(QString::fromUtf8(line.left(at)), QString::fromUtf8(line.mid(at + 1)));
    return true;
}

bool writeLines(QIODevice& device, const QSettings::SettingsMap& map)
{
    if (QThread::currentThread() == testThread)
        writtenOnTestThread = true;
    ++writes;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        device.write(it.key().toUtf8() + '=' + it.value().toString().toUtf8() + '\n');
    return true;
}

QSettings::Format notingFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("noted"), readLines, writeLines);
    return format;
}

} // namespace

// A change is seen at once by every settings object on the file; the file is
// written once, on the store's own thread and not on the thread that made
// the change, and a later change is written again the same way.
TEST(BackgroundWrittenSettings, ChangesAreSeenAtOnceAndWrittenBesideTheThreadThatMadeThem)
{
    testThread = QThread::currentThread();
    writes = 0;
    writtenOnTestThread = false;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.noted"));
    BackgroundWrittenSettings settings(path, notingFormat());
    // Made before the change: an object made while a change waits writes it (QSettings reads the file then).
    const QSettings other(path, notingFormat());
    const auto fileHolds = [&](const QByteArray& line) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.readAll().split('\n').contains(line);
    };

    settings.setValue(QStringLiteral("library.sortOrder"), QStringLiteral("author"));
    EXPECT_EQ(other.value(QStringLiteral("library.sortOrder")).toString(), "author");
    ASSERT_EVENTUALLY(fileHolds("library.sortOrder=author") && !settings.writePending());
    // The object's own write that followed found nothing left to write.
    EXPECT_EQ(writes.load(), 1);

    settings.setValue(QStringLiteral("library.sortOrder"), QStringLiteral("title"));
    ASSERT_EVENTUALLY(fileHolds("library.sortOrder=title") && !settings.writePending());
    EXPECT_EQ(writes.load(), 2);
    EXPECT_FALSE(writtenOnTestThread.load());
    EXPECT_EQ(settings.status(), QSettings::NoError);
}
