/*
 * Checks the chapter export first as plain functions, which turn tracks into text and a title into
 * a file name, and then as a whole from a button click to the file on disk. For the second part a
 * fixture replaces the save dialog and the file manager with callbacks. Tests steer a click by
 * setting the tracks, title and path the fixture holds, and read back the suggested name and the
 * revealed addresses. A failed save is looked for as a message box under the window.
 */
#include "PreviewTestSupport.h"
#include "Unprivileged.h"
#include "ui/lookup/preview/ChapterListExport.h"
#include "ui/lookup/preview/LookupChapterPreviewList.h"
#include "ui/outline/RevealInFileManager.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace PreviewTest;

TEST(ChapterListText, LinesStartAtTheChapterStarts)
{
    // A missing start is the previous start plus the previous length. In the first case 60,000 +
    // 90,500 ms gives 150,500 ms, written 2:30.500; the fraction appears only when it is not zero.
    // Hours appear when needed: 3,723,000 ms is 1:02:03.
    const struct {
        const char* name;
        QList<LookupTrack> tracks;
        QString text;
    } cases[] = {
        {"lengths without starts", {lookedUp(1, {}, 60'000, "One"), lookedUp(2, {}, 90'500, "Two"),
                                    lookedUp(3, {}, {}, "Three")},
         "0:00 One\n1:00 Two\n2:30.500 Three"},
        {"a start from one hour on", {lookedUp(1, 3'723'000, {}, "Late")}, "1:02:03 Late"},
        {"a chapter without a length adds nothing",
         {lookedUp(1, {}, 1'000, "A"), lookedUp(2, {}, {}, "B"), lookedUp(3, {}, {}, "C")},
         "0:00 A\n0:01 B\n0:01 C"},
        {"the running time goes on from a given start",
         {lookedUp(1, 10'000, 5'000, "A"), lookedUp(2, {}, {}, "B")},
         "0:10 A\n0:15 B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = chapterListText(c.tracks, std::nullopt);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->text, c.text);
        EXPECT_EQ(out->fileName, QStringLiteral("Chapters.txt"));
    }
    // Without tracks there is no value at all, even with a title, rather than an empty text.
    EXPECT_FALSE(chapterListText({}, QStringLiteral("Title")));
}

TEST(ChapterListText, SuggestedNames)
{
    // The single track is needed to get a value, since the loop below dereferences the result
    // unchecked.
    const QList<LookupTrack> tracks = {lookedUp(1, 0)};
    // A colon, slash or backslash becomes a space and the ends are trimmed. "1: Dawn" therefore
    // has two spaces, the replaced colon and the one already there, and "/ / " trims to nothing
    // and takes the default name.
    const struct {
        std::optional<QString> title;
        QString name;
    } cases[] = {
        {QStringLiteral("Part 1: Dawn/Dusk"), QStringLiteral("Part 1  Dawn Dusk.txt")},
        {QStringLiteral("  a\\b  "), QStringLiteral("a b.txt")},
        // Not the hidden file ".txt".
        {QStringLiteral("/ / "), QStringLiteral("Chapters.txt")},
        {std::nullopt, QStringLiteral("Chapters.txt")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chapterListText(tracks, c.title)->fileName, c.name) << c.title.value_or(QStringLiteral("(none)")).toStdString();
}

namespace {

// Runs the save button in a window without a real dialog or file manager. The window owns the
// button, so the button pointer must not be deleted.
class ChapterExportFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChapterListExport::setSavePathChooser(
            [this](QWidget*, const QString& name, std::function<void(const QString&)> done) {
                suggested = name;
                // The answer is given inside the call, so tests can check the outcome as soon as
                // the click returns. An empty chosenPath acts as a cancelled dialog.
                done(chosenPath);
            });
        RevealInFileManager::setShowItems([this](const QStringList& uris) {
            revealed = uris;
            return true;
        });
        window.setObjectName(QStringLiteral("metadata.lookup.window"));
        button = new SaveChaptersButton(&window);
        button->move(10, 10);
        // The provider reads tracks and title when it is called, so a test may change them between
        // clicks.
        button->setContentProvider([this] { return chapterListText(tracks, title); });
        window.resize(360, 200);
    }

    void TearDown() override
    {
        // Both hooks are static and capture this fixture; left in place, they would call into a
        // destroyed object in a later test.
        ChapterListExport::resetSavePathChooser();
        RevealInFileManager::resetShowItems();
        for (QMessageBox* box : window.findChildren<QMessageBox*>())
            box->close();
    }

    QTemporaryDir dir;
    QString chosenPath;
    QString suggested;
    QStringList revealed;
    QWidget window;
    SaveChaptersButton* button = nullptr;
    QList<LookupTrack> tracks;
    std::optional<QString> title;
};

} // namespace

TEST_F(ChapterExportFlow, SaveChaptersWritesTheTextAndRevealsTheFile)
{
    tracks = {lookedUp(1, {}, 60'000, QStringLiteral("Prolog – Anfang")), lookedUp(2, {}, 1'000, "End")};
    title = QStringLiteral("Part 1: Dawn/Dusk");
    window.show();
    chosenPath = dir.filePath(QStringLiteral("out.txt"));
    // The old file is longer than the new text, so leftover bytes would show up if the save did
    // not replace the whole content.
    QFile old(chosenPath);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(500, 'x'));
    old.close();

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(suggested, QStringLiteral("Part 1  Dawn Dusk.txt"));
    QFile written(chosenPath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), QStringLiteral("0:00 Prolog – Anfang\n1:00 End"));
    // The file manager receives a fully encoded file URL, not a plain path.
    EXPECT_EQ(revealed, QStringList{QUrl::fromLocalFile(chosenPath).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(window.findChildren<QMessageBox*>().isEmpty());

    // Cancelled: nothing is written or revealed.
    revealed.clear();
    chosenPath.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(revealed.isEmpty());

    // No chapters: no dialog at all.
    tracks.clear();
    // Emptied so that it can only be filled again if the chooser is called.
    suggested.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(suggested.isEmpty());
}

TEST_F(ChapterExportFlow, AFolderThatCannotBeWrittenShowsTheAlert)
{
    // The superuser writes into any folder whose mode forbids it: an
    // ordinary user checks it.
    if (Unprivileged::ranInChild())
        return;
    const QString folder = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder can be read and entered but not written, so creating the file inside it fails.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    tracks = {lookedUp(1, 0, {}, "Only")};
    window.show();
    chosenPath = folder + QStringLiteral("/chapters.txt");
    QTest::mouseClick(button, Qt::LeftButton);
    const QList<QMessageBox*> alerts = window.findChildren<QMessageBox*>(QStringLiteral("lookup.chapters.saveFailed"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0]->text(), QStringLiteral("Couldn't save the chapters"));
    EXPECT_FALSE(alerts[0]->informativeText().isEmpty());
    EXPECT_EQ(alerts[0]->icon(), QMessageBox::Warning);
    // The alert is still open after the click has returned, so it does not block the caller while
    // it is shown.
    EXPECT_TRUE(alerts[0]->isVisible());
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_FALSE(QFile::exists(chosenPath));
}
