/*
 * Checks what a desktop needs to present the application: the icon its windows carry, and the
 * desktop entry with the icon files it refers to. The first test works on the running
 * QApplication, the second reads the files in the build's share folder.
 */
#include "app/Application.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

const QString buildShare = QStringLiteral(TOLVANE_TOOLS_DIR "/../share");

} // namespace

TEST(DesktopIntegration, EveryWindowShowsTheApplicationIcon)
{
    // The window icon belongs to the whole application, so the earlier one is kept and put back at
    // the end for the tests that follow.
    const QIcon before = QApplication::windowIcon();
    setApplicationIcon();
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(32, 32).isNull());
    QWidget window;
    // A window with no icon of its own reports the application's. Equal cache keys mean it is that
    // very icon and not merely a similar one.
    EXPECT_EQ(window.windowIcon().cacheKey(), icon.cacheKey());
    QApplication::setWindowIcon(before);
}

TEST(DesktopIntegration, TheDesktopEntryOpensFoldersAndNamesAnIconThatExists)
{
    QFile file(buildShare + QStringLiteral("/applications/tolvane.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    // The leading newline ties the key to the start of a line, so a longer key that ends in the
    // same letters does not match.
    EXPECT_TRUE(text.contains(QStringLiteral("\nVersion=1.4\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=inode/directory;")));
    EXPECT_FALSE(text.contains(QStringLiteral("\nSingleMainWindow=")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=tolvane\n")));
    EXPECT_TRUE(QFileInfo::exists(buildShare + QStringLiteral("/icons/hicolor/scalable/apps/tolvane.svg")));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString png = buildShare + QStringLiteral("/icons/hicolor/%1x%1/apps/tolvane.png").arg(size);
        // A missing or unreadable file gives a null image of size 0 by 0, so the size check also
        // proves that the file exists. The one size fills both places in the path: 16 gives
        // "16x16".
        const QImage image(png);
        EXPECT_EQ(image.size(), QSize(size, size)) << png.toStdString();
    }
}
