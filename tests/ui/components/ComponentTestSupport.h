/*
 * Gives the control tests two fixed palettes and a way to save a widget as a PNG. Because the
 * colours are spelled out here, the pictures don't take them from the desktop's theme. Saving goes
 * through one folder, chosen by an environment variable and created when needed, and a failure is
 * reported to the caller as an empty path.
 */
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QStandardPaths>
#include <QString>
#include <QWidget>

// Helpers of the control tests: palettes and grabbing to PNG.
namespace ComponentTest {

inline QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(236, 236, 236));
    p.setColor(QPalette::WindowText, QColor(0, 0, 0, 221));
    p.setColor(QPalette::Base, QColor(255, 255, 255));
    p.setColor(QPalette::AlternateBase, QColor(244, 245, 245));
    p.setColor(QPalette::Text, QColor(0, 0, 0, 221));
    p.setColor(QPalette::Button, QColor(255, 255, 255));
    p.setColor(QPalette::ButtonText, QColor(0, 0, 0, 221));
    p.setColor(QPalette::Highlight, QColor(10, 130, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 64));
    // Has to come after the colours above: setColor() without a group sets all groups, so it would
    // overwrite these fainter disabled texts.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0, 0, 0, 64));
    return p;
}

inline QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(40, 40, 40));
    p.setColor(QPalette::WindowText, QColor(255, 255, 255, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::AlternateBase, QColor(50, 50, 50));
    p.setColor(QPalette::Text, QColor(255, 255, 255, 230));
    p.setColor(QPalette::Button, QColor(80, 80, 80));
    p.setColor(QPalette::ButtonText, QColor(255, 255, 255, 230));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 60));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 64));
    // As in the light palette, the disabled texts go last, or the general colours would replace
    // them.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(255, 255, 255, 64));
    return p;
}

// Where grabbed pictures go: the folder TOLVANE_KEEP_TEST_OUTPUT names (kept
// for a person to look at), else a scratch folder of the test run.
inline QString outputFolder()
{
    QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
    // An unset variable and an empty one both read as empty, so both lead to the scratch folder.
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/tolvane-controls-gallery");
    QDir().mkpath(folder);
    return folder;
}

// Grabs `widget` to "<name>.png"; returns the file's path (empty on failure).
inline QString grabToPng(QWidget* widget, const QString& name)
{
    const QString path = QDir(outputFolder()).filePath(name + QStringLiteral(".png"));
    // Removes the picture of an earlier run, so a failed save can't leave an old file that looks
    // like a new one.
    QFile::remove(path);
    const QPixmap pixmap = widget->grab();
    if (pixmap.isNull() || !pixmap.save(path, "PNG"))
        return {};
    return path;
}

} // namespace ComponentTest
