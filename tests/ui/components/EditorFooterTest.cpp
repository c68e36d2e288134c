/*
 * Drives the footer's buttons inside a small real window and counts the callbacks they run. Keys
 * are sent to a line edit or a text editor beside the footer, which shows what the footer acts on
 * while a field has the focus and what the field keeps for itself. Saves are queued, so a test
 * runs the event loop before it trusts that count, while cancels are counted right after the key
 * press. One test uses a bare footer instead, to change the language under it.
 */
#include "ui/components/EditorFooter.h"

#include "platform/Localization.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// An editor window with a line edit, a text editor and the footer.
struct FooterWindow {
    explicit FooterWindow(bool dirty, bool withFetch = false)
    {
        auto* layout = new QVBoxLayout(&window);
        line = new QLineEdit;
        text = new QTextEdit;
        layout->addWidget(line);
        layout->addWidget(text);
        // The callbacks capture this and write to the counters below, so the object must stay
        // where it was built; its QWidget member already rules out copying and moving. Without
        // fetch the footer gets an empty std::function, and then fetchButton() is null.
        footer = new EditorFooter(
            dirty, [this] { ++cancels; }, [this] { ++saves; },
            withFetch ? std::function<void()>([this] { ++fetches; }) : std::function<void()>());
        layout->addWidget(footer);
        window.resize(500, 300);
        window.show();
        window.activateWindow();
        // Focus and key handling need an active window. This is an EXPECT because the fatal ASSERT
        // macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Lets the queued save run.
    void settle() { QCoreApplication::processEvents(); }

    // Owns the layout and, through it, the three widgets below, so those pointers must not be
    // deleted by hand.
    QWidget window;
    QLineEdit* line = nullptr;
    QTextEdit* text = nullptr;
    EditorFooter* footer = nullptr;
    int cancels = 0;
    int saves = 0;
    int fetches = 0;
};

} // namespace

TEST(EditorFooter, WithoutFetchOnlyCancelAndSaveAtTheTrailingEdge)
{
    FooterWindow w(true);
    EXPECT_EQ(w.footer->fetchButton(), nullptr);
    QPushButton* cancel = w.footer->cancelButton();
    QPushButton* save = w.footer->saveButton();
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    // A single & in a button's text marks a mnemonic, so the label doubles it to show one; the
    // accessible name is plain text and has just one.
    EXPECT_EQ(save->text(), QStringLiteral("Save && Close"));
    EXPECT_EQ(save->accessibleName(), QStringLiteral("Save & Close"));
    // x plus width is the first column past the button, so equality means that no margin is left
    // on the right.
    EXPECT_EQ(save->x() + save->width(), w.footer->width());
    EXPECT_EQ(save->x() - (cancel->x() + cancel->width()), 12);
    EXPECT_GT(cancel->x(), w.footer->width() / 2);
    EXPECT_EQ(cancel->objectName(), QStringLiteral("editor.cancel"));
    EXPECT_EQ(save->objectName(), QStringLiteral("editor.save"));
    EXPECT_EQ(cancel->toolTip(), QStringLiteral("Discard changes and close"));
    EXPECT_EQ(cancel->accessibleDescription(), QStringLiteral("Discards all changes and closes the metadata editor"));
}

TEST(EditorFooter, WithoutChangesSaveIsDisabledAndReturnDoesNothing)
{
    FooterWindow w(false);
    QPushButton* save = w.footer->saveButton();
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(save->isDefault());
    EXPECT_EQ(save->accessibleDescription(), QStringLiteral("No changes to save"));
    w.line->setFocus();
    QTest::keyClick(w.line, Qt::Key_Return);
    QTest::mouseClick(save, Qt::LeftButton);
    // A save runs from the event loop, so without this the zero below would hold even if one had
    // been queued.
    w.settle();
    EXPECT_EQ(w.saves, 0);

    // On a footer that is already showing, this one call has to switch the enabled state, the
    // default mark and the description together.
    w.footer->setDirty(true);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(save->isDefault());
    EXPECT_EQ(save->accessibleDescription(), QStringLiteral("Saves all metadata changes and closes the editor"));
}

TEST(EditorFooter, WithChangesReturnSavesLaterUnlessTheEditorTakesIt)
{
    FooterWindow w(true);
    w.line->setFocus();
    QTest::keyClick(w.line, Qt::Key_Return);
    EXPECT_EQ(w.saves, 0); // the save runs after the key press returns
    w.settle();
    EXPECT_EQ(w.saves, 1);

    // Return in a multi-line editor starts a new line.
    w.text->setFocus();
    QTest::keyClick(w.text, Qt::Key_Return);
    w.settle();
    // Still the one save from the line edit; a save from this second press would make it 2.
    EXPECT_EQ(w.saves, 1);
    EXPECT_EQ(w.text->toPlainText(), QStringLiteral("\n"));
}

TEST(EditorFooter, EscapeRunsCancelInEveryState)
{
    for (bool dirty : {false, true}) {
        SCOPED_TRACE(dirty ? "dirty" : "clean");
        FooterWindow w(dirty);
        w.line->setFocus();
        QTest::keyClick(w.line, Qt::Key_Escape);
        // The callback only counts and does not close the window, so a second Escape can be sent
        // from the other field and bring the total to 2.
        EXPECT_EQ(w.cancels, 1);
        w.text->setFocus();
        QTest::keyClick(w.text, Qt::Key_Escape);
        EXPECT_EQ(w.cancels, 2);
        EXPECT_EQ(w.saves, 0);
    }
}

TEST(EditorFooter, FetchMetadataSitsOnTheLeft)
{
    FooterWindow w(false, true);
    QPushButton* fetch = w.footer->fetchButton();
    ASSERT_NE(fetch, nullptr);
    EXPECT_EQ(fetch->x(), 0);
    EXPECT_EQ(fetch->text(), QStringLiteral("Fetch Metadata"));
    EXPECT_EQ(fetch->toolTip(), QStringLiteral("Look up metadata online"));
    EXPECT_EQ(fetch->accessibleName(), QStringLiteral("Fetch Metadata"));
    EXPECT_EQ(fetch->objectName(), QStringLiteral("editor.fetch"));
    EXPECT_FALSE(fetch->icon().isNull());
    // Fetching works with no changes made, and the count is read at once, so the callback has to
    // run within the click.
    QTest::mouseClick(fetch, Qt::LeftButton);
    EXPECT_EQ(w.fetches, 1);
}

TEST(EditorFooter, TextsFollowTheInterfaceLanguage)
{
    // Built before the language changes, so the checks below show that an existing footer takes
    // over new texts.
    EditorFooter footer(false, [] {}, [] {});
    Localization::shared().registerTable(QStringLiteral("xx-footer"),
                                         {{QStringLiteral("metadata.button.cancel"), QStringLiteral("Abbrechen")},
                                          {QStringLiteral("metadata.button.save.hint.disabled"),
                                           QStringLiteral("Nichts zu sichern")}});
    Localization::shared().setLanguage(QStringLiteral("xx-footer"));
    EXPECT_EQ(footer.cancelButton()->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(footer.saveButton()->accessibleDescription(), QStringLiteral("Nichts zu sichern"));
    // The localization object is shared by the whole process; left on the test language, it would
    // change the texts that other tests compare with English.
    Localization::shared().setLanguage(QStringLiteral("en"));
    EXPECT_EQ(footer.cancelButton()->text(), QStringLiteral("Cancel"));
}

// Ctrl+F runs Fetch Metadata from any field of the editor, once per press;
// an editor without Fetch Metadata leaves the key alone.
TEST(EditorFooter, CtrlFFetchesMetadataFromAnyField)
{
    for (bool withFetch : {true, false}) {
        SCOPED_TRACE(withFetch ? "with Fetch Metadata" : "without");
        FooterWindow w(false, withFetch);
        // The casts give the braced list one element type, which the loop needs to deduce it. One
        // press per field makes two fetches in all.
        for (QWidget* field : {static_cast<QWidget*>(w.line), static_cast<QWidget*>(w.text)}) {
            field->setFocus();
            QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier);
        }
        // Waits for both fetches, for at most 10 seconds. Without the button there is no count to
        // wait for, so just the short pause below applies.
        if (withFetch)
            (void)QTest::qWaitFor([&] { return w.fetches >= 2; }, 10000);
        QTest::qWait(10); // a late or second run would show here
        EXPECT_EQ(w.fetches, withFetch ? 2 : 0);
        EXPECT_EQ(w.saves, 0);
        EXPECT_EQ(w.cancels, 0);
    }
}
