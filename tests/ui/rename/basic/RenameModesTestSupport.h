#pragma once

#include "platform/Localization.h"
#include "ui/components/MinimalistDropdowns.h"

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>

// Helpers of the rename mode tests.
namespace RenameModesTest {

// Where grabbed pictures go: TOLVANE_KEEP_TEST_OUTPUT when set (kept), else a scratch folder.
inline QString grabToPng(QWidget* widget, const QString& name)
{
    QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/tolvane-rename-modes");
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    QFile::remove(path);
    const QPixmap pixmap = widget->grab();
    if (pixmap.isNull() || !pixmap.save(path, "PNG"))
        return {};
    return path;
}

// Shows `window` and makes it the active window, so focus changes are real.
inline bool showActive(QWidget* window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// A value with a binding over it and a count of writes.
template <typename T>
struct Bound {
    T value{};
    int writes = 0;
    Binding<T> binding()
    {
        return Binding<T>{[this] { return value; }, [this](const T& v) {
                              value = v;
                              ++writes;
                          }};
    }
};

} // namespace RenameModesTest
