/*
 * Holds three appearance switches and signals listeners only when a value really changes. The
 * shared instance takes its starting reduce-motion value from KDE or GTK settings files, read on
 * first use and not watched afterwards. Setters store before they emit, so a directly connected
 * slot that calls the getter sees the new value.
 */
#include "platform/AppearancePrefs.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QPalette>
#include <QSettings>
#include <QStandardPaths>

AppearancePrefs::AppearancePrefs(bool reduceMotion, bool increasedContrast, QObject* parent)
    : QObject(parent), m_reduceMotion(reduceMotion), m_increasedContrast(increasedContrast)
{
}

AppearancePrefs& AppearancePrefs::shared()
{
    // Never deleted, so the returned reference stays valid until the process ends.
    static AppearancePrefs* instance = [] {
        QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (configHome.isEmpty())
            configHome = QDir::homePath() + QStringLiteral("/.config");
        return new AppearancePrefs(desktopReducesMotion(configHome).value_or(false), false);
    }();
    return *instance;
}

void AppearancePrefs::setReduceMotion(bool on)
{
    if (on == m_reduceMotion)
        return;
    m_reduceMotion = on;
    emit reduceMotionChanged(on);
}

void AppearancePrefs::setIncreasedContrast(bool on)
{
    if (on == m_increasedContrast)
        return;
    m_increasedContrast = on;
    emit increasedContrastChanged(on);
}

void AppearancePrefs::setDifferentiateWithoutColor(bool on)
{
    if (on == m_differentiateWithoutColor)
        return;
    m_differentiateWithoutColor = on;
    emit differentiateWithoutColorChanged(on);
}

bool AppearancePrefs::isDark(const QPalette& palette)
{
    // Mid-grey #808080 gives about 0.502 and counts as light; #404040 gives about 0.25, dark.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

std::optional<bool> AppearancePrefs::desktopReducesMotion(const QString& configHome)
{
    const QDir dir(configHome);
    const QString kde = dir.filePath(QStringLiteral("kdeglobals"));
    if (QFileInfo::exists(kde)) {
        QSettings settings(kde, QSettings::IniFormat);
        const QVariant factor = settings.value(QStringLiteral("KDE/AnimationDurationFactor"));
        bool ok = false;
        const double value = factor.toDouble(&ok);
        // A factor of 0 yields true and 0.5 yields false; a missing or non-numeric one falls
        // through to the GTK files.
        if (factor.isValid() && ok)
            return value <= 0.0;
    }
    for (const char* name : {"gtk-4.0/settings.ini", "gtk-3.0/settings.ini"}) {
        const QString gtk = dir.filePath(QString::fromLatin1(name));
        if (!QFileInfo::exists(gtk))
            continue;
        QSettings settings(gtk, QSettings::IniFormat);
        const QVariant enable = settings.value(QStringLiteral("Settings/gtk-enable-animations"));
        if (!enable.isValid())
            continue;
        const QString text = enable.toString().trimmed().toLower();
        // The key says whether animations are enabled, so the answer is inverted. Any other text,
        // such as "yes", moves on to the next file.
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return true;
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return false;
    }
    return std::nullopt;
}
