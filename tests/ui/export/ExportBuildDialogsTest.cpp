// The Build window's own alerts belong to it, not to whichever window is
// active or first: they open transient for it, also when another window of
// the application has the focus.

#include "ui/export/ExportBuildDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

TEST(ExportBuildDialogs, AnAlertBelongsToTheBuildWindowWhateverWindowIsActive)
{
    QWidget mainWindow;
    mainWindow.setWindowTitle(QStringLiteral("main"));
    mainWindow.resize(800, 600);
    mainWindow.show();
    QWidget buildWindow;
    buildWindow.setWindowTitle(QStringLiteral("build"));
    buildWindow.resize(400, 300);
    buildWindow.show();
    QApplication::setActiveWindow(&mainWindow);
    const auto dialogs = makeStandardExportBuildDialogs([&]() -> QWidget* { return &buildWindow; });

    const QWindow* ownerSeen = nullptr;
    bool seen = false;
    // Answers the alert as soon as it is up (checked on each turn of its loop).
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen = true;
        ownerSeen = box->parentWidget() ? box->parentWidget()->windowHandle()
                                        : (box->windowHandle() ? box->windowHandle()->transientParent() : nullptr);
        box->done(0);
    });
    answer.start();
    dialogs->showNameTaken(QStringLiteral("Book.m4b"), QStringLiteral("out"), QStringLiteral("Book 2.m4b"));
    answer.stop();
    ASSERT_TRUE(seen);
    EXPECT_EQ(ownerSeen, buildWindow.windowHandle());
}

} // namespace
