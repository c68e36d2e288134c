/*
 * Checks who gets a key press when a focused control, a menu and a window shortcut all want it,
 * with the application-wide watcher installed. Most tests build the same window, whose menu claims
 * Space and Return, wait until it is active, focus a control and send keys to it. They then count
 * what fired: menu actions, button clicks, context menu requests or events that reached a field.
 * The waits matter, since shortcuts and focus work only in an active window.
 */
#include "ui/components/ControlKeys.h"
#include "ProcessBounds.h"

#include "EventCount.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A main window whose menu carries Space (Play / Stop) and Return (Rename),
// with a push button, a tool button, a field and a list to focus.
struct MenuWindow {
    // Owns everything the pointers below refer to, through Qt's parents, so they are valid as long
    // as this struct lives.
    QMainWindow window;
    QAction* play = nullptr;
    QAction* rename = nullptr;
    QPushButton* push = nullptr;
    QToolButton* tool = nullptr;
    QLineEdit* field = nullptr;
    QListWidget* list = nullptr;

    MenuWindow()
    {
        // Several tests call this in one run, so installing has to bear being repeated.
        ControlKeys::Watcher::install();
        QMenu* menu = window.menuBar()->addMenu(QStringLiteral("Chapters"));
        play = menu->addAction(QStringLiteral("Play / Stop"));
        play->setShortcut(QKeySequence(Qt::Key_Space));
        rename = menu->addAction(QStringLiteral("Rename"));
        rename->setShortcut(QKeySequence(Qt::Key_Return));
        auto* central = new QWidget(&window);
        auto* layout = new QVBoxLayout(central);
        push = new QPushButton(QStringLiteral("Edit Book Info"), central);
        tool = new QToolButton(central);
        tool->setText(QStringLiteral("New Book"));
        field = new QLineEdit(central);
        list = new QListWidget(central);
        list->addItems({QStringLiteral("One"), QStringLiteral("Two")});
        for (QWidget* w : {static_cast<QWidget*>(push), static_cast<QWidget*>(tool), static_cast<QWidget*>(field),
                           static_cast<QWidget*>(list)})
            layout->addWidget(w);
        window.setCentralWidget(central);
        window.show();
        // Activation comes later, through the window system, which is why each test waits for it
        // before sending keys.
        window.activateWindow();
    }
};

} // namespace

TEST(ControlKeys, SpaceAndReturnBelongToTheFocusedControlNotToTheMenu)
{
    MenuWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    struct Case {
        const char* name;
        QWidget* focus;
        Qt::Key key;
        // May be true only for rows that focus a button, as the click spy exists only for those.
        bool pressesButton;
    };
    const Case cases[] = {
        {"Return on a push button", w.push, Qt::Key_Return, true},
        {"Space on a push button", w.push, Qt::Key_Space, true},
        {"Enter on a tool button", w.tool, Qt::Key_Enter, true},
        {"Space on a tool button", w.tool, Qt::Key_Space, true},
        {"Return in a field", w.field, Qt::Key_Return, false},
        {"Return in a list", w.list, Qt::Key_Return, false},
        {"Space in a list", w.list, Qt::Key_Space, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.focus->setFocus();
        ASSERT_TRUE(c.focus->hasFocus());
        // The spies are made anew for each case, so the counts start at 0 and no case sees the
        // triggers of another.
        QSignalSpy play(w.play, &QAction::triggered);
        QSignalSpy rename(w.rename, &QAction::triggered);
        auto* button = qobject_cast<QAbstractButton*>(c.focus);
        std::unique_ptr<QSignalSpy> clicked(button ? new QSignalSpy(button, &QAbstractButton::clicked) : nullptr);
        QTest::keyClick(c.focus, c.key);
        EXPECT_EQ(play.count(), 0);
        EXPECT_EQ(rename.count(), 0);
        if (c.pressesButton) {
            EXPECT_EQ(clicked->count(), 1);
        }
    }
    // With nothing of its own focused (the window itself) the menu keeps its keys.
    w.window.setFocus();
    // The other half of the rule: a watcher that swallowed Space everywhere would pass the loop
    // above but fail here.
    QSignalSpy play(w.play, &QAction::triggered);
    QTest::keyClick(&w.window, Qt::Key_Space);
    EXPECT_EQ(play.count(), 1);
}

// A dialog's Return shortcut is unlike a menu's: it has to fire even while a field has the focus.
// The spy watches the shortcut itself, so the button needs no handler.
TEST(ControlKeys, ADialogsOwnReturnStillPressesItsDefaultFromAField)
{
    ControlKeys::Watcher::install();
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* field = new QLineEdit(&dialog);
    auto* build = new QPushButton(QStringLiteral("Build"), &dialog);
    layout->addWidget(field);
    layout->addWidget(build);
    auto* primary = new QShortcut(QKeySequence(Qt::Key_Return), &dialog);
    QSignalSpy fired(primary, &QShortcut::activated);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(fired.count(), 1);
}

// A key pressed in a dialog can be released after the focus has moved to the window behind it.
// That window never saw the press, so it must not get the release either; otherwise half a
// keystroke would reach its controls.
TEST(ControlKeys, AKeyReleaseReachesOnlyTheWindowOfItsPress)
{
    MenuWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    QDialog dialog(&w.window);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    (new QVBoxLayout(&dialog))->addWidget(ok);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Sits on the field as an event filter and so counts just the releases that get through to it.
    EventCount counter(QEvent::KeyRelease);
    w.field->installEventFilter(&counter);
    struct Case {
        const char* name;
        QWidget* pressedIn;
        Qt::Key key;
        int reached;
    };
    const Case cases[] = {
        {"pressed in the dialog", ok, Qt::Key_Return, 0},
        {"pressed in the same window", w.field, Qt::Key_Return, 1},
        {"a modifier is never held back", ok, Qt::Key_Shift, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One counter serves all cases, so it has to start again from 0 in each.
        counter.count = 0;
        QTest::keyPress(c.pressedIn, c.key);
        QTest::keyRelease(w.field, c.key);
        EXPECT_EQ(counter.count, c.reached);
    }
    w.field->removeEventFilter(&counter);
}

TEST(ControlKeys, ShiftF10OpensTheFocusedControlsContextMenu)
{
    MenuWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    // With this policy Qt turns a context menu request into a signal, which can be counted without
    // a menu opening and holding up the test.
    w.list->setContextMenuPolicy(Qt::CustomContextMenu);
    w.list->setCurrentRow(1);
    w.list->setFocus();
    QSignalSpy requested(w.list, &QWidget::customContextMenuRequested);
    struct Case {
        Qt::KeyboardModifiers mods;
        int opens;
    };
    // Only Shift on its own counts: F10 without it, or with Ctrl added, must not ask for the menu.
    const Case cases[] = {{Qt::ShiftModifier, 1}, {Qt::NoModifier, 0}, {Qt::ShiftModifier | Qt::ControlModifier, 0}};
    for (const Case& c : cases) {
        requested.clear();
        QTest::keyClick(w.list, Qt::Key_F10, c.mods);
        EXPECT_EQ(requested.count(), c.opens) << int(c.mods);
    }
}

// A field as Qt's fields are on X11: it claims Ctrl+E (end of line), Ctrl+U
// and Ctrl+K (delete) before any shortcut, whatever the platform of the run.
class ClaimingField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // Qt sends ShortcutOverride before it tries the shortcuts, and accepting it keeps the key for
    // the widget as an ordinary press. Only Ctrl is tested for, so Ctrl+Shift+E is claimed as
    // well; all other events go on to QLineEdit.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(e);
            if (key->modifiers().testFlag(Qt::ControlModifier)
                && (key->key() == Qt::Key_E || key->key() == Qt::Key_U || key->key() == Qt::Key_K)) {
                e->accept();
                return true;
            }
        }
        return QLineEdit::event(e);
    }
};

// A window's Ctrl shortcut reaches it from a text field that binds the same
// key for something other than the desktop's standard editing (Ctrl+E, Ctrl+U,
// Ctrl+K); the standard editing keys (Ctrl+A, Ctrl+Z, Ctrl+Left,
// Ctrl+Backspace …) stay with the field, also where the field itself would
// let a shortcut have them. A key no shortcut takes still reaches the field.
TEST(ControlKeys, WindowShortcutsWinOverAFieldsOwnBindingExceptStandardEditing)
{
    MenuWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    QWidget* central = w.window.centralWidget();
    auto* claiming = new ClaimingField(central);
    auto* spin = new QSpinBox(central);
    auto* combo = new QComboBox(central);
    combo->setEditable(true);
    auto* editor = new QPlainTextEdit(central);
    // Besides plain fields these include a spin box and an editable combo box, which hold a line
    // edit of their own, and a multi-line editor, so the rule is checked for each kind of text
    // input.
    const QList<QWidget*> fields{claiming, w.field, spin, combo, editor};
    for (QWidget* field : fields)
        central->layout()->addWidget(field);
    struct Shortcut {
        const char* name;
        QKeyCombination keys;
        // True when the window's action must fire, false when the key must stay with the field.
        bool windowWins;
    };
    const Shortcut shortcuts[] = {
        {"Ctrl+E", Qt::CTRL | Qt::Key_E, true},
        {"Ctrl+U", Qt::CTRL | Qt::Key_U, true},
        {"Ctrl+K", Qt::CTRL | Qt::Key_K, true},
        {"Ctrl+Shift+E", Qt::CTRL | Qt::SHIFT | Qt::Key_E, true},
        {"Ctrl+A", Qt::CTRL | Qt::Key_A, false},
        {"Ctrl+Z", Qt::CTRL | Qt::Key_Z, false},
        {"Ctrl+V", Qt::CTRL | Qt::Key_V, false},
        {"Ctrl+Left", Qt::CTRL | Qt::Key_Left, false},
        {"Ctrl+Backspace", Qt::CTRL | Qt::Key_Backspace, false},
    };
    QMenu* menu = w.window.menuBar()->addMenu(QStringLiteral("File"));
    for (const Shortcut& s : shortcuts) {
        QAction* action = menu->addAction(QString::fromLatin1(s.name));
        action->setShortcut(QKeySequence(s.keys));
        for (QWidget* field : fields) {
            SCOPED_TRACE(std::string(s.name) + " in " + field->metaObject()->className());
            field->setFocus();
            // Waits for the focus up to a bound, as a key sent too early would test the wrong
            // control.
            ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }, workBoundMs));
            QSignalSpy triggered(action, &QAction::triggered);
            QTest::keyClick(field, s.keys.key(), s.keys.keyboardModifiers());
            EXPECT_EQ(triggered.count(), s.windowWins ? 1 : 0);
        }
        // Leaves one of these shortcuts in force at a time, and none after the loop, so that
        // Ctrl+E is free for the check below.
        delete action;
    }
    // No shortcut on Ctrl+E: the field gets the key press as before.
    struct PressesOfE : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Counts the press and returns false, so that the event still goes on to the field.
            count += e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_E ? 1 : 0;
            return false;
        }
    } presses;
    claiming->installEventFilter(&presses);
    claiming->setFocus();
    QTest::keyClick(claiming, Qt::Key_E, Qt::ControlModifier);
    // Shows that the watcher holds a claimed key back only for the sake of a shortcut; with none
    // to take it, the press must not get lost.
    EXPECT_EQ(presses.count, 1);
    claiming->removeEventFilter(&presses);
}

// Alt+Down and Alt+Up open a focused combo box's list, as F4 does; neither
// changes its value.
TEST(ControlKeys, AltDownAndAltUpOpenAFocusedComboBox)
{
    MenuWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    auto* combo = new QComboBox(w.window.centralWidget());
    combo->addItems({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    w.window.centralWidget()->layout()->addWidget(combo);
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
        SCOPED_TRACE(key == Qt::Key_Down ? "Alt+Down" : "Alt+Up");
        // The middle of three entries, so that a step in either direction would show: Alt+Down
        // could move it to 2 and Alt+Up to 0. At an end of the list one of the two could not move.
        combo->setCurrentIndex(1);
        combo->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([combo] { return combo->hasFocus(); }, workBoundMs));
        QTest::keyClick(combo, key, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, workBoundMs));
        EXPECT_EQ(combo->currentIndex(), 1);
        combo->hidePopup();
        // The check for an open popup looks at the whole application, so a list left over from the
        // first key would let the second pass without opening anything.
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, workBoundMs));
    }
}
