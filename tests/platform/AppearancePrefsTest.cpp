/*
 * Checks how the reduced-motion preference is derived from desktop settings files in a given
 * folder, and how a preferences object announces changes. The desktop lookup and the dark test are
 * static, so they run on a temporary folder and a hand-made palette without any object.
 */
#include "platform/AppearancePrefs.h"

#include <QDir>
#include <QFile>
#include <QPalette>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Creates the parent folders first, because opening a QFile does not. WriteOnly truncates, so a
// second call replaces the earlier text, and the file is flushed and closed on return, before the
// caller reads it.
void writeAppearanceFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

TEST(AppearancePrefs, ReduceMotionIsSeededFromTheDesktop)
{
    QTemporaryDir home;
    EXPECT_EQ(AppearancePrefs::desktopReducesMotion(home.path()), std::nullopt);

    writeAppearanceFile(home.filePath(QStringLiteral("gtk-3.0/settings.ini")), "[Settings]\ngtk-enable-animations=false\n");
    EXPECT_EQ(AppearancePrefs::desktopReducesMotion(home.path()), true);
    writeAppearanceFile(home.filePath(QStringLiteral("gtk-3.0/settings.ini")), "[Settings]\ngtk-enable-animations=1\n");
    EXPECT_EQ(AppearancePrefs::desktopReducesMotion(home.path()), false);

    // KDE's own setting takes precedence.
    writeAppearanceFile(home.filePath(QStringLiteral("kdeglobals")), "[KDE]\nAnimationDurationFactor=0\n");
    // The GTK file still holds 1 (animations on), so true can only come from kdeglobals.
    EXPECT_EQ(AppearancePrefs::desktopReducesMotion(home.path()), true);
}

TEST(AppearancePrefs, ChangesAreAnnouncedAndDarkIsAPaletteMatter)
{
    AppearancePrefs prefs(false, false);
    QSignalSpy motion(&prefs, &AppearancePrefs::reduceMotionChanged);
    prefs.setReduceMotion(true);
    // Setting the value it already has must not emit again, hence one signal for two calls.
    prefs.setReduceMotion(true);
    EXPECT_EQ(motion.count(), 1);
    EXPECT_TRUE(prefs.reduceMotion());
    EXPECT_FALSE(prefs.increasedContrast());

    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    EXPECT_TRUE(AppearancePrefs::isDark(palette));
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
    EXPECT_FALSE(AppearancePrefs::isDark(palette));
}
