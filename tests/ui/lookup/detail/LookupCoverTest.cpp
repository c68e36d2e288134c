// The found cover: faces of the preview, the popover, and the files that
// drag, copy and export write (bytes as downloaded, drag and copy files in
// the private work folder only).

#include "LookupDetailTestSupport.h"
#include "ProcessBounds.h"

#include "platform/WorkArea.h"
#include "ui/editor/CoverInfoBadge.h"
#include "ui/lookup/detail/LookupCoverActions.h"
#include "ui/lookup/detail/LookupCoverPreview.h"
#include "ui/lookup/detail/LookupPopover.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace LookupDetailTest;

namespace {

// Gives each test a work area inside its own temporary folder. The override and the start folder
// provider are set through static functions and outlive the fixture object, so both have to be
// undone after each test or they would reach the next one.
class LookupCoverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // work area under a root that was never made.
        ASSERT_TRUE(root.isValid());
        WorkArea::setRootOverride(root.filePath("work"));
    }
    void TearDown() override
    {
        WorkArea::setRootOverride(QString());
        // The provider set by the export panel test captures a local folder by reference. That
        // folder is gone once the test body ends, so the provider must not be called afterwards.
        LookupCoverActions::resetStartFolderProvider();
    }

    // A file that can't be opened reads as empty. Compared with real image bytes this fails the
    // expectation and needs no separate check that the file exists.
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static bool waitForCover(LookupCoverPreview& preview)
    {
        // The spy is made after setCoverData has returned, so this relies on the signal coming
        // later, from the event loop that wait() runs. A signal sent from within setCoverData
        // would be missed and the wait would run into its time limit.
        QSignalSpy spy(&preview, &LookupCoverPreview::coverImageChanged);
        return spy.wait(workBoundMs);
    }

    QTemporaryDir root;
};

} // namespace

TEST_F(LookupCoverTest, DragAndCopyFilesStayPrivateAndHoldTheBytes)
{
    const QByteArray png = imageBytes(64, 48, "PNG");
    const QByteArray jpeg = imageBytes(64, 48, "JPEG");
    // Both sides are compared as canonical paths, since the system's temporary folder can be
    // reached through a symbolic link, as on macOS, and plain strings would then differ for the
    // same place.
    const QString folder = QFileInfo(WorkArea::folder()).canonicalFilePath();
    ASSERT_TRUE(folder.startsWith(QFileInfo(root.path()).canonicalFilePath()));

    // A drag file lies directly in the work folder as "cover" in lower case, while a copy is named
    // "Cover" and gets a folder of its own. The extension follows the bytes: jpeg here, png below.
    const std::optional<QString> drag = LookupCoverActions::writeDragFile(jpeg);
    ASSERT_TRUE(drag);
    EXPECT_EQ(QFileInfo(*drag).fileName(), "cover.jpeg");
    EXPECT_EQ(QFileInfo(*drag).canonicalPath(), folder);
    EXPECT_EQ(readAll(*drag), jpeg); // never re-encoded
    EXPECT_EQ(QFileInfo(*drag).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // Nothing takes over this mime data, as it is handed neither to a drag nor to the clipboard,
    // so the test owns it and has to delete it.
    std::unique_ptr<QMimeData> dragMime(LookupCoverActions::dragMimeData(png));
    ASSERT_EQ(dragMime->urls().size(), 1);
    EXPECT_EQ(dragMime->urls()[0].fileName(), "cover.png");

    std::unique_ptr<QMimeData> copy(LookupCoverActions::copyMimeData(png));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->hasImage());
    ASSERT_EQ(copy->urls().size(), 1);
    const QFileInfo copied(copy->urls()[0].toLocalFile());
    EXPECT_EQ(copied.fileName(), "Cover.png");
    EXPECT_TRUE(copied.dir().dirName().startsWith("cover-"));
    // The folder's suffix is an upper-case UUID in groups of 8, 4, 4, 4 and 12 hex digits. A name
    // unique to each copy lets every file be called "Cover.png" without replacing an earlier one.
    EXPECT_TRUE(QRegularExpression("^cover-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(copied.dir().dirName())
                    .hasMatch())
        << copied.dir().dirName().toStdString();
    // copied.path() is the copy's own folder, so the canonical path of that entry is its parent,
    // which must be the work folder itself.
    EXPECT_EQ(QFileInfo(copied.path()).canonicalPath(), folder);
    EXPECT_EQ(readAll(copied.filePath()), png);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(copied.path()).constData(), &st), 0);
    // The mask removes the file type bits and leaves the permissions. Exactly 0700 is asked for:
    // the owner can enter, list and write, and group and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Two copies: two folders.
    std::unique_ptr<QMimeData> again(LookupCoverActions::copyMimeData(png));
    EXPECT_NE(again->urls()[0].adjusted(QUrl::RemoveFilename), copy->urls()[0].adjusted(QUrl::RemoveFilename));
}

TEST_F(LookupCoverTest, NoPrivateFolderMeansNoFileOffered)
{
    // A root that cannot be made: the work area falls back to the shared
    // temporary folder, where nothing is written.
    QFile blocker(root.filePath("blocked"));
    // A regular file now stands where a folder would be needed, so "blocked/work" can't be
    // created. Unlike a folder without write permission, this also holds when the tests run as
    // root.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WorkArea::setRootOverride(root.filePath("blocked/work"));
    const QByteArray png = imageBytes(16, 16);
    QString error;
    EXPECT_FALSE(LookupCoverActions::writeDragFile(png, &error));
    EXPECT_FALSE(error.isEmpty());
    std::unique_ptr<QMimeData> drag(LookupCoverActions::dragMimeData(png));
    // The mime data still exists without its file and carries no URL, so a caller needs no null
    // check for this case. The copy below keeps the image as well, because that needs no file.
    EXPECT_TRUE(drag->urls().isEmpty());
    std::unique_ptr<QMimeData> copy(LookupCoverActions::copyMimeData(png));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->hasImage()); // the image alone
    EXPECT_TRUE(copy->urls().isEmpty());
}

TEST_F(LookupCoverTest, CopyOfBytesThatAreNoImageLeavesTheClipboard)
{
    // The text is a marker: if the copy replaced the clipboard before checking the bytes, it would
    // be lost even though the call reports failure.
    QGuiApplication::clipboard()->setText("before");
    EXPECT_FALSE(LookupCoverActions::copyCoverToPasteboard(QByteArray("not an image")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_TRUE(LookupCoverActions::copyCoverToPasteboard(imageBytes(8, 8)));
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasImage());
}

TEST_F(LookupCoverTest, ExportWritesTheBytesOrSaysWhyNot)
{
    const QByteArray jpeg = imageBytes(30, 20, "JPEG");
    QTemporaryDir out;
    const QString target = out.filePath("Cover.jpeg");
    QWidget parent;
    // A null result means there is nothing to tell the user. It stands for both a finished save
    // and a cancelled one, so the file on disk has to be checked to tell them apart.
    EXPECT_EQ(LookupCoverActions::finishCoverExport(true, QUrl::fromLocalFile(target), jpeg, &parent), nullptr);
    EXPECT_EQ(readAll(target), jpeg);
    // Cancelled: nothing.
    EXPECT_EQ(LookupCoverActions::finishCoverExport(false, QUrl::fromLocalFile(out.filePath("x.jpeg")), jpeg, &parent),
              nullptr);
    EXPECT_FALSE(QFile::exists(out.filePath("x.jpeg")));

    // A place that cannot take the file (its folder is a file): the warning with the reason.
    QFile plain(out.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QMessageBox* box =
        LookupCoverActions::finishCoverExport(true, QUrl::fromLocalFile(out.filePath("plain/Cover.jpeg")), jpeg, &parent);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Couldn't save the cover");
    EXPECT_FALSE(box->informativeText().isEmpty());
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    // The call has already returned while the warning is still on screen, so it doesn't block in a
    // loop of its own. The test must close the box itself.
    EXPECT_TRUE(box->isVisible());
    box->close();
}

TEST_F(LookupCoverTest, ExportPanelProposesTheCoversNameAndType)
{
    QTemporaryDir start;
    LookupCoverActions::setStartFolderProvider([&] { return std::optional<QUrl>(QUrl::fromLocalFile(start.path())); });
    QWidget parent;
    QFileDialog* dialog = LookupCoverActions::exportCover(imageBytes(10, 10, "PNG"), &parent);
    ASSERT_TRUE(dialog);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // With a single filter the user can't choose another type, which fits an export that writes
    // the bytes unchanged and never converts them.
    EXPECT_EQ(dialog->nameFilters().size(), 1);
    EXPECT_TRUE(dialog->nameFilters()[0].endsWith("(*.png)")) << dialog->nameFilters()[0].toStdString();
    EXPECT_EQ(QFileInfo(dialog->directory().path()).canonicalFilePath(), QFileInfo(start.path()).canonicalFilePath());
    dialog->reject();

    // Bytes whose type is unknown propose "Cover.jpg".
    QFileDialog* unknown = LookupCoverActions::exportCover(QByteArray("raw"), &parent);
    EXPECT_TRUE(unknown->nameFilters()[0].endsWith("(*.jpg)"));
    unknown->reject();
}

TEST_F(LookupCoverTest, PreviewFacesPopoverAndMenu)
{
    QWidget host;
    host.resize(200, 200);
    // The host is its parent and deletes it, so no smart pointer may own it too.
    auto* preview = new LookupCoverPreview(&host);
    preview->move(10, 10);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    // No cover: the placeholder; a click wiggles and does nothing else.
    EXPECT_FALSE(preview->showsCover());
    EXPECT_EQ(preview->makeContextMenu(), nullptr);
    // The trigger is a bool that flips with each click and is not a counter, so only the change
    // from the saved value means anything; two clicks would bring it back.
    const bool trigger = preview->coverWiggleTrigger();
    QTest::mouseClick(preview, Qt::LeftButton);
    EXPECT_NE(preview->coverWiggleTrigger(), trigger);
    EXPECT_FALSE(preview->isPopoverShown());
    EXPECT_FALSE(grab(preview, "cover-placeholder").isEmpty());

    // A wide cover larger than 500 px.
    const QByteArray wide = imageBytes(800, 400);
    preview->setCoverData(wide);
    ASSERT_TRUE(waitForCover(*preview));
    EXPECT_TRUE(preview->showsCover());
    // The badge states the size of the cover itself, 800 by 400, and not the size at which the
    // preview draws it.
    EXPECT_EQ(preview->badge()->pieces(), QStringList{CoverInfoBadge::pixelSizeText(QSize(800, 400))});
    EXPECT_EQ(preview->accessibleName(), "Cover art");
    EXPECT_EQ(preview->accessibleDescription(), "Click to preview full-size cover");

    // Hovering lays the veil and fades the badge in; leaving fades them out.
    QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), preview->mapToGlobal(QPointF(20, 20)));
    QApplication::sendEvent(preview, &enter);
    EXPECT_TRUE(preview->isHoveringCover());
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview->hoverProgress() == 1.0; }, workBoundMs));
    EXPECT_FALSE(grab(preview, "cover-hover").isEmpty());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(preview, &leave);
    EXPECT_FALSE(preview->isHoveringCover());
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview->hoverProgress() == 0.0; }, workBoundMs));

    // Keyboard: the cover takes the focus and Space opens the popover.
    EXPECT_EQ(preview->focusPolicy(), Qt::StrongFocus);
    preview->setFocus();
    QTest::keyClick(preview, Qt::Key_Space);
    ASSERT_TRUE(preview->isPopoverShown());
    QTest::keyClick(preview->popover(), Qt::Key_Escape);
    EXPECT_FALSE(preview->isPopoverShown());

    QTest::mouseClick(preview, Qt::LeftButton);
    ASSERT_TRUE(preview->isPopoverShown());
    auto* image = preview->popover()->findChild<QLabel*>("lookup.cover.popover.image");
    ASSERT_TRUE(image);
    // The longer side is limited to 500: 800 × 400 is scaled by 0.625 to 500 × 250. The popover
    // adds 24 to each dimension, 12 on every side, which gives 524 × 274.
    EXPECT_EQ(image->size(), QSize(500, 250));
    EXPECT_EQ(preview->popover()->size(), QSize(524, 274));
    EXPECT_FALSE(grab(preview->popover(), "cover-popover").isEmpty());
    QTest::keyClick(preview->popover(), Qt::Key_Escape);
    EXPECT_FALSE(preview->isPopoverShown());

    // The context menu: Copy and Export…, for the bytes of this moment.
    std::unique_ptr<QMenu> menu(preview->makeContextMenu());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    // The '&' that marks a keyboard mnemonic is removed before comparing, as it may stand anywhere
    // in the label.
    EXPECT_EQ(menu->actions()[0]->text().remove('&'), "Copy");
    EXPECT_EQ(menu->actions()[1]->text().remove('&'), QString("Export…"));
    menu->actions()[0]->trigger();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied && copied->hasUrls());
    // The copied file holds the full original bytes, although the preview and the popover show the
    // cover scaled down.
    EXPECT_EQ(readAll(copied->urls()[0].toLocalFile()), wide);

    // While details load, the placeholder returns even with the old cover cached.
    preview->setLoadingDetails(true);
    EXPECT_FALSE(preview->showsCover());
    // The cover is back at once, with no wait for a new signal: loading only hides the decoded
    // image and doesn't discard it.
    preview->setLoadingDetails(false);
    EXPECT_TRUE(preview->showsCover());

    // Bytes that do not decode keep the placeholder.
    preview->setCoverData(QByteArray("broken"));
    // The signal also comes when decoding fails, so the wait must succeed here as well. The broken
    // bytes replace the wide cover, and the earlier image must not stay on show.
    ASSERT_TRUE(waitForCover(*preview));
    EXPECT_FALSE(preview->showsCover());
}
