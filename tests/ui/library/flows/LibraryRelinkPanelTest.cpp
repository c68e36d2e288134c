/*
 * Checks the dialog in which a person points at the audio files of a book. Each test builds a
 * panel from a request holding the start folder, message and button text, over real folders in a
 * temporary directory. The first clicks the accept button and reads the chosen URL; the second
 * looks at the folder the panel opens in and saves a picture of it.
 */
#include "ui/library/flows/LibraryRelinkPanel.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace relink_panel_test {

// Finds the button by the box's object name and its Open role. The result is null when the panel
// holds no box of that name, so callers check it before use.
QPushButton* acceptButton(LibraryRelinkPanel& panel)
{
    auto* box = panel.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

// The one dialog takes a folder or a file with its "Use This" button, opens
// where it is asked to and offers no new folder.
TEST(LibraryRelinkPanel, TheAcceptButtonTakesAFolderOrAFile)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Books/Harbor"));
    QFile file(dir.filePath(QStringLiteral("Books/one.mp3")));
    // Opening for writing and closing again creates an empty file; the test needs it to exist, not
    // to hold audio.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    struct Case {
        const char* name;
        QString select; // empty: nothing selected
        QString chosen;
    };
    // With nothing selected the panel still accepts, and the answer is the folder it currently
    // shows, here the start folder.
    const Case cases[] = {
        {"a folder", dir.filePath("Books/Harbor"), dir.filePath("Books/Harbor")},
        {"a file", dir.filePath("Books/one.mp3"), dir.filePath("Books/one.mp3")},
        {"nothing: the folder on show", QString(), dir.filePath("Books")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryRelinkPanel::Request request;
        request.startFolder = dir.filePath(QStringLiteral("Books"));
        request.message = QStringLiteral("Choose the folder");
        request.prompt = QStringLiteral("Use This");
        request.nameFilters = {QStringLiteral("Audio (*.mp3)")};
        // Each row gets a new panel, so no selection or result carries over from the one before.
        LibraryRelinkPanel panel(request);
        panel.show();
        EXPECT_EQ(QDir(panel.directory()).absolutePath(), dir.filePath("Books"));
        EXPECT_EQ(panel.messageLabel()->text(), request.message);
        EXPECT_TRUE(panel.messageLabel()->isVisible());
        auto* newFolder = panel.findChild<QToolButton*>(QStringLiteral("newFolderButton"));
        // Passes both when the button is absent and when it exists but is hidden.
        EXPECT_TRUE(!newFolder || !newFolder->isVisible());
        if (!c.select.isEmpty())
            panel.selectFile(c.select);
        // Lets pending events from showing the panel and selecting a path run before the button's
        // text and state are read.
        QApplication::processEvents();
        QApplication::processEvents();
        QPushButton* button = acceptButton(panel);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("Use This"));
        EXPECT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        // The panel was opened with show() and not exec(), so there is no return value; the
        // outcome is read from result().
        EXPECT_EQ(panel.result(), QDialog::Accepted);
        ASSERT_TRUE(panel.chosenURL().has_value());
        EXPECT_EQ(panel.chosenURL()->toLocalFile(), c.chosen);
    }
}

// The book's old folder is usually gone: the dialog opens in the nearest
// folder above it that is still there.
TEST(LibraryRelinkPanel, AGoneStartFolderOpensTheNearestFolderAboveIt)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Books"));
    LibraryRelinkPanel::Request request;
    // Neither of the last two folders exists, so the panel has to climb twice, from "Disc 1" past
    // "Moved Away" to "Books".
    request.startFolder = dir.filePath(QStringLiteral("Books/Moved Away/Disc 1"));
    request.prompt = QStringLiteral("Use This");
    request.message = QStringLiteral("Choose the folder that now holds the audio files for \u201CNight Harbor\u201D "
                                     "\u2014 or the file itself, if the book is a single file.");
    LibraryRelinkPanel panel(request);
    EXPECT_EQ(QDir(panel.directory()).absolutePath(), dir.filePath("Books"));

    // For a person to look at (kept when TOLVANE_KEEP_TEST_OUTPUT names a folder).
    QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
    // Without the variable, or with an empty one, the picture goes to a folder under the system's
    // temporary directory, so it is written on every run and a failed save fails the test.
    if (folder.isEmpty())
        folder = QDir::temp().filePath(QStringLiteral("tolvane-flows-grabs"));
    QDir().mkpath(folder);
    panel.resize(640, 420);
    panel.show();
    QApplication::processEvents();
    EXPECT_TRUE(panel.grab().save(QDir(folder).filePath(QStringLiteral("library-relink-panel.png"))));
}

} // namespace relink_panel_test
