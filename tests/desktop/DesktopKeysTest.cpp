// Every key does what it says on a real desktop: the application's windows on
// Xvfb with openbox, driven by real X key events. One table of windows and
// checks; each row opens its window from a quiet main window, as a user
// would, and states what the user sees after the keys.

#include "DesktopSession.h"
#include "XServer.h"
#include "FrameOnScreen.h"

#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/MainWindow.h"
#include "export/replace/BuildJournal.h"
#include "KeyboardWalk.h"
#include "ui/components/LinkOpener.h"
#include "ui/export/window/ExportSheet.h"
#include "ui/export/window/ExportTabsControl.h"
#include "ui/components/Mnemonics.h"
#include "ui/editor/CoverSection.h"
#include "ui/outline/RevealInFileManager.h"
#include "ui/settings/SettingsWindow.h"

#include <QAbstractAnimation>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using DesktopSession::waitUntil;

namespace {

QString nameOf(const QWidget* w)
{
    return KeyboardWalk::nameOf(w);
}

// The names of the lists of `window`, for a row that does not find its own.
std::string listsOf(QWidget* window)
{
    QStringList names;
    for (QAbstractItemView* v : window->findChildren<QAbstractItemView*>())
        names << KeyboardWalk::nameOf(v) + (v->isVisible() ? QString() : QStringLiteral(" (hidden)"));
    return names.join(QLatin1Char('|')).toStdString();
}

QAction* menuAction(const char* key)
{
    return DesktopSession::mainWindow()->menus()->action(QString::fromLatin1(key));
}

bool FocusChainReady(QWidget* window);

// The windows of the table, each opened as a user opens it.
QWidget* openWindow(const QString& which)
{
    DesktopSession::reset();
    MainWindow* main = DesktopSession::mainWindow();
    if (which == QLatin1String("main"))
        return main;
    if (which == QLatin1String("editor")) {
        auto* edit = main->findChild<QPushButton*>(QStringLiteral("cover.edit"));
        if (!edit || !edit->isEnabled())
            return nullptr;
        edit->click();
        return DesktopSession::waitForWindow(QStringLiteral("metadata.editor.window"));
    }
    struct Opened {
        const char* which;
        const char* action;
        const char* window;
    };
    static const Opened byMenu[] = {
        {"settings", "menu.settings", "SettingsWindow"},
        {"components", "app.about.audioengine", "AudioEngineSettingsWindow"},
        {"whatsnew", "help.whatsnew", "WhatsNewWindow"},
        {"queue", "menu.window.buildQueue", "queue.window"},
        {"export", "command.build.zedudizok", "export.window"},
    };
    for (const Opened& o : byMenu)
        if (which == QLatin1String(o.which)) {
            QAction* a = menuAction(o.action);
            if (!a)
                return nullptr;
            a->trigger();
            QWidget* window = DesktopSession::waitForWindow(QString::fromLatin1(o.window));
            // The export window on its Custom tab, where the help buttons
            // and dropdowns are.
            if (window && which == QLatin1String("export"))
                if (auto* tabs = window->findChild<ExportTabsControl*>(); tabs && tabs->segment(1)) {
                    tabs->segment(1)->click();
                    waitUntil([window] { return FocusChainReady(window); }, 500);
                }
            return window;
        }
    if (which == QLatin1String("lookup")) {
        // The editor's Fetch Metadata button. (Ctrl+F opens it too, but its
        // release then goes to a window the lookup's modality blocks.)
        QWidget* editor = openWindow(QStringLiteral("editor"));
        auto* fetch = editor ? editor->findChild<QPushButton*>(QStringLiteral("editor.fetch")) : nullptr;
        if (!fetch)
            return nullptr;
        fetch->click();
        return DesktopSession::waitForWindow(QStringLiteral("metadata.lookup.window"));
    }
    if (which == QLatin1String("about")) {
        menuAction("app.about")->trigger();
        QWidget* found = nullptr;
        waitUntil([&] {
            QWidget* active = QApplication::activeWindow();
            if (active && active != main && active->findChild<QWidget*>(QStringLiteral("about.privacy")))
                found = active;
            return found != nullptr;
        });
        return found;
    }
    if (which == QLatin1String("batchrename")) {
        // Every chapter selected: Rename becomes Batch Rename.
        QAbstractItemView* outline = DesktopSession::chapterOutline();
        if (!outline)
            return nullptr;
        XKeys::tap(QStringLiteral("ctrl+a"));
        if (!waitUntil([outline] { return outline->selectionModel()->selectedRows().size() > 1; }))
            return nullptr;
        menuAction("command.rename")->trigger();
        return DesktopSession::waitForWindow(QStringLiteral("BatchRenameWindow"));
    }
    if (which == QLatin1String("diaglog")) {
        XKeys::tap(QStringLiteral("ctrl+alt+shift+0"));
        QWidget* found = nullptr;
        waitUntil([&] {
            QWidget* active = QApplication::activeWindow();
            if (active && active->inherits("DiagnosticLogWindow"))
                found = active;
            return found != nullptr;
        });
        return found;
    }
    return nullptr;
}

// The window has settled on its new page: something in it has the focus.
bool FocusChainReady(QWidget* window)
{
    return QApplication::focusWidget() && QApplication::focusWidget()->window() == window;
}

QPushButton* defaultButton(QWidget* window)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isDefault() && b->isVisible() && b->isEnabled() && b->window() == window)
            return b;
    return nullptr;
}

bool typesText(const QWidget* w)
{
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->isEditable();
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w);
}

QMessageBox* visibleAlert()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// `w`'s frame as the window manager shows it, read from the X server (in
// the screen's pixels); empty until it is framed.
QRect xFrame(const QWidget* w)
{
    const auto seen = DesktopSession::serverFrame(w);
    return seen && seen->framed ? seen->rect : QRect();
}

// Moves `window`'s frame to `topLeft` and waits until the application and
// the X server both see it there and it stands still: a window manager
// under load may tell the application an earlier place after the move.
void moveFrameTo(QWidget* window, QPoint topLeft)
{
    window->move(topLeft);
    waitUntil([window, topLeft] {
        const QRect seen = xFrame(window);
        return FrameOnScreen::frame(window).topLeft() == topLeft && seen.isValid()
               && seen.topLeft() == topLeft * window->devicePixelRatio();
    }, 10000);
    FrameOnScreen::standStill(window);
}

// The alert showing now, and those closed unasked since the last look.
QString alertText()
{
    QMessageBox* box = visibleAlert();
    QStringList texts = DesktopSession::takeStrayAlerts();
    if (box)
        texts << box->windowTitle() + QStringLiteral(" / ") + box->text();
    return texts.join(QStringLiteral(" | "));
}

// The letters a person sees underlined in `window`: buttons, tabs and the
// labels of fields, each with the text that carries it.
QMultiHash<QChar, QString> mnemonicsOf(QWidget* window, QStringList* lacking)
{
    QMultiHash<QChar, QString> letters;
    const auto note = [&](const QString& text, bool mustHave) {
        const QChar letter = Mnemonics::markedLetter(text);
        if (!letter.isNull() && !Mnemonics::isUncasedLetter(letter))
            letters.insert(letter, text);
        else if (mustHave && lacking)
            *lacking << text;
    };
    for (QTabBar* bar : window->findChildren<QTabBar*>())
        if (bar->isVisibleTo(window) && bar->window() == window)
            for (int i = 0; i < bar->count(); ++i)
                note(bar->tabText(i), true);
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        const auto* tool = qobject_cast<QToolButton*>(b);
        if (b->isVisibleTo(window) && b->window() == window && !b->text().isEmpty()
            && !(tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly))
            // Segments of an exclusive group are the window's tabs.
            note(b->text(), tool && b->group() && b->group()->exclusive());
    }
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy() && label->isVisibleTo(window) && label->window() == window && !label->text().isEmpty())
            note(label->text(), true);
    return letters;
}

// Stops out of reading order: a step up or to the left, unless it moves to
// a column further right (a form beside a cover). The walk's one step from
// the last stop back to the first is no fault.
QStringList orderFaults(const QList<QWidget*>& stops)
{
    auto rectOf = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    QStringList faults;
    for (qsizetype k = 0; k + 1 < stops.size(); ++k) {
        const QRect ra = rectOf(stops[k]);
        const QRect rb = rectOf(stops[k + 1]);
        if (ra.contains(rb) || rb.top() >= ra.center().y() || rb.left() > ra.right())
            continue;
        const bool sameRowRight = rb.center().y() >= ra.top() && rb.center().y() <= ra.bottom() && rb.left() >= ra.left();
        if (!sameRowRight)
            faults << nameOf(stops[k]) + QStringLiteral(" -> ") + nameOf(stops[k + 1]);
    }
    // A walk that began inside the window steps from its last stop to its
    // first once.
    if (faults.size() == 1)
        faults.clear();
    return faults;
}

// Controls the walk never reached; of an exclusive group of buttons only the
// checked one is a stop (arrow keys move within the group).
QStringList unreachedControls(QWidget* window, const QList<QWidget*>& stops)
{
    QStringList missing;
    for (const QString& name : KeyboardWalk::unreached(window, stops))
        missing << name;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->group() && b->group()->exclusive() && !b->isChecked())
            missing.removeAll(nameOf(b));
    return missing;
}

// Tab pressed on the real keyboard until the walk comes back to where it began.
// `offAtTimes` collects the controls that were disabled at some step (a
// command that follows the focused selection): they are no fault when missed.
// `unmarked` collects the stops that showed no focus mark.
QList<QWidget*> walkWithTab(QWidget* window, QStringList* offAtTimes = nullptr, QStringList* unmarked = nullptr,
                            int limit = 60)
{
    QList<QWidget*> stops;
    for (int i = 0; i < limit; ++i) {
        if (offAtTimes)
            for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
                if (!b->isEnabled() && !offAtTimes->contains(nameOf(b)))
                    *offAtTimes << nameOf(b);
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() != window)
            break;
        if (!stops.isEmpty() && focus == stops.first())
            break;
        if (!stops.contains(focus)) {
            stops << focus;
            if (unmarked && !KeyboardWalk::showsFocusMark(focus))
                *unmarked << nameOf(focus);
        }
        XKeys::tap(QStringLiteral("Tab"));
    }
    return stops;
}

// The tabs of a tabbed window as a person sees them: a row of checkable
// buttons of which one is down (a segmented switch, or a toolbar of tabs),
// left to right.
QList<QAbstractButton*> tabsOf(QWidget* window)
{
    QList<QAbstractButton*> tabs;
    for (QToolButton* b : window->findChildren<QToolButton*>()) {
        if (!b->isVisible() || b->window() != window || !b->isCheckable())
            continue;
        const bool segment = b->group() && b->group()->exclusive();
        const bool toolbarTab = b->defaultAction() && b->defaultAction()->actionGroup();
        if (segment || toolbarTab)
            tabs << b;
    }
    std::sort(tabs.begin(), tabs.end(), [](const QAbstractButton* a, const QAbstractButton* b) {
        return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
    });
    return tabs;
}

int checkedTab(const QList<QAbstractButton*>& tabs)
{
    for (qsizetype i = 0; i < tabs.size(); ++i)
        if (tabs[i]->isChecked())
            return int(i);
    return -1;
}

// A control of the page: in the window, below the row of tabs.
bool inPage(QWidget* w, QWidget* window, const QList<QAbstractButton*>& tabs)
{
    if (!w || w->window() != window || !w->isVisible() || tabs.contains(w))
        return false;
    int bottom = 0;
    for (const QAbstractButton* tab : tabs)
        bottom = std::max(bottom, tab->mapToGlobal(QPoint(0, tab->height())).y());
    return w->mapToGlobal(QPoint(0, 0)).y() >= bottom;
}

// ------------------------------------------------------------------ checks

void opensWithTheFocusOnItsDefaultOrFirstControl(const QString& which)
{
    QWidget* window = openWindow(which);
    ASSERT_NE(window, nullptr) << which.toStdString();
    ASSERT_TRUE(waitUntil([window] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == window; }))
        << "no focus in " << which.toStdString() << ": " << nameOf(QApplication::focusWidget()).toStdString();
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus->isVisible()) << nameOf(focus).toStdString();
    if (QPushButton* def = defaultButton(window); def && !typesText(focus)) {
        EXPECT_EQ(focus, def) << which.toStdString() << ": " << nameOf(focus).toStdString();
    }
}

void tabWalksEveryControlInReadingOrder(const QString& which)
{
    QWidget* window = openWindow(which);
    ASSERT_NE(window, nullptr) << which.toStdString();
    ASSERT_TRUE(waitUntil([window] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == window; }));
    QStringList offAtTimes;
    QStringList unmarked;
    const QList<QWidget*> stops = walkWithTab(window, &offAtTimes, &unmarked);
    // Each stop shows that it has the focus.
    EXPECT_TRUE(unmarked.isEmpty()) << "no focus mark: " << unmarked.join(QLatin1Char('|')).toStdString();
    QStringList names;
    for (QWidget* s : stops)
        names << nameOf(s);
    EXPECT_GE(stops.size(), 2) << names.join(QLatin1Char('|')).toStdString();
    const QStringList faults = orderFaults(stops);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('|')).toStdString() << " in "
                                  << names.join(QLatin1Char('|')).toStdString();
    QStringList missing = unreachedControls(window, stops);
    for (const QString& off : offAtTimes)
        missing.removeAll(off);
    for (QString& m : missing)
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            if (nameOf(b) == m && b->parentWidget())
                m += QStringLiteral(" in ") + nameOf(b->parentWidget()) + QStringLiteral(" '") + b->toolTip() + QLatin1Char('\'');
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char('|')).toStdString();
}

void escapeClosesIt(const QString& which)
{
    QWidget* window = openWindow(which);
    ASSERT_NE(window, nullptr) << which.toStdString();
    const QPointer<QWidget> guarded(window);
    XKeys::tap(QStringLiteral("Escape"));
    EXPECT_TRUE(waitUntil([guarded] { return !guarded || !guarded->isVisible(); })) << which.toStdString();
}

void returnPressesTheDefaultButton(const QString& which)
{
    QWidget* window = openWindow(which);
    ASSERT_NE(window, nullptr) << which.toStdString();
    QPushButton* def = defaultButton(window);
    ASSERT_NE(def, nullptr) << which.toStdString();
    QSignalSpy clicked(def, &QAbstractButton::clicked);
    const QPointer<QWidget> guarded(window);
    XKeys::tap(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return clicked.count() > 0 || !guarded || !guarded->isVisible(); })) << which.toStdString();
}

void mnemonicsAreUniqueInEveryLanguage(const QString& which)
{
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ja")}) {
        SCOPED_TRACE((which + QLatin1Char(' ') + language).toStdString());
        DesktopSession::setLanguage(language);
        QWidget* window = openWindow(which);
        ASSERT_NE(window, nullptr);
        // Tabbed windows: every page in turn, each showing the tabs with
        // the same letters.
        QList<QTabBar*> bars = window->findChildren<QTabBar*>();
        const QList<QAbstractButton*> tabs = tabsOf(window);
        const int pages = !tabs.isEmpty() ? int(tabs.size()) : bars.isEmpty() ? 1 : std::max(1, bars.first()->count());
        QString tabLetters;
        const int shownFirst = checkedTab(tabs);
        for (int page = 0; page < pages; ++page) {
            if (!tabs.isEmpty())
                tabs.at(page)->click();
            else if (!bars.isEmpty())
                bars.first()->setCurrentIndex(page);
            QStringList lacking;
            QMultiHash<QChar, QString> letters;
            waitUntil([&] {
                lacking.clear();
                letters = mnemonicsOf(window, &lacking);
                for (QChar c : letters.uniqueKeys())
                    if (letters.count(c) > 1)
                        return false;
                return lacking.isEmpty();
            }, 1500);
            for (QChar c : letters.uniqueKeys())
                EXPECT_EQ(letters.count(c), 1) << "Alt+" << QString(c).toStdString() << ": "
                                               << QStringList(letters.values(c)).join(QStringLiteral(" | ")).toStdString();
            EXPECT_TRUE(lacking.isEmpty()) << "no letter: " << lacking.join(QStringLiteral(" | ")).toStdString();
            QString shownLetters;
            for (const QAbstractButton* tab : tabs)
                shownLetters += Mnemonics::markedLetter(tab->text());
            if (page == 0)
                tabLetters = shownLetters;
            EXPECT_EQ(shownLetters, tabLetters) << "the tabs' letters on page " << page;
        }
        // The page that showed, for the rows after this one (the settings
        // window stays as it was left).
        if (shownFirst >= 0)
            tabs.at(shownFirst)->click();
    }
    DesktopSession::setLanguage(QStringLiteral("en"));
}

// Space and Return on a focused button press that button, not the menu
// commands that carry the same keys (Play / Stop, Rename).
void spaceAndReturnPressTheFocusedButton(const QString&)
{
    for (const QString& key : {QStringLiteral("Return"), QStringLiteral("space")}) {
        SCOPED_TRACE(key.toStdString());
        QWidget* main = openWindow(QStringLiteral("main"));
        auto* edit = main->findChild<QPushButton*>(QStringLiteral("cover.edit"));
        ASSERT_NE(edit, nullptr);
        edit->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([edit] { return edit->hasFocus(); }));
        XKeys::tap(key);
        EXPECT_NE(DesktopSession::waitForWindow(QStringLiteral("metadata.editor.window")), nullptr);
        const QString alert = alertText();
        EXPECT_TRUE(alert.isEmpty()) << alert.toStdString();
    }
    for (const QString& key : {QStringLiteral("Return"), QStringLiteral("space")}) {
        SCOPED_TRACE(("toolbar " + key).toStdString());
        QWidget* main = openWindow(QStringLiteral("main"));
        // New Book without the library, the library's columns switch with it.
        QAction* newBook = main->findChild<QAction*>(QStringLiteral("toolbar.newbook"));
        QToolButton* first = nullptr;
        for (QToolButton* b : main->findChildren<QToolButton*>())
            if (b->defaultAction() && b->isVisible() && b->isEnabled()
                && (b->defaultAction() == newBook
                    || b->defaultAction()->objectName() == QLatin1String("library.toolbar.togglePanels")))
                first = first ? first : b;
        ASSERT_NE(first, nullptr);
        newBook = first->defaultAction();
        QToolButton* button = nullptr;
        for (QToolButton* b : main->findChildren<QToolButton*>())
            if (b->defaultAction() == newBook)
                button = b;
        QStringList tools;
        for (QToolButton* b : main->findChildren<QToolButton*>())
            tools << nameOf(b) + QLatin1Char('/') + (b->defaultAction() ? b->defaultAction()->objectName() : QString());
        ASSERT_NE(button, nullptr) << tools.join(QLatin1Char('|')).toStdString();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([button] { return button->hasFocus(); }));
        QSignalSpy triggered(newBook, &QAction::triggered);
        XKeys::tap(key);
        EXPECT_TRUE(waitUntil([&] { return triggered.count() > 0; }, 2000));
        const QString alert = alertText();
        EXPECT_FALSE(alert.contains(QStringLiteral("Cannot Play")) || alert.contains(QStringLiteral("Cannot Rename")))
            << alert.toStdString();
    }
}

// A dialog closed by the press of Return leaves the release of that key
// with itself: the window beneath never sees it.
void aKeyReleaseStaysWithTheWindowOfItsPress(const QString&)
{
    MainWindow* main = static_cast<MainWindow*>(openWindow(QStringLiteral("main")));
    struct Counter : QObject {
        int releases = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Return)
                ++releases;
            return false;
        }
    } counter;
    for (QWidget* w : main->findChildren<QWidget*>())
        w->installEventFilter(&counter);
    main->installEventFilter(&counter);
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Added"), QStringLiteral("The book was added."),
                                QMessageBox::Ok, main);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    ASSERT_TRUE(waitUntil([box] { return box->isActiveWindow(); }));
    QPointer<QMessageBox> guarded(box);
    XKeys::press(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return !guarded || !guarded->isVisible(); }));
    ASSERT_TRUE(waitUntil([main] { return main->isActiveWindow(); }));
    XKeys::release(QStringLiteral("Return"));
    EXPECT_EQ(counter.releases, 0);
    const QString alert = alertText();
    EXPECT_TRUE(alert.isEmpty()) << alert.toStdString();
}

void altAndALetterOpenEachMenuInEveryLanguage(const QString&)
{
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ja")}) {
        SCOPED_TRACE(language.toStdString());
        DesktopSession::setLanguage(language);
        MainWindow* main = static_cast<MainWindow*>(openWindow(QStringLiteral("main")));
        for (QMenu* menu : main->menus()->topLevelMenus()) {
            const QChar letter = Mnemonics::markedLetter(menu->title());
            ASSERT_FALSE(letter.isNull()) << menu->title().toStdString();
            XKeys::tap(QStringLiteral("alt+") + letter.toLower());
            EXPECT_TRUE(waitUntil([menu] { return QApplication::activePopupWidget() == menu; }, 2000))
                << menu->title().toStdString();
            XKeys::tap(QStringLiteral("Escape"));
            XKeys::tap(QStringLiteral("Escape"));
            waitUntil([] { return !QApplication::activePopupWidget(); }, 1000);
        }
    }
    DesktopSession::setLanguage(QStringLiteral("en"));
}

void contextMenusOpenWithMenuAndShiftF10(const QString&)
{
    for (const QString& key : {QStringLiteral("Menu"), QStringLiteral("shift+F10")}) {
        SCOPED_TRACE(key.toStdString());
        QWidget* main = openWindow(QStringLiteral("main"));
        auto* outline = DesktopSession::chapterOutline();
        ASSERT_NE(outline, nullptr) << listsOf(main);
        outline->setCurrentIndex(outline->model()->index(0, 0));
        ASSERT_TRUE(waitUntil([outline] { return outline->hasFocus(); }));
        // A context menu runs its own loop: it is seen (and closed) from a
        // timer, as a person sees it.
        bool opened = false;
        QRect shown;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&opened, &shown] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                opened = true;
                shown = menu->geometry();
                menu->close();
            }
        });
        watch.start();
        XKeys::tap(key);
        EXPECT_TRUE(waitUntil([&opened] { return opened; }, 3000));
        watch.stop();
        // It opens on the row it is for (the first row lies well above the
        // screen's bottom, so the menu opens downwards from it).
        const QRect row = outline->visualRect(outline->currentIndex());
        const QRect rowOnScreen(outline->viewport()->mapToGlobal(row.topLeft()), row.size());
        EXPECT_TRUE(shown.top() >= rowOnScreen.top() && shown.top() <= rowOnScreen.bottom())
            << "menu at " << shown.y() << ", the row from " << rowOnScreen.top() << " to " << rowOnScreen.bottom();
    }
}

void escapeInTheChapterListDoesNothingElse(const QString&)
{
    QWidget* main = openWindow(QStringLiteral("main"));
    auto* outline = DesktopSession::chapterOutline();
    ASSERT_NE(outline, nullptr) << listsOf(main);
    const QSize before = main->size();
    outline->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([outline] { return outline->hasFocus(); }));
    QList<QPointer<QWidget>> shown;
    for (QWidget* w : main->findChildren<QWidget*>())
        if (w->isVisible())
            shown << w;
    XKeys::tap(QStringLiteral("Escape"));
    // The key has been handled once the queue is through; the library's
    // columns would hide at the end of an animation: wait out every one that ends.
    ASSERT_TRUE(DesktopSession::settle());
    EXPECT_TRUE(waitUntil([main] {
        for (const QAbstractAnimation* a : main->findChildren<QAbstractAnimation*>())
            if (a->state() == QAbstractAnimation::Running && a->totalDuration() >= 0)
                return false;
        return true;
    }));
    int hidden = 0;
    for (const QPointer<QWidget>& w : shown)
        hidden += w && w->isVisible() ? 0 : 1;
    EXPECT_EQ(hidden, 0);
    EXPECT_EQ(main->size(), before);
    const QString alert = alertText();
    EXPECT_TRUE(alert.isEmpty()) << alert.toStdString();
}

void applicationShortcutsWorkFromEveryWindow(const QString& which)
{
    QWidget* window = openWindow(which);
    ASSERT_NE(window, nullptr) << which.toStdString();
    XKeys::tap(QStringLiteral("ctrl+comma"));
    QWidget* settings = DesktopSession::waitForWindow(QStringLiteral("SettingsWindow"));
    ASSERT_NE(settings, nullptr) << "Ctrl+, from " << which.toStdString();
    const QPointer<QWidget> guarded(settings);
    XKeys::tap(QStringLiteral("ctrl+w"));
    EXPECT_TRUE(waitUntil([guarded] { return !guarded || !guarded->isVisible(); })) << "Ctrl+W in the settings";
}

void ctrlFFetchesMetadataInTheEditor(const QString&)
{
    QWidget* editor = openWindow(QStringLiteral("editor"));
    ASSERT_NE(editor, nullptr);
    XKeys::tap(QStringLiteral("ctrl+f"));
    EXPECT_NE(DesktopSession::waitForWindow(QStringLiteral("metadata.lookup.window")), nullptr);
}

void everyAlertClosesWithEscape(const QString&)
{
    struct Alert {
        const char* name;
        std::function<void()> open;
    };
    LinkOpener::setHandler([](const QUrl&) { return false; });
    RevealInFileManager::setShowItems([](const QStringList&) { return false; });
    const Alert alerts[] = {
        {"show in file manager",
         [] { revealInFileManager({QUrl::fromLocalFile(QStringLiteral("/tmp/book.m4b"))}, DesktopSession::mainWindow()); }},
        {"privacy policy",
         [] {
             QWidget* about = openWindow(QStringLiteral("about"));
             ASSERT_NE(about, nullptr);
             auto* link = about->findChild<QAbstractButton*>(QStringLiteral("about.privacy"));
             ASSERT_NE(link, nullptr);
             // Return on the focused link opens it.
             waitUntil([about] { return about->isActiveWindow(); });
             link->setFocus(Qt::TabFocusReason);
             ASSERT_TRUE(waitUntil([link] { return link->hasFocus(); })) << nameOf(QApplication::focusWidget()).toStdString();
             QSignalSpy clicked(link, &QAbstractButton::clicked);
             XKeys::tap(QStringLiteral("Return"));
             EXPECT_EQ(clicked.count(), 1) << "Return on the focused link";

         }},
    };
    for (const Alert& a : alerts) {
        SCOPED_TRACE(a.name);
        DesktopSession::reset();
        a.open();
        ASSERT_TRUE(waitUntil([] { return visibleAlert() != nullptr; })) << nameOf(QApplication::activeWindow()).toStdString();
        waitUntil([] { return visibleAlert() && visibleAlert()->isActiveWindow(); }, 2000);
        QPointer<QMessageBox> box = visibleAlert();
        XKeys::tap(QStringLiteral("Escape"));
        EXPECT_TRUE(waitUntil([box] { return !box || !box->isVisible(); }, 2000)) << alertText().toStdString();
        const QStringList unasked = DesktopSession::takeStrayAlerts();
        EXPECT_TRUE(unasked.isEmpty()) << "closed only by the run: " << unasked.join(QStringLiteral(" | ")).toStdString();
    }
    LinkOpener::resetHandler();
    RevealInFileManager::resetShowItems();
}

// Notes when `watched` is given `size`.
class ResizeSeen : public QObject {
public:
    ResizeSeen(QWidget* watched, QSize size) : m_size(size) { watched->installEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && static_cast<QResizeEvent*>(event)->size() == m_size)
            seen = true;
        return false;
    }

private:
    QSize m_size;
};

// Every alert opens transient for its window (the window manager is told its
// owner) and centred over that window's frame, wherever the window stands:
// one made with the window as its parent, one over a dialog moved off the
// screen's centre, and one made with no parent while the window is active.
void alertsOpenCentredOverTheirWindow(const QString&)
{
    struct Alert {
        const char* name;
        std::function<QWidget*()> open; // opens the alert, gives its window
    };
    LinkOpener::setHandler([](const QUrl&) { return false; });
    RevealInFileManager::setShowItems([](const QStringList&) { return false; });
    const Alert alerts[] = {
        {"made with the main window as its parent",
         [] {
             revealInFileManager({QUrl::fromLocalFile(QStringLiteral("/tmp/book.m4b"))}, DesktopSession::mainWindow());
             return static_cast<QWidget*>(DesktopSession::mainWindow());
         }},
        {"over the About panel moved to the screen's corner",
         []() -> QWidget* {
             QWidget* about = openWindow(QStringLiteral("about"));
             if (!about)
                 return nullptr;
             moveFrameTo(about, QPoint(40, 40));
             auto* link = about->findChild<QAbstractButton*>(QStringLiteral("about.privacy"));
             if (!link)
                 return nullptr;
             link->click();
             return about;
         }},
        {"made without a parent",
         [] {
             auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Alert"),
                                         QStringLiteral("An alert made with no parent."), QMessageBox::Ok);
             box->setAttribute(Qt::WA_DeleteOnClose);
             box->open();
             return static_cast<QWidget*>(DesktopSession::mainWindow());
         }},
        {"told a size it had before by the window manager",
         [] {
             // An alert's window is made small and fixed to its text before
             // it shows; a window manager that reports the first size late
             // has it placed once more while it shows, its frame read
             // against that size.
             auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Alert"),
                                         QStringLiteral("An alert told its first size late."), QMessageBox::Ok);
             box->setAttribute(Qt::WA_DeleteOnClose);
             box->open();
             const QPointer<QMessageBox> shown(box);
             waitUntil([shown] { return !shown || FrameOnScreen::framed(shown); });
             if (shown) {
                 ResizeSeen told(shown, QSize(100, 30));
                 const qreal ratio = shown->devicePixelRatio();
                 const QPoint at = shown->mapToGlobal(QPoint(0, 0)) * ratio;
                 // Its frame is read anew against the size told.
                 XServer::touchFrameExtents(shown->winId());
                 XServer::tellGeometry(shown->winId(), at.x(), at.y(), qRound(100 * ratio), qRound(30 * ratio));
                 EXPECT_TRUE(waitUntil([&told] { return told.seen; }, 10000)) << "the size told was not taken";
             }
             return static_cast<QWidget*>(DesktopSession::mainWindow());
         }},
    };
    for (const Alert& a : alerts) {
        SCOPED_TRACE(a.name);
        DesktopSession::reset();
        // An alert is placed over its window as the window stands when it
        // opens: the main window may still be taking the size the rows
        // before left it (a language switched back) under load.
        FrameOnScreen::standStill(DesktopSession::mainWindow());
        QWidget* owner = a.open();
        ASSERT_NE(owner, nullptr);
        ASSERT_TRUE(waitUntil([] { return visibleAlert() != nullptr; }));
        QPointer<QMessageBox> box = visibleAlert();
        // Once the window manager has framed it, the alert's frame stands
        // centred over its window's frame (a few pixels for rounding), both
        // read from the X server as the window manager shows them.
        QRect seen;
        QRect ownerFrame;
        const auto centred = [&] {
            return box && seen.isValid() && ownerFrame.isValid()
                   && (seen.center() - ownerFrame.center()).manhattanLength() <= 8;
        };
        waitUntil([&] {
            if (box) {
                seen = xFrame(box);
                ownerFrame = xFrame(owner);
            }
            return !box || centred();
        });
        const auto text = [](const QRect& r) {
            return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
        };
        EXPECT_TRUE(centred()) << "alert frame " << text(seen) << ", its window's frame " << text(ownerFrame);
        ASSERT_TRUE(box);
        EXPECT_EQ(XServer::transientFor(box->winId()), owner->winId()) << "the window manager is told its owner";
        box->done(0);
        waitUntil([box] { return !box || !box->isVisible(); });
        const QStringList unasked = DesktopSession::takeStrayAlerts();
        EXPECT_TRUE(unasked.isEmpty()) << "closed only by the run: " << unasked.join(QStringLiteral(" | ")).toStdString();
    }
    LinkOpener::resetHandler();
    RevealInFileManager::resetShowItems();
}

// A build that put its book beside another file tells so as it ends, while
// the Build window is in use: the alert stands over that window and has the
// keyboard (Escape closes it), in place of leaving the keys with a window it
// blocks.
void theAlertOfABuildBesideAnotherFileHasTheKeys(const QString&)
{
    QWidget* exportWindow = openWindow(QStringLiteral("export"));
    ASSERT_NE(exportWindow, nullptr);
    ASSERT_TRUE(waitUntil([exportWindow] { return exportWindow->isActiveWindow(); }));
    for (const auto cause : {BuildJournal::Notice::Cause::nameTaken, BuildJournal::Notice::Cause::changedOutside}) {
        SCOPED_TRACE(cause == BuildJournal::Notice::Cause::nameTaken ? "name taken" : "changed outside");
        BuildJournal::tellKeptAside({QStringLiteral("Book.m4b"), QStringLiteral("/tmp/out/Book 2.m4b"), cause});
        ASSERT_TRUE(waitUntil([] { return visibleAlert() != nullptr; }));
        QPointer<QMessageBox> box = visibleAlert();
        EXPECT_TRUE(waitUntil([box] { return box && box->isActiveWindow(); }, 10000))
            << "active: " << nameOf(QApplication::activeWindow()).toStdString();
        EXPECT_EQ(XServer::transientFor(box->winId()), exportWindow->winId()) << "the window manager is told another owner";
        XKeys::tap(QStringLiteral("Escape"));
        EXPECT_TRUE(waitUntil([box] { return !box || !box->isVisible(); }, 5000));
        if (box)
            box->done(0);
        ASSERT_TRUE(waitUntil([exportWindow] { return exportWindow->isActiveWindow(); }));
    }
    // The rows after this one begin on the chapters.
    DesktopSession::reset();
}

// After a build the focus is back where it was, on the chapters: Space
// plays there (it does not open the book's editor) and Tab moves on (it
// opens no file chooser). The Build window is closed as OK on a finished
// build's result closes it.
void focusReturnsToTheChaptersAfterABuild(const QString&)
{
    // From a quiet main window, whatever row ran before.
    ASSERT_NE(openWindow(QStringLiteral("main")), nullptr);
    QAbstractItemView* outline = DesktopSession::chapterOutline();
    ASSERT_NE(outline, nullptr);
    ASSERT_TRUE(waitUntil([outline] { return outline->hasFocus(); })) << nameOf(QApplication::focusWidget()).toStdString();
    XKeys::tap(QStringLiteral("ctrl+e"));
    QWidget* exportWindow = DesktopSession::waitForWindow(QStringLiteral("export.window"));
    ASSERT_NE(exportWindow, nullptr);
    auto* sheet = exportWindow->findChild<ExportSheet*>();
    ASSERT_NE(sheet, nullptr);
    sheet->closeAfterBuild();
    EXPECT_TRUE(waitUntil([outline] { return outline->hasFocus() && outline->window()->isActiveWindow(); }))
        << nameOf(QApplication::focusWidget()).toStdString() << "; " << XServer::keyboardFocus() << ", the main window "
        << outline->window()->winId();
    // What the keys open is noted and closed at once (a chooser runs its own
    // loop, which would hold the run).
    QStringList opened;
    int watchTurns = 0;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&opened, &watchTurns] {
        ++watchTurns;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto* chooser = qobject_cast<QFileDialog*>(w)) {
                opened << QStringLiteral("a file chooser");
                chooser->reject();
            } else if (w->objectName() == QLatin1String("metadata.editor.window")) {
                opened << QStringLiteral("the editor");
                w->close();
            } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
                box->done(0); // Space plays; this desktop has no sound
            }
        }
    });
    watch.start();
    XKeys::tap(QStringLiteral("space"));
    ASSERT_TRUE(DesktopSession::settle());
    waitUntil([outline] { return outline->window()->isActiveWindow(); });
    // The tap returns once the application has read the key's release, so
    // after its press; what the press set going has run once the queue is
    // through, and the watch has had its turn.
    XKeys::tap(QStringLiteral("Tab"));
    ASSERT_TRUE(DesktopSession::settle());
    const int turns = watchTurns;
    ASSERT_TRUE(waitUntil([&] { return watchTurns > turns; }));
    watch.stop();
    EXPECT_TRUE(opened.isEmpty()) << "Space or Tab opened " << opened.join(QStringLiteral(", ")).toStdString();
}

// The completing Language field keeps what is typed and takes a choice made
// with the keyboard.
void completersKeepTypedTextAndTakeKeyboardChoices(const QString&)
{
    QPointer<QWidget> editor = openWindow(QStringLiteral("editor"));
    ASSERT_NE(editor, nullptr);
    QPointer<QWidget> field = editor->findChild<QWidget*>(QStringLiteral("editor.language"));
    ASSERT_NE(field, nullptr);
    const auto text = [&field]() -> QString {
        if (!field)
            return QStringLiteral("(gone)");
        if (auto* combo = qobject_cast<QComboBox*>(field.data()))
            return combo->currentText();
        auto* edit = qobject_cast<QLineEdit*>(field.data());
        edit = edit ? edit : field->findChild<QLineEdit*>();
        return edit ? edit->text() : QString();
    };
    QLineEdit* edit = qobject_cast<QLineEdit*>(field.data());
    if (!edit)
        edit = field->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(waitUntil([edit] { return edit->isVisible(); }));
    edit->setFocus(Qt::TabFocusReason);
    edit->selectAll();
    XKeys::tap(QStringLiteral("BackSpace"));
    XKeys::type(QStringLiteral("Germ"));
    EXPECT_TRUE(text().startsWith(QStringLiteral("Germ"))) << text().toStdString();
    XKeys::tap(QStringLiteral("Down"));
    XKeys::tap(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return text() == QStringLiteral("German"); }, 2000)) << text().toStdString();
    // Return chose in the completer's list; it did not close the editor.
    EXPECT_TRUE(editor && editor->isVisible());
}

// The editor's cover chooser, opened by keys from the covers popover's "Add…"
// (the popover closes as the chooser opens), sets the chosen file as the
// cover, as a drop of it on the well does: the well shows it and Save & Close
// can be pressed. The menu runs its own loop, so it is answered from a timer.
void theCoverChooserSetsTheCover(const QString&)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("cover.jpg"));
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(file, "JPG"));

    QPointer<QWidget> editor = openWindow(QStringLiteral("editor"));
    ASSERT_NE(editor, nullptr);
    auto* cover = editor->findChild<CoverSectionView*>(QStringLiteral("editor.cover"));
    auto* covers = editor->findChild<QPushButton*>(QStringLiteral("editor.cover.button.change"));
    auto* save = editor->findChild<QPushButton*>(QStringLiteral("editor.save"));
    ASSERT_TRUE(cover && covers && save);
    ASSERT_FALSE(cover->hasCoverPreview());
    ASSERT_FALSE(save->isEnabled());

    // "Add Covers…" opens the popover with the book cover's actions focused.
    covers->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([covers] { return covers->hasFocus(); }));
    XKeys::tap(QStringLiteral("space"));
    ASSERT_TRUE(waitUntil([] {
        QWidget* focused = QApplication::focusWidget();
        return focused && focused->objectName() == QLatin1String("covers.menu");
    }, 15000)) << nameOf(QApplication::focusWidget()).toStdString();

    // Its menu: "Add…", chosen by keys.
    QString chosen;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !chosen.isEmpty())
            return;
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String("covers.menu.add"))
                chosen = a->text();
        if (chosen.isEmpty()) {
            chosen = QStringLiteral("(no Add item)");
            menu->close();
            return;
        }
        if (!menu->activeAction())
            XKeys::tap(QStringLiteral("Down"));
        XKeys::tap(QStringLiteral("Return"));
    });
    watch.start();
    XKeys::tap(QStringLiteral("space"));
    ASSERT_TRUE(waitUntil([&chosen] { return !chosen.isEmpty(); }, 15000));
    watch.stop();
    ASSERT_NE(chosen, QStringLiteral("(no Add item)"));

    // The chooser: the file's path typed into its name field, then Return.
    QPointer<QFileDialog> chooser;
    ASSERT_TRUE(waitUntil([&chooser] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible() && d->isActiveWindow())
                chooser = d;
        return chooser != nullptr;
    }, 15000)) << nameOf(QApplication::activeWindow()).toStdString();
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(waitUntil([name] { return name->hasFocus(); }, 10000)) << nameOf(QApplication::focusWidget()).toStdString();
    XKeys::type(file);
    ASSERT_EQ(name->text(), file);
    XKeys::tap(QStringLiteral("Return"));
    // The name field's completer, when its list came up, takes the first
    // Return for itself, as it does for a person.
    if (!waitUntil([&chooser] { return !chooser || !chooser->isVisible(); }, 3000) && chooser
        && chooser->isActiveWindow())
        XKeys::tap(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&chooser] { return !chooser || !chooser->isVisible(); }, 10000));
    EXPECT_TRUE(waitUntil([cover] { return cover->hasCoverPreview(); }, 20000)) << "the well stays empty";
    EXPECT_TRUE(waitUntil([save] { return save->isEnabled(); }, 10000)) << "Save & Close stays disabled";
    EXPECT_TRUE(editor && editor->isVisible());
    const QStringList unasked = DesktopSession::takeStrayAlerts();
    EXPECT_TRUE(unasked.isEmpty()) << unasked.join(QStringLiteral(" | ")).toStdString();
}

// A dropdown of the application's own (a button with a menu of choices)
// opens by keyboard with its current choice active. The menu runs its own
// loop, so it is looked at (and closed) from a timer.
void dropdownMenuOpensOnItsCurrentItem(QWidget* dropdown)
{
    dropdown->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([dropdown] { return dropdown->hasFocus(); }));
    bool opened = false;
    QString active;
    QString current;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || opened)
            return;
        opened = true;
        active = menu->activeAction() ? menu->activeAction()->text() : QStringLiteral("(none)");
        for (QAction* a : menu->actions())
            if (a->isChecked())
                current = a->text();
        menu->close();
    });
    watch.start();
    XKeys::tap(QStringLiteral("space"));
    EXPECT_TRUE(waitUntil([&opened] { return opened; }, 3000)) << nameOf(dropdown).toStdString();
    watch.stop();
    if (!current.isEmpty()) {
        EXPECT_EQ(active, current) << nameOf(dropdown).toStdString();
    }
}

// A dropdown opens on its current item; Down and Return choose the next one.
void dropdownsChooseByKeyboard(const QString& which)
{
    QWidget* window = openWindow(which);
    ASSERT_NE(window, nullptr);
    QComboBox* combo = nullptr;
    for (QComboBox* c : window->findChildren<QComboBox*>())
        if (!combo && c->isVisible() && c->isEnabled() && !c->isEditable() && c->count() > 2
            && !c->objectName().contains(QStringLiteral("language"), Qt::CaseInsensitive))
            combo = c;
    if (!combo) {
        // The application's own dropdowns: a button with a menu of choices.
        QWidget* dropdown = nullptr;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (!dropdown && w->isVisible() && w->isEnabled() && w->inherits("MinimalistDropdownBase"))
                dropdown = w;
        ASSERT_NE(dropdown, nullptr) << which.toStdString();
        dropdownMenuOpensOnItsCurrentItem(dropdown);
        return;
    }
    const int start = combo->currentIndex() + 1 < combo->count() ? combo->currentIndex() : 0;
    combo->setCurrentIndex(start);
    combo->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([combo] { return combo->hasFocus(); }));
    XKeys::tap(QStringLiteral("alt+Down"));
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 2000)) << nameOf(combo).toStdString();
    auto* list = QApplication::activePopupWidget()->findChild<QAbstractItemView*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentIndex().row(), start);
    XKeys::tap(QStringLiteral("Down"));
    XKeys::tap(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return combo->currentIndex() == start + 1; }, 2000)) << combo->currentIndex();
    combo->setCurrentIndex(start);
}

// A help popover opened by keyboard beside the screen's right edge stays on
// the screen, next to its button.
void popoversStayOnTheScreenNearTheirAnchor(const QString& which)
{
    QWidget* window = openWindow(which);
    ASSERT_NE(window, nullptr);
    const QRect screen = window->screen()->availableGeometry();
    moveFrameTo(window, QPoint(screen.right() - FrameOnScreen::frame(window).width() + 1, screen.top() + 40));
    QAbstractButton* help = nullptr;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (!help && b->isVisible() && b->inherits("HelpButton"))
            help = b;
    ASSERT_NE(help, nullptr) << which.toStdString();
    help->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([help] { return help->hasFocus(); }));
    XKeys::tap(QStringLiteral("space"));
    QWidget* popover = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != window && w->inherits("PopupFrame"))
                popover = w;
        return popover != nullptr;
    }, 2000));
    const QRect shown = popover->frameGeometry();
    const QRect anchor(help->mapToGlobal(QPoint(0, 0)), help->size());
    EXPECT_TRUE(screen.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    EXPECT_LT(std::abs(shown.top() - anchor.bottom()), 40) << shown.top() << " vs " << anchor.bottom();
    const QPointer<QWidget> guarded(popover);
    XKeys::tap(QStringLiteral("Escape"));
    EXPECT_TRUE(waitUntil([guarded] { return !guarded || !guarded->isVisible(); }, 2000));
    EXPECT_TRUE(window->isVisible()) << "Escape closes only the popover";
}

// The tab keys on the real keyboard, from a control of the page: Ctrl+Tab
// and Ctrl+PageDown select the next tab, Ctrl+Shift+Tab and Ctrl+PageUp the
// previous one, wrapping round; the focus stays in the new page and shows.
void tabKeysChangeTabsFromInsideThePage(const QString& which)
{
    QWidget* window = openWindow(which);
    ASSERT_NE(window, nullptr) << which.toStdString();
    const QList<QAbstractButton*> tabs = tabsOf(window);
    ASSERT_GE(tabs.size(), 2) << which.toStdString();
    const int count = int(tabs.size());
    struct Key {
        const char* combo;
        int step;
    };
    // From the first tab the last two go back past it and forward again.
    const Key keys[] = {{"ctrl+Tab", 1},        {"ctrl+Page_Down", 1}, {"ctrl+shift+Tab", -1},
                        {"ctrl+Page_Up", -1},   {"ctrl+Page_Up", -1},  {"ctrl+Tab", 1}};
    tabs.first()->click();
    ASSERT_TRUE(waitUntil([&] { return checkedTab(tabs) == 0; }));
    for (const Key& key : keys) {
        SCOPED_TRACE(key.combo);
        for (int i = 0; i < 40 && !inPage(QApplication::focusWidget(), window, tabs); ++i)
            XKeys::tap(QStringLiteral("Tab"));
        ASSERT_TRUE(inPage(QApplication::focusWidget(), window, tabs)) << nameOf(QApplication::focusWidget()).toStdString();
        const int to = (checkedTab(tabs) + key.step + count) % count;
        XKeys::tap(QString::fromLatin1(key.combo));
        EXPECT_TRUE(waitUntil([&] { return checkedTab(tabs) == to; }, 3000)) << "tab " << checkedTab(tabs) << ", not " << to;
        EXPECT_TRUE(waitUntil([&] { return inPage(QApplication::focusWidget(), window, tabs); }, 3000))
            << nameOf(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(waitUntil([] { return KeyboardWalk::showsFocusMark(QApplication::focusWidget()); }, 2000))
            << nameOf(QApplication::focusWidget()).toStdString();
    }
    const QString alert = alertText();
    EXPECT_TRUE(alert.isEmpty()) << alert.toStdString();
}

// The name a stop goes by in the rows below: a toolbar button by its command.
QString stopName(const QWidget* w)
{
    if (const auto* tool = qobject_cast<const QToolButton*>(w); tool && tool->defaultAction()
        && !tool->defaultAction()->objectName().isEmpty())
        return tool->defaultAction()->objectName();
    return w ? w->objectName() : QString();
}

// The stops of a round with `key` (Tab or shift+Tab) from the focus, made
// to begin at the stop named `first` (empty when it was never reached).
QStringList roundWith(QWidget* window, const QString& key, const QString& first)
{
    QStringList names;
    QWidget* start = QApplication::focusWidget();
    for (int i = 0; i < 60; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() != window || (i > 0 && focus == start))
            break;
        names << stopName(focus);
        XKeys::tap(key);
    }
    const qsizetype at = names.indexOf(first);
    return at < 0 ? QStringList() : names.mid(at) + names.mid(0, at);
}

// In library mode, with the library's columns shown and hidden: Tab goes
// round every control in reading order (the toolbar with the library's
// toggle, the library's columns, the book's card, its chapters, then their
// Add button) and Shift+Tab goes the same round backwards.
void tabAndShiftTabGoRoundTheLibraryWindowInReadingOrder(const QString&)
{
    const QString toggleName = QStringLiteral("library.toolbar.togglePanels");
    for (const bool columns : {true, false}) {
        SCOPED_TRACE(columns ? "the library's columns shown" : "the library's columns hidden");
        QWidget* main = openWindow(QStringLiteral("main"));
        QToolButton* toggle = nullptr;
        for (QToolButton* b : main->findChildren<QToolButton*>())
            if (stopName(b) == toggleName && b->isVisible())
                toggle = b;
        ASSERT_NE(toggle, nullptr);
        const auto shown = [main] {
            auto* sources = main->findChild<QWidget*>(QStringLiteral("library.sourcesList"));
            return sources && sources->isVisible() && sources->width() > 0;
        };
        if (shown() != columns)
            toggle->click();
        ASSERT_TRUE(waitUntil([&] { return shown() == columns; }));
        DesktopSession::reset();
        QStringList expected{toggleName};
        if (columns)
            expected << QStringLiteral("library.toolbar.searchField") << QStringLiteral("library.toolbar.sortButton");
        expected << QStringLiteral("toolbar.build");
        if (columns)
            expected << QStringLiteral("library.sourcesList") << QStringLiteral("library.addBooks");
        expected << QStringLiteral("cover.edit") << QStringLiteral("main.outline") << QStringLiteral("main.bottomBar.add");

        const QStringList forward = roundWith(main, QStringLiteral("Tab"), toggleName);
        const std::string seen = forward.join(QLatin1Char('|')).toStdString();
        ASSERT_FALSE(forward.isEmpty()) << "the library's toggle was never reached";
        qsizetype last = -1;
        for (const QString& name : expected) {
            const qsizetype at = forward.indexOf(name);
            EXPECT_GT(at, last) << name.toStdString() << " out of its place in " << seen;
            last = std::max(last, at);
        }
        QStringList backward = roundWith(main, QStringLiteral("shift+Tab"), toggleName);
        QStringList reversed = forward.mid(1);
        std::reverse(reversed.begin(), reversed.end());
        reversed.prepend(toggleName);
        EXPECT_EQ(backward, reversed) << "Tab: " << seen;
    }
    // The columns shown again for the rows after this one.
    DesktopSession::reset();
    QWidget* main = DesktopSession::mainWindow();
    for (QToolButton* b : main->findChildren<QToolButton*>())
        if (stopName(b) == toggleName && b->isVisible()
            && !main->findChild<QWidget*>(QStringLiteral("library.sourcesList"))->isVisible())
            b->click();
    waitUntil([main] { return main->findChild<QWidget*>(QStringLiteral("library.sourcesList"))->isVisible(); });
    DesktopSession::reset();
}

// F2, the desktop's rename key, starts the rename of the selected chapter as
// Return does.
void f2RenamesTheSelectedChapter(const QString&)
{
    QWidget* main = openWindow(QStringLiteral("main"));
    auto* outline = DesktopSession::chapterOutline();
    ASSERT_NE(outline, nullptr) << listsOf(main);
    outline->setCurrentIndex(outline->model()->index(1, 0));
    ASSERT_TRUE(waitUntil([outline] { return outline->hasFocus(); }));
    XKeys::tap(QStringLiteral("F2"));
    QLineEdit* field = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return field && outline->isAncestorOf(field);
    }, 3000)) << nameOf(QApplication::focusWidget()).toStdString();
    if (field) {
        EXPECT_EQ(field->text(), QStringLiteral("Chapter 2"));
        EXPECT_EQ(field->selectedText(), QStringLiteral("Chapter 2"));
    }
    XKeys::tap(QStringLiteral("Escape"));
    EXPECT_TRUE(waitUntil([outline] { return outline->hasFocus(); }, 3000));
    const QString alert = alertText();
    EXPECT_TRUE(alert.isEmpty()) << alert.toStdString();
}

// Settings closed after a live language switch and opened again: the control
// that has the focus shows it, so Space never presses a button unseen.
void reopenedAfterALanguageSwitchItMarksItsFocus(const QString&)
{
    // A window made anew, in which no key has moved the focus yet: the rows
    // before walk the one window that is kept between openings, and a
    // window once walked by keyboard keeps showing its focus.
    DesktopSession::reset();
    SettingsWindow::discard();
    QWidget* settings = openWindow(QStringLiteral("settings"));
    ASSERT_NE(settings, nullptr);
    const QString english = settings->windowTitle();
    DesktopSession::setLanguage(QStringLiteral("ru"));
    EXPECT_TRUE(waitUntil([&] { return settings->windowTitle() != english; }));
    const QPointer<QWidget> guarded(settings);
    XKeys::tap(QStringLiteral("ctrl+w"));
    ASSERT_TRUE(waitUntil([guarded] { return !guarded || !guarded->isVisible(); }));
    // The next key goes where the window manager has put the keys since:
    // under load it may take a while to give them back to the main window.
    QWidget* main = DesktopSession::mainWindow();
    ASSERT_TRUE(waitUntil([main] { return main->isActiveWindow(); })) << XServer::keyboardFocus();
    XKeys::tap(QStringLiteral("ctrl+comma"));
    settings = DesktopSession::waitForWindow(QStringLiteral("SettingsWindow"));
    ASSERT_NE(settings, nullptr) << "active: " << nameOf(QApplication::activeWindow()).toStdString() << "; "
                                 << XServer::keyboardFocus() << ", the main window "
                                 << DesktopSession::mainWindow()->winId();
    ASSERT_TRUE(waitUntil([settings] {
        return QApplication::focusWidget() && QApplication::focusWidget()->window() == settings;
    }));
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(waitUntil([focus] { return KeyboardWalk::showsFocusMark(focus); }, 2000))
        << nameOf(focus).toStdString();
    DesktopSession::setLanguage(QStringLiteral("en"));
}

// A window shortcut reaches the window from a text field that binds the same
// key for itself: Ctrl+E in the library's search field (end of line there)
// opens the export window, while Ctrl+A still selects the field's text.
void ctrlEFromTheSearchFieldOpensTheExportWindow(const QString&)
{
    QWidget* main = openWindow(QStringLiteral("main"));
    auto* search = main->findChild<QLineEdit*>(QStringLiteral("library.toolbar.searchField"));
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(waitUntil([search] { return search->isVisible(); }));
    search->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([search] { return search->hasFocus(); }));
    XKeys::type(QStringLiteral("abc"));
    EXPECT_TRUE(waitUntil([search] { return search->text() == QLatin1String("abc"); }, 2000))
        << search->text().toStdString();
    XKeys::tap(QStringLiteral("ctrl+a"));
    EXPECT_TRUE(waitUntil([search] { return search->selectedText() == QLatin1String("abc"); }, 2000))
        << search->selectedText().toStdString();
    XKeys::tap(QStringLiteral("BackSpace"));
    EXPECT_TRUE(waitUntil([search] { return search->text().isEmpty(); }, 2000));
    ASSERT_TRUE(search->hasFocus());
    XKeys::tap(QStringLiteral("ctrl+e"));
    EXPECT_NE(DesktopSession::waitForWindow(QStringLiteral("export.window")), nullptr);
    const QString alert = alertText();
    EXPECT_TRUE(alert.isEmpty()) << alert.toStdString();
}

// After Ctrl+Tab in the export window the focus is on the new page's first
// control, not on the default button below the page, and a grab of it differs
// from its unfocused look; the default button, focused, shows a ring its
// default look lacks.
void theFocusShowsAfterAPageChange(const QString& which)
{
    QWidget* window = openWindow(which);
    ASSERT_NE(window, nullptr);
    const QList<QAbstractButton*> tabs = tabsOf(window);
    ASSERT_GE(tabs.size(), 2);
    for (int i = 0; i < 40 && !inPage(QApplication::focusWidget(), window, tabs); ++i)
        XKeys::tap(QStringLiteral("Tab"));
    ASSERT_TRUE(inPage(QApplication::focusWidget(), window, tabs)) << nameOf(QApplication::focusWidget()).toStdString();
    for (int step = 0; step < int(tabs.size()); ++step) {
        const int to = (checkedTab(tabs) + 1) % int(tabs.size());
        SCOPED_TRACE("to tab " + std::to_string(to));
        XKeys::tap(QStringLiteral("ctrl+Tab"));
        ASSERT_TRUE(waitUntil([&] { return checkedTab(tabs) == to; }, 3000));
        QWidget* first = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            first = QApplication::focusWidget();
            return inPage(first, window, tabs);
        }, 3000)) << nameOf(QApplication::focusWidget()).toStdString();
        auto* push = qobject_cast<QPushButton*>(first);
        EXPECT_FALSE(push && push->isDefault()) << "the default button took the focus: " << nameOf(first).toStdString();
        EXPECT_TRUE(waitUntil([] { return KeyboardWalk::showsFocusMark(QApplication::focusWidget()); }, 2000))
            << nameOf(QApplication::focusWidget()).toStdString();
    }
    QPushButton* def = defaultButton(window);
    ASSERT_NE(def, nullptr);
    def->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([def] { return def->hasFocus(); }));
    EXPECT_TRUE(waitUntil([def] { return KeyboardWalk::showsFocusMark(def); }, 2000)) << nameOf(def).toStdString();
}

// Whether `key` on the focused `dropdown` opens its list. A menu runs its own
// loop: it is seen (and closed) from a timer.
bool keyOpensTheList(QWidget* dropdown, const QString& key)
{
    dropdown->setFocus(Qt::TabFocusReason);
    if (!waitUntil([dropdown] { return dropdown->hasFocus(); }))
        return false;
    bool opened = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&opened, dropdown] {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup || opened)
            return;
        opened = true;
        if (auto* combo = qobject_cast<QComboBox*>(dropdown))
            combo->hidePopup();
        else
            popup->close();
    });
    watch.start();
    XKeys::tap(key);
    waitUntil([&opened] { return opened; }, 3000);
    watch.stop();
    waitUntil([] { return !QApplication::activePopupWidget(); }, 2000);
    return opened && dropdown->hasFocus();
}

// Alt+Down and Alt+Up, the desktop's keys for it, open a focused dropdown's
// list (the window's first dropdown: a combo box, or one of the
// application's own) and leave its value as it was.
void altDownAndAltUpOpenAFocusedDropdown(const QString& which)
{
    QWidget* window = openWindow(which);
    ASSERT_NE(window, nullptr);
    QWidget* dropdown = nullptr;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (!dropdown && w->isVisible() && w->isEnabled() && w->window() == window
            && (w->inherits("MinimalistDropdownBase")
                || (qobject_cast<QComboBox*>(w) && !static_cast<QComboBox*>(w)->isEditable())))
            dropdown = w;
    ASSERT_NE(dropdown, nullptr) << which.toStdString();
    auto* combo = qobject_cast<QComboBox*>(dropdown);
    const int index = combo ? combo->currentIndex() : -1;
    for (const QString& key : {QStringLiteral("alt+Down"), QStringLiteral("alt+Up")}) {
        SCOPED_TRACE((nameOf(dropdown) + QLatin1Char(' ') + key).toStdString());
        EXPECT_TRUE(keyOpensTheList(dropdown, key)) << nameOf(QApplication::focusWidget()).toStdString();
        if (combo) {
            EXPECT_EQ(combo->currentIndex(), index);
        }
    }
}

// Ctrl+Q from another window quits; the last row, as it ends the application.
void quitWorksFromEveryWindow(const QString& which)
{
    QWidget* window = openWindow(which);
    ASSERT_NE(window, nullptr);
    XKeys::tap(QStringLiteral("ctrl+q"));
    EXPECT_TRUE(waitUntil([] { return DesktopSession::controller().isQuitting() || visibleAlert(); }));
}

struct Row {
    const char* window;
    const char* check;
    void (*run)(const QString& window);
};

const Row rows[] = {
    // Before the row that presses New Book, which leaves the window without the library's head.
    {"main", "CtrlEFromSearchField", ctrlEFromTheSearchFieldOpensTheExportWindow},
    {"main", "SpaceAndReturnOnFocusedButtons", spaceAndReturnPressTheFocusedButton},
    {"main", "KeyReleaseStaysWithItsWindow", aKeyReleaseStaysWithTheWindowOfItsPress},
    {"main", "AltLetterMenus", altAndALetterOpenEachMenuInEveryLanguage},
    {"main", "ContextMenuKeys", contextMenusOpenWithMenuAndShiftF10},
    {"main", "EscapeInChapterList", escapeInTheChapterListDoesNothingElse},
    {"main", "OpensFocused", opensWithTheFocusOnItsDefaultOrFirstControl},
    {"main", "TabWalk", tabWalksEveryControlInReadingOrder},
    {"main", "F2Rename", f2RenamesTheSelectedChapter},
    {"main", "LibraryRoundBothWays", tabAndShiftTabGoRoundTheLibraryWindowInReadingOrder},
    {"editor", "OpensFocused", opensWithTheFocusOnItsDefaultOrFirstControl},
    {"editor", "TabWalk", tabWalksEveryControlInReadingOrder},
    {"editor", "Escape", escapeClosesIt},
    {"editor", "Mnemonics", mnemonicsAreUniqueInEveryLanguage},
    {"editor", "CtrlF", ctrlFFetchesMetadataInTheEditor},
    {"editor", "Completer", completersKeepTypedTextAndTakeKeyboardChoices},
    {"editor", "AppShortcuts", applicationShortcutsWorkFromEveryWindow},
    {"editor", "TabKeys", tabKeysChangeTabsFromInsideThePage},
    {"editor", "CoverChooser", theCoverChooserSetsTheCover},
    {"settings", "OpensFocused", opensWithTheFocusOnItsDefaultOrFirstControl},
    {"settings", "TabWalk", tabWalksEveryControlInReadingOrder},
    {"settings", "Escape", escapeClosesIt},
    {"settings", "Mnemonics", mnemonicsAreUniqueInEveryLanguage},
    {"settings", "Dropdown", dropdownsChooseByKeyboard},
    {"settings", "AltDownOpensDropdown", altDownAndAltUpOpenAFocusedDropdown},
    {"settings", "TabKeys", tabKeysChangeTabsFromInsideThePage},
    {"settings", "ReopenedMarksFocus", reopenedAfterALanguageSwitchItMarksItsFocus},
    {"components", "OpensFocused", opensWithTheFocusOnItsDefaultOrFirstControl},
    {"components", "Return", returnPressesTheDefaultButton},
    {"components", "Escape", escapeClosesIt},
    {"components", "Mnemonics", mnemonicsAreUniqueInEveryLanguage},
    {"components", "AppShortcuts", applicationShortcutsWorkFromEveryWindow},
    {"whatsnew", "OpensFocused", opensWithTheFocusOnItsDefaultOrFirstControl},
    {"whatsnew", "Escape", escapeClosesIt},
    {"whatsnew", "Mnemonics", mnemonicsAreUniqueInEveryLanguage},
    {"export", "OpensFocused", opensWithTheFocusOnItsDefaultOrFirstControl},
    {"export", "TabWalk", tabWalksEveryControlInReadingOrder},
    {"export", "Escape", escapeClosesIt},
    {"export", "Popover", popoversStayOnTheScreenNearTheirAnchor},
    {"export", "Dropdown", dropdownsChooseByKeyboard},
    {"export", "AltDownOpensDropdown", altDownAndAltUpOpenAFocusedDropdown},
    {"export", "FocusRingAfterPageChange", theFocusShowsAfterAPageChange},
    {"export", "TabKeys", tabKeysChangeTabsFromInsideThePage},
    {"export", "Mnemonics", mnemonicsAreUniqueInEveryLanguage},
    {"alerts", "Escape", everyAlertClosesWithEscape},
    {"alerts", "CentredOverTheirWindow", alertsOpenCentredOverTheirWindow},
    {"export", "BuiltBesideAlertHasTheKeys", theAlertOfABuildBesideAnotherFileHasTheKeys},
    {"main", "FocusAfterABuild", focusReturnsToTheChaptersAfterABuild},
    {"queue", "OpensFocused", opensWithTheFocusOnItsDefaultOrFirstControl},
    {"queue", "Escape", escapeClosesIt},
    {"queue", "AppShortcuts", applicationShortcutsWorkFromEveryWindow},
    {"queue", "Quit", quitWorksFromEveryWindow},
};

class DesktopKeys : public ::testing::TestWithParam<Row> {};

TEST_P(DesktopKeys, Check)
{
    const Row& row = GetParam();
    DesktopSession::controller();
    row.run(QString::fromLatin1(row.window));
}

INSTANTIATE_TEST_SUITE_P(Windows, DesktopKeys, ::testing::ValuesIn(rows), [](const auto& info) {
    return std::string(info.param.window) + "_" + info.param.check;
});

} // namespace

QWidget* DesktopSession::openWindow(const QString& which)
{
    return ::openWindow(which);
}
