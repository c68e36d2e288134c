// Every window of the application as a user sees it on this tier's screen, in
// every offered language: each opened as a user opens it, from the real
// application, its frame (title bar and borders) inside the screen's
// available area and every button of its opening size shown whole, without
// scrolling. The desktop tier runs this on each of its screens (1600x1000 at
// scale 1 and at 1.5, and 1920x1080 at scale 2, 960x540 points), a few
// languages to a run.

#include "DesktopSession.h"
#include "FrameOnScreen.h"
#include "KeyboardWalk.h"
#include "XServer.h"

#include "app/AppMenus.h"
#include "app/LocalizationManager.h"
#include "app/MainWindow.h"
#include "ui/about/AboutAudioEngineView.h"
#include "ui/components/ScreenFit.h"
#include "ui/editor/SegmentedTabsControl.h"
#include "ui/export/window/ExportTabsControl.h"
#include "ui/library/window/LibraryThreePaneContainer.h"
#include "ui/library/window/LibraryThreePaneController.h"
#include "ui/library/window/LibraryWindowAttachment.h"
#include "ui/outline/ChapterOutlineView.h"
#include "ui/rename/BatchRenameTabsControl.h"
#include "ui/settings/SettingsTab.h"
#include "ui/settings/SettingsWindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

using DesktopSession::waitUntil;

namespace {

// Whether `w` lies in content that scrolls on this screen: a scroll area's
// with a scroll bar shown, which a user scrolls to see it.
bool inScrollingContent(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(p))
            if (area->verticalScrollBar()->isVisible() || area->horizontalScrollBar()->isVisible())
                return true;
    return false;
}

// Where the X server has `window`, for a failure to tell beside the
// application's own reading.
QString serverFrame(const QWidget* window)
{
    const auto seen = DesktopSession::serverFrame(window);
    if (!seen)
        return QStringLiteral("no reading from the X server");
    return QStringLiteral("the X server has %1 %2x%3 at %4,%5 pixels")
        .arg(seen->framed ? QStringLiteral("its frame") : QStringLiteral("it unframed"))
        .arg(seen->rect.width())
        .arg(seen->rect.height())
        .arg(seen->rect.x())
        .arg(seen->rect.y());
}

// What a user does not see of `window` at the size it has: its frame outside
// the screen's available area, and every button cut by the window or by a
// view it sits in (a bar too short for it, a page without a scroll bar).
QStringList unseen(QWidget* window)
{
    QStringList faults;
    if (const QString frame = FrameOnScreen::outside(window); !frame.isEmpty())
        faults << QStringLiteral("frame ") + frame + QStringLiteral(" (") + serverFrame(window) + QStringLiteral(")");
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (b->window() != window || !b->isVisibleTo(window) || b->size().isEmpty() || inScrollingContent(b, window))
            continue;
        const QRect whole(b->mapTo(window, QPoint()), b->size());
        QRect shown = whole;
        QString cutBy;
        for (QWidget* p = b->parentWidget(); p; p = p->parentWidget()) {
            const QRect before = shown;
            shown &= p == window ? window->rect() : QRect(p->mapTo(window, QPoint()), p->size());
            if (shown != before && cutBy.isEmpty())
                cutBy = p == window ? QStringLiteral("the window") : KeyboardWalk::nameOf(p);
            if (p == window)
                break;
        }
        if (shown == whole)
            continue;
        faults << QStringLiteral("%1 \"%2\" of %3x%4 at %5,%6 in a window of %7x%8 shows %9, cut by %10")
                      .arg(KeyboardWalk::nameOf(b), b->text())
                      .arg(whole.width())
                      .arg(whole.height())
                      .arg(whole.x())
                      .arg(whole.y())
                      .arg(window->width())
                      .arg(window->height())
                      .arg(shown.isEmpty() ? QStringLiteral("nothing")
                                           : QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height()))
                      .arg(cutBy);
    }
    return faults;
}

// `window` once the window manager has framed it and it stands still.
void settle(QWidget* window)
{
    waitUntil([window] { return FrameOnScreen::framed(window); });
    FrameOnScreen::standStill(window);
}

// The windows on the screen and the active one, for a window that did not open.
std::string shownWindows()
{
    QStringList shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            shown << QStringLiteral("%1 (%2)").arg(w->metaObject()->className(), w->objectName());
    const QWidget* active = QApplication::activeWindow();
    return QStringLiteral("shown: %1; active: %2")
        .arg(shown.join(QStringLiteral(", ")),
             active ? QString::fromLatin1(active->metaObject()->className()) : QStringLiteral("none"))
        .toStdString();
}

using Measure = std::function<void(QWidget* window, const QString& page)>;

void measureOpened(const char* which, const Measure& measure)
{
    QWidget* window = DesktopSession::openWindow(QString::fromLatin1(which));
    EXPECT_NE(window, nullptr) << which << " did not open; " << shownWindows();
    if (window)
        measure(window, {});
}

// A dialog that runs a loop of its own (a file chooser, a confirmation):
// `open` starts it, and it is measured and cancelled from inside its loop.
void measureModal(const std::function<void()>& open, const Measure& measure)
{
    QPointer<QWidget> before = QApplication::activeModalWidget();
    bool measured = false;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == before || !modal->isVisible())
            return;
        watch.stop();
        settle(modal);
        measure(modal, {});
        measured = true;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    watch.start();
    open();
    EXPECT_TRUE(waitUntil([&] { return measured; })) << "no dialog opened";
    watch.stop();
}

QAction* menuAction(const char* key)
{
    return DesktopSession::mainWindow()->menus()->action(QString::fromLatin1(key));
}

// Selects the first `count` chapters of the main window's list.
void selectChapters(int count)
{
    QAbstractItemView* outline = DesktopSession::chapterOutline();
    ASSERT_NE(outline, nullptr);
    outline->clearSelection();
    for (int row = 0; row < count; ++row)
        outline->selectionModel()->select(outline->model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    outline->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
}

struct Window {
    const char* name;
    void (*show)(const Measure& measure);
};

const Window windows[] = {
    {"main",
     [](const Measure& measure) {
         DesktopSession::reset();
         MainWindow* main = DesktopSession::mainWindow();
         // Where a user keeps it: at the top left of the screen.
         settle(main);
         main->move(ScreenFit::area(main).topLeft());
         measure(main, QStringLiteral("with the library"));
         // Its panes toggled and back (where the screen has room for them):
         // the window changes its width and stays on the screen.
         const LibraryWindowAttachment* library = LibraryWindowAttachment::of(main->centralWidget());
         ASSERT_TRUE(library && library->container() && library->container()->controller());
         const LibraryThreePaneController* panes = library->container()->controller();
         for (const char* page : {"panes toggled", "panes back"}) {
             XKeys::tap(QStringLiteral("ctrl+alt+s"));
             waitUntil([panes] { return !panes->isTogglingPanels(); });
             measure(main, QString::fromLatin1(page));
         }
     }},
    {"editor",
     [](const Measure& measure) {
         QWidget* editor = DesktopSession::openWindow(QStringLiteral("editor"));
         ASSERT_NE(editor, nullptr);
         auto* tabs = editor->findChild<SegmentedTabsControl*>();
         for (int i = 0; i < 2; ++i) {
             if (tabs && tabs->segment(i))
                 tabs->segment(i)->click();
             measure(editor, QStringLiteral("page %1").arg(i));
         }
     }},
    {"lookup", [](const Measure& measure) { measureOpened("lookup", measure); }},
    {"settings",
     [](const Measure& measure) {
         auto* settings = qobject_cast<SettingsWindowWidget*>(DesktopSession::openWindow(QStringLiteral("settings")));
         ASSERT_NE(settings, nullptr);
         for (SettingsTab tab : SettingsTabs::all()) {
             settings->tabState().setSelectedTab(tab);
             measure(settings, QStringLiteral("tab %1").arg(SettingsTabs::rawValue(tab)));
         }
     }},
    {"components",
     [](const Measure& measure) {
         auto* components = qobject_cast<AudioEngineSettingsWindow*>(DesktopSession::openWindow(QStringLiteral("components")));
         ASSERT_NE(components, nullptr);
         EXPECT_TRUE(waitUntil([components] { return !components->view()->isLoading(); }));
         measure(components, {});
     }},
    {"export",
     [](const Measure& measure) {
         QWidget* exportWindow = DesktopSession::openWindow(QStringLiteral("export"));
         ASSERT_NE(exportWindow, nullptr);
         auto* tabs = exportWindow->findChild<ExportTabsControl*>();
         for (int i = 0; i < 2; ++i) {
             if (tabs && tabs->segment(i))
                 tabs->segment(i)->click();
             measure(exportWindow, i == 0 ? QStringLiteral("presets") : QStringLiteral("custom"));
         }
     }},
    {"queue", [](const Measure& measure) { measureOpened("queue", measure); }},
    {"whatsnew", [](const Measure& measure) { measureOpened("whatsnew", measure); }},
    {"about", [](const Measure& measure) { measureOpened("about", measure); }},
    // Both modes: the Regex page's options lie below its cheat sheets.
    {"batchrename",
     [](const Measure& measure) {
         QWidget* rename = DesktopSession::openWindow(QStringLiteral("batchrename"));
         ASSERT_NE(rename, nullptr);
         auto* tabs = rename->findChild<BatchRenameTabsControl*>();
         ASSERT_NE(tabs, nullptr);
         for (int i : {0, 1, 0}) {
             tabs->segment(i)->click();
             settle(rename);
             measure(rename, i == 0 ? QStringLiteral("basic") : QStringLiteral("regex"));
         }
     }},
    {"diaglog", [](const Measure& measure) { measureOpened("diaglog", measure); }},
    // The dialogs of the Chapters menu and of a chapter's cover.
    {"join",
     [](const Measure& measure) {
         DesktopSession::reset();
         selectChapters(2);
         measureModal([] { menuAction("command.join.split")->trigger(); }, measure);
     }},
    {"remove",
     [](const Measure& measure) {
         DesktopSession::reset();
         selectChapters(2);
         measureModal([] { menuAction("command.remove")->trigger(); }, measure);
     }},
    {"export chapters",
     [](const Measure& measure) {
         DesktopSession::reset();
         measureModal([] { menuAction("command.export.chapters")->trigger(); }, measure);
     }},
    {"chapter cover",
     [](const Measure& measure) {
         DesktopSession::reset();
         selectChapters(1);
         measureModal(
             [] {
                 // The chapter's menu item, as a user chooses it.
                 auto* outline = static_cast<ChapterOutlineView*>(DesktopSession::chapterOutline());
                 const std::unique_ptr<QMenu> menu = outline->contextMenuFor(outline->model()->index(0, 0));
                 QAction* item = menu->findChild<QAction*>(QStringLiteral("contextmenu.chapter.artwork.set"));
                 ASSERT_NE(item, nullptr);
                 item->trigger();
             },
             measure);
     }},
};

} // namespace

// One language a row, so that the desktop tier's runs share the languages
// out (a run of its own for each few, beside the rest of the suite).
class EveryWindowOnScreen : public ::testing::TestWithParam<QString> {};

TEST_P(EveryWindowOnScreen, InTheLanguage)
{
    const QString language = GetParam();
    DesktopSession::controller();
    DesktopSession::reset();
    static bool told = false;
    if (!std::exchange(told, true)) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        std::printf("screen: %dx%d points at scale %.2f\n", area.width(), area.height(),
                    QGuiApplication::primaryScreen()->devicePixelRatio());
    }
    DesktopSession::setLanguage(language);
    for (const Window& w : windows) {
        SCOPED_TRACE(language.toStdString() + " " + w.name);
        w.show([&](QWidget* window, const QString& page) {
            settle(window);
            const QStringList faults = unseen(window);
            EXPECT_TRUE(faults.isEmpty()) << language.toStdString() << ", " << w.name
                                          << (page.isEmpty() ? "" : ", ") << page.toStdString() << ": "
                                          << faults.join(QStringLiteral("; ")).toStdString();
        });
    }
    DesktopSession::reset();
    const QStringList strays = DesktopSession::takeStrayAlerts();
    EXPECT_TRUE(strays.isEmpty()) << strays.join(QStringLiteral(" | ")).toStdString();
    DesktopSession::setLanguage(QStringLiteral("en"));
}

INSTANTIATE_TEST_SUITE_P(EveryOfferedLanguage, EveryWindowOnScreen,
                         ::testing::ValuesIn(LocalizationManager::resourceLanguages()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             return QString(info.param).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
                         });
