// In every language the application carries, each window's underlined
// letters are unique within it, and its tabs and labelled fields each have
// one.

#include "AppTestSupport.h"
#include "app/AppMenus.h"
#include "app/Dependencies.h"
#include "app/LocalizationManager.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "ui/components/Mnemonics.h"
#include "ui/components/TabKeys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

// The mnemonics found in one window: the texts under each key, and the texts that should have a
// letter but have none. The hash keeps several values per key, as a plain one would overwrite the
// very duplicates being looked for.
struct Letters {
    QMultiHash<QChar, QString> used;
    QStringList lacking;

    // Gives one line for each shared key, however many texts share it, and one for each text
    // without a letter. Two texts under E, for example, give a single fault naming both. An empty
    // list means the window passes.
    QStringList faults() const
    {
        QStringList out;
        for (QChar c : used.uniqueKeys())
            if (used.count(c) > 1)
                out << QStringLiteral("the key %1 twice: %2").arg(c, QStringList(used.values(c)).join(QStringLiteral(" | ")));
        for (const QString& text : lacking)
            out << QStringLiteral("no letter: ") + text;
        return out;
    }
};

// Collects the letters of the tabs, buttons and labels now visible in the window. findChildren
// also reaches into dialogs parented to the window, so each control's window() is compared too: a
// letter has to be unique only within its own window. Hidden pages are left out, which is why the
// caller goes through the pages one by one.
Letters lettersOf(QWidget* window)
{
    Letters letters;
    // Letters count by the key a plain press types them with in the
    // interface language's layout (D and в are one key on a Russian one).
    const auto note = [&](const QString& text) {
        const QChar key = Mnemonics::keyOf(Mnemonics::markedLetter(text));
        if (key.isNull())
            letters.lacking << text;
        else
            letters.used.insert(key, text);
    };
    for (QTabBar* bar : window->findChildren<QTabBar*>())
        if (bar->isVisibleTo(window) && bar->window() == window)
            for (int i = 0; i < bar->count(); ++i)
                note(bar->tabText(i));
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        const auto* tool = qobject_cast<QToolButton*>(b);
        if (!b->isVisibleTo(window) || b->window() != window || b->text().isEmpty()
            || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly))
            continue;
        // A button takes a letter of its text where one is free; no such
        // letter, no mnemonic (Escape and Return still reach it).
        // Segments of an exclusive group are the window's tabs: they must have one.
        if (tool && b->group() && b->group()->exclusive()) {
            note(b->text());
            continue;
        }
        // An ordinary button without a letter is not a fault, but a letter it does have still
        // counts against the others.
        if (const QChar key = Mnemonics::keyOf(Mnemonics::markedLetter(b->text())); !key.isNull())
            letters.used.insert(key, b->text());
    }
    // Only a label with a buddy can pass its mnemonic on to a field, so plain text labels are not
    // asked for one.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy() && label->isVisibleTo(window) && label->window() == window && !label->text().isEmpty())
            note(label->text());
    return letters;
}

// Tests the condition before the clock, so one that already holds returns at once. qWait runs the
// event loop between tries, which lets the timers and posted events the condition depends on take
// place.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Visible windows only: one closed in an earlier round may still exist under the same name and
// must not be taken for the new one.
QWidget* shownWindow(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

class DialogMnemonics : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = startQuietController(prefs.store);
        window = controller->mainWindow();
        ASSERT_NE(window, nullptr);
        QList<Bookmark> chapters;
        for (int i = 0; i < 2; ++i) {
            TrackFields f;
            f.id = QUuid::createUuid();
            f.url = QUrl::fromLocalFile(prefs.dir.filePath(QStringLiteral("c%1.mp3").arg(i)));
            f.duration = 60;
            Bookmark b;
            b.title = QStringLiteral("Chapter %1").arg(i + 1);
            b.tracks = {Track(std::move(f))};
            chapters << b;
        }
        Dependencies::shared().bookmarksStore->setBookmarks(chapters);
        // The batch rename case selects the rows of the outline with Ctrl+A, so both must be there
        // before a test begins.
        ASSERT_TRUE(waitForChapterRows(window, 2));
    }
    void TearDown() override
    {
        // The language manager is shared by the whole process; without this the last language
        // tried would carry over into later tests.
        LocalizationManager::shared().setLanguage(std::nullopt);
        // Windows left open by a failed assertion are closed while the controller still exists.
        // The main window is left to the controller's reset.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != window && w->isVisible())
                w->close();
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }

    // Declared before the controller and so destroyed after it, as the controller is started on
    // this store.
    IsolatedSettings prefs;
    std::unique_ptr<AppController> controller;
    MainWindow* window = nullptr;
};

} // namespace

TEST_F(DialogMnemonics, EveryWindowsLettersAreUniqueInEveryLanguage)
{
    struct Opened {
        const char* window;
        std::function<void(MainWindow*)> open;
    };
    // Builds an opener that triggers the menu action with the given key. It keeps just the
    // pointer, which is enough because the keys are string literals.
    const auto byMenu = [](const char* key) {
        return [key](MainWindow* main) { main->menus()->action(QString::fromLatin1(key))->trigger(); };
    };
    const Opened windows[] = {
        {"AudioEngineSettingsWindow", byMenu("app.about.audioengine")},
        {"WhatsNewWindow", byMenu("help.whatsnew")},
        {"SettingsWindow", byMenu("menu.settings")},
        {"metadata.editor.window",
         [](MainWindow* main) {
             // Without the button nothing opens, and the wait for the window then fails with its
             // name in the trace.
             if (auto* edit = main->findChild<QPushButton*>(QStringLiteral("cover.edit")))
                 edit->click();
         }},
        // Every chapter selected: Rename becomes Batch Rename.
        {"BatchRenameWindow",
         [](MainWindow* main) {
             for (QAbstractItemView* view : main->findChildren<QAbstractItemView*>())
                 if (view->inherits("ChapterOutlineView")) {
                     // The outline needs an active window and the focus for the key press to act
                     // on it as it would for a user.
                     QApplication::setActiveWindow(main);
                     view->setFocus(Qt::OtherFocusReason);
                     QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
                 }
             // Brings the actions up to date with the new selection before Rename is triggered,
             // since triggering a disabled action does nothing.
             main->menus()->refreshEnabledStates();
             main->menus()->action(QStringLiteral("command.rename"))->trigger();
         }},
    };
    for (const QString& language : LocalizationManager::resourceLanguages()) {
        // English is set as no language at all, the same state TearDown returns to. The language
        // changes before the windows are opened, so each is opened with it in force.
        LocalizationManager::shared().setLanguage(language == QLatin1String("en") ? std::nullopt
                                                                                   : std::optional<QString>(language));
        for (const Opened& o : windows) {
            const QString name = QString::fromLatin1(o.window);
            SCOPED_TRACE((language + QLatin1Char(' ') + name).toStdString());
            o.open(window);
            QWidget* shown = nullptr;
            ASSERT_TRUE(waitFor([&] { return (shown = shownWindow(name)) != nullptr; }, 10000));
            // Every page of a tabbed window (a tab bar's, or tab buttons').
            const QList<QTabBar*> bars = shown->findChildren<QTabBar*>();
            const QList<QAbstractButton*> tabs = TabKeys::tabsOf(shown);
            // A tab bar decides the number of pages if there is one, otherwise the tab buttons do.
            // The minimum of 1 makes a window without tabs get checked once as it stands.
            const int pages = !bars.isEmpty() ? bars.first()->count() : std::max<int>(1, int(tabs.size()));
            for (int page = 0; page < pages; ++page) {
                if (!bars.isEmpty())
                    bars.first()->setCurrentIndex(page);
                else if (!tabs.isEmpty())
                    tabs.at(page)->click();
                // The window's letter pass runs a turn after a page shows: the
                // letters are read once they stay as they are, not at a
                // moment between two passes.
                QStringList faults;
                // The letters count as settled after three rounds in a row without change. If a
                // window with letters is steady from the start, round 0 differs from the empty
                // hash, rounds 1 to 3 match and the loop ends after four. At most 50 rounds are
                // run, and the faults of the last one are judged.
                QMultiHash<QChar, QString> before;
                for (int round = 0, still = 0; round < 50 && still < 3; ++round) {
                    QCoreApplication::processEvents();
                    const Letters now = lettersOf(shown);
                    still = now.used == before ? still + 1 : 0;
                    before = now.used;
                    faults = now.faults();
                }
                EXPECT_TRUE(faults.isEmpty()) << "page " << page << ": " << faults.join(QStringLiteral("; ")).toStdString();
            }
            shown->close();
            // The next language opens a window of the same name, and shownWindow must not find
            // this one still on screen.
            EXPECT_TRUE(waitFor([shown] { return !shown->isVisible(); }, 5000));
        }
    }
}
