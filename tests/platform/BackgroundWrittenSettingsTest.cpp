#include "platform/BackgroundWrittenSettings.h"

#include "Eventually.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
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

// The folder of the files a quitting child writes.
constexpr const char* quitFolderVariable = "TOLVANE_SETTINGS_QUIT_FOLDER";

QString fileHolding(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The child's side: changes made just before its end, each way a process
// ends with a change still waiting for its write.
TEST(BackgroundWrittenSettingsQuitChild, Run)
{
    const QString folder = qEnvironmentVariable(quitFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as a child of another test";
    // Kept for the whole process, as the application keeps its stores.
    auto* kept = new BackgroundWrittenSettings(folder + QStringLiteral("/kept.ini"), QSettings::IniFormat);
    auto* late = new BackgroundWrittenSettings(folder + QStringLiteral("/late.ini"), QSettings::IniFormat);
    // A change written beside before the end; the next one then waits again.
    kept->setValue(QStringLiteral("sort"), QStringLiteral("author"));
    ASSERT_EVENTUALLY(!kept->writePending());
    late->setValue(QStringLiteral("sort"), QStringLiteral("author"));
    ASSERT_EVENTUALLY(!late->writePending());

    // A change and at once the end of the event loop (the user's quit).
    kept->setValue(QStringLiteral("sort"), QStringLiteral("title"));
    kept->setValue(QStringLiteral("language"), QStringLiteral("ja"));
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // A change after the event loop ended: the process's end writes it.
    late->setValue(QStringLiteral("sort"), QStringLiteral("title"));
    late->setValue(QStringLiteral("language"), QStringLiteral("ja"));
    // A store that goes right after its change.
    {
        BackgroundWrittenSettings gone(folder + QStringLiteral("/gone.ini"), QSettings::IniFormat);
        gone.setValue(QStringLiteral("sort"), QStringLiteral("title"));
        gone.setValue(QStringLiteral("language"), QStringLiteral("ja"));
    }
}

// Whichever way the process ends right after a change, the file holds every
// change: none is left to a write that never comes.
TEST(BackgroundWrittenSettings, AQuitRightAfterAChangeKeepsEveryChange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(quitFolderVariable), dir.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=BackgroundWrittenSettingsQuitChild.Run")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(applicationRunBoundMs));
    const QString output = QString::fromUtf8(child.readAll());
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    ASSERT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();

    for (const char* name : {"kept.ini", "late.ini", "gone.ini"}) {
        SCOPED_TRACE(name);
        const QString held = fileHolding(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(held.contains(QLatin1String("sort=title"))) << held.toStdString();
        EXPECT_TRUE(held.contains(QLatin1String("language=ja"))) << held.toStdString();
    }
}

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
