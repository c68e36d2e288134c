// The Build window's own alerts belong to it, not to whichever window is
// active or first: they open transient for it, also when another window of
// the application has the focus.

#include "ui/export/ExportBuildDialogs.h"
#include "platform/Localization.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

// Runs `look` on the alert `open` shows, as soon as it is up (checked on
// each turn of its loop), which then ends it with `answer`.
void answerWhenUp(const std::function<void()>& open, const std::function<void(QMessageBox*)>& look, int answer)
{
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        look(box);
        box->done(answer);
    });
    watch.start();
    open();
}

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
    answerWhenUp(
        [&] { dialogs->showNameTaken(QStringLiteral("Book.m4b"), QStringLiteral("out"), QStringLiteral("Book 2.m4b")); },
        [&](QMessageBox* box) {
            seen = true;
            ownerSeen = box->parentWidget() ? box->parentWidget()->windowHandle()
                                            : (box->windowHandle() ? box->windowHandle()->transientParent() : nullptr);
        },
        0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(ownerSeen, buildWindow.windowHandle());
}

// The Replace question's headline keeps its last character in every font a
// desktop may give it: its room holds the ink of the whole line, which Qt's
// whole-pixel count falls short of where a font's advances are fractional
// (Noto Sans CJK: "“src.m4b”?" lost its "?").
TEST(ExportBuildDialogs, TheReplaceQuestionsHeadlineIsWholeInEveryFont)
{
    const QFont before = QApplication::font();
    const auto dialogs = makeStandardExportBuildDialogs();
    for (const char* family : {"DejaVu Sans", "Noto Sans CJK JP", "Nimbus Sans", "Droid Sans Fallback"}) {
        for (const char* language : {"en", "ja", "de"}) {
            SCOPED_TRACE(std::string(family) + " " + language);
            QApplication::setFont(QFont(QString::fromLatin1(family), 9));
            Localization::shared().setLanguage(QString::fromLatin1(language));
            QString headline;
            int room = 0;
            int ink = 0;
            ExportBuildDialogs::RebuildAnswer answer = ExportBuildDialogs::RebuildAnswer::replace;
            answerWhenUp([&] { answer = dialogs->askRebuild(QStringLiteral("src.m4b")); },
                         [&](QMessageBox* box) {
                             const QLabel* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                             if (!label)
                                 return;
                             const QFontMetricsF metrics(label->font());
                             headline = label->text();
                             room = label->contentsRect().width();
                             ink = int(std::ceil(std::max(metrics.horizontalAdvance(headline),
                                                          metrics.tightBoundingRect(headline).right())));
                         },
                         QDialog::Rejected);
            EXPECT_EQ(answer, ExportBuildDialogs::RebuildAnswer::cancel);
            ASSERT_FALSE(headline.isEmpty());
            EXPECT_TRUE(headline.contains(QStringLiteral("src.m4b")));
            EXPECT_GE(room, ink) << headline.toStdString();
        }
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
    QApplication::setFont(before);
}

} // namespace
