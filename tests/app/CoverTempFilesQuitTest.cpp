// Temporary covers (a dragged-out cover, a copied one) live in the process's
// private work folder, which a normal quit removes with them.

#include "AppTestSupport.h"

#include "platform/WorkArea.h"
#include "ui/editor/covers/CoverFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <sys/stat.h>

namespace {

// Set only by the parent test, and read by the child test both as its signal to run and as its
// root folder. In an ordinary run it is unset, so the child test skips.
constexpr const char* kRootVariable = "TOLVANE_COVER_QUIT_ROOT";

// Encodes a real 32 by 24 PNG in memory, so the cover writers get valid image bytes and no image
// file is needed on disk.
QByteArray pngBytes()
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Waits in slices of 100 ms until a whole line of the child's output is there, the time is up or
// the child has ended. An empty string can thus mean a blank line, a timeout or a dead child;
// trimmed() drops the newline.
QString readLine(QProcess& child, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!child.canReadLine() && timer.elapsed() < timeoutMs && child.state() == QProcess::Running)
        child.waitForReadyRead(100);
    return QString::fromUtf8(child.readLine()).trimmed();
}

} // namespace

// The child's side: writes the two temporary covers, reports them, waits for
// the word and then quits the way the user does.
TEST(CoverTempFilesQuitChild, Run)
{
    const QString root = qEnvironmentVariable(kRootVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as a child of another test";
    // Set before the controller starts and before a cover is written, so that the work folder lies
    // under the parent's temporary directory, where the parent expects it.
    WorkArea::setRootOverride(root);
    IsolatedSettings settings;
    auto controller = startQuietController(settings.store);
    const QByteArray cover = pngBytes();
    const std::optional<QString> drag = CoverFiles::writeDragFile(cover);
    const std::optional<QString> copy = CoverFiles::writeCopyFile(cover, QStringLiteral("Bones"));
    ASSERT_TRUE(drag && copy);
    // The closing std::endl flushes. Output to a pipe is held back in a buffer, and without the
    // flush the parent would wait for lines while this process waits for its word.
    std::cout << "folder " << WorkArea::folder().toStdString() << "\n"
              << "drag " << drag->toStdString() << "\n"
              << "copy " << copy->toStdString() << std::endl;
    // Blocks here with both covers in place until the parent has looked at them and sends a line.
    std::string word;
    std::getline(std::cin, word);
    // Posted rather than called, so that the request arrives once exec() is running and there is
    // an event loop to leave.
    QTimer::singleShot(0, controller.get(), [&controller] { controller->requestQuit(); });
    // A quit that never comes ends with code 3 after 20 seconds and fails the check below. That is
    // sooner than the parent's 30 second wait, so the child still gets to report it.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    std::cout << "quit" << std::endl;
}

TEST(CoverTempFilesQuit, TheQuitRemovesThePrivateFolderWithTheCovers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("area"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kRootVariable), root);
    child.setProcessEnvironment(env);
    // Starts this same test program again, filtered down to the child test, so the quit happens in
    // a process of its own and not in the one running the tests.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CoverTempFilesQuitChild.Run")});
    ASSERT_TRUE(child.waitForStarted());

    QString folder;
    QString drag;
    QString copy;
    // The test framework prints lines of its own around the three reports, so up to 40 lines are
    // read and those without a known prefix are passed over. mid(7) cuts off "folder " and leaves
    // the path.
    for (int i = 0; i < 40 && (folder.isEmpty() || drag.isEmpty() || copy.isEmpty()); ++i) {
        const QString line = readLine(child);
        if (line.startsWith(QLatin1String("folder ")))
            folder = line.mid(7);
        else if (line.startsWith(QLatin1String("drag ")))
            drag = line.mid(5);
        else if (line.startsWith(QLatin1String("copy ")))
            copy = line.mid(5);
        if (child.state() != QProcess::Running)
            break;
    }
    ASSERT_FALSE(folder.isEmpty()) << child.readAllStandardError().toStdString();
    // While the child runs: both covers sit in its own folder, which only its user may enter.
    EXPECT_TRUE(folder.startsWith(root + QLatin1Char('/')));
    // The mask 0777 drops the file type bits from st_mode, leaving the permissions: 0700 is read,
    // write and enter for the owner and nothing for group or others.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(QFileInfo(drag).path(), folder);
    EXPECT_EQ(QFileInfo(drag).fileName(), QStringLiteral("cover.png"));
    EXPECT_TRUE(QFileInfo::exists(drag));
    EXPECT_TRUE(copy.startsWith(folder + QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo::exists(copy));

    // The newline matters: the child's getline returns at the end of a line.
    child.write("quit\n");
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    // A failed check in the child also gives a nonzero exit code, so 0 covers the child's own
    // expectations as well as its quit.
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    EXPECT_FALSE(QFileInfo::exists(drag));
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the quit removes the process's folder";
}
