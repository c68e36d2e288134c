/*
 * Drives the book info editor as a user would, with key presses, clicks, clipboard contents, drops
 * and pointer events, then reads back the widgets, the view model's draft and the recording save
 * service. Window tests start from OpenEditor, which fills a book and two chapters, opens the
 * editor over them and closes it on destruction; show() has to run before its accessors are used.
 * The path checked runs from widget to draft, from draft to signature and dirty flag, and from
 * Save to the service. Smaller tests call the placement, spring, badge and sort-name functions
 * directly. The window, clipboard, language and Reduce Motion setting are shared by the whole
 * process, so tests that change the language or motion setting put it back.
 */
#include "EditorTestSupport.h"
#include "Eventually.h"
#include "KeyboardWalk.h"

#include "book/BookMetadataStore.h"
#include "import/tags/LanguageCodeMapper.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/LanguageFit.h"
#include "ui/components/ComponentTestSupport.h"
#include "ui/components/EditorFieldStyles.h"
#include "ui/components/EditorFooter.h"
#include "ui/components/Mnemonics.h"
#include "ui/components/TabKeys.h"
#include "ui/editor/BookMetadataEditorView.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/editor/CoverInfoBadge.h"
#include "ui/editor/CoverSection.h"
#include "ui/editor/EditorDraftSignature.h"
#include "ui/editor/EditorFields.h"
#include "ui/editor/FieldSections.h"
#include "ui/editor/GenreLanguageFields.h"
#include "ui/editor/SegmentedTabsControl.h"
#include "ui/editor/SortAsControl.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUndoStack>
#include <QVariantAnimation>
#include <QWindow>

#include <gtest/gtest.h>

using namespace EditorTest;

namespace {

// An open book and the editor window over it.
struct OpenEditor {
    std::shared_ptr<BookMetadataStore> book = std::make_shared<BookMetadataStore>();
    // Stands where the real saving would be: tests read `calls` to see whether a save happened and
    // `last` to see the fields it was given.
    std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
    std::shared_ptr<BookmarksStore> chapters = std::make_shared<BookmarksStore>();
    std::shared_ptr<BookmarksUndoManager> history = std::make_shared<BookmarksUndoManager>();

    // `fill` runs after the three defaults inside the same update, so a test can add fields or
    // replace title, author and language before the editor reads the book.
    explicit OpenEditor(const std::function<void(BookMetadataFields&)>& fill = {})
    {
        chapters->setAutoSortProvider([] { return true; });
        chapters->replaceBookmarks(
            {chapter("One", {track("/b/1.mp3", 10)}, 0, 10), chapter("Two", {track("/b/2.mp3", 20)}, 0, 20)});
        book->update([&](BookMetadataFields& f) {
            f.title = QStringLiteral("Bones");
            f.author = QStringLiteral("M.E. Talbridge");
            f.language = QStringLiteral("de");
            if (fill)
                fill(f);
        });
    }
    ~OpenEditor()
    {
        // Only one editor window exists for the process, so it has to be closed here or the next
        // test would meet it still open. The body runs before the members are destroyed, so events
        // queued by the close are delivered while book, service and chapters are still held.
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
    }
    // A failed ASSERT leaves only this function, not the calling test. Waiting for activation
    // matters because focus and key handling in the tests depend on the editor being the active
    // window.
    void show()
    {
        BookMetadataEditorWindow::show(book, {std::make_shared<MemorySession>(), service, chapters, history});
        QWidget* w = BookMetadataEditorWindow::currentWindow();
        ASSERT_NE(w, nullptr);
        QApplication::setActiveWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    // Asked afresh at each call and not stored, since close() makes the current window null. The
    // accessors below dereference the window or view, so they may be used only while the editor is
    // open.
    QWidget* window() const { return BookMetadataEditorWindow::currentWindow(); }
    BookMetadataEditorView* view() const { return BookMetadataEditorWindow::currentView(); }
    BookMetadataEditorViewModel* vm() const { return view()->viewModel(); }
    // Looks up a child by object name and type together. A wrong name or a type that does not
    // match gives null, which is why many callers assert the result before using it.
    template <typename T> T* find(const char* name) const { return window()->findChild<T*>(QString::fromLatin1(name)); }
};

QString grab(QWidget* w, const QString& name)
{
    // The common prefix keeps this suite's pictures apart from those of other component tests:
    // "extras" is grabbed as "editor-extras".
    return ComponentTest::grabToPng(w, QStringLiteral("editor-") + name);
}

} // namespace

// Calling show() twice has to return the same window. Comparing pointers alone would miss a second
// window left on screen, so the visible top-level widgets with the editor's object name are
// counted as well.
TEST(EditorWindow, OneWindowOfFixedContentHeight)
{
    OpenEditor e;
    e.show();
    QWidget* first = e.window();
    e.show();
    EXPECT_EQ(e.window(), first);
    int editors = 0;
    // The condition is a bool added to an int, so each visible editor window adds 1 and any other
    // widget adds 0.
    for (QWidget* w : QApplication::topLevelWidgets())
        editors += w->objectName() == QLatin1String("metadata.editor.window") && w->isVisible();
    EXPECT_EQ(editors, 1);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Edit Book Info"));
    EXPECT_EQ(e.view()->height(), 460);
    EXPECT_GE(e.view()->width(), 580);
    EXPECT_EQ(first->minimumWidth(), 580);
    // Equal minimum and maximum fix the height, while the width has only a lower bound of 580 and
    // may grow.
    EXPECT_EQ(first->minimumHeight(), first->maximumHeight());
    EXPECT_FALSE(grab(first, "essentials").isEmpty());
    // The light palette is kept so that the dark grab does not colour what follows on this window.
    const QPalette light = first->palette();
    first->setPalette(ComponentTest::darkPalette());
    EXPECT_FALSE(grab(first, "essentials-dark").isEmpty());
    first->setPalette(light);

    BookMetadataEditorWindow::close();
    EXPECT_EQ(BookMetadataEditorWindow::currentWindow(), nullptr);
}

// Checks the position arithmetic without opening a window: the reference window, the editor's
// frame size, the title bar allowance and the screen are passed in as plain values.
TEST(EditorWindow, PlacementAgainstTheReferenceWindow)
{
    const QRect screen(0, 0, 1440, 900);
    const QSize frame(600, 520);
    // Centred 40 right, top where a 450 × 500 area raised by 35 has its top.
    const QPoint p = BookMetadataEditorWindow::placement(QRect(400, 200, 600, 400), frame, 30, screen);
    // The reference rectangle has its centre at (700, 400), so x is 700 - 225 + 40 = 515 and y is
    // 400 - 265 - 35 = 100. With a 600 wide frame the right edge falls at 1115, well inside the
    // screen, so no clamping takes part here.
    EXPECT_EQ(p, QPoint(700 - 225 + 40, 400 - (30 + 500) / 2 - 35));
    // Near the right edge the window stays 8 inside.
    const QPoint right = BookMetadataEditorWindow::placement(QRect(1200, 200, 400, 400), frame, 30, screen);
    // Unclamped, x would be 1400 - 225 + 40 = 1215 and the frame would end at 1815. Keeping 8 free
    // at the right of a 1440 wide screen moves x back to 832.
    EXPECT_EQ(right.x() + frame.width(), 1440 - 8);
    // Near the top, 8 below the top wins over the bottom.
    const QPoint top = BookMetadataEditorWindow::placement(QRect(100, -300, 400, 200), frame, 30, screen);
    // The reference centre is at y = -200, which would give -200 - 265 - 35 = -500; the result is
    // raised to the 8 margin.
    EXPECT_EQ(top.y(), 8);
}

// Follows values from the widgets into the draft: filtered digits, a pasted number, a completed
// genre and a language code that is displayed as a name.
TEST(EditorWindow, FieldsFilterAndHandOnTheirValues)
{
    OpenEditor e;
    e.show();
    auto* year = e.find<QLineEdit>("editor.year");
    auto* number = e.find<QLineEdit>("editor.series.number");
    ASSERT_TRUE(year && number);

    year->setFocus();
    // The letter is dropped as it is typed and the digits around it close up, so the field and the
    // draft both hold 1998.
    QTest::keyClicks(year, QStringLiteral("19a98"));
    EXPECT_EQ(year->text(), QStringLiteral("1998"));
    EXPECT_EQ(e.vm()->draft().year, QStringLiteral("1998"));

    // Text on the clipboard pastes into the field, filtered.
    QApplication::clipboard()->setText(QStringLiteral("1234567"));
    number->setFocus();
    QTest::keyClick(number, Qt::Key_V, Qt::ControlModifier);
    // Seven digits are pasted and six are kept, so the filter cuts at the end and the draft
    // receives the number 123456.
    EXPECT_EQ(number->text(), QStringLiteral("123456"));
    EXPECT_EQ(e.vm()->draft().seriesIndex, 123456);
    // Ctrl+V is also the way to paste a cover on this tab; with only text on the clipboard it must
    // leave the cover alone.
    EXPECT_FALSE(e.vm()->coverImageData());

    // Genre completes inline from the first suggestion in list order.
    auto* genre = e.find<QComboBox>("editor.genre");
    ASSERT_NE(genre, nullptr);
    // Worked out from the same localized list the box offers, so the test holds whatever the list
    // contains, provided that some genre starts with "fa".
    QString expected;
    for (const QString& s : localizedGenreList())
        if (s.startsWith(QLatin1String("fa"), Qt::CaseInsensitive)) {
            expected = s;
            break;
        }
    ASSERT_FALSE(expected.isEmpty());
    genre->lineEdit()->setFocus();
    QTest::keyClicks(genre->lineEdit(), QStringLiteral("fa"));
    EXPECT_EQ(genre->lineEdit()->text(), expected);
    EXPECT_EQ(e.vm()->draft().genre, expected);

    // A stored code shows its name; the draft keeps the code.
    auto* language = e.find<QComboBox>("editor.language");
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->lineEdit()->text(), LanguageCodeMapper::displayName(QStringLiteral("de")));
    EXPECT_NE(language->lineEdit()->text(), QStringLiteral("de"));
    EXPECT_EQ(e.vm()->draft().language, QStringLiteral("de"));
    // The view's own drafts are checked beside the view model's: showing the name in the box must
    // not replace the stored code in either place.
    EXPECT_EQ(e.view()->drafts().language, QStringLiteral("de"));

    // An empty focused field shows no placeholder; unfocused it does.
    auto* narrator = e.find<EditorLineField>("editor.narrator");
    // Focus empties the hint label's text and does not remove the label, so the same pointer can
    // be read again after the focus has moved to the year field.
    narrator->setFocus();
    QLabel* hint = narrator->findChild<QLabel*>();
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->text().isEmpty());
    year->setFocus();
    EXPECT_EQ(hint->text(), QStringLiteral("e.g. Oswin Pell"));
}

// Typing a whole name one key at a time gives that name: each key keeps the
// letters typed so far, and the rest of the first suggestion that completes
// them stands selected, so the next key replaces it. Prefixes that are also
// language codes ("Fr", "Ger", "Spa") stay as typed.
TEST(EditorWindow, CompletingBoxesKeepEveryTypedKey)
{
    // One word typed into one box: `box` is the object name to look up and `typed` is sent key by
    // key.
    struct Case {
        const char* box;
        QString typed;
    };
    const std::vector<Case> cases = {
        {"editor.language", QStringLiteral("French")},  {"editor.language", QStringLiteral("German")},
        {"editor.language", QStringLiteral("Spanish")}, {"editor.language", QStringLiteral("Finnish")},
        {"editor.language", QStringLiteral("Germ")},    {"editor.genre", QStringLiteral("Fantasy")},
    };
    OpenEditor e;
    e.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1: %2").arg(QString::fromLatin1(c.box), c.typed).toStdString());
        auto* box = e.find<SuggestionComboBox>(c.box);
        ASSERT_NE(box, nullptr);
        QLineEdit* edit = box->lineEdit();
        edit->setFocus();
        ASSERT_EVENTUALLY(edit->hasFocus());
        // The box still holds text from the setup or from the previous case. Selecting it and
        // pressing Delete has to leave the field empty, without a completion coming back, or the
        // first prefix would be wrong.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        ASSERT_TRUE(edit->text().isEmpty());
        for (qsizetype i = 1; i <= c.typed.size(); ++i) {
            // `i` counts the letters typed so far. The single key sent is character i - 1, and the
            // prefix is the first i characters.
            const QString prefix = c.typed.left(i);
            QTest::keyClicks(edit, c.typed.mid(i - 1, 1));
            // The expected completion is the first suggestion in list order that starts with the
            // prefix, ignoring case. It is read after the key was sent, so it reflects what the
            // box suggests at that moment.
            QString completion;
            for (const QString& s : box->suggestions())
                if (s.startsWith(prefix, Qt::CaseInsensitive)) {
                    completion = s;
                    break;
                }
            SCOPED_TRACE(prefix.toStdString());
            // Checked first and fatally: once a typed letter is lost, every later prefix of this
            // word would fail as well and hide the key that caused it.
            ASSERT_TRUE(edit->text().startsWith(prefix, Qt::CaseInsensitive)) << edit->text().toStdString();
            // With no suggestion to complete the prefix, the field has to show exactly what was
            // typed, and the selection checks do not apply.
            if (completion.isEmpty()) {
                EXPECT_EQ(edit->text(), prefix);
                continue;
            }
            EXPECT_EQ(edit->text(), completion);
            // The selection is the part nobody typed. With "Fant" typed and "Fantasy" completing
            // it, "asy" is selected from position 4, so the next key overwrites it.
            EXPECT_EQ(edit->selectedText(), completion.mid(i));
            // After the last letter of a full name nothing is left to select, and selectionStart()
            // then gives -1, so the position is compared only when there is a selection.
            if (edit->hasSelectedText()) {
                EXPECT_EQ(edit->selectionStart(), i);
            }
        }
        // Compared with case this time, unlike the prefix checks above: the finished word reads as
        // typed.
        EXPECT_EQ(edit->text().left(c.typed.size()), c.typed);
        const QString held = edit->text();
        // The draft field depends on the box under test. An absent value reads as an empty string,
        // so a box that never handed its text on fails the comparison below. For "Germ" the draft
        // is expected to hold the completed name and not the four letters.
        const QString draft = (QLatin1String(c.box) == QLatin1String("editor.genre") ? e.vm()->draft().genre
                                                                                      : e.vm()->draft().language)
                                  .value_or(QString());
        EXPECT_EQ(draft, held);
    }
}

// Return takes a completion that is shown (it does not reach the window's
// Save), and Down opens the list on the completed name instead of stepping
// the box to another entry.
TEST(EditorWindow, ReturnTakesTheCompletionAndDownOpensTheListOnIt)
{
    OpenEditor e;
    e.show();
    auto* box = e.find<SuggestionComboBox>("editor.language");
    ASSERT_NE(box, nullptr);
    QWidget* window = box->window();
    const QStringList names = localizedLanguageList();
    // Taken from the list so that the test has the exact entry, and its row, that typing "Germ"
    // should complete to.
    QString german;
    for (const QString& n : names)
        if (n.startsWith(QStringLiteral("Germ"))) {
            german = n;
            break;
        }
    ASSERT_FALSE(german.isEmpty());
    // The box holds the focus and hands its field the keys, as on a desktop.
    QLineEdit* edit = box->lineEdit();
    box->setFocus();
    ASSERT_EVENTUALLY(box->hasFocus());
    // The field already shows a language. Selecting it makes the typed letters replace that name
    // where they would otherwise be added to it.
    edit->selectAll();
    QTest::keyClicks(box, QStringLiteral("Germ"));
    ASSERT_EQ(edit->text(), german);
    // A precondition for the next step: without a selected tail there would be no completion for
    // Return to take, and the key could go on to the default button.
    ASSERT_TRUE(edit->hasSelectedText());
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(edit->text(), german);
    // Taking the completion shows as the selection being gone while the text stays the same.
    EXPECT_FALSE(edit->hasSelectedText());
    EXPECT_EQ(e.vm()->draft().language, german);
    EXPECT_TRUE(window->isVisible()) << "Return took the completion, not the window's default button";

    // A second round from a fresh completion, this time with its tail still selected when Down is
    // pressed.
    edit->selectAll();
    QTest::keyClicks(box, QStringLiteral("Germ"));
    QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EVENTUALLY(box->view()->isVisible());
    // The popup's rows follow the order of localizedLanguageList(), so the index in `names` is
    // also the row expected to be current.
    EXPECT_EQ(box->view()->currentIndex().row(), names.indexOf(german));
    // The key goes to the list view because the open popup handles the choice; sending it to the
    // field would test the other path again.
    QTest::keyClick(box->view(), Qt::Key_Return);
    ASSERT_EVENTUALLY(!box->view()->isVisible());
    EXPECT_EQ(edit->text(), german);
    EXPECT_TRUE(window->isVisible());
}

// The drop-down list opens on the name the box holds: Down and Up move from
// it, Return takes the row reached.
TEST(EditorWindow, LanguageListOpensOnTheNameInTheBox)
{
    // Keys to press in the open list and the row they should reach, counted from the row of the
    // shown name. Down, Down, Up from row 4 passes 5 and 6 and ends on 5, an offset of 1.
    struct Case {
        QString shown;
        QList<Qt::Key> keys;
        int offset; // rows from the shown name's row
    };
    const QStringList names = localizedLanguageList();
    // The cases start at rows 4 and 6 and move by two rows at most, so ten names keep every step
    // away from the ends of the list.
    ASSERT_GE(names.size(), 10);
    const std::vector<Case> cases = {
        {names.at(4), {}, 0},
        {names.at(4), {Qt::Key_Down}, 1},
        {names.at(4), {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}, 1},
        {names.at(6), {Qt::Key_Up, Qt::Key_Up}, -2},
    };
    OpenEditor e;
    e.show();
    auto* box = e.find<SuggestionComboBox>("editor.language");
    ASSERT_NE(box, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        box->lineEdit()->setFocus();
        ASSERT_EVENTUALLY(box->lineEdit()->hasFocus());
        // Each case leaves its chosen name in the box, so the next one has to replace the whole
        // text before typing its own.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), c.shown);
        ASSERT_EQ(box->lineEdit()->text(), c.shown);
        // F4 opens a combo box's list without moving to another entry, which keeps the starting
        // row equal to the name shown.
        QTest::keyClick(box->lineEdit(), Qt::Key_F4);
        ASSERT_EVENTUALLY(box->view()->isVisible());
        EXPECT_EQ(box->view()->currentIndex().row(), names.indexOf(c.shown));
        for (Qt::Key key : c.keys)
            QTest::keyClick(box->view(), key);
        QTest::keyClick(box->view(), Qt::Key_Return);
        ASSERT_EVENTUALLY(!box->view()->isVisible());
        // The row is looked up again from the shown name. With the name at row 6 and two Ups the
        // offset is -2, so the name at row 4 is expected in the box and in the draft.
        const QString expected = names.at(names.indexOf(c.shown) + c.offset);
        EXPECT_EQ(box->lineEdit()->text(), expected);
        EXPECT_EQ(e.vm()->draft().language, expected);
    }
}

// The editor belongs to the window it was opened from: a window manager keeps
// it above that window. It stays an ordinary window (not modal, not on top).
TEST(EditorWindow, OpensTransientForTheWindowItWasOpenedFrom)
{
    // Declared before the editor, so it is destroyed after it: the editor never outlives the
    // window it is transient for during this test.
    QWidget main;
    main.resize(400, 300);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // The main window has to be shown and active before the editor opens, because it plays the
    // part of the window the editor was opened from.
    main.activateWindow();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    OpenEditor e;
    e.show();
    // The native handle exists only once the window has been created, so it is checked before it
    // is dereferenced.
    ASSERT_NE(e.window()->windowHandle(), nullptr);
    EXPECT_EQ(e.window()->windowHandle()->transientParent(), main.windowHandle());
    EXPECT_EQ(e.window()->windowModality(), Qt::NonModal);
    EXPECT_FALSE(e.window()->windowFlags() & Qt::WindowStaysOnTopHint);
}

// Walks the sort-name popover from automatic to custom and back. In the draft an absent sortTitle
// means automatic, and any stored text is the custom value.
TEST(EditorWindow, SortAsTurnsCustomOnReturn)
{
    OpenEditor e([](BookMetadataFields& f) {
        f.seriesName = QStringLiteral("Deep Keep");
        f.seriesIndex = 3;
    });
    e.show();
    auto* control = e.find<SortAsControl>("editor.title.sortas");
    ASSERT_NE(control, nullptr);
    // Built from series, number and title, with the number padded to two digits: series "Deep
    // Keep", index 3 and title "Bones" give "Deep Keep 03 — Bones".
    EXPECT_EQ(control->autoValue(), QStringLiteral("Deep Keep 03 \u2014 Bones"));
    QTest::mouseClick(control, Qt::LeftButton);
    SortAsPopover* popover = control->popover();
    ASSERT_TRUE(popover && popover->isVisible());
    EXPECT_EQ(popover->field()->text(), QStringLiteral("Deep Keep 03 \u2014 Bones"));
    EXPECT_EQ(popover->stateLabel()->text(), QStringLiteral("Automatic"));
    EXPECT_FALSE(popover->resetButton()->isEnabled());
    grab(popover, "sortas-automatic");
    // A Reset with nothing to reset looks disabled: it is drawn otherwise than
    // the same button enabled.
    const QImage disabledLook = popover->resetButton()->grab().toImage();
    // Enabled by hand only to take the comparison picture, then disabled again so that the steps
    // below start from the state the popover itself had set.
    popover->resetButton()->setEnabled(true);
    const QImage enabledLook = popover->resetButton()->grab().toImage();
    popover->resetButton()->setEnabled(false);
    EXPECT_NE(disabledLook, enabledLook);
    EXPECT_NE(popover->resetButton()->palette().color(QPalette::Disabled, QPalette::ButtonText),
              popover->resetButton()->palette().color(QPalette::Active, QPalette::ButtonText));

    popover->field()->setFocus();
    popover->field()->selectAll();
    // Differs from the automatic text, so the state turns to Custom while typing, before Return.
    // The spaces at both ends are there to show that the stored value is trimmed.
    QTest::keyClicks(popover->field(), QStringLiteral("  Bones  "));
    EXPECT_EQ(popover->stateLabel()->text(), QStringLiteral("Custom"));
    EXPECT_TRUE(popover->resetButton()->isEnabled());
    QTest::keyClick(popover->field(), Qt::Key_Return);
    EXPECT_EQ(e.vm()->draft().sortTitle, QStringLiteral("Bones"));
    EXPECT_TRUE(control->isCustom());
    grab(popover, "sortas-custom");

    // Reset goes back to automatic and so does the close that follows.
    QTest::mouseClick(popover->resetButton(), Qt::LeftButton);
    // The value is gone and not merely empty, which is what makes the control automatic again.
    EXPECT_FALSE(e.vm()->draft().sortTitle);
    // Closing could commit whatever the field shows. After a Reset that must not bring a stored
    // value back.
    popover->hide();
    EXPECT_FALSE(e.vm()->draft().sortTitle);
    EXPECT_FALSE(control->isCustom());
}

// Ctrl+V has two possible receivers, the cover and the focused field. The three steps cover an
// image alone and text alone on Essentials, and both together on Extras.
TEST(EditorWindow, CtrlVTakesAnImageOnlyOnEssentials)
{
    OpenEditor e;
    e.show();
    auto* title = e.find<QLineEdit>("editor.title");
    title->setFocus();
    // Puts the cursor at the end with nothing selected, so that the later paste of " II" extends
    // the title to "Bones II" and does not replace it.
    title->end(false);

    // An image: the cover takes it; the field is untouched.
    QImage image(12, 12, QImage::Format_RGB32);
    image.fill(Qt::red);
    QApplication::clipboard()->setImage(image);
    QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(e.vm()->coverImageData());
    EXPECT_EQ(title->text(), QStringLiteral("Bones"));

    // Text only: the field pastes.
    QApplication::clipboard()->setText(QStringLiteral(" II"));
    // Kept for comparison: neither the text paste here nor the mixed paste on Extras may change
    // these bytes.
    const auto cover = e.vm()->coverImageData();
    QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(title->text(), QStringLiteral("Bones II"));
    EXPECT_EQ(e.vm()->coverImageData(), cover);

    // Extras: text and image on the clipboard, the field pastes.
    QTest::mouseClick(e.find<QToolButton>("metadata.tabs.extras"), Qt::LeftButton);
    ASSERT_EQ(e.vm()->selectedTab(), 1);
    auto* copyright = e.find<QLineEdit>("editor.copyright");
    copyright->setFocus();
    // Allocated without a parent because the clipboard takes ownership in setMimeData(); deleting
    // it here would free it twice.
    auto* both = new QMimeData;
    both->setText(QStringLiteral("(c) 1998"));
    // A different size and colour from the first image, so a cover wrongly taken on this tab could
    // not pass for the one already stored.
    QImage other(5, 5, QImage::Format_RGB32);
    other.fill(Qt::blue);
    both->setImageData(other);
    QApplication::clipboard()->setMimeData(both);
    QTest::keyClick(copyright, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(copyright->text(), QStringLiteral("(c) 1998"));
    EXPECT_EQ(e.vm()->coverImageData(), cover);
    EXPECT_EQ(e.vm()->draft().copyright, QStringLiteral("(c) 1998"));
    grab(e.window(), "extras");
}

// The Extras tab: line breaks typed into Description stay in the draft as
// typed, a long text scrolls inside the editor whose height never grows, an
// empty unfocused Summary shows its placeholder in the top-leading corner
// (hidden once focused, though still empty), and clearing Copyright stores an
// empty copyright rather than none.
TEST(EditorWindow, ExtrasKeepLineBreaksScrollLongTextsAndStoreAClearedCopyright)
{
    OpenEditor e([](BookMetadataFields& f) { f.copyright = QStringLiteral("(c) 2001 M.E. Talbridge"); });
    e.show();
    QTest::mouseClick(e.find<QToolButton>("metadata.tabs.extras"), Qt::LeftButton);
    ASSERT_EQ(e.vm()->selectedTab(), 1);
    auto* description = e.find<EditorTextArea>("editor.description");
    auto* summary = e.find<EditorTextArea>("editor.summary");
    auto* copyright = e.find<QLineEdit>("editor.copyright");
    ASSERT_TRUE(description && summary && copyright);

    QLabel* hint = EditorFieldDecorations::placeholder(summary);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), QStringLiteral("e.g. One-paragraph summary\u2026"));
    // Masking with both flags and comparing with both flags requires left and top together; a
    // nonzero test would pass with only one of them.
    EXPECT_EQ(hint->alignment() & (Qt::AlignLeft | Qt::AlignTop), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_EQ(hint->contentsMargins().left(), 16);
    EXPECT_EQ(hint->contentsMargins().top(), 10);

    description->setFocus();
    QTest::keyClicks(description, QStringLiteral("Line one"));
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, QStringLiteral("Line two"));
    EXPECT_EQ(e.vm()->draft().description, QStringLiteral("Line one\nLine two"));
    // Measured with two short lines in the editor, to be compared after the long text has gone in.
    const int height = description->height();
    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << QStringLiteral("A line of a long back-cover text, number %1").arg(i);
    // Inserted at the cursor, which stands after "Line two". The 200 lines are numbered from 0, so
    // the text ends in "number 199".
    description->insertPlainText(QLatin1Char('\n') + many.join(QLatin1Char('\n')));
    // Gives the layout a chance to react, so that a height that would grow has grown before it is
    // compared.
    QApplication::processEvents();
    EXPECT_EQ(description->height(), height);
    EXPECT_EQ(height, 225);
    EXPECT_GT(description->verticalScrollBar()->maximum(), 0) << "the text scrolls inside the editor";
    EXPECT_TRUE(e.vm()->draft().description->endsWith(QStringLiteral("number 199")));

    summary->setFocus();
    EXPECT_TRUE(summary->toPlainText().isEmpty());
    EXPECT_TRUE(hint->text().isEmpty()) << "a focused Summary shows no placeholder";

    copyright->setFocus();
    copyright->selectAll();
    QTest::keyClick(copyright, Qt::Key_Backspace);
    ASSERT_TRUE(e.vm()->draft().copyright.has_value()) << "cleared, not absent";
    EXPECT_TRUE(e.vm()->draft().copyright->isEmpty());
}

// Starts from the focus that opening gives, without clicking anywhere first, so it also guards the
// initial focus and the tab order of the page.
TEST(EditorWindow, KeyboardOpenTabWalkAndEscape)
{
    OpenEditor e;
    e.show();
    // Opened fresh, the first field has the focus.
    EXPECT_EQ(QApplication::focusWidget(), e.find<QWidget>("editor.title"));
    // Return with nothing changed saves nothing; typing makes Return save and close.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(e.service->calls, 0);
    ASSERT_NE(e.window(), nullptr);

    // A Tab walk visits the fields in reading order.
    QStringList walk;
    // Fourteen steps match the fourteen names expected below. The title field is missing from the
    // list because the walk starts on it, and Save is missing because an unchanged draft leaves it
    // disabled, so Tab passes over it.
    for (int i = 0; i < 14; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* f = QApplication::focusWidget();
        QString name = f ? f->objectName() : QString();
        // Focus may sit on an unnamed inner widget, such as the line edit inside a combo box; its
        // parent's name then stands for the field.
        if (name.isEmpty() && f && f->parentWidget())
            name = f->parentWidget()->objectName();
        walk << name;
    }
    const QStringList expected {"editor.title.sortas",  "editor.author",   "editor.author.sortas",
                                "editor.narrator",      "editor.year",     "editor.series.name",
                                "editor.series.number", "editor.language", "editor.genre",
                                "editor.comments",      "editor.fetch",    "editor.cancel",
                                "metadata.tabs.essentials", "editor.cover.button.change"};
    EXPECT_EQ(walk, expected) << walk.join(", ").toStdString();

    // Mnemonics are unique among the labels and buttons of the window.
    QSet<QChar> seen;
    const auto labels = e.window()->findChildren<QLabel*>();
    for (QLabel* l : labels) {
        // The letter after the first "&" is the mnemonic. Labels without one, with a trailing "&",
        // with "&&" for a literal ampersand, or hidden on the current page are passed over.
        const qsizetype amp = l->text().indexOf(QLatin1Char('&'));
        if (amp < 0 || amp + 1 >= l->text().size() || l->text().at(amp + 1) == u'&' || !l->isVisibleTo(e.window()))
            continue;
        // Lowered because Alt with a letter ignores case, so "&T" and "&t" would compete for the
        // same key.
        const QChar c = l->text().at(amp + 1).toLower();
        EXPECT_FALSE(seen.contains(c)) << l->text().toStdString();
        seen.insert(c);
    }

    // Escape cancels: the window closes and nothing is written.
    auto* title = e.find<QLineEdit>("editor.title");
    title->setFocus();
    // Makes the draft dirty first; Escape on an unchanged draft would not show that changes are
    // dropped without a save.
    QTest::keyClicks(title, QStringLiteral(" changed"));
    QTest::keyClick(title, Qt::Key_Escape);
    EXPECT_EQ(BookMetadataEditorWindow::currentWindow(), nullptr);
    EXPECT_EQ(e.service->calls, 0);
}

// Essentials and Extras change with the tab keys from inside either page,
// in every language; each tab keeps its letter whichever page shows (in
// Japanese too, where the letters are worked out at run time).
TEST(EditorWindow, TabKeysChangePagesAndEachTabKeepsItsLetter)
{
    // Both watchers have to be in place before the windows open, since the tab letters and tab
    // keys checked below depend on them.
    Mnemonics::DialogWatcher::install();
    TabKeys::Watcher::install();
    LanguageFit::EnglishAtEnd english;
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("ja")}) {
        SCOPED_TRACE(language.toStdString());
        // Switched before the editor is constructed, so the window builds its texts in this
        // language. The editor is local to the loop body and is closed before the next switch.
        LanguageFit::switchTo(language);
        OpenEditor e;
        e.show();
        const QList<QAbstractButton*> tabs{e.find<QToolButton>("metadata.tabs.essentials"),
                                           e.find<QToolButton>("metadata.tabs.extras")};
        // The helper returns a list of faults. Joining them and comparing with an empty string
        // prints the faults themselves when the check fails.
        EXPECT_EQ(KeyboardWalk::tabKeyFaults(e.window(), tabs).join(QLatin1Char('\n')).toStdString(), "");
        if (language == QLatin1String("ja")) {
            EXPECT_EQ(tabs.at(0)->text(), QString::fromUtf8("基本情報(&E)"));
            EXPECT_EQ(tabs.at(1)->text(), QString::fromUtf8("追加情報(&X)"));
        }
    }
}

// Changes one field and leaves the others alone, to show that a save carries the whole draft: the
// narrator, title and language never touched here must arrive as well.
TEST(EditorWindow, SaveAndCloseWritesTheDraft)
{
    OpenEditor e([](BookMetadataFields& f) { f.narrator = QStringLiteral("Oswin Pell"); });
    e.show();
    auto* author = e.find<QLineEdit>("editor.author");
    author->setFocus();
    author->selectAll();
    // The surrounding spaces are typed on purpose; the saved author is expected without them.
    QTest::keyClicks(author, QStringLiteral("  Dadu Zudiva "));
    auto* save = e.find<QPushButton>("editor.save");
    // Return works through the default button, so the edit must have enabled Save first or the key
    // would do nothing.
    ASSERT_TRUE(save->isEnabled());
    // Return in a field presses the default button, Save & Close.
    QTest::keyClick(author, Qt::Key_Return);
    // Polled and not read once, so the save may finish after the key press has returned.
    ASSERT_EVENTUALLY_EQ(e.service->calls, 1);
    EXPECT_EQ(e.service->last.author, QStringLiteral("Dadu Zudiva"));
    EXPECT_EQ(e.service->last.title, QStringLiteral("Bones"));
    EXPECT_EQ(e.service->last.narrator, QStringLiteral("Oswin Pell"));
    EXPECT_EQ(e.service->last.language, QStringLiteral("de"));
    EXPECT_EQ(BookMetadataEditorWindow::currentWindow(), nullptr);
}

// A lookup changes several fields as one undo step. Undoing it from a field with no edits of its
// own has to restore them together.
TEST(EditorWindow, CtrlZReachesAnAppliedLookupOnceTheFieldIsDone)
{
    OpenEditor e;
    e.show();
    auto* title = e.find<QLineEdit>("editor.title");
    MetadataLookupResult result;
    // Only title and year are set in the patch, so these are the two fields that the undo has to
    // put back.
    result.patch.title = QStringLiteral("Fetched Title");
    result.patch.year = QStringLiteral("2001");
    e.view()->applyLookupResult(result);
    EXPECT_EQ(title->text(), QStringLiteral("Fetched Title"));
    EXPECT_TRUE(e.view()->isDirty());

    // The year field has nothing of its own to undo: Ctrl+Z undoes the lookup.
    auto* year = e.find<QLineEdit>("editor.year");
    year->setFocus();
    QTest::keyClick(year, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(title->text(), QStringLiteral("Bones"));
    EXPECT_EQ(year->text(), QString());
    EXPECT_EQ(e.vm()->draft().title, QStringLiteral("Bones"));
    // The book had no year, so undo has to return to an absent value and not to an empty string.
    EXPECT_FALSE(e.vm()->draft().year);
    EXPECT_FALSE(e.view()->isDirty());
    // Both directions are closed afterwards: the undone lookup leaves neither a further step back
    // nor a redo that could apply it again.
    EXPECT_FALSE(e.view()->undoStack()->canUndo());
    EXPECT_FALSE(e.view()->undoStack()->canRedo());
}

// ------------------------------------------------------------------ dirty state

TEST(EditorDirtyState, FollowsTheSignature)
{
    OpenEditor e;
    e.show();
    BookMetadataEditorView* view = e.view();
    EXPECT_FALSE(view->isDirty());
    auto* save = e.find<QPushButton>("editor.save");
    EXPECT_FALSE(save->isEnabled());

    // Retyping the original is clean.
    auto* title = e.find<QLineEdit>("editor.title");
    title->setFocus();
    // Takes the last letter of "Bones". Typing "s" afterwards rebuilds the original text, which
    // shows that dirty means different from the start and not merely touched.
    QTest::keyClick(title, Qt::Key_Backspace);
    EXPECT_TRUE(view->isDirty());
    EXPECT_TRUE(save->isEnabled());
    QTest::keyClicks(title, QStringLiteral("s"));
    EXPECT_FALSE(view->isDirty());

    // A different cover of exactly the same length is a change.
    const QByteArray red = png(1, 1, Qt::red);
    const QByteArray blue = png(1, 1, Qt::blue);
    e.vm()->setCoverImage(red);
    // Read back from the view model, so the comparison below is between two stored covers and not
    // between the inputs.
    const QByteArray stored = *e.vm()->coverImageData();
    const QString withRed = view->draftSignature();
    e.vm()->setCoverImage(blue);
    // These two conditions give the next check its meaning: with equal lengths and different
    // bytes, a signature built on the size alone could not tell red from blue.
    ASSERT_EQ(e.vm()->coverImageData()->size(), stored.size());
    ASSERT_NE(*e.vm()->coverImageData(), stored);
    EXPECT_NE(view->draftSignature(), withRed);
    e.vm()->removeCoverImage();
    // The book was opened without a cover, so removing the new one brings the draft back to its
    // starting signature.
    EXPECT_FALSE(view->isDirty());

    // A chapter cover changed in the open book makes the editor dirty.
    const QUuid first = e.chapters->bookmarks().first().id;
    // Goes through the chapters store and not the editor, so the signature has to take in the
    // book's chapters as well as the editor's own fields.
    e.chapters->setChapterArtwork(png(2, 2, Qt::green), std::nullopt, first);
    EXPECT_TRUE(view->isDirty());
    e.chapters->setChapterArtwork(std::nullopt, std::nullopt, first);
    EXPECT_FALSE(view->isDirty());
}

// Guards the chapter part of the signature against looking only at the length or the beginning of
// the picture data.
TEST(EditorDirtyState, ChapterCoversDifferByEveryByte)
{
    // Two covers of one length that share their first 128 bytes.
    QByteArray a(400, 'x');
    QByteArray b = a;
    // Writing to `b` gives it its own copy, so `a` stays unchanged. Byte 300 lies beyond the
    // shared beginning, and both arrays stay 400 bytes long.
    b[300] = 'y';
    Bookmark one;
    one.artworkData = a;
    Bookmark two;
    two.artworkData = b;
    EXPECT_NE(EditorDraftSignature::chapterCovers({one}), EditorDraftSignature::chapterCovers({two}));
    Bookmark none;
    // The signature lists the chapters in order, separated by commas, and a chapter without a
    // cover contributes "0".
    EXPECT_EQ(EditorDraftSignature::chapterCovers({none, one}).split(',').first(), QStringLiteral("0"));
}

// ------------------------------------------------------------------ cover well

TEST(EditorCoverWell, DropsDecodeAndBadge)
{
    OpenEditor e;
    e.show();
    CoverSectionView* section = e.view()->coverSection();
    CoverPreviewSection* well = section->section();
    EXPECT_FALSE(section->hasCoverPreview());
    EXPECT_EQ(well->well()->accessibleDescription(), QStringLiteral("Drag an image here to add a cover"));
    // The same interface is kept for the whole test, so its role has to follow the well's state:
    // Client while empty, Button while there is a cover to open.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(well->well());
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::Client);
    // An empty well has no preview to open, so it must not offer a press action to assistive
    // technology.
    EXPECT_FALSE(spoken->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_EQ(spoken->text(QAccessible::Name), QStringLiteral("Cover Drop Zone"));

    QTemporaryDir dir;
    const QString text = dir.filePath("x.png");
    {
        // The file is a local of this block, so it is closed and its contents are written out
        // before the drop reads it. The .png name makes it look like a picture although the bytes
        // are text.
        QFile t(text);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("not a picture");
    }
    // A text file is accepted as a drop and changes nothing.
    QMimeData textDrop;
    textDrop.setUrls({QUrl::fromLocalFile(text)});
    EXPECT_TRUE(well->handleDrop(&textDrop));
    // There is no change to wait for, so a fixed pause gives a late load the time to do wrong
    // before the cover is checked.
    QTest::qWait(100);
    EXPECT_FALSE(e.vm()->coverImageData());

    // A picture file becomes the cover, with its address.
    const QString picture = dir.filePath("cover.png");
    {
        QFile f(picture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        f.write(encode(image, "PNG"));
    }
    QMimeData fileDrop;
    fileDrop.setUrls({QUrl::fromLocalFile(picture)});
    // The drop carries both a file and raw image data. The stored address and the 300 × 200 size
    // checked below show that the file was used, since the raw picture is 9 × 9.
    fileDrop.setData("image/png", png(9, 9, Qt::red));
    EXPECT_TRUE(well->handleDrop(&fileDrop));
    ASSERT_EVENTUALLY(e.vm()->coverImageData().has_value());
    EXPECT_EQ(e.vm()->draft().coverSourceURL, QUrl::fromLocalFile(picture));
    EXPECT_TRUE(section->hasCoverPreview());
    // Waited for separately from the cover bytes, because the decoded picture can arrive after the
    // data has been stored.
    ASSERT_EVENTUALLY(well->cachedImage().has_value());
    EXPECT_EQ(well->cachedImage()->size(), QSize(300, 200));
    EXPECT_EQ(well->well()->accessibleDescription(), QStringLiteral("Click to view full-size cover"));
    EXPECT_EQ(spoken->role(), QAccessible::Button);
    // The drawn cover is named, covers the fitted picture and lets the pointer through.
    ASSERT_TRUE(well->imageLayer()->isVisible());
    EXPECT_EQ(well->imageLayer()->accessibleName(), QStringLiteral("Cover image"));
    // A 300 × 200 picture fitted to a width of 200 is 133.33 high and, centred in a 200 high well,
    // reaches from 33.33 to 166.67. Rounding outwards gives a top of 33 and a height of 134.
    EXPECT_EQ(well->imageLayer()->geometry(), QRect(0, 33, 200, 134));
    // childAt() skips widgets that are transparent for mouse events, so null at a point inside the
    // picture means that clicks and hovering reach the well itself.
    EXPECT_EQ(well->well()->childAt(100, 100), nullptr);
    // Pressed by assistive technology: the preview opens and closes.
    spoken->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(well->previewPopover() && well->previewPopover()->isVisible());
    spoken->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(well->previewPopover()->isVisible());

    // Hovering shows the badge with size, type and bytes (at once with Reduce Motion).
    const bool reduce = AppearancePrefs::shared().reduceMotion();
    // Switched on only around the Enter event, so the badge appears without a fade to wait for.
    // The user setting is put back before the checks, so it is restored even if one of them ends
    // the test.
    AppearancePrefs::shared().setReduceMotion(true);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(well->well(), &enter);
    AppearancePrefs::shared().setReduceMotion(reduce);
    ASSERT_TRUE(well->badge()->isVisible());
    const QStringList pieces = well->badge()->pieces();
    // Size, type and byte count. The byte count is not compared because it depends on how the PNG
    // was encoded.
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces.at(0), QStringLiteral("300 \u00d7 200 px"));
    EXPECT_EQ(pieces.at(1), QStringLiteral("PNG"));
    grab(e.window(), "cover-hover");

    // A click opens the preview, a second closes it.
    QTest::mouseClick(well->well(), Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_TRUE(well->previewPopover() && well->previewPopover()->isVisible());
    QTest::mouseClick(well->well(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_FALSE(well->previewPopover()->isVisible());

    // Image data without a file: taken without an address.
    QMimeData dataDrop;
    dataDrop.setData("image/png", png(9, 9, Qt::red));
    EXPECT_TRUE(well->handleDrop(&dataDrop));
    // The earlier drop had left a file address; the new cover has no file, so that address must
    // not stay attached to it.
    EXPECT_FALSE(e.vm()->draft().coverSourceURL);
    // The 300 × 200 picture can still be cached right after the drop, so the new size is waited
    // for.
    ASSERT_EVENTUALLY_EQ(well->cachedImage()->size(), QSize(9, 9));

    // The drag-out file carries the cover bytes.
    const auto url = CoverPreviewSection::writeDragFile(e.vm()->coverImageData());
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->toLocalFile().endsWith(QLatin1String("cover.png")));
    // Without any bytes there is nothing to drag out, and no address is returned.
    EXPECT_FALSE(CoverPreviewSection::writeDragFile(QByteArray()));

    well->removeCover();
    EXPECT_FALSE(section->hasCoverPreview());
    EXPECT_EQ(spoken->role(), QAccessible::Client);
    ASSERT_EVENTUALLY(!well->cachedImage().has_value());
    EXPECT_FALSE(well->imageLayer()->isVisible());
}

// Reduce Motion for the length of a test, then as it was.
struct MotionSetting {
    // The initialiser reads the old value before the body overwrites it. Restoring in the
    // destructor also works when an ASSERT returns from the test early.
    explicit MotionSetting(bool reduce) : was(AppearancePrefs::shared().reduceMotion())
    {
        AppearancePrefs::shared().setReduceMotion(reduce);
    }
    ~MotionSetting() { AppearancePrefs::shared().setReduceMotion(was); }
    bool was;
};

// Delivers the drag straight to the widget, without a real drag by the window system. sendEvent()
// returns after the event is handled, so the event can live on the stack; `mime` stays owned by
// the caller.
void dragOnto(QWidget* well, const QMimeData& mime)
{
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(well, &enter);
}

void dragAway(QWidget* well)
{
    QDragLeaveEvent leave;
    QApplication::sendEvent(well, &leave);
}

// Sends Enter or Leave by hand, so hover behaviour does not depend on where the real mouse pointer
// happens to be.
void pointer(QWidget* well, bool inside)
{
    QEvent event(inside ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(well, &event);
}

bool running(QVariantAnimation* animation)
{
    // A stopped or paused animation counts as not running; the tests wait for this to turn false
    // before checking end values.
    return animation->state() == QAbstractAnimation::Running;
}

TEST(EditorCoverWell, DragOverSpring)
{
    // The spring's shape: it overshoots by under 3 % (damping 0.75), peaks
    // about 0.21 s in (response 0.28 s) and ends at rest.
    const QEasingCurve spring = CoverPreviewSection::dragOverSpring();
    // The curve works in progress from 0 to 1, so this duration is what turns a position on it
    // into seconds.
    const int ms = CoverPreviewSection::dragOverSpringMs();
    double peak = 0;
    double peakAt = 0;
    // Samples the curve at 1001 points and keeps the highest value with its time. Dividing by 1000
    // twice turns the index into progress and the milliseconds into seconds.
    for (int i = 0; i <= 1000; ++i) {
        const double v = spring.valueForProgress(i / 1000.0);
        if (v > peak) {
            peak = v;
            peakAt = i / 1000.0 * ms / 1000.0;
        }
    }
    // For damping 0.75 the overshoot is exp(-π · 0.75 / √(1 - 0.75²)), about 0.028, so a peak near
    // 1.028 is expected between these bounds.
    EXPECT_GT(peak, 1.02);
    EXPECT_LT(peak, 1.035);
    // The peak comes after half a damped period: 0.28 / √(1 - 0.75²) is about 0.42 s, and half of
    // that is 0.21 s.
    EXPECT_NEAR(peakAt, 0.21, 0.02);
    // The end points are compared exactly because the cue's progress is later compared with 0 and
    // 1 exactly.
    EXPECT_EQ(spring.valueForProgress(0), 0);
    EXPECT_EQ(spring.valueForProgress(1), 1);
    EXPECT_NEAR(spring.valueForProgress(0.99), 1, 0.002);

    // Motion has to be allowed or no animation would run to be checked. Declared before the
    // editor, the guard restores the setting after the editor has closed.
    MotionSetting motion(false);
    OpenEditor e;
    e.show();
    CoverPreviewSection* well = e.view()->coverSection()->section();
    QMimeData picture;
    picture.setData("image/png", png(4, 4, Qt::red));
    QMimeData text;
    text.setText(QStringLiteral("words"));

    // A drag the well does not take changes nothing.
    dragOnto(well->well(), text);
    EXPECT_FALSE(well->isDragOver());
    EXPECT_FALSE(running(well->dragOverAnimation()));
    EXPECT_EQ(well->dragOverProgress(), 0);

    // A picture coming over: the cue springs in and comes to rest at 1.
    dragOnto(well->well(), picture);
    EXPECT_TRUE(well->isDragOver());
    ASSERT_TRUE(running(well->dragOverAnimation()));
    // Read directly after the event, before the animation has had time to reach its end, so a cue
    // that jumped straight to 1 fails here.
    EXPECT_LT(well->dragOverProgress(), 1);
    ASSERT_EVENTUALLY(!running(well->dragOverAnimation()));
    EXPECT_EQ(well->dragOverProgress(), 1);
    grab(e.window(), "cover-dragover");

    // Going away halfway back and coming again: the second spring starts
    // where the first one stood and ends at 1.
    dragAway(well->well());
    EXPECT_FALSE(well->isDragOver());
    ASSERT_TRUE(running(well->dragOverAnimation()));
    (void)QTest::qWaitFor([&] { return well->dragOverProgress() < 1; }, 10000);
    // Read with the spring on its way back. No events are processed between this line and the next
    // drag, so the progress cannot move and can be compared exactly with the new start value.
    const double between = well->dragOverProgress();
    EXPECT_LT(between, 1);
    dragOnto(well->well(), picture);
    EXPECT_EQ(well->dragOverAnimation()->startValue().toDouble(), between);
    ASSERT_EVENTUALLY(!running(well->dragOverAnimation()));
    EXPECT_EQ(well->dragOverProgress(), 1);

    // The drop itself ends the cue the same way.
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &picture, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(well->well(), &drop);
    // The drop sends no separate leave event here, so the drop handler itself has to clear the
    // drag state.
    EXPECT_FALSE(well->isDragOver());
    ASSERT_EVENTUALLY(!running(well->dragOverAnimation()));
    EXPECT_EQ(well->dragOverProgress(), 0);
    // The same drop also delivers the picture; ending the cue must not lose it.
    ASSERT_EVENTUALLY(e.vm()->coverImageData().has_value());

    // Reduce Motion: the cue is there and gone at once.
    AppearancePrefs::shared().setReduceMotion(true);
    dragOnto(well->well(), picture);
    // With Reduce Motion on, the progress takes its end value during the event itself, so nothing
    // is waited for in this part.
    EXPECT_FALSE(running(well->dragOverAnimation()));
    EXPECT_EQ(well->dragOverProgress(), 1);
    dragAway(well->well());
    EXPECT_FALSE(running(well->dragOverAnimation()));
    EXPECT_EQ(well->dragOverProgress(), 0);
}

// Veil and badge at rest: nothing runs, the veil at `veil`, the badge shown or not.
void expectAtRest(CoverPreviewSection* well, double veil, bool badge)
{
    EXPECT_FALSE(running(well->veilAnimation()));
    EXPECT_FALSE(running(well->badgeAnimation()));
    // An exact comparison is fine because a finished or skipped fade leaves the veil on its end
    // value, 0 or 1.
    EXPECT_EQ(well->veilOpacity(), veil);
    EXPECT_EQ(well->badge()->isVisible(), badge);
}

// Takes the hover effect through its cases: no cover, fading in, fading out, the cover removed
// under the pointer, and the motion setting changed in the middle of a fade.
TEST(EditorCoverWell, VeilAndBadgeFadeWithThePointer)
{
    MotionSetting motion(false);
    OpenEditor e;
    e.show();
    CoverSectionView* section = e.view()->coverSection();
    CoverPreviewSection* well = section->section();
    // Puts a cover into the view model, tells the section through coverSet() and waits for the
    // decoded picture. Without that wait the pointer could arrive before there is a cover to put
    // the veil over.
    const auto giveCover = [&] {
        e.vm()->setCoverImage(png(30, 20, Qt::blue), std::nullopt);
        section->coverSet();
        ASSERT_EVENTUALLY(well->cachedImage().has_value());
    };
    // Both animations have to stop before values at rest are checked, since one may end a tick
    // before the other.
    const auto settle = [&] { ASSERT_EVENTUALLY(!running(well->veilAnimation()) && !running(well->badgeAnimation())); };

    // No cover: neither veil nor badge, and nothing runs.
    pointer(well->well(), true);
    // Hovering is recorded even without a cover; only the veil and the badge depend on there being
    // one.
    EXPECT_TRUE(well->isHoveringCover());
    expectAtRest(well, 0, false);
    pointer(well->well(), false);

    // The pointer comes: veil and badge fade in together over 0.18 s.
    giveCover();
    pointer(well->well(), true);
    ASSERT_TRUE(running(well->veilAnimation()));
    ASSERT_TRUE(running(well->badgeAnimation()));
    EXPECT_EQ(well->veilAnimation()->duration(), 180);
    EXPECT_EQ(well->veilAnimation()->easingCurve().type(), QEasingCurve::InOutQuad);
    // The fade has just begun, so the veil is not yet full, while the badge already counts as
    // visible so that it can be seen fading in.
    EXPECT_LT(well->veilOpacity(), 1);
    EXPECT_TRUE(well->badge()->isVisible());
    settle();
    expectAtRest(well, 1, true);

    // ... and goes: both fade out; the badge is hidden once it is clear.
    pointer(well->well(), false);
    ASSERT_TRUE(running(well->veilAnimation()));
    // The badge must stay visible while it fades; hiding it at the start would cut the fade off.
    EXPECT_TRUE(well->badge()->isVisible());
    settle();
    expectAtRest(well, 0, false);

    // The cover removed while the pointer rests on the well: gone at once.
    pointer(well->well(), true);
    settle();
    // The pointer has not left, so no Leave event will start a fade. Removing the cover has to
    // clear the veil and the badge by itself.
    well->removeCover();
    expectAtRest(well, 0, false);
    pointer(well->well(), false);

    // Reduce Motion turned on during a fade ends it where it was going;
    // from then on veil and badge are shown and hidden at once.
    giveCover();
    pointer(well->well(), true);
    ASSERT_TRUE(running(well->veilAnimation()));
    AppearancePrefs::shared().setReduceMotion(true);
    // Checked without waiting: the change of setting itself stops the running fade and puts it on
    // its target, which is full veil and badge because the pointer is inside.
    expectAtRest(well, 1, true);
    pointer(well->well(), false);
    expectAtRest(well, 0, false);
    pointer(well->well(), true);
    expectAtRest(well, 1, true);
}

// Checks the badge's texts and its background opacity without a window or a real cover file.
TEST(EditorCoverBadge, Texts)
{
    EXPECT_EQ(CoverInfoBadge::pixelSizeText(QSize(1400, 1400)), QStringLiteral("1400 \u00d7 1400 px"));
    // Sizes count in thousands and not in 1024s: 245000 bytes are 245 KB, and 1500000 bytes are
    // 1.5 MB.
    EXPECT_EQ(CoverInfoBadge::byteSizeText(245000), QStringLiteral("245 KB"));
    EXPECT_EQ(CoverInfoBadge::byteSizeText(1500000), QStringLiteral("1.5 MB"));
    EXPECT_EQ(CoverInfoBadge::byteSizeText(0), QStringLiteral("ZERO KB"));
    EXPECT_EQ(CoverInfoBadge::formatText(std::nullopt), QStringLiteral("IMAGE"));
    // Bytes in no recognised format get the same general word as a missing cover, so the badge
    // always has a type to show.
    EXPECT_EQ(CoverInfoBadge::formatText(QByteArray("nothing")), QStringLiteral("IMAGE"));
    EXPECT_EQ(CoverInfoBadge::formatText(encode(QImage(4, 4, QImage::Format_RGB32), "JPEG")), QStringLiteral("JPEG"));
    CoverInfoBadge badge;
    // With data that is no picture and both flags set, only the pixel size remains and the capsule
    // is at 0.70. Without data and with both flags clear, all three pieces are present at 0.78.
    badge.setValues(QByteArray("x"), QSize(10, 20), true, true);
    EXPECT_EQ(badge.pieces(), QStringList {QStringLiteral("10 \u00d7 20 px")});
    EXPECT_DOUBLE_EQ(badge.capsuleOpacity(), 0.70);
    badge.setValues(std::nullopt, QSize(10, 20), false, false);
    EXPECT_DOUBLE_EQ(badge.capsuleOpacity(), 0.78);
    EXPECT_EQ(badge.pieces().size(), 3);
}

// Gathers the rules that need no editor window: text colour on an accent colour, when a sort name
// counts as custom, how automatic sort names are built, and which characters the number filter
// keeps.
TEST(EditorSortAs, ContrastAndDerivedTests)
{
    // The light yellow gets black at alpha 217, about 85 % opaque, and the stronger blue gets
    // white.
    EXPECT_EQ(SortAsControl::contrastColor(QColor(255, 214, 10)), QColor(0, 0, 0, 217));
    EXPECT_EQ(SortAsControl::contrastColor(QColor(10, 132, 255)), QColor(Qt::white));
    // With neither an automatic value nor a stored one the control has nothing to show or change,
    // so it is disabled.
    SortAsControl none(SortAsControl::Kind::author, {}, std::nullopt, {});
    EXPECT_FALSE(none.isEnabled());
    // A stored sort name is enough to enable the control even when no automatic one can be made;
    // otherwise it could not be edited or reset.
    SortAsControl overridden(SortAsControl::Kind::author, {}, QStringLiteral("Zudiva, D."), {});
    EXPECT_TRUE(overridden.isEnabled());
    EXPECT_TRUE(overridden.isCustom());
    // A stored value equal to the automatic one does not count as custom, so custom depends on the
    // text and not on whether something is stored.
    SortAsControl same(SortAsControl::Kind::title, QStringLiteral("Bones"), QStringLiteral("Bones"), {});
    EXPECT_FALSE(same.isCustom());
    // The series number is read as a number, so the leading zeros of "0042" are dropped; the
    // two-digit padding only affects numbers below 10.
    EXPECT_EQ(MainFieldsSectionView::automaticSortTitle(QStringLiteral("Bones"), QStringLiteral("Deep Keep"),
                                                        QStringLiteral("0042")),
              QStringLiteral("Deep Keep 42 \u2014 Bones"));
    // Without a title no sort title is made, even though a series and a number are given.
    EXPECT_EQ(MainFieldsSectionView::automaticSortTitle(QString(), QStringLiteral("Deep Keep"), QStringLiteral("3")),
              QString());
    // Outer spaces are removed first, then the last name is put in front, followed by a comma.
    EXPECT_EQ(MainFieldsSectionView::automaticSortAuthor(QStringLiteral("  Dadu Zudiva ")),
              QStringLiteral("Zudiva, Dadu"));
    // Non-digits are dropped before the length is cut: the date becomes 20240501, and its first
    // four digits are 2024.
    EXPECT_EQ(numericFilter(QStringLiteral("2024-05-01"), 4), QStringLiteral("2024"));
    // The filter goes by numeric characters in general and not only 0 to 9: a full-width one, an
    // Arabic-Indic two and the fraction one half all pass.
    EXPECT_EQ(numericFilter(QStringLiteral("\uff11\u0662\u00bd"), 6), QStringLiteral("\uff11\u0662\u00bd"));
}

// Switches the language while the window is open, so existing widgets have to take up the new
// texts and make room for longer ones.
TEST(EditorWindow, GermanTextsFitAndFollowTheLanguage)
{
    Localization::shared().registerTable(QStringLiteral("de"),
                                         {{"metadata.editor.title", "Buchinfos bearbeiten"},
                                          {"metadata.tabs.essentials", "Grundlegendes"},
                                          {"metadata.tabs.extras", "Zusätzliches"},
                                          {"metadata.field.title", "Titel des Hörbuchs"},
                                          {"metadata.field.author", "Autorin oder Autor"},
                                          {"metadata.field.narrator", "Sprecherin oder Sprecher"},
                                          {"metadata.field.year", "Erscheinungsjahr"},
                                          {"metadata.field.series.name", "Name der Buchreihe"},
                                          {"metadata.field.series.number", "Nummer in der Reihe"},
                                          {"metadata.field.language", "Sprache"},
                                          {"metadata.field.genre", "Gattung"},
                                          {"metadata.field.comments", "Kommentare"},
                                          {"metadata.fetch.button", "Metadaten abrufen"},
                                          {"metadata.button.cancel", "Abbrechen"},
                                          {"metadata.button.save", "Sichern & Schließen"}});
    OpenEditor e;
    e.show();
    Localization::shared().setLanguage(QStringLiteral("de"));
    QApplication::processEvents();
    EXPECT_EQ(e.window()->windowTitle(), QStringLiteral("Buchinfos bearbeiten"));
    // The tab's text carries a mnemonic marker at some letter; it is removed so that only the
    // wording is compared.
    EXPECT_EQ(e.find<QToolButton>("metadata.tabs.extras")->text().remove(QLatin1Char('&')),
              QStringLiteral("Zusätzliches"));
    // Every label and button shows its whole text.
    for (QLabel* l : e.window()->findChildren<QLabel*>()) {
        // Hidden and empty labels have no text to cut off, and a wrapping label may be narrower
        // than its size hint because it continues on further lines.
        if (l->isVisible() && !l->text().isEmpty() && !l->wordWrap()) {
            EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
        }
    }
    for (QToolButton* b : e.window()->findChildren<QToolButton*>()) {
        if (b->isVisible()) {
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        }
    }
    for (QPushButton* b : e.window()->findChildren<QPushButton*>()) {
        if (b->isVisible()) {
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        }
    }
    EXPECT_FALSE(grab(e.window(), "essentials-de").isEmpty());
    // The language is shared by the process, so it goes back to English for later tests. The title
    // check then shows that the open window follows in this direction too.
    Localization::shared().setLanguage(QStringLiteral("en"));
    QApplication::processEvents();
    EXPECT_EQ(e.window()->windowTitle(), QStringLiteral("Edit Book Info"));
}

// Both tabs in German and in Japanese at the window's smallest size: no text
// is cut off.
TEST(EditorWindow, BothTabsFitGermanAndJapaneseAtTheSmallestSize)
{
    LanguageFit::EnglishAtEnd english;
    for (const QString& language : LanguageFit::languages()) {
        // Opened in the language, so every text of the window is in it.
        LanguageFit::switchTo(language);
        // Constructed inside the loop, so each language gets a new window and the previous one is
        // closed before the next switch.
        OpenEditor e;
        e.show();
        for (const char* tab : {"metadata.tabs.essentials", "metadata.tabs.extras"}) {
            // Only the selected page is laid out and visible, so each tab has to be clicked and
            // settled before its texts are measured.
            QTest::mouseClick(e.find<QToolButton>(tab), Qt::LeftButton);
            LanguageFit::settle();
            // Takes the last part of the object name: "metadata.tabs.extras" gives the picture
            // name "editor-extras".
            const QString name = QStringLiteral("editor-") + QString::fromLatin1(tab).section(QLatin1Char('.'), -1);
            // Returns the texts found cut off as one string, so an empty result means that
            // everything fits and a failure message names the offenders.
            const QString clips = LanguageFit::shrinkGrabAndList(e.window(), name, language);
            EXPECT_TRUE(clips.isEmpty()) << (name + QLatin1Char(' ') + language + QLatin1Char('\n') + clips).toStdString();
        }
    }
}

// Opened in English and switched to German: the cover well's and the genre
// box's texts follow as well as the fields, and still fit.
TEST(EditorWindow, CoverAndGenreTextsFollowALanguageSwitch)
{
    LanguageFit::EnglishAtEnd english;
    OpenEditor e;
    e.show();
    // These pointers are taken before the switch and read after it, so the same widgets must
    // change their texts in place; a rebuilt page would not do.
    auto* drop = e.find<QLabel>("editor.cover.placeholder.drop");
    auto* covers = e.find<QPushButton>("editor.cover.button.change");
    ASSERT_NE(drop, nullptr);
    ASSERT_NE(covers, nullptr);
    QLabel* genreHint = EditorFieldDecorations::placeholder(e.find<QComboBox>("editor.genre")->lineEdit());
    ASSERT_NE(genreHint, nullptr);
    EXPECT_EQ(drop->text(), QStringLiteral("Drop cover image here"));
    EXPECT_EQ(genreHint->text(), QStringLiteral("e.g. Fantasy"));

    LanguageFit::switchTo(QStringLiteral("de"));
    EXPECT_EQ(drop->text(), QStringLiteral("Coverbild hier ablegen"));
    EXPECT_EQ(covers->text(), QString::fromUtf8("Cover hinzufügen…"));
    EXPECT_EQ(genreHint->text(), QStringLiteral("z. B. Fantasy"));
    // The German texts are longer than the English ones the window was first laid out for, so the
    // fit is checked again after the switch.
    const QString clips = LanguageFit::shrinkGrabAndList(e.window(), QStringLiteral("editor-switched"), QStringLiteral("de"));
    EXPECT_TRUE(clips.isEmpty()) << clips.toStdString();
}
